// The class library's exception family: the base of every exception the system throws by value.
#pragma once

#include <memory>
#include <string>

#include "platform/wintypes/wintypes.h"

// Base of the system's exceptions. Exceptions are thrown and caught by value
// (catch by reference); "is kind of" tests are dynamic_cast, and the class name
// that reports print comes from GetRuntimeClassName.
class CException {
 public:
  virtual ~CException() = default;

  // The name of the most derived class, as reports and SOAP faults print it.
  virtual const char* GetRuntimeClassName() const { return "CException"; }

  // Copies the exception's text into buffer: at most size - 1 characters and a
  // terminating NUL (size must be at least 1). Sets *helpContext to 0 when given.
  // Returns FALSE when the exception has no text (the base class has none).
  virtual BOOL GetErrorMessage(char* buffer, UINT size, UINT* helpContext = nullptr) const;

  // A heap copy of the most derived object, so a handler can keep an exception
  // (an inner exception, say) beyond its catch block.
  virtual std::shared_ptr<CException> Clone() const { return std::make_shared<CException>(*this); }

  // Rethrows a copy of this object by its most derived type.
  [[noreturn]] virtual void Throw() const { throw *this; }

 protected:
  // Copies text into buffer by the GetErrorMessage contract above.
  static BOOL CopyErrorText(const std::string& text, char* buffer, UINT size, UINT* helpContext);
};

// Returns the GetErrorMessage text of e read through a buffer of 4096
// characters (so at most 4095), and whether GetErrorMessage succeeded.
bool GetExceptionText(const CException& e, std::string& text);
