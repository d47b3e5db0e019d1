// Tests of the version-string numbers.
#include "libraries/zqwendmarksharedlib/versionutils.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "libraries/errors/zqexception.h"

namespace {

TEST(VersionUtilsTest, PartsOfFourPartVersions) {
  struct Case {
    const char* version;
    int32_t parts[4];
  };
  // Atol32 skips leading blanks, reads a sign, stops at the first non-digit and clamps, so " 7x"
  // gives 7 and "99999999999" gives INT32_MAX.
  const Case cases[] = {
      {"1.2.3.4", {1, 2, 3, 4}}, {"1.2.3.4.", {1, 2, 3, 4}},  // an empty last piece is not a part
      {"1..3.4", {1, 0, 3, 4}},  {"124.316.0.12", {124, 316, 0, 12}},
      {"....", {0, 0, 0, 0}},    {" 7x.-2.+3.99999999999", {7, -2, 3, INT32_MAX}},
  };
  for (const Case& c : cases) {
    for (short part = 0; part < 4; ++part) {
      EXPECT_EQ(GetVersionPart(c.version, part), c.parts[part]) << c.version << " part " << part;
    }
    EXPECT_EQ(GetMinorVersion(c.version), c.parts[1]) << c.version;
  }
}

TEST(VersionUtilsTest, OtherShapesAreInvalid) {
  // Only a single empty last piece is dropped, so "1.2.3.4.." still has five parts and
  // "1.2.3.4.5." has five; the message repeats the version unchanged, even when it is empty.
  for (const char* version : {"1.2.3", "", "12", "1.2.3.4.5", "1.2.3.4..", "1.2.3.4.5."}) {
    try {
      GetVersionPart(version, 0);
      ADD_FAILURE() << "no exception for " << version;
    } catch (const CZqException& e) {
      EXPECT_EQ(e.GetErrorText(), std::string("Invalid version string: ") + version);
    }
  }
  EXPECT_THROW(GetMinorVersion("1.2"), CZqException);
  EXPECT_THROW(GetVersionPart("1.2.3.4", 4), std::out_of_range);
  EXPECT_THROW(GetVersionPart("1.2.3.4", -1), std::out_of_range);
}

TEST(VersionUtilsTest, MajorVersion) {
  // Anything before the first dot that is not a number gives 0, as with ".5" and "x.1"; a sign is
  // kept, so "-3.1" gives -3.
  const std::pair<const char*, int32_t> cases[] = {{"12", 0},  {"12.5", 12}, {"124.316.0.1", 124}, {".5", 0},
                                                   {"x.1", 0}, {"", 0},      {"-3.1", -3}};
  for (const auto& [version, major] : cases) {
    EXPECT_EQ(GetMajorVersion(version), major) << version;
  }
}

}  // namespace
