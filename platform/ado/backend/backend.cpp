// The cancel signal shared by connects and statements.
#include "platform/ado/backend/backend.h"

#include <sys/eventfd.h>
#include <unistd.h>

AdoCancelSignal::AdoCancelSignal() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

AdoCancelSignal::~AdoCancelSignal() {
  if (fd_ >= 0)
    close(fd_);
}

void AdoCancelSignal::Cancel() {
  if (cancelled_.exchange(true) || fd_ < 0)
    return;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t written = write(fd_, &one, sizeof one);
}
