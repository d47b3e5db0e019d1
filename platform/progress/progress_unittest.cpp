// Tests of where progress dialogs come from: the headless production form and the scoped test forms.
#include "platform/progress/progressdialog.h"

#include <gtest/gtest.h>

#include "platform/progress/progress_testing.h"

namespace {

// The production form: a headless dialog that accepts everything and is never cancelled.
void ExpectProductionForm() {
  EXPECT_EQ(GetShellMajorVersion(), 10);
  std::unique_ptr<ProgressDialog> dialog = CreateProgressDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->StartProgressDialog(nullptr, PROGDLG_NORMAL), S_OK);
  EXPECT_EQ(dialog->SetLine(1, "text", FALSE), S_OK);
  EXPECT_FALSE(dialog->HasUserCancelled());
}

TEST(ProgressDialogTest, OverridesNestAndEachPutsBackWhatItReplaced) {
  ExpectProductionForm();
  {
    FakeProgressDialogs fakes(6);
    EXPECT_EQ(GetShellMajorVersion(), 6);
    {
      const ScopedProgressDialogFactory none([] { return std::unique_ptr<ProgressDialog>(); }, 5);
      EXPECT_EQ(GetShellMajorVersion(), 5);
      EXPECT_EQ(CreateProgressDialog(), nullptr);
    }
    EXPECT_EQ(GetShellMajorVersion(), 6);
    std::unique_ptr<ProgressDialog> dialog = CreateProgressDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->SetTitle("Pelmora");
    fakes.PressCancel();
    EXPECT_TRUE(dialog->HasUserCancelled());
    EXPECT_EQ(fakes.Calls(), std::vector<std::string>({"SetTitle Pelmora"}));
  }
  ExpectProductionForm();
}

}  // namespace
