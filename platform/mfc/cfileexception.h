// The class library's file exception, thrown by the file layer for file-system errors.
#pragma once

#include <string>

#include "platform/mfc/cexception.h"

class CFileException : public CException {
 public:
  // The class library's causes of a file failure.
  enum Cause {
    none = 0,
    genericException = 1,
    fileNotFound = 2,
    badPath = 3,
    tooManyOpenFiles = 4,
    accessDenied = 5,
    invalidFile = 6,
    removeCurrentDir = 7,
    directoryFull = 8,
    badSeek = 9,
    hardIO = 10,
    sharingViolation = 11,
    lockViolation = 12,
    diskFull = 13,
    endOfFile = 14,
  };

  CFileException(int cause, int32_t osError, std::string fileName)
      : m_cause(cause), m_lOsError(osError), m_strFileName(std::move(fileName)) {}

  const char* GetRuntimeClassName() const override { return "CFileException"; }
  BOOL GetErrorMessage(char* buffer, UINT size, UINT* helpContext = nullptr) const override;
  std::shared_ptr<CException> Clone() const override { return std::make_shared<CFileException>(*this); }
  [[noreturn]] void Throw() const override { throw *this; }

  // The cause that a Win32 error code stands for.
  static int OsErrorToException(int32_t osError);
  // Throws a CFileException for a Win32 error code and a file name.
  [[noreturn]] static void ThrowOsError(int32_t osError, const std::string& fileName);

  int m_cause;
  int32_t m_lOsError;
  std::string m_strFileName;
};
