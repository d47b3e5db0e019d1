// Events over an eventfd that stays readable while the event is signalled.
#include "platform/threading/syncevent.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/winerror/winerror.h"

Event::Event(bool manualReset, bool initialState)
    : fd(eventfd(initialState ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK)), manualReset(manualReset) {}

Event::~Event() {
  if (fd >= 0)
    close(fd);
}

BOOL Event::SetEvent() {
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The counter only grows until a reset reads it to 0, so setting a set
  // event changes nothing that a waiter could see.
  std::lock_guard<std::mutex> guard(setting);
  uint64_t one = 1;
  while (write(fd, &one, sizeof one) < 0) {
    if (errno != EINTR) {
      SetLastError(Win32ErrorFromErrno(errno));
      return FALSE;
    }
  }
  return TRUE;
}

BOOL Event::ResetEvent() {
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  uint64_t value;
  while (read(fd, &value, sizeof value) < 0 && errno == EINTR) {
  }
  return TRUE;
}

bool Event::Acquire() {
  if (manualReset) {
    std::lock_guard<std::mutex> afterTheSet(setting);
    return true;
  }
  uint64_t value;
  for (;;) {
    if (read(fd, &value, sizeof value) == sizeof value) {
      std::lock_guard<std::mutex> afterTheSet(setting);
      return true;
    }
    if (errno != EINTR)
      return false;  // EAGAIN: another waiter took it
  }
}

DWORD Event::Wait(DWORD timeout) { return WaitForSingleObject(*this, timeout); }
