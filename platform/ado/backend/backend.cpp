// The cancel signal shared by connects and statements.
#include "platform/ado/backend/backend.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace {

void Signal(int fd) {
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t written = write(fd, &one, sizeof one);
}

}  // namespace

AdoCancelSignal::AdoCancelSignal() = default;

AdoCancelSignal::~AdoCancelSignal() {
  const int fd = fd_.load();
  if (fd >= 0)
    close(fd);
}

void AdoCancelSignal::Cancel() {
  if (cancelled_.exchange(true))
    return;
  // A descriptor made after this point sees cancelled_ and is made readable there.
  std::lock_guard<std::mutex> lock(mutex_);
  const int fd = fd_.load();
  if (fd >= 0)
    Signal(fd);
}

int AdoCancelSignal::WaitDescriptor() const {
  const int made = fd_.load(std::memory_order_acquire);
  if (made >= 0)
    return made;
  std::lock_guard<std::mutex> lock(mutex_);
  if (!fdTried_) {
    fdTried_ = true;
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd >= 0 && cancelled_.load())
      Signal(fd);
    fd_.store(fd, std::memory_order_release);
  }
  return fd_.load();
}
