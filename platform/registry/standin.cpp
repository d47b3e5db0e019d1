// A stand-in's registration and the reading of its scenario file.
#include "platform/registry/standin.h"

#include <charconv>
#include <cstdio>
#include <sstream>

#include "platform/file/cfile.h"
#include "platform/registry/registry.h"
#include "platform/winerror/winerror.h"
#include "platform/zqutils/zqutils.h"

namespace {

// A null refusal is allowed, and the reason is then dropped.
void Refuse(ScenarioRefusal* refusal, size_t line, std::string reason) {
  if (refusal != nullptr)
    *refusal = ScenarioRefusal{line, std::move(reason)};
}

// A setting's value as a refusal quotes it: its first 80 bytes.
std::string Excerpt(const std::string& value) {
  constexpr size_t kMost = 80;
  // For example, a 100-byte value is quoted as its first 80 bytes and "...", 83 bytes in all.
  return value.size() <= kMost ? value : value.substr(0, kMost) + "...";
}

std::string TooLarge(size_t maxSize) { return "it is larger than " + std::to_string(maxSize) + " bytes"; }

}  // namespace

bool ReadStandInRegistration(const std::string& keyPath, StandInRegistration* registration) {
  RegistryKey key;
  if (key.Open(RegistryRoot::ClassesRoot, keyPath) != ERROR_SUCCESS)
    return false;
  StandInRegistration read;
  // Results are ignored: a missing value leaves its field empty, and only a missing key fails.
  key.QueryValue("Scenario", read.scenarioPath);
  key.QueryValue("Journal", read.journalPath);
  *registration = std::move(read);
  return true;
}

bool ReadScenarioText(const std::string& path, size_t maxSize, std::string* text, ScenarioRefusal* refusal) {
  CFile file;
  if (!file.Open(path, CFile::modeRead | CFile::shareDenyNone)) {
    Refuse(refusal, 0, "it cannot be opened");
    return false;
  }
  try {
    const uint64_t length = file.GetLength();
    // Checked before the buffer is allocated, so an oversized file is never read into memory.
    if (length > maxSize) {
      Refuse(refusal, 0, TooLarge(maxSize));
      return false;
    }
    text->assign(static_cast<size_t>(length), '\0');
    // An empty file skips Read; a Read returning fewer bytes than the length leaves text cut to
    // what arrived.
    const UINT read = text->empty() ? 0 : file.Read(text->data(), static_cast<UINT>(length));
    text->resize(read);
  } catch (const CException&) {
    Refuse(refusal, 0, "it cannot be read");
    return false;
  }
  return true;
}

bool ReadScenarioSettings(std::string_view text, size_t maxSize, const ScenarioSetting& setting,
                          ScenarioRefusal* refusal) {
  // The whole text is checked first, so an oversized text never calls setting.
  if (text.size() > maxSize) {
    Refuse(refusal, 0, TooLarge(maxSize));
    return false;
  }
  std::istringstream in{std::string(text)};
  std::string line;
  // number counts every line, comments and empty lines included, so a refusal names the line as it
  // stands in the file.
  for (size_t number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    // A line of spaces is not empty, so it must hold "=".
    if (line.empty() || line[0] == '#')
      continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) {
      Refuse(refusal, number, "no \"=\" in \"" + Excerpt(line) + "\"");
      return false;
    }
    const std::string name = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    if (!setting(name, value)) {
      Refuse(refusal, number,
             "\"" + Excerpt(name) + "=" + Excerpt(value) + "\" is out of range, does not parse or is out of place");
      return false;
    }
  }
  return true;
}

void ReportRefusedScenario(const char* application, const std::string& path, const ScenarioRefusal& refusal) {
  const std::string where = refusal.line == 0 ? std::string() : "line " + std::to_string(refusal.line) + ": ";
  const std::string text = std::string(application) + " stand-in: the scenario file " + path + " is refused (" + where +
                           refusal.reason + "); " + application + " is not started";
  std::fprintf(stderr, "%s\n", text.c_str());
  // Flushing puts the line out at once even when standard error is buffered.
  std::fflush(stderr);
  Log("%s", text.c_str());
}

bool ReadScenarioDigits(std::string_view text, size_t maxDigits, int64_t* value) {
  // At most 18 digits keeps result below 10^18, under the int64_t maximum of about 9.22 times
  // 10^18, so the sum cannot overflow.
  if (text.empty() || text.size() > maxDigits || maxDigits > 18)
    return false;
  int64_t result = 0;
  for (const char c : text) {
    if (c < '0' || c > '9')
      return false;
    result = result * 10 + (c - '0');
  }
  *value = result;
  return true;
}

bool ReadScenarioHex(std::string_view text, uint32_t* value) {
  // Lengths 3 to 10 are "0x" followed by one to eight hex digits, so the value fits 32 bits.
  if (text.size() < 3 || text.size() > 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
    return false;
  uint32_t result = 0;
  const char* end = text.data() + text.size();
  const auto parsed = std::from_chars(text.data() + 2, end, result, 16);
  // from_chars takes no sign, and the end check rejects trailing text: "0x0x1" stops after the
  // first 0.
  if (parsed.ec != std::errc() || parsed.ptr != end)
    return false;
  *value = result;
  return true;
}
