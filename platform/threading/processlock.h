// The cross-process lock of a file that several processes append to.
#pragma once

#include <string>

// An exclusive advisory lock on a file, shared by every process that locks the
// same file. The kernel drops it when its holder dies, so a crashed writer
// never blocks the others. The holder may lock again (each Lock that
// succeeded needs its Unlock); the object itself is not thread-safe, so its
// users serialise their own threads.
class CrossProcessLock {
 public:
  explicit CrossProcessLock(const std::string& path);
  ~CrossProcessLock();
  CrossProcessLock(const CrossProcessLock&) = delete;
  CrossProcessLock& operator=(const CrossProcessLock&) = delete;

  // Waits for the lock; the file (0600) is made when missing. False when the
  // file cannot be opened (its folder is missing, say): the caller goes on
  // unlocked, and the next Lock tries to open it again.
  [[nodiscard]] bool Lock();
  // Undoes one successful Lock; the last one releases the file.
  void Unlock();

  const std::string& GetPath() const { return path; }

 private:
  std::string path;
  int fd = -1;
  int depth = 0;
};
