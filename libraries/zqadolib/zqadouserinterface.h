// The database layer's replaceable user-interface object, the per-thread query options, statement timing and the two
// error-report shortcuts.
#pragma once

#include <string>

#include "platform/com/comerror.h"
#include "platform/mfc/cexception.h"
#include "platform/wintypes/wintypes.h"

namespace ZqAdo {

// Where the layer's reports and messages go; an application may route them to
// its own log or dialogs.
class UserInterface {
 public:
  virtual ~UserInterface() = default;
  // No caller in this system.
  virtual void Notify(LONG, LONG, const char*) {}
  virtual void ReportSlowQuery(DWORD milliseconds, const char* sql) = 0;
  virtual void Trace(const char* text) = 0;
  virtual int ShowMessage(const char* text) = 0;
};

// Writes to the debugger output and, on the user-interface thread when one can
// be shown, shows a message box.
class DefaultUserInterface : public UserInterface {
 public:
  // "WARNING! The following query executed in %lu ms: \r\n\r\n%s", traced.
  void ReportSlowQuery(DWORD milliseconds, const char* sql) override;
  // The text, then "\r\n", to the debugger output.
  void Trace(const char* text) override;
  // Traces the text; a message box only on the user-interface thread of a
  // process that can show one (its answer), else 0.
  int ShowMessage(const char* text) override;
};

// The current user interface: the process's DefaultUserInterface unless an
// application set its own (set it before threads start; it is read unlocked).
UserInterface& GetUserInterface();
// Makes ui (null: the default) current; answers the one it replaces.
UserInterface* SetUserInterface(UserInterface* ui);

// The calling thread's options.
struct UserInterfaceOptions {
  LONG reserved = 0x7FFFFFFF;  // nothing in this system reads it
  // Statements that take strictly longer are reported; the default reports none.
  DWORD slowQueryThresholdMs = 0xFFFFFFFF;
};
UserInterfaceOptions& GetUserInterfaceOptions();

// Times one statement from construction to destruction, on the normal path and
// when the statement throws, and reports it when slow. Never throws.
class QueryTimer {
 public:
  explicit QueryTimer(const char* sql);
  ~QueryTimer();
  QueryTimer(const QueryTimer&) = delete;
  QueryTimer& operator=(const QueryTimer&) = delete;

 private:
  const char* sql_;
  DWORD startTick_;
};

}  // namespace ZqAdo

// Report shortcuts for the layer users' catch blocks: flags 6 (debugger and
// message box), or 7 when autoDelete is FALSE (the caller keeps e).
int32_t ReportCException(const CException* e, const std::string& context, LONG line, const char* file, BOOL autoDelete);
int32_t ReportComError(const _com_error& e, const std::string& context, LONG line, const char* file);
