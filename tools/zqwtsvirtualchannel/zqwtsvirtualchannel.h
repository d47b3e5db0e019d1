// The call client's interface: blocking SOAP calls over the channel, their result, and the library's four exports.
#pragma once

#include <cstdarg>
#include <memory>
#include <string>

#include "platform/wintypes/zqexport.h"

// What a blocking call gives back: the answer the listener built (its type
// depends on the answer element), and whether the user aborted the call.
struct SoapCallResult {
  std::shared_ptr<void> value;
  int aborted = 0;
};

// One remote operation as one blocking SOAP call. The parameters are
// const char* pairs, name then value, ended by a null name. Any thread but
// the channel thread may call; failures throw CZqException.
class IZqWTSVirtualChannel {
 public:
  virtual SoapCallResult InvokeBlockingSoapCallV(const std::string& namespaceUri, const char* method,
                                                 va_list parameters) = 0;
  virtual void InvokeBlockingSoapCall(SoapCallResult* result, const std::string& namespaceUri, const char* method,
                                      ...) = 0;

 protected:
  ~IZqWTSVirtualChannel() = default;
};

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
