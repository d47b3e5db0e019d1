// Tests of libZqWTSVirtualChannel.so as a host loads it: its only symbols, and calls to a peer over the real socket.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "libraries/errors/zqexception.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"
#include "platform/clock/clock.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/msgqueue/msgqueue.h"
#include "platform/process/processrunner_testing.h"
#include "platform/winerror/winerror.h"
#include "tools/zqwtsvirtualchannel/zqwtsvirtualchannel.h"

// The host program's version, as a host exports it; the peer checks that the
// calls carry it.
extern "C" __attribute__((visibility("default"))) const char ZqHostProgramVersion[] = "7.6.5.4";

namespace {

// nm -D --defined-only prints each defined dynamic symbol as address, type letter and name. The
// name after the last space goes into the set, so any symbol the library exports beyond these four
// fails the comparison.
TEST(Deliverable, DefinesNoDynamicSymbolButTheFourExports) {
  ZqTesting::ProcessOptions nm;
  nm.arguments = {"/usr/bin/nm", "-D", "--defined-only", ZQ_CHANNEL_LIBRARY};
  const ZqTesting::ProcessEnd listed = ZqTesting::RunProgram(nm);
  ASSERT_EQ(listed.Code(), 0) << listed.errors;
  std::istringstream lines(listed.output);
  std::set<std::string> names;
  for (std::string line; std::getline(lines, line);) {
    // A line with no space gives npos, and npos + 1 wraps to zero, so the whole line is kept as
    // the name.
    const size_t last = line.find_last_of(' ');
    names.insert(line.substr(last + 1));
  }
  EXPECT_EQ(names, (std::set<std::string>{"CZqVTSCListener__InitGlobalListener", "CZqWTSVirtualChannel__GlobalChannel",
                                          "CZqWTSVirtualChannel__InitialTestConnectionSucceeded",
                                          "CZqWTSVirtualChannel__InitialTestConnectionSucceededSilent"}));
}

// Loads the deliverable as a host would and looks up each export by name. If dlopen fails, every
// pointer stays null and Complete is false, so the tests assert Complete before calling through
// any of them.
class LoadedLibrary {
 public:
  // RTLD_NOW resolves every undefined symbol at load, so a layer the library cannot bind fails
  // here and not at a later call. RTLD_LOCAL keeps its symbols out of the global scope, as for a
  // plug-in.
  LoadedLibrary() : handle(dlopen(ZQ_CHANNEL_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {
    if (!handle)
      return;
    initListener = reinterpret_cast<void (*)()>(dlsym(handle, "CZqVTSCListener__InitGlobalListener"));
    globalChannel = reinterpret_cast<IZqWTSVirtualChannel& (*)()>(dlsym(handle, "CZqWTSVirtualChannel__GlobalChannel"));
    test = reinterpret_cast<int (*)()>(dlsym(handle, "CZqWTSVirtualChannel__InitialTestConnectionSucceeded"));
    silent = reinterpret_cast<int (*)()>(dlsym(handle, "CZqWTSVirtualChannel__InitialTestConnectionSucceededSilent"));
  }
  // The library stays mapped (it is never unloaded): its thread may still run.
  ~LoadedLibrary() {
    if (handle)
      dlclose(handle);
  }
  // True only when the library loaded and all four lookups found their symbol.
  bool Complete() const { return handle && initListener && globalChannel && test && silent; }

  void* handle;
  void (*initListener)() = nullptr;
  IZqWTSVirtualChannel& (*globalChannel)() = nullptr;
  int (*test)() = nullptr;
  int (*silent)() = nullptr;
};

// How often each platform layer's shared library (libzqp_<layer>.so) is mapped in this process, by file name.
std::map<std::string, int> LoadedLayers() {
  std::map<std::string, int> layers;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        // A null dlpi_name counts as empty; its file name is empty and never matches the libzqp_
        // prefix.
        const std::string name = std::filesystem::path(info->dlpi_name ? info->dlpi_name : "").filename();
        if (name.rfind("libzqp_", 0) == 0)
          ++(*static_cast<std::map<std::string, int>*>(data))[name];
        // Returning zero lets dl_iterate_phdr go on to the next loaded object.
        return 0;
      },
      &layers);
  return layers;
}

// For each function the test program uses, dladdr names the file holding it and the symbol's name.
// Looking that name up through the library's handle must give the same address, so the library
// binds the host's copy of each layer. Then each libzqp_ file must be mapped once.
TEST(Deliverable, SharesEachPlatformLayerWithItsHost) {
  LoadedLibrary library;
  ASSERT_TRUE(library.Complete()) << dlerror();
  // Functions of layers both the host and the library use: each lives in its
  // layer's shared library, and the library resolves the host's instance.
  const struct {
    const char* layer;
    void* function;
  } functions[] = {
      {"libzqp_winerror.so", reinterpret_cast<void*>(&GetLastError)},
      {"libzqp_clock.so", reinterpret_cast<void*>(&ZqClock::Current)},
      {"libzqp_msgqueue.so", reinterpret_cast<void*>(&WaitForMultipleObjects)},
  };
  for (const auto& row : functions) {
    SCOPED_TRACE(row.layer);
    Dl_info info{};
    ASSERT_NE(dladdr(row.function, &info), 0);
    ASSERT_NE(info.dli_fname, nullptr);
    ASSERT_NE(info.dli_sname, nullptr);
    EXPECT_EQ(std::filesystem::path(info.dli_fname).filename(), row.layer);
    EXPECT_EQ(dlsym(library.handle, info.dli_sname), row.function);
  }
  const std::map<std::string, int> layers = LoadedLayers();
  // The three files checked above are mapped, so fewer than three means a layer was not found at
  // all.
  EXPECT_GE(layers.size(), 3u);
  for (const auto& [name, count] : layers)
    EXPECT_EQ(count, 1) << name;
}

// XDG_RUNTIME_DIR points at a fresh folder, and the scratch folder becomes the working directory.
// The connection test runs first while the folder is open to its group, then after it is narrowed
// with a peer listening. Calls then go through the global channel, including a save-back the
// library must refuse.
TEST(Deliverable, HostCallsAPeerOverTheSocketAndCatchesTheLibrarysExceptions) {
  ScratchFolder scratch;
  const std::string runtime = scratch / "run";
  ASSERT_EQ(mkdir(runtime.c_str(), 0750), 0);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(scratch.Path());

  LoadedLibrary library;
  ASSERT_TRUE(library.Complete()) << dlerror();

  // A folder open to the group: refused, thrown as the library's CZqException.
  EXPECT_EQ(library.silent(), 0);
  try {
    library.test();
    ADD_FAILURE() << "no exception";
  } catch (const CZqException& e) {
    EXPECT_EQ(e.message.rfind("Error 5: ", 0), 0u) << e.message;
  }

  // The peer gets the ZQTS path in the narrowed folder and the version exported above. The test
  // waits for its ready line so the connection test does not run before the peer is up.
  chmod(runtime.c_str(), 0700);
  ZqTesting::ProcessOptions peerOptions;
  peerOptions.arguments = {ZQ_PYTHON, ZQ_CHANNEL_PEER, runtime + "/ZQTS", "7.6.5.4"};
  peerOptions.errors = ZqTesting::Stream::Inherit();
  ZqTesting::ChildProcess peer(peerOptions);
  ASSERT_EQ(peer.ReadLine(), "ready\n");
  EXPECT_EQ(library.test(), 1);
  // Calling it twice checks that a repeated call is harmless; the export registers its listener
  // once, behind a function-local static.
  library.initListener();
  library.initListener();

  IZqWTSVirtualChannel& channel = library.globalChannel();
  EXPECT_EQ(&channel, &library.globalChannel());
  const std::string sent = scratch / "merged.doc";
  const std::string chosen = scratch / "chosen.doc";
  // The mode goes to the peer as a call parameter. Each mode must give the answer 1 without an
  // abort, and whole is repeated last to check that a plain answer still works after the others.
  for (const char* mode : {"whole", "bytes", "trailing-lf", "whole"}) {
    SCOPED_TRACE(mode);
    SoapCallResult result;
    // Parameters follow as name/value pairs; the list ends at nullptr.
    channel.InvokeBlockingSoapCall(&result, WordProcessorStubNamespace, "OpenDocument", "documentFilePath",
                                   sent.c_str(), "answerMode", mode, nullptr);
    ASSERT_NE(result.value, nullptr);
    EXPECT_EQ(*std::static_pointer_cast<int>(result.value), 1);
    EXPECT_EQ(result.aborted, 0);
  }

  SoapCallResult merged;
  // saveFilePath is sent by this call, so the file the peer returns may be written there; the next
  // check reads it back.
  channel.InvokeBlockingSoapCall(&merged, WordProcessorStubNamespace, "Merge", "saveFilePath", sent.c_str(), nullptr);
  EXPECT_EQ(*std::static_pointer_cast<int>(merged.value), 1);
  EXPECT_EQ(ScratchFolder::Read(sent), "merged by the peer");

  try {
    // The peer answers with a path this call never sent. The write is refused by a throw that
    // reaches the host as CZqException, and the chosen file must not exist afterwards.
    channel.InvokeBlockingSoapCall(&merged, WordProcessorStubNamespace, "MergeElsewhere", "saveFilePath", sent.c_str(),
                                   "peerPath", chosen.c_str(), nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const CZqException& e) {
    EXPECT_NE(e.message.find("Answer file path " + chosen + " was not sent by this call"), std::string::npos)
        << e.message;
  }
  EXPECT_FALSE(std::filesystem::exists(chosen));
  std::filesystem::current_path(previous);
}

}  // namespace
