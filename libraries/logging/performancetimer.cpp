// The scope timer: per-thread nesting depth, millisecond intervals and the Begin, mark and End lines.
#include "libraries/logging/performancetimer.h"

#include <cstdarg>

#include "libraries/logging/logger.h"
#include "platform/clock/clock.h"
#include "platform/debugoutput/debugoutput.h"

namespace {

// The monotonic clock counts nanoseconds. For example, 2,500,000 ns between start and a mark
// prints as 2.500 ms.
constexpr double kCountsPerMillisecond = 1e6;

// Nested timers of one thread indent their lines; other threads don't count.
thread_local int t_depth = 0;

// A negative depth gives no indent.
std::string Indent(int depth) { return depth < 1 ? std::string() : std::string(static_cast<size_t>(depth), '\t'); }

}  // namespace

CPerformanceTimer::CPerformanceTimer(const char* timerName, CLogger* timerLogger)
    : name(timerName != nullptr ? timerName : ""), logger(timerLogger) {
  try {
    // Begin is written at the depth from before this timer, so an outermost Begin has no tab.
    // start is read after the write, so writing Begin is not part of the timing.
    Emit(FormatString("%s<<%s:\tBegin\r\n", Indent(t_depth).c_str(), name));
  } catch (...) {
  }
  ++t_depth;
  start = ZqClock::MonotonicNanoseconds();
}

CPerformanceTimer::~CPerformanceTimer() {
  // The end time is read first so that the write is not timed. The depth is lowered before End is
  // written, so End lines up with Begin.
  end = ZqClock::MonotonicNanoseconds();
  --t_depth;
  try {
    const double total = static_cast<double>(end - start) / kCountsPerMillisecond;
    Emit(FormatString("%s>>%s:\t[%8.3f ms total]\tEnd\r\n%s", Indent(t_depth).c_str(), name, total,
                      t_depth == 0 ? "\r\n" : ""));
  } catch (...) {
  }
}

void CPerformanceTimer::Mark(const char* format, ...) {
  const int64_t now = ZqClock::MonotonicNanoseconds();
  try {
    const double perMillisecond = kCountsPerMillisecond;
    // The interval runs from lastMark, or from start when no mark has been taken yet (lastMark is
    // 0).
    const double interval = static_cast<double>(now - (lastMark != 0 ? lastMark : start)) / perMillisecond;
    const double total = static_cast<double>(now - start) / perMillisecond;
    std::string text;
    if (format != nullptr) {
      va_list args;
      va_start(args, format);
      text = FormatStringV(format, args);
      va_end(args);
    }
    Emit(FormatString("%s--%s:\t[%8.3f ms]\t[/ %8.3f ms]\t%s\r\n", Indent(t_depth).c_str(), name, interval, total,
                      text.c_str()));
  } catch (...) {
  }
  // lastMark moves even when the line failed to build, so the next interval still starts here.
  lastMark = now;
}

void CPerformanceTimer::Emit(const std::string& line) {
  OutputDebugStringA(line.c_str());
  // The line goes through the string overload of Log, so a '%' in the name or the text is written
  // as it is.
  if (logger != nullptr)
    logger->Log(line);
}
