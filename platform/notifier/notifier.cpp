// The message-box layer: boxes go to the standard error stream unless a test installed a notifier.
#include "platform/notifier/notifier.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/notifier/application.h"
#include "platform/notifier/notifier_testing.h"

namespace {

// Boxes are written to the standard error stream: standard output may carry
// the worker's protocol.
class LoggingNotifier : public INotifier {
 public:
  int Show(const MessageBoxCall& call) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::fprintf(stderr, "[message box] %s: %s\n", call.caption.c_str(), call.text.c_str());
    std::fflush(stderr);
    return IDOK;
  }

 private:
  std::mutex m_mutex;
};

std::atomic<bool> g_userInterfaceAvailable{false};

// Never destroyed: a thread still reporting while the process exits (a
// library's channel thread) must not meet a notifier the exit handlers freed.
std::mutex& NotifierMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

std::shared_ptr<INotifier>& Installed() {
  static auto* notifier = new std::shared_ptr<INotifier>;
  return *notifier;
}

std::shared_ptr<INotifier> Current() {
  std::lock_guard<std::mutex> lock(NotifierMutex());
  if (!Installed())
    Installed() = std::make_shared<LoggingNotifier>();
  return Installed();
}

int Show(MessageBoxKind kind, HWND owner, const char* text, std::string caption, UINT style) {
  MessageBoxCall call;
  call.kind = kind;
  call.owner = owner;
  call.text = text ? text : "";
  call.caption = std::move(caption);
  call.style = style;
  // The notifier is called outside the lock, so that it may itself report.
  return Current()->Show(call);
}

std::string ProgramFileName() {
  std::string path = GetProgramFilePath();
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::shared_ptr<INotifier> SetNotifier(std::shared_ptr<INotifier> notifier) {
  std::lock_guard<std::mutex> lock(NotifierMutex());
  std::shared_ptr<INotifier> previous = std::move(Installed());
  Installed() = std::move(notifier);
  return previous;
}

bool IsUserInterfaceAvailable() { return g_userInterfaceAvailable.load(); }

bool ReplaceUserInterfaceAvailable(bool available) { return g_userInterfaceAvailable.exchange(available); }

int MessageBoxA(HWND owner, const char* text, const char* caption, UINT style) {
  return Show(MessageBoxKind::Plain, owner, text, caption ? caption : "Error", style);
}

int ShowOwnedMessageBox(HWND owner, const char* text, const char* caption, UINT style) {
  return Show(MessageBoxKind::Owned, owner, text, caption ? caption : "", style);
}

int ShowAppMessageBox(const char* text, UINT style) {
  std::optional<std::string> name = GetApplicationName();
  return Show(MessageBoxKind::Application, nullptr, text, name ? *name : ProgramFileName(), style);
}
