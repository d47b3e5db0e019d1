// Test helper: the SOAP text of a handler's answer, whether it came as text or already coded into its packet body.
#pragma once

#include <string>

#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/zqtsaddinstubutils.h"

inline std::string AnswerText(const SoapRequestResult& result) {
  if (!result.codedResponse)
    return result.response;
  result.codedResponse->ThrowIfFailed();
  return ZqVirtualChannel::DecodeAndDecompressSoapCall(result.codedResponse->Text());
}
