// Connection checks: the registry of last-seen-working times, the probe, reopening, and the shared reconnect window.
#include "libraries/zqadolib/zqadocheck.h"

#include <atomic>
#include <map>
#include <mutex>
#include <unordered_map>

#include "libraries/errors/logmask.h"
#include "libraries/errors/zqcatch.h"
#include "libraries/errors/zqformat.h"
#include "libraries/zqadolib/zqadocheck_testing.h"
#include "libraries/zqadolib/zqadoconnection.h"
#include "libraries/zqadolib/zqadoevents.h"
#include "libraries/zqadolib/zqadoexecute.h"
#include "libraries/zqadolib/zqadouserinterface.h"
#include "libraries/zqsystemutilitieslib/pelmorathread.h"
#include "libraries/zqsystemutilitieslib/systemutils.h"
#include "platform/com/comerror.h"
#include "platform/progress/progressdialog.h"
#include "platform/threading/threadinfo.h"
#include "platform/wintypes/asciitext.h"

namespace ZqAdo {

namespace {

// Adds the address shifted right by three to itself, so the low bits that aligned objects share
// still vary between keys.
struct PointerHash {
  size_t operator()(const AdoConnection* p) const {
    const uintptr_t v = reinterpret_cast<uintptr_t>(p);
    return (v >> 3) + v;
  }
};

// Maps each connection's address to the GetTickCount value when it was last seen working; every
// access holds lock.
struct CheckRegistry {
  std::mutex lock;
  std::unordered_map<const AdoConnection*, DWORD, PointerHash> lastCheck{11};
};

CheckRegistry& Registry() {
  // Never deleted, so no destructor runs at exit while another thread might still take its lock.
  static CheckRegistry* registry = new CheckRegistry();  // used until the very end of the process
  return *registry;
}

// ADO state is a bit set: busy means any state other than closed that lacks the open bit, such as
// a connection still connecting.
bool IsBusy(AdoConnection* connection) {
  const int32_t state = connection->GetState();
  return state != adStateClosed && (state & adStateOpen) == 0;
}

// DWORD subtraction survives the tick counter's wraparound: recorded 0xFFFFFF00 with now at 0x100
// gives 0x200, that is 512 ms.
bool SeenLately(AdoConnection* connection) {
  CheckRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.lock);
  const auto it = r.lastCheck.find(connection);
  return it != r.lastCheck.end() && GetTickCount() - it->second <= kConnectionCheckIntervalMs;
}

void ReopenConnection(const AdoConnectionPtr& connection, bool mayDropSnapshotTag);

}  // namespace

void RecordConnectionCheck(AdoConnection* connection) {
  if (connection == nullptr) {
    return;
  }
  CheckRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.lastCheck[connection] = GetTickCount();
}

void ForgetConnectionCheck(AdoConnection* connection) {
  if (connection == nullptr) {
    return;
  }
  CheckRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.lock);
  r.lastCheck.erase(connection);
}

// A busy connection is never due, so no probe meets its running operation. A status other than
// initialized is always due. Otherwise the connection is due when it has no entry or its entry is
// older than the interval.
bool IsConnectionCheckDue(AdoConnection* connection) {
  if (connection == nullptr) {
    throw _com_error(E_POINTER);
  }
  if (IsBusy(connection)) {
    return false;
  }
  if (GetConnectionStatus(connection) != csInitialized) {
    return true;
  }
  CheckRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.lock);
  const auto it = r.lastCheck.find(connection);
  return it == r.lastCheck.end() || GetTickCount() - it->second > kConnectionCheckIntervalMs;
}

void CloseBrokenConnection(AdoConnection* connection) {
  if (connection == nullptr) {
    return;
  }
  if (IsBusy(connection)) {
    connection->Cancel();
  }
  if (GetConnectionStatus(connection) != csClosed) {
    connection->Close();
  }
}

// Only an initialized, idle connection is probed; a busy initialized one is left alone. Errors are
// cleared whether the probe failed or not, and then a failure closes the connection while a
// success records the time.
void ProbeConnection(AdoConnection* connection) {
  if (connection == nullptr) {
    return;
  }
  if (GetConnectionStatus(connection) == csInitialized) {
    if (IsBusy(connection)) {
      return;
    }
    const HRESULT hr = connection->Execute("SELECT 0", nullptr, adCmdText | adExecuteNoRecords, nullptr);
    ClearConnectionErrors(connection);
    if (FAILED(hr)) {
      CloseBrokenConnection(connection);
    } else {
      RecordConnectionCheck(connection);
    }
    return;
  }
  if (IsBusy(connection)) {
    connection->Cancel();
  }
  if (GetConnectionStatus(connection) != csClosed) {
    connection->Close();
  }
}

