// Tests of the save-file dialog layer: the headless production answer and the scripted dialog's scope.
#include "platform/filedialog/filedialog.h"

#include <gtest/gtest.h>

#include "platform/filedialog/filedialog_testing.h"

namespace ZqFileDialog {
namespace {

SaveFileDialogRequest Request(const std::string& title) {
  SaveFileDialogRequest request;
  request.defaultExtension = "dot";
  request.flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT;
  request.filter = "Templates|*.dot||";
  request.title = title;
  request.initialFolder = "/srv/templates";
  return request;
}

TEST(SaveFileDialog, ProductionIsCancelledAndTheScopedDialogAnswersUntilItEnds) {
  std::string chosen = "untouched";
  EXPECT_FALSE(ShowSaveFileDialog(Request("first"), chosen));
  EXPECT_EQ(chosen, "untouched");

  {
    ScopedSaveFileDialog outer("/tmp/outer.dot");
    {
      ScopedSaveFileDialog inner;  // cancels until told a path
      EXPECT_FALSE(ShowSaveFileDialog(Request("cancelled"), chosen));
      EXPECT_EQ(chosen, "untouched");
      inner.Answer("/tmp/inner.dot");
      EXPECT_TRUE(ShowSaveFileDialog(Request("confirmed"), chosen));
      EXPECT_EQ(chosen, "/tmp/inner.dot");
      ASSERT_EQ(inner.Requests().size(), 2u);
      EXPECT_EQ(inner.Requests()[0].title, "cancelled");
    }
    // The inner dialog's end puts the outer one back.
    EXPECT_TRUE(ShowSaveFileDialog(Request("outer"), chosen));
    EXPECT_EQ(chosen, "/tmp/outer.dot");
    ASSERT_EQ(outer.Requests().size(), 1u);
    const SaveFileDialogRequest seen = outer.Requests()[0];
    EXPECT_EQ(seen.defaultExtension, "dot");
    EXPECT_EQ(seen.flags, 0x6u);
    EXPECT_EQ(seen.filter, "Templates|*.dot||");
    EXPECT_EQ(seen.title, "outer");
    EXPECT_EQ(seen.initialFolder, "/srv/templates");
  }

  // Back to the production form.
  chosen = "untouched";
  EXPECT_FALSE(ShowSaveFileDialog(Request("last"), chosen));
  EXPECT_EQ(chosen, "untouched");
}

}  // namespace
}  // namespace ZqFileDialog
