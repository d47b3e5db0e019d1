// Inside the file layer: the helpers its files share.
#pragma once

#include <cerrno>
#include <string>

#include "platform/winerror/winerror.h"

namespace ZqFile::Internal {

// The Win32 error of a failed file operation. Two causes have no code of
// their own in the shared mapping and would read "An unknown error": a file
// the system holds (EBUSY: a mount point, a swap file) is shown as in use by
// another, and a write past the file-size limit (EFBIG) as a full disk.
// Only this layer's errors are mapped so; the shared mapping stays.
inline DWORD Win32ErrorFromFileErrno(int posixError) {
  switch (posixError) {
    case EBUSY:
      return ERROR_SHARING_VIOLATION;
    case EFBIG:
      return ERROR_DISK_FULL;
    default:
      return Win32ErrorFromErrno(posixError);
  }
}

// A name for a new file of this layer in folder ("" or ending in "/"): hidden
// (prefix starts with "."), then 16 random hex digits, so that nobody can
// prepare a file under it in advance. attempt varies the name when no random
// bytes can be had.
std::string HiddenName(const std::string& folder, const char* prefix, int attempt);

}  // namespace ZqFile::Internal
