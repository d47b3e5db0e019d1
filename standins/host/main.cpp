// zq-host: a stand-in for the host application that loads the call client library and makes one test or call.
#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "generated/zqbuildversion.h"
#include "libraries/errors/zqexception.h"
#include "libraries/zqwtsvirtualchannelutilslib/installedchannel.h"
#include "platform/com/comerror.h"
#include "platform/console/appinit.h"
#include "standins/host/channeldiagnosis.h"
#include "standins/host/hostapp.h"
#include "standins/host/hostcommand.h"
#include "standins/host/hosthelp.h"
#include "standins/host/savebackwait.h"

// The host program's version, read by the library and sent in every call.
extern "C" __attribute__((visibility("default"))) const char ZqHostProgramVersion[] = ZQ_BUILD_VERSION_TEXT;

namespace {

constexpr int kExitTrue = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUnusable = 2;

template <typename Function>
bool Bind(void* handle, const char* name, const std::string& path, Function& function) {
  function = reinterpret_cast<Function>(dlsym(handle, name));
  if (function == nullptr)
    std::fprintf(stderr, "zq-host: %s does not export %s\n", path.c_str(), name);
  return function != nullptr;
}

// Loads the library and binds its four exports by name; false after saying
// why on standard error. It is never unloaded: its channel thread lives until
// the process ends.
bool LoadChannelLibrary(ZqWTSVirtualChannelExports& library) {
  const char* overridden = std::getenv("ZQ_HOST_LIBRARY");
  const std::string path = overridden != nullptr && *overridden != '\0' ? overridden : ZQ_CHANNEL_LIBRARY;
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* reason = dlerror();
    std::fprintf(stderr, "zq-host: cannot load %s: %s\n", path.c_str(), reason != nullptr ? reason : "unknown error");
    return false;
  }
  bool complete = Bind(handle, "CZqVTSCListener__InitGlobalListener", path, library.initGlobalListener);
  complete = Bind(handle, "CZqWTSVirtualChannel__GlobalChannel", path, library.globalChannel) && complete;
  complete = Bind(handle, "CZqWTSVirtualChannel__InitialTestConnectionSucceeded", path,
                  library.initialTestConnectionSucceeded) &&
             complete;
  complete = Bind(handle, "CZqWTSVirtualChannel__InitialTestConnectionSucceededSilent", path,
                  library.initialTestConnectionSucceededSilent) &&
             complete;
  return complete;
}

int RunTest(IZqInstalledChannel& channel, bool silent) {
  const int result = silent ? channel.InitialTestConnectionSucceededSilent() : channel.InitialTestConnectionSucceeded();
  std::printf("%d\n", result);
  return result == 1 ? kExitTrue : kExitFailed;
}

int RunCall(IZqInstalledChannel& channel, const HostCommand& command) {
  channel.InitGlobalListener();
  // The pairs as the call's fixed argument list: every slot after the last
  // pair is null, so the first null name ends the list.
  std::array<const char*, 2 * kMaxCallParameters + 1> slots{};
  for (size_t i = 0; i < command.parameters.size(); ++i) {
    slots[2 * i] = command.parameters[i].first.c_str();
    slots[2 * i + 1] = command.parameters[i].second.c_str();
  }
  SoapCallResult result;
  channel.GlobalChannel().InvokeBlockingSoapCall(
      &result, command.namespaceUri, command.method.c_str(), slots[0], slots[1], slots[2], slots[3], slots[4], slots[5],
      slots[6], slots[7], slots[8], slots[9], slots[10], slots[11], slots[12], slots[13], slots[14], slots[15],
      slots[16], slots[17], slots[18], slots[19], slots[20], slots[21], slots[22], slots[23], slots[24], slots[25],
      slots[26], slots[27], slots[28], slots[29], slots[30], slots[31], slots[32]);
  static_assert(2 * kMaxCallParameters + 1 == 33, "the call above passes 33 slots");
  const std::string text = FormatAnswer(AnswerTypeOfMethod(command.method), result.value, result.aborted != 0);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return kExitTrue;
}

