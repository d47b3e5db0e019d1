// Tests of the locale table and of the environment's choice of the user's locale.
#include "platform/locale/userlocale.h"
#include "platform/locale/locale_testing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace {

// Each name is looked up on its own. The cases show that letter case, the separator ('-' or '_'),
// a codeset suffix and an "@" modifier do not change the match. A bare language ("de"), an
// unlisted pairing ("de_AT"), "C", "POSIX" and the empty string find nothing.
TEST(LocaleTableTest, FindsLocalesByTheirSpellings) {
  struct Case {
    const char* name;
    LCID lcid;  // 0: not in the table
  };
  const Case cases[] = {
      {"en_US", 1033},
      {"en-US", 1033},
      {"EN_us.UTF-8", 1033},
      {"de_DE.UTF-8@euro", 1031},
      {"en_GB.ISO-8859-1", 2057},
      {"fr_FR", 1036},
      {"C", 0},
      {"POSIX", 0},
      {"de", 0},
      {"de_AT", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    const LocaleEntry* entry = FindLocaleEntry(c.name);
    // A miss is compared as 0, so one expectation covers hits and misses, and the streamed name
    // tells which spelling failed.
    EXPECT_EQ(entry ? entry->lcid : 0, c.lcid) << c.name;
  }
}

// Sets the three variables for one test and restores them afterwards.
class LocaleEnvironmentTest : public testing::Test {
 protected:
  // Records each variable before the test changes it. std::nullopt marks one that was unset, and
  // TearDown restores that by unsetting it rather than setting it empty.
  void SetUp() override {
    for (int i = 0; i < 3; ++i) {
      const char* value = std::getenv(kNames[i]);
      saved_[i] = value ? std::optional<std::string>(value) : std::nullopt;
    }
  }
  void TearDown() override {
    for (int i = 0; i < 3; ++i)
      Set(kNames[i], saved_[i] ? saved_[i]->c_str() : nullptr);
  }
  // A null value unsets the variable, so a case can leave a variable absent rather than empty.
  static void Set(const char* name, const char* value) {
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  static constexpr const char* kNames[3] = {"LC_ALL", "LC_TIME", "LANG"};
  std::optional<std::string> saved_[3];
};

// Traced cases: with LC_ALL empty, "fr_FR.UTF-8" in LC_TIME wins (1036), and with all three unset
// the result is 1033. LC_ALL "C" gives 1033 although LC_TIME and LANG name de_DE, and an unknown
// LC_ALL "xx_YY" also gives 1033 instead of falling back to LANG.
TEST_F(LocaleEnvironmentTest, LcAllThenLcTimeThenLang) {
  struct Case {
    const char* lcAll;
    const char* lcTime;
    const char* lang;
    LCID lcid;
  };
  const Case cases[] = {
      {"de_DE.UTF-8", "fr_FR", "en_GB", 1031}, {"", "fr_FR.UTF-8", "en_GB", 1036}, {nullptr, nullptr, "en_GB", 2057},
      {nullptr, nullptr, nullptr, 1033},       {"C", "de_DE", "de_DE", 1033},      {"xx_YY", nullptr, "de_DE", 1033},
  };
  // One source serves every case, so the later cases pass only if GetUserDefaultLcid reads the
  // variables again on each call.
  EnvironmentLocaleSource source;
  for (const Case& c : cases) {
    Set("LC_ALL", c.lcAll);
    Set("LC_TIME", c.lcTime);
    Set("LANG", c.lang);
    EXPECT_EQ(source.GetUserDefaultLcid(), c.lcid) << (c.lcAll ? c.lcAll : "-") << " " << (c.lang ? c.lang : "-");
  }
}

TEST_F(LocaleEnvironmentTest, ItemsOfTheChosenLocale) {
  Set("LC_ALL", "de_DE.UTF-8");
  EnvironmentLocaleSource source;
  std::string text;
  DWORD error = 0;
  ASSERT_TRUE(source.GetUserLocaleInfo(LOCALE_SSHORTDATE, text, error));
  EXPECT_EQ(text, "dd.MM.yyyy");
  ASSERT_TRUE(source.GetUserLocaleInfo(LOCALE_STIMEFORMAT, text, error));
  EXPECT_EQ(text, "HH:mm:ss");
  // An item the locale does not have fails and leaves its error code in error.
  EXPECT_FALSE(source.GetUserLocaleInfo(0x9999, text, error));
  EXPECT_EQ(error, 1004u);
}

TEST(FakeLocaleSourceTest, ReplacedItemsAndFailures) {
  FakeLocaleSource fake(DefaultLocaleEntry());
  fake.SetItem(LOCALE_SSHORTDATE, "d.M.yy");
  // Installs the fake as the source that GetLocaleSource hands out, so the calls below reach it.
  SetLocaleSource(&fake);
  std::string text;
  DWORD error = 0;
  EXPECT_TRUE(GetLocaleSource().GetUserLocaleInfo(LOCALE_SSHORTDATE, text, error));
  EXPECT_EQ(text, "d.M.yy");
  EXPECT_TRUE(GetLocaleSource().GetUserLocaleInfo(LOCALE_STIMEFORMAT, text, error));
  // Items not replaced by SetItem come from the entry the fake was built on.
  EXPECT_EQ(text, "h:mm:ss tt");
  // After FailWith, every call fails with that code, even for an item that was set.
  fake.FailWith(87);
  EXPECT_FALSE(GetLocaleSource().GetUserLocaleInfo(LOCALE_SSHORTDATE, text, error));
  EXPECT_EQ(error, 87u);
  // Uninstalls the local fake before it leaves scope, after which GetLocaleSource hands back
  // another source.
  SetLocaleSource(nullptr);
  EXPECT_NE(&GetLocaleSource(), &fake);
}

}  // namespace
