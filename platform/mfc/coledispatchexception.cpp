// The class library's OLE dispatch exception.
#include "platform/mfc/coledispatchexception.h"

BOOL COleDispatchException::GetErrorMessage(char* buffer, UINT size, UINT* helpContext) const {
  // Copies the description as given; an empty one still returns TRUE.
  return CopyErrorText(m_strDescription, buffer, size, helpContext);
}

void AfxThrowOleDispatchException(WORD code, const std::string& description, UINT helpId) {
  // The constructor takes description, help id, then code, unlike this function's order.
  throw COleDispatchException(description, helpId, code);
}
