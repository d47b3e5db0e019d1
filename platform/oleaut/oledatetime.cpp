// OLE dates: calendar arithmetic of DATE values, the wall clock and COleDateTime.
#include "platform/oleaut/oledatetime.h"

#include <cmath>
#include <ctime>

#include "platform/clock/clock.h"

namespace {

// Converts between OLE dates and calendar fields by going through day counts from 1 January 1970.
// An OLE date is a double of days from 30 December 1899. DaysFromCivil and CivilFromDays map a
// date to and from such a count, and kOleEpochDays shifts between the two origins. Compose and
// Decompose add the time of day and the sign rule for dates before day 0. The public converters,
// the clock readers and COleDateTime all go through these helpers, and each COleDateTime getter
// recomputes the breakdown from m_dt; any status other than valid makes the getters return -1.
constexpr int64_t kSecondsPerDay = 86400;

// Days from 1 January 1970 of a proleptic Gregorian date (H. Hinnant's algorithm).
constexpr int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
  // Years are counted from March so that the leap day ends its year; January and February
  // therefore belong to the year before, so 1 January 1970 becomes year 1969 here and the result
  // is 0.
  year -= month <= 2;
  // Floor division by 400 also for negative years, so that each 400-year era of 146097 days starts
  // at a multiple of 400.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t yoe = year - era * 400;
  // Day of the year counted from 1 March: March gives 0, while January (month + 9 = 10) gives
  // (1530 + 2) / 5 = 306.
  const int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t days, int64_t& year, int& month, int& day) {
  // Inverse of DaysFromCivil: shift to the March-based origin, split into eras with floor
  // division, then into years, day of the year and a month counted from March.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t doe = days - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  // mp runs from 0 for March to 11 for February; the year taken away for January and February is
  // added back on the next line.
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = yoe + era * 400 + (month <= 2);
}

bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Compose tests the month before the day, so the index here stays within 0 to 11.
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// A constant expression, so that dates made by static initialisers are right.
constexpr int64_t kOleEpochDays = DaysFromCivil(1899, 12, 30);

// Strict comparisons make both limits invalid, and NaN fails both comparisons, so it is invalid
// too.
bool IsValidOleDate(DATE date) { return date > kOleDateLowerLimit && date < kOleDateUpperLimit; }

struct BrokenDown {
  int64_t year;
  int month, day, hour, minute, second, dayOfWeek, dayOfYear;
};

bool Decompose(DATE date, BrokenDown& out) {
  if (!IsValidOleDate(date))
    return false;
  const double whole = std::trunc(date);
  int64_t day = static_cast<int64_t>(whole);
  // The fraction's magnitude is the time of day on either side of day 0: for -1.25, the whole part
  // -1 is 29 December, and 0.25 × 86400 = 21600 seconds gives 06:00.
  int64_t seconds = std::llround(std::fabs(date - whole) * kSecondsPerDay);
  if (seconds >= kSecondsPerDay) {
    // The time rounded up to midnight: the next calendar day, whichever side
    // of day 0 the value lies.
    seconds -= kSecondsPerDay;
    ++day;
  }
  // OLE day 0 gives -25569, which is 30 December 1899 counted from 1970.
  const int64_t unixDays = day + kOleEpochDays;
  CivilFromDays(unixDays, out.year, out.month, out.day);
  out.hour = static_cast<int>(seconds / 3600);
  out.minute = static_cast<int>(seconds / 60 % 60);
  out.second = static_cast<int>(seconds % 60);
  // C++ remainders keep the sign, so the sum lies within 5 to 17 and stays positive; -25569 % 7 =
  // -5 gives (-5 + 11) % 7 = 6, a Saturday.
  out.dayOfWeek = static_cast<int>(((unixDays % 7) + 11) % 7);  // 1 January 1970 was a Thursday (4)
  out.dayOfYear = static_cast<int>(unixDays - DaysFromCivil(out.year, 1, 1)) + 1;
  return true;
}

bool Compose(int year, int month, int day, int hour, int minute, int second, DATE& date) {
  // The month is tested before DaysInMonth is called, so 29 February passes only in leap years,
  // and 1900 is not one.
  if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month) || hour < 0 ||
      hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59)
    return false;
  const double days = static_cast<double>(DaysFromCivil(year, month, day) - kOleEpochDays);
  const double time = static_cast<double>(hour * 3600 + minute * 60 + second) / kSecondsPerDay;
  // Before day 0 the time is subtracted so that its magnitude counts forward: 29 December (-1) at
  // 06:00 gives -1.25; at day 0 both forms agree.
  date = days >= 0 ? days + time : days - time;
  return true;
}

