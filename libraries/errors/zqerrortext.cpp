// Texts of COM errors, class-library exceptions and Windows error codes; raising COM errors.
#include <new>

#include "libraries/errors/zqexception.h"
#include "platform/winerror/winerror.h"

namespace {

// "%s\n\n%s" of text and the formatted context, or text alone without a context.
ZQ_PRINTF(2, 0) std::string AppendContext(std::string text, const char* contextFormat, va_list args) {
  // A null context format returns the text unchanged and never reads args, so callers may pass
  // nullptr with no further arguments.
  if (!contextFormat)
    return text;
  std::string context = FormatStringV(contextFormat, args);
  // The context follows a blank line, e.g. "Disk on fire" with context "in Save #2" gives "Disk on
  // fire\n\nin Save #2".
  return FormatString("%s\n\n%s", text.c_str(), context.c_str());
}

// The server's last response text is read into a buffer of 5000 characters;
// a longer one fails to be read at all.
constexpr size_t kResponseBufferSize = 5000;

}  // namespace

std::string FormatComErrorText(const _com_error& e, const char* contextFormat, ...) {
  // %d prints the status as a signed 32-bit number, so a code with the top bit set shows negative,
  // e.g. 0x8004011F as -2147221217. When the error carries no description the parentheses stay
  // empty: "()".
  std::string text =
      FormatString("COM ERROR %d: %s (%s)", e.Error(), e.ErrorMessage().c_str(), e.Description().c_str());
  va_list args;
  // AppendContext takes a va_list, so the variadic arguments are started here and ended after
  // their single use.
  va_start(args, contextFormat);
  text = AppendContext(std::move(text), contextFormat, args);
  va_end(args);
  return text;
}

std::string FormatCExceptionText(const CException& e, const char* contextFormat, ...) {
  std::string text;
  // GetExceptionText reports failure for an exception that has no text, such as a plain
  // CException.
  if (!GetExceptionText(e, text))
    text = "Unknown CException";
  va_list args;
  va_start(args, contextFormat);
  text = AppendContext(std::move(text), contextFormat, args);
  va_end(args);
  return text;
}

std::string FormatWindowsErrorTextV(DWORD error, const char* contextFormat, va_list args) {
  std::string extended;
  // The server's response is read only for the extended internet error (12003); for every other
  // code it is never read.
  if (error == ERROR_INTERNET_EXTENDED_ERROR) {
    // A failed read, or a response of 5000 characters or more, counts as no response: 4999
    // characters are kept, 5000 are dropped.
    if (!GetInternetLastResponseText(extended) || extended.size() >= kResponseBufferSize)
      extended.clear();
  }
  std::string text = GetSystemErrorText(error);
  // The system text wins and the response follows it in parentheses. Without a system text the
  // response stands alone, and with neither the text is "<unknown error>".
  if (text.empty())
    text = extended.empty() ? std::string("<unknown error>") : extended;
  else if (!extended.empty())
    text += " (" + extended + ")";
  // The DWORD is cast to int32_t, so 0x80004005 prints as -2147467259.
  std::string result = FormatString("Error %d: %s", static_cast<int32_t>(error), text.c_str());
  if (!contextFormat)
    return result;
  std::string context = FormatStringV(contextFormat, args);
  return FormatString("Error %d: %s\n\n%s", static_cast<int32_t>(error), text.c_str(), context.c_str());
}

std::string FormatWindowsErrorText(DWORD error, const char* contextFormat, ...) {
  va_list args;
  va_start(args, contextFormat);
  std::string text = FormatWindowsErrorTextV(error, contextFormat, args);
  va_end(args);
  return text;
}

std::string FormatLastErrorText(const char* contextFormat, ...) {
  // The last error is taken before any of the formatting calls run.
  DWORD error = GetLastError();
  va_list args;
  va_start(args, contextFormat);
  std::string text = FormatWindowsErrorTextV(error, contextFormat, args);
  va_end(args);
  return text;
}

void RaiseComError(HRESULT hr, const std::string& source, const std::string& description, const std::string& helpFile,
                   DWORD helpContext) {
  std::shared_ptr<IErrorInfo> info;
  try {
    // If no description object can be made, hr is raised without one. That _com_error is not a
    // std::bad_alloc, so it passes the catch below unchanged.
    if (FAILED(CreateErrorInfo(&info)) || !info)
      _com_raise_error(hr);
    info->SetSource(source);
    info->SetDescription(description);
    info->SetHelpFile(helpFile);
    info->SetHelpContext(helpContext);
  } catch (const std::bad_alloc&) {
    // An allocation failure while building the description replaces hr with E_OUTOFMEMORY.
    _com_raise_error(E_OUTOFMEMORY);
  }
  // Ownership of the filled description passes into the raised error.
  _com_raise_error(hr, std::move(info));
}

void ThrowComError(HRESULT hr, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string description = FormatStringV(format, args);
  va_end(args);
  // Source and help file are empty and the help context is 0, as the tests check.
  RaiseComError(hr, std::string(), description, std::string(), 0);
}
