// File and path utilities: path parts, folders, temporary files and files carried as bytes with their date.
#include "libraries/zqsystemutilitieslib/fileutils.h"

#include "libraries/errors/zqexception.h"
#include "libraries/errors/zqformat.h"
#include "platform/file/filesystem.h"
#include "platform/winerror/winerror.h"

namespace FileUtils {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }
bool IsBlankOrSeparator(char c) { return c == ' ' || c == '\t' || IsSeparator(c); }

// Returns npos when the path has no separator; every caller tests for that.
size_t LastSeparator(const std::string& path) { return path.find_last_of("\\/"); }

// The path with its extension and the "." before it cut off (unchanged when it has none).
std::string CutExtension(const std::string& path) {
  const size_t dot = path.rfind('.');
  const size_t separator = LastSeparator(path);
  // A dot before the last separator belongs to a folder: "dir.v2/file" stays whole, while
  // "a.tar.gz" loses only ".gz".
  if (dot == std::string::npos || (separator != std::string::npos && separator > dot))
    return path;
  return path.substr(0, dot);
}

// Highest N tried for prefixN.extension in CreateTempFileInFolder.
constexpr int kMaxTempFileNumber = 9999;
// Highest N tried for the numbered names of GetTempFileName.
constexpr int kMaxTempNameNumber = 65535;
// One day in seconds; numbered names last written before now minus this are deleted when all are
// taken.
constexpr int64_t kStaleTempNameSeconds = 86400;

// Byte 0 is least significant: the loop starts at byte 7 and shifts it up, so {1,0,0,0,0,0,0,0}
// gives 1. The caller must supply eight readable bytes.
uint64_t ReadLittleEndian64(const BYTE* bytes) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i)
    value = (value << 8) | bytes[i];
  return value;
}

// Byte i takes bits 8i to 8i+7, the inverse of ReadLittleEndian64.
void WriteLittleEndian64(uint64_t value, BYTE* bytes) {
  for (int i = 0; i < 8; ++i)
    bytes[i] = static_cast<BYTE>(value >> (8 * i));
}

}  // namespace

std::string CombinePaths(const std::string& first, const char* second) {
  size_t end = first.size();
  while (end > 0 && IsBlankOrSeparator(first[end - 1]))
    --end;
  std::string result = first.substr(0, end) + "/";
  if (second) {
    while (*second && IsBlankOrSeparator(*second))
      ++second;
    result += second;
  }
  return result;
}

std::string CombinePaths(const char* first, const char* second) {
  // A null first part counts as empty.
  return CombinePaths(std::string(first ? first : ""), second);
}

std::string CombinePaths(const std::string& first, const std::string& second) {
  return CombinePaths(first, second.c_str());
}

