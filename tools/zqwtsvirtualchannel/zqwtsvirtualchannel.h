// The call client's four exports; the blocking-call interface they hand out lives with the channel utilities.
#pragma once

#include "libraries/zqwtsvirtualchannelutilslib/wtsvirtualchannel.h"
#include "platform/wintypes/zqexport.h"

// The library's exports, unmangled; nothing else of it is visible.
#define ZQWTS_EXPORT ZQ_EXPORT
// The exports are unmangled for the hosts that bind them by name; their
// callers are C++ and take the channel as a reference.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif
extern "C" {
// Registers the process-wide answer decoder with the channel, once.
ZQWTS_EXPORT void CZqVTSCListener__InitGlobalListener();
// The process-wide channel, made with its thread on the first call.
ZQWTS_EXPORT IZqWTSVirtualChannel& CZqWTSVirtualChannel__GlobalChannel();
// 1 when the channel can be opened. Otherwise 0 after a message box for "not
// in a remote session" and "no add-in on the user's machine"; any other
// failure throws CZqException.
ZQWTS_EXPORT int CZqWTSVirtualChannel__InitialTestConnectionSucceeded();
// The same test without message box or exception.
ZQWTS_EXPORT int CZqWTSVirtualChannel__InitialTestConnectionSucceededSilent();
}
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
