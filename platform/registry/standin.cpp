// A stand-in's registration and the reading of its scenario file.
#include "platform/registry/standin.h"

#include <charconv>
#include <sstream>

#include "platform/file/cfile.h"
#include "platform/registry/registry.h"
#include "platform/winerror/winerror.h"

bool ReadStandInRegistration(const std::string& keyPath, StandInRegistration* registration) {
  RegistryKey key;
  if (key.Open(RegistryRoot::ClassesRoot, keyPath) != ERROR_SUCCESS)
    return false;
  StandInRegistration read;
  key.QueryValue("Scenario", read.scenarioPath);
  key.QueryValue("Journal", read.journalPath);
  *registration = std::move(read);
  return true;
}

bool ReadScenarioText(const std::string& path, size_t maxSize, std::string* text) {
  CFile file;
  if (!file.Open(path, CFile::modeRead | CFile::shareDenyNone))
    return false;
  try {
    const uint64_t length = file.GetLength();
    if (length > maxSize)
      return false;
    text->assign(static_cast<size_t>(length), '\0');
    const UINT read = text->empty() ? 0 : file.Read(text->data(), static_cast<UINT>(length));
    text->resize(read);
  } catch (const CException&) {
    return false;
  }
  return true;
}

bool ReadScenarioSettings(std::string_view text, size_t maxSize, const ScenarioSetting& setting) {
  if (text.size() > maxSize)
    return false;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    if (line.empty() || line[0] == '#')
      continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos || !setting(line.substr(0, equals), line.substr(equals + 1)))
      return false;
  }
  return true;
}

bool ReadScenarioDigits(std::string_view text, size_t maxDigits, int64_t* value) {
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
  if (text.size() < 3 || text.size() > 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
    return false;
  uint32_t result = 0;
  const char* end = text.data() + text.size();
  const auto parsed = std::from_chars(text.data() + 2, end, result, 16);
  if (parsed.ec != std::errc() || parsed.ptr != end)
    return false;
  *value = result;
  return true;
}
