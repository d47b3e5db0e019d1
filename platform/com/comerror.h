// The COM error exception `_com_error` and `_com_raise_error`.
#pragma once

#include <memory>
#include <string>

#include "platform/com/errorinfo.h"
#include "platform/com/hresult.h"

// A failed COM call: its status and the error description that came with it.
// Thrown by value; copies share the description.
class _com_error {
 public:
  explicit _com_error(HRESULT hr, std::shared_ptr<IErrorInfo> info = nullptr) : m_hr(hr), m_info(std::move(info)) {}

  HRESULT Error() const { return m_hr; }

  // The standard message text of the status: the system's text without its line
  // end, "IDispatch error #%d" for an Automation code, else "Unknown error 0x%0lX".
  std::string ErrorMessage() const;

  // The description's texts, empty when there is no description.
  std::string Description() const;
  std::string Source() const;
  std::string HelpFile() const;
  DWORD HelpContext() const;

  // The error description (a new reference), or null.
  std::shared_ptr<IErrorInfo> ErrorInfo() const { return m_info; }

 private:
  HRESULT m_hr;
  std::shared_ptr<IErrorInfo> m_info;
};

// Throws a _com_error of hr with info (the reference is handed over).
[[noreturn]] void _com_raise_error(HRESULT hr, std::shared_ptr<IErrorInfo> info = nullptr);
