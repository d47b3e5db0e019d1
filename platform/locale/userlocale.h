// The user's locale: its id and its date and time pictures, from our own table of locales.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/wintypes/wintypes.h"

using LCID = uint32_t;
using LCTYPE = uint32_t;

// The locale items the system reads.
inline constexpr LCTYPE LOCALE_SSHORTDATE = 0x1F;
inline constexpr LCTYPE LOCALE_SLONGDATE = 0x20;
inline constexpr LCTYPE LOCALE_STIMEFORMAT = 0x1003;

inline constexpr LCID kLcidEnglishUnitedStates = 1033;

// One locale of the table: its name, id and Windows-style pictures (d, M, y,
// h, H, m, s, t tokens).
struct LocaleEntry {
  const char* name;  // "en_US"
  LCID lcid;
  const char* shortDate;
  const char* longDate;
  const char* timeFormat;
};

// The table row of a locale name such as "de_DE", "de-DE" or
// "de_DE.UTF-8@euro" (case ignored), or null when the table lacks it.
[[nodiscard]] const LocaleEntry* FindLocaleEntry(std::string_view name);
// The row used for unknown or unset locales (en_US).
const LocaleEntry& DefaultLocaleEntry();

// Where the user's locale settings come from.
class ILocaleSource {
 public:
  virtual ~ILocaleSource() = default;
  // The id of the user's default locale.
  virtual LCID GetUserDefaultLcid() = 0;
  // The text of item for the user's default locale. On failure returns false
  // with the Windows error code in error (1004, invalid flags, for an item the
  // locale does not know).
  virtual bool GetUserLocaleInfo(LCTYPE item, std::string& text, DWORD& error) = 0;
};

// Production form: the locale named by LC_ALL, else LC_TIME, else LANG (the
// first that is set and not empty), looked up anew at every call; a locale the
// table lacks (including "C" and "POSIX") reads as en_US.
class EnvironmentLocaleSource : public ILocaleSource {
 public:
  LCID GetUserDefaultLcid() override;
  bool GetUserLocaleInfo(LCTYPE item, std::string& text, DWORD& error) override;
  // The table row that the environment selects.
  static const LocaleEntry& UserLocaleEntry();
};

// The process's locale source: the environment unless a test installed another.
ILocaleSource& GetLocaleSource();
