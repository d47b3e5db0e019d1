// The scope timer that writes indented Begin, interval and End lines with millisecond timings.
#pragma once

#include <cstdint>
#include <string>

#include "libraries/errors/zqformat.h"

class CLogger;

// Times a scope: a "Begin" line when made, "End" with the total when it goes,
// and interval lines in between. Nested timers on one thread are indented by
// one tab per level; the end of an outermost timer is followed by an empty line.
// Lines always go to the debugger and, when there is a logger, to its log.
// Times come from the clock service's monotonic time.
class CPerformanceTimer {
 public:
  CPerformanceTimer(const char* name, CLogger* logger);
  ~CPerformanceTimer();
  CPerformanceTimer(const CPerformanceTimer&) = delete;
  CPerformanceTimer& operator=(const CPerformanceTimer&) = delete;

  // Writes the time since the last mark (or the start) and since the start,
  // then the printf-style text (empty when format is null).
  void Mark(const char* format, ...) ZQ_PRINTF(2, 3);

 private:
  void Emit(const std::string& line);

  const char* name;
  int64_t start = 0;
  int64_t end = 0;
  int64_t lastMark = 0;
  CLogger* logger;
};
