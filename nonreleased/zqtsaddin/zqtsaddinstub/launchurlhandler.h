// The LaunchUrl request: a web or mail URL handed to the desktop's handler.
#pragma once

#include <cstdint>
#include <string>

#include "libraries/zqwtsvirtualchannelutilslib/soapcallinfo.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/zqtsaddinstubutils.h"

namespace ZqVirtualChannel {

// How long LaunchUrl waits for the URL's handler to say whether it opened it.
constexpr uint32_t kLaunchUrlWaitMilliseconds = 10000;

// Whether LaunchUrl may hand url over: its scheme (the text before the first
// ":", in any letter case) is http, https or mailto, it holds no byte below
// 0x20 and no 0x7F, and it does not begin with "-" (which a handler could read
// as an option).
bool IsLaunchableUrl(const std::string& url);

// url → "LaunchUrlResponse" with "LaunchUrlResult", in the Word listener's
// namespace: "true" when the URL's handler took it (it ended with exit code 0,
// or is still running after kLaunchUrlWaitMilliseconds), "false" when it
// failed or did not start, and "false" without starting anything for a URL
// that IsLaunchableUrl refuses.
SoapRequestResult ProcessLaunchUrlRequest(const SoapCallInfo& call, const std::string& version);

}  // namespace ZqVirtualChannel
