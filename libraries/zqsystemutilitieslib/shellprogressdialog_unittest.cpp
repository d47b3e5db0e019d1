// Tests of the shell progress dialog wrapper over the recording fake.
#include "libraries/zqsystemutilitieslib/shellprogressdialog.h"
#include "platform/progress/progress_testing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Calls = std::vector<std::string>;

// shellVersion is the version the fakes report, requested is passed to Start, and inEffect is what
// GetFlags must answer afterwards.
struct FlagCase {
  int shellVersion;
  DWORD requested;
  DWORD inEffect;
  Calls calls;
};

class ShellProgressFlags : public testing::TestWithParam<FlagCase> {};

TEST_P(ShellProgressFlags, StartAdaptsTheFlagsToTheShell) {
  const FlagCase& c = GetParam();
  FakeProgressDialogs fakes(c.shellVersion);
  CShellProgressDialog dialog;
  EXPECT_EQ(dialog.Start(nullptr, c.requested, "Please Wait", "Attempting to cancel..."), S_OK);
  EXPECT_EQ(dialog.GetFlags(), c.inEffect);
  EXPECT_EQ(fakes.Calls(), c.calls);
}

// 0x1C on version 10 becomes 0x2C. On version 5, 0x60 loses its marquee and NOCANCEL and becomes
// 0x10, and because NOCANCEL was requested the cancel message is set.
INSTANTIATE_TEST_SUITE_P(
    Shells, ShellProgressFlags,
    testing::Values(
        // No progress bar becomes a marquee on a new shell.
        FlagCase{10, 0x1C, 0x2C, {"StartProgressDialog 0x2c", "SetTitle Please Wait"}},
        FlagCase{10, 0x6C, 0x6C, {"StartProgressDialog 0x6c", "SetTitle Please Wait"}},
        // An old shell has no marquee and always keeps Cancel, showing the
        // cancel message instead; its animation is set.
        FlagCase{5,
                 0x60,
                 0x10,
                 {"StartProgressDialog 0x10", "SetTitle Please Wait", "SetAnimation 165",
                  "SetCancelMsg Attempting to cancel..."}},
        FlagCase{5, 0x1C, 0x1C, {"StartProgressDialog 0x1c", "SetTitle Please Wait", "SetAnimation 165"}}));

// Without Start, every call is refused or answers its neutral value, and nothing reaches a dialog:
// the fake records no calls.
TEST(CShellProgressDialog, WithoutARunningDialogCallsAreRefused) {
  FakeProgressDialogs fakes;
  CShellProgressDialog dialog;
  EXPECT_EQ(dialog.SetLine(1, "Please wait for remote application..."), E_POINTER);
  EXPECT_EQ(dialog.SetLine(3, std::string("text"), TRUE), E_POINTER);
  EXPECT_EQ(dialog.SetCancelMsg("x"), E_POINTER);
  EXPECT_FALSE(dialog.HasUserCancelled());
  EXPECT_EQ(dialog.Stop(), S_OK);
  EXPECT_TRUE(fakes.Calls().empty());
}

TEST(CShellProgressDialog, LinesCancelAndStop) {
  FakeProgressDialogs fakes;
  CShellProgressDialog dialog;
  ASSERT_EQ(dialog.Start(nullptr, 0x2C, "Pelmora", "Cancelling, please wait..."), S_OK);
  // Drops the calls made by Start, so only the calls below are compared.
  fakes.ClearCalls();
  EXPECT_EQ(dialog.SetLine(2, "Trying in %d second%s...", 5, "s"), S_OK);
  EXPECT_EQ(dialog.SetLine(3, std::string("C:\\data\\file.txt"), TRUE), S_OK);
  EXPECT_EQ(dialog.SetCancelMsg("Cancelling, please wait..."), S_OK);
  EXPECT_FALSE(dialog.HasUserCancelled());
  fakes.PressCancel();
  EXPECT_TRUE(dialog.HasUserCancelled());
  EXPECT_EQ(dialog.Stop(), S_OK);
  EXPECT_EQ(dialog.GetFlags(), 0u);
  // Cancel was pressed, but once stopped there is no dialog to ask, so the answer is FALSE.
  EXPECT_FALSE(dialog.HasUserCancelled());
  // The last field of each SetLine record is compactPath: 0 for the printf form and 1 as passed to
  // the string form.
  EXPECT_EQ(fakes.Calls(), (Calls{"SetLine 2 Trying in 5 seconds... 0", "SetLine 3 C:\\data\\file.txt 1",
                                  "SetCancelMsg Cancelling, please wait...", "StopProgressDialog"}));
  EXPECT_EQ(fakes.LiveDialogs(), 0);
}

TEST(CShellProgressDialog, RestartStopsTheRunningDialogFirst) {
  FakeProgressDialogs fakes;
  CShellProgressDialog dialog;
  ASSERT_EQ(dialog.Start(nullptr, 0x2C, "A", ""), S_OK);
  ASSERT_EQ(dialog.Start(nullptr, 0x2C, "B", ""), S_OK);
  EXPECT_EQ(fakes.Calls(), (Calls{"StartProgressDialog 0x2c", "SetTitle A", "StopProgressDialog",
                                  "StartProgressDialog 0x2c", "SetTitle B"}));
  // Only one dialog is alive, so the first one was released, not just stopped.
  EXPECT_EQ(fakes.LiveDialogs(), 1);
}

// A failed create answers E_POINTER without any call. A failed start answers its own error after a
// StopProgressDialog, and neither leaves a dialog behind.
TEST(CShellProgressDialog, FailuresToMakeOrStartLeaveNoDialog) {
  FakeProgressDialogs fakes;
  CShellProgressDialog dialog;
  fakes.SetCreateFails(true);
  EXPECT_EQ(dialog.Start(nullptr, 0x2C, "T", ""), E_POINTER);
  EXPECT_EQ(dialog.SetLine(1, "x"), E_POINTER);

  fakes.SetCreateFails(false);
  fakes.SetStartResult(E_FAIL);
  EXPECT_EQ(dialog.Start(nullptr, 0x2C, "T", ""), E_FAIL);
  EXPECT_EQ(dialog.GetFlags(), 0u);
  EXPECT_EQ(dialog.SetLine(1, "x"), E_POINTER);
  EXPECT_EQ(fakes.Calls(), (Calls{"StartProgressDialog 0x2c", "StopProgressDialog"}));
  EXPECT_EQ(fakes.LiveDialogs(), 0);
}

}  // namespace
