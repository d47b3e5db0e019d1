// The shell progress dialog wrapper that smooths over the differences between shell versions.
#pragma once

#include <concepts>
#include <memory>
#include <string>

#include "libraries/errors/zqformat.h"
#include "platform/progress/progressdialog.h"
#include "platform/wintypes/wintypes.h"

// A progress dialog used from the one thread that made it. Every operation
// answers an HRESULT and never throws.
class CShellProgressDialog {
 public:
  // The old shell's animation resource shown before version 6.
  static constexpr UINT kShellAnimationResource = 165;

  CShellProgressDialog();
  ~CShellProgressDialog();
  CShellProgressDialog(const CShellProgressDialog&) = delete;
  CShellProgressDialog& operator=(const CShellProgressDialog&) = delete;

  // Stops a running dialog, then starts a new one with the flags adapted to
  // the shell version (no progress bar becomes a marquee from version 6 on;
  // before 6 a marquee becomes no progress bar and the cancel button stays).
  // E_POINTER when no dialog can be made; the start's failure otherwise.
  HRESULT Start(HWND parent, DWORD flags, const char* title, const char* cancelMessage);
  // Stops and releases the dialog; S_OK when none runs.
  HRESULT Stop();
  // FALSE when no dialog runs.
  BOOL HasUserCancelled();
  // E_POINTER when no dialog runs (as for both SetLine forms).
  HRESULT SetCancelMsg(const char* text);
  // printf-style text, path compaction off.
  HRESULT SetLine(DWORD line, const char* format, ...) ZQ_PRINTF(3, 4);
  // The text as it is. (A template only so that a literal text with one
  // argument always means the printf-style form.)
  template <std::same_as<std::string> Text>
  HRESULT SetLine(DWORD line, const Text& text, BOOL compactPath) {
    return SetLineText(line, text, compactPath);
  }

  // The flags in effect; 0 when no dialog runs.
  DWORD GetFlags() const { return flags; }

 private:
  HRESULT SetLineText(DWORD line, const std::string& text, BOOL compactPath);

  DWORD flags = 0;
  std::unique_ptr<ProgressDialog> dialog;
  // Whether the old shell's library (with the animation) is held.
  bool shell32 = false;
};
