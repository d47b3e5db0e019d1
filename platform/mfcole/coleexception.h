// The class library's OLE exception: a failed COM call that came back with a bare status code.
#pragma once

#include "platform/com/hresult.h"
#include "platform/mfc/cexception.h"

class COleException : public CException {
 public:
  explicit COleException(HRESULT sc) : m_sc(sc) {}

  const char* GetRuntimeClassName() const override { return "COleException"; }
  // The system's text of the status code; always TRUE.
  BOOL GetErrorMessage(char* buffer, UINT size, UINT* helpContext = nullptr) const override;
  std::shared_ptr<CException> Clone() const override { return std::make_shared<COleException>(*this); }
  [[noreturn]] void Throw() const override { throw *this; }

  HRESULT m_sc;
};

// Throws a COleException of sc.
[[noreturn]] void AfxThrowOleException(HRESULT sc);
