// Fuzz target: the check that decides whether LaunchUrl may hand a URL to the desktop's handler.
#include <cstddef>
#include <cstdint>
#include <string>

#include "nonreleased/zqtsaddin/zqtsaddinstub/launchurlhandler.h"
#include "platform/codepage/codepage.h"
#include "platform/wintypes/asciitext.h"

// Whatever the text, an accepted URL must hold no control byte, must not
// begin with "-" and must name one of the three schemes; its UTF-8 form is
// what the handler receives.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  if (!ZqVirtualChannel::IsLaunchableUrl(url))
    return 0;
  if (url.empty() || url[0] == '-')
    __builtin_trap();
  for (const char c : url)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      __builtin_trap();
  const std::string scheme = ZqAscii::ToLower(url.substr(0, url.find(':')));
  if (scheme != "http" && scheme != "https" && scheme != "mailto")
    __builtin_trap();
  const std::string utf8 = Windows1252ToUtf8(url);
  if (utf8.size() < url.size() || utf8.find('\0') != std::string::npos)
    __builtin_trap();
  return 0;
}
