// Locale and date formatting: the user's locale object, the date-time formatter and UTC time helpers.
#pragma once

#include <string>

#include "platform/locale/userlocale.h"
#include "platform/oleaut/oledatetime.h"

// The user's default locale as the system reads it.
class CZqLocale {
 public:
  CZqLocale();

  // The locale's text of item (LOCALE_SSHORTDATE, LOCALE_STIMEFORMAT,
  // LOCALE_SLONGDATE), read anew at every call. Throws CZqException
  // "CZqLocale::GetLocaleInfoString : ..." naming the failure.
  std::string GetLocaleInfoString(LCTYPE item) const;

  LCID lcid;  // of the user's default locale, read once by the constructor
};

// The process-wide locale object.
const CZqLocale& GetZqLocale();

// What FormatDateTime shows.
enum DateTimeKind {
  dtkDate = 0,
  dtkTime = 1,
  dtkDateAndTime = 2,
  dtkAutomatic = 3,  // date alone without a time of day, time alone without a date, else both
  dtkRelative = 4,   // "today", or "on " and the date
};

// Trimming flags of FormatDateTime.
enum : DWORD {
  dtfNoSeconds = 0x1,
  dtfNoYear = 0x10,
  dtfNoMinutes = 0x20,
};

// The value as text in the user's short date and time pictures, as kind asks,
// trimmed by flags. With noDate1900 a value on 1 January 1900 counts as a time
// without a date. An unknown kind gives an empty text.
std::string FormatDateTime(const COleDateTime& value, DWORD flags, int kind, bool noDate1900);

// The current UTC time with its milliseconds.
COleDateTime GetCurrentUtcDateTime();

// The date and time of time, keeping its milliseconds. Throws
// CInvalidArgException when the fields do not form a date from year 100 to 9999.
COleDateTime SystemTimeToDateTime(const SYSTEMTIME& time);
