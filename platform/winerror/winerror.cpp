// Windows error codes: the per-thread last error, texts and the errno mapping.
#include "platform/winerror/winerror.h"

#include "platform/winerror/winerror_testing.h"

#include <cerrno>
#include <utility>

namespace {
// Each thread starts with ERROR_SUCCESS and sees only its own value, so SetLastError on one thread
// never changes what GetLastError answers on another.
thread_local DWORD t_lastError = ERROR_SUCCESS;
// nullopt means the thread has no response text; GetInternetLastResponseText tells this apart from
// a text that is set but empty.
thread_local std::optional<std::string> t_lastResponse;
}  // namespace

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

// Each known code's text ends in "\r\n". A code without a case, such as
// ERROR_INTERNET_EXTENDED_ERROR (12003), gives an empty string, so an empty answer means the code
// is unknown.
std::string GetSystemErrorText(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS:
      return "The operation completed successfully.\r\n";
    case ERROR_INVALID_FUNCTION:
      return "Incorrect function.\r\n";
    case ERROR_FILE_NOT_FOUND:
      return "The system cannot find the file specified.\r\n";
    case ERROR_PATH_NOT_FOUND:
      return "The system cannot find the path specified.\r\n";
    case ERROR_TOO_MANY_OPEN_FILES:
      return "The system cannot open the file.\r\n";
    case ERROR_ACCESS_DENIED:
      return "Access is denied.\r\n";
    case ERROR_INVALID_HANDLE:
      return "The handle is invalid.\r\n";
    case ERROR_NOT_ENOUGH_MEMORY:
      return "Not enough memory resources are available to process this command.\r\n";
    case ERROR_INVALID_DATA:
      return "The data is invalid.\r\n";
    case ERROR_OUTOFMEMORY:
      return "Not enough memory resources are available to complete this operation.\r\n";
    case ERROR_NO_MORE_FILES:
      return "There are no more files.\r\n";
    case ERROR_WRITE_FAULT:
      return "The system cannot write to the specified device.\r\n";
    case ERROR_READ_FAULT:
      return "The system cannot read from the specified device.\r\n";
    case ERROR_SHARING_VIOLATION:
      return "The process cannot access the file because it is being used by another process.\r\n";
    case ERROR_LOCK_VIOLATION:
      return "The process cannot access the file because another process has locked a portion of the file.\r\n";
    case ERROR_HANDLE_EOF:
      return "Reached the end of the file.\r\n";
    case ERROR_NOT_SUPPORTED:
      return "The request is not supported.\r\n";
    case ERROR_FILE_EXISTS:
      return "The file exists.\r\n";
    case ERROR_INVALID_PARAMETER:
      return "The parameter is incorrect.\r\n";
    case ERROR_BROKEN_PIPE:
      return "The pipe has been ended.\r\n";
    case ERROR_DISK_FULL:
      return "There is not enough space on the disk.\r\n";
    case ERROR_INSUFFICIENT_BUFFER:
      return "The data area passed to a system call is too small.\r\n";
    case ERROR_INVALID_NAME:
      return "The filename, directory name, or volume label syntax is incorrect.\r\n";
    case ERROR_DIR_NOT_EMPTY:
      return "The directory is not empty.\r\n";
    case ERROR_BUSY:
      return "The requested resource is in use.\r\n";
    case ERROR_ALREADY_EXISTS:
      return "Cannot create a file when that file already exists.\r\n";
    case ERROR_FILENAME_EXCED_RANGE:
      return "The filename or extension is too long.\r\n";
    case ERROR_MORE_DATA:
      return "More data is available.\r\n";
    case ERROR_NO_MORE_ITEMS:
      return "No more data is available.\r\n";
    case ERROR_OPERATION_ABORTED:
      return "The I/O operation has been aborted because of either a thread exit or an application request.\r\n";
    case ERROR_IO_INCOMPLETE:
      return "Overlapped I/O event is not in a signaled state.\r\n";
    case ERROR_IO_PENDING:
      return "Overlapped I/O operation is in progress.\r\n";
    case ERROR_NOACCESS:
      return "Invalid access to memory location.\r\n";
    case ERROR_TIMEOUT:
      return "This operation returned because the timeout period expired.\r\n";
    default:
      return std::string();
  }
}

// With no text set, the output is cleared so nothing stale remains, and the answer is false; a
// text that is set but empty answers true with text empty.
bool GetInternetLastResponseText(std::string& text) {
  if (!t_lastResponse) {
    text.clear();
    return false;
  }
  text = *t_lastResponse;
  return true;
}

// std::exchange installs the new value and answers the old one; ScopedInternetLastResponseText
// relies on this to put back the text it replaced when it ends.
std::optional<std::string> ReplaceInternetLastResponseText(std::optional<std::string> text) {
  return std::exchange(t_lastResponse, std::move(text));
}

// Several errno values share one code, and any value without a case answers
// ERROR_INVALID_FUNCTION. 0 maps to ERROR_SUCCESS, though ProgramPath calls this only with a
// nonzero errno.
DWORD Win32ErrorFromErrno(int posixError) {
  switch (posixError) {
    case 0:
      return ERROR_SUCCESS;
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    // Both the per-process and the system-wide descriptor limits read as too many open files.
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    // Permission failures, a read-only file system and a symlink loop all read as access denied.
    case EACCES:
    case EPERM:
    case EROFS:
    case ELOOP:
      return ERROR_ACCESS_DENIED;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EPIPE:
      return ERROR_BROKEN_PIPE;
    case ENOSPC:
      return ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case EBUSY:
      return ERROR_BUSY;
    case ETIMEDOUT:
      return ERROR_TIMEOUT;
    // An I/O error maps to the read fault whatever the direction of the operation that failed.
    case EIO:
      return ERROR_READ_FAULT;
    default:
      return ERROR_INVALID_FUNCTION;
  }
}
