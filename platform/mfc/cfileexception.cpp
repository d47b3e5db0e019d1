// The class library's file exception: causes and their texts.
#include "platform/mfc/cfileexception.h"

#include "platform/winerror/winerror.h"

namespace {

// The class library's prompts, "%1" standing for the file name.
const char* CausePrompt(int cause) {
  // none and genericException have no prompt of their own and fall to the unknown-error text, as
  // does any value outside the enum.
  switch (cause) {
    case CFileException::fileNotFound:
      return "%1 was not found.";
    case CFileException::badPath:
      return "%1 contains an incorrect path.";
    case CFileException::tooManyOpenFiles:
      return "%1 could not be opened because there are too many open files.";
    case CFileException::accessDenied:
      return "Access to %1 was denied.";
    case CFileException::invalidFile:
      return "An incorrect file handle was associated with %1.";
    case CFileException::removeCurrentDir:
      return "%1 could not be removed because it is the current directory.";
    case CFileException::directoryFull:
      return "%1 could not be created because the directory is full.";
    case CFileException::badSeek:
      return "Seek failed on %1";
    case CFileException::hardIO:
      return "A hardware I/O error was reported while accessing %1.";
    case CFileException::sharingViolation:
      return "A sharing violation occurred while accessing %1.";
    case CFileException::lockViolation:
      return "A locking violation occurred while accessing %1.";
    case CFileException::diskFull:
      return "Disk full while accessing %1.";
    case CFileException::endOfFile:
      return "An attempt was made to access %1 past its end.";
    default:
      return "An unknown error occurred while accessing %1.";
  }
}

}  // namespace

BOOL CFileException::GetErrorMessage(char* buffer, UINT size, UINT* helpContext) const {
  std::string prompt = CausePrompt(m_cause);
  // An empty file name still reads as a sentence: accessDenied gives "Access to an unnamed file
  // was denied."
  std::string name = m_strFileName.empty() ? std::string("an unnamed file") : m_strFileName;
  std::string text;
  // Only "%1" in the prompt is replaced, and a '%' followed by anything else is copied. A "%1"
  // inside the file name stays as it is because the name is never scanned. Example: fileNotFound
  // with "a.txt" gives "a.txt was not found."
  for (size_t i = 0; i < prompt.size(); ++i) {
    if (prompt[i] == '%' && i + 1 < prompt.size() && prompt[i + 1] == '1') {
      text += name;
      // Skips the '1' so it is not copied after the name.
      ++i;
    } else {
      text += prompt[i];
    }
  }
  return CopyErrorText(text, buffer, size, helpContext);
}

int CFileException::OsErrorToException(int32_t osError) {
  // The cast lets the code be compared with the unsigned Win32 constants. Any code not listed, a
  // negative one included, becomes genericException, and no case here yields removeCurrentDir,
  // directoryFull or badSeek.
  switch (static_cast<DWORD>(osError)) {
    case ERROR_SUCCESS:
      return none;
    case ERROR_FILE_NOT_FOUND:
      return fileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return badPath;
    case ERROR_TOO_MANY_OPEN_FILES:
      return tooManyOpenFiles;
    // Creating a file that already exists is reported as access denied.
    case ERROR_ACCESS_DENIED:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return accessDenied;
    case ERROR_INVALID_HANDLE:
      return invalidFile;
    case ERROR_SHARING_VIOLATION:
      return sharingViolation;
    case ERROR_LOCK_VIOLATION:
      return lockViolation;
    case ERROR_DISK_FULL:
      return diskFull;
    case ERROR_HANDLE_EOF:
      return endOfFile;
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
      return hardIO;
    default:
      return genericException;
  }
}

void CFileException::ThrowOsError(int32_t osError, const std::string& fileName) {
  // The cause comes from the mapping while the raw code is kept too, so a handler can still tell
  // apart codes that share one cause.
  throw CFileException(OsErrorToException(osError), osError, fileName);
}
