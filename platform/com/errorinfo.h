// The rich error description that travels with a COM error, with its optional OLE DB records.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/hresult.h"

class IErrorInfo;

// The basic part of one OLE DB error record.
struct ERRORINFO {
  HRESULT hrError = S_OK;
  DWORD dwMinor = 0;
};

// The SQL Server part of one OLE DB error record.
struct SSERRORINFO {
  std::string message;
  std::string server;
  std::string procedure;
  LONG lNative = 0;
  BYTE bState = 0;
  BYTE bClass = 0;
  WORD wLineNumber = 0;
};

// One record of an OLE DB error: each part is present only when the provider gave it.
struct ErrorRecord {
  std::optional<ERRORINFO> basic;
  std::optional<SSERRORINFO> sqlServer;
  std::shared_ptr<IErrorInfo> errorInfo;
};

// The OLE DB records that an error description may carry.
class IErrorRecords {
 public:
  ULONG GetRecordCount() const { return static_cast<ULONG>(records.size()); }

  // Each fails with an error status when the record has no such part (or i is out of range).
  HRESULT GetBasicErrorInfo(ULONG i, ERRORINFO* info) const;
  HRESULT GetCustomErrorObject(ULONG i, SSERRORINFO* info) const;
  // The record's own error description, or null.
  std::shared_ptr<IErrorInfo> GetErrorInfo(ULONG i, DWORD locale) const;

  std::vector<ErrorRecord> records;
};

// A COM error description: text, source, help file and help context, and
// optionally the OLE DB records and the text of a .NET exception behind it.
// The object's identity is its address: two descriptions are the same COM
// object exactly when they are the same IErrorInfo.
class IErrorInfo {
 public:
  const std::string& GetDescription() const { return m_description; }
  const std::string& GetSource() const { return m_source; }
  const std::string& GetHelpFile() const { return m_helpFile; }
  DWORD GetHelpContext() const { return m_helpContext; }

  // The creating side (ICreateErrorInfo).
  void SetDescription(std::string text) { m_description = std::move(text); }
  void SetSource(std::string text) { m_source = std::move(text); }
  void SetHelpFile(std::string text) { m_helpFile = std::move(text); }
  void SetHelpContext(DWORD context) { m_helpContext = context; }

  // The OLE DB records, or null when the description has none.
  IErrorRecords* GetErrorRecords() { return m_records.get(); }
  const IErrorRecords* GetErrorRecords() const { return m_records.get(); }
  // Gives the description an (empty) record list to fill and returns it.
  IErrorRecords& AddErrorRecords();
  // Drops the records (and with them any nested descriptions).
  void ClearErrorRecords() { m_records.reset(); }

  // The ToString text of the .NET exception behind the error, when there is one.
  const std::optional<std::string>& GetDotNetExceptionText() const { return m_dotNetText; }
  void SetDotNetExceptionText(std::optional<std::string> text) { m_dotNetText = std::move(text); }

 private:
  std::string m_description;
  std::string m_source;
  std::string m_helpFile;
  DWORD m_helpContext = 0;
  std::unique_ptr<IErrorRecords> m_records;
  std::optional<std::string> m_dotNetText;
};

// Creates an empty error description. Fails (with *info null) only when a
// test asks it to.
[[nodiscard]] HRESULT CreateErrorInfo(std::shared_ptr<IErrorInfo>* info);
