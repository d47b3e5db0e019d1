// Four-part version strings ("major.minor.x.y") and their numbers.
#pragma once

#include <cstdint>
#include <string>

// The number of part `part` (0-based) of a version of exactly four parts
// separated by "." (an empty last piece is not a part), read as a 32-bit
// decimal number (leading digits, clamped; no digits give 0). Throws
// CZqException "Invalid version string: %s" when the version does not have
// four parts, and std::out_of_range when part is not 0 to 3.
int32_t GetVersionPart(const std::string& version, short part);

// The number before the first "."; 0 when the version holds no ".".
int32_t GetMajorVersion(const std::string& version);

// GetVersionPart with part 1.
int32_t GetMinorVersion(const std::string& version);
