// The file system as the system's libraries see it: path spelling, attributes, whole reads of regular files, folders,
// searches, times and the private temporary folder.
#include "platform/file/filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/file/file_internal.h"
#include "platform/winerror/winerror.h"

namespace ZqFile {

namespace {

// The HRESULT returned for a folder id other than the application-data one.
constexpr HRESULT kInvalidArgument = static_cast<HRESULT>(0x80070057);

// Puts the code's low 16 bits under 0x80070000, as HRESULT_FROM_WIN32 does: code 2 becomes
// 0x80070002, and ERROR_SUCCESS stays 0 (S_OK).
HRESULT HresultFromWin32(DWORD error) {
  return error == ERROR_SUCCESS ? 0 : static_cast<HRESULT>((error & 0xFFFF) | 0x80070000u);
}

// Turns the current errno into the thread's last error and returns false, so callers can return it
// directly or write "ok || FailWithErrno()".
bool FailWithErrno() {
  SetLastError(Win32ErrorFromErrno(errno));
  return false;
}

// A folder is only FILE_ATTRIBUTE_DIRECTORY; for anything else the owner's write bit alone chooses
// between normal and read-only, whoever is asking.
DWORD AttributesOf(const struct stat& info) {
  if (S_ISDIR(info.st_mode))
    return FILE_ATTRIBUTE_DIRECTORY;
  return (info.st_mode & S_IWUSR) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

// A pattern in which only "*" and "?" are special, as fnmatch reads it.
std::string EscapeForFnmatch(const std::string& name) {
  std::string escaped;
  for (char c : name) {
    // fnmatch reads "[" as the start of a bracket class; "[[]" is a class holding only "[", so it
    // matches a literal bracket. No backslash is left to escape, because the pattern has already
    // passed through ToSystemPath.
    if (c == '[')
      escaped += "[[]";
    else
      escaped += c;
  }
  return escaped;
}

// stat follows links, so an entry is described by what it leads to, and a dangling link fails and
// is left out. Folders report a size of 0.
bool FoundFileOf(const std::string& path, const std::string& name, FoundFile& entry) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0)
    return false;
  entry.name = name;
  entry.attributes = AttributesOf(info);
  entry.size = S_ISDIR(info.st_mode) ? 0 : static_cast<uint64_t>(info.st_size);
  entry.lastWriteTime = FileTimeFromTimespec(info.st_mtim);
  return true;
}

// Creates path and its missing parents, each private to the user.
bool CreateDirectoryTree(const std::string& path) {
  // Tries each prefix that ends before a "/", starting the search at index 1 so that a leading "/"
  // is never tried alone: "/a/b" makes "/a", then "/a/b". Parts that exist (EEXIST) are passed
  // over, and the stat below refuses a final path that exists but is not a folder.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (!part.empty() && mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
      return FailWithErrno();
    if (slash == std::string::npos)
      break;
  }
  struct stat info {};
  if (stat(path.c_str(), &info) != 0)
    return FailWithErrno();
  if (!S_ISDIR(info.st_mode)) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return false;
  }
  return true;
}

}  // namespace

std::string ToSystemPath(const std::string& path) {
  std::string result = path;
  std::replace(result.begin(), result.end(), '\\', '/');
  return result;
}

