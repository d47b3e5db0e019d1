// The database server's clock kept relative to the local clock.
#pragma once

#include <optional>

#include "platform/oleaut/oledatetime.h"
#include "platform/wintypes/wintypes.h"

// A span of days with a status; out of the OLE range it is invalid.
struct COleDateTimeSpan {
  enum DateTimeSpanStatus { valid = 0, invalid = 1, null = 2 };
  double m_span = 0.0;
  DateTimeSpanStatus m_status = valid;
};

// Keeps the server clock: the difference between the local and the server's
// UTC time at the last synchronisation, and the server's offset from UTC.
class IRemoteServerTimeImpl {
 public:
  virtual ~IRemoteServerTimeImpl() = default;

  // Synchronises with the server; here (no server) with the local clock.
  virtual void RefreshServerTime();

  // Takes serverUtc as the server's UTC time now and, when given, the server's
  // offset from UTC in minutes. An invalid serverUtc raises E_INVALIDARG
  // "Invalid remote server time" and changes nothing.
  void SetServerTime(const COleDateTime& serverUtc, std::optional<LONG> serverUtcOffsetMinutes = std::nullopt);

  COleDateTimeSpan clockDifference;  // local UTC minus server UTC
  COleDateTimeSpan serverUtcOffset;  // server local minus server UTC
  DWORD syncTick = 0;                // 0 after a close
  COleDateTime localUtcAtSync;
};
