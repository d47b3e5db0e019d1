// Shared pieces of the Word code: argument values, the early-termination guard and the throw site lines.
#pragma once

#include <functional>
#include <string>

#include "libraries/errors/zqexception.h"
#include "platform/oleaut/oleauto.h"

// Throws a CZqException recorded at a given line of the calling file: the
// lines are part of what reports and faults show.
#define ZQ_THROW_AT(line, ...) ThrowZqException(CZqException(line, __FILE__), __VA_ARGS__)

namespace MsWord {

// The argument values every Word call is made with.
const VARIANT& ArgFalse();
const VARIANT& ArgTrue();
const VARIANT& ArgOmitted();  // VT_ERROR DISP_E_PARAMNOTFOUND
const VARIANT& ArgEmptyText();

// Whether a code means that Word went away while the system talked to it.
bool IsWordGoneCode(HRESULT code);
// The same for dispatch exceptions, which add 0x800A11FD.
bool IsWordGoneDispatchCode(HRESULT code);

// Runs body inside the early-termination guard: the user may close Word
// while the system talks to it. A gone Word becomes a silent
// CZqWordProcessorException (kind 0) made at sourceFile and line; a COM error
// that says Word went away is swallowed and the call returns false, so the
// operation goes on after the guarded block; every other error passes on
// (a COM error as a kind-0 exception around its dispatch-exception form).
// Each caught error is first written to the general log. Returns true when
// body ran to its end.
bool RunGuarded(const char* sourceFile, int32_t line, const std::function<void()>& body);

}  // namespace MsWord
