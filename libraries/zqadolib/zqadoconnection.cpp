// Connection objects: making and closing the ADO connection, per-thread connections and their template, provider
// properties, server time.
#include "libraries/zqadolib/zqadoconnection.h"

#include <atomic>
#include <climits>
#include <mutex>

#include "libraries/errors/zqcatch.h"
#include "libraries/zqadolib/zqadocheck.h"
#include "libraries/zqadolib/zqadoevents.h"
#include "libraries/zqadolib/zqadoexecute.h"
#include "libraries/zqdatautilitieslib/localeutils.h"
#include "libraries/zqdatautilitieslib/stringutils.h"
#include "libraries/zqdatautilitieslib/variantutils.h"
#include "platform/com/comerror.h"

namespace ZqAdo {

namespace {

// The provider property whose value can carry "___<tag>" markers, which the tag methods below
// search for and strip.
constexpr const char* kApplicationName = "Application Name";

// The settings later thread connections copy, published by the template's setters.
std::mutex g_templateLock;
// Read and written only under g_templateLock. Connections copy this snapshot instead of reading
// the template object, which may belong to another thread.
TemplateSettings g_templateSettings;
// Address of the template connection, or null. It is set and cleared only by compare-exchange, so
// at most one live connection holds the role.
std::atomic<CZqAdoThreadConnection*> g_templateConnection{nullptr};

// Resets to the TemplateSettings defaults first, so a null connection publishes an empty string
// with timeouts 15 and 30. Otherwise it reads the three values back from the ADO object, so
// readers see what the connection actually holds.
void PublishTemplateSettings(const AdoConnection* connection) {
  std::lock_guard<std::mutex> guard(g_templateLock);
  g_templateSettings = TemplateSettings();
  if (connection != nullptr) {
    g_templateSettings.connectionString = connection->GetConnectionString();
    g_templateSettings.connectionTimeout = connection->GetConnectionTimeout();
    g_templateSettings.commandTimeout = connection->GetCommandTimeout();
  }
}

}  // namespace

// With a null connection the error carries only hr, without an error-info object.
void ThrowIfFailed(HRESULT hr, const AdoConnection* connection) {
  if (FAILED(hr)) {
    throw _com_error(hr, connection != nullptr ? connection->GetLastErrorInfo() : nullptr);
  }
}

ConnectionStatus GetConnectionStatus(AdoConnection* connection) {
  if (connection == nullptr || connection->GetState() == adStateClosed) {
    return csClosed;
  }
  // A provider that lacks the property reads as 1, meaning usable.
  const LONG status = ProviderProperties(connection).GetLong("Connection Status", 1);
  // An out-of-range value, such as 5 or -1, is also treated as usable rather than rejected.
  if (status < csClosed || status > csCommunicationFailure) {
    return csInitialized;
  }
  return static_cast<ConnectionStatus>(status);
}

VARIANT ProviderProperties::GetValue(const std::string& name) const {
  VARIANT value;
  if (connection_ == nullptr) {
    return value;
  }
  const HRESULT hr = connection_->Properties().GetValue(name, &value);
  // A missing property gives an empty VARIANT instead of an exception. Every other failure throws
  // with the connection's error text.
  if (hr == adErrItemNotFound) {
    return VARIANT();
  }
  ThrowIfFailed(hr, connection_);
  return value;
}

LONG ProviderProperties::GetLong(const std::string& name, LONG defaultValue) const {
  const VARIANT value = GetValue(name);
  // Empty and null values both fall back to the default. Any other type goes through AsLong's
  // conversion.
  return (value.vt == VT_EMPTY || value.vt == VT_NULL) ? defaultValue : AsLong(value);
}

std::string ProviderProperties::GetString(const std::string& name, const char* defaultValue) const {
  const VARIANT value = GetValue(name);
  return (value.vt == VT_EMPTY || value.vt == VT_NULL) ? std::string(defaultValue) : AsString(value);
}

void ProviderProperties::SetValue(const std::string& name, const VARIANT& value) {
  if (connection_ == nullptr) {
    throw _com_error(E_POINTER);
  }
  ThrowIfFailed(connection_->Properties().PutValue(name, value), connection_);
}

std::string ProviderProperties::GetSqlServerVersion() const {
  const std::string dbms = GetString("DBMS Name", "");
  // A missing DBMS name, or one without that text, gives empty, so callers treat the server as not
  // SQL Server.
  if (dbms.empty() || dbms.find("Microsoft SQL Server") == std::string::npos) {
    return std::string();
  }
  return GetString("DBMS Version", "");
}

LONG ProviderProperties::GetSqlServerMajorVersion() const {
  const std::string version = GetSqlServerVersion();
  // For example, "10.50.1600" reads as 10. An empty version gives -1, which RefreshServerTime uses
  // to tell SQL Server apart.
  return version.empty() ? -1 : Atol32(version);
}

bool ProviderProperties::HasApplicationNameTag(const char* tag) const {
  // This is a substring match, so tag "Snap" also matches "___Snapshot".
  return GetString(kApplicationName, "").find(std::string("___") + tag) != std::string::npos;
}

void ProviderProperties::RemoveApplicationNameTag(const char* tag) {
  const std::string marker = std::string("___") + tag;
  const std::string before = GetString(kApplicationName, "");
  std::string after = before;
  // Searches from the start after each erase, so every occurrence goes: "App___X___X" with tag "X"
  // becomes "App".
  for (size_t at = after.find(marker); at != std::string::npos; at = after.find(marker)) {
    after.erase(at, marker.size());
  }
  // Nothing is written back when no marker was found.
  if (after != before) {
    SetValue(kApplicationName, MakeVariantText(after));
  }
}

AdoConnectionPtr ConnectionImpl::GetConnection() {
  // Close runs before a new object is made, so a subclass's teardown (the events object in
  // ConnectionInstance) happens first. OnConnectionCreated then lets the subclass attach to the
  // fresh object.
  if (!connection) {
    Close();
    connection = std::make_shared<AdoConnection>();
    OnConnectionCreated();
  }
  return connection;
}

void ConnectionImpl::SetConnectionString(const char* text) {
  const AdoConnectionPtr c = GetConnection();
  if (!c) {
    throw _com_error(E_POINTER);
  }
  // A null text is passed as an empty string.
  ThrowIfFailed(c->PutConnectionString(text != nullptr ? text : ""), c.get());
}

void ConnectionImpl::SetConnectionTimeout(LONG seconds) {
  const AdoConnectionPtr c = GetConnection();
  if (!c) {
    throw _com_error(E_POINTER);
  }
  ThrowIfFailed(c->PutConnectionTimeout(seconds), c.get());
}

void ConnectionImpl::SetCommandTimeout(LONG seconds) {
  const AdoConnectionPtr c = GetConnection();
  if (!c) {
    throw _com_error(E_POINTER);
  }
  ThrowIfFailed(c->PutCommandTimeout(seconds), c.get());
}

void ConnectionImpl::CloseConnection() {
  syncTick = 0;
  // Only a usable connection (status 1) is closed. Closed or failed ones are just released.
  if (GetConnectionStatus(connection.get()) == csInitialized) {
    ForgetConnectionCheck(connection.get());
    connection->Close();
  }
  connection.reset();
}

void ConnectionImpl::Close() {
  try {
    // Anything CloseConnection throws is reported and swallowed, so Close can run from destructors
    // and from GetConnection.
    CloseConnection();
  } catch (...) {
    ZqCatch::HandleCurrentException("", __LINE__, __FILE__, 0);
  }
}

void ConnectionImpl::RefreshServerTime() {
  // Mode 2 forces a probe before the clock is read.
  static_cast<Connection*>(this)->VerifyConnection(2);
  const AdoConnectionPtr c = GetConnection();
  try {
    // SQL Server answers its clock; another server only when its dialect has a query for it.
    const bool sqlServer = ProviderProperties(c.get()).GetSqlServerMajorVersion() >= 0;
    const AdoDialect& dialect = c->Dialect();
    const std::string query = dialect.ServerTimeQuery();
    // A SQL Server dialect on a server that does not report itself as SQL Server, or a dialect
    // with no query, uses the local UTC clock instead.
    if ((!sqlServer && dialect.Kind() == AdoDialectKind::SqlServer) || query.empty()) {
      SetServerTime(GetCurrentUtcDateTime());
      return;
    }
    const AdoRecordsetPtr rs = OpenRecordset(query, adOpenForwardOnly, adLockReadOnly, adCmdText, adUseClient);
    if (rs && !rs->IsEOF()) {
      // Reads the two columns the query names. An empty result also falls back to the local clock.
      SetServerTime(VarDateTime(rs.get(), "ServerUTCDate"), VarLong(rs.get(), "ServerUTCOffset"));
    } else {
      SetServerTime(GetCurrentUtcDateTime());
    }
  } catch (...) {
    // Any failure is reported, then the local clock is used, so a server time is set on every path
    // that gets past the initial check.
    ZqCatch::HandleCurrentException("", __LINE__, __FILE__, 0);
    SetServerTime(GetCurrentUtcDateTime());
  }
}

AdoRecordsetPtr ConnectionImpl::OpenRecordset(const std::string& sql, LONG cursorType, LONG lockType, LONG options,
                                              LONG cursorLocation) {
  // The mode-1 check probes only when a check is due, then makes sure the connection is open
  // before the recordset is made.
  static_cast<Connection*>(this)->VerifyConnection(1);
  AdoRecordsetPtr rs;
  CreateRecordset(rs, GetConnection(), sql, cursorType, lockType, options, cursorLocation);
  return rs;
}

void Connection::VerifyConnection(LONG mode) {
  if (GetConnectionStatus(connection.get()) == csInitialized) {
    if (mode == 1) {
      if (IsConnectionCheckDue(connection.get())) {
        ProbeConnection(connection.get());
      }
    } else if (mode == 2) {
      ForgetConnectionCheck(connection.get());
      ProbeConnection(connection.get());
    }
  }
  // This runs in every mode, even when the status was not usable, so a closed or failed connection
  // is made and opened here.
  const AdoConnectionPtr c = GetConnection();
  if (!c) {
    throw _com_error(E_POINTER);
  }
  EnsureConnected(c, false);
}

// The qualified call names the override that runs anyway during destruction.
ConnectionInstance::~ConnectionInstance() { ConnectionInstance::Close(); }

void ConnectionInstance::Close() {
  try {
    syncTick = 0;
    if (GetConnectionStatus(connection.get()) == csInitialized) {
      ForgetConnectionCheck(connection.get());
      connection->Close();
    }
    if (events) {
      // Handlers are cleared first. The events object is then moved into a local, so the member is
      // already null while UnadviseAll runs.
      events->ClearHandlers();
      std::shared_ptr<ConnectionEvents> old = std::move(events);
      events.reset();
      old->UnadviseAll();
    }
  } catch (...) {
    ZqCatch::HandleCurrentException("", __LINE__, __FILE__, 0);
  }
  // The base close then closes the connection if it is still usable and drops the connection
  // object itself.
  ConnectionImpl::Close();
}

void ConnectionInstance::OnConnectionCreated() {
  // An events object that survives alongside a connection is unadvised from its old connection
  // before being advised to the new one. Otherwise a new one is made.
  if (events && connection) {
    events->UnadviseAll();
  }
  if (!events) {
    events = std::make_shared<ConnectionEvents>();
  }
  events->Advise(connection);
  events->RegisterHandlers();
}

void ConnectionInstance::CopySettingsFrom(const ConnectionInstance& other) {
  if (&other == this) {
    return;
  }
  // Closing first makes the settings land on a fresh connection object.
  Close();
  // The values come from the locked snapshot. other is used only for the self-check.
  const TemplateSettings settings = GetTemplateSettings();
  // Qualified base calls, so a copying connection never republishes settings.
  ConnectionImpl::SetConnectionString(settings.connectionString.c_str());
  ConnectionImpl::SetConnectionTimeout(settings.connectionTimeout);
  ConnectionImpl::SetCommandTimeout(settings.commandTimeout);
}

TemplateSettings GetTemplateSettings() {
  std::lock_guard<std::mutex> guard(g_templateLock);
  return g_templateSettings;
}

namespace {

// The calling thread's connection; closed when the thread ends.
struct ThreadConnectionSlot {
  std::unique_ptr<CZqAdoThreadConnection> connection;
  ~ThreadConnectionSlot() {
    if (!connection) {
      return;
    }
    try {
      // Runs when the thread exits. Errors are reported, not thrown out of the thread-local
      // destructor.
      connection->Close();
    } catch (...) {
      ZqCatch::HandleCurrentException("Destroying global connection", __LINE__, __FILE__, 14);
    }
  }
};

}  // namespace

}  // namespace ZqAdo

