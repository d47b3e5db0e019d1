// Tests of the database layer's slow-statement reports, default user interface and per-thread options.
#include "libraries/zqadolib/zqadouserinterface.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "libraries/errors/zqformat.h"
#include "platform/clock/clock_testing.h"
#include "platform/debugoutput/debugoutput_testing.h"

namespace {

class ZqAdoUserInterfaceTest : public ::testing::Test {
 protected:
  ZqClock::ManualClock clock_;
  ZqClock::ScopedClockOverride clockOverride_{clock_};
  ScopedDebugOutputCapture debug_;
  // Every test starts from the default threshold of its own thread.
  void SetUp() override { ZqAdo::GetUserInterfaceOptions() = ZqAdo::UserInterfaceOptions(); }
  void TearDown() override { ZqAdo::GetUserInterfaceOptions() = ZqAdo::UserInterfaceOptions(); }

  // The timer is built before the clock moves and destroyed at the end of this scope, so the
  // statement measures exactly the milliseconds given.
  void RunStatement(const char* sql, int64_t milliseconds) {
    ZqAdo::QueryTimer timer(sql);
    clock_.Advance(milliseconds);
  }
};

// Reporting needs a duration strictly above the threshold: with a threshold of 250, a duration of
// 250 is silent and 251 is reported.
TEST_F(ZqAdoUserInterfaceTest, SlowStatementsAreReportedOnlyAboveTheThreshold) {
  const struct {
    DWORD threshold;
    int64_t duration;
    bool reported;
  } cases[] = {
      {0xFFFFFFFF, 4000000, false},  // the default reports nothing, whatever the duration
      {0, 0, false},                 // strictly longer than the threshold
      {0, 1, true},
      {250, 250, false},
      {250, 251, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threshold << " " << c.duration);
    // A fresh capture for each case means a case compares only its own output and not what earlier
    // cases traced.
    ScopedDebugOutputCapture capture;
    ZqAdo::GetUserInterfaceOptions().slowQueryThresholdMs = c.threshold;
    RunStatement("SELECT 1", c.duration);
    if (c.reported) {
      // The warning and its "\r\n" arrive as two separate texts, because Trace writes the text and
      // then the line break.
      EXPECT_EQ(capture.Texts(), (std::vector<std::string>{
                                     FormatString("WARNING! The following query executed in %lld ms: \r\n\r\nSELECT 1",
                                                  static_cast<long long>(c.duration)),
                                     "\r\n"}));
    } else {
      EXPECT_TRUE(capture.Texts().empty());
    }
  }
}

TEST_F(ZqAdoUserInterfaceTest, FailingStatementIsReportedToo) {
  ZqAdo::GetUserInterfaceOptions().slowQueryThresholdMs = 0;
  // The timer's destructor runs while the exception unwinds, so the 5 ms statement is reported
  // before EXPECT_THROW catches the exception.
  EXPECT_THROW(
      {
        ZqAdo::QueryTimer timer("UPDATE t SET a = 1");
        clock_.Advance(5);
        throw std::runtime_error("lost");
      },
      std::runtime_error);
  ASSERT_FALSE(debug_.Texts().empty());
  EXPECT_EQ(debug_.Texts()[0], "WARNING! The following query executed in 5 ms: \r\n\r\nUPDATE t SET a = 1");
}

TEST_F(ZqAdoUserInterfaceTest, OptionsArePerThread) {
  ZqAdo::GetUserInterfaceOptions().slowQueryThresholdMs = 0;
  DWORD other = 0;
  // A new thread sees the default 0xFFFFFFFF even though this thread set 0.
  std::thread([&] { other = ZqAdo::GetUserInterfaceOptions().slowQueryThresholdMs; }).join();
  EXPECT_EQ(other, 0xFFFFFFFFu);
}

TEST_F(ZqAdoUserInterfaceTest, ShowMessageOffTheUserInterfaceThreadOnlyTraces) {
  // The test thread is not the user-interface thread, so ShowMessage answers 0 and only traces.
  EXPECT_EQ(ZqAdo::GetUserInterface().ShowMessage("Database gone"), 0);
  EXPECT_EQ(debug_.Texts(), (std::vector<std::string>{"Database gone", "\r\n"}));
}

TEST_F(ZqAdoUserInterfaceTest, ApplicationInterfaceReplacesTheDefault) {
  // Only Trace is overridden, so the default ReportSlowQuery still formats the warning and hands
  // it to this Trace, and the debugger output stays empty.
  struct Recorder : ZqAdo::DefaultUserInterface {
    std::vector<std::string> traces;
    void Trace(const char* text) override { traces.push_back(text); }
  } recorder;
  ZqAdo::SetUserInterface(&recorder);
  ZqAdo::GetUserInterfaceOptions().slowQueryThresholdMs = 0;
  RunStatement("SELECT 2", 3);
  // The current interface is process-wide, so the default is put back before the local recorder is
  // destroyed.
  ZqAdo::SetUserInterface(nullptr);
  EXPECT_EQ(recorder.traces,
            (std::vector<std::string>{"WARNING! The following query executed in 3 ms: \r\n\r\nSELECT 2"}));
  EXPECT_TRUE(debug_.Texts().empty());
}

}  // namespace
