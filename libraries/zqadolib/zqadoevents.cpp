// Connection events: records and their texts, advising the sink, dispatch to the callback lists, and the connection's
// own callbacks.
#include "libraries/zqadolib/zqadoevents.h"

#include <cstdint>

#include "libraries/errors/zqformat.h"
#include "libraries/zqadolib/zqadocheck.h"
#include "libraries/zqadolib/zqadoconnection.h"
#include "platform/ado/backend/connectionstring.h"
#include "platform/com/comerror.h"

namespace ZqAdo::Events {

namespace {

// Widens the pointer through uintptr_t to unsigned long long so it prints with %08llx at any
// pointer width; null prints as 0x00000000.
unsigned long long PointerValue(const void* p) {
  return static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p));
}

// Calls every callback of list with the record; a list left empty answers at once.
template <typename Record>
HRESULT Dispatch(const std::vector<std::function<void(Record&)>>& list, Record& record) {
  if (list.empty()) {
    return S_OK;
  }
  // A callback may clear the lists (a window that finishes tears its handler down).
  const std::vector<std::function<void(Record&)>> callbacks = list;
  // The loop walks the copy, so a callback that clears or adds to the lists does not disturb it,
  // and a callback added now first runs on the next event. Each callback gets the same record, so
  // whatever one writes through record.adStatus or the other pointers is what the later ones see.
  // An exception from a callback ends the loop and reaches the Handler method's caller.
  for (const std::function<void(Record&)>& callback : callbacks) {
    callback(record);  // an empty one throws std::bad_function_call
  }
  // Always S_OK: callbacks answer only through the record, for example by writing *adStatus, never
  // through the HRESULT.
  return S_OK;
}

template <typename Record>
void Fill(Record& r, AdoError* error, EventStatusEnum* adStatus, AdoConnection* connection) {
  r.error = error;
  // status keeps the value *adStatus had on arrival, and adStatusOK when no pointer came. A
  // callback that writes *adStatus changes the provider's value but not status, so later callbacks
  // still see the arrival value there.
  r.status = adStatus != nullptr ? *adStatus : adStatusOK;
  r.adStatus = adStatus;
  r.connection = connection;
}

// Sets the provider's status to adStatusUnwantedEvent when a pointer is given, and otherwise does
// nothing; it returns S_OK either way.
HRESULT Unwanted(EventStatusEnum* adStatus) {
  if (adStatus != nullptr) {
    *adStatus = adStatusUnwantedEvent;
  }
  return S_OK;
}

}  // namespace

// Takes a LONG, so any number can be passed; a value outside the five cases, such as 99, gives
// "Unknown".
std::string GetStatusName(LONG status) {
  switch (status) {
    case adStatusOK:
      return "OK";
    case adStatusErrorsOccurred:
      return "Errors occurred";
    case adStatusCantDeny:
      return "Can't deny";
    case adStatusCancel:
      return "Cancelled";
    case adStatusUnwantedEvent:
      return "Unwanted";
    default:
      return "Unknown";
  }
}

std::string GetErrorText(const AdoError* error) {
  if (error == nullptr) {
    return "No error";
  }
  // The number and the native error are cast to unsigned so negative codes print as eight hex
  // digits, e.g. -1 prints as 0xffffffff.
  return FormatString("Error 0x%08x: %s (Native 0x%08x, SQL State %s)", static_cast<unsigned>(error->number),
                      error->description.c_str(), static_cast<unsigned>(error->nativeError), error->sqlState.c_str());
}

std::string ConnectionEvent::GetStatusText() const {
  if (error == nullptr) {
    return GetStatusName(status);
  }
  return FormatString("%s - %s", GetErrorText(error).c_str(), GetStatusName(status).c_str());
}

std::string ConnectionEvent::Head(const char* name) const {
  // Every record's text starts with this line. The connection's address lets texts from several
  // connections in one log be told apart.
  return FormatString("Connection\t[0x%08llx]::%s - %s", PointerValue(connection), name, GetStatusText().c_str());
}

// Each ToString assigns to out rather than appending, so earlier contents are replaced; it returns
// out so the caller can use the result in one expression.
std::string& ConnectionEvent::ToString(std::string& out) const { return out = Head("ConnectionEvent"); }
std::string& InfoMessage::ToString(std::string& out) const { return out = Head("InfoMessageEvent"); }
std::string& BeginTransComplete::ToString(std::string& out) const {
  // The level goes on a second, tab-indented line; e.g. level 2 adds "\r\n\tTransactionLevel: 2".
  return out = Head("BeginTransComplete") +
               FormatString("\r\n\tTransactionLevel: %li", static_cast<long>(transactionLevel));
}
std::string& CommitTransComplete::ToString(std::string& out) const { return out = Head("CommitTransComplete"); }
std::string& RollbackTransComplete::ToString(std::string& out) const { return out = Head("RollbackTransComplete"); }
std::string& ConnectComplete::ToString(std::string& out) const { return out = Head("ConnectComplete"); }
std::string& Disconnect::ToString(std::string& out) const { return out = Head("Disconnect"); }

