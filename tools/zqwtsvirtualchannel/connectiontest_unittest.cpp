// Tests of the connection probe behind the two test exports, over the scripted channel.
#include "tools/zqwtsvirtualchannel/connectiontest.h"

#include <gtest/gtest.h>

#include "libraries/errors/zqexception_testing.h"
#include "platform/channel/channel_testing.h"
#include "platform/notifier/notifier.h"
#include "platform/notifier/notifier_testing.h"
#include "platform/version/moduleversion.h"

namespace {

// Each case runs through both the interactive and the silent test and checks the result, the
// message boxes, the exception text and the open and close counts.
TEST(ConnectionProbe, ResultsBoxesAndErrorsOfBothTests) {
  const std::string notRemote =
      "Pelmora is unable to process your request.\n\nPlease ensure you are running Pelmora over a remote connection "
      "and not on your local machine.";
  const std::string noAddin =
      "Pelmora is unable to process your request.\n\nPlease ensure that your local machine has the ZqTSAddin "
      "installed.";
  struct Case {
    const char* name;
    int failWith;  // -1: the open succeeds
    int result;
    std::string box;
    std::string error;  // how the interactive test's exception begins
  };
  // In "error 0 counts as 110", the fake fails with 0 and Probe reports 110. That code is neither
  // 1 nor 50, so the interactive test throws text beginning "Error 110: ".
  const Case cases[] = {
      {"open succeeds", -1, 1, "", ""},
      {"error 0 counts as 110", 0, 0, "", "Error 110: "},
      {"not in a remote session", 1, 0, notRemote, ""},
      {"no add-in", 50, 0, noAddin, ""},
      {"access denied", 5, 0, "", "Error 5: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool silent : {false, true}) {
      // A new fake, recorder and probe on each pass keep the counts and any remembered success
      // from leaking into the next pass.
      ScopedFakeVirtualChannel fake;
      ScopedNotifierRecording boxes;
      if (c.failWith >= 0)
        fake.FailOpens(static_cast<DWORD>(c.failWith));
      ConnectionProbe probe;
      if (silent) {
        EXPECT_EQ(probe.InitialTestConnectionSucceededSilent(), c.failWith < 0 ? 1 : 0);
        EXPECT_TRUE(boxes.Calls().empty());
      } else if (!c.error.empty()) {
        const std::string text = ExceptionText([&] { probe.InitialTestConnectionSucceeded(); });
        // rfind from position 0 returns 0 only when the text starts with the expected prefix.
        EXPECT_EQ(text.rfind(c.error, 0), 0u) << text;
        EXPECT_NE(text.find("CZqWTSVirtualChannel::InitialTestConnectionSucceeded"), std::string::npos);
        EXPECT_TRUE(boxes.Calls().empty());
      } else {
        EXPECT_EQ(probe.InitialTestConnectionSucceeded(), c.result);
        if (c.box.empty()) {
          EXPECT_TRUE(boxes.Calls().empty());
        } else {
          ASSERT_EQ(boxes.Calls().size(), 1u);
          EXPECT_EQ(boxes.Calls()[0].text, c.box);
          EXPECT_EQ(boxes.Calls()[0].style, MB_ICONERROR | MB_OK);
          EXPECT_EQ(boxes.Calls()[0].kind, MessageBoxKind::Application);
        }
      }
      // Each call opens exactly once, and it closes only what it opened successfully.
      EXPECT_EQ(fake.Opens(), 1);
      EXPECT_EQ(fake.Closes(), c.failWith < 0 ? 1 : 0);
    }
  }
}

TEST(ConnectionProbe, SuccessIsStickyAndFailureIsRepeated) {
  ScopedFakeVirtualChannel fake;
  ScopedNotifierRecording boxes;
  ConnectionProbe probe;
  // With the first two opens failing with 50, two calls each show the add-in box, since a failure
  // is not remembered, and the third call succeeds.
  fake.FailOpens(50, 2);
  EXPECT_EQ(probe.InitialTestConnectionSucceeded(), 0);
  EXPECT_EQ(probe.InitialTestConnectionSucceeded(), 0);
  EXPECT_EQ(boxes.Calls().size(), 2u);
  EXPECT_EQ(probe.InitialTestConnectionSucceeded(), 1);
  // Opens would fail again, but the remembered success answers both tests without opening, so the
  // total stays at 3 opens.
  fake.FailOpens(50);
  EXPECT_EQ(probe.InitialTestConnectionSucceeded(), 1);
  EXPECT_EQ(probe.InitialTestConnectionSucceededSilent(), 1);
  EXPECT_EQ(fake.Opens(), 3);
}

}  // namespace

// The host program's version, as a host exports it.
extern "C" __attribute__((visibility("default"))) const char ZqHostProgramVersion[] = "7.6.5.4";

namespace {

TEST(HostVersion, ExportedVersionIsRegistered) {
  ASSERT_TRUE(RegisterHostProgramVersionFromSymbol());
  ZqVersion::FileVersion version{};
  std::string path;
  ASSERT_TRUE(ZqVersion::GetModuleFileName(nullptr, path));
  ASSERT_TRUE(ZqVersion::GetFileVersion(path, version));
  EXPECT_EQ(version, (ZqVersion::FileVersion{7, 6, 5, 4}));
  // Clearing the registration keeps the version from reaching later tests.
  ZqVersion::ClearHostProgramVersion();
}

}  // namespace
