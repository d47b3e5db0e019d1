// The window layer's test forms: a top-level window of another program that FindWindowExA can find.
#pragma once

#include <string>

#include "platform/msgqueue/msgqueue.h"

// Places a top-level window of another program, with its class name and
// title, after those placed before, and answers its handle; only
// FindWindowExA sees it. ScopedForeignWindow is the usual way.
HWND PlaceForeignWindow(const std::string& className, const std::string& title);
void RemoveForeignWindow(HWND hwnd);

// A window of another program while it lives.
class ScopedForeignWindow {
 public:
  ScopedForeignWindow(const std::string& className, const std::string& title)
      : m_hwnd(PlaceForeignWindow(className, title)) {}
  ~ScopedForeignWindow() { RemoveForeignWindow(m_hwnd); }
  ScopedForeignWindow(const ScopedForeignWindow&) = delete;
  ScopedForeignWindow& operator=(const ScopedForeignWindow&) = delete;

  HWND Handle() const { return m_hwnd; }

 private:
  HWND m_hwnd;
};
