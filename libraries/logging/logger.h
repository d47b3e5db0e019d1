// The logger: one log line with optional date, thread, tick and date-time prefixes.
#pragma once

#include <string>

#include "libraries/errors/zqformat.h"
#include "platform/wintypes/wintypes.h"

class CLogFile;

// Logger flag bits.
enum : DWORD {
  LOG_FLAG_THREAD_ID = 0x1,             // "[%u]\t" with the thread id
  LOG_FLAG_DATE_TIME_TEXT = 0x2,        // "%s\t" with the date and time in the user's format
  LOG_FLAG_TICK_COUNT = 0x4,            // "%u\t" with the tick count
  LOG_FLAG_DATE_TIME = 0x8,             // "[%s %s] " date and time, and no ":\t" after the prefixes
  LOG_FLAG_TRIM_RIGHT = 0x10,           // trailing white space of the text is dropped
  LOG_FLAG_DEBUGGER = 0x10000,          // the line also goes to the debugger
  LOG_FLAG_DEBUGGER_HIGH = 0x80000000,  // the same
};

// A local date and time, as a line prefix shows it.
struct LogLocalTime {
  int year = 0;
  int month = 0;  // 1..12
  int day = 0;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// The local date and time now, from the clock service.
LogLocalTime LogLocalTimeNow();

// The date and time in the user's default locale's short date and time
// pictures ("5/4/2026 1:07:09 PM" in en_US, "04.05.2026 13:07:09" in de_DE);
// the time is left out at midnight. Never throws: when the locale cannot be
// read, the en_US form is written.
std::string FormatUserDateTime(const LogLocalTime& time);

// Writes formatted lines to a log file it does not own (the log files outlive
// their loggers). Never throws. A logger without a file and without the
// debugger flags writes nowhere, so it builds no line at all.
class CLogger {
 public:
  CLogger(CLogFile* file, DWORD flags);

  // Text written after the line's prefixes (and a tab) when not empty.
  void SetPrefix(const std::string& prefix);

  // Writes text as it is (never as a format). Outside text goes here, or
  // through Log("%s", text).
  void Log(const std::string& text);
  // Formats printf-style first.
  void Log(const char* format, ...) ZQ_PRINTF(2, 3);
  // Builds the line from text and writes it.
  void WriteLine(const std::string& text);

  DWORD GetFlags() const { return flags; }
  CLogFile* GetFile() const { return file; }

 private:
  bool WritesNothing() const;

  CLogFile* file;
  std::string prefix;
  DWORD flags;
};
