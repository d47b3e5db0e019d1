// File times: the 100-ns count since 1601 UTC, and its conversions to time_t and local time.
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/wintypes/wintypes.h"

// A point in time as 100-ns intervals since 1 January 1601 UTC, split in two
// 32-bit halves as the system stores and sends it.
struct FILETIME {
  DWORD dwLowDateTime = 0;
  DWORD dwHighDateTime = 0;
};

namespace ZqFile {

// Seconds between 1 January 1601 and 1 January 1970.
constexpr int64_t kSecondsFrom1601To1970 = 11644473600LL;
constexpr int64_t kFileTimeUnitsPerSecond = 10000000LL;

inline uint64_t FileTimeToUInt64(const FILETIME& ft) {
  return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
inline FILETIME FileTimeFromUInt64(uint64_t value) {
  return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

// The file time of a time_t (seconds since 1970 UTC); false when the value
// lies before 1601 or beyond what a file time can hold.
bool TimeToFileTime(int64_t seconds, FILETIME& ft);
// The whole seconds since 1970 UTC of a file time (rounded down).
int64_t FileTimeToTime(const FILETIME& ft);

// A file system's time stamp as a file time (0 when it lies before 1601), and back.
FILETIME FileTimeFromTimespec(const timespec& when);
timespec TimespecFromFileTime(const FILETIME& ft);

// The current time as a file time.
FILETIME GetSystemTimeAsFileTime();

// Local wall-clock time, counted like a file time, and back; each uses the
// time-zone offset that was in force at that date. False (and the thread's
// last error ERROR_INVALID_PARAMETER) when the value is out of range.
bool FileTimeToLocalFileTime(const FILETIME& utc, FILETIME& local);
bool LocalFileTimeToFileTime(const FILETIME& local, FILETIME& utc);

}  // namespace ZqFile
