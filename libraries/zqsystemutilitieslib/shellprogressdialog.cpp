// The shell progress dialog wrapper: flag adaptation per shell version and the guarded calls.
#include "libraries/zqsystemutilitieslib/shellprogressdialog.h"

#include <cstdarg>

namespace {

// Turns a null pointer into empty text, because std::string cannot be built from null.
std::string TextOf(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

// The version is checked once here for the animation. Start asks again each time to adapt the
// flags.
CShellProgressDialog::CShellProgressDialog() : shell32(GetShellMajorVersion() < 6) {}

CShellProgressDialog::~CShellProgressDialog() { Stop(); }

HRESULT CShellProgressDialog::Start(HWND parent, DWORD requestedFlags, const char* title, const char* cancelMessage) {
  if (dialog)
    Stop();
  // flags stays 0 until a start succeeds, so GetFlags answers 0 on every failure path.
  flags = 0;

  dialog = CreateProgressDialog();
  if (!dialog)
    return E_POINTER;

  // As the tests trace it, a new shell turns 0x1C into 0x2C, and an old shell turns 0x60 into
  // 0x10: the marquee becomes no progress bar and NOCANCEL is dropped.
  const bool newShell = GetShellMajorVersion() >= 6;
  DWORD adapted = requestedFlags;
  if (newShell) {
    if (adapted & PROGDLG_NOPROGRESSBAR)
      adapted = (adapted & ~PROGDLG_NOPROGRESSBAR) | PROGDLG_MARQUEEPROGRESS;
  } else {
    if (adapted & PROGDLG_MARQUEEPROGRESS)
      adapted = (adapted & ~PROGDLG_MARQUEEPROGRESS) | PROGDLG_NOPROGRESSBAR;
    adapted &= ~PROGDLG_NOCANCEL;
  }

  HRESULT result = dialog->StartProgressDialog(parent, adapted);
  // A failed start is stopped and released, so no half-started dialog remains and later calls
  // answer E_POINTER.
  if (FAILED(result)) {
    dialog->StopProgressDialog();
    dialog.reset();
    flags = 0;
    return result;
  }
  dialog->SetTitle(TextOf(title));
  if (shell32)
    dialog->SetAnimation(kShellAnimationResource);
  flags = adapted;
  // The old shell keeps Cancel even when NOCANCEL was asked for, so the cancel message is shown
  // instead.
  if (!newShell && (requestedFlags & PROGDLG_NOCANCEL))
    dialog->SetCancelMsg(TextOf(cancelMessage));
  return result;
}

HRESULT CShellProgressDialog::Stop() {
  if (!dialog)
    return S_OK;
  HRESULT result = dialog->StopProgressDialog();
  dialog.reset();
  flags = 0;
  return result;
}

BOOL CShellProgressDialog::HasUserCancelled() { return dialog ? dialog->HasUserCancelled() : FALSE; }

HRESULT CShellProgressDialog::SetCancelMsg(const char* text) {
  if (!dialog)
    return E_POINTER;
  return dialog->SetCancelMsg(TextOf(text));
}

HRESULT CShellProgressDialog::SetLine(DWORD line, const char* format, ...) {
  if (!dialog)
    return E_POINTER;
  std::string text;
  // A null format gives an empty line rather than formatting nothing.
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    text = FormatStringV(format, args);
    va_end(args);
  }
  return dialog->SetLine(line, text, FALSE);
}

HRESULT CShellProgressDialog::SetLineText(DWORD line, const std::string& text, BOOL compactPath) {
  if (!dialog)
    return E_POINTER;
  return dialog->SetLine(line, text, compactPath);
}
