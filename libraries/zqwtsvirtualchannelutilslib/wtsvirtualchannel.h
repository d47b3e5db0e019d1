// The channel's blocking-call interface and its result, as the callers of the call client see them.
#pragma once

#include <cstdarg>
#include <memory>
#include <string>

// What a blocking call gives back: the answer the listener built, and whether
// the user aborted the call. The answer's type depends on the answer element:
// int (1 or 0) for a bool answer, std::string for a text, and for the lists
// and records CStringSortedArrayNoCase, std::vector<std::string>,
// CCanfieldPatient, std::vector<CCanfieldPatient>,
// std::vector<CCanfieldPatientImage> or LegacyReturnInfo; empty for an answer
// that carries no value.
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
