// The jointly owned thread classes: the double release, the stop event and the message loop.
#include "libraries/zqsystemutilitieslib/pelmorathread.h"

#include <atomic>

#include "libraries/errors/zqexception.h"
#include "platform/com/hresult.h"

CPelmoraThread::CPelmoraThread() : stopEvent(std::make_unique<Event>(true, false)) {
  if (!stopEvent->IsValid())
    stopEvent.reset();
  // The release flag: clear until the first of the two releases.
  m_bAutoDelete = FALSE;
}

CPelmoraThread::~CPelmoraThread() = default;

void CPelmoraThread::OnFinalRelease() {
  if (stopEvent)
    stopEvent->SetEvent();
  if (!HasThread()) {
    // No thread will ever make the second release.
    delete this;
    return;
  }
  // On the thread itself waiting would never end; its own end frees the object.
  if (!IsCurrentThread())
    WaitForThread(INFINITE);
  Delete();
}

BOOL CPelmoraThread::InitInstance() {
  InstallStructuredExceptionTranslator();
  // OLE needs no per-thread initialisation on this platform.
  return TRUE;
}

int CPelmoraThread::ExitInstance() {
  int result = CWinThread::ExitInstance();
  return exitCode != 0 ? exitCode : result;
}

void CPelmoraThread::Delete() {
  // The thread's end and the owner's release may race: exactly one of them
  // sees the flag already set.
  BOOL alreadyReleased = std::atomic_ref<BOOL>(m_bAutoDelete).exchange(TRUE);
  if (alreadyReleased)
    delete this;
}

bool CPelmoraThread::Start() {
  if (HasThread())
    return false;
  return CreateThread() != FALSE;
}

bool CPelmoraThread::Wait(DWORD timeout) {
  if (!HasThread())
    return true;
  if (IsCurrentThread())
    return GetReferenceCount() == 0;
  return WaitForThread(timeout) == WAIT_OBJECT_0;
}

DWORD CPelmoraThread::GetExitCode() {
  DWORD code = 0;
  if (!GetExitCodeThread(&code))
    return static_cast<DWORD>(E_FAIL);
  return code;
}

BOOL CPelmoraUIThread::PumpMessage() {
  Waitable* objects[] = {stopEvent.get()};
  DWORD result = MsgWaitForMultipleObjects(1, objects, INFINITE);
  if (result == WAIT_OBJECT_0) {
    if (!quitPosted) {
      quitPosted = TRUE;
      PostQuit();
    }
  } else if (result != WAIT_OBJECT_0 + 1) {
    return FALSE;
  }
  if (GetMessage(&m_msgCur) <= 0)
    return FALSE;
  if (m_msgCur.message != WM_KICKIDLE && !PreTranslateMessage(&m_msgCur)) {
    TranslateMessage(&m_msgCur);
    DispatchMessage(&m_msgCur);
  }
  return TRUE;
}

BOOL CPelmoraUIThread::OnIdle(LONG count) {
  if (stopEvent && stopEvent->Wait(0) == WAIT_OBJECT_0)
    return FALSE;
  return CWinThread::OnIdle(count);
}

BOOL CPelmoraUIThread::PostQuit() {
  AfxPostQuitMessage(exitCode);
  return TRUE;
}

CPelmoraWndThread::CPelmoraWndThread(CWnd* ownedWindow) : window(ownedWindow) { m_pMainWnd = ownedWindow; }

CPelmoraWndThread::~CPelmoraWndThread() { delete window; }

BOOL CPelmoraWndThread::InitInstance() {
  InstallStructuredExceptionTranslator();
  return CreateThreadWindow();
}

BOOL CPelmoraWndThread::CreateThreadWindow() {
  if (window == nullptr)
    return FALSE;
  // Whether the window exists is read from its handle below.
  (void)window->CreateEx(0, AfxRegisterWndClass(0), "", 0, 0, 0, 0, 0, HWND_MESSAGE, 0, nullptr);
  return window->GetSafeHwnd() != nullptr ? TRUE : FALSE;
}
