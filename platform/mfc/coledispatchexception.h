// The class library's OLE dispatch exception: an error that an Automation method hands back to its caller.
#pragma once

#include <string>

#include "platform/mfc/cexception.h"

class COleDispatchException : public CException {
 public:
  COleDispatchException(std::string description, UINT helpId, WORD code)
      : m_wCode(code), m_strDescription(std::move(description)), m_dwHelpContext(helpId) {}

  const char* GetRuntimeClassName() const override { return "COleDispatchException"; }
  // The description; always TRUE.
  BOOL GetErrorMessage(char* buffer, UINT size, UINT* helpContext = nullptr) const override;
  std::shared_ptr<CException> Clone() const override { return std::make_shared<COleDispatchException>(*this); }
  [[noreturn]] void Throw() const override { throw *this; }

  WORD m_wCode;
  std::string m_strDescription;
  DWORD m_dwHelpContext;
  std::string m_strHelpFile;
  std::string m_strSource;
  HRESULT m_scError = 0;
};

// Throws a COleDispatchException of code with description.
[[noreturn]] void AfxThrowOleDispatchException(WORD code, const std::string& description, UINT helpId = 0);
