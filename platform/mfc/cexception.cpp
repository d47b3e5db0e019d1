// The class library's exception family: shared text helpers.
#include "platform/mfc/cexception.h"

#include <cstring>
#include <vector>

// The base has no text, so it leaves an empty string in any usable buffer and reports failure.
BOOL CException::GetErrorMessage(char* buffer, UINT size, UINT* helpContext) const {
  if (helpContext)
    *helpContext = 0;
  if (buffer && size > 0)
    buffer[0] = '\0';
  return FALSE;
}

BOOL CException::CopyErrorText(const std::string& text, char* buffer, UINT size, UINT* helpContext) {
  if (buffer && size > 0) {
    // Takes at most size - 1 characters so the NUL fits: with size 5 and "hello world", n is 4 and
    // the buffer holds "hell".
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  if (helpContext)
    *helpContext = 0;
  // Succeeds even when there was no buffer to copy into.
  return TRUE;
}

bool GetExceptionText(const CException& e, std::string& text) {
  std::vector<char> buffer(4096, '\0');
  // Text past 4095 characters is cut off.
  if (!e.GetErrorMessage(buffer.data(), 4096, nullptr)) {
    text.clear();
    return false;
  }
  text = buffer.data();
  return true;
}
