// Device-context objects over the GDI stand-in.
#include "platform/gdi/cdc.h"

// Only a context this object made is deleted; one merely attached, as CScreenDC's, is left for its
// own release.
CDC::~CDC() {
  if (m_owned)
    DeleteDC();
}

BOOL CDC::CreateCompatibleDC(CDC* dc) {
  if (m_hDC)
    return FALSE;
  m_hDC = ::CreateCompatibleDC(dc ? dc->m_hDC : nullptr);
  m_owned = m_hDC != nullptr;
  return m_owned ? TRUE : FALSE;
}

BOOL CDC::DeleteDC() {
  if (!m_hDC)
    return FALSE;
  const BOOL deleted = ::DeleteDC(m_hDC);
  m_hDC = nullptr;
  m_owned = false;
  return deleted;
}

HDC CDC::Detach() {
  HDC dc = m_hDC;
  m_hDC = nullptr;
  m_owned = false;
  return dc;
}

CScreenDC::CScreenDC() { m_hDC = ::GetDC(nullptr); }

// Detach empties m_hDC before the release, so the base destructor that runs next finds nothing to
// delete.
CScreenDC::~CScreenDC() {
  if (m_hDC)
    ::ReleaseDC(nullptr, Detach());
}