std::string& ExecuteComplete::ToString(std::string& out) const {
  out = Head("ExecuteComplete");
  // A null recordset or command prints as 0x00000000.
  out += FormatString("\r\n\tRecordset\t[0x%08llx]\tCommand\t\t[0x%08llx]", PointerValue(recordset),
                      PointerValue(command));
  out += FormatString("\r\n\tRecordsAffected: %li", static_cast<long>(recordsAffected));
  return out;
}

std::string& WillExecute::ToString(std::string& out) const {
  out = Head("WillExecute");
  // Each of cursorType, lockType and options prints as 0 when the pointer is null, so a 0 in the
  // text does not tell a null from a zero.
  out += FormatString(
      "\r\n\tRecordset\t[0x%08llx]\tCommand\t\t[0x%08llx]\tCursorType %li; LockType %li; Options %li",
      PointerValue(recordset), PointerValue(command), static_cast<long>(cursorType != nullptr ? *cursorType : 0),
      static_cast<long>(lockType != nullptr ? *lockType : 0), static_cast<long>(options != nullptr ? *options : 0));
  // The shown text comes from source when it is given, else from the command, else from the
  // recordset's active command; with none of these no Source line is added.
  const AdoCommand* shown = command;
  if (shown == nullptr && recordset != nullptr) {
    shown = recordset->GetActiveCommand().get();
  }
  if (source != nullptr) {
    out += FormatString("\r\n\tSource:\r\n\t%s", source->c_str());
  } else if (shown != nullptr) {
    out += FormatString("\r\n\tSource:\r\n\t%s", shown->GetCommandText().c_str());
  }
  return out;
}

std::string& WillConnect::ToString(std::string& out) const {
  out = Head("WillConnect");
  if (connectionString != nullptr) {
    out += FormatString("\r\n\tConnectionString: %s", MaskConnectionStringPasswords(*connectionString).c_str());
  }
  // The user ID is printed as given, unlike the two password fields.
  if (userId != nullptr) {
    out += FormatString("\r\n\tUserID: %s", userId->c_str());
  }
  if (password != nullptr) {
    out += FormatString("\r\n\tPassword: %s", std::string(kMaskedPassword).c_str());
  }
  // Options are added only when the provider passed them.
  if (options != nullptr) {
    out += FormatString("\r\n\tOptions: %li", static_cast<long>(*options));
  }
  return out;
}

void GenericSink::Advise(const AdoConnectionPtr& connection) {
  // A null connection is rejected before the lock is taken.
  if (!connection) {
    throw _com_error(E_POINTER);
  }
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Entries are keyed by the raw pointer, so a repeat Advise on the same connection returns here
  // without calling the connection again.
  if (cookies_.count(connection.get()) != 0) {
    return;
  }
  // Leaving every other connection first keeps at most one entry in cookies_, since only Advise
  // adds entries.
  UnadviseAll();
  if (cookies_.count(connection.get()) == 0) {
    DWORD cookie = 0;
    // shared_from_this needs the sink to be owned by a shared_ptr already; otherwise it throws
    // std::bad_weak_ptr.
    const HRESULT hr = connection->Advise(shared_from_this(), &cookie);
    if (FAILED(hr)) {
      throw _com_error(hr, connection->GetLastErrorInfo());
    }
    // A zero cookie counts as failure even when hr succeeded, so every stored entry holds a
    // nonzero cookie.
    if (cookie == 0) {
      throw _com_error(E_FAIL);
    }
    // Only a weak_ptr is kept, so advising does not keep the connection alive. UnadviseAll skips
    // Unadvise for a connection that is already gone.
    cookies_[connection.get()] = Cookie{connection, cookie};
  }
}