void FillSystemTime(int64_t milliseconds, SYSTEMTIME& time) {
  // Floor division for times before 1970: -1 ms gives day -1 and a rest of 86399999, which is 31
  // December 1969, 23:59:59.999.
  const int64_t days =
      (milliseconds >= 0 ? milliseconds : milliseconds - (kSecondsPerDay * 1000 - 1)) / (kSecondsPerDay * 1000);
  const int64_t rest = milliseconds - days * kSecondsPerDay * 1000;
  int64_t year = 0;
  int month = 0, day = 0;
  CivilFromDays(days, year, month, day);
  time.wYear = static_cast<WORD>(year);
  time.wMonth = static_cast<WORD>(month);
  time.wDay = static_cast<WORD>(day);
  time.wDayOfWeek = static_cast<WORD>(((days % 7) + 11) % 7);
  time.wHour = static_cast<WORD>(rest / 3600000);
  time.wMinute = static_cast<WORD>(rest / 60000 % 60);
  time.wSecond = static_cast<WORD>(rest / 1000 % 60);
  time.wMilliseconds = static_cast<WORD>(rest % 1000);
}

const char* const kDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

// Pads to width with leading zeros unless dropZeros is set: 7 with width 2 gives "07", or "7" with
// dropZeros; a sign goes before the digits.
void AppendNumber(std::string& out, int64_t value, int width, bool dropZeros) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (!dropZeros && static_cast<int>(digits.size()) < width)
    digits.insert(0, width - digits.size(), '0');
  if (value < 0)
    out += '-';
  out += digits;
}

}  // namespace

BOOL SystemTimeToVariantTime(const SYSTEMTIME* time, DATE* date) {
  if (!time || !date)
    return FALSE;
  // wDayOfWeek and wMilliseconds are not read, so 23:59:58.999 becomes 23:59:58.
  return Compose(time->wYear, time->wMonth, time->wDay, time->wHour, time->wMinute, time->wSecond, *date) ? TRUE
                                                                                                          : FALSE;
}

BOOL VariantTimeToSystemTime(DATE date, SYSTEMTIME* time) {
  BrokenDown parts{};
  if (!time || !Decompose(date, parts))
    return FALSE;
  time->wYear = static_cast<WORD>(parts.year);
  time->wMonth = static_cast<WORD>(parts.month);
  time->wDay = static_cast<WORD>(parts.day);
  time->wDayOfWeek = static_cast<WORD>(parts.dayOfWeek);
  time->wHour = static_cast<WORD>(parts.hour);
  time->wMinute = static_cast<WORD>(parts.minute);
  time->wSecond = static_cast<WORD>(parts.second);
  // Decompose already rounded to the whole second, so no milliseconds remain.
  time->wMilliseconds = 0;
  return TRUE;
}

void GetSystemTime(SYSTEMTIME* time) {
  if (time)
    FillSystemTime(ZqClock::WallMilliseconds(), *time);
}

void GetLocalTime(SYSTEMTIME* time) {
  if (!time)
    return;
  const int64_t now = ZqClock::WallMilliseconds();
  std::tm local{};
  // Floor to whole seconds, so a negative count moves to the earlier second: -1 ms gives -1 s.
  const int64_t seconds = now >= 0 ? now / 1000 : -((-now + 999) / 1000);
  // tm_gmtoff is in seconds east of UTC, so 7200 adds two hours; when no local time can be had,
  // the offset is 0 and the result equals UTC.
  const int64_t offset = ZqClock::ToLocalTime(seconds, local) ? local.tm_gmtoff : 0;
  FillSystemTime(now + offset * 1000, *time);
}

// The status depends on the range alone, so NaN and infinity are invalid.
COleDateTime::COleDateTime(DATE date) : m_dt(date), m_status(IsValidOleDate(date) ? valid : invalid) {}

COleDateTime::COleDateTime(int year, int month, int day, int hour, int minute, int second) {
  SetDateTime(year, month, day, hour, minute, second);
}

COleDateTime::COleDateTime(const SYSTEMTIME& time) {
  SetDateTime(time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond);
}

COleDateTime COleDateTime::GetCurrentTime() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  // The SYSTEMTIME constructor drops wMilliseconds, so the current time is cut to the second.
  return COleDateTime(now);
}

