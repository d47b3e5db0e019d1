// Connection events: the sink the layer implements, the typed event records with their texts, and the callback lists.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ado/command.h"
#include "platform/ado/connection.h"
#include "platform/ado/connectionevents.h"

namespace ZqAdo::Events {

// "OK", "Errors occurred", "Can't deny", "Cancelled", "Unwanted", else "Unknown".
std::string GetStatusName(LONG status);
// "No error" for null, else "Error 0x%08x: %s (Native 0x%08x, SQL State %s)".
std::string GetErrorText(const AdoError* error);

struct BaseEvent {
  virtual ~BaseEvent() = default;
  virtual std::string& ToString(std::string& out) const = 0;
};

// What every connection event carries. status is *adStatus as the event
// arrived; adStatus is the provider's own, which a callback may change.
struct ConnectionEvent : BaseEvent {
  AdoError* error = nullptr;
  EventStatusEnum status = adStatusOK;
  EventStatusEnum* adStatus = nullptr;
  AdoConnection* connection = nullptr;

  // Without an error the status name, else "<error text> - <status name>".
  std::string GetStatusText() const;
  std::string& ToString(std::string& out) const override;

 protected:
  // "Connection\t[0x%08x]::<name> - <status text>".
  std::string Head(const char* name) const;
};

struct TransactionEvent : ConnectionEvent {};

struct InfoMessage : ConnectionEvent {
  std::string& ToString(std::string& out) const override;
};
struct BeginTransComplete : TransactionEvent {
  LONG transactionLevel = 0;
  std::string& ToString(std::string& out) const override;
};
struct CommitTransComplete : TransactionEvent {
  std::string& ToString(std::string& out) const override;
};
struct RollbackTransComplete : TransactionEvent {
  std::string& ToString(std::string& out) const override;
};
struct WillExecute : ConnectionEvent {
  std::string* source = nullptr;
  int32_t* cursorType = nullptr;
  int32_t* lockType = nullptr;
  int32_t* options = nullptr;
  AdoCommand* command = nullptr;
  AdoRecordset* recordset = nullptr;
  std::string& ToString(std::string& out) const override;
};
struct ExecuteComplete : ConnectionEvent {
  LONG recordsAffected = 0;
  AdoCommand* command = nullptr;
  AdoRecordset* recordset = nullptr;
  std::string& ToString(std::string& out) const override;
};
// Its text never holds a password: the connection string's and the argument
// are each shown as a fixed row of asterisks.
struct WillConnect : ConnectionEvent {
  std::string* connectionString = nullptr;
  std::string* userId = nullptr;
  std::string* password = nullptr;
  int32_t* options = nullptr;
  std::string& ToString(std::string& out) const override;
};
struct ConnectComplete : ConnectionEvent {
  std::string& ToString(std::string& out) const override;
};
struct Disconnect : ConnectionEvent {
  std::string& ToString(std::string& out) const override;
};

// The sink a connection's events arrive at; it follows one connection at a time.
class GenericSink : public ConnectionEventsVt, public std::enable_shared_from_this<GenericSink> {
 public:
  // Attaches to connection's events, first leaving any other connection; a
  // second advise on the same connection does nothing. Failures raise _com_error.
  void Advise(const AdoConnectionPtr& connection);
  // Leaves every connection it is attached to.
  void UnadviseAll();
  virtual void ClearHandlers() {}
  // How many connections it is attached to.
  size_t AdviseCount() const;