DWORD GetFileAttributes(const std::string& path) {
  struct stat info {};
  if (stat(ToSystemPath(path).c_str(), &info) != 0) {
    FailWithErrno();
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(info);
}

bool DeleteFile(const std::string& path) {
  if (unlink(ToSystemPath(path).c_str()) == 0)
    return true;
  // EISDIR from unlink on a folder is reported as ERROR_ACCESS_DENIED.
  if (errno == EISDIR) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return FailWithErrno();
}

bool ResolveRegularFile(const std::string& path, std::string& resolved, bool followFinalLink) {
  // Only the last component is tested with lstat; links in the folders above it are left for
  // realpath to resolve.
  if (!followFinalLink) {
    struct stat own {};
    if (lstat(ToSystemPath(path).c_str(), &own) != 0)
      return FailWithErrno();
    if (S_ISLNK(own.st_mode)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
  }
  // realpath allocates its result with malloc, so a unique_ptr holds it and frees it on every
  // return.
  std::unique_ptr<char, decltype(&free)> real(realpath(ToSystemPath(path).c_str(), nullptr), &free);
  if (!real)
    return FailWithErrno();
  // The resolved path is checked with stat, so only a regular file passes; folders, FIFOs and
  // devices are refused.
  struct stat status {};
  if (stat(real.get(), &status) != 0)
    return FailWithErrno();
  if (!S_ISREG(status.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  resolved = real.get();
  return true;
}

RegularFileRead ReadRegularFile(const std::string& path, uint64_t maxBytes, std::vector<BYTE>& bytes) {
  bytes.clear();
  // Non-blocking, so that a FIFO in the file's place never stops the open.
  const int fd = open(ToSystemPath(path).c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // ENOENT or ENOTDIR (nothing there, or a folder on the way that is not one) counts as missing;
    // every other failure, the refusal O_NOFOLLOW gives for a symbolic link included, is unusable.
    const bool missing = errno == ENOENT || errno == ENOTDIR;
    FailWithErrno();
    return missing ? RegularFileRead::missing : RegularFileRead::unusable;
  }
  struct stat info {};
  DWORD error = ERROR_SUCCESS;
  // The checks run on the open descriptor, so they describe the very file that is then read, not
  // one swapped in after a lookup by path.
  if (fstat(fd, &info) != 0)
    error = Win32ErrorFromErrno(errno);
  else if (!S_ISREG(info.st_mode))
    error = ERROR_ACCESS_DENIED;
  else if (static_cast<uint64_t>(info.st_size) > maxBytes)
    error = ERROR_INSUFFICIENT_BUFFER;
  if (error == ERROR_SUCCESS) {
    bytes.resize(static_cast<size_t>(info.st_size));
    // Reads until the size fstat reported is filled, retrying on EINTR; bytes appended after the
    // fstat are not read.
    for (size_t got = 0; got < bytes.size();) {
      const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0) {
        // A file cut short while it was read is no whole file.
        error = n < 0 ? Win32ErrorFromErrno(errno) : ERROR_HANDLE_EOF;
        bytes.clear();
        break;
      }
      got += static_cast<size_t>(n);
    }
  }
  close(fd);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return RegularFileRead::unusable;
  }
  return RegularFileRead::read;
}

bool CreateDirectory(const std::string& path) {
  // The umask can only take bits away from 0700, so the new folder is never open to group or
  // others.
  if (mkdir(ToSystemPath(path).c_str(), 0700) == 0)
    return true;
  if (errno == EEXIST)
    SetLastError(ERROR_ALREADY_EXISTS);
  else if (errno == ENOENT)
    SetLastError(ERROR_PATH_NOT_FOUND);
  else
    FailWithErrno();
  return false;
}

bool FindFiles(const std::string& pattern, std::vector<FoundFile>& found) {
  found.clear();
  const std::string path = ToSystemPath(pattern);
  // The folder is the part before the last "/": with none it is ".", and for a pattern like "/x*"
  // it is "/" rather than an empty string.
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
  if (slash == 0)
    folder = "/";
  // A pattern that ends in a separator has no name to match.
  if (name.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }

  // Without wildcards the path goes straight to stat, so the folder never has to be listed.
  if (name.find_first_of("*?") == std::string::npos) {
    FoundFile entry;
    if (!FoundFileOf(path, name, entry))
      return FailWithErrno();
    found.push_back(entry);
    return true;
  }

  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), closedir);
  if (!dir) {
    SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(errno));
    return false;
  }
  const std::string wildcard = EscapeForFnmatch(name);
  // Entries that vanish or fail stat between readdir and stat are skipped without an error.
  while (const dirent* item = readdir(dir.get())) {
    const std::string itemName = item->d_name;
    if (itemName == "." || itemName == ".." || fnmatch(wildcard.c_str(), itemName.c_str(), 0) != 0)
      continue;
    FoundFile entry;
    if (FoundFileOf(folder + "/" + itemName, itemName, entry))
      found.push_back(entry);
  }
  if (found.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  // readdir returns entries in no fixed order; sorting by name in byte order makes the result
  // stable.
  std::sort(found.begin(), found.end(), [](const FoundFile& a, const FoundFile& b) { return a.name < b.name; });
  return true;
}

