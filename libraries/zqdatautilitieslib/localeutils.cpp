// Locale and date formatting: picture choice and trimming, picture conversion, UTC time helpers.
#include "libraries/zqdatautilitieslib/localeutils.h"

#include <cctype>
#include <cmath>

#include "libraries/errors/zqexception.h"
#include "platform/oleaut/invalidargexception.h"
#include "platform/winerror/winerror.h"
#include "platform/wintypes/asciitext.h"

namespace {

// GetLocaleInfoString reports this code with the ERROR_INVALID_FLAGS text.
constexpr DWORD kErrorInvalidFlags = 1004;
// In days: 0.00001 of a day is 0.864 seconds, so in dtkAutomatic a time of day closer to midnight
// than that counts as no time at all.
constexpr double kNoTimeTolerance = 0.00001;
// One millisecond in days, as 1/172800 of a day per 500 ms.
constexpr double kDaysPer500Milliseconds = 5.787037037037037e-6;

// The options of one formatting call.
struct DateTimeFormatOptions {
  std::string picture;  // a date picture in place of the locale's; empty in every use
  // Without a kind the formatter picks date, time or both from the value.
  int kind = dtkAutomatic;
  DWORD flags = 0;
  bool noDate1900 = false;
};

bool IsAlphaNumeric(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

void EraseAll(std::string& text, char letter) { std::erase(text, letter); }

// Drops a time token with the separator just before its first occurrence.
void RemoveTimeToken(std::string& picture, char letter) {
  const size_t first = picture.find(letter);
  if (first == std::string::npos)
    return;
  // Only the separator before the first occurrence is removed: "h:mm:ss tt" without 's' drops the
  // ':' at index 4, giving "h:mmss tt", and then every 's', giving "h:mm tt".
  if (first > 0 && !IsAlphaNumeric(picture[first - 1]))
    picture.erase(first - 1, 1);
  EraseAll(picture, letter);
}

// Drops the year with the separator before it, or else the one after it.
void RemoveYear(std::string& picture) {
  const size_t first = picture.find('y');
  if (first == std::string::npos)
    return;
  // "M/d/yyyy" loses the '/' before its year and becomes "M/d"; "yyyy-MM-dd" has nothing before
  // its year, so the '-' after the last 'y' goes, giving "MM-dd".
  if (first > 0 && !IsAlphaNumeric(picture[first - 1])) {
    picture.erase(first - 1, 1);
  } else {
    const size_t last = picture.rfind('y');
    if (last + 1 < picture.size() && !IsAlphaNumeric(picture[last + 1]))
      picture.erase(last + 1, 1);
  }
  EraseAll(picture, 'y');
}

// Replaces a one-letter token except where it is the letter of a code that an
// earlier replacement made ("%x" or "%#x").
void ReplaceLetter(std::string& text, char letter, const std::string& code) {
  for (size_t at = 0; at < text.size();) {
    // After "dd" has become "%d", the single 'd' pass would otherwise turn its 'd' into "%#d"; the
    // same guard keeps the 'm' of "%#m" made by the 'M' pass. Advancing past a code just inserted
    // keeps it from being scanned again.
    const bool isCode = at >= 1 && (text[at - 1] == '%' || (text[at - 1] == '#' && at >= 2 && text[at - 2] == '%'));
    if (text[at] == letter && !isCode) {
      text.replace(at, 1, code);
      at += code.size();
    } else {
      ++at;
    }
  }
}

// Converts Windows picture tokens to strftime codes.
std::string ConvertPicture(std::string picture, const COleDateTime& value) {
  // Two-digit years cannot be formatted before 1900.
  const bool fullYear = value.GetStatus() == COleDateTime::valid && value.GetYear() < 1900;
  struct Token {
    const char* token;
    const char* code;
  };
  // Each letter's longest token comes first so "dddd" becomes "%A" before "dd" or "d" could split
  // it; the empty code drops "gg".
  const Token tokens[] = {
      {"dddd", "%A"},
      {"ddd", "%a"},
      {"dd", "%d"},
      {"d", "%#d"},
      {"MMMM", "%B"},
      {"MMM", "%b"},
      {"MM", "%m"},
      {"M", "%#m"},
      {"yyyy", "%Y"},
      {"yy", fullYear ? "%Y" : "%y"},
      {"y", fullYear ? "%Y" : "%#y"},
      {"gg", ""},
      {"hh", "%I"},
      {"h", "%#I"},
      {"HH", "%H"},
      {"H", "%#H"},
      {"mm", "%M"},
      {"m", "%#M"},
      {"ss", "%S"},
      {"s", "%#S"},
      {"tt", "%p"},
      {"t", "%#p"},
  };
  for (const Token& t : tokens) {
    // Single letters go through ReplaceLetter to spare codes already made; longer tokens are
    // replaced wherever they occur.
    if (t.token[1] == '\0')
      ReplaceLetter(picture, t.token[0], t.code);
    else
      ZqAscii::ReplaceAll(picture, t.token, t.code);
  }
  return picture;
}

bool OnFirstOfJanuary1900(const COleDateTime& value) {
  return value.GetStatus() == COleDateTime::valid && value.GetYear() == 1900 && value.GetMonth() == 1 &&
         value.GetDay() == 1;
}

std::string FormatDateTime(const COleDateTime& value, const DateTimeFormatOptions& options) {
  const CZqLocale& locale = GetZqLocale();
  // The lambdas read a picture only for the parts the kind needs; the locale is asked again at
  // every call.
  const auto datePicture = [&] {
    std::string picture = options.picture.empty() ? locale.GetLocaleInfoString(LOCALE_SSHORTDATE) : options.picture;
    if (options.flags & dtfNoYear)
      RemoveYear(picture);
    return picture;
  };
  const auto timePicture = [&] {
    std::string picture = locale.GetLocaleInfoString(LOCALE_STIMEFORMAT);
    if (options.flags & dtfNoSeconds)
      RemoveTimeToken(picture, 's');
    if (options.flags & dtfNoMinutes)
      RemoveTimeToken(picture, 'm');
    return picture;
  };

  std::string picture;
  std::string prefix;
  switch (options.kind) {
    case dtkDate:
      picture = datePicture();
      break;
    case dtkTime:
      picture = timePicture();
      break;
    case dtkDateAndTime:
      picture = datePicture() + " " + timePicture();
      break;
    case dtkAutomatic: {
      // m_dt holds days, with the time of day as the fraction. trunc rounds toward zero, so -1.25
      // gives -1 and -0.25, and the test is symmetric. Thus 2.5 shows date and time; 0.5 shows
      // time alone, unless noDate1900 is set, where only a value on 1 January 1900 shows time
      // alone.
      const double date = value.m_dt;
      const double wholeDays = std::trunc(date);
      const double fraction = date - wholeDays;
      if (-kNoTimeTolerance < fraction && fraction < kNoTimeTolerance)
        picture = datePicture();
      else if (options.noDate1900 ? OnFirstOfJanuary1900(value) : wholeDays == 0)
        picture = timePicture();
      else
        picture = datePicture() + " " + timePicture();
      break;
    }
    case dtkRelative: {
      // A value counts as today only when it is valid and its year, month and day equal the
      // current time's; any other value gets "on " and the date.
      const COleDateTime today = COleDateTime::GetCurrentTime();
      if (value.GetStatus() == COleDateTime::valid && value.GetYear() == today.GetYear() &&
          value.GetMonth() == today.GetMonth() && value.GetDay() == today.GetDay())
        return "today";
      picture = datePicture();
      prefix = "on ";
      break;
    }
    default:
      return std::string();
  }
  // The prefix is empty except for dtkRelative.
  return prefix + value.Format(ConvertPicture(picture, value).c_str());
}

}  // namespace

CZqLocale::CZqLocale() : lcid(GetLocaleSource().GetUserDefaultLcid()) {}

std::string CZqLocale::GetLocaleInfoString(LCTYPE item) const {
  std::string text;
  DWORD error = 0;
  // On failure the error code becomes a reason; three known codes get their names, and any other
  // shows its number.
  if (GetLocaleSource().GetUserLocaleInfo(item, text, error))
    return text;
  std::string reason;
  switch (error) {
    case ERROR_INVALID_PARAMETER:
      reason = "GetLocaleInfoEx returned ERROR_INVALID_PARAMETER";
      break;
    case ERROR_INSUFFICIENT_BUFFER:
      reason = "GetLocaleInfoEx returned ERROR_INSUFFICIENT_BUFFER";
      break;
    case kErrorInvalidFlags:
      reason = "GetLocaleInfoEx returned ERROR_INVALID_FLAGS";
      break;
    default:
      reason = FormatString("GetLocaleInfoEx returned error (%u)", error);
      break;
  }
  ZQ_THROW("%s : %s", "CZqLocale::GetLocaleInfoString", reason.c_str());
}

const CZqLocale& GetZqLocale() {
  // A function-local static is built on the first call, and C++ makes that first construction
  // happen only once even across threads, so the lcid is read once per process.
  static const CZqLocale locale;
  return locale;
}

std::string FormatDateTime(const COleDateTime& value, DWORD flags, int kind, bool noDate1900) {
  // picture stays empty, so the locale's short date picture is used.
  DateTimeFormatOptions options;
  options.kind = kind;
  options.flags = flags;
  options.noDate1900 = noDate1900;
  return FormatDateTime(value, options);
}

COleDateTime GetCurrentUtcDateTime() {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  return SystemTimeToDateTime(now);
}

COleDateTime SystemTimeToDateTime(const SYSTEMTIME& time) {
  // The conversion is given whole seconds; the milliseconds, checked to be at most 999, are added
  // on separately afterwards.
  SYSTEMTIME wholeSeconds = time;
  wholeSeconds.wMilliseconds = 0;
  DATE date = 0.0;
  if (time.wMilliseconds > 999 || !SystemTimeToVariantTime(&wholeSeconds, &date))
    throw CInvalidArgException();
  // Before day 0 the time of day runs toward zero, so the milliseconds move
  // the value the same way as its time of day does.
  const double milliseconds = time.wMilliseconds / 500.0 * kDaysPer500Milliseconds;
  // 250 ms gives 250 / 500 = 0.5 times 5.787037e-6, about 2.894e-6 days; for a negative date that
  // amount is subtracted instead.
  COleDateTime result(date < 0 ? date - milliseconds : date + milliseconds);
  result.SetStatus(COleDateTime::valid);
  return result;
}
