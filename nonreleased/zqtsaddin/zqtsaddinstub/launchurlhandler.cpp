// The LaunchUrl request.
#include "nonreleased/zqtsaddin/zqtsaddinstub/launchurlhandler.h"

#include <string_view>

#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/handlersupport.h"
#include "platform/codepage/codepage.h"
#include "platform/launcher/launcher.h"
#include "platform/wintypes/asciitext.h"

namespace ZqVirtualChannel {

// For example "HTTPS:abc" passes with scheme "https", "abc" has no colon and is refused, and
// "-https:x" is refused by its first byte before anything else is looked at.
bool IsLaunchableUrl(const std::string& url) {
  if (url.empty() || url[0] == '-')
    return false;
  for (const char c : url) {
    // The cast makes bytes above 0x7F count as 128 to 255, so Windows-1252 letters pass instead of
    // going negative where char is signed and failing the below-0x20 test.
    const unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F)
      return false;
  }
  // Only the first colon counts, so "mailto:a:b" has the scheme "mailto".
  const size_t colon = url.find(':');
  if (colon == std::string::npos)
    return false;
  const std::string scheme = ZqAscii::ToLower(std::string_view(url).substr(0, colon));
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

SoapRequestResult ProcessLaunchUrlRequest(const SoapCallInfo& call, const std::string&) {
  const std::string url = Parameter(call, "url");
  bool launched = false;
  // A refused URL keeps launched false, and the response still goes back with "false".
  if (IsLaunchableUrl(url))
    launched = ZqLauncher::OpenUrl(Windows1252ToUtf8(url), kLaunchUrlWaitMilliseconds) != ZqLauncher::UrlLaunch::Failed;
  SoapRequestResult result;
  result.response = BuildSoapEnvelope(WordProcessorListenerNamespace, "LaunchUrlResponse", "LaunchUrlResult",
                                      BoolText(launched), nullptr);
  return result;
}

}  // namespace ZqVirtualChannel
