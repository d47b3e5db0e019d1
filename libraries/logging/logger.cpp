// The logger's line building: date, thread, tick and date-time prefixes, the debugger copy and the write.
#include "libraries/logging/logger.h"

#include <cstdarg>
#include <ctime>

#include "libraries/logging/logfile.h"
#include "libraries/zqdatautilitieslib/localeutils.h"
#include "platform/clock/clock.h"
#include "platform/debugoutput/debugoutput.h"
#include "platform/threading/threadinfo.h"

namespace {

// The debugger takes at most this many characters of a line.
constexpr size_t kDebuggerLineLimit = 4080;

constexpr DWORD kDebuggerFlags = LOG_FLAG_DEBUGGER | LOG_FLAG_DEBUGGER_HIGH;

}  // namespace

LogLocalTime LogLocalTimeNow() {
  std::tm local{};
  ZqClock::ToLocalTime(ZqClock::WallSeconds(), local);
  return LogLocalTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec};
}

namespace {

std::string FormatEnglishDateTime(const LogLocalTime& time) {
  std::string text = FormatString("%d/%d/%d", time.month, time.day, time.year);
  if (time.hour != 0 || time.minute != 0 || time.second != 0) {
    const int hour12 = time.hour % 12 == 0 ? 12 : time.hour % 12;
    text += FormatString(" %d:%02d:%02d %s", hour12, time.minute, time.second, time.hour < 12 ? "AM" : "PM");
  }
  return text;
}

}  // namespace

namespace {

// The last date and time a thread formatted, with the locale's pictures it
// was formatted with: the lines of one second share their text. The pictures
// are looked up for every line, as the user's locale may change between two.
struct FormattedDateTime {
  LogLocalTime time;
  std::string datePicture;
  std::string timePicture;
  std::string text;
  bool valid = false;

  bool Matches(const LogLocalTime& other, const std::string& date, const std::string& clock) const {
    return valid && time.year == other.year && time.month == other.month && time.day == other.day &&
           time.hour == other.hour && time.minute == other.minute && time.second == other.second &&
           datePicture == date && timePicture == clock;
  }
};

}  // namespace

std::string FormatUserDateTime(const LogLocalTime& time) {
  try {
    const COleDateTime value(time.year, time.month, time.day, time.hour, time.minute, time.second);
    if (value.GetStatus() == COleDateTime::valid) {
      // The text depends on nothing but the value and the two pictures. A
      // locale that cannot give both is left to the formatting's own rules.
      std::string datePicture;
      std::string timePicture;
      bool pictures = true;
      try {
        datePicture = GetZqLocale().GetLocaleInfoString(LOCALE_SSHORTDATE);
        timePicture = GetZqLocale().GetLocaleInfoString(LOCALE_STIMEFORMAT);
      } catch (...) {
        pictures = false;
      }
      if (!pictures)
        return FormatDateTime(value, 0, dtkAutomatic, false);
      thread_local FormattedDateTime last;
      if (last.Matches(time, datePicture, timePicture))
        return last.text;
      std::string text = FormatDateTime(value, 0, dtkAutomatic, false);
      last.valid = false;
      last.time = time;
      last.datePicture = std::move(datePicture);
      last.timePicture = std::move(timePicture);
      last.text = text;
      last.valid = true;
      return text;
    }
  } catch (...) {
    // A log line must not fail for want of the locale's pictures.
  }
  return FormatEnglishDateTime(time);
}

CLogger::CLogger(CLogFile* logFile, DWORD lineFlags) : file(logFile), flags(lineFlags) {}

void CLogger::SetPrefix(const std::string& text) { prefix = text; }

void CLogger::Log(const std::string& text) { WriteLine(text); }

void CLogger::Log(const char* format, ...) {
  if (WritesNothing())
    return;
  if (format == nullptr) {
    WriteLine("");
    return;
  }
  std::string text;
  try {
    va_list args;
    va_start(args, format);
    text = FormatStringV(format, args);
    va_end(args);
  } catch (...) {
    return;
  }
  WriteLine(text);
}

bool CLogger::WritesNothing() const { return file == nullptr && !(flags & kDebuggerFlags); }

void CLogger::WriteLine(const std::string& text) {
  if (WritesNothing())
    return;
  try {
    std::string prefixes;
    if (flags & LOG_FLAG_DATE_TIME) {
      const LogLocalTime now = LogLocalTimeNow();
      const std::string date = FormatString("%d/%d/%d", now.month, now.day, now.year);
      const std::string clockText = FormatString("%02d:%02d:%02d", now.hour, now.minute, now.second);
      prefixes += FormatString("[%s %s] ", date.c_str(), clockText.c_str());
    }
    if (flags & LOG_FLAG_THREAD_ID)
      prefixes += FormatString("[%u]\t", GetCurrentThreadId());
    if (flags & LOG_FLAG_TICK_COUNT)
      prefixes += FormatString("%u\t", GetTickCount());
    if (flags & LOG_FLAG_DATE_TIME_TEXT)
      prefixes += FormatUserDateTime(LogLocalTimeNow()) + "\t";
    if (!prefix.empty())
      prefixes += prefix + "\t";

    std::string body = text;
    if (flags & LOG_FLAG_TRIM_RIGHT)
      body.erase(body.find_last_not_of(" \t\r\n\v\f") + 1);

    std::string line = prefixes;
    if (!(flags & LOG_FLAG_DATE_TIME))
      line += ":\t";
    line += body;
    line += "\r\n";

    if (flags & kDebuggerFlags) {
      if (line.size() >= kDebuggerLineLimit) {
        std::string cut = line.substr(0, kDebuggerLineLimit);
        cut[kDebuggerLineLimit - 1] = '\n';
        OutputDebugStringA(cut.c_str());
      } else {
        OutputDebugStringA(line.c_str());
      }
    }
    if (file != nullptr)
      file->Write(line);
  } catch (...) {
    // Logging never throws.
  }
}
