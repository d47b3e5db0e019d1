// Shared properties: the ConfigRT read and write per dialect on a fresh connection, the cache, its expiry timer and the
// change announcement.
#include "libraries/zqwendmarksharedlib/sharedpropmanager.h"

#include <cstring>
#include <vector>

#include "libraries/errors/zqcatch.h"
#include "libraries/errors/zqexception.h"
#include "libraries/errors/zqformat.h"
#include "libraries/zqadolib/zqadocheck.h"
#include "libraries/zqadolib/zqadoconnection.h"
#include "libraries/zqadolib/zqadoexecute.h"
#include "libraries/zqadolib/zqadouserinterface.h"
#include "libraries/zqdatautilitieslib/variantutils.h"
#include "platform/file/filesystem.h"
#include "platform/msgqueue/msgqueue.h"
#include "platform/winerror/winerror.h"

namespace {

constexpr const char* kNoUser = "<None>";

// Any kind the switch does not return for falls through to SqlServer.
ConfigRTDialect DialectOf(AdoConnection& connection) {
  switch (connection.Dialect().Kind()) {
    case AdoDialectKind::SQLite:
      return ConfigRTDialect::SQLite;
    case AdoDialectKind::PostgreSQL:
      return ConfigRTDialect::PostgreSQL;
    case AdoDialectKind::SqlServer:
      break;
  }
  return ConfigRTDialect::SqlServer;
}

// Closes a query's connection when the query is done, on every path.
struct ClosesConnection {
  AdoConnectionPtr connection;
  // Closes only a connection still open; the normal paths close it themselves, so this covers an
  // exception thrown before they do.
  ~ClosesConnection() {
    if (connection && connection->GetState() != adStateClosed) {
      connection->Close();
    }
  }
};

// The value as text for a report; a value that has none reads as empty.
std::string AsStringOrEmpty(const VARIANT& value) {
  // Building a report must not throw again from inside a catch handler, so a value AsString cannot
  // convert reads as empty.
  try {
    return AsString(value);
  } catch (...) {
    return std::string();
  }
}

// A connection-string value, quoted when it would not read back as written.
std::string ConnectionStringValue(const std::string& value) {
  // A plain path such as C:/data/x.db is returned as it is, but it's is returned quoted as "it's",
  // and a"b as "a""b" with its quote doubled; an empty value becomes "".
  if (value.find_first_of(";'\"{") == std::string::npos && !value.empty() && value.front() != ' ' &&
      value.back() != ' ') {
    return value;
  }
  std::string quoted = "\"";
  for (char c : value) {
    quoted += c;
    if (c == '"') {
      quoted += '"';
    }
  }
  return quoted + "\"";
}

bool IsEmptyOrNull(const VARIANT& v) { return v.vt == VT_EMPTY || v.vt == VT_NULL; }

void ReportUnexpectedType(const char* function, PropertyType type) {
  try {
    // Throwing and catching at once sends the message through the common exception handler instead
    // of propagating it.
    ZQ_THROW("%s Error 125: Unexpected property type (%li) given in %s", function, static_cast<long>(type), function);
  } catch (...) {
    ZqCatch::HandleCurrentException("", __LINE__, __FILE__, 6);
  }
}

}  // namespace

CSharedPropManager::~CSharedPropManager() {
  timerWindow = nullptr;
  // With false, the cache is emptied without touching the timer or reading the table.
  ClearCache(false);
}

void CSharedPropManager::SetConnection(AdoConnectionPtr connection) {
  std::lock_guard<std::mutex> guard(settingsLock_);
  // Only the connection's settings are kept, not the connection itself; each query opens a fresh
  // connection from them, and a null connection leaves the settings at their defaults.
  hasConnection_ = connection != nullptr;
  settings_ = Settings();
  if (connection) {
    settings_.connectionString = connection->GetConnectionString();
    settings_.connectionTimeout = connection->GetConnectionTimeout();
    settings_.commandTimeout = connection->GetCommandTimeout();
  }
}

