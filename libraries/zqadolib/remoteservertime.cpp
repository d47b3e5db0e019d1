// Synchronising the server clock: the local-minus-server difference and the server's UTC offset.
#include "libraries/zqadolib/remoteservertime.h"

#include <cmath>

#include "libraries/errors/zqexception.h"
#include "libraries/zqdatautilitieslib/localeutils.h"
#include "platform/com/hresult.h"
#include "platform/threading/threadinfo.h"

namespace {

// Spans beyond the distance between the first and the last OLE date are invalid.
constexpr double kMaxSpanDays = 3615897.0;

// Negative OLE dates count whole days down and the time of day up; on this
// scale they count continuously, so two dates subtract as expected.
double ContinuousDays(DATE date) {
  if (date >= 0) {
    return date;
  }
  const double whole = std::trunc(date);
  return 2 * whole - date;
}

COleDateTimeSpan MakeSpan(double days) {
  COleDateTimeSpan span;
  span.m_span = days;
  span.m_status =
      (std::isfinite(days) && std::fabs(days) <= kMaxSpanDays) ? COleDateTimeSpan::valid : COleDateTimeSpan::invalid;
  return span;
}

}  // namespace

void IRemoteServerTimeImpl::RefreshServerTime() { SetServerTime(GetCurrentUtcDateTime()); }

void IRemoteServerTimeImpl::SetServerTime(const COleDateTime& serverUtc, std::optional<LONG> serverUtcOffsetMinutes) {
  const COleDateTime now = GetCurrentUtcDateTime();
  if (serverUtc.GetStatus() != COleDateTime::valid) {
    ThrowComError(E_INVALIDARG, "Invalid remote server time");
  }
  syncTick = GetTickCount();
  localUtcAtSync = GetCurrentUtcDateTime();
  clockDifference = MakeSpan(ContinuousDays(now.m_dt) - ContinuousDays(serverUtc.m_dt));
  if (serverUtcOffsetMinutes) {
    serverUtcOffset = MakeSpan(*serverUtcOffsetMinutes / 1440.0);
  }
}
