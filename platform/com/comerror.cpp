// The COM error exception: standard message texts of the status codes.
#include "platform/com/comerror.h"

#include <cstdio>

#include "platform/winerror/winerror.h"

namespace {

// The system's texts of the COM and Automation codes (without their line end).
const char* KnownComText(HRESULT hr) {
  switch (hr) {
    case S_OK:
      return "The operation completed successfully.";
    case S_FALSE:
      return "Incorrect function.";
    case E_UNEXPECTED:
      return "Catastrophic failure";
    case E_NOTIMPL:
      return "Not implemented";
    case E_NOINTERFACE:
      return "No such interface supported";
    case E_POINTER:
      return "Invalid pointer";
    case E_ABORT:
      return "Operation aborted";
    case E_FAIL:
      return "Unspecified error";
    case DISP_E_UNKNOWNINTERFACE:
      return "Unknown interface.";
    case DISP_E_MEMBERNOTFOUND:
      return "Member not found.";
    case DISP_E_PARAMNOTFOUND:
      return "Parameter not found.";
    case DISP_E_TYPEMISMATCH:
      return "Type mismatch.";
    case DISP_E_UNKNOWNNAME:
      return "Unknown name.";
    case DISP_E_NONAMEDARGS:
      return "No named arguments.";
    case DISP_E_BADVARTYPE:
      return "Bad variable type.";
    case DISP_E_EXCEPTION:
      return "Exception occurred.";
    case DISP_E_OVERFLOW:
      return "Out of present range.";
    case DISP_E_BADINDEX:
      return "Invalid index.";
    case DISP_E_UNKNOWNLCID:
      return "Unknown language.";
    case DISP_E_ARRAYISLOCKED:
      return "Memory is locked.";
    case DISP_E_BADPARAMCOUNT:
      return "Invalid number of parameters.";
    case DISP_E_PARAMNOTOPTIONAL:
      return "Parameter not optional.";
    case DISP_E_BADCALLEE:
      return "Invalid callee.";
    case DISP_E_NOTACOLLECTION:
      return "Does not support a collection.";
    case DISP_E_DIVBYZERO:
      return "Division by zero.";
    case REGDB_E_CLASSNOTREG:
      return "Class not registered";
    case CO_E_NOTINITIALIZED:
      return "CoInitialize has not been called.";
    default:
      return nullptr;
  }
}

// The system's text of hr, with the line end that the message table ends it with removed.
std::string SystemText(HRESULT hr) {
  if (const char* text = KnownComText(hr))
    return text;
  uint32_t value = static_cast<uint32_t>(hr);
  // A Win32 code wrapped as a status (facility 7) has the Win32 code's text.
  std::string text;
  if ((value & 0xFFFF0000u) == 0x80070000u)
    text = GetSystemErrorText(value & 0xFFFFu);
  if (!text.empty() && text.back() == '\n') {
    text.pop_back();
    if (!text.empty() && text.back() == '\r')
      text.pop_back();
  }
  return text;
}

}  // namespace

std::string _com_error::ErrorMessage() const {
  std::string text = SystemText(m_hr);
  if (!text.empty())
    return text;
  char buffer[64];
  uint32_t value = static_cast<uint32_t>(m_hr);
  // The interface-specific codes from 0x80040200 up are Automation exception codes.
  if (value >= 0x80040200u && value <= 0x8004FFFFu)
    std::snprintf(buffer, sizeof buffer, "IDispatch error #%u", value - 0x80040200u);
  else
    std::snprintf(buffer, sizeof buffer, "Unknown error 0x%0X", value);
  return buffer;
}

std::string _com_error::Description() const { return m_info ? m_info->GetDescription() : std::string(); }
std::string _com_error::Source() const { return m_info ? m_info->GetSource() : std::string(); }
std::string _com_error::HelpFile() const { return m_info ? m_info->GetHelpFile() : std::string(); }
DWORD _com_error::HelpContext() const { return m_info ? m_info->GetHelpContext() : 0; }

void _com_raise_error(HRESULT hr, std::shared_ptr<IErrorInfo> info) { throw _com_error(hr, std::move(info)); }
