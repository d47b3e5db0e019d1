// The file system as the system's libraries see it: path spelling, attributes, whole reads of regular files, folders,
// searches, times and the private temporary folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file/filetime.h"
#include "platform/wintypes/wintypes.h"

// File attribute bits, as the system tests and passes them.
enum : DWORD {
  FILE_ATTRIBUTE_READONLY = 0x01,
  FILE_ATTRIBUTE_DIRECTORY = 0x10,
  FILE_ATTRIBUTE_ARCHIVE = 0x20,
  FILE_ATTRIBUTE_NORMAL = 0x80,
  INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF,
};

// Every function below that fails sets the calling thread's last error
// (SetLastError) to the Win32 code of the cause.
namespace ZqFile {

// The spelling of a path for the operating system: every "\" becomes "/".
// The system builds paths with either separator (and keeps constants written
// with backslashes); this is the one place where they meet the file system.
std::string ToSystemPath(const std::string& path);

// The attributes of a file or folder, or INVALID_FILE_ATTRIBUTES when it
// cannot be reached. A plain file without other bits is FILE_ATTRIBUTE_NORMAL;
// a file the user may not write is FILE_ATTRIBUTE_READONLY.
DWORD GetFileAttributes(const std::string& path);

// Deletes a file (never a folder).
bool DeleteFile(const std::string& path);

// The absolute path of a regular file with every symbolic link, "." and ".."
// resolved (realpath). False, with the last error set, when path cannot be
// resolved or what it leads to is not a regular file (a folder, a FIFO, a
// device). Without followFinalLink a path that is itself a symbolic link is
// refused too (links in its folders are still resolved).
[[nodiscard]] bool ResolveRegularFile(const std::string& path, std::string& resolved, bool followFinalLink = true);

// How reading a whole regular file ended.
enum class RegularFileRead {
  read,      // its bytes are in bytes (none for an empty file)
  missing,   // nothing of that name, or a folder on the way is none
  unusable,  // something else: see ReadRegularFile
};

// Reads the whole regular file at path, of at most maxBytes bytes, through one
// open that never follows a symbolic link in the file's place and never waits
// on a FIFO or device there. Unusable: a symbolic link, a folder or another
// special file, a file over maxBytes (refused before it is read), one that
// cannot be opened or read, and one cut short while it was read. bytes is
// empty unless the file was read.
[[nodiscard]] RegularFileRead ReadRegularFile(const std::string& path, uint64_t maxBytes, std::vector<BYTE>& bytes);

// Creates one folder, private to the user (mode 0700). False with
// ERROR_ALREADY_EXISTS when something of that name exists, ERROR_PATH_NOT_FOUND
// when the parent is missing.
[[nodiscard]] bool CreateDirectory(const std::string& path);

// One entry that a search found.
struct FoundFile {
  std::string name;  // the name alone, without its folder
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  uint64_t size = 0;
  FILETIME lastWriteTime;
};

// The entries matching pattern: a folder followed by a name in which "*" and
// "?" are wildcards (no other character is special). A name without wildcards
// finds that one entry. True when at least one entry was found; otherwise
// false with ERROR_FILE_NOT_FOUND (or the error that stopped the search).
// "." and ".." are never reported.
[[nodiscard]] bool FindFiles(const std::string& pattern, std::vector<FoundFile>& found);

// The process's current folder (empty, with the last error set, on failure),
// and changing it.
std::string GetCurrentDirectory();
bool SetCurrentDirectory(const std::string& path);

// The last write time of a file or folder, and setting it.
[[nodiscard]] bool GetFileLastWriteTime(const std::string& path, FILETIME& time);
bool SetFileLastWriteTime(const std::string& path, const FILETIME& time);

// The user's private temporary folder, "${TMPDIR:-/tmp}/zq-<uid>/", with its
// trailing "/". Created with mode 0700 when missing. Before use it must be a
// real folder (not a symbolic link), owned by the user, with mode exactly 0700;
// otherwise it is refused: false with ERROR_ACCESS_DENIED, and nothing in it is
// touched. A TMPDIR that is empty or not absolute counts as unset. folder
// receives the folder's path (without the "/") also when it is refused, for
// the caller's message.
[[nodiscard]] bool GetPrivateTempFolder(std::string& folder);

// The user's home folder: $HOME when it is absolute, else the account's
// entry; empty when neither is known.
std::string GetHomeFolder();

// Folder ids of the user's known folders.
constexpr int CSIDL_APPDATA = 0x001A;
constexpr int CSIDL_FLAG_CREATE = 0x8000;

// The path of a known folder (without a trailing separator); with
// CSIDL_FLAG_CREATE in csidl the folder and its parents are created when
// missing. The application-data folder is ${XDG_DATA_HOME:-$HOME/.local/share}.
// Returns S_OK (0) or a failure HRESULT: E_INVALIDARG for an unknown id, the
// Win32 error as an HRESULT for a folder that cannot be found or created.
[[nodiscard]] HRESULT GetKnownFolderPath(int csidl, std::string& path);

}  // namespace ZqFile
