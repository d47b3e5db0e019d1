// Error reports: classifying the exception in flight and reporting it to the debugger or the user.
#pragma once

#include <cstdint>
#include <string>

#include "libraries/errors/zqexception.h"
#include "platform/com/comerror.h"
#include "platform/mfc/cexception.h"
#include "platform/wintypes/wintypes.h"

namespace ZqCatch {

// Report flags.
enum : DWORD {
  kKeepException = 1,  // the caller keeps the exception
  kDebugger = 2,       // the report text plus "\r\n" goes to the debugger output
  kMessageBox = 4,     // the report text is shown in a message box
  kOwnerless = 8,      // with kMessageBox: the box has no owner, whatever the thread
};

// Describes one caught error; its header and details are built once and cached.
class ErrorInfo {
 public:
  ErrorInfo(const char* context, int32_t line, const char* sourceFile, DWORD flags, HWND owner);
  virtual ~ErrorInfo() = default;

  virtual const char* GetTypeName() const = 0;
  virtual std::string GetDescription() const = 0;
  // Further lines after the header; empty unless a kind has some.
  virtual std::string GetDetails() const { return std::string(); }

  // "%s\r\n(%s caught%s)\r\n%s" of (context, type name, location, description),
  // without the context line when the context is empty.
  const std::string& GetHeader();
  const std::string& GetCachedDetails();
  // The header, and "\r\n" and the details when there are details.
  std::string GetFullText();

  // " in file %s, line %li" or the like for the catch site.
  std::string GetLocationText() const;

  DWORD flags;
  HWND owner;
  int32_t line;
  std::string sourceFile;
  std::string context;

 private:
  bool m_headerDone = false;
  std::string m_header;
  bool m_detailsDone = false;
  std::string m_details;
};

// A caught CException, or a caught object of unknown type (exception null).
class CExceptionErrorInfo : public ErrorInfo {
 public:
  CExceptionErrorInfo(const CException* e, const char* context, int32_t line, const char* sourceFile, DWORD flags,
                      HWND owner)
      : ErrorInfo(context, line, sourceFile, flags, owner), exception(e) {}

  const char* GetTypeName() const override;
  std::string GetDescription() const override;

  const CException* exception;  // not owned
};

// A caught _com_error.
class ComErrorInfo : public ErrorInfo {
 public:
  ComErrorInfo(const _com_error& e, const char* context, int32_t line, const char* sourceFile, DWORD flags, HWND owner)
      : ErrorInfo(context, line, sourceFile, flags, owner), error(e) {}

  const char* GetTypeName() const override { return "_com_error"; }
  std::string GetDescription() const override;
  // The OLE DB records of the error description and the text of a .NET exception behind it.
  std::string GetDetails() const override;

  _com_error error;
};

// Appends the text of errorInfo's OLE DB records, following each record's own
// error description to at most depth 10.
void ErrorRecordsToText(const IErrorInfo* errorInfo, std::string& text, int depth);

// The message-box caption: the application's name, else the program's file
// name without folder and extension, then " (pid %lu)".
std::string GetCaption();

// The four report handlers; each returns 0.
int32_t HandleWordProcessorException(const CZqWordProcessorException& e, const char* context, int32_t line,
                                     const char* sourceFile, DWORD flags, HWND owner);
int32_t HandleCException(const CException* e, const char* context, int32_t line, const char* sourceFile, DWORD flags,
                         HWND owner);
int32_t HandleComError(const _com_error& e, const char* context, int32_t line, const char* sourceFile, DWORD flags,
                       HWND owner);
int32_t ReportError(ErrorInfo& info);

// The table the classifier reports through; it holds the four handlers above.
struct HandlerHooks {
  int32_t (*handleWordProcessorException)(const CZqWordProcessorException&, const char*, int32_t, const char*, DWORD,
                                          HWND);
  int32_t (*handleCException)(const CException*, const char*, int32_t, const char*, DWORD, HWND);
  int32_t (*handleComError)(const _com_error&, const char*, int32_t, const char*, DWORD, HWND);
  int32_t (*reportError)(ErrorInfo&);
};
extern const HandlerHooks g_handlerHooks;

// Called in a catch block: sorts the exception in flight (CException,
// _com_error, std::exception, anything else) and reports it as flags ask.
// With flags 0 nothing is reported. Returns 0; does nothing outside a catch block.
int32_t HandleCurrentException(const char* context, int32_t line, const char* sourceFile, DWORD flags,
                               HWND owner = nullptr);

// Called in a catch block: the report text of the exception in flight,
// without showing it. Empty outside a catch block.
std::string GetCurrentExceptionText(const char* context, int32_t line, const char* sourceFile, DWORD flags);
std::string GetCurrentExceptionText(const char* context, DWORD flags);

}  // namespace ZqCatch

// Called in a catch block of Automation-facing code: rethrows a COM error as an
// OLE dispatch exception of code 0xDEAD whose text names the catch site.
[[noreturn]] void ThrowComErrorAsDispatchException(const _com_error& e, const std::string& context,
                                                   const std::string& sourceFile, int32_t line);