 private:
  struct Cookie {
    std::weak_ptr<AdoConnection> connection;
    DWORD cookie;
  };
  mutable std::recursive_mutex lock_;
  std::map<AdoConnection*, Cookie> cookies_;
};

namespace Connection {

// Answers every event with adStatusUnwantedEvent, so the provider stops raising it.
class Sink : public GenericSink {
 public:
  HRESULT InfoMessage(AdoError* error, EventStatusEnum* adStatus, AdoConnection* connection) override;
  HRESULT BeginTransComplete(int32_t transactionLevel, AdoError* error, EventStatusEnum* adStatus,
                             AdoConnection* connection) override;
  HRESULT CommitTransComplete(AdoError* error, EventStatusEnum* adStatus, AdoConnection* connection) override;
  HRESULT RollbackTransComplete(AdoError* error, EventStatusEnum* adStatus, AdoConnection* connection) override;
  HRESULT WillExecute(std::string* source, int32_t* cursorType, int32_t* lockType, int32_t* options,
                      EventStatusEnum* adStatus, AdoCommand* command, AdoRecordset* recordset,
                      AdoConnection* connection) override;
  HRESULT ExecuteComplete(int32_t recordsAffected, AdoError* error, EventStatusEnum* adStatus, AdoCommand* command,
                          AdoRecordset* recordset, AdoConnection* connection) override;
  HRESULT WillConnect(std::string* connectionString, std::string* userId, std::string* password, int32_t* options,
                      EventStatusEnum* adStatus, AdoConnection* connection) override;
  HRESULT ConnectComplete(AdoError* error, EventStatusEnum* adStatus, AdoConnection* connection) override;
  HRESULT Disconnect(EventStatusEnum* adStatus, AdoConnection* connection) override;
};

// One callback list per event, called in order.
struct VectoredCallbacks {
  std::vector<std::function<void(Events::InfoMessage&)>> infoMessage;
  std::vector<std::function<void(Events::BeginTransComplete&)>> beginTransComplete;
  std::vector<std::function<void(Events::CommitTransComplete&)>> commitTransComplete;
  std::vector<std::function<void(Events::RollbackTransComplete&)>> rollbackTransComplete;
  std::vector<std::function<void(Events::WillExecute&)>> willExecute;
  std::vector<std::function<void(Events::ExecuteComplete&)>> executeComplete;
  std::vector<std::function<void(Events::WillConnect&)>> willConnect;
  std::vector<std::function<void(Events::ConnectComplete&)>> connectComplete;
  std::vector<std::function<void(Events::Disconnect&)>> disconnect;
};

// Turns each event into its record and hands it to the event's list; an
// event whose list is empty leaves *adStatus as the provider set it.
class Handler : public Sink, public VectoredCallbacks {
 public:
  ~Handler() override;
  void ClearHandlers() override;

  HRESULT InfoMessage(AdoError* error, EventStatusEnum* adStatus, AdoConnection* connection) override;
  HRESULT BeginTransComplete(int32_t transactionLevel, AdoError* error, EventStatusEnum* adStatus,
                             AdoConnection* connection) override;
  HRESULT CommitTransComplete(AdoError* error, EventStatusEnum* adStatus, AdoConnection* connection) override;
  HRESULT RollbackTransComplete(AdoError* error, EventStatusEnum* adStatus, AdoConnection* connection) override;
  HRESULT WillExecute(std::string* source, int32_t* cursorType, int32_t* lockType, int32_t* options,
                      EventStatusEnum* adStatus, AdoCommand* command, AdoRecordset* recordset,
                      AdoConnection* connection) override;
  HRESULT ExecuteComplete(int32_t recordsAffected, AdoError* error, EventStatusEnum* adStatus, AdoCommand* command,
                          AdoRecordset* recordset, AdoConnection* connection) override;
  HRESULT WillConnect(std::string* connectionString, std::string* userId, std::string* password, int32_t* options,
                      EventStatusEnum* adStatus, AdoConnection* connection) override;
  HRESULT ConnectComplete(AdoError* error, EventStatusEnum* adStatus, AdoConnection* connection) override;
  HRESULT Disconnect(EventStatusEnum* adStatus, AdoConnection* connection) override;
};

}  // namespace Connection
}  // namespace ZqAdo::Events

namespace ZqAdo {

// The events object of a connection: keeps the connection-check registry up to
// date and runs the first-execute work ("SET XACT_ABORT ON" on SQL Server)
// once after each connect.
class ConnectionEvents : public Events::Connection::Handler {
 public:
  ConnectionEvents();
  // Empties the lists, then: OnWillExecute, OnExecuteComplete, OnDisconnect, OnConnectComplete.
  void RegisterHandlers();

  std::vector<std::function<void(Events::ConnectionEvent&)>> firstExecuteCallbacks;
  LONG executesSinceConnect = 0;

 private:
  void OnWillExecute(Events::WillExecute& e);
  void OnExecuteComplete(Events::ExecuteComplete& e);
  void OnConnectComplete(Events::ConnectComplete& e);
  void OnDisconnect(Events::Disconnect& e);
  static void SetXactAbortOn(Events::ConnectionEvent& e);
};

}  // namespace ZqAdo
