// The system's own exception CZqException, its code table, the throwing idiom and the error texts.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "libraries/errors/zqformat.h"
#include "platform/com/comerror.h"
#include "platform/mfc/cexception.h"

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
[[nodiscard]] const ExceptionCodeInfo* FindExceptionCodeInfo(int32_t code);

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

// The exception of a failed word-processor operation. It carries the exception
// that caused it and how the failure is to be presented (kind): 0 nothing is
// shown, 1 message is shown in a message box, 2 inner is reported as an
// ordinary caught exception.
class CZqWordProcessorException : public CZqException {
 public:
  enum Kind : int32_t { kindSilent = 0, kindShowMessage = 1, kindReportInner = 2 };

  // Keeps a copy of inner (which may be null).
  CZqWordProcessorException(const CException* inner, int32_t kind, std::string message, const char* sourceFile,
                            int32_t line)
      : CZqException(line, sourceFile),
        inner(inner ? inner->Clone() : nullptr),
        kind(kind),
        message(std::move(message)) {}
  CZqWordProcessorException(std::shared_ptr<CException> inner, int32_t kind, std::string message,
                            const char* sourceFile, int32_t line)
      : CZqException(line, sourceFile), inner(std::move(inner)), kind(kind), message(std::move(message)) {}

  const char* GetRuntimeClassName() const override { return "CZqWordProcessorException"; }
  std::shared_ptr<CException> Clone() const override { return std::make_shared<CZqWordProcessorException>(*this); }
  [[noreturn]] void Throw() const override { throw *this; }

  std::shared_ptr<CException> inner;  // shared by the copies a throw makes; may be null
  int32_t kind;
  // The text shown for kind 1. It hides the base class's message, which stays
  // "Unspecified ZqException" and is what GetErrorMessage gives.
  std::string message;
};

// "COM ERROR %li: %s (%s)" of the status, its standard message and the error
// description's text; with a context format, "%s\n\n%s" of that and the context.
std::string FormatComErrorText(const _com_error& e, const char* contextFormat, ...) ZQ_PRINTF(2, 3);

// The exception's GetErrorMessage text, or "Unknown CException" when it has
// none; with a context format, "%s\n\n%s" of that and the context.
std::string FormatCExceptionText(const CException& e, const char* contextFormat, ...) ZQ_PRINTF(2, 3);

// "Error %li: %s" of a Win32 error code and the system's text for it (for
// 12003 with the server's last response text), or "<unknown error>"; with a
// context format, "Error %li: %s\n\n%s".
std::string FormatWindowsErrorText(DWORD error, const char* contextFormat, ...) ZQ_PRINTF(2, 3);
std::string FormatWindowsErrorTextV(DWORD error, const char* contextFormat, va_list args) ZQ_PRINTF(2, 0);

// FormatWindowsErrorText of the calling thread's last error.
std::string FormatLastErrorText(const char* contextFormat, ...) ZQ_PRINTF(1, 2);

// Raises a _com_error of hr carrying an error description with these texts;
// without a description when none can be created.
[[noreturn]] void RaiseComError(HRESULT hr, const std::string& source, const std::string& description,
                                const std::string& helpFile, DWORD helpContext);

// RaiseComError of hr with the formatted text as its description.
[[noreturn]] void ThrowComError(HRESULT hr, const char* format, ...) ZQ_PRINTF(2, 3);

// The name of a low-level fault code ("EXCEPTION_ACCESS_VIOLATION", ...), or
// "< UNKNOWN %li >" with the code.
std::string GetExceptionCodeName(DWORD code);

// What a low-level fault record holds: the fault code, the address of the
// faulting instruction and the fault's parameters.
struct LowLevelExceptionRecord {
  static constexpr DWORD kMaxParameters = 15;
  DWORD code = 0;
  uint32_t address = 0;
  DWORD numberParameters = 0;  // only the first kMaxParameters are ever read
  uint32_t parameters[kMaxParameters] = {};
};

// The CZqException that a low-level fault of code with record becomes (row
// zqen_LowLevelException, the fault code as its code, line -1, no file).
// record may be null.
CZqException MakeLowLevelException(DWORD code, const LowLevelExceptionRecord* record);

// Throws MakeLowLevelException(code, record).
[[noreturn]] void TranslateStructuredException(DWORD code, const LowLevelExceptionRecord* record);

// Faults are not turned into exceptions on this platform: a fault signal ends
// the process as usual. Kept so that thread start-up reads as it always has;
// it does nothing.
void InstallStructuredExceptionTranslator();
