// Tests of the scratch folder's guarded clean-up: it removes only what lies inside the folder it made.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/file/scratchfolder_testing.h"

namespace {

// Each case goes through Remove in turn and must report whether it removed; after every case, the
// folder itself and the sibling beside it must still be directories.
TEST(ScratchFolder, RemovesOnlyWhatLiesInsideItself) {
  // Made before the inner folder and outliving it, so the last check shows that destroying the
  // inner one leaves other folders alone.
  ScratchFolder outer;
  std::string inner;
  {
    ScratchFolder scratch;
    inner = scratch.Path();
    ASSERT_EQ(mkdir((scratch / "sub").c_str(), 0700), 0);
    scratch.Write("sub/file", "x");
    // Its path begins with the folder's own path, so a check by string prefix alone would take it
    // for a path inside.
    const std::string sibling = scratch.Path() + "x";
    ASSERT_EQ(mkdir(sibling.c_str(), 0700), 0);
    struct Case {
      std::string path;
      bool removed;
    };
    // Order matters: sub/file goes before sub, so sub is empty by its turn; an absent name inside
    // still counts as removed, while relative names and paths climbing out are refused.
    const Case cases[] = {
        {"", false},
        {"/", false},
        {scratch.Path(), false},
        {scratch.Path() + "/", false},
        {scratch / ".", false},
        {scratch / "..", false},
        {scratch / "sub/../..", false},
        {scratch / "/sub", false},
        {sibling, false},
        {sibling + "/", false},
        {"sub", false},
        {scratch / "sub/file", true},
        {scratch / "sub", true},
        {scratch / "never-there", true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path);
      EXPECT_EQ(scratch.Remove(c.path), c.removed);
      EXPECT_TRUE(std::filesystem::is_directory(scratch.Path()));
      EXPECT_TRUE(std::filesystem::is_directory(sibling));
    }
    EXPECT_FALSE(std::filesystem::exists(scratch / "sub"));
  }
  EXPECT_FALSE(std::filesystem::exists(inner)) << "the folder itself goes at the end";
  EXPECT_TRUE(std::filesystem::is_directory(outer.Path()));
}

TEST(ScratchFolder, KnowsTheFoldersItMakes) {
  ScratchFolder scratch;
  EXPECT_TRUE(ScratchFolder::IsMadeByUs(scratch.Path()));
  const std::string link = scratch / "zqtest-linked";
  ASSERT_EQ(symlink(scratch.Path().c_str(), link.c_str()), 0);
  const std::string wrongName = scratch / "zqtest-short";
  ASSERT_EQ(mkdir(wrongName.c_str(), 0700), 0);
  for (const std::string& path : {std::string(), std::string("/"), std::string("/tmp"), link, wrongName,
                                  scratch.Path().substr(1), scratch / "zqtest-absent"})
    EXPECT_FALSE(ScratchFolder::IsMadeByUs(path)) << path;
}

}  // namespace