void GenericSink::UnadviseAll() {
  std::map<AdoConnection*, Cookie> copy;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // The walk uses a copy taken under the lock and takes the lock again for each entry. Because
    // the mutex is recursive, the same thread can re-enter during the calls.
    copy = cookies_;
  }
  for (const auto& [key, entry] : copy) {
    const AdoConnectionPtr connection = entry.connection.lock();
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // An entry already removed since the copy was taken is skipped, so Unadvise is called at most
    // once per stored cookie.
    if (cookies_.count(key) == 0) {
      continue;
    }
    // The entry is erased before Unadvise, so it is gone even when Unadvise then fails and throws.
    // Entries not reached yet stay in cookies_.
    cookies_.erase(key);
    if (connection) {
      const HRESULT hr = connection->Unadvise(entry.cookie);
      if (FAILED(hr)) {
        throw _com_error(hr, connection->GetLastErrorInfo());
      }
    }
  }
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // The final clear also drops any entry added during the walk, so a walk that finishes leaves
  // AdviseCount at 0.
  cookies_.clear();
}

size_t GenericSink::AdviseCount() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // With Advise leaving other connections first, this is 0 or 1.
  return cookies_.size();
}

namespace Connection {

HRESULT Sink::InfoMessage(AdoError*, EventStatusEnum* adStatus, AdoConnection*) { return Unwanted(adStatus); }
HRESULT Sink::BeginTransComplete(int32_t, AdoError*, EventStatusEnum* adStatus, AdoConnection*) {
  return Unwanted(adStatus);
}
HRESULT Sink::CommitTransComplete(AdoError*, EventStatusEnum* adStatus, AdoConnection*) { return Unwanted(adStatus); }
HRESULT Sink::RollbackTransComplete(AdoError*, EventStatusEnum* adStatus, AdoConnection*) { return Unwanted(adStatus); }
HRESULT Sink::WillExecute(std::string*, int32_t*, int32_t*, int32_t*, EventStatusEnum* adStatus, AdoCommand*,
                          AdoRecordset*, AdoConnection*) {
  return Unwanted(adStatus);
}
HRESULT Sink::ExecuteComplete(int32_t, AdoError*, EventStatusEnum* adStatus, AdoCommand*, AdoRecordset*,
                              AdoConnection*) {
  return Unwanted(adStatus);
}
HRESULT Sink::WillConnect(std::string*, std::string*, std::string*, int32_t*, EventStatusEnum* adStatus,
                          AdoConnection*) {
  return Unwanted(adStatus);
}
HRESULT Sink::ConnectComplete(AdoError*, EventStatusEnum* adStatus, AdoConnection*) { return Unwanted(adStatus); }
HRESULT Sink::Disconnect(EventStatusEnum* adStatus, AdoConnection*) { return Unwanted(adStatus); }

// In a destructor the virtual call resolves to Handler::ClearHandlers, because the derived parts
// are already destroyed.
Handler::~Handler() { ClearHandlers(); }

// Assigning a fresh VectoredCallbacks through the base reference empties all nine lists at once
// and leaves the sink's cookies alone.
void Handler::ClearHandlers() { static_cast<VectoredCallbacks&>(*this) = VectoredCallbacks(); }

HRESULT Handler::InfoMessage(AdoError* error, EventStatusEnum* adStatus, AdoConnection* connection) {
  // Each record is a local that ends when the method returns. Its pointers are the provider's
  // arguments, not copies, so a callback writing through them changes the caller's values.
  Events::InfoMessage r;
  Fill(r, error, adStatus, connection);
  return Dispatch(infoMessage, r);
}
HRESULT Handler::BeginTransComplete(int32_t transactionLevel, AdoError* error, EventStatusEnum* adStatus,
                                    AdoConnection* connection) {
  Events::BeginTransComplete r;
  Fill(r, error, adStatus, connection);
  r.transactionLevel = transactionLevel;
  return Dispatch(beginTransComplete, r);
}
HRESULT Handler::CommitTransComplete(AdoError* error, EventStatusEnum* adStatus, AdoConnection* connection) {
  Events::CommitTransComplete r;
  Fill(r, error, adStatus, connection);
  return Dispatch(commitTransComplete, r);
}
HRESULT Handler::RollbackTransComplete(AdoError* error, EventStatusEnum* adStatus, AdoConnection* connection) {
  Events::RollbackTransComplete r;
  Fill(r, error, adStatus, connection);
  return Dispatch(rollbackTransComplete, r);
}
HRESULT Handler::WillExecute(std::string* source, int32_t* cursorType, int32_t* lockType, int32_t* options,
                             EventStatusEnum* adStatus, AdoCommand* command, AdoRecordset* recordset,
                             AdoConnection* connection) {
  Events::WillExecute r;
  // WillExecute, WillConnect and Disconnect carry no error argument, so error is null and
  // GetStatusText shows only the status name.
  Fill(r, nullptr, adStatus, connection);
  r.source = source;
  r.cursorType = cursorType;
  r.lockType = lockType;
  r.options = options;
  r.command = command;
  r.recordset = recordset;
  return Dispatch(willExecute, r);
}
HRESULT Handler::ExecuteComplete(int32_t recordsAffected, AdoError* error, EventStatusEnum* adStatus,
                                 AdoCommand* command, AdoRecordset* recordset, AdoConnection* connection) {
  Events::ExecuteComplete r;
  Fill(r, error, adStatus, connection);
  r.recordsAffected = recordsAffected;
  r.command = command;
  r.recordset = recordset;
  return Dispatch(executeComplete, r);
}
HRESULT Handler::WillConnect(std::string* connectionString, std::string* userId, std::string* password,
                             int32_t* options, EventStatusEnum* adStatus, AdoConnection* connection) {
  Events::WillConnect r;
  Fill(r, nullptr, adStatus, connection);
  r.connectionString = connectionString;
  r.userId = userId;
  r.password = password;
  r.options = options;
  return Dispatch(willConnect, r);
}
HRESULT Handler::ConnectComplete(AdoError* error, EventStatusEnum* adStatus, AdoConnection* connection) {
  Events::ConnectComplete r;
  Fill(r, error, adStatus, connection);
  return Dispatch(connectComplete, r);
}
HRESULT Handler::Disconnect(EventStatusEnum* adStatus, AdoConnection* connection) {
  Events::Disconnect r;
  Fill(r, nullptr, adStatus, connection);
  return Dispatch(disconnect, r);
}

}  // namespace Connection
}  // namespace ZqAdo::Events

