// Windows error codes, the calling thread's last error and the system's texts for them.
#pragma once

#include <optional>
#include <string>

#include "platform/wintypes/wintypes.h"

// Win32 error codes the system reacts to or reports.
enum : DWORD {
  ERROR_SUCCESS = 0,
  ERROR_INVALID_FUNCTION = 1,
  ERROR_FILE_NOT_FOUND = 2,
  ERROR_PATH_NOT_FOUND = 3,
  ERROR_TOO_MANY_OPEN_FILES = 4,
  ERROR_ACCESS_DENIED = 5,
  ERROR_INVALID_HANDLE = 6,
  ERROR_NOT_ENOUGH_MEMORY = 8,
  ERROR_INVALID_DATA = 13,
  ERROR_OUTOFMEMORY = 14,
  ERROR_NO_MORE_FILES = 18,
  ERROR_WRITE_FAULT = 29,
  ERROR_READ_FAULT = 30,
  ERROR_SHARING_VIOLATION = 32,
  ERROR_LOCK_VIOLATION = 33,
  ERROR_HANDLE_EOF = 38,
  ERROR_NOT_SUPPORTED = 50,
  ERROR_FILE_EXISTS = 80,
  ERROR_INVALID_PARAMETER = 87,
  ERROR_BROKEN_PIPE = 109,
  ERROR_DISK_FULL = 112,
  ERROR_INSUFFICIENT_BUFFER = 122,
  ERROR_INVALID_NAME = 123,
  ERROR_DIR_NOT_EMPTY = 145,
  ERROR_BUSY = 170,
  ERROR_ALREADY_EXISTS = 183,
  ERROR_FILENAME_EXCED_RANGE = 206,
  ERROR_MORE_DATA = 234,
  ERROR_NO_MORE_ITEMS = 259,
  ERROR_OPERATION_ABORTED = 995,
  ERROR_IO_INCOMPLETE = 996,
  ERROR_IO_PENDING = 997,
  ERROR_NOACCESS = 998,
  ERROR_TIMEOUT = 1460,
  ERROR_INTERNET_EXTENDED_ERROR = 12003,
};

// The calling thread's last error, as the Windows kernel services keep it.
DWORD GetLastError();
void SetLastError(DWORD error);

// The system's message text for a Win32 error code, as FormatMessage gives it
// (ending in ".\r\n"), or empty when the code is not known.
std::string GetSystemErrorText(DWORD error);

// The calling thread's last extended response text of an Internet session.
// False (and text empty) when there is none; the system makes no Internet
// sessions, so only a test ever sets one.
bool GetInternetLastResponseText(std::string& text);

// Maps a POSIX errno value to the Win32 code the system's callers react to.
DWORD Win32ErrorFromErrno(int posixError);
