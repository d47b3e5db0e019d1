// Reading the Word stand-in's scenario file.
#include "platform/word/scenariofile.h"

#include <sstream>
#include <string_view>
#include <vector>

#include "platform/registry/standin.h"

namespace Word {

namespace {

// Succeeds only when ReadScenarioDigits reads the text with the limit 9 and the result is at most
// max. On refusal *value is not written, so the setting keeps its default.
bool ParseCount(const std::string& text, int max, int* value) {
  int64_t result = 0;
  if (!ReadScenarioDigits(text, 9, &result) || result > max)
    return false;
  *value = static_cast<int>(result);
  return true;
}

// Only the exact texts "0" and "1" count as flags; "01", "true" or "1 " refuse the line.
bool ParseFlag(const std::string& text, bool* value) {
  if (text != "0" && text != "1")
    return false;
  *value = text == "1";
  return true;
}

// *code is written only when the hex text reads; the digits become an HRESULT through MakeHResult.
bool ParseCode(const std::string& text, HRESULT* code) {
  uint32_t result = 0;
  if (!ReadScenarioHex(text, &result))
    return false;
  *code = MakeHResult(result);
  return true;
}

// Case matters: "Natural" or "COM" refuse the rule, just as any other word does.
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

// Stops after six words, one more than the longest rule. A size check such as "== 5" therefore
// still catches a line with extra words, however many there are.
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
  // Callers pass at least three words. Instance and nth may be 0 to 1000000, and nth must be at
  // least 1. "*" becomes the empty member, which Enter matches against every member. A member
  // longer than 128 characters refuses the rule.
  if (!ParseCount(words[0], 1000000, instance) || !ParseCount(words[2], 1000000, nth) || *nth < 1)
    return false;
  *member = words[1] == "*" ? std::string() : words[1];
  return member->size() <= 128;
}

// "<instance> <milliseconds> save <text>" or "<instance> <milliseconds> quit".
bool ParseUserAction(const std::string& value, UserAction* action) {
  // Words keeps at most six words, so "quit" with anything after it refuses the line. Example: "2
  // 500 save  Hi there" takes the first "save " and keeps " Hi there". Only one blank is dropped;
  // further blanks and the rest of the line stay. "save" with nothing after it has no "save " and
  // is refused.
  const std::vector<std::string> words = Words(value);
  if (words.size() < 3 || !ParseCount(words[0], 1000000, &action->instance))
    return false;
  int after = 0;
  if (!ParseCount(words[1], kMaxUserActionDelay, &after))
    return false;
  action->afterMilliseconds = after;
  if (words[2] == "quit") {
    action->kind = UserAction::Kind::Quit;
    return words.size() == 3;
  }
  // The text is the rest of the line after "save" and one blank.
  const size_t save = value.find("save ");
  if (words[2] != "save" || save == std::string::npos)
    return false;
  action->kind = UserAction::Kind::SaveText;
  action->bytes = value.substr(save + 5);
  return true;
}

}  // namespace

bool ParseScenarioFile(const std::string& text, Scenario* scenario, ScenarioRefusal* refusal) {
  // Settings are gathered in a local scenario and moved out only at the end, which keeps *scenario
  // untouched on any refusal.
  Scenario parsed;
  std::string tooMany;  // the reason when a list of rules is full
  // Checked before each push, so a list holds at most `most` rules. The line that would add one
  // more refuses the file and records why.
  const auto full = [&](size_t count, size_t most, const char* what) {
    if (count >= most)
      tooMany = "more than " + std::to_string(most) + " " + what + " lines";
    return count >= most;
  };
  const auto setting = [&](const std::string& name, const std::string& value) {
    bool ok = true;
    if (name == "build") {
      ok = value.size() <= 64;
      // The value is stored even when too long; the refusal throws away parsed as a whole.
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
      // The rule is appended whatever ok says. A refusal discards parsed, so a half-read rule
      // never reaches *scenario.
      ok = words.size() == 5 && !full(parsed.failures.size(), kMaxScenarioFailures, "fail") &&
           ParseTarget(words, &rule.instance, &rule.member, &rule.nth) && ParseForm(words[3], &rule.form) &&
           ParseCode(words[4], &rule.code);
      rule.description = "Scripted failure";
      parsed.failures.push_back(rule);
    } else if (name == "close") {
      const std::vector<std::string> words = Words(value);
      UserClose close;
      ok = words.size() == 4 && ParseTarget(words, &close.instance, &close.member, &close.nth) &&
           ParseCode(words[3], &close.goneCode);
      // A later close line replaces an earlier one; only one scripted close is kept.
      parsed.userClose = close;
    } else if (name == "user") {
      UserAction action;
      ok = !full(parsed.userActions.size(), kMaxScenarioUserActions, "user") && ParseUserAction(value, &action);
      parsed.userActions.push_back(std::move(action));
    }
    return ok;
  };
  if (!ReadScenarioSettings(text, kMaxScenarioFileSize, setting, refusal)) {
    // A full list overrides whatever reason the settings reader gave, since that reader only sees
    // the lambda's false.
    if (refusal != nullptr && !tooMany.empty())
      refusal->reason = tooMany;
    return false;
  }
  *scenario = std::move(parsed);
  return true;
}

}  // namespace Word
