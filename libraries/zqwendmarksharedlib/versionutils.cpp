// Four-part version strings ("major.minor.x.y") and their numbers.
#include "libraries/zqwendmarksharedlib/versionutils.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "libraries/errors/zqexception.h"
#include "libraries/zqdatautilitieslib/stringutils.h"

// SplitString drops an empty last piece but keeps empty inner pieces, so "1.2.3.4." has four parts
// and "...." has four empty parts, each read as 0.
int32_t GetVersionPart(const std::string& version, short part) {
  std::vector<std::string> parts;
  SplitString(version.c_str(), ".", parts);
  if (parts.size() != 4) {
    ZQ_THROW("Invalid version string: %s", version.c_str());
  }
  // at() throws std::out_of_range for a part outside 0 to 3, including a negative part, which
  // turns into a huge size_t.
  return Atol32(parts.at(static_cast<size_t>(part)));
}

// Unlike GetVersionPart, the shape of the version is not checked: "12.5" gives 12 and "12" gives
// 0.
int32_t GetMajorVersion(const std::string& version) {
  const size_t dot = version.find('.');
  return dot == std::string::npos ? 0 : Atol32(version.substr(0, dot));
}

int32_t GetMinorVersion(const std::string& version) { return GetVersionPart(version, 1); }
