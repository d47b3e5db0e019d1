// The cross-process lock as an open-file-description record lock on a descriptor of its own for the file.
#include "platform/threading/processlock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace {

// A write lock (or unlock) of the whole file. Open-file-description locks
// belong to this descriptor alone: they exclude other descriptors of the same
// process too, closing some other descriptor of the file does not drop them
// (unlike classic record locks), and they don't meet the flock locks with
// which the file layer emulates share modes.
bool SetWholeFileLock(int fd, short type, bool wait) {
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = 0;
  range.l_len = 0;
  while (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range) != 0) {
    if (errno != EINTR)
      return false;
  }
  return true;
}

}  // namespace

CrossProcessLock::CrossProcessLock(const std::string& filePath) : path(filePath) {
  for (char& c : path) {
    if (c == '\\')
      c = '/';
  }
}

CrossProcessLock::~CrossProcessLock() {
  if (depth > 0)
    SetWholeFileLock(fd, F_UNLCK, false);
  if (fd >= 0)
    close(fd);
}

bool CrossProcessLock::Lock() {
  if (depth > 0) {
    ++depth;
    return true;
  }
  if (fd < 0) {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
      return false;
  }
  if (!SetWholeFileLock(fd, F_WRLCK, true))
    return false;
  depth = 1;
  return true;
}

void CrossProcessLock::Unlock() {
  if (depth == 0)
    return;
  if (--depth == 0)
    SetWholeFileLock(fd, F_UNLCK, false);
}
