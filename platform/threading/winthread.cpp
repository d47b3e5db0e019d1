// The thread object over std::thread with an event that marks the thread's end.
#include "platform/threading/winthread.h"

#include <thread>

#include "platform/threading/cwnd.h"
#include "platform/threading/syncevent.h"
#include "platform/threading/threadinfo.h"
#include "platform/winerror/winerror.h"

// Shared by the object and its thread through shared_ptr, so the thread can still store its exit
// code and set ended after Delete may have freed the object.
struct CWinThread::ThreadState {
  Event started{true, false};
  Event ended{true, false};
  std::atomic<DWORD> threadId{0};
  std::atomic<DWORD> exitCode{STILL_ACTIVE};
};

namespace {
// Set only while the thread's InitInstance, Run or ExitInstance run; AfxGetThread reads it, which
// is how OnNcDestroy finds the thread whose main window closed.
thread_local CWinThread* t_currentThread = nullptr;
}

CWinThread::CWinThread() = default;
CWinThread::~CWinThread() = default;

LONG CWinThread::InternalAddRef() { return ++referenceCount; }

LONG CWinThread::InternalRelease() {
  LONG left = --referenceCount;
  if (left == 0)
    OnFinalRelease();
  return left;
}

void CWinThread::OnFinalRelease() { delete this; }

BOOL CWinThread::CreateThread() {
  // state is kept after the thread ends, so an object starts at most one thread; only a failed
  // start clears it again.
  if (state)
    return FALSE;
  auto newState = std::make_shared<ThreadState>();
  if (!newState->started.IsValid() || !newState->ended.IsValid()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  state = newState;
  try {
    std::thread(&CWinThread::ThreadMain, this, newState).detach();
  } catch (const std::system_error&) {
    state.reset();
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  // The id is known to the creator once this returns.
  newState->started.Wait(INFINITE);
  return TRUE;
}

void CWinThread::ThreadMain(CWinThread* self, std::shared_ptr<ThreadState> state) {
  state->threadId = GetCurrentThreadId();
  t_currentThread = self;
  state->started.SetEvent();
  // A failed InitInstance skips the loop and ends with ExitInstance's code.
  int result = self->InitInstance() ? self->Run() : self->ExitInstance();
  t_currentThread = nullptr;
  // May free the object: nothing of it is touched after this.
  self->Delete();
  // Through the local shared_ptr, not self, which may be gone.
  state->exitCode = static_cast<DWORD>(result);
  state->ended.SetEvent();
}

BOOL CWinThread::InitInstance() { return FALSE; }

int CWinThread::Run() {
  bool idle = true;
  LONG idleCount = 0;
  for (;;) {
    // Idle work runs while the queue is empty: OnIdle gets 0, 1, 2 and so on until it answers
    // FALSE, which the default does at once. A message other than WM_KICKIDLE starts a new idle
    // period from 0.
    while (idle && !PeekMessage(&m_msgCur, PM_NOREMOVE)) {
      if (!OnIdle(idleCount++))
        idle = false;
    }
    do {
      // GetMessage answering 0 or less ends the loop with ExitInstance's code.
      if (!PumpMessage())
        return ExitInstance();
      if (IsIdleMessage(&m_msgCur)) {
        idle = true;
        idleCount = 0;
      }
    } while (PeekMessage(&m_msgCur, PM_NOREMOVE));
  }
}

// After WM_QUIT, wParam holds the quit code, so AfxPostQuitMessage(0) makes Run return 0.
int CWinThread::ExitInstance() { return static_cast<int>(static_cast<intptr_t>(m_msgCur.wParam)); }

BOOL CWinThread::PumpMessage() {
  if (GetMessage(&m_msgCur) <= 0)
    return FALSE;
  // WM_KICKIDLE is pumped but never dispatched, and IsIdleMessage keeps it from restarting idle
  // work.
  if (m_msgCur.message != WM_KICKIDLE && !PreTranslateMessage(&m_msgCur)) {
    TranslateMessage(&m_msgCur);
    DispatchMessage(&m_msgCur);
  }
  return TRUE;
}

BOOL CWinThread::OnIdle(LONG count) { return count < 0 ? TRUE : FALSE; }

BOOL CWinThread::PreTranslateMessage(MSG*) { return FALSE; }

BOOL CWinThread::IsIdleMessage(MSG* msg) { return msg->message != WM_KICKIDLE ? TRUE : FALSE; }

void CWinThread::Delete() {
  if (m_bAutoDelete)
    delete this;
}

DWORD CWinThread::GetThreadId() const { return state ? state->threadId.load() : 0; }

bool CWinThread::IsCurrentThread() const { return state && state->threadId == GetCurrentThreadId(); }

// WAIT_FAILED before CreateThread, as no state exists yet.
DWORD CWinThread::WaitForThread(DWORD timeout) const {
  if (!state) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return state->ended.Wait(timeout);
}

BOOL CWinThread::GetExitCodeThread(DWORD* code) const {
  if (!state || code == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *code = state->exitCode;
  return TRUE;
}

CWinThread* AfxGetThread() { return t_currentThread; }

void AfxPostQuitMessage(int exitCode) { PostQuitMessage(exitCode); }