// When not forced, a busy connection or an initialized one seen lately returns at once, and one
// still initialized after the probe needs nothing more. Force reopens even after a passing probe.
void EnsureConnected(const AdoConnectionPtr& connection, bool force) {
  if (!connection) {
    throw _com_error(E_POINTER);
  }
  if (!force) {
    if (IsBusy(connection.get())) {
      return;
    }
    if (GetConnectionStatus(connection.get()) == csInitialized && SeenLately(connection.get())) {
      return;
    }
  }
  ProbeConnection(connection.get());
  if (!force && GetConnectionStatus(connection.get()) == csInitialized) {
    return;
  }
  CloseBrokenConnection(connection.get());
  // A session lost with a transaction open took that transaction's work with
  // it: the caller hears so before a new session could run its next
  // statements as if that work were done; the check after this one reopens.
  ThrowIfFailed(connection->ReportLostTransaction(), connection.get());
  // A reopen failure is traced and the window waits; only a window that connected leads to another
  // pass. Without a user interface both reopens fail through: the first is caught and the last is
  // raised.
  for (;;) {
    try {
      ReopenConnection(connection);
      return;
    } catch (...) {
      const std::string text = ZqCatch::GetCurrentExceptionText("Could not connect to database", 0);
      GetUserInterface().Trace(ReportForLog(text).c_str());
    }
    if (!RunReconnectWindow(connection)) {
      break;
    }
  }
  // This reopen sits outside the try, so its failure reaches the caller.
  ReopenConnection(connection);
}

void ReopenConnection(const AdoConnectionPtr& connection) { ReopenConnection(connection, true); }

namespace {

// Closes, clears errors, opens synchronously with client-side cursors and records the time. A
// connection without the tag ends there.
void ReopenConnection(const AdoConnectionPtr& connection, bool mayDropSnapshotTag) {
  if (!connection) {
    throw _com_error(E_POINTER);
  }
  CloseBrokenConnection(connection.get());
  ClearConnectionErrors(connection.get());
  // Written back unchanged, so the provider reads it afresh.
  const std::string connectionString = connection->GetConnectionString();
  ThrowIfFailed(connection->PutConnectionString(connectionString), connection.get());
  ThrowIfFailed(connection->Open(connectionString, "", "", 0), connection.get());
  ThrowIfFailed(connection->PutCursorLocation(adUseClient), connection.get());
  RecordConnectionCheck(connection.get());

  ProviderProperties properties(connection.get());
  if (!properties.HasApplicationNameTag("Snapshot")) {
    return;
  }
  const bool sqlServer = connection->Dialect().Kind() == AdoDialectKind::SqlServer;
  // Dialects other than SQL Server, and SQL Server from major version 9 on, run the dialect's
  // snapshot script when it has one.
  if (!sqlServer || properties.GetSqlServerMajorVersion() >= 9) {
    const std::string script = connection->Dialect().SnapshotIsolationScript();
    if (!script.empty()) {
      ExecuteSql(connection, script, nullptr, adCmdText);
    }
    return;
  }
  // SQL Server before 2005 has no snapshot isolation: reopen as a plain connection.
  CloseBrokenConnection(connection.get());
  // With the tag gone, the inner reopen returns right after its record, and passing false stops
  // any deeper recursion. A call made with false leaves the connection closed.
  properties.RemoveApplicationNameTag("Snapshot");
  if (mayDropSnapshotTag) {
    ReopenConnection(connection, false);
  }
}

// The timer period is in milliseconds and the delay cap in seconds. Exit codes 1 and 2 reach
// waiters through the thread, and 0 means neither.
constexpr UINT_PTR kReconnectTimerId = 4242;
constexpr UINT kReconnectTimerPeriodMs = 1000;
constexpr LONG kReconnectDelayCap = 180;
constexpr DWORD kExitConnected = 1;
constexpr DWORD kExitCancelled = 2;

std::string CountdownLine(LONG seconds) {
  return FormatString("Trying in %li second%s...", static_cast<long>(seconds), "s");
}

// The window that waits for the database: one attempt, then a countdown that
// grows along the Fibonacci numbers up to three minutes, until the server
// answers or the user cancels.
class ReconnectWnd : public CWnd {
 public:
  explicit ReconnectWnd(std::string connectionString) : connectionString_(std::move(connectionString)) {}
  ~ReconnectWnd() override { TearDownTrial(); }

  CPelmoraWndThread* thread = nullptr;