// "a/b\c.txt" gives "c.txt"; a path ending in a separator gives an empty name.
std::string GetFileName(const std::string& path) {
  const size_t separator = LastSeparator(path);
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string GetFilePath(const std::string& path) {
  const size_t separator = LastSeparator(path);
  return separator == std::string::npos ? std::string() : path.substr(0, separator);
}

// "a.b/c" gives "" because the dot sits before the separator; "name." also gives "", the same as
// no extension.
std::string GetFileExtension(const std::string& path) {
  const size_t dot = path.rfind('.');
  const size_t separator = LastSeparator(path);
  if (dot == std::string::npos || (separator != std::string::npos && separator > dot))
    return std::string();
  return path.substr(dot + 1);
}

// The name is cut from the path first, so a dot in a folder name never counts.
std::string GetFileNameWithoutExtension(const std::string& path) { return CutExtension(GetFileName(path)); }

std::string GetFullPath(const std::string& path, const std::string& currentDirectory) {
  // Covers drive paths such as "C:\x" and doubled separators such as "\\server\share", but also
  // any path whose second character is a separator.
  if (path.size() >= 2 && (path[1] == ':' || IsSeparator(path[1])))
    return path;
  if (currentDirectory.empty())
    return path;
  if (path.empty())
    return currentDirectory;
  if (!IsSeparator(path[0]))
    return currentDirectory + (IsSeparator(currentDirectory.back()) ? "" : "/") + path;
  // A path from the root of the current drive. A folder of this system's own
  // file system ("/home/...") has no drive: the path is already complete.
  if (IsSeparator(currentDirectory[0]))
    return path;
  // The drive is the text before the first separator at index 2 or later: "C:\work" gives "C:", so
  // "\x" becomes "C:\x". A folder of two characters or fewer is kept whole.
  const size_t separator = currentDirectory.size() > 2 ? currentDirectory.find_first_of("\\/", 2) : std::string::npos;
  return currentDirectory.substr(0, separator) + path;
}

// The current folder is read again on each call.
std::string GetFullPath(const std::string& path) { return GetFullPath(path, ZqFile::GetCurrentDirectory()); }

bool DoesExist(const char* path) {
  if (!path || !*path)
    return false;
  const std::string text = path;
  if (text.find_first_of("*?") != std::string::npos) {
    std::vector<ZqFile::FoundFile> found;
    // The list of matches is thrown away; only whether anything matched is returned.
    return ZqFile::FindFiles(text, found);
  }
  return ZqFile::GetFileAttributes(text) != INVALID_FILE_ATTRIBUTES;
}

bool CreatePath(const char* folder) {
  const std::string target = folder ? folder : "";
  // The missing ancestors, nearest first; each is shorter than the one before.
  std::vector<std::string> missing;
  // Example: for "a/b/c" with only "a" present, missing holds just "a/b". A relative path ends the
  // walk when GetFilePath returns empty.
  for (std::string parent = GetFilePath(target); !parent.empty() && !DoesExist(parent); parent = GetFilePath(parent))
    missing.push_back(parent);
  // An ancestor that cannot be made shows in the last create's failure.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it)
    (void)ZqFile::CreateDirectory(*it);
  // Creating ancestors in reverse order puts parents before children; the result reflects only the
  // target itself.
  return ZqFile::CreateDirectory(target);
}

uint64_t GetFileSize(const char* path) {
  std::vector<ZqFile::FoundFile> found;
  if (!path || !ZqFile::FindFiles(path, found))
    ZQ_THROW("FileUtils::GetFileSize: File '%s' could not be found!", path ? path : "");
  // With wildcards this is the first match in whatever order FindFiles returns them.
  return found.front().size;
}

std::string GetTempFolderPath() {
  std::string folder;
  if (!ZqFile::GetPrivateTempFolder(folder)) {
    // The error is read at once, before the formatting below can change the thread's last error.
    const DWORD error = GetLastError();
    ZQ_THROW("FileUtils::GetTempFolderPath: The temporary folder %s cannot be used safely (error %u)", folder.c_str(),
             error);
  }
  return folder;
}

std::string GetZqTempPath(const std::string& subfolder) {
  const std::string path = subfolder.empty() ? CombinePaths(GetTempFolderPath(), "ZqTemp")
                                             : CombinePaths(GetTempFolderPath(), CombinePaths("ZqTemp", subfolder));
  if (!DoesExist(path))
    (void)CreatePath(path);  // a folder that cannot be made fails the first file made in it
  return path;
}

std::string GetFolderPath(int csidl, bool /*current*/) {
  const int flagged = csidl | ZqFile::CSIDL_FLAG_CREATE;
  std::string path;
  const HRESULT result = ZqFile::GetKnownFolderPath(flagged, path);
  // An HRESULT below zero is a failure; the message shows the flagged value, not the bare csidl.
  if (result < 0)
    ZQ_THROW("Failed to get folder path for 0x%08x. Error 0x%08x", static_cast<unsigned>(flagged),
             static_cast<unsigned>(result));
  return path;
}

std::string GetAppDataPath(bool current) { return GetFolderPath(ZqFile::CSIDL_APPDATA, current); }

CFile CreateTempFileInFolder(const std::string& folder, const std::string& prefix, const std::string& extension,
                             std::string* createdPath, BOOL overwrite, DWORD /*attributes*/, TempFileNumbers* numbers) {
  const std::string base = CombinePaths(folder, prefix.empty() ? "zqtp" : prefix.c_str());
  const std::string& suffix = extension.empty() ? std::string("tmp") : extension;
  // Other openers may read the file but not write to it while it is open.
  constexpr UINT kAccess = CFile::modeReadWrite | CFile::shareDenyWrite;

  // Overwriting always takes the first name, so there is nothing to remember.
  int* next = numbers != nullptr && !overwrite ? &numbers->Next(base, suffix) : nullptr;
  int number = 0;  // of the name last tried; 0 for the first, unnumbered one
  CFile file;
  std::string candidate;
  bool created = false;
  if (next == nullptr || *next == 0) {
    candidate = FormatString("%s.%s", base.c_str(), suffix.c_str());
    // With overwrite, modeCreate empties an existing file; without it the open fails when the name
    // exists, and the loop below moves on to numbered names.
    created = file.Open(candidate, kAccess | (overwrite ? CFile::modeCreate : CFile::modeCreateNew));
  } else {
    // Every name before *next was taken when this work last looked.
    number = *next - 1;
    // The "exists" error is set by hand so that the loop starts. Example: *next 5 gives number 4,
    // and the first try is prefix5.
    SetLastError(ERROR_FILE_EXISTS);
  }
  // Any other error, such as a refused access, stops the search at once. When *next is already
  // 10000 nothing is tried, and the file is returned unopened.
  while (!created && GetLastError() == ERROR_FILE_EXISTS && number < kMaxTempFileNumber) {
    ++number;
    candidate = FormatString("%s%d.%s", base.c_str(), number, suffix.c_str());
    created = file.Open(candidate, kAccess | CFile::modeCreateNew);
  }
  // Creating in a folder that is not there says so (ERROR_PATH_NOT_FOUND), as
  // the system does, rather than blaming the file.
  if (!created && GetLastError() == ERROR_FILE_NOT_FOUND && !DoesExist(folder))
    SetLastError(ERROR_PATH_NOT_FOUND);
  if (created && next != nullptr)
    *next = number + 1;
  if (created && createdPath)
    *createdPath = candidate;
  return file;
}

CFile CreateTempFile(const std::string& prefix, const std::string& extension, std::string* createdPath, BOOL overwrite,
                     DWORD attributes, TempFileNumbers* numbers) {
  std::string folder;
  if (!ZqFile::GetPrivateTempFolder(folder))
    return CFile();
  return CreateTempFileInFolder(folder, prefix, extension, createdPath, overwrite, attributes, numbers);
}

std::string GetTempFileName(const std::string& name, const std::string& extension, const std::string& folder) {
  const std::string candidate =
      CombinePaths(folder.empty() ? GetTempFolderPath() : folder, CutExtension(name) + "." + extension);
  auto findFreeName = [&candidate](std::string& freeName) {
    // Each number costs one existence check, so a full set costs 65535 checks per search.
    for (int n = 1; n <= kMaxTempNameNumber; ++n) {
      freeName = FormatString("%s%d", candidate.c_str(), n);
      if (!DoesExist(freeName))
        return true;
    }
    return false;
  };

  std::string freeName;
  if (findFreeName(freeName))
    return freeName;

  // Both sides are in seconds, since FileTimeToTime converts the file time.
  const int64_t staleBefore = ZqFile::FileTimeToTime(ZqFile::GetSystemTimeAsFileTime()) - kStaleTempNameSeconds;
  for (int n = 1; n <= kMaxTempNameNumber; ++n) {
    const std::string numbered = FormatString("%s%d", candidate.c_str(), n);
    FILETIME written;
    // Names whose write time cannot be read are left alone. Results of the deletes are not
    // checked; the second search simply finds whatever was freed.
    if (ZqFile::GetFileLastWriteTime(numbered, written) && ZqFile::FileTimeToTime(written) < staleBefore)
      ZqFile::DeleteFile(numbered);
  }
  if (findFreeName(freeName))
    return freeName;
  ZQ_THROW("FileUtils::GetTempFileName could not create a temp file for %s. Maximum temp file names in use.",
           candidate.c_str());
}

void ReadFileForByteArray(CFile& file, BOOL withFileInfo, const FILETIME* modified,
                          const std::function<BYTE*(DWORD total)>& allocate) {
  // Saved so that the read at the start can be undone at the end.
  const uint64_t position = file.GetPosition();
  const uint64_t length = file.GetLength();
  const uint64_t total = length + (withFileInfo ? FileInfoHeader::kSize : 0);
  // allocate takes a DWORD and Read a UINT, so the total must fit in 32 bits; 0xFFFFFFFF itself is
  // still accepted.
  if (total > 0xFFFFFFFFu)
    ZQ_THROW("LoadFileIntoSafeArrayOfBytes() - Cannot be called for files over 4 GB in size.");

  // The date is settled before anything is allocated, so a refused call leaves nothing behind.
  FILETIME date{};
  if (withFileInfo) {
    // A memory file has no stored write time, so its date comes from the caller or the clock.
    if (dynamic_cast<CMemFile*>(&file)) {
      date = modified ? *modified : ZqFile::GetSystemTimeAsFileTime();
    } else {
      // Throws before allocate, so nothing is allocated for a refused call.
      if (modified)
        ZQ_THROW(
            "FileUtils::LoadFileIntoSafeArrayOfBytes: A modified date already exists for this file so a date may "
            "not be passed in!");
      date = file.GetLastWriteTime();
    }
  }

  BYTE* bytes = allocate(static_cast<DWORD>(total));
  if (withFileInfo) {
    bytes[0] = FileInfoHeader::kVersionFileTime;
    WriteLittleEndian64(ZqFile::FileTimeToUInt64(date), bytes + 1);
    // The pointer moves past the 9 header bytes so the file's contents land after them.
    bytes += FileInfoHeader::kSize;
  }
  file.SeekToBegin();
  // An empty file skips the read; with the header, allocate still receives 9.
  const UINT read = length > 0 ? file.Read(bytes, static_cast<UINT>(length)) : 0;
  // The position is restored before the short-read check, so it also holds when that check throws.
  file.Seek(static_cast<int64_t>(position), CFile::begin);
  if (read < length)
    ZQ_THROW("LoadFileIntoSafeArrayOfBytes: Read the wrong number of bytes (%u out of %u) from the file %s", read,
             static_cast<DWORD>(length), file.GetFilePath().c_str());
}

std::vector<BYTE> ReadFileForByteArray(CFile& file, BOOL withFileInfo, const FILETIME* modified) {
  std::vector<BYTE> bytes;
  ReadFileForByteArray(file, withFileInfo, modified, [&bytes](DWORD total) {
    // The vector is sized to the total and its storage filled in place, then returned.
    bytes.resize(total);
    return bytes.data();
  });
  return bytes;
}

void CreateFileFromMemory(const std::string& path, const BYTE* data, DWORD size, BOOL withFileInfo) {
  // Checked before opening, so a short buffer never truncates an existing file.
  if (withFileInfo && size < FileInfoHeader::kSize)
    ZQ_THROW("FileUtils::CreateFileFromMemory: Given data is too short for the fileinfo header (%u bytes)", size);

  // modeCreate empties an existing file here, which is why an unsupported version leaves an empty
  // file behind.
  CFile file(path, CFile::modeCreate | CFile::modeWrite | CFile::shareExclusive);
  if (!withFileInfo) {
    file.Write(data, size);
    file.Close();
    return;
  }

  FILETIME modified{};
  const BYTE version = data[0];
  const uint64_t time = ReadLittleEndian64(data + 1);
  if (version == FileInfoHeader::kVersionFileTime) {
    modified = ZqFile::FileTimeFromUInt64(time);
  } else if (version == FileInfoHeader::kVersionTimeT) {
    // Seconds since 1970 name one instant; taken straight to a file time so the
    // date survives unchanged whatever daylight-saving rule holds today.
    if (!ZqFile::TimeToFileTime(static_cast<int64_t>(time), modified))
      CFileException::ThrowOsError(static_cast<int32_t>(ERROR_INVALID_PARAMETER), path);
  } else {
    ZQ_THROW("FileUtils::CreateFileFromMemory: Given data contains an unsupported fileinfo version (%u)",
             static_cast<unsigned>(version));
  }
  // The header is not written; the file gets only the size minus 9 bytes behind it.
  file.Write(data + FileInfoHeader::kSize, size - FileInfoHeader::kSize);
  // Set after writing, since writing changes the last write time.
  file.SetLastWriteTime(modified);
  file.Close();
}

}  // namespace FileUtils
