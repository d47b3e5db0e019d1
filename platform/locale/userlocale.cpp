// The user's locale: the table of locales, the environment's choice and the installed source.
#include "platform/locale/userlocale.h"

#include "platform/locale/locale_testing.h"
#include "platform/wintypes/asciitext.h"

#include <atomic>
#include <cstdlib>

namespace {

// Windows-style pictures of the locales we know; the first row is the default.
const LocaleEntry kLocales[] = {
    {"en_US", 1033, "M/d/yyyy", "dddd, MMMM d, yyyy", "h:mm:ss tt"},
    {"en_GB", 2057, "dd/MM/yyyy", "dd MMMM yyyy", "HH:mm:ss"},
    {"de_DE", 1031, "dd.MM.yyyy", "dddd, d. MMMM yyyy", "HH:mm:ss"},
    {"fr_FR", 1036, "dd/MM/yyyy", "dddd d MMMM yyyy", "HH:mm:ss"},
};

constexpr DWORD kErrorInvalidFlags = 1004;

// Maps the three picture items to the given row texts; any other item fails with invalid flags and
// leaves text unchanged.
bool ItemOf(const std::string& shortDate, const std::string& longDate, const std::string& timeFormat, LCTYPE item,
            std::string& text, DWORD& error) {
  switch (item) {
    case LOCALE_SSHORTDATE:
      text = shortDate;
      return true;
    case LOCALE_SLONGDATE:
      text = longDate;
      return true;
    case LOCALE_STIMEFORMAT:
      text = timeFormat;
      return true;
    default:
      error = kErrorInvalidFlags;
      return false;
  }
}

// Serves every caller while no test source is installed in g_source.
EnvironmentLocaleSource g_environment;
std::atomic<ILocaleSource*> g_source{nullptr};

}  // namespace

const LocaleEntry* FindLocaleEntry(std::string_view name) {
  // Codeset and modifier do not change the pictures.
  name = name.substr(0, name.find_first_of(".@"));
  for (const LocaleEntry& entry : kLocales) {
    const std::string_view candidate(entry.name);
    if (candidate.size() != name.size())
      continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) {
      // A dash is read as an underscore and both sides are lowered, so "de-DE" matches the row
      // "de_DE"; a name such as "C" fails the length check and yields null.
      const char c = name[i] == '-' ? '_' : name[i];
      same = ZqAscii::ToLower(c) == ZqAscii::ToLower(candidate[i]);
    }
    if (same)
      return &entry;
  }
  return nullptr;
}

const LocaleEntry& DefaultLocaleEntry() { return kLocales[0]; }

const LocaleEntry& EnvironmentLocaleSource::UserLocaleEntry() {
  // The first variable that is set and non-empty decides alone: LC_ALL="C" with LANG="de_DE" gives
  // en_US, not German, because LANG is never reached.
  for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) {
      const LocaleEntry* entry = FindLocaleEntry(value);
      return entry ? *entry : DefaultLocaleEntry();
    }
  }
  return DefaultLocaleEntry();
}

LCID EnvironmentLocaleSource::GetUserDefaultLcid() { return UserLocaleEntry().lcid; }

bool EnvironmentLocaleSource::GetUserLocaleInfo(LCTYPE item, std::string& text, DWORD& error) {
  const LocaleEntry& entry = UserLocaleEntry();
  return ItemOf(entry.shortDate, entry.longDate, entry.timeFormat, item, text, error);
}

// A null installed source means the environment form answers.
ILocaleSource& GetLocaleSource() {
  ILocaleSource* source = g_source.load();
  return source ? *source : g_environment;
}

// The exchange swaps the source and returns the previous one as a single atomic step, which the
// scoped restore relies on.
ILocaleSource* SetLocaleSource(ILocaleSource* source) { return g_source.exchange(source); }