AdoConnectionPtr CSharedPropManager::GetDataConnection() {
  // The settings are copied under the lock and the connection is made outside it, so a slow
  // connect never holds settingsLock_.
  Settings settings;
  {
    std::lock_guard<std::mutex> guard(settingsLock_);
    if (!hasConnection_) {
      ZQ_THROW("GetDataConnection called with no connection object");
    }
    settings = settings_;
  }
  auto connection = std::make_shared<AdoConnection>();
  ZqAdo::ThrowIfFailed(connection->PutConnectionString(settings.connectionString), connection.get());
  ZqAdo::ThrowIfFailed(connection->PutConnectionTimeout(settings.connectionTimeout), connection.get());
  ZqAdo::EnsureConnected(connection, false);
  // The command timeout is set only after the connection is open, while the string and connection
  // timeout must be set before connecting.
  ZqAdo::ThrowIfFailed(connection->PutCommandTimeout(settings.commandTimeout), connection.get());
  return connection;
}

VARIANT CSharedPropManager::GetProperty(const char* name, PropertyType type, const VARIANT* defaultValue, LONG number,
                                        const char* username, bool createIfMissing) {
  if (IsCacheActive()) {
    try {
      const std::optional<CSharedPropManagerVariant> cached = cache_.Find(name, type, number, username);
      if (cached) {
        // An isDefault entry hands back this caller's default, not the one stored, so calls with
        // different defaults each get their own; with no default they get an empty VARIANT.
        if (cached->isDefault) {
          return defaultValue != nullptr ? *defaultValue : VARIANT();
        }
        return cached->value;
      }
    } catch (...) {
      // A failing cache read falls back to the table.
    }
  }
  return GetRemoteProperty(name, type, defaultValue, number, username, createIfMissing);
}

VARIANT CSharedPropManager::GetRemoteProperty(const char* name, PropertyType type, const VARIANT* defaultValue,
                                              LONG number, const char* username, bool createIfMissing) {
  // The type is checked before any connection is opened.
  if (type < ptText || type > ptImage) {
    ReportUnexpectedType("GetRemoteProperty", type);
    return VARIANT();
  }
  if (username == nullptr) {
    username = kNoUser;
  }
  try {
    ClosesConnection closes{GetDataConnection()};
    const AdoConnectionPtr& connection = closes.connection;
    AdoRecordsetPtr rs;
    CreateParamRecordset(rs, connection, ConfigRTReadSql(DialectOf(*connection), type).c_str(), username, name, number);
    // The recordset is detached and the connection closed before the value is read, so the
    // connection is not held while the cache is updated.
    rs->PutActiveConnection(nullptr);
    connection->Close();
    if (rs->GetState() == adStateOpen && !rs->IsEOF()) {
      VARIANT value;
      const HRESULT hr = rs->get_Collect(0, &value);
      if (FAILED(hr)) {
        throw _com_error(hr, rs->GetLastErrorInfo());
      }
      if (IsCacheActive()) {
        UpdateCache(name, type, value, number, username, false);
      }
      return value;
    }
    // When there is no row, createIfMissing writes the default, and SetRemoteProperty caches it as
    // a real value. Otherwise the cache notes it as a default, so later reads skip the query.
    if (defaultValue != nullptr) {
      if (createIfMissing) {
        SetRemoteProperty(name, type, *defaultValue, number, username);
      } else if (IsCacheActive()) {
        UpdateCache(name, type, *defaultValue, number, username, true);
      }
      return *defaultValue;
    }
    // No row and no default caches an empty value as real, so later reads return empty without a
    // query.
    if (IsCacheActive()) {
      UpdateCache(name, type, VARIANT(), number, username, false);
    }
    return VARIANT();
  } catch (...) {
    // Any failure is reported and gives an empty VARIANT.
    ZqCatch::HandleCurrentException("GetRemoteProperty Error 500", __LINE__, __FILE__, 6);
  }
  return VARIANT();
}

