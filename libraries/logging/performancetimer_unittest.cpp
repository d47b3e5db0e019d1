// Tests of the scope timer's lines, timings and per-thread indentation.
#include "libraries/logging/performancetimer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "libraries/logging/logfile.h"
#include "libraries/logging/logger.h"
#include "platform/clock/clock_testing.h"
#include "platform/debugoutput/debugoutput.h"
#include "platform/debugoutput/debugoutput_testing.h"

namespace {

class CapturingLogFile : public CLogFile {
 public:
  void Write(const std::string& text) override { lines.push_back(text); }
  std::vector<std::string> lines;
};

class PerformanceTimerTest : public testing::Test {
 protected:
  // Each test starts the monotonic clock at 1000 microseconds, so every timer's start is 1,000,000
  // ns.
  PerformanceTimerTest() { SetNow(1000); }
  // Moves the manual clock to the given microsecond of its monotonic time.
  void SetNow(int64_t microseconds) { clock.AdvanceNanoseconds(microseconds * 1000 - clock.MonotonicNanoseconds()); }
  ZqClock::ScopedManualClock clock;
};

// Outer starts at 1000 µs and marks at 3500 µs (2.5 ms). Inner runs from 3500 to 4000 µs (0.5 ms).
// The mark at 5000 µs comes 1.5 ms after the first mark and 4.0 ms after start. Outer ends at
// 1001000 µs, 1000 ms in total.
TEST_F(PerformanceTimerTest, NestedTimersIndentAndTheOutermostEndAddsABlankLine) {
  CapturingLogFile file;
  // 0x10 trims each line's trailing white space, so the timer's own line ends are replaced by the
  // single "\r\n" the logger adds.
  CLogger logger(&file, 0x10);
  ScopedDebugOutputCapture debugger;
  {
    CPerformanceTimer outer("Outer", &logger);
    SetNow(3500);
    outer.Mark("step %d", 1);
    {
      CPerformanceTimer inner("Inner", &logger);
      SetNow(4000);
    }
    SetNow(5000);
    // A null format leaves the text after the last tab empty.
    outer.Mark(nullptr);
    SetNow(1001000);
  }
  const std::vector<std::string> expected = {
      "<<Outer:\tBegin\r\n",
      "\t--Outer:\t[   2.500 ms]\t[/    2.500 ms]\tstep 1\r\n",
      "\t<<Inner:\tBegin\r\n",
      "\t>>Inner:\t[   0.500 ms total]\tEnd\r\n",
      "\t--Outer:\t[   1.500 ms]\t[/    4.000 ms]\t\r\n",
      ">>Outer:\t[1000.000 ms total]\tEnd\r\n\r\n",
  };
  EXPECT_EQ(debugger.Texts(), expected);
  // The logger trims the line ends that it adds itself.
  ASSERT_EQ(file.lines.size(), expected.size());
  // The logger puts ":\t" in front because its flags lack the date-time bit.
  EXPECT_EQ(file.lines[1], ":\t\t--Outer:\t[   2.500 ms]\t[/    2.500 ms]\tstep 1\r\n");
  // Both "\r\n" of the outermost End are trimmed, and the logger then adds one.
  EXPECT_EQ(file.lines[5], ":\t>>Outer:\t[1000.000 ms total]\tEnd\r\n");
}

TEST_F(PerformanceTimerTest, WithoutALoggerLinesGoToTheDebuggerOnly) {
  ScopedDebugOutputCapture debugger;
  {
    // With no logger, the debugger copy is the only line written.
    CPerformanceTimer timer("Alone", nullptr);
    SetNow(2000);
  }
  EXPECT_EQ(debugger.Texts(),
            (std::vector<std::string>{"<<Alone:\tBegin\r\n", ">>Alone:\t[   1.000 ms total]\tEnd\r\n\r\n"}));
}

TEST_F(PerformanceTimerTest, DepthBelongsToEachThread) {
  ScopedDebugOutputCapture debugger;
  CPerformanceTimer outer("Outer", nullptr);
  // The other thread begins at depth 0 while outer is still open here, so its Begin has no tab.
  // join finishes before the texts are read, and outer's End has not been written yet, so there
  // are three texts.
  std::thread other([] { CPerformanceTimer timer("Other", nullptr); });
  other.join();
  const std::vector<std::string> texts = debugger.Texts();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[1], "<<Other:\tBegin\r\n");
}

}  // namespace
