// Tests of the debugger-output sink.
#include "platform/debugoutput/debugoutput.h"
#include "platform/debugoutput/debugoutput_testing.h"

#include <gtest/gtest.h>

#include <cstdio>

// No sink is installed, so the text and the null pointer are both dropped; the flush makes any
// stray write show in the captured output.
TEST(DebugOutputTest, OffByDefaultAndNeverOnStandardOutput) {
  testing::internal::CaptureStdout();
  OutputDebugStringA("nobody listens\r\n");
  OutputDebugStringA(nullptr);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// The capture replaces the outer sink while it lives, and a null text reaches it as an empty
// string. Afterwards only "two" reaches outer, because the empty sink turns output off again.
TEST(DebugOutputTest, CaptureCollectsTextsAndRestoresThePreviousSink) {
  std::vector<std::string> outer;
  SetDebugOutputSink([&outer](const std::string& text) { outer.push_back(text); });
  {
    ScopedDebugOutputCapture capture;
    OutputDebugStringA("one\r\n");
    OutputDebugStringA(nullptr);
    EXPECT_EQ(capture.Texts(), (std::vector<std::string>{"one\r\n", ""}));
  }
  OutputDebugStringA("two");
  SetDebugOutputSink(nullptr);
  OutputDebugStringA("three");
  EXPECT_EQ(outer, std::vector<std::string>{"two"});
}
