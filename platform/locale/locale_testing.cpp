// The user locale's test forms.
#include "platform/locale/locale_testing.h"

namespace {

// The Windows code for invalid flags, which the locale source reports for an item it does not
// know.
constexpr DWORD kErrorInvalidFlags = 1004;

}  // namespace

// The row's pictures are copied into strings, so SetItem changes this source alone and never the
// table.
FakeLocaleSource::FakeLocaleSource(const LocaleEntry& entry)
    : lcid_(entry.lcid), shortDate_(entry.shortDate), longDate_(entry.longDate), timeFormat_(entry.timeFormat) {}

// Items other than the three pictures are ignored here, so reading them still fails with invalid
// flags.
void FakeLocaleSource::SetItem(LCTYPE item, std::string text) {
  switch (item) {
    case LOCALE_SSHORTDATE:
      shortDate_ = std::move(text);
      break;
    case LOCALE_SLONGDATE:
      longDate_ = std::move(text);
      break;
    case LOCALE_STIMEFORMAT:
      timeFormat_ = std::move(text);
      break;
    default:
      break;
  }
}

// An injected failure is checked first and overrides even the items that would otherwise succeed.
bool FakeLocaleSource::GetUserLocaleInfo(LCTYPE item, std::string& text, DWORD& error) {
  if (failure_ != 0) {
    error = failure_;
    return false;
  }
  switch (item) {
    case LOCALE_SSHORTDATE:
      text = shortDate_;
      return true;
    case LOCALE_SLONGDATE:
      text = longDate_;
      return true;
    case LOCALE_STIMEFORMAT:
      text = timeFormat_;
      return true;
    default:
      error = kErrorInvalidFlags;
      return false;
  }
}

// The previous source is kept and reinstated by the destructor, so nested scopes unwind in reverse
// order.
ScopedLocaleSource::ScopedLocaleSource(ILocaleSource& source) : m_previous(SetLocaleSource(&source)) {}

ScopedLocaleSource::~ScopedLocaleSource() { SetLocaleSource(m_previous); }
