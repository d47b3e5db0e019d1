// What the forwarding imaging classes share: one blocking call over the installed channel and reading its answer.
#pragma once

#include <memory>

#include "libraries/zqwtsvirtualchannelutilslib/wtsvirtualchannel.h"
#include "platform/wintypes/wintypes.h"

// The failure status of OpenChart and Save: 0x80000000, negative.
inline constexpr LONG kCanfieldForwardingFailed = static_cast<LONG>(0x80000000u);

// One blocking SOAP call of method in the imaging stub's namespace on the
// installed channel. The parameters are const char* pairs, name then value,
// ended by a null name (a typed null). Throws CZqException when no channel is
// installed, and whatever the call throws (faults, a broken channel).
SoapCallResult InvokeCanfieldCall(const char* method, ...);

// Registers the installed channel's answer decoder (it does so on its first
// call only); nothing when no channel is installed.
void InitCanfieldListener();

// "true" or "false" for a 32-bit flag.
inline const char* SoapBoolText(BOOL value) { return value ? "true" : "false"; }

// A value that may be null as a value the call can send.
inline const char* SoapText(const char* value) { return value ? value : ""; }

// The answer's decoded value as the type its answer element gives; null when
// the answer carries none.
template <class T>
T* AnswerValue(const SoapCallResult& answer) {
  return static_cast<T*>(answer.value.get());
}