 protected:
  // The base class creates the window before OnCreate, so m_hWnd is valid for SetTimer. Timers
  // with other ids go to the base class.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    switch (message) {
      case WM_CREATE:
        CWnd::WindowProc(message, wParam, lParam);
        OnCreate();
        return 0;
      case WM_TIMER:
        if (wParam == kReconnectTimerId) {
          OnTimer();
          return 0;
        }
        break;
      case WM_DESTROY:
        OnDestroy();
        break;
      default:
        break;
    }
    return CWnd::WindowProc(message, wParam, lParam);
  }

 private:
  // progress_ may be null, so each use checks it. The trial connection's ConnectComplete handler
  // drives the retries, and an Advise failure is reported while the window still runs. Tick runs
  // at once with countdown_ at 0, so the first attempt does not wait for the timer.
  void OnCreate() {
    progress_ = CreateProgressDialog();
    if (progress_) {
      progress_->SetTitle("Pelmora");
      progress_->SetCancelMsg("Cancelling, please wait...");
      progress_->StartProgressDialog(nullptr, PROGDLG_NOTIME | PROGDLG_NOMINIMIZE | PROGDLG_MARQUEEPROGRESS);
      progress_->SetCancelMsg("Cancelling, please wait...");
    }
    trialConnection_ = std::make_shared<AdoConnection>();
    TearDownEvents();
    trialEvents_ = std::make_shared<Events::Connection::Handler>();
    trialEvents_->connectComplete.push_back([this](Events::ConnectComplete& r) { OnConnectComplete(r); });
    try {
      trialEvents_->Advise(trialConnection_);
    } catch (...) {
      ZqCatch::HandleCurrentException("", __LINE__, __FILE__, 0);
    }
    Tick();
    SetTimer(m_hWnd, kReconnectTimerId, kReconnectTimerPeriodMs);
  }

  void OnTimer() {
    if (progress_ && progress_->HasUserCancelled()) {
      Finish(kExitCancelled);
    } else {
      Tick();
    }
  }

  void SetLine(DWORD line, const std::string& text) {
    if (progress_) {
      progress_->SetLine(line, text, FALSE);
    }
  }

  void ShowCountdown() {
    if (countdown_ > 1) {
      SetLine(2, CountdownLine(countdown_));
    } else if (countdown_ == 1) {
      SetLine(2, "Waiting for server...");
    }
  }

  // countdown_ is -1 while an attempt runs, so ticks do nothing until its event arrives, and 0
  // starts an attempt. A positive value counts down one per tick, so an attempt begins on the tick
  // after it reaches 0.
  void Tick() {
    if (countdown_ < 0) {
      return;
    }
    if (countdown_ == 0) {
      countdown_ = -1;
      SetLine(2, "Waiting for server...");
      ClearConnectionErrors(trialConnection_.get());
      trialConnection_->PutConnectionTimeout(10);
      // The attempt's end, failed or not, comes as its ConnectComplete event.
      (void)trialConnection_->Open(connectionString_, "", "", adAsyncConnect);
      // The attempt may have ended already (a provider that fails at once).
      if (!finished_) {
        SetLine(1, FormatString("Connecting to %s",
                                ProviderProperties(trialConnection_.get()).GetString("Data Source", "").c_str()));
      }
      return;
    }
    --countdown_;
    ShowCountdown();
  }

  // Cancellation is checked before success. On failure the delay follows Fibonacci from current 0
  // and previous 1: 1, 1, 2, 3, 5 and on to 144, then 233 is capped to 180 and every later sum
  // stays at 180. Setting countdown_ from -1 to the delay resumes the ticks.
  void OnConnectComplete(Events::ConnectComplete& r) {
    if (r.status == adStatusCancel || (r.error != nullptr && r.error->number == adErrOperationCancelled)) {
      SetLine(2, "Cancelled!");
      Finish(kExitCancelled);
      return;
    }
    if (r.status == adStatusOK) {
      SetLine(2, "Connected!");
      Finish(kExitConnected);
      return;
    }
    std::string text;
    SetLine(3, r.error != nullptr ? r.error->description : r.ToString(text));
    ClearConnectionErrors(trialConnection_.get());
    const LONG sum = delayCurrent_ + delayPrevious_;
    delayPrevious_ = delayCurrent_;
    delayCurrent_ = sum < kReconnectDelayCap ? sum : kReconnectDelayCap;
    countdown_ = delayCurrent_;
    ShowCountdown();
  }

  // Later calls return at once. The trial connection is cancelled and closed even after a success,
  // since each caller reopens its own. WM_CLOSE is posted, so the window closes from its message
  // loop.
  void Finish(DWORD result) {
    if (finished_) {
      return;
    }
    finished_ = true;
    KillTimer(m_hWnd, kReconnectTimerId);
    if (thread != nullptr && exitCode_ != kExitConnected) {
      exitCode_ = result;
      thread->SetExitCode(static_cast<LONG>(result));
    }
    if (trialConnection_) {
      trialConnection_->Cancel();
      trialConnection_->Close();
    }
    PostMessage(WM_CLOSE);
  }

  void OnDestroy() {
    TearDownTrial();
    if (progress_) {
      progress_->StopProgressDialog();
    }
  }

  // Handlers are cleared before unadvising, so no event reaches this window during teardown; an
  // unadvise error is reported and swallowed.
  void TearDownEvents() {
    if (trialEvents_) {
      trialEvents_->ClearHandlers();
      try {
        trialEvents_->UnadviseAll();
      } catch (...) {
        ZqCatch::HandleCurrentException("", __LINE__, __FILE__, 0);
      }
      trialEvents_.reset();
    }
  }

  void TearDownTrial() {
    TearDownEvents();
    trialConnection_.reset();
  }

  std::string connectionString_;
  std::unique_ptr<ProgressDialog> progress_;
  AdoConnectionPtr trialConnection_;
  std::shared_ptr<Events::Connection::Handler> trialEvents_;
  // -1 while an attempt runs, 0 when the next tick starts one, otherwise the seconds left.
  LONG countdown_ = 0;
  LONG delayCurrent_ = 0;
  LONG delayPrevious_ = 1;
  DWORD exitCode_ = 0;
  bool finished_ = false;
};

