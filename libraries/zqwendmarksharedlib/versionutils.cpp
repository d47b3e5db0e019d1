// Four-part version strings ("major.minor.x.y") and their numbers.
#include "libraries/zqwendmarksharedlib/versionutils.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "libraries/errors/zqexception.h"
#include "libraries/zqdatautilitieslib/stringutils.h"

namespace {

// atol as on the system's 32-bit platform: leading blanks, an optional sign and
// the digits that follow; out-of-range values are clamped.
int32_t ToLong32(const std::string& text) {
  size_t pos = text.find_first_not_of(" \t\n\v\f\r");
  if (pos == std::string::npos) {
    return 0;
  }
  bool negative = false;
  if (text[pos] == '+' || text[pos] == '-') {
    negative = text[pos++] == '-';
  }
  int64_t value = 0;
  const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    value = std::min<int64_t>(value * 10 + (text[pos] - '0'), limit);
  }
  return static_cast<int32_t>(negative ? -value : value);
}

}  // namespace

int32_t GetVersionPart(const std::string& version, short part) {
  std::vector<std::string> parts;
  SplitString(version.c_str(), ".", parts);
  if (parts.size() != 4) {
    ZQ_THROW("Invalid version string: %s", version.c_str());
  }
  return ToLong32(parts.at(static_cast<size_t>(part)));
}

int32_t GetMajorVersion(const std::string& version) {
  const size_t dot = version.find('.');
  return dot == std::string::npos ? 0 : ToLong32(version.substr(0, dot));
}

int32_t GetMinorVersion(const std::string& version) { return GetVersionPart(version, 1); }
