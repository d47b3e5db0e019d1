// Word argument values and the early-termination guard.
#include "libraries/zqwordprocessorlib/wordcalls.h"

#include <algorithm>

#include "libraries/errors/logmask.h"
#include "libraries/errors/zqcatch.h"
#include "platform/mfc/coledispatchexception.h"
#include "platform/mfcole/coleexception.h"
#include "platform/zqutils/zqutils.h"

namespace MsWord {

namespace {

// Compared as unsigned 32-bit values by a linear search, so their order does not matter.
constexpr uint32_t kGoneCodes[] = {0x80010001u, 0x80010105u, 0x80010108u, 0x800706BAu,
                                   0x800706BEu, 0x800706BFu, 0x800A16C1u};

}  // namespace

// Each argument value is built once, on the first call, and the same static object is returned
// from then on, so callers may keep the reference.
const VARIANT& ArgFalse() {
  static const VARIANT value = MakeVariantBool(false);
  return value;
}

const VARIANT& ArgTrue() {
  static const VARIANT value = MakeVariantBool(true);
  return value;
}

const VARIANT& ArgOmitted() {
  static const VARIANT value = MakeVariantMissing();
  return value;
}

const VARIANT& ArgEmptyText() {
  static const VARIANT value = MakeVariantText(std::string());
  return value;
}

bool IsWordGoneCode(HRESULT code) {
  return std::find(std::begin(kGoneCodes), std::end(kGoneCodes), static_cast<uint32_t>(code)) != std::end(kGoneCodes);
}

// Matches every code that IsWordGoneCode matches, plus one more; RunGuarded applies this wider
// test to dispatch and COM errors.
bool IsWordGoneDispatchCode(HRESULT code) { return IsWordGoneCode(code) || static_cast<uint32_t>(code) == 0x800A11FDu; }

// The COleException and COleDispatchException handlers must come before the CException one, which
// would otherwise catch them, since in MFC both derive from CException.
bool RunGuarded(const char* sourceFile, int32_t line, const std::function<void()>& body) {
  try {
    body();
    return true;
  } catch (const COleException& e) {
    Log("CATCH_AND_IGNORE_WORD_EARLY_TERMINATION: Error %d", e.m_sc);
    if (IsWordGoneCode(e.m_sc))
      throw CZqWordProcessorException(&e, CZqWordProcessorException::kindSilent, std::string(), sourceFile, line);
    throw;
  } catch (const COleDispatchException& e) {
    Log("CATCH_AND_IGNORE_WORD_EARLY_TERMINATION_COLEDISPATCHEXCEPTION: Error %d", e.m_scError);
    if (IsWordGoneDispatchCode(e.m_scError))
      throw CZqWordProcessorException(&e, CZqWordProcessorException::kindSilent, std::string(), sourceFile, line);
    throw;
  } catch (const _com_error& e) {
    Log("CATCH_AND_IGNORE_WORD_EARLY_TERMINATION_COMEXCEPTION: Error %d", e.Error());
    // This is the only path that returns false instead of throwing.
    if (IsWordGoneDispatchCode(e.Error()))
      return false;
    // The COM error is rethrown in dispatch form and caught just below, so it leaves wrapped in a
    // silent CZqWordProcessorException made at sourceFile and line.
    try {
      ThrowComErrorAsDispatchException(e, std::string(), sourceFile, line);
    } catch (const COleDispatchException& converted) {
      throw CZqWordProcessorException(&converted, CZqWordProcessorException::kindSilent, std::string(), sourceFile,
                                      line);
    }
  } catch (const CException& e) {
    std::string text;
    GetExceptionText(e, text);
    // The text is logged only after MaskSsnForLog, and the exception is then rethrown unchanged.
    Log("CATCH_AND_IGNORE_WORD_EARLY_TERMINATION_CEXCEPTION: %s", MaskSsnForLog(text, 1024).c_str());
    throw;
  }
}

}  // namespace MsWord