namespace ZqAdo {

// SetXactAbortOn is a static member, so its plain function pointer converts into the list's
// std::function. It is the only first-execute callback present after construction.
ConnectionEvents::ConnectionEvents() { firstExecuteCallbacks.push_back(&ConnectionEvents::SetXactAbortOn); }

void ConnectionEvents::RegisterHandlers() {
  // Clearing first means a second RegisterHandlers does not add each lambda twice; any other
  // callbacks in the nine lists are dropped too. firstExecuteCallbacks is not one of those lists
  // and is kept.
  ClearHandlers();
  willExecute.push_back([this](Events::WillExecute& e) { OnWillExecute(e); });
  executeComplete.push_back([this](Events::ExecuteComplete& e) { OnExecuteComplete(e); });
  disconnect.push_back([this](Events::Disconnect& e) { OnDisconnect(e); });
  connectComplete.push_back([this](Events::ConnectComplete& e) { OnConnectComplete(e); });
}

void ConnectionEvents::OnWillExecute(Events::WillExecute& e) {
  // Only events that arrive with adStatusOK are counted. A failed or cancelled WillExecute neither
  // counts nor starts the first-execute work.
  if (e.status != adStatusOK) {
    return;
  }
  // Raised first, so statements the callbacks run do not run them again.
  if (executesSinceConnect++ == 0) {
    // Because of the post-increment, the counter is already 1 while these callbacks run. The
    // Execute that SetXactAbortOn issues raises WillExecute again, sees 1 and skips this block.
    for (const auto& callback : firstExecuteCallbacks) {
      callback(e);
    }
  }
}

void ConnectionEvents::OnExecuteComplete(Events::ExecuteComplete& e) {
  // A successful execute records the connection with the check registry; any other status forgets
  // it.
  if (e.status == adStatusOK) {
    RecordConnectionCheck(e.connection);
  } else {
    ForgetConnectionCheck(e.connection);
  }
}

void ConnectionEvents::OnConnectComplete(Events::ConnectComplete& e) {
  if (e.status == adStatusOK) {
    RecordConnectionCheck(e.connection);
  } else {
    ForgetConnectionCheck(e.connection);
  }
  // The counter is reset whatever the outcome, so the first execute after each connect attempt
  // runs firstExecuteCallbacks again.
  executesSinceConnect = 0;
}

void ConnectionEvents::OnDisconnect(Events::Disconnect& e) { ForgetConnectionCheck(e.connection); }

void ConnectionEvents::SetXactAbortOn(Events::ConnectionEvent& e) {
  if (e.status != adStatusOK || e.connection == nullptr) {
    return;
  }
  // A negative major version returns here, so the statement is sent only when the provider reports
  // a non-negative version.
  if (ProviderProperties(e.connection).GetSqlServerMajorVersion() < 0) {
    return;
  }
  const std::string statement = e.connection->Dialect().XactAbortStatement();
  if (!statement.empty()) {
    // The statement runs inside the WillExecute of the execute that triggered it, so it reaches
    // the connection before that statement. adExecuteNoRecords with null out-arguments asks for
    // nothing back.
    e.connection->Execute(statement, nullptr, adCmdText | adExecuteNoRecords, nullptr);
  }
}

}  // namespace ZqAdo
