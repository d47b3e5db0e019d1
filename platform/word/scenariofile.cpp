// Reading the Word stand-in's scenario file.
#include "platform/word/scenariofile.h"

#include <sstream>
#include <string_view>
#include <vector>

#include "platform/registry/standin.h"

namespace Word {

namespace {

bool ParseCount(const std::string& text, int max, int* value) {
  int64_t result = 0;
  if (!ReadScenarioDigits(text, 9, &result) || result > max)
    return false;
  *value = static_cast<int>(result);
  return true;
}

bool ParseFlag(const std::string& text, bool* value) {
  if (text != "0" && text != "1")
    return false;
  *value = text == "1";
  return true;
}

bool ParseCode(const std::string& text, HRESULT* code) {
  uint32_t result = 0;
  if (!ReadScenarioHex(text, &result))
    return false;
  *code = MakeHResult(result);
  return true;
}

bool ParseForm(const std::string& text, FailureForm* form) {
  if (text == "natural")
    *form = FailureForm::Natural;
  else if (text == "dispatch")
    *form = FailureForm::DispatchException;
  else if (text == "ole")
    *form = FailureForm::OleException;
  else if (text == "com")
    *form = FailureForm::ComError;
  else
    return false;
  return true;
}

std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  std::string word;
  while (in >> word && words.size() <= 5)
    words.push_back(word);
  return words;
}

// "<instance> <member or *> <nth>" of a rule.
bool ParseTarget(const std::vector<std::string>& words, int* instance, std::string* member, int* nth) {
  if (!ParseCount(words[0], 1000000, instance) || !ParseCount(words[2], 1000000, nth) || *nth < 1)
    return false;
  *member = words[1] == "*" ? std::string() : words[1];
  return member->size() <= 128;
}

}  // namespace

bool ParseScenarioFile(const std::string& text, Scenario* scenario) {
  Scenario parsed;
  const auto setting = [&](const std::string& name, const std::string& value) {
    bool ok = true;
    if (name == "build") {
      ok = value.size() <= 64;
      parsed.build = value;
    } else if (name == "failingProbes") {
      ok = ParseCount(value, 1000, &parsed.failingProbes);
    } else if (name == "printingStatus") {
      ok = ParseCount(value, 1000, &parsed.printingStatus);
    } else if (name == "connectionPoint") {
      ok = ParseFlag(value, &parsed.connectionPoint);
    } else if (name == "factoryFails") {
      ok = ParseFlag(value, &parsed.factoryFails);
    } else if (name == "contentRange") {
      ok = ParseFlag(value, &parsed.contentRange);
    } else if (name == "goneCode") {
      ok = ParseCode(value, &parsed.goneCode);
    } else if (name == "fail") {
      const std::vector<std::string> words = Words(value);
      InjectedFailure rule;
      ok = words.size() == 5 && parsed.failures.size() < kMaxScenarioFailures &&
           ParseTarget(words, &rule.instance, &rule.member, &rule.nth) && ParseForm(words[3], &rule.form) &&
           ParseCode(words[4], &rule.code);
      rule.description = "Scripted failure";
      parsed.failures.push_back(rule);
    } else if (name == "close") {
      const std::vector<std::string> words = Words(value);
      UserClose close;
      ok = words.size() == 4 && ParseTarget(words, &close.instance, &close.member, &close.nth) &&
           ParseCode(words[3], &close.goneCode);
      parsed.userClose = close;
    }
    return ok;
  };
  if (!ReadScenarioSettings(text, kMaxScenarioFileSize, setting))
    return false;
  *scenario = std::move(parsed);
  return true;
}

}  // namespace Word