CZqAdoThreadConnection::CZqAdoThreadConnection() {
  CZqAdoThreadConnection* expected = nullptr;
  // The first constructor to find the slot empty becomes the template. When the exchange fails,
  // expected holds the current template.
  if (ZqAdo::g_templateConnection.compare_exchange_strong(expected, this)) {
    // A new template starts from its own (empty) settings.
    ZqAdo::PublishTemplateSettings(nullptr);
  } else {
    // Only the template's address is passed in. CopySettingsFrom reads nothing from it except for
    // the self-check.
    CopySettingsFrom(*expected);
  }
}

CZqAdoThreadConnection::~CZqAdoThreadConnection() {
  CZqAdoThreadConnection* self = this;
  // Clears the slot only when this object is the template. The next connection constructed then
  // becomes the template and publishes defaults again.
  ZqAdo::g_templateConnection.compare_exchange_strong(self, nullptr);
}

bool CZqAdoThreadConnection::IsTemplate() const { return ZqAdo::g_templateConnection.load() == this; }

void CZqAdoThreadConnection::SetConnectionString(const char* text) {
  ConnectionImpl::SetConnectionString(text);
  // Publishes only after the base setter succeeded, so a throwing setter leaves the snapshot
  // unchanged.
  if (IsTemplate()) {
    ZqAdo::PublishTemplateSettings(connection.get());
  }
}

void CZqAdoThreadConnection::SetConnectionTimeout(LONG seconds) {
  ConnectionImpl::SetConnectionTimeout(seconds);
  if (IsTemplate()) {
    ZqAdo::PublishTemplateSettings(connection.get());
  }
}

void CZqAdoThreadConnection::SetCommandTimeout(LONG seconds) {
  ConnectionImpl::SetCommandTimeout(seconds);
  if (IsTemplate()) {
    ZqAdo::PublishTemplateSettings(connection.get());
  }
}

namespace ZqAdo {

CZqAdoThreadConnection& GetGlobalConnection() {
  // One slot per thread, destroyed at thread exit. The returned reference stays valid until then.
  thread_local ThreadConnectionSlot slot;
  if (!slot.connection) {
    slot.connection = std::make_unique<CZqAdoThreadConnection>();
  }
  return *slot.connection;
}

}  // namespace ZqAdo