// The running windows by lower-case connection string; each caller holds its own reference.
std::mutex g_reconnectLock;
// Maps the lower-case key to the window's thread. The first waiter to return erases the entry, so
// a later failure starts a new window.
std::map<std::string, CPelmoraWndThread*> g_reconnectWindows;

// One caller's wait for a window: its key and its reference to the thread.
class ReconnectRequest {
 public:
  // key is computed from this->connectionString, which is declared first and so already holds the
  // moved-in text; the parameter has been moved from by then.
  explicit ReconnectRequest(std::string connectionString)
      : connectionString(std::move(connectionString)), key(ZqAscii::ToLower(this->connectionString)) {}
  // Erases the entry only while it still points to this request's thread, so a newer window for
  // the same key stays; then drops this caller's reference.
  ~ReconnectRequest() {
    {
      std::lock_guard<std::mutex> guard(g_reconnectLock);
      const auto it = g_reconnectWindows.find(key);
      if (it != g_reconnectWindows.end() && it->second == thread) {
        g_reconnectWindows.erase(it);
      }
    }
    if (thread != nullptr) {
      thread->InternalRelease();
    }
  }

  std::string connectionString;
  std::string key;
  CPelmoraWndThread* thread = nullptr;
};

}  // namespace

// Counts waiters by the thread's reference count, since each waiter holds one reference.
LONG ReconnectWindowWaitersForTesting(const std::string& connectionString) {
  std::lock_guard<std::mutex> guard(g_reconnectLock);
  const auto it = g_reconnectWindows.find(ZqAscii::ToLower(connectionString));
  return it == g_reconnectWindows.end() ? 0 : it->second->GetReferenceCount();
}

// With no user interface it returns false before the null check. Lookup or start happens under the
// lock, so one key gets one thread: the starter keeps the creation reference and each joiner adds
// one.
bool RunReconnectWindow(const AdoConnectionPtr& connection) {
  if (!CanShowUserInterface()) {
    return false;
  }
  if (!connection) {
    throw _com_error(E_POINTER);
  }
  ReconnectRequest request(connection->GetConnectionString());
  {
    std::lock_guard<std::mutex> guard(g_reconnectLock);
    const auto it = g_reconnectWindows.find(request.key);
    if (it == g_reconnectWindows.end()) {
      auto* window = new ReconnectWnd(request.connectionString);
      auto* thread = new CPelmoraWndThread(window);
      window->thread = thread;
      if (!thread->Start()) {
        // request.thread is still null, so this release is the only one and the destructor
        // releases nothing.
        thread->InternalRelease();
        return false;
      }
      request.thread = thread;
      g_reconnectWindows.emplace(request.key, thread);
    } else {
      request.thread = it->second;
      request.thread->InternalAddRef();
    }
  }
  request.thread->Wait(INFINITE);
  const DWORD exitCode = request.thread->GetExitCode();
  {
    std::lock_guard<std::mutex> guard(g_reconnectLock);
    // Erased here so a later failure does not join a finished window; the destructor's erase then
    // finds nothing.
    const auto it = g_reconnectWindows.find(request.key);
    if (it != g_reconnectWindows.end() && it->second == request.thread) {
      g_reconnectWindows.erase(it);
    }
  }
  // Only a window that connected retries; a cancel or a window that could not run ends in the final reopen.
  return exitCode == kExitConnected;
}

}  // namespace ZqAdo
