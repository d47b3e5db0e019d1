// Tests of the scenario settings reader shared by the stand-ins.
#include "platform/registry/standin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(ReadScenarioSettings, GivesEachSettingLineInOrder) {
  const struct {
    const char* name;
    std::string text;
    bool read;
    std::vector<std::string> settings;  // "name|value", up to where reading stopped
  } cases[] = {
      {"lines", "a=1\nb=2", true, {"a|1", "b|2"}},
      {"CR before the line end, and only there", "a=1\r\nb=x\ry\r\n", true, {"a|1", "b|x\ry"}},
      {"comments and empty lines", "# a=1\n\n\r\nb=2\n#", true, {"b|2"}},
      {"the name ends at the first =", "a=b=c\n=\nx=", true, {"a|b=c", "|", "x|"}},
      {"a line without =", "a=1\nbad\nc=3", false, {"a|1"}},
      {"a blank line is not empty", "a=1\n \n", false, {"a|1"}},
      {"the setting refuses", "a=1\nstop=\nc=3", false, {"a|1", "stop|"}},
      {"empty", "", true, {}},
      {"at the size limit", "a=" + std::string(14, 'x'), true, {"a|" + std::string(14, 'x')}},
      {"over the size limit", "a=" + std::string(15, 'x'), false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> settings;
    const bool read = ReadScenarioSettings(c.text, 16, [&](const std::string& name, const std::string& value) {
      settings.push_back(name + "|" + value);
      return name != "stop";
    });
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(settings, c.settings);
  }
}