// Why the channel could not be opened, when a look at the runtime folder and
// the socket tells; printed at exit.
std::string channelCause;

// Runs after the library's own exit, which waits for its channel thread: the
// box that thread shows for a failed call comes first, this line after it.
void PrintChannelCause() {
  if (!channelCause.empty())
    std::fprintf(stderr, "zq-host: %s\n", channelCause.c_str());
}

void ExplainChannelFailure() { channelCause = DiagnoseChannel(); }

// Whether a failed command's error may come from a channel that cannot be
// opened: the library's text for it, its connection test's failure, or a
// manager whose connection test said no.
bool MayBeChannelFailure(const std::string& error) {
  return error.find("Error opening virtual channel") != std::string::npos ||
         error.find("CZqWTSVirtualChannel::InitialTestConnectionSucceeded") != std::string::npos ||
         error.find("gave no application over the channel") != std::string::npos;
}

int Run(const HostCommand& command) {
  ZqWTSVirtualChannelExports library;
  if (!LoadChannelLibrary(library))
    return kExitUnusable;
  // The process's one channel: every caller in the host reaches the library
  // through it, the Word and imaging managers' channel types too.
  InstallChannel(MakeInstalledChannel(library));
  const std::shared_ptr<IZqInstalledChannel> channel = GetInstalledChannel();
  std::string error;
  try {
    switch (command.kind) {
      case HostCommand::Kind::Test:
        if (RunTest(*channel, false) == kExitTrue)
          return kExitTrue;
        // The library said why in its box; the look at the folder says what to do.
        ExplainChannelFailure();
        return kExitFailed;
      case HostCommand::Kind::TestSilent:
        return RunTest(*channel, true);
      case HostCommand::Kind::Call:
        return RunCall(*channel, command);
      case HostCommand::Kind::App: {
        SaveBackWait saveBack(command);
        const std::string text = RunAppCommand(command);
        std::fwrite(text.data(), 1, text.size(), stdout);
        return saveBack.Finish(text) ? kExitTrue : kExitFailed;
      }
    }
  } catch (const CZqException& e) {
    error = e.GetErrorText();
    std::fprintf(stderr, "%s\n", error.c_str());
  } catch (const CException& e) {
    char text[1024] = "";
    e.GetErrorMessage(text, sizeof text);
    std::fprintf(stderr, "%s: %s\n", e.GetRuntimeClassName(), text);
  } catch (const _com_error& e) {
    // The database layer's failures (an "app imaging" image operation's).
    const std::string description = e.Description();
    std::fprintf(stderr, "_com_error 0x%08X: %s\n", static_cast<unsigned>(e.Error()),
                 (description.empty() ? e.ErrorMessage() : description).c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "zq-host: an exception of a type the host does not know\n");
  }
  if (command.kind == HostCommand::Kind::Test || MayBeChannelFailure(error))
    ExplainChannelFailure();
  return kExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  // A file written past the file-size limit is a full disk to the library,
  // never the end of the host (the library leaves signals to its host).
  if (!IgnoreWriteSignals()) {
    std::perror("zq-host: cannot set up its signals");
    return kExitFailed;
  }
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  std::string error;
  const HelpRequest help = FindHelpRequest(arguments, error);
  if (help == HelpRequest::Help) {
    const std::string text = HostHelp();
    std::fwrite(text.data(), 1, text.size(), stdout);
    return kExitTrue;
  }
  std::optional<HostCommand> command;
  if (help == HelpRequest::None)
    command = ParseHostCommand(arguments, error);
  if (!command) {
    std::fprintf(stderr, "zq-host: %s\n%s", error.c_str(), HostUsage().c_str());
    return kExitUnusable;
  }
  // Registered before the library is loaded, so that it runs after the
  // library's exit handlers.
  std::atexit(PrintChannelCause);
  if (command->kind == HostCommand::Kind::Call) {
    // Said before the call, which for a method without a row then waits for
    // ever as the system's own would.
    const std::string hint =
        UnservedMethodHint(command->method) + UnknownParameterHint(command->method, command->parameters);
    std::fwrite(hint.data(), 1, hint.size(), stderr);
  }
  return Run(*command);
}
