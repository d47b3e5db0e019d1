// File times: the 100-ns count since 1601 UTC, and its conversions to time_t and local time.
#include "platform/file/filetime.h"

#include <sys/time.h>

#include <limits>

#include "platform/clock/clock.h"
#include "platform/winerror/winerror.h"

namespace ZqFile {

namespace {

constexpr int64_t kMaxSecondsSince1970 =
    static_cast<int64_t>(std::numeric_limits<uint64_t>::max() / kFileTimeUnitsPerSecond) - kSecondsFrom1601To1970;

}  // namespace

bool TimeToFileTime(int64_t seconds, FILETIME& ft) {
  // The lower bound is 1601 itself, which becomes file time 0.
  if (seconds < -kSecondsFrom1601To1970 || seconds > kMaxSecondsSince1970)
    return false;
  ft = FileTimeFromUInt64(static_cast<uint64_t>(seconds + kSecondsFrom1601To1970) * kFileTimeUnitsPerSecond);
  return true;
}

int64_t FileTimeToTime(const FILETIME& ft) {
  // Division of the unsigned count rounds down, so the result is never below -11644473600.
  return static_cast<int64_t>(FileTimeToUInt64(ft) / kFileTimeUnitsPerSecond) - kSecondsFrom1601To1970;
}

FILETIME FileTimeFromTimespec(const timespec& when) {
  FILETIME ft;
  if (!TimeToFileTime(when.tv_sec, ft))
    return FILETIME{};
  return FileTimeFromUInt64(FileTimeToUInt64(ft) + static_cast<uint64_t>(when.tv_nsec / 100));
}

timespec TimespecFromFileTime(const FILETIME& ft) {
  timespec when{};
  when.tv_sec = static_cast<time_t>(FileTimeToTime(ft));
  when.tv_nsec = static_cast<long>(FileTimeToUInt64(ft) % kFileTimeUnitsPerSecond) * 100;
  return when;
}

FILETIME GetSystemTimeAsFileTime() {
  const int64_t ms = ZqClock::WallMilliseconds();
  timespec now{};
  // Floors toward negative infinity so tv_nsec stays non-negative: ms = -1500 gives tv_sec -2 and
  // tv_nsec 500000000.
  now.tv_sec = static_cast<time_t>(ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000));
  now.tv_nsec = static_cast<long>((ms - int64_t{now.tv_sec} * 1000) * 1000000);
  return FileTimeFromTimespec(now);
}

bool FileTimeToLocalFileTime(const FILETIME& utc, FILETIME& local) {
  const uint64_t units = FileTimeToUInt64(utc);
  const time_t seconds = static_cast<time_t>(FileTimeToTime(utc));
  tm parts{};
  FILETIME shifted;
  if (!ZqClock::ToLocalTime(seconds, parts) ||
      !TimeToFileTime(static_cast<int64_t>(seconds) + parts.tm_gmtoff, shifted)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  local = FileTimeFromUInt64(FileTimeToUInt64(shifted) + units % kFileTimeUnitsPerSecond);
  return true;
}

bool LocalFileTimeToFileTime(const FILETIME& local, FILETIME& utc) {
  const uint64_t units = FileTimeToUInt64(local);
  const time_t wallClock = static_cast<time_t>(FileTimeToTime(local));
  tm parts{};
  // The local count is split into fields as if it were UTC, and FromLocalTime then reads those
  // fields in the local zone to find the UTC seconds.
  if (!gmtime_r(&wallClock, &parts)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  int64_t seconds = 0;
  FILETIME shifted;
  if (!ZqClock::FromLocalTime(parts, seconds) || !TimeToFileTime(seconds, shifted)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  utc = FileTimeFromUInt64(FileTimeToUInt64(shifted) + units % kFileTimeUnitsPerSecond);
  return true;
}

}  // namespace ZqFile
