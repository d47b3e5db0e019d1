// The class library's invalid-argument exception, thrown where a date or value cannot be converted.
#pragma once

#include "platform/mfc/cexception.h"

class CInvalidArgException : public CException {
 public:
  const char* GetRuntimeClassName() const override { return "CInvalidArgException"; }
  BOOL GetErrorMessage(char* buffer, UINT size, UINT* helpContext = nullptr) const override {
    return CopyErrorText("Encountered an improper argument.", buffer, size, helpContext);
  }
  std::shared_ptr<CException> Clone() const override { return std::make_shared<CInvalidArgException>(*this); }
  [[noreturn]] void Throw() const override { throw *this; }
};
