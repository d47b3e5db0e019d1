// The shell's progress dialog as the system drives it, and where dialogs come from.
#pragma once

#include <memory>
#include <string>

#include "platform/com/hresult.h"
#include "platform/wintypes/wintypes.h"

enum : DWORD {
  PROGDLG_NORMAL = 0x00,
  PROGDLG_MODAL = 0x01,
  PROGDLG_AUTOTIME = 0x02,
  PROGDLG_NOTIME = 0x04,
  PROGDLG_NOMINIMIZE = 0x08,
  PROGDLG_NOPROGRESSBAR = 0x10,
  PROGDLG_MARQUEEPROGRESS = 0x20,
  PROGDLG_NOCANCEL = 0x40,
};

// One progress dialog. Texts are 8-bit.
class ProgressDialog {
 public:
  virtual ~ProgressDialog() = default;
  virtual HRESULT StartProgressDialog(HWND parent, DWORD flags) = 0;
  virtual HRESULT StopProgressDialog() = 0;
  virtual HRESULT SetTitle(const std::string& title) = 0;
  // The animation resource of the old shell's library.
  virtual HRESULT SetAnimation(UINT resourceId) = 0;
  virtual HRESULT SetCancelMsg(const std::string& text) = 0;
  virtual HRESULT SetLine(DWORD line, const std::string& text, BOOL compactPath) = 0;
  virtual BOOL HasUserCancelled() = 0;
};

// A new dialog object, or null when none can be made. Production dialogs are
// headless: they accept every call, show nothing and are never cancelled.
[[nodiscard]] std::unique_ptr<ProgressDialog> CreateProgressDialog();

// The major version of the shell whose dialog behaviour applies (10 here).
int GetShellMajorVersion();
