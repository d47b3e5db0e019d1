// The worker's start-up checks, in place of the program's module handle and the class library's initialisation.
#include "platform/console/appinit.h"

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/file/filesystem.h"
#include "platform/notifier/application.h"
#include "platform/winerror/winerror.h"

namespace {

// Why a folder could not be made on a full file system: its blocks or its
// inodes are used up (mkdir fails alike for both).
std::string WhatIsUsedUp(const std::string& folder) {
  const size_t slash = folder.find_last_of('/');
  const std::string parent = slash == std::string::npos || slash == 0 ? "/" : folder.substr(0, slash);
  struct statvfs space {};
  if (statvfs(parent.c_str(), &space) == 0 && space.f_files != 0 && space.f_favail == 0)
    return "no inode is left on its file system";
  return "no space is left on its file system";
}

// Why the private temporary folder was refused, as the user can act on it.
// madeError is the thread's last error that the refusal left.
std::string WhyFolderIsRefused(const std::string& folder, DWORD madeError) {
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0) {
    if (madeError == ERROR_DISK_FULL)
      return "it cannot be made (" + WhatIsUsedUp(folder) + ")";
    return std::string("it cannot be made or read (") + std::strerror(errno) + ")";
  }
  if (S_ISLNK(info.st_mode))
    return "it is a symbolic link";
  if (!S_ISDIR(info.st_mode))
    return "it is not a folder";
  if (info.st_uid != geteuid())
    return "it belongs to user " + std::to_string(info.st_uid) + ", not to user " + std::to_string(geteuid());
  if ((info.st_mode & 07777) != 0700) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return std::string("its mode is ") + mode + ", not 0700";
  }
  return "it cannot be used";
}

}  // namespace

bool GetProgramModule() { return !GetProgramFilePath().empty(); }

bool IgnoreWriteSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  return sigaction(SIGPIPE, &ignore, nullptr) == 0 && sigaction(SIGXFSZ, &ignore, nullptr) == 0;
}

bool InitializeApplication() {
  // A closed standard stream would hand its number to the next file we open,
  // and answers meant for the add-in would land in that file.
  if (fcntl(STDIN_FILENO, F_GETFD) < 0 || fcntl(STDOUT_FILENO, F_GETFD) < 0)
    return false;
  if (!IgnoreWriteSignals())
    return false;
  // A request's text passes through stages of its own size (the body, the
  // inflated text, the parsed tree); each must go back to the system when it
  // is freed, and a growing block must move rather than be copied. A fixed
  // threshold keeps large blocks mapped on their own: left to itself the
  // allocator raises it after the first large free and serves the next
  // stages, up to 32 MB each, from a heap that it seldom gives back.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  std::string folder;
  if (ZqFile::GetPrivateTempFolder(folder))
    return true;
  // Standard output carries only the worker's own texts; the reason goes to
  // standard error, where the user starting the worker by hand sees it.
  const std::string why = WhyFolderIsRefused(folder, GetLastError());
  std::fprintf(stderr, "Fatal Error: the private temporary folder %s is refused: %s\n", folder.c_str(), why.c_str());
  std::fflush(stderr);
  return false;
}
