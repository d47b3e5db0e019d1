// The system's own exception CZqException and its code table.
#include "libraries/errors/zqexception.h"

#include <iterator>
#include <vector>

namespace {

// Each row's name matches its code and every description is empty, so a row with a nonzero code
// gets the shorter prefix without a description.
const ExceptionCodeInfo kExceptionCodes[] = {
    {"zqenUnknown", "", zqenUnknown},
    {"zqen_NetUtils_PacketError", "", zqen_NetUtils_PacketError},
    {"zqen_NetUtils_PacketTimeout", "", zqen_NetUtils_PacketTimeout},
    {"zqen_NetUtils_PacketCanceled", "", zqen_NetUtils_PacketCanceled},
    {"zqen_NetUtils_NotConnected", "", zqen_NetUtils_NotConnected},
    {"zqen_LowLevelException", "", zqen_LowLevelException},
    {"zqen_InvalidParameter", "", zqen_InvalidParameter},
};

}  // namespace

// A linear scan that returns a pointer into the static table, which stays valid for the whole
// program. Codes outside 0..6, such as 7 or -1, give null.
const ExceptionCodeInfo* FindExceptionCodeInfo(int32_t code) {
  for (const ExceptionCodeInfo& row : kExceptionCodes)
    if (row.code == code)
      return &row;
  return nullptr;
}

std::string CZqException::GetErrorText() const {
  // The row's code is tested, not the exception's code field: a row with code 0 shows the message
  // alone even when the field holds 17.
  if (!codeInfo || codeInfo->code == 0)
    return message;
  if (codeInfo->description.empty())
    return FormatString("(ZqException = %s; Code = %d) \r\n\r\n%s", codeInfo->name.c_str(), code, message.c_str());
  return FormatString("(ZqException = %s; Code = %d) \r\n\r\n%s\r\n\r\n%s", codeInfo->name.c_str(), code,
                      codeInfo->description.c_str(), message.c_str());
}

BOOL CZqException::GetErrorMessage(char* buffer, UINT size, UINT* helpContext) const {
  // The text is built in full first, and CopyErrorText then fits it to the caller's buffer.
  return CopyErrorText(GetErrorText(), buffer, size, helpContext);
}

CZqException& CZqException::FormatV(const char* format, va_list args) {
  message = FormatStringV(format, args);
  // Formatting resets the row to zqenUnknown, whose code is 0, so a formatted exception shows its
  // message alone.
  codeInfo = FindExceptionCodeInfo(zqenUnknown);
  code = 0;
  return *this;
}

CZqException& CZqException::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatV(format, args);
  va_end(args);
  return *this;
}

// e is taken by value as a CZqException, so the object thrown is always of exactly that class.
void ThrowZqException(CZqException e, const char* format, ...) {
  va_list args;
  va_start(args, format);
  e.FormatV(format, args);
  va_end(args);
  throw e;
}