LONG CSharedPropManager::GetRemotePropertyInt(const char* name, LONG defaultValue, LONG number, const char* username,
                                              bool createIfMissing) {
  // Passing kNoDefaultInt means there is no default: nothing is created, and a missing row reads
  // as empty, which gives 0. With default 5, no row and createIfMissing, the call writes 5 and
  // returns 5.
  const VARIANT fallback = MakeVariantLong(defaultValue);
  const VARIANT value =
      GetProperty(name, ptInt, defaultValue == kNoDefaultInt ? nullptr : &fallback, number, username, createIfMissing);
  return IsEmptyOrNull(value) ? 0 : AsLong(value);
}

void CSharedPropManager::SetRemoteProperty(const char* name, PropertyType type, VARIANT value, LONG number,
                                           const char* username) {
  if (username == nullptr) {
    username = kNoUser;
  }
  try {
    // The connection is opened before the type check; ClosesConnection still closes it on that
    // early return.
    ClosesConnection closes{GetDataConnection()};
    const AdoConnectionPtr& connection = closes.connection;
    if (type < ptText || type > ptImage) {
      ReportUnexpectedType("SetRemoteProperty", type);
      return;
    }
    const ConfigRTDialect dialect = DialectOf(*connection);
    const std::string batch = ConfigRTWriteSql(dialect, type);
    AdoRecordsetPtr rs;
    // The argument order must match the placeholders of the batch ConfigRTWriteSql builds for the
    // dialect, which is why the non-SQLite call binds username, name and number twice.
    if (!ConfigRTWriteHasCondition(dialect)) {
      CreateParamRecordset(rs, connection, batch.c_str(), username, name, number, value);
    } else {
      // Images always write, so their condition takes nothing.
      const std::string condition = ConfigRTWriteConditionSql(dialect, type);
      const CSqlFragment fragment = type == ptImage ? CSqlFragment(condition.c_str())
                                                    : CSqlFragment(condition.c_str(), username, name, number, value);
      if (dialect == ConfigRTDialect::SQLite) {
        CreateParamRecordset(rs, connection, batch.c_str(), fragment, username, name, number, value);
      } else {
        CreateParamRecordset(rs, connection, batch.c_str(), fragment, value, username, name, number, username, name,
                             number, value);
      }
    }
    // changed stays false when the batch returns no row; HasChanged is read either as a bool or as
    // a nonzero number.
    bool changed = false;
    if (rs->GetState() == adStateOpen && !rs->IsEOF()) {
      VARIANT hasChanged;
      const HRESULT hr = rs->get_Collect("HasChanged", &hasChanged);
      if (FAILED(hr)) {
        throw _com_error(hr, rs->GetLastErrorInfo());
      }
      changed = hasChanged.vt == VT_BOOL ? hasChanged.boolVal != VARIANT_FALSE
                                         : !IsEmptyOrNull(hasChanged) && AsLong(hasChanged) != 0;
    }
    rs->PutActiveConnection(nullptr);
    connection->Close();
    if (IsCacheActive()) {
      UpdateCache(name, type, value, number, username, false);
    }
    // A change is announced only when the batch reported one; RefreshTable sends nothing without a
    // server socket.
    if (changed && ownUsername != username) {
      CObProperty property(username, name != nullptr ? name : "", type, number, value);
      property.RefreshTable(this);
    }
  } catch (const _com_error& e) {
    // username is never null here because a null one was replaced above. The value's text comes
    // from AsStringOrEmpty, so building this report cannot throw.
    const std::string text = "SetRemoteProperty Error 299.\n\nUsername = " + std::string(username) +
                             "\nProperty = " + (name != nullptr ? name : "") + "\nValue = " + AsStringOrEmpty(value);
    ZqCatch::g_handlerHooks.handleComError(e, text.c_str(), __LINE__, __FILE__, 6, nullptr);
  } catch (...) {
    ZqCatch::HandleCurrentException("SetRemoteProperty Error 500", __LINE__, __FILE__, 6);
  }
}

