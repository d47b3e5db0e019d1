// The cross-process lock as flock on a descriptor of its own for the file.
#include "processlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

CrossProcessLock::CrossProcessLock(const std::string& filePath) : path(filePath) {
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
}

CrossProcessLock::~CrossProcessLock() {
  Unlock();
  if (fd >= 0) close(fd);
}

bool CrossProcessLock::Lock() {
  if (fd < 0) {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
  }
  // flock belongs to the open file description, so this lock also excludes
  // other descriptors of the same process, and closing some other descriptor
  // of the file does not drop it (unlike fcntl record locks).
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  held = true;
  return true;
}

void CrossProcessLock::Unlock() {
  if (!held) return;
  held = false;
  flock(fd, LOCK_UN);
}