std::string GetCurrentDirectory() {
  std::vector<char> buffer(4096);
  // getcwd fails with ERANGE when the buffer is too short; the buffer doubles from 4096 bytes and
  // is last tried at 1 MiB before giving up.
  while (!getcwd(buffer.data(), buffer.size())) {
    if (errno != ERANGE || buffer.size() >= (1u << 20)) {
      FailWithErrno();
      return std::string();
    }
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

bool SetCurrentDirectory(const std::string& path) { return chdir(ToSystemPath(path).c_str()) == 0 || FailWithErrno(); }

bool GetFileLastWriteTime(const std::string& path, FILETIME& time) {
  struct stat info {};
  if (stat(ToSystemPath(path).c_str(), &info) != 0)
    return FailWithErrno();
  time = FileTimeFromTimespec(info.st_mtim);
  return true;
}

bool SetFileLastWriteTime(const std::string& path, const FILETIME& time) {
  // The first timespec is the access time, kept by UTIME_OMIT; the second sets the modification
  // time, and flag 0 follows a symbolic link at path.
  timespec times[2] = {};
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = TimespecFromFileTime(time);
  return utimensat(AT_FDCWD, ToSystemPath(path).c_str(), times, 0) == 0 || FailWithErrno();
}

std::string GetHomeFolder() {
  const char* home = std::getenv("HOME");
  // A relative or empty HOME is passed over in favour of the account's password entry.
  if (home && home[0] == '/')
    return home;
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may give -1 when it names no limit; 16384 bytes is used then.
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* result = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result && result->pw_dir &&
      result->pw_dir[0] == '/')
    return result->pw_dir;
  return std::string();
}

bool GetPrivateTempFolder(std::string& folder) {
  std::string base;
  if (const char* tmpdir = std::getenv("TMPDIR"); tmpdir && tmpdir[0] == '/')
    base = tmpdir;
  else
    base = "/tmp";
  // Trailing slashes are stripped so that "/tmp/" and "/tmp" give the same folder, and a base of
  // "/" yields "/zq-<uid>" rather than "//zq-<uid>".
  while (base.size() > 1 && base.back() == '/')
    base.pop_back();
  const uid_t uid = geteuid();
  const std::string path = (base == "/" ? std::string() : base) + "/zq-" + std::to_string(uid);
  // folder is set before any check, so a refused folder still reaches the caller.
  folder = path;

  // An existing folder (EEXIST) is neither created nor changed; it only has to pass the checks
  // below.
  if (mkdir(path.c_str(), 0700) == 0) {
    // The umask may have taken bits away; the check below wants exactly 0700.
    if (chmod(path.c_str(), 0700) != 0)
      return FailWithErrno();
  } else if (errno != EEXIST) {
    return FailWithErrno();
  }

  // lstat: a symbolic link planted in the folder's place is refused, not followed.
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0)
    return FailWithErrno();
  // The 07777 mask keeps the setuid, setgid and sticky bits, so any of them, or any group or other
  // bit, refuses the folder.
  if (!S_ISDIR(info.st_mode) || info.st_uid != uid || (info.st_mode & 07777) != 0700) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  folder = path + "/";
  return true;
}

HRESULT GetKnownFolderPath(int csidl, std::string& path) {
  // Only CSIDL_APPDATA is known, with or without CSIDL_FLAG_CREATE added.
  if ((csidl & ~CSIDL_FLAG_CREATE) != CSIDL_APPDATA) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return kInvalidArgument;
  }
  std::string folder;
  if (const char* dataHome = std::getenv("XDG_DATA_HOME"); dataHome && dataHome[0] == '/') {
    folder = dataHome;
  } else {
    const std::string home = GetHomeFolder();
    if (home.empty()) {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return HresultFromWin32(ERROR_PATH_NOT_FOUND);
    }
    folder = home + "/.local/share";
  }
  // Trailing slashes are stripped, so the returned path never ends in a separator, except for "/"
  // itself.
  while (folder.size() > 1 && folder.back() == '/')
    folder.pop_back();
  // A failed creation returns the last error CreateDirectoryTree set, as an HRESULT; path is left
  // unchanged on every failure.
  if ((csidl & CSIDL_FLAG_CREATE) && !CreateDirectoryTree(folder))
    return HresultFromWin32(GetLastError());
  path = folder;
  return 0;
}

}  // namespace ZqFile

namespace ZqFile::Internal {

std::string HiddenName(const std::string& folder, const char* prefix, int attempt) {
  uint64_t tag = 0;
  // getrandom with flags 0 may wait until the system's random pool is ready; when it fails or
  // gives fewer bytes, the tag falls back to the process id in the high 32 bits XOR attempt, so
  // each retry still gets a different name.
  if (getrandom(&tag, sizeof tag, 0) != static_cast<ssize_t>(sizeof tag))
    tag = (static_cast<uint64_t>(getpid()) << 32) ^ static_cast<uint64_t>(attempt);
  char name[64];
  // "%016" PRIx64 pads the tag to 16 lowercase hex digits after the prefix.
  std::snprintf(name, sizeof name, "%s%016" PRIx64, prefix, tag);
  return folder + name;
}

}  // namespace ZqFile::Internal