bool CSharedPropManager::IsCacheActive() {
  // serverWasAvailable holds the state last seen. When the server becomes reachable again, the
  // cache is cleared and the expiry timer restarted, unless cacheWithoutServer is set.
  const bool available = serverSocket != INVALID_SOCKET;
  if (available && serverWasAvailable == 0) {
    // This is set before ClearCache runs because ClearCache(true) reads the expiry setting through
    // GetProperty, which calls back in here; with the flag already 1, that nested call does not
    // clear again.
    serverWasAvailable = 1;
    if (cacheWithoutServer == 0) {
      // Values read while the server was unreachable may be stale.
      ClearCache(true);
    }
  } else {
    serverWasAvailable = available ? 1 : 0;
  }
  // With caching on and no server, the cache is used only when cacheWithoutServer is set.
  return cachingEnabled != 0 && (cacheWithoutServer != 0 || available);
}

void CSharedPropManager::UpdateCache(const char* name, PropertyType type, const VARIANT& value, LONG number,
                                     const char* username, bool isDefault) {
  if (!IsCacheActive()) {
    return;
  }
  CSharedPropManagerVariant entry;
  entry.isDefault = isDefault ? 1 : 0;
  entry.value = value;
  cache_.Set(name, type, number, username, std::move(entry));
}

void CSharedPropManager::ClearCache(bool resetTimer) {
  // The cache is emptied first, so the expiry read below goes to the table.
  cache_.Clear();
  if (!resetTimer || timerWindow == nullptr || !IsWindow(timerWindow->GetSafeHwnd())) {
    return;
  }
  // A missing row is created with 180, and anything under 30 is raised to 30. For example, 10
  // becomes 30, which is 1,800,000 ms, and 180 gives 10,800,000 ms.
  LONG minutes = GetRemotePropertyInt("ConfigRTCacheExpireMinutes", 180, 0, nullptr, true);
  if (minutes < 30) {
    minutes = 30;
  }
  const HWND window = timerWindow->GetSafeHwnd();
  // Killing the timer before setting it restarts the countdown from now.
  KillTimer(window, kCacheExpiryTimerId);
  SetTimer(window, kCacheExpiryTimerId, static_cast<UINT>(minutes) * 60000u);
}

void CSharedPropManager::SendToZqServer(ULONG type, const void* payload, LONG length) {
  SendServerPacket(serverSocket, type, payload, length);
}

void CObProperty::RefreshTable(CSharedPropManager* manager) const {
  // Without a manager or a server socket there is no one to tell, so nothing is sent.
  if (manager == nullptr || manager->serverSocket == INVALID_SOCKET) {
    return;
  }
  const std::vector<BYTE> payload = BuildTableChangedPayload();
  manager->SendToZqServer(kServerPacketTableChanged, payload.data(), static_cast<LONG>(payload.size()));
}

void EnsureConfigRTTable(const AdoConnectionPtr& connection) {
  // The table definition is chosen by the connection's dialect and run as plain SQL text.
  ZqAdo::ExecuteSql(connection, ConfigRTDefinitionSql(DialectOf(*connection)), nullptr, adCmdText);
}

std::string DefaultSharedPropConnectionString() {
  std::string dataFolder;
  // Any failure, whether the folder lookup or creating the directory (other than it already
  // existing), gives an empty connection string.
  if (ZqFile::GetKnownFolderPath(ZqFile::CSIDL_APPDATA | ZqFile::CSIDL_FLAG_CREATE, dataFolder) != S_OK) {
    return std::string();
  }
  const std::string folder = dataFolder + "/ZqTSAddin";
  if (!ZqFile::CreateDirectory(folder) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return std::string();
  }
  // The database path is quoted only when it holds ; ' " { or starts or ends with a blank.
  return "Provider=SQLite;Data Source=" + ConnectionStringValue(folder + "/SharedProperties.db");
}
