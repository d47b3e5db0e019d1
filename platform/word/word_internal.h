// Inside the Word stand-in: the state behind its objects and the helpers its object families share.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/msgqueue/msgqueue.h"
#include "platform/word/documentfile.h"
#include "platform/word/word.h"

namespace Word {

struct DocumentData {
  std::string path;  // empty until opened from or saved to a file
  std::string name;
  DocumentFile file;
  bool saved = true;
  bool closed = false;
};

struct AddInData {
  std::string path;
  std::string name;
  bool installed = false;
};

// The application's event interface; it journals who connects and leaves.
class EventsPoint : public IConnectionPoint {
 public:
  EventsPoint(std::weak_ptr<Server> server, int number) : m_server(std::move(server)), m_number(number) {}
  HRESULT Advise(std::shared_ptr<IDispatchSink> sink, DWORD* cookie) override {
    Note("Advise");
    return IConnectionPoint::Advise(std::move(sink), cookie);
  }
  HRESULT Unadvise(DWORD cookie) override {
    Note("Unadvise");
    return IConnectionPoint::Unadvise(cookie);
  }

 private:
  void Note(const char* member) {
    if (auto server = m_server.lock())
      server->Note(m_number, "ApplicationEvents2", member);
  }
  std::weak_ptr<Server> m_server;
  int m_number;
};

class UserActionSchedule;

class Instance : public std::enable_shared_from_this<Instance> {
 public:
  Instance(std::shared_ptr<Server> server, int number)
      : server(std::move(server)), number(number), events(std::make_shared<EventsPoint>(this->server, number)) {}
  ~Instance();

  // Journals one call and throws the failure the scenario scripts for it.
  void Enter(const char* object, const char* member, CallKind kind, std::vector<VARIANT> args = {});
  // Quit: the event goes to the listeners and the instance is gone.
  void Leave();

  std::shared_ptr<Server> server;
  int number;
  bool gone = false;
  HRESULT goneCode = RPC_S_SERVER_UNAVAILABLE;
  int probesRefused = 0;
  int printingStatus = 0;
  bool printingStarted = false;
  int untitled = 0;
  std::vector<std::shared_ptr<DocumentData>> documents;
  std::vector<std::shared_ptr<AddInData>> addIns;
  std::shared_ptr<IConnectionPoint> events;
  std::unique_ptr<UserActionSchedule> schedule;
};

// The user's actions for one instance, each on a timer of a message-only
// window of the thread that made the instance.
class UserActionSchedule : public WindowProcedure {
 public:
  // Timer ids of the window, kept clear of the thread timers' ids.
  static constexpr UINT_PTR kFirstTimerId = 0x5744;

  UserActionSchedule(std::weak_ptr<Instance> instance, std::vector<UserAction> actions);
  ~UserActionSchedule() override;
  UserActionSchedule(const UserActionSchedule&) = delete;
  UserActionSchedule& operator=(const UserActionSchedule&) = delete;

  LRESULT HandleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM) override;

 private:
  static void Run(Instance& instance, const UserAction& action);

  std::weak_ptr<Instance> m_instance;
  std::vector<UserAction> m_actions;
  HWND m_window = nullptr;
};

bool IsOmitted(const VARIANT& v);
std::string TextOf(const VARIANT& v);
LONG LongOf(const VARIANT& v, LONG fallback);
std::string Lower(std::string text);
// The extension after the name's last ".", lower-cased; empty when there is none.
std::string ExtensionOf(const std::string& path);
// The part after the last "\\" or "/".
std::string NameOf(const std::string& path);
// Fails the current call as Word reports its own errors.
[[noreturn]] void Fail(HRESULT code, const std::string& description);
// Reads a whole file through the file layer; false when it cannot be read or
// is larger than any document the stand-in takes.
bool ReadFile(const std::string& path, std::string* bytes);
bool WriteFile(const std::string& path, const std::string& bytes);
// Appends the line and "\n" to a file; a journal that cannot be written is no failure.
void AppendLine(const std::string& path, const std::string& line);

}  // namespace Word
