// The call client in a process of its own on an element-dense answer: refused or served, its peak memory bounded.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "libraries/errors/zqexception_testing.h"
#include "platform/channel/channel_testing.h"
#include "platform/clock/clock_testing.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/msxml/xmldomdocument.h"
#include "platform/notifier/notifier_testing.h"
#include "platform/process/processrunner_testing.h"
#include "platform/process/sanitizers_testing.h"
#include "platform/progress/progress_testing.h"
#include "tools/zqwtsvirtualchannel/channelobject.h"
#include "tools/zqwtsvirtualchannel/channelpeer_testing.h"

namespace {

// How the call in the child ended (its exit code).
enum CallEnd { kRefusedForNodes = 0, kServed = 1, kOther = 2 };

// An answer whose one parameter holds count tiny elements; the decoder takes
// it as that parameter's markup.
std::string DenseAnswerSoap(size_t count) {
  std::string items;
  items.reserve(8 * count);
  for (size_t i = 0; i < count; ++i)
    items += "<a>x</a>";
  return AnswerSoap("LoadThumbnailResponse", {{"loadThumbnailResult", items}});
}

// One call over the scripted channel whose peer answers with the dense text.
int CallInChild(const std::string& folder, size_t count) {
  std::filesystem::current_path(folder);  // the channel log goes there
  CallEnd end = kOther;
  {
    ScopedNotifierRecording boxes;
    FakeProgressDialogs dialogs;
    ZqClock::ScopedManualClock clock;
    ScopedFakeVirtualChannel fake;
    CZqVTSCListener listener;
    PeerReader reader;
    const std::string answerSoap = DenseAnswerSoap(count);
    fake.SetPeer([&](const std::string& bytes) {
      for (const PeerRequest& request : reader.Feed(bytes))
        fake.Deliver(AnswerPacket(request.packetId, answerSoap));
    });
    auto channel = std::make_unique<CZqWTSVirtualChannel>();
    channel->PostChannelMessage(WM_REGISTER_LISTENER, reinterpret_cast<WPARAM>(&listener));
    const std::string text = ExceptionText([&] {
      SoapCallResult result;
      channel->InvokeBlockingSoapCall(&result, WordProcessorStubNamespace, "LoadThumbnail", "id", "7", nullptr);
    });
    if (text.find("The document holds more than " + std::to_string(kXmlDomMaxNodes) + " nodes.") != std::string::npos)
      end = kRefusedForNodes;
    else if (text == "<no exception>")
      end = kServed;
    else
      std::fprintf(stderr, "%s\n", text.c_str());
    channel.reset();
  }
  return end;
}

struct ChildRun {
  int exitCode = -1;
  size_t peakBytes = 0;
};

ChildRun RunChild(const std::string& folder, size_t count) {
  const ZqTesting::ProcessEnd end = ZqTesting::RunInForkedChild([&] { return CallInChild(folder, count); }, 300000);
  EXPECT_FALSE(end.timedOut) << "the call did not end";
  return {end.Code(), end.peakBytes};
}

// The test program's own memory, then as for the worker: four times the text
// and kXmlDomMaxNodes nodes of at most this many bytes each, twice when the
// answer is served, since its parameter's markup is made from a copy of its
// nodes. The peer's packet of the text lives in the same process.
constexpr size_t kProgramBytes = 48u << 20;
constexpr size_t kBytesPerNode = 256;

struct DenseCase {
  const char* name;
  size_t elements;
  CallEnd end;
};

class DenseAnswerTest : public testing::TestWithParam<DenseCase> {
 protected:
  ScratchFolder scratch;
};

TEST_P(DenseAnswerTest, IsServedOrRefusedWithinFourTimesTheTextAndTheNodeCap) {
#if ZQ_ADDRESS_SANITIZER || ZQ_THREAD_SANITIZER
  GTEST_SKIP() << "the sanitizer's own memory hides the client's";
#endif
  const DenseCase& c = GetParam();
  const size_t textLength = DenseAnswerSoap(0).size() + 8 * c.elements;
  const ChildRun run = RunChild(scratch.Path(), c.elements);
  EXPECT_EQ(run.exitCode, c.end);
  const size_t nodeSets = c.end == kServed ? 2 : 1;
  const size_t bound = 4 * textLength + kProgramBytes + nodeSets * kXmlDomMaxNodes * kBytesPerNode;
  EXPECT_LE(run.peakBytes, bound) << "text " << textLength;
  std::printf("%s: %zu elements, text %zu bytes, peak %zu bytes (bound %zu)\n", c.name, c.elements, textLength,
              run.peakBytes, bound);
}

INSTANTIATE_TEST_SUITE_P(Cases, DenseAnswerTest,
                         testing::Values(DenseCase{"JustUnderTheCap", (kXmlDomMaxNodes - 20) / 2, kServed},
                                         DenseCase{"OneMillionElements", 1'000'000, kRefusedForNodes},
                                         DenseCase{"ThreeMillionElements", 3'000'000, kRefusedForNodes}),
                         [](const testing::TestParamInfo<DenseCase>& info) { return std::string(info.param.name); });

}  // namespace
