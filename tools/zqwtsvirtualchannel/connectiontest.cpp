// The connection probe with its messages, and reading the host program's exported version.
#include "tools/zqwtsvirtualchannel/connectiontest.h"

#include <dlfcn.h>

#include <cstring>

#include "libraries/errors/zqexception.h"
#include "platform/channel/wtsapi.h"
#include "platform/notifier/notifier.h"
#include "platform/version/moduleversion.h"
#include "platform/winerror/winerror.h"

namespace {

// Reported when the open fails yet leaves no error code, so a failure can never be mistaken for 0,
// which means success.
constexpr DWORD ERROR_OPEN_FAILED = 110;
// Longer than any "a.b.c.d" of 16-bit parts: a text that does not end by
// then is not a version.
constexpr size_t kMaxVersionText = 32;

}  // namespace

DWORD ConnectionProbe::Probe() {
  // Only a success is remembered: after one open has worked, later calls return 0 without touching
  // the channel, while each failed call opens again.
  if (testSucceeded.load())
    return 0;
  // The channel is opened only to prove it can be, and is closed at once.
  HVIRTUALCHANNEL channel = WTSVirtualChannelOpen("ZQTS");
  if (channel != nullptr) {
    testSucceeded = true;
    WTSVirtualChannelClose(channel);
    return 0;
  }
  const DWORD error = GetLastError();
  return error != 0 ? error : ERROR_OPEN_FAILED;
}

int ConnectionProbe::InitialTestConnectionSucceeded() {
  const DWORD error = Probe();
  switch (error) {
    case 0:
      return 1;
    case ERROR_INVALID_FUNCTION:
      ShowAppMessageBox(
          "Pelmora is unable to process your request.\n\nPlease ensure you are running Pelmora over a remote "
          "connection and not on your local machine.",
          MB_ICONERROR | MB_OK);
      return 0;
    case ERROR_NOT_SUPPORTED:
      ShowAppMessageBox(
          "Pelmora is unable to process your request.\n\nPlease ensure that your local machine has the ZqTSAddin "
          "installed.",
          MB_ICONERROR | MB_OK);
      return 0;
    default:
      // Every error other than 1 and 50 throws with no message box, including 110 from an open
      // that left no code.
      ZQ_THROW("%s", FormatWindowsErrorText(error, "CZqWTSVirtualChannel::InitialTestConnectionSucceeded").c_str());
  }
}

ConnectionProbe& GlobalConnectionProbe() {
  static ConnectionProbe probe;
  return probe;
}

bool RegisterHostProgramVersionFromSymbol() {
  // The symbol is a char array, so the address dlsym finds through RTLD_DEFAULT is the version
  // text itself.
  const auto* text = static_cast<const char*>(dlsym(RTLD_DEFAULT, "ZqHostProgramVersion"));
  if (text == nullptr)
    return false;
  // Reading stops after 32 characters; a length of exactly 32 means no terminator came by then, so
  // the text is refused.
  const size_t length = strnlen(text, kMaxVersionText);
  if (length == kMaxVersionText)
    return false;
  return ZqVersion::RegisterHostProgramVersion(std::string(text, length));
}
