// The database layer's connection objects: per-thread connections made from the first one's settings, provider
// properties and the server clock.
#pragma once

#include <memory>
#include <string>

#include "libraries/zqadolib/remoteservertime.h"
#include "platform/ado/adorecordset.h"
#include "platform/ado/connection.h"

namespace ZqAdo {

class ConnectionEvents;

// "Connection Status": 0 closed or uninitialised, 1 usable, 2 communication failure.
enum ConnectionStatus : LONG { csClosed = 0, csInitialized = 1, csCommunicationFailure = 2 };

// 0 for null or a closed connection; else the provider's "Connection Status"
// (1 when missing or outside 0-2).
ConnectionStatus GetConnectionStatus(AdoConnection* connection);

// Raises hr as a _com_error with the connection's error description when it failed.
void ThrowIfFailed(HRESULT hr, const AdoConnection* connection);

// The provider properties of a connection (null: an empty holder).
class ProviderProperties {
 public:
  explicit ProviderProperties(AdoConnection* connection) : connection_(connection) {}
  // VT_EMPTY when there is no connection or no such property.
  VARIANT GetValue(const std::string& name) const;
  LONG GetLong(const std::string& name, LONG defaultValue) const;
  std::string GetString(const std::string& name, const char* defaultValue) const;
  void SetValue(const std::string& name, const VARIANT& value);
  // "DBMS Version" when "DBMS Name" holds "Microsoft SQL Server", else empty.
  std::string GetSqlServerVersion() const;
  // -1 when not SQL Server, else the version's leading number ("09.00..." gives 9).
  LONG GetSqlServerMajorVersion() const;
  // Whether "Application Name" holds "___<tag>".
  bool HasApplicationNameTag(const char* tag) const;
  // Removes every "___<tag>" from "Application Name"; writes only on a change.
  void RemoveApplicationNameTag(const char* tag);

 private:
  AdoConnection* connection_;
};

// Owns one ADO connection, made on first use, and keeps the server clock.
class ConnectionImpl : public IRemoteServerTimeImpl {
 public:
  ConnectionImpl() = default;
  ConnectionImpl(const ConnectionImpl&) = delete;
  ConnectionImpl& operator=(const ConnectionImpl&) = delete;
  // Drops the connection without closing it.
  ~ConnectionImpl() override = default;

  // Closes the connection when open and drops it. Never throws.
  virtual void Close();
  virtual void OnConnectionCreated() {}
  // Reads the server's clock (SQL Server), else takes the local one. Never
  // throws from its query.
  void RefreshServerTime() override;

  // The connection, made on first use (null when it cannot be made).
  AdoConnectionPtr GetConnection();
  // Settings of the connection GetConnection gives; failures raise _com_error.
  virtual void SetConnectionString(const char* text);
  virtual void SetConnectionTimeout(LONG seconds);
  virtual void SetCommandTimeout(LONG seconds);

  // Checks the connection, then opens a recordset of sql.
  AdoRecordsetPtr OpenRecordset(const std::string& sql, LONG cursorType, LONG lockType, LONG options,
                                LONG cursorLocation);

 protected:
  // The close of this level alone.
  void CloseConnection();

  AdoConnectionPtr connection;
};

class Connection : public ConnectionImpl {
 public:
  // Mode 1 probes when a check is due, mode 2 always; then makes sure the
  // connection is open.
  void VerifyConnection(LONG mode);
};

// A connection with its events object (the connection-check registry and the
// first-execute work).
class ConnectionInstance : public Connection {
 public:
  ~ConnectionInstance() override;
  void Close() override;
  void OnConnectionCreated() override;
  // Takes the three settings of the template's record (never touching
  // another thread's connection object); the connection stays closed.
  virtual void CopySettingsFrom(const ConnectionInstance& other);

  std::shared_ptr<ConnectionEvents> events;
};

// The settings every later thread connection copies from the first one.
struct TemplateSettings {
  std::string connectionString;
  LONG connectionTimeout = 15;
  LONG commandTimeout = 30;
};
TemplateSettings GetTemplateSettings();

}  // namespace ZqAdo

// The calling thread's connection; the first one made in the process is the
// template whose settings later ones copy, and its setters publish them.
class CZqAdoThreadConnection : public ZqAdo::ConnectionInstance {
 public:
  CZqAdoThreadConnection();
  ~CZqAdoThreadConnection() override;
  void SetConnectionString(const char* text) override;
  void SetConnectionTimeout(LONG seconds) override;
  void SetCommandTimeout(LONG seconds) override;
  bool IsTemplate() const;
};

namespace ZqAdo {
// The calling thread's connection, made on first use; closed when the thread ends.
CZqAdoThreadConnection& GetGlobalConnection();
}  // namespace ZqAdo
