// Events whose state lives in memory, with an eventfd for the combined waits.
#include "platform/threading/syncevent.h"

#include <linux/futex.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/winerror/winerror.h"
#include "platform/wintypes/spinlock.h"

namespace {

// Sleeps while *word holds expected (returns at once when it does not).
void SleepWhile(std::atomic<uint32_t>& word, uint32_t expected) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

// Wakes up to count threads sleeping on word. Only the address is used, so
// the object holding it may already be gone.
void Wake(std::atomic<uint32_t>* word, int count) {
  syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

void Drain(int fd) {
  uint64_t value;
  while (read(fd, &value, sizeof value) < 0 && errno == EINTR) {
  }
}

}  // namespace

Event::Event(bool manualReset, bool initialState) : manualReset(manualReset), state(initialState ? 1 : 0) {}

Event::~Event() {
  if (fd >= 0)
    close(fd);
}

int Event::WaitDescriptor() const {
  std::lock_guard<std::mutex> guard(setting);
  if (!descriptorTried) {
    descriptorTried = true;
    fd = eventfd(state.load() != 0 ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  return fd;
}

BOOL Event::SetEvent() {
  int wake = 0;
  std::atomic<uint32_t>* word = &state;
  {
    std::lock_guard<std::mutex> guard(setting);
    if (state.load() == 0) {
      if (fd >= 0) {
        uint64_t one = 1;
        while (write(fd, &one, sizeof one) < 0) {
          if (errno != EINTR) {
            SetLastError(Win32ErrorFromErrno(errno));
            return FALSE;
          }
        }
      }
      state.store(1);
    }
    if (sleepers.load() != 0)
      wake = manualReset ? INT_MAX : 1;
  }
  // After the lock, so a woken waiter takes the lock at once. A waiter that
  // took the signal without sleeping may have ended the event's life by
  // now: nothing of the event is read here, and the wake-up call uses only
  // the address.
  if (wake != 0)
    Wake(word, wake);
  return TRUE;
}

BOOL Event::ResetEvent() {
  std::lock_guard<std::mutex> guard(setting);
  if (state.load() != 0) {
    state.store(0);
    if (fd >= 0)
      Drain(fd);
  }
  return TRUE;
}

bool Event::TakeLocked() {
  if (state.load() == 0)
    return false;
  if (!manualReset) {
    state.store(0);
    if (fd >= 0)
      Drain(fd);
  }
  return true;
}

bool Event::Acquire() {
  // The setter holds it only for the moment after its write.
  ZqSpin::SpinThenLock(setting, ZqSpin::kWakeUpSpins);
  std::lock_guard<std::mutex> guard(setting, std::adopt_lock);
  return TakeLocked();  // false: another waiter took it
}

DWORD Event::Wait(DWORD timeout) {
  // A wait with a time-out reads the process's clock, through the combined wait.
  if (timeout != INFINITE)
    return WaitForSingleObject(*this, timeout);
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(setting);
      if (TakeLocked())
        return WAIT_OBJECT_0;
      // Counted before the state is looked at again, so a set either sees
      // this sleeper or leaves the state that ends its sleep at once.
      sleepers.fetch_add(1);
    }
    SleepWhile(state, 0);
    sleepers.fetch_sub(1);
  }
}
