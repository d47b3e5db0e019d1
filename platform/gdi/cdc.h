// Device-context objects over the GDI stand-in: a context owned or attached, and the screen's.
#pragma once

#include "platform/gdi/gdi.h"

class CDC {
 public:
  CDC() = default;
  // A context this object made (CreateCompatibleDC) is deleted with it.
  virtual ~CDC();
  CDC(const CDC&) = delete;
  CDC& operator=(const CDC&) = delete;

  HDC GetSafeHdc() const { return m_hDC; }
  // A memory context compatible with dc (null: the screen).
  [[nodiscard]] BOOL CreateCompatibleDC(CDC* dc);
  BOOL DeleteDC();
  HDC Detach();

  HGDIOBJ SelectObject(HGDIOBJ object) { return ::SelectObject(m_hDC, object); }
  HPALETTE SelectPalette(HPALETTE palette, BOOL forceBackground) {
    return ::SelectPalette(m_hDC, palette, forceBackground);
  }
  UINT RealizePalette() { return ::RealizePalette(m_hDC); }
  int GetDeviceCaps(int index) const { return ::GetDeviceCaps(m_hDC, index); }
  int SetStretchBltMode(int mode) { return ::SetStretchBltMode(m_hDC, mode); }
  BOOL BitBlt(int x, int y, int width, int height, CDC* source, int sourceX, int sourceY, DWORD rop) {
    return ::BitBlt(m_hDC, x, y, width, height, source ? source->m_hDC : nullptr, sourceX, sourceY, rop);
  }
  BOOL StretchBlt(int x, int y, int width, int height, CDC* source, int sourceX, int sourceY, int sourceWidth,
                  int sourceHeight, DWORD rop) {
    return ::StretchBlt(m_hDC, x, y, width, height, source ? source->m_hDC : nullptr, sourceX, sourceY, sourceWidth,
                        sourceHeight, rop);
  }

 protected:
  HDC m_hDC = nullptr;
  bool m_owned = false;
};

// The screen's context for as long as the object lives.
class CScreenDC : public CDC {
 public:
  CScreenDC();
  ~CScreenDC() override;
};