int COleDateTime::SetDateTime(int year, int month, int day, int hour, int minute, int second) {
  DATE date = 0.0;
  // A rejected set also clears the previous value to 0.0, so an invalid object never keeps an old
  // date.
  if (!Compose(year, month, day, hour, minute, second, date)) {
    m_dt = 0.0;
    m_status = invalid;
    return 1;
  }
  m_dt = date;
  m_status = valid;
  return 0;
}

namespace {

bool Fields(const COleDateTime& value, BrokenDown& parts) {
  // A value marked valid whose m_dt lies outside the OLE range still yields no fields.
  return value.GetStatus() == COleDateTime::valid && Decompose(value.m_dt, parts);
}

}  // namespace

int COleDateTime::GetYear() const {
  BrokenDown parts{};
  return Fields(*this, parts) ? static_cast<int>(parts.year) : -1;
}

int COleDateTime::GetMonth() const {
  BrokenDown parts{};
  return Fields(*this, parts) ? parts.month : -1;
}

int COleDateTime::GetDay() const {
  BrokenDown parts{};
  return Fields(*this, parts) ? parts.day : -1;
}

int COleDateTime::GetHour() const {
  BrokenDown parts{};
  return Fields(*this, parts) ? parts.hour : -1;
}

int COleDateTime::GetMinute() const {
  BrokenDown parts{};
  return Fields(*this, parts) ? parts.minute : -1;
}

int COleDateTime::GetSecond() const {
  BrokenDown parts{};
  return Fields(*this, parts) ? parts.second : -1;
}

int COleDateTime::GetDayOfWeek() const {
  BrokenDown parts{};
  // Decompose counts Sunday as 0; the getter counts it as 1.
  return Fields(*this, parts) ? parts.dayOfWeek + 1 : -1;
}

int COleDateTime::GetDayOfYear() const {
  BrokenDown parts{};
  return Fields(*this, parts) ? parts.dayOfYear : -1;
}

bool COleDateTime::GetAsSystemTime(SYSTEMTIME& time) const {
  return m_status == valid && VariantTimeToSystemTime(m_dt, &time);
}

// Null gives an empty text; a failing Fields gives "Invalid DateTime", which also covers the error
// status and an m_dt out of range. A null picture gives an empty text.
std::string COleDateTime::Format(const char* picture) const {
  if (m_status == null)
    return std::string();
  BrokenDown t{};
  if (!Fields(*this, t))
    return "Invalid DateTime";
  std::string out;
  if (!picture)
    return out;
  for (const char* p = picture; *p; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    const char* start = p;
    bool dropZeros = false;
    // "#" is recognised only right after "%", and any code may carry it.
    if (p[1] == '#') {
      dropZeros = true;
      ++p;
    }
    const char code = p[1];
    // A picture ending in "%" or "%#" keeps those characters as written.
    if (code == '\0') {
      out.append(start, p + 1);
      break;
    }
    ++p;
    // Hours 0 and 12 both give 12, and 13 gives 1.
    const int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
    switch (code) {
      case 'a':
        out.append(kDayNames[t.dayOfWeek], 3);
        break;
      case 'A':
        out += kDayNames[t.dayOfWeek];
        break;
      case 'b':
        out.append(kMonthNames[t.month - 1], 3);
        break;
      case 'B':
        out += kMonthNames[t.month - 1];
        break;
      case 'd':
        AppendNumber(out, t.day, 2, dropZeros);
        break;
      case 'H':
        AppendNumber(out, t.hour, 2, dropZeros);
        break;
      case 'I':
        AppendNumber(out, hour12, 2, dropZeros);
        break;
      case 'j':
        AppendNumber(out, t.dayOfYear, 3, dropZeros);
        break;
      case 'm':
        AppendNumber(out, t.month, 2, dropZeros);
        break;
      case 'M':
        AppendNumber(out, t.minute, 2, dropZeros);
        break;
      case 'p':
        out += t.hour < 12 ? "AM" : "PM";
        break;
      case 'S':
        AppendNumber(out, t.second, 2, dropZeros);
        break;
      case 'w':
        AppendNumber(out, t.dayOfWeek, 1, dropZeros);
        break;
      case 'y':
        // Years 1850 and 2026 give 50 and 26, padded to two digits.
        AppendNumber(out, t.year % 100, 2, dropZeros);
        break;
      case 'Y':
        // Width 1 means the year is never padded, so year 100 gives "100".
        AppendNumber(out, t.year, 1, dropZeros);
        break;
      case '%':
        out += '%';
        break;
      default:
        // An unknown code is copied from the "%" through the code, including any "#": "%Q" stays
        // "%Q".
        out.append(start, p + 1);
        break;
    }
  }
  return out;
}
