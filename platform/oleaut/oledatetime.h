// OLE dates: the calendar conversions of DATE, the wall clock, and the COleDateTime value class.
#pragma once

#include <cstdint>
#include <string>

#include "platform/oleaut/oleauto.h"

// A broken-down date and time; wDayOfWeek counts from Sunday = 0.
struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

// OLE dates span 1 January 100 to 31 December 9999. Day 0 is 30 December 1899;
// before it the whole days count down while the fraction still counts the time
// of day forward (-1.25 is 29 December 1899, 06:00). A valid date lies
// strictly between these two.
inline constexpr DATE kOleDateLowerLimit = -657435.0;
inline constexpr DATE kOleDateUpperLimit = 2958466.0;

// Converts a date and time to an OLE date, ignoring the milliseconds. FALSE
// when a field is out of its range or the year is outside 100-9999.
BOOL SystemTimeToVariantTime(const SYSTEMTIME* time, DATE* date);
// Converts an OLE date to its date and time, rounded to the nearest second
// (wMilliseconds is 0). FALSE for a date outside the OLE range or not a number.
BOOL VariantTimeToSystemTime(DATE date, SYSTEMTIME* time);

// Current UTC and local time with milliseconds, from the clock service.
void GetSystemTime(SYSTEMTIME* time);
void GetLocalTime(SYSTEMTIME* time);

// A date and time as an OLE date with a status.
class COleDateTime {
 public:
  enum DateTimeStatus { error = -1, valid = 0, invalid = 1, null = 2 };

  COleDateTime() = default;  // 0.0, valid
  COleDateTime(DATE date);   // valid when within the OLE range
  COleDateTime(int year, int month, int day, int hour, int minute, int second);
  explicit COleDateTime(const SYSTEMTIME& time);

  static COleDateTime GetCurrentTime();  // local time, to the second

  // Sets the value; invalid when a field is out of range. 0 on success.
  int SetDateTime(int year, int month, int day, int hour, int minute, int second);

  DateTimeStatus GetStatus() const { return m_status; }
  void SetStatus(DateTimeStatus status) { m_status = status; }
  operator DATE() const { return m_dt; }

  // Calendar fields of a valid value (seconds rounded); -1 otherwise.
  int GetYear() const;
  int GetMonth() const;
  int GetDay() const;
  int GetHour() const;
  int GetMinute() const;
  int GetSecond() const;
  int GetDayOfWeek() const;  // 1 = Sunday
  int GetDayOfYear() const;  // 1 = 1 January
  bool GetAsSystemTime(SYSTEMTIME& time) const;

  // The value formatted by a strftime picture with the C library's codes in
  // their Windows form: %a %A %b %B %d %H %I %j %m %M %p %S %w %y %Y %%, where
  // "#" after "%" drops leading zeros (%#d gives 4, not 04). Names are
  // English. Other codes are copied as written. An invalid value gives
  // "Invalid DateTime", a null one an empty text.
  std::string Format(const char* picture) const;

  DATE m_dt = 0.0;
  DateTimeStatus m_status = valid;
};
