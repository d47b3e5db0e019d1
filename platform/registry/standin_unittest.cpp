// Tests of the scenario settings and number readers shared by the stand-ins.
#include "platform/registry/standin.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

TEST(ReadScenarioSettings, GivesEachSettingLineInOrderAndSaysWhereItStopped) {
  // A refusal by the setting ends with this text after the quoted "name=value".
  const std::string kRefused = "\" is out of range, does not parse or is out of place";
  const struct {
    const char* name;
    std::string text;
    bool read;
    std::vector<std::string> settings;  // "name|value", up to where reading stopped
    std::string refusal;                // "<line>: <reason>" when refused
  } cases[] = {
      {"lines", "a=1\nb=2", true, {"a|1", "b|2"}, ""},
      {"CR before the line end, and only there", "a=1\r\nb=x\ry\r\n", true, {"a|1", "b|x\ry"}, ""},
      {"comments and empty lines", "# a=1\n\n\r\nb=2\n#", true, {"b|2"}, ""},
      {"the name ends at the first =", "a=b=c\n=\nx=", true, {"a|b=c", "|", "x|"}, ""},
      {"a line without =", "a=1\nbad\nc=3", false, {"a|1"}, "2: no \"=\" in \"bad\""},
      {"a blank line is not empty", "a=1\n \n", false, {"a|1"}, "2: no \"=\" in \" \""},
      {"the setting refuses", "#\n\na=1\r\nstop=x\nc=3", false, {"a|1", "stop|x"}, "4: \"stop=x" + kRefused},
      {"a long value is quoted in part",
       "stop=" + std::string(100, 'v'),
       false,
       {"stop|" + std::string(100, 'v')},
       "1: \"stop=" + std::string(80, 'v') + "..." + kRefused},
      {"empty", "", true, {}, ""},
      {"at the size limit", "a=" + std::string(126, 'x'), true, {"a|" + std::string(126, 'x')}, ""},
      {"over the size limit", "a=" + std::string(127, 'x'), false, {}, "0: it is larger than 128 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> settings;
    ScenarioRefusal refusal;
    const bool read = ReadScenarioSettings(
        c.text, 128,
        [&](const std::string& name, const std::string& value) {
          settings.push_back(name + "|" + value);
          // Returning false for "stop" ends reading after that setting is recorded, so the list
          // shows where reading stopped.
          return name != "stop";
        },
        &refusal);
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(settings, c.settings);
    // The refusal is compared only when reading failed.
    EXPECT_EQ(read ? "" : std::to_string(refusal.line) + ": " + refusal.reason, c.refusal);
  }
}

TEST(ReadScenarioNumbers, ReadDecimalDigitsAndHexPatterns) {
  struct Case {
    const char* text;
    bool digits;  // read by ReadScenarioDigits with at most 3 digits
    int64_t digitsValue;
    bool hex;
    uint32_t hexValue;
  };
  const Case cases[] = {
      {"0", true, 0, false, 0},
      {"007", true, 7, false, 0},
      {"999", true, 999, false, 0},
      {"1000", false, 0, false, 0},  // one digit too many
      {"", false, 0, false, 0},
      {"-1", false, 0, false, 0},
      {"+1", false, 0, false, 0},
      {"1 ", false, 0, false, 0},
      {"0x", false, 0, false, 0},
      {"0x0", false, 0, true, 0},
      {"0XaB", false, 0, true, 0xAB},
      {"0x80004005", false, 0, true, 0x80004005u},
      {"0xFFFFFFFF", false, 0, true, 0xFFFFFFFFu},
      {"0x100000000", false, 0, false, 0},  // more than eight hex digits
      {"0x-1", false, 0, false, 0},
      {"0x+1", false, 0, false, 0},
      {"0x0x1", false, 0, false, 0},
      {"0x1g", false, 0, false, 0},
      {"x12", false, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The sentinels -5 and 5 show that a failed read leaves the value untouched.
    int64_t digits = -5;
    // With maxDigits 3, "1000" fails on its length alone.
    EXPECT_EQ(ReadScenarioDigits(c.text, 3, &digits), c.digits);
    EXPECT_EQ(digits, c.digits ? c.digitsValue : -5);
    uint32_t hex = 5;
    EXPECT_EQ(ReadScenarioHex(c.text, &hex), c.hex);
    EXPECT_EQ(hex, c.hex ? c.hexValue : 5u);
  }
  int64_t wide = 0;
  // Ten digits, above the 32-bit range, read with maxDigits 10.
  EXPECT_TRUE(ReadScenarioDigits("9999999999", 10, &wide));
  EXPECT_EQ(wide, 9999999999);
}
