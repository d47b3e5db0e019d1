// Inside the Word stand-in: the state behind its objects and the helpers its object families share.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/msgqueue/msgqueue.h"
#include "platform/word/documentfile.h"
#include "platform/word/word.h"

namespace Word {

// A live position pair of a story; see Range.
struct RangeData {
  int32_t start = 0;
  int32_t end = 0;
  // A search of the range hit and the range has not been moved through itself since.
  bool searched = false;
};

// One story's characters, the font of each and the live ranges on it.
struct StoryData {
  std::string name;
  std::string text;
  std::vector<uint16_t> fonts;  // per character, an index into the document's font names
  std::vector<std::weak_ptr<RangeData>> ranges;

  int32_t Length() const { return static_cast<int32_t>(text.size()); }
  // A new live range, clamped to the story.
  std::shared_ptr<RangeData> Track(int32_t start, int32_t end);
  // Inserts text in one font at a position; every live range moves along.
  void Insert(int32_t at, const std::string& inserted, uint16_t font);
  // Deletes the characters from .. to-1; every live range moves along.
  void Erase(int32_t from, int32_t to);
  // The font new text at a position takes: the character before it, else the one after it.
  uint16_t FontAt(int32_t at) const;
};

struct FieldData {
  std::shared_ptr<StoryData> story;
  int32_t type = 0;
  std::string code;
  std::shared_ptr<RangeData> result;
};

struct DocumentData {
  std::string path;  // empty until opened from or saved to a file
  std::string name;
  // Format, protection, data source and sections; the stories, fields and
  // fonts live in the members below.
  DocumentFile file;
  bool saved = true;
  bool closed = false;
  std::map<std::string, std::shared_ptr<StoryData>> stories;  // "main" always there
  std::vector<std::string> fontNames{std::string()};          // [0]: the default font
  std::vector<std::shared_ptr<FieldData>> fields;
  LONG mainDocumentType = -1;
  LONG destination = 0;
  std::string mailAddressFieldName;
  std::string mailSubject;
  std::string attachedTemplate;

  DocumentData() { Story(kMainStory); }
  // The story of that name, made empty when the document has none yet.
  std::shared_ptr<StoryData> Story(const std::string& name);
  uint16_t FontIndex(const std::string& fontName);
  // Takes a file's contents in place of the document's.
  void Load(const DocumentFile& contents);
  // The document as a file holds it.
  DocumentFile Contents() const;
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
  bool smartCutPaste = true;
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
// The extension after the name's last ".", lower-cased; empty when there is none.
std::string ExtensionOf(const std::string& path);
// The part after the last "\\" or "/".
std::string NameOf(const std::string& path);
// Fails the current call as Word reports its own errors.
[[noreturn]] void Fail(HRESULT code, const std::string& description);
// Reads a whole file through the file layer; false when it cannot be read or
// is larger than any document the stand-in takes.
[[nodiscard]] bool ReadFile(const std::string& path, std::string* bytes);
bool WriteFile(const std::string& path, const std::string& bytes);
// The name a merge field's code ("MERGEFIELD <name>", the name perhaps
// quoted) gives; empty for another code.
std::string MergeFieldName(const std::string& code);

}  // namespace Word
