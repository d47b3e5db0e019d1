// The system's own exception CZqException, its code table and the throwing idiom.
#pragma once

#include <cstdint>
#include <string>

#include "cexception.h"
#include "zqformat.h"

// One row of the exception-code table.
struct ExceptionCodeInfo {
  std::string name;
  std::string description;  // empty in every row
  int32_t code;
};

enum ZqExceptionCode : int32_t {
  zqenUnknown = 0,
  zqen_NetUtils_PacketError = 1,
  zqen_NetUtils_PacketTimeout = 2,
  zqen_NetUtils_PacketCanceled = 3,
  zqen_NetUtils_NotConnected = 4,
  zqen_LowLevelException = 5,
  zqen_InvalidParameter = 6,
};

// The first table row whose code equals code, or null.
const ExceptionCodeInfo* FindExceptionCodeInfo(int32_t code);

// The system's exception: a message, a code-table row, a numeric code and the
// throw site's line and source file.
class CZqException : public CException {
public:
  CZqException(int32_t line, const char* sourceFile) : line(line), sourceFile(sourceFile) {}

  const char* GetRuntimeClassName() const override { return "CZqException"; }

  // The message alone when there is no code row or its code is 0; otherwise
  // "(ZqException = %s; Code = %li) \r\n\r\n%s" (with the description between
  // when it is not empty). Always TRUE.
  BOOL GetErrorMessage(char* buffer, UINT size, UINT* helpContext = nullptr) const override;

  std::shared_ptr<CException> Clone() const override { return std::make_shared<CZqException>(*this); }
  [[noreturn]] void Throw() const override { throw *this; }

  // Sets the message by printf-style formatting, the code row to zqenUnknown
  // and the code to 0; returns *this for the caller to throw.
  CZqException& Format(const char* format, ...) ZQ_PRINTF(2, 3);
  CZqException& FormatV(const char* format, va_list args) ZQ_PRINTF(2, 0);

  // The GetErrorMessage text in full.
  std::string GetErrorText() const;

  std::string message = "Unspecified ZqException";
  const ExceptionCodeInfo* codeInfo = nullptr;
  int32_t code = 0;
  int32_t line;
  const char* sourceFile;  // a string literal (__FILE__), not owned; may be null
};

// Formats the message into e and throws it; the one throwing idiom of the system.
[[noreturn]] void ThrowZqException(CZqException e, const char* format, ...) ZQ_PRINTF(2, 3);

// Throws a CZqException made at the calling line with a printf-style message.
#define ZQ_THROW(...) ThrowZqException(CZqException(__LINE__, __FILE__), __VA_ARGS__)
