// File and path utilities: path parts, folders, temporary files and files carried as bytes with their date.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/file/cfile.h"
#include "platform/file/filetime.h"
#include "platform/wintypes/wintypes.h"

// The header in front of a file's bytes when they travel together with the
// file's date: 1 byte version (1 or 2), then 8 bytes little-endian time;
// version 1 counts seconds since 1970 UTC, version 2 is a FILETIME. Writers
// always produce version 2; readers take both.
struct FileInfoHeader {
  static constexpr DWORD kSize = 9;
  static constexpr BYTE kVersionTimeT = 1;
  static constexpr BYTE kVersionFileTime = 2;
};

namespace FileUtils {

// Paths. "\" and "/" both separate; joined paths use "/", so that a joined
// local path opens with any library, not only through the file layer.

// The first part without trailing blanks, tabs and separators, one "/", then
// the second part without leading tabs, blanks and separators. A null second
// part gives the first part and "/".
std::string CombinePaths(const char* first, const char* second);
std::string CombinePaths(const std::string& first, const char* second);
std::string CombinePaths(const std::string& first, const std::string& second);

// The text after the last separator (all of it when there is none).
std::string GetFileName(const std::string& path);
// The text before the last separator (empty when there is none).
std::string GetFilePath(const std::string& path);
// The text after the last "." when no separator follows it; else empty.
std::string GetFileExtension(const std::string& path);
// The file name with its "." and extension cut off the end.
std::string GetFileNameWithoutExtension(const std::string& path);

// The path made absolute against the current folder (see the overload).
std::string GetFullPath(const std::string& path);
// The path made absolute against currentDirectory: a path whose second
// character is ":", "\" or "/", or that begins with a separator while the
// folder has no drive letter, is returned as it is; an empty folder gives the
// path and an empty path the folder; a relative path is appended after one
// "/"; a path beginning with a separator is appended to the folder's drive
// ("C:" of "C:\work").
std::string GetFullPath(const std::string& path, const std::string& currentDirectory);

// False for null or empty; with "*" or "?", whether a search finds a match;
// otherwise whether the path's attributes can be read.
bool DoesExist(const char* path);
inline bool DoesExist(const std::string& path) { return DoesExist(path.c_str()); }

// Creates folder, first its missing parents; true when the folder itself was
// created now (false for one that already existed).
[[nodiscard]] bool CreatePath(const char* folder);
[[nodiscard]] inline bool CreatePath(const std::string& folder) { return CreatePath(folder.c_str()); }

// The size of the first file a search for path finds. Throws CZqException
// "FileUtils::GetFileSize: File '%s' could not be found!" when none is found.
uint64_t GetFileSize(const char* path);
inline uint64_t GetFileSize(const std::string& path) { return GetFileSize(path.c_str()); }

// Folders and temporary files.

// The user's private temporary folder with its trailing separator. Throws
// CZqException when the folder cannot be made or is not private to the user
// (wrong owner or mode, or a symbolic link), so nothing is ever written to a
// folder that someone else controls.
std::string GetTempFolderPath();
// The "ZqTemp" folder in the temporary folder, or its subfolder when one is
// given; created with its parents when missing (failures to create are not
// reported; a temporary folder that is refused throws as above).
std::string GetZqTempPath(const std::string& subfolder = std::string());
// A known folder of the user (csidl is CSIDL_APPDATA here), created when
// missing. Throws CZqException "Failed to get folder path for 0x%08x. Error
// 0x%08x" on failure. current has no effect: both paths are the same here.
std::string GetFolderPath(int csidl, bool current);
// The application-data folder, ${XDG_DATA_HOME:-$HOME/.local/share}.
std::string GetAppDataPath(bool current);

// What one piece of work (a request making many files of one name) has
// learnt of the temporary names it took: for each folder, name and
// extension, the next number worth trying. The names created through it are
// those created without it, as long as no file it passed over is removed
// meanwhile; the thousandth file of one name then costs one attempt, not a
// thousand.
class TempFileNumbers {
 public:
  // The next number to try for the file name base (folder and name) with
  // extension; 0 until a file of that name was created through this object.
  int& Next(const std::string& base, const std::string& extension) { return m_next[{base, extension}]; }

 private:
  std::map<std::pair<std::string, std::string>, int> m_next;
};

// Creates a new file in folder, open for reading and writing, named
// prefix.extension ("zqtp" and "tmp" for empty ones), or when that name is
// taken prefixN.extension for the first free N from 1 to 9999. With overwrite
// the first name is emptied and reused when it exists. The path goes to
// *createdPath when given. On failure the returned file is not open
// (IsOpen() is false) and the thread's last error tells why. attributes is
// accepted for the callers' sake; every file is created private to the user.
// With numbers (and without overwrite) the search starts where the last
// creation of that name through numbers ended, and a name taken meanwhile is
// still passed over.
CFile CreateTempFileInFolder(const std::string& folder, const std::string& prefix, const std::string& extension,
                             std::string* createdPath, BOOL overwrite, DWORD attributes,
                             TempFileNumbers* numbers = nullptr);
// The same in the user's temporary folder.
CFile CreateTempFile(const std::string& prefix, const std::string& extension, std::string* createdPath, BOOL overwrite,
                     DWORD attributes, TempFileNumbers* numbers = nullptr);

// A free numbered name "<folder>/<name>.<extension>N" (the temporary folder
// for an empty folder) for the first N from 1 to 65535 not in use. When all
// are taken, numbered files older than a day are deleted and the search runs
// once more; then CZqException "FileUtils::GetTempFileName could not create a
// temp file for %s. Maximum temp file names in use.". The file is not
// created: another caller may get the same name until it is.
std::string GetTempFileName(const std::string& name, const std::string& extension, const std::string& folder);

// Files carried as bytes.

// Reads the whole of file from its start for a byte array, restoring the
// file's position afterwards. allocate receives the total (the file's length,
// plus the header's 9 bytes with withFileInfo) and returns where to put the
// bytes (it throws when it cannot). With withFileInfo the header comes first,
// version 2, dated with the file's last write time; a memory file (CMemFile)
// takes modified instead, or the current time without one.
// Throws CZqException: a total of 4 GB or more ("LoadFileIntoSafeArrayOfBytes()
// - Cannot be called for files over 4 GB in size."); a date given for a file on
// disk ("FileUtils::LoadFileIntoSafeArrayOfBytes: A modified date already
// exists for this file so a date may not be passed in!"); fewer bytes read
// than the length ("LoadFileIntoSafeArrayOfBytes: Read the wrong number of
// bytes (%u out of %u) from the file %s"). File errors throw CFileException.
void ReadFileForByteArray(CFile& file, BOOL withFileInfo, const FILETIME* modified,
                          const std::function<BYTE*(DWORD total)>& allocate);
// The same into a byte vector.
std::vector<BYTE> ReadFileForByteArray(CFile& file, BOOL withFileInfo, const FILETIME* modified);

// Creates (or empties) the file at path, exclusively, and writes data to it.
// With withFileInfo, data begins with the header: the bytes behind it are
// written and the file's last write time set from it. Throws CZqException
// "FileUtils::CreateFileFromMemory: Given data contains an unsupported fileinfo
// version (%u)" for an unknown version (the file then exists and is empty) and
// "FileUtils::CreateFileFromMemory: Given data is too short for the fileinfo
// header (%u bytes)" for data shorter than the header (no file is touched).
// File errors throw CFileException.
void CreateFileFromMemory(const std::string& path, const BYTE* data, DWORD size, BOOL withFileInfo);

}  // namespace FileUtils
