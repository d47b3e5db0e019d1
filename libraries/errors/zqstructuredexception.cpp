// Low-level faults: the names of their codes and the CZqException text a fault becomes.
#include <algorithm>

#include "libraries/errors/zqexception.h"

namespace {

constexpr DWORD kAccessViolation = 0xC0000005u;
constexpr DWORD kInPageError = 0xC0000006u;

struct CodeName {
  DWORD code;
  const char* name;
};

// Names for the known fault codes, looked up by a linear scan; a code missing here is reported as
// unknown.
const CodeName kCodeNames[] = {
    {0x80000001u, "EXCEPTION_GUARD_PAGE"},
    {0x80000002u, "EXCEPTION_DATATYPE_MISALIGNMENT"},
    {0x80000003u, "EXCEPTION_BREAKPOINT"},
    {0x80000004u, "EXCEPTION_SINGLE_STEP"},
    {kAccessViolation, "EXCEPTION_ACCESS_VIOLATION"},
    {kInPageError, "EXCEPTION_IN_PAGE_ERROR"},
    {0xC0000008u, "EXCEPTION_INVALID_HANDLE"},
    {0xC000001Du, "EXCEPTION_ILLEGAL_INSTRUCTION"},
    {0xC0000025u, "EXCEPTION_NONCONTINUABLE_EXCEPTION"},
    {0xC0000026u, "EXCEPTION_INVALID_DISPOSITION"},
    {0xC000008Cu, "EXCEPTION_ARRAY_BOUNDS_EXCEEDED"},
    {0xC000008Du, "EXCEPTION_FLT_DENORMAL_OPERAND"},
    {0xC000008Eu, "EXCEPTION_FLT_DIVIDE_BY_ZERO"},
    {0xC000008Fu, "EXCEPTION_FLT_INEXACT_RESULT"},
    {0xC0000090u, "EXCEPTION_FLT_INVALID_OPERATION"},
    {0xC0000091u, "EXCEPTION_FLT_OVERFLOW"},
    {0xC0000092u, "EXCEPTION_FLT_STACK_CHECK"},
    {0xC0000093u, "EXCEPTION_FLT_UNDERFLOW"},
    {0xC0000094u, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
    {0xC0000095u, "EXCEPTION_INT_OVERFLOW"},
    {0xC0000096u, "EXCEPTION_PRIV_INSTRUCTION"},
    {0xC00000FDu, "EXCEPTION_STACK_OVERFLOW"},
};

}  // namespace

std::string GetExceptionCodeName(DWORD code) {
  for (const CodeName& row : kCodeNames)
    if (row.code == code)
      return row.name;
  // Printed as a signed decimal, so an unknown code with the top bit set shows as a negative
  // number.
  return FormatString("< UNKNOWN %d >", static_cast<int32_t>(code));
}

CZqException MakeLowLevelException(DWORD code, const LowLevelExceptionRecord* record) {
  // Built empty and then filled field by field; the code it is built with is replaced below by the
  // fault code.
  CZqException e(-1, nullptr);
  uint32_t address = record ? record->address : 0;
  // A made-up record may claim more parameters than it can hold.
  DWORD count = record ? std::min(record->numberParameters, LowLevelExceptionRecord::kMaxParameters) : 0;
  std::string extra;
  // Only access faults that carry at least two parameters get a detail; their first parameter
  // picks read, write or DEP, and any other value adds nothing.
  if ((code == kAccessViolation || code == kInPageError) && count >= 2) {
    switch (record->parameters[0]) {
      case 0:
        extra = FormatString(": attempted read from invalid address 0x%08x.", record->parameters[1]);
        break;
      case 1:
        extra = FormatString(": attempted write to invalid address 0x%08x.", record->parameters[1]);
        break;
      case 8:
        extra = FormatString(": triggered a data execution prevention (DEP) violation with address 0x%08x.",
                             record->parameters[1]);
        break;
      default:
        break;
    }
  }
  // The in-page fault's third parameter is added as a status, even when the switch above added no
  // detail.
  if (code == kInPageError && count >= 3)
    extra += FormatString(" (NTSTATUS 0x%08x).", record->parameters[2]);
  // For example code 0xC0000005 at address 0x00401000 with parameters {1, 0x10} gives "Low level
  // exception 0xC0000005 (EXCEPTION_ACCESS_VIOLATION) thrown at address 0x00401000: attempted
  // write to invalid address 0x00000010."
  e.message = FormatString("Low level exception 0x%08X (%s) thrown at address 0x%08x%s", code,
                           GetExceptionCodeName(code).c_str(), address, extra.c_str());
  e.codeInfo = FindExceptionCodeInfo(zqen_LowLevelException);
  e.code = static_cast<int32_t>(code);
  return e;
}

void TranslateStructuredException(DWORD code, const LowLevelExceptionRecord* record) {
  throw MakeLowLevelException(code, record);
}

// Does nothing here; faults become exceptions only where TranslateStructuredException is called.
void InstallStructuredExceptionTranslator() {}
