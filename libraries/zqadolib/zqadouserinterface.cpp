// The default user interface of the database layer, per-thread options, slow-statement reports and report shortcuts.
#include "libraries/zqadolib/zqadouserinterface.h"

#include <atomic>

#include "libraries/errors/zqcatch.h"
#include "libraries/errors/zqformat.h"
#include "libraries/zqsystemutilitieslib/systemutils.h"
#include "platform/debugoutput/debugoutput.h"
#include "platform/notifier/notifier.h"
#include "platform/threading/threadinfo.h"

namespace ZqAdo {

namespace {

constexpr UINT kIconExclamation = 0x30;

DefaultUserInterface& TheDefaultUserInterface() {
  // Built on first use and kept for the life of the program; it serves whenever no interface has
  // been set.
  static DefaultUserInterface ui;
  return ui;
}

// Null means the default interface is in use.
std::atomic<UserInterface*> g_current{nullptr};

}  // namespace

void DefaultUserInterface::ReportSlowQuery(DWORD milliseconds, const char* sql) {
  const std::string text = FormatString("WARNING! The following query executed in %lu ms: \r\n\r\n%s",
                                        static_cast<unsigned long>(milliseconds), sql != nullptr ? sql : "");
  Trace(text.c_str());
}

void DefaultUserInterface::Trace(const char* text) {
  OutputDebugStringA(text != nullptr ? text : "");
  OutputDebugStringA("\r\n");
}

int DefaultUserInterface::ShowMessage(const char* text) {
  Trace(text);
  // The text is always traced; a message box is shown only on the main UI thread when user
  // interface is allowed, and otherwise 0 is returned.
  if (IsMainUIThread() && CanShowUserInterface()) {
    return ShowAppMessageBox(text != nullptr ? text : "", kIconExclamation);
  }
  return 0;
}

UserInterface& GetUserInterface() {
  UserInterface* ui = g_current.load(std::memory_order_acquire);
  return ui != nullptr ? *ui : TheDefaultUserInterface();
}

UserInterface* SetUserInterface(UserInterface* ui) {
  UserInterface* previous = g_current.exchange(ui, std::memory_order_acq_rel);
  // A null previous value is reported as the default's address, so passing the returned pointer
  // back restores the same behaviour.
  return previous != nullptr ? previous : &TheDefaultUserInterface();
}

UserInterfaceOptions& GetUserInterfaceOptions() {
  // thread_local gives each thread its own options, so a threshold set on one thread does not
  // affect another thread's timers.
  thread_local UserInterfaceOptions options;
  return options;
}

QueryTimer::QueryTimer(const char* sql) : sql_(sql), startTick_(GetTickCount()) {}

QueryTimer::~QueryTimer() {
  try {
    // Unsigned subtraction keeps the elapsed time right across a GetTickCount wrap; e.g. a start
    // of 0xFFFFFF00 and a current tick of 0x100 give 0x200, that is 512 ms.
    const DWORD elapsed = GetTickCount() - startTick_;
    // Only a time strictly above the threshold is reported.
    if (elapsed > GetUserInterfaceOptions().slowQueryThresholdMs) {
      GetUserInterface().ReportSlowQuery(elapsed, sql_);
    }
  } catch (...) {
    ZqCatch::HandleCurrentException("", __LINE__, __FILE__, 0);
  }
}

}  // namespace ZqAdo

int32_t ReportCException(const CException* e, const std::string& context, LONG line, const char* file,
                         BOOL autoDelete) {
  // The autoDelete flag selects between two fixed codes passed to the hook; the result is the
  // hook's own.
  return ZqCatch::g_handlerHooks.handleCException(e, context.c_str(), line, file, autoDelete ? 6 : 7, nullptr);
}

int32_t ReportComError(const _com_error& e, const std::string& context, LONG line, const char* file) {
  return ZqCatch::g_handlerHooks.handleComError(e, context.c_str(), line, file, 6, nullptr);
}
