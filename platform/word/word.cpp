// The Word stand-in's objects, its failure script and its journal.
#include "platform/word/word.h"

#include <algorithm>
#include <cstdio>

#include "platform/file/cfile.h"
#include "platform/msgqueue/msgqueue.h"
#include "platform/registry/registry.h"
#include "platform/winerror/winerror.h"
#include "platform/word/documentfile.h"
#include "platform/word/scenariofile.h"

namespace Word {

struct DocumentData {
  // A DocumentData is shared by every Document wrapper made for it and by the instance's list, so
  // a change through one wrapper shows in all.
  std::string path;  // empty until opened from or saved to a file
  std::string name;
  DocumentFile file;
  // True for an empty new document. Edits through Range, OpenDataSource or PutSaved change it, and
  // Save and SaveAs set it again.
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
  // The weak pointer keeps the point from holding its server alive. Once the server is gone,
  // Advise and Unadvise still work but go unjournaled.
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

// Instance holds a unique_ptr to this class before it is complete. Its destructor is therefore
// defined further down, once the class is known.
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
  // Replaced by the scenario's goneCode when the instance is made, and by a close rule's code when
  // that rule fires. It is the error every call throws once the instance is gone.
  HRESULT goneCode = RPC_S_SERVER_UNAVAILABLE;
  // How many Documents.Add calls this instance has refused so far, set against the scenario's
  // failingProbes.
  int probesRefused = 0;
  int printingStatus = 0;
  bool printingStarted = false;
  // Shared counter behind the names "Document<n>" and "Template<n>" given by Documents.Add.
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

  // Each action gets timer id kFirstTimerId plus its index, and its delay is clamped to what
  // SetTimer takes. If the window cannot be made, no timer is set and no action ever runs.
  UserActionSchedule(std::weak_ptr<Instance> instance, std::vector<UserAction> actions)
      : m_instance(std::move(instance)), m_actions(std::move(actions)) {
    m_window = CreateMessageWindow(this);
    for (size_t i = 0; m_window && i < m_actions.size(); ++i) {
      const int64_t after = std::clamp<int64_t>(m_actions[i].afterMilliseconds, 0, USER_TIMER_MAXIMUM);
      SetTimer(m_window, kFirstTimerId + i, static_cast<UINT>(after));
    }
  }
  ~UserActionSchedule() override {
    if (m_window)
      DestroyWindow(m_window);
  }
  UserActionSchedule(const UserActionSchedule&) = delete;
  UserActionSchedule& operator=(const UserActionSchedule&) = delete;

  // Other messages and foreign timer ids are ignored. Example: the third action's timer id is
  // 0x5744 + 2, so it runs m_actions[2]. The timer is killed first, making each action one-shot. A
  // destroyed instance is skipped through the weak pointer, and the schedule never keeps its owner
  // alive.
  LRESULT HandleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM) override {
    if (message != WM_TIMER || wParam < kFirstTimerId || wParam - kFirstTimerId >= m_actions.size())
      return 0;
    KillTimer(hwnd, wParam);
    if (auto instance = m_instance.lock())
      Run(*instance, m_actions[wParam - kFirstTimerId]);
    return 0;
  }

 private:
  static void Run(Instance& instance, const UserAction& action);

  std::weak_ptr<Instance> m_instance;
  std::vector<UserAction> m_actions;
  HWND m_window = nullptr;
};

// Defined here because UserActionSchedule is complete only now, and the unique_ptr needs that to
// delete it.
Instance::~Instance() = default;

namespace {

std::mutex g_serverMutex;
// Set by SetServer. When present, it wins over the server described in the registry.
std::shared_ptr<Server> g_server;

// An optional argument counts as omitted when it is left empty or passed as the error
// DISP_E_PARAMNOTFOUND, the COM way of skipping an argument.
bool IsOmitted(const VARIANT& v) { return v.vt == VT_EMPTY || (v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND); }

// Any value that is not a string reads as empty text.
std::string TextOf(const VARIANT& v) { return v.vt == VT_BSTR ? v.bstrVal : std::string(); }

// A true VARIANT_BOOL reads as -1. Strings and other types give the fallback, so a VT_BSTR "2" is
// not read as 2.
LONG LongOf(const VARIANT& v, LONG fallback) {
  switch (v.vt) {
    case VT_I2:
      return v.iVal;
    case VT_I4:
      return v.lVal;
    case VT_BOOL:
      return v.boolVal ? -1 : 0;
    default:
      return fallback;
  }
}

// ASCII letters only; other bytes pass unchanged.
std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return text;
}

std::string ExtensionOf(const std::string& path) {
  // A dot counts only after the last separator. Example: "C:\dir.v2\letter" has no extension,
  // while "a/Letter.DOTX" gives "dotx".
  const size_t dot = path.rfind('.');
  const size_t separator = path.find_last_of("\\/");
  if (dot == std::string::npos || (separator != std::string::npos && separator > dot))
    return std::string();
  return Lower(path.substr(dot + 1));
}

std::string NameOf(const std::string& path) {
  const size_t separator = path.find_last_of("\\/");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

[[noreturn]] void Fail(HRESULT code, const std::string& description) {
  throw DispatchFailure{FailureForm::Natural, code, description};
}

// Reads a whole file through the file layer; false when it cannot be read or
// is larger than any document the stand-in takes.
bool ReadFile(const std::string& path, std::string* bytes) {
  // Shared read access, so a file another handle holds open can still be read. The size check
  // comes before the UINT cast, and 16 MiB fits in a UINT, so the cast cannot truncate. A short
  // read shrinks the buffer to what arrived, and an empty file skips Read.
  CFile file;
  if (path.empty() || !file.Open(path, CFile::modeRead | CFile::shareDenyNone))
    return false;
  const uint64_t length = file.GetLength();
  if (length > kMaxDocumentFileSize)
    return false;
  bytes->assign(static_cast<size_t>(length), '\0');
  try {
    const UINT read = bytes->empty() ? 0 : file.Read(bytes->data(), static_cast<UINT>(length));
    bytes->resize(read);
  } catch (const CException&) {
    return false;
  }
  return true;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  CFile file;
  // modeCreate without modeNoTruncate empties an existing file first. Close sits inside the try,
  // so a failure while closing still reports false.
  if (path.empty() || !file.Open(path, CFile::modeCreate | CFile::modeWrite))
    return false;
  try {
    file.Write(bytes.data(), static_cast<UINT>(bytes.size()));
    file.Close();
  } catch (const CException&) {
    return false;
  }
  return true;
}

void AppendLine(const std::string& path, const std::string& line) {
  CFile file;
  // modeNoTruncate plus SeekToEnd appends to an existing journal. A journal that cannot be opened
  // is silently skipped.
  if (!file.Open(path, CFile::modeCreate | CFile::modeNoTruncate | CFile::modeWrite))
    return;
  try {
    file.SeekToEnd();
    const std::string text = line + "\n";
    file.Write(text.data(), static_cast<UINT>(text.size()));
  } catch (const CException&) {
    // The journal of a process test is a help, never a reason to fail a call.
  }
}

// The server a registry entry describes, made once per process.
HRESULT RegisteredServer(std::shared_ptr<Server>* server) {
  // The first successful lookup is cached for the process. A failure caches nothing, so a later
  // call reads the registry again.
  static std::mutex mutex;
  static std::shared_ptr<Server> registered;
  std::lock_guard<std::mutex> lock(mutex);
  if (registered) {
    *server = registered;
    return S_OK;
  }
  RegistryKey key;
  std::string scenarioPath;
  std::string journalPath;
  if (key.Open(RegistryRoot::ClassesRoot, "Word.Application\\StandIn") != ERROR_SUCCESS)
    return REGDB_E_CLASSNOTREG;
  key.QueryValue("Scenario", scenarioPath);
  key.QueryValue("Journal", journalPath);
  Scenario scenario;
  std::string text;
  // An empty or absent Scenario value means the default scenario. A named file that cannot be read
  // or parsed fails the creation with E_FAIL instead of running with defaults.
  if (!scenarioPath.empty() && (!ReadFile(scenarioPath, &text) || !ParseScenarioFile(text, &scenario)))
    return E_FAIL;
  registered = std::make_shared<Server>(std::move(scenario));
  registered->SetJournalFile(journalPath);
  *server = registered;
  return S_OK;
}

// Journal text for one argument. Example: a VT_I4 of 3 prints "VT_I4:3", and an omitted argument
// prints "omitted".
std::string VariantText(const VARIANT& v) {
  char buffer[64];
  switch (v.vt) {
    case VT_EMPTY:
      return "VT_EMPTY";
    case VT_BOOL:
      return v.boolVal ? "VT_BOOL:true" : "VT_BOOL:false";
    case VT_I2:
      return "VT_I2:" + std::to_string(v.iVal);
    case VT_I4:
      return "VT_I4:" + std::to_string(v.lVal);
    case VT_BSTR:
      return "VT_BSTR:\"" + v.bstrVal + "\"";
    case VT_ERROR:
      if (v.scode == DISP_E_PARAMNOTFOUND)
        return "omitted";
      snprintf(buffer, sizeof buffer, "VT_ERROR:0x%08X", static_cast<unsigned>(v.scode));
      return buffer;
    default:
      snprintf(buffer, sizeof buffer, "VT_%u", static_cast<unsigned>(v.vt));
      return buffer;
  }
}

}  // namespace

std::string ToString(const JournalEntry& entry) {
  static const char* const kKinds[] = {"get", "put", "call"};
  // Example: "1 Documents.Open call VT_BSTR:\"a.doc\"". Arguments follow one blank and are
  // separated by ", ". The kind is looked up by the CallKind value.
  std::string text = std::to_string(entry.instance) + " " + entry.object + "." + entry.member + " " +
                     kKinds[static_cast<int>(entry.kind)];
  for (size_t i = 0; i < entry.args.size(); ++i)
    text += (i == 0 ? " " : ", ") + VariantText(entry.args[i]);
  return text;
}

void Instance::Enter(const char* object, const char* member, CallKind kind, std::vector<VARIANT> args) {
  const std::string name = std::string(object) + "." + member;
  std::optional<DispatchFailure> failure;
  bool closing = false;
  {
    // Journaling and every counter update happen under the server's mutex, because the counters
    // are shared by all instances of the server. The throws happen only after the lock is
    // released.
    std::lock_guard<std::mutex> lock(server->m_mutex);
    server->m_journal.push_back(JournalEntry{number, object, member, kind, std::move(args)});
    if (!server->m_journalPath.empty())
      AppendLine(server->m_journalPath, ToString(server->m_journal.back()));
    const Scenario& scenario = server->m_scenario;
    // m_closeCount counts matching calls across all instances. Example: "close=0 Documents.Open 2
    // 0x800706BA" makes the second Documents.Open of any instance close Word, and that call itself
    // already fails with the gone code.
    if (!gone && scenario.userClose) {
      const UserClose& close = *scenario.userClose;
      if ((close.instance == 0 || close.instance == number) && (close.member.empty() || close.member == name) &&
          ++server->m_closeCount == close.nth) {
        closing = true;
        goneCode = close.goneCode;
      }
    }
    if (!gone && !closing) {
      // Every matching rule advances its counter, even after a failure has been chosen, so each
      // rule still fires on exactly its nth match. When two rules hit on the same call, the
      // earlier listed one wins. The counters never reset, so each rule fires once per server.
      for (size_t i = 0; i < scenario.failures.size(); ++i) {
        const InjectedFailure& rule = scenario.failures[i];
        if ((rule.instance == 0 || rule.instance == number) && (rule.member.empty() || rule.member == name) &&
            ++server->m_failureCounts[i] == rule.nth && !failure)
          failure = DispatchFailure{rule.form, rule.code, rule.description};
      }
    }
  }
  // Leave fires the quit event outside the lock, so listeners may call back into the server, whose
  // Note takes the same mutex.
  if (closing)
    Leave();
  // Once gone, every call is still journaled but advances no counter, and it throws the gone code
  // with no description.
  if (gone)
    throw DispatchFailure{FailureForm::Natural, goneCode, std::string()};
  if (failure)
    throw *failure;
}

void Instance::Leave() {
  // Repeated quits fire the event only once.
  if (gone)
    return;
  gone = true;
  events->Fire(kQuitEventDispid, {});
}

void UserActionSchedule::Run(Instance& instance, const UserAction& action) {
  // An instance that already quit ignores its remaining actions.
  if (instance.gone)
    return;
  if (action.kind == UserAction::Kind::Quit) {
    instance.server->Note(instance.number, "User", "Quit");
    instance.Leave();
    return;
  }
  instance.server->Note(instance.number, "User", "WriteFile");
  // Searches newest first for an open document that has a file and writes the action's bytes raw
  // to it. The document in memory is left as it is. Nothing is written when no open document has a
  // path, but the journal line is already written.
  for (auto it = instance.documents.rbegin(); it != instance.documents.rend(); ++it) {
    if (!(*it)->closed && !(*it)->path.empty()) {
      WriteFile((*it)->path, action.bytes);
      return;
    }
  }
}

// Range ------------------------------------------------------------------

std::string Range::GetText() {
  m_instance->Enter("Range", "Text", CallKind::Get);
  return m_doc->file.text;
}

void Range::PutText(const std::string& text) {
  m_instance->Enter("Range", "Text", CallKind::Put, {MakeVariantText(text)});
  m_doc->file.text = text;
  // Marks the document unsaved, as Word does after an edit.
  m_doc->saved = false;
}

// Sections, headers and footers --------------------------------------------

void PageNumbers::PutRestartNumberingAtSection(bool restart) {
  m_instance->Enter("PageNumbers", "RestartNumberingAtSection", CallKind::Put, {MakeVariantBool(restart)});
}

bool HeaderFooter::GetExists() {
  m_instance->Enter("HeaderFooter", "Exists", CallKind::Get);
  return m_exists;
}

std::shared_ptr<PageNumbers> HeaderFooter::GetPageNumbers() {
  m_instance->Enter("HeaderFooter", "PageNumbers", CallKind::Get);
  return std::make_shared<PageNumbers>(m_instance);
}

std::shared_ptr<HeaderFooter> HeadersFooters::Item(LONG index) {
  m_instance->Enter(m_name, "Item", CallKind::Method, {MakeVariantLong(index)});
  // Headers and footers come in exactly three kinds, indexed 1 to 3.
  if (index < 1 || index > 3)
    Fail(kErrorBadIndex, "The requested member of the collection does not exist.");
  return std::make_shared<HeaderFooter>(m_instance, m_existing[index - 1] == '1');
}

std::shared_ptr<HeadersFooters> Section::GetHeaders() {
  m_instance->Enter("Section", "Headers", CallKind::Get);
  // The layout holds six flags: the first three are headers 1-3, the last three footers 1-3. With
  // the default "100100", only the primary header and the primary footer exist.
  return std::make_shared<HeadersFooters>(m_instance, m_layout.substr(0, 3), "Headers");
}

std::shared_ptr<HeadersFooters> Section::GetFooters() {
  m_instance->Enter("Section", "Footers", CallKind::Get);
  return std::make_shared<HeadersFooters>(m_instance, m_layout.substr(3, 3), "Footers");
}

LONG Sections::GetCount() {
  m_instance->Enter("Sections", "Count", CallKind::Get);
  // n sections take 6n characters plus n-1 separating blanks, 7n-1 in all, so adding one and
  // dividing by 7 gives n. Example: "100100 000000" is 13 characters, so 2 sections. An empty word
  // gives 0.
  return static_cast<LONG>((m_doc->file.sections.size() + 1) / 7);
}

std::shared_ptr<Section> Sections::Item(LONG index) {
  m_instance->Enter("Sections", "Item", CallKind::Method, {MakeVariantLong(index)});
  const LONG count = static_cast<LONG>((m_doc->file.sections.size() + 1) / 7);
  if (index < 1 || index > count)
    Fail(kErrorBadIndex, "The requested member of the collection does not exist.");
  // Section i's flags start at (i-1)*7. Example: section 2 of "100100 000000" is "000000".
  return std::make_shared<Section>(m_instance, m_doc->file.sections.substr(static_cast<size_t>(index - 1) * 7, 6));
}

// Mail merge ---------------------------------------------------------------

std::string MailMergeDataSource::GetName() {
  m_instance->Enter("MailMergeDataSource", "Name", CallKind::Get);
  return m_doc->file.dataSource;
}

std::shared_ptr<MailMergeDataSource> MailMerge::GetDataSource() {
  m_instance->Enter("MailMerge", "DataSource", CallKind::Get);
  return std::make_shared<MailMergeDataSource>(m_instance, m_doc);
}

void MailMerge::OpenDataSource(const std::vector<VARIANT>& args) {
  m_instance->Enter("MailMerge", "OpenDataSource", CallKind::Method, args);
  // The first argument names the data file; a non-string first argument clears the name.
  if (!args.empty())
    m_doc->file.dataSource = TextOf(args[0]);
  m_doc->saved = false;
}

// Document -----------------------------------------------------------------

void Document::SaveAs(const std::vector<VARIANT>& args) {
  m_instance->Enter("Document", "SaveAs", CallKind::Method, args);
  const std::string path = args.empty() ? std::string() : TextOf(args[0]);
  // The save works on a copy, and the document takes the format, path and name only after the
  // write succeeds. A failed SaveAs leaves it as it was. An empty path fails as a save failure.
  DocumentFile file = m_doc->file;
  file.format = args.size() > 1 ? LongOf(args[1], 0) : 0;
  if (!WriteFile(path, SerializeDocumentFile(file)))
    Fail(kErrorCannotSave, "Word cannot save this file.");
  m_doc->file.format = file.format;
  m_doc->path = path;
  m_doc->name = NameOf(path);
  m_doc->saved = true;
}

void Document::Save() {
  m_instance->Enter("Document", "Save", CallKind::Method);
  // A document without a path writes nothing, yet it is still marked saved.
  if (!m_doc->path.empty() && !WriteFile(m_doc->path, SerializeDocumentFile(m_doc->file)))
    Fail(kErrorCannotSave, "Word cannot save this file.");
  m_doc->saved = true;
}

bool Document::GetSaved() {
  m_instance->Enter("Document", "Saved", CallKind::Get);
  return m_doc->saved;
}

void Document::PutSaved(bool saved) {
  m_instance->Enter("Document", "Saved", CallKind::Put, {MakeVariantBool(saved)});
  m_doc->saved = saved;
}

void Document::Close(const VARIANT& saveChanges, const VARIANT& originalFormat, const VARIANT& routeDocument) {
  m_instance->Enter("Document", "Close", CallKind::Method, {saveChanges, originalFormat, routeDocument});
  // The call is journaled before the check, so a second Close appears in the journal and then
  // fails as disconnected. Other wrappers of the same data see the closed flag too.
  if (m_doc->closed)
    Fail(RPC_E_DISCONNECTED, std::string());
  m_doc->closed = true;
  auto& docs = m_instance->documents;
  docs.erase(std::remove(docs.begin(), docs.end(), m_doc), docs.end());
}

void Document::PrintOut(const std::vector<VARIANT>& args) {
  m_instance->Enter("Document", "PrintOut", CallKind::Method, args);
}

LONG Document::GetProtectionType() {
  m_instance->Enter("Document", "ProtectionType", CallKind::Get);
  return m_doc->file.protection;
}

void Document::Unprotect(const VARIANT& password) {
  m_instance->Enter("Document", "Unprotect", CallKind::Method, {password});
  m_doc->file.protection = -1;
}

std::shared_ptr<Range> Document::GetContent() {
  m_instance->Enter("Document", "Content", CallKind::Get);
  // With contentRange off in the scenario, callers get no range at all.
  if (!m_instance->server->GetScenario().contentRange)
    return nullptr;
  return std::make_shared<Range>(m_instance, m_doc);
}

std::shared_ptr<Sections> Document::GetSections() {
  m_instance->Enter("Document", "Sections", CallKind::Get);
  return std::make_shared<Sections>(m_instance, m_doc);
}

std::shared_ptr<MailMerge> Document::GetMailMerge() {
  m_instance->Enter("Document", "MailMerge", CallKind::Get);
  return std::make_shared<MailMerge>(m_instance, m_doc);
}

std::string Document::GetFullName() {
  m_instance->Enter("Document", "FullName", CallKind::Get);
  // Example: an untitled document reports "Document1", and one that was opened or saved reports
  // its path.
  return m_doc->path.empty() ? m_doc->name : m_doc->path;
}

// Documents ----------------------------------------------------------------

LONG Documents::GetCount() {
  m_instance->Enter("Documents", "Count", CallKind::Get);
  return static_cast<LONG>(m_instance->documents.size());
}

std::shared_ptr<Document> Documents::Item(const VARIANT& index) {
  m_instance->Enter("Documents", "Item", CallKind::Method, {index});
  // Indexes start at 1. An index that is not an integer reads as 0 and fails as a bad index.
  const LONG i = LongOf(index, 0);
  if (i < 1 || static_cast<size_t>(i) > m_instance->documents.size())
    Fail(kErrorBadIndex, "The requested member of the collection does not exist.");
  return std::make_shared<Document>(m_instance, m_instance->documents[static_cast<size_t>(i - 1)]);
}

std::shared_ptr<Document> Documents::Add(const std::vector<VARIANT>& args) {
  m_instance->Enter("Documents", "Add", CallKind::Method, args);
  const VARIANT omitted;
  const VARIANT& templatePath = args.size() > 0 ? args[0] : omitted;
  const VARIANT& newTemplate = args.size() > 1 ? args[1] : omitted;
  // Each instance refuses its first failingProbes Add calls after journaling them. Example: with
  // failingProbes=2, the first two calls fail and the third goes on.
  if (m_instance->probesRefused < m_instance->server->GetScenario().failingProbes) {
    ++m_instance->probesRefused;
    Fail(kErrorProbeRefused, "Call was rejected by callee.");
  }
  auto doc = std::make_shared<DocumentData>();
  const std::string path = IsOmitted(templatePath) ? std::string() : TextOf(templatePath);
  if (!path.empty()) {
    std::string bytes;
    if (!ReadFile(path, &bytes))
      Fail(kErrorTemplateNotFound, "This file could not be found.");
    const FileKind kind = SniffFileKind(bytes);
    const std::string extension = ExtensionOf(path);
    const bool modern = extension == "dotx" || extension == "dotm";
    if ((kind == FileKind::ZipPackage && !modern) ||
        (kind == FileKind::CompoundFile && extension != "dot" && extension != "doc"))
      Fail(kErrorTemplateType, "Word was unable to read this document. It may be corrupt.");
    if (!ReadDocumentBytes(bytes, &doc->file))
      Fail(kErrorCannotOpen, "Word was unable to read this document. It may be corrupt.");
  }
  const bool isTemplate = LongOf(newTemplate, 0) != 0;
  // Refused calls fail before this point, so they use up no number. Documents and templates share
  // one counter: "Document1", then "Template2".
  doc->name = (isTemplate ? "Template" : "Document") + std::to_string(++m_instance->untitled);
  // The document keeps no path, so a later Save writes nothing; only SaveAs gives it a file.
  doc->saved = path.empty();
  m_instance->documents.push_back(doc);
  return std::make_shared<Document>(m_instance, doc);
}

std::shared_ptr<Document> Documents::Open(const std::vector<VARIANT>& args) {
  m_instance->Enter("Documents", "Open", CallKind::Method, args);
  const std::string path = args.empty() ? std::string() : TextOf(args[0]);
  std::string bytes;
  auto doc = std::make_shared<DocumentData>();
  // An empty path fails here too, because ReadFile refuses it.
  if (!ReadFile(path, &bytes) || !ReadDocumentBytes(bytes, &doc->file))
    Fail(kErrorCannotOpen, "Word was unable to open the file.");
  doc->path = path;
  doc->name = NameOf(path);
  m_instance->documents.push_back(doc);
  return std::make_shared<Document>(m_instance, doc);
}

// Add-ins and templates ------------------------------------------------------

std::string AddIn::GetName() {
  m_instance->Enter("AddIn", "Name", CallKind::Get);
  return m_addIn->name;
}

std::string AddIn::GetPath() {
  m_instance->Enter("AddIn", "Path", CallKind::Get);
  return m_addIn->path;
}

bool AddIn::GetInstalled() {
  m_instance->Enter("AddIn", "Installed", CallKind::Get);
  return m_addIn->installed;
}

void AddIn::PutInstalled(bool installed) {
  m_instance->Enter("AddIn", "Installed", CallKind::Put, {MakeVariantBool(installed)});
  m_addIn->installed = installed;
}

void AddIn::Delete() {
  m_instance->Enter("AddIn", "Delete", CallKind::Method);
  // Wrappers still holding the add-in's data keep working on the detached copy.
  auto& list = m_instance->addIns;
  list.erase(std::remove(list.begin(), list.end(), m_addIn), list.end());
}

LONG AddIns::GetCount() {
  m_instance->Enter("AddIns", "Count", CallKind::Get);
  return static_cast<LONG>(m_instance->addIns.size());
}

std::shared_ptr<AddIn> AddIns::Item(const VARIANT& index) {
  m_instance->Enter("AddIns", "Item", CallKind::Method, {index});
  const LONG i = LongOf(index, 0);
  if (i < 1 || static_cast<size_t>(i) > m_instance->addIns.size())
    Fail(kErrorBadIndex, "The requested member of the collection does not exist.");
  return std::make_shared<AddIn>(m_instance, m_instance->addIns[static_cast<size_t>(i - 1)]);
}

std::shared_ptr<AddIn> AddIns::Add(const VARIANT& fileName, const VARIANT& install) {
  m_instance->Enter("AddIns", "Add", CallKind::Method, {fileName, install});
  const std::string path = TextOf(fileName);
  std::string bytes;
  // The bytes are read only to prove the file can be read; they are not stored.
  if (!ReadFile(path, &bytes))
    Fail(kErrorTemplateNotFound, "This file could not be found.");
  auto addIn = std::make_shared<AddInData>();
  const size_t separator = path.find_last_of("\\/");
  addIn->path = separator == std::string::npos ? std::string() : path.substr(0, separator);
  addIn->name = NameOf(path);
  // A true boolean reads as -1, which counts as installed.
  addIn->installed = LongOf(install, 0) != 0;
  m_instance->addIns.push_back(addIn);
  return std::make_shared<AddIn>(m_instance, addIn);
}

std::string Template::GetName() {
  m_instance->Enter("Template", "Name", CallKind::Get);
  return m_name;
}

std::string Template::GetPath() {
  m_instance->Enter("Template", "Path", CallKind::Get);
  return m_path;
}

std::string Template::GetFullName() {
  m_instance->Enter("Template", "FullName", CallKind::Get);
  return m_path.empty() ? m_name : m_path + "/" + m_name;
}

std::shared_ptr<Document> Template::OpenAsDocument() {
  m_instance->Enter("Template", "OpenAsDocument", CallKind::Method);
  auto doc = std::make_shared<DocumentData>();
  std::string bytes;
  // The normal template has no path. It opens as an empty document without reading a file, and its
  // document stays pathless.
  const std::string path = m_path.empty() ? m_name : m_path + "/" + m_name;
  if (!m_path.empty() && (!ReadFile(path, &bytes) || !ReadDocumentBytes(bytes, &doc->file)))
    Fail(kErrorCannotOpen, "Word was unable to open the file.");
  // A template opened from a file keeps the file's path, so Save on the new document writes back
  // to that file.
  doc->path = m_path.empty() ? std::string() : path;
  doc->name = m_name;
  m_instance->documents.push_back(doc);
  return std::make_shared<Document>(m_instance, doc);
}

LONG Templates::GetCount() {
  m_instance->Enter("Templates", "Count", CallKind::Get);
  // One for the normal template, plus one for each installed add-in; add-ins that are not
  // installed are not counted.
  LONG count = 1;  // the normal template
  for (const auto& addIn : m_instance->addIns)
    count += addIn->installed ? 1 : 0;
  return count;
}

std::shared_ptr<Template> Templates::Item(const VARIANT& index) {
  m_instance->Enter("Templates", "Item", CallKind::Method, {index});
  // 1 is always the normal template. Each installed add-in counts i down by one, so i = 3 gives
  // the second installed add-in. Indexes that are not integers read as 0 and fail.
  LONG i = LongOf(index, 0);
  if (i == 1)
    return std::make_shared<Template>(m_instance, std::string(), "Normal.dotm");
  for (const auto& addIn : m_instance->addIns)
    if (addIn->installed && --i == 1)
      return std::make_shared<Template>(m_instance, addIn->path, addIn->name);
  Fail(kErrorBadIndex, "The requested member of the collection does not exist.");
}

// Dialogs ------------------------------------------------------------------

LONG Dialog::Show(const VARIANT& timeOut) {
  m_instance->Enter("Dialog", "Show", CallKind::Method, {timeOut});
  // Every dialog reports -1 without showing anything.
  return -1;
}

std::shared_ptr<Dialog> Dialogs::Item(LONG which) {
  m_instance->Enter("Dialogs", "Item", CallKind::Method, {MakeVariantLong(which)});
  return std::make_shared<Dialog>(m_instance);
}

// Application --------------------------------------------------------------

Application::~Application() = default;

std::shared_ptr<Documents> Application::GetDocuments() {
  m_instance->Enter("Application", "Documents", CallKind::Get);
  return std::make_shared<Documents>(m_instance);
}

bool Application::GetVisible() {
  m_instance->Enter("Application", "Visible", CallKind::Get);
  // Reports false whatever PutVisible was given.
  return false;
}

void Application::PutVisible(bool visible) {
  m_instance->Enter("Application", "Visible", CallKind::Put, {MakeVariantBool(visible)});
}

void Application::PutWindowState(LONG state) {
  m_instance->Enter("Application", "WindowState", CallKind::Put, {MakeVariantLong(state)});
}

void Application::Activate() { m_instance->Enter("Application", "Activate", CallKind::Method); }

void Application::Quit(const VARIANT& saveChanges, const VARIANT& originalFormat, const VARIANT& routeDocument) {
  m_instance->Enter("Application", "Quit", CallKind::Method, {saveChanges, originalFormat, routeDocument});
  // On an instance that is already gone, Enter throws first, so Leave is not reached.
  m_instance->Leave();
}

std::string Application::GetBuild() {
  m_instance->Enter("Application", "Build", CallKind::Get);
  return m_instance->server->GetScenario().build;
}

std::shared_ptr<Dialogs> Application::GetDialogs() {
  m_instance->Enter("Application", "Dialogs", CallKind::Get);
  return std::make_shared<Dialogs>(m_instance);
}

std::shared_ptr<AddIns> Application::GetAddIns() {
  m_instance->Enter("Application", "AddIns", CallKind::Get);
  return std::make_shared<AddIns>(m_instance);
}

std::shared_ptr<Templates> Application::GetTemplates() {
  m_instance->Enter("Application", "Templates", CallKind::Get);
  return std::make_shared<Templates>(m_instance);
}

LONG Application::GetBackgroundPrintingStatus() {
  m_instance->Enter("Application", "BackgroundPrintingStatus", CallKind::Get);
  // The first call loads the scenario's count, and each call then returns the count before
  // lowering it. Example: printingStatus=3 gives 3, 2, 1, then 0 from then on.
  if (!m_instance->printingStarted) {
    m_instance->printingStarted = true;
    m_instance->printingStatus = m_instance->server->GetScenario().printingStatus;
  }
  return m_instance->printingStatus > 0 ? m_instance->printingStatus-- : 0;
}

void Application::PutAutomationSecurity(LONG level) {
  m_instance->Enter("Application", "AutomationSecurity", CallKind::Put, {MakeVariantLong(level)});
}

HRESULT Application::FindConnectionPoint(std::shared_ptr<IConnectionPoint>* point) {
  // Not journaled and not checked against gone. Without connectionPoint in the scenario, the point
  // is null and the call returns CONNECT_E_NOCONNECTION.
  point->reset();
  if (!m_instance->server->GetScenario().connectionPoint)
    return CONNECT_E_NOCONNECTION;
  *point = m_instance->events;
  return S_OK;
}

int Application::InstanceNumber() const { return m_instance->number; }

// Server -------------------------------------------------------------------

HRESULT Server::CreateApplication(std::shared_ptr<IDispatch>* object) {
  int number = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A failing factory refuses before a number is taken, so instance numbers count only the
    // instances made, starting at 1.
    if (m_scenario.factoryFails)
      return E_FAIL;
    number = ++m_instances;
    // The scenario of a server does not change after it is made, so the counters are sized once,
    // on the first creation.
    if (m_failureCounts.size() != m_scenario.failures.size())
      m_failureCounts.assign(m_scenario.failures.size(), 0);
  }
  // The instance keeps its server alive; the server does not keep instances.
  auto instance = std::make_shared<Instance>(shared_from_this(), number);
  instance->goneCode = m_scenario.goneCode;
  std::vector<UserAction> actions;
  // Rules for instance 0 go to every instance, and the others only to the instance with their
  // number.
  for (const UserAction& action : m_scenario.userActions)
    if (action.instance == 0 || action.instance == number)
      actions.push_back(action);
  if (!actions.empty())
    instance->schedule = std::make_unique<UserActionSchedule>(instance, std::move(actions));
  *object = std::make_shared<Application>(std::move(instance));
  return S_OK;
}

std::vector<JournalEntry> Server::Journal() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Returns a copy made under the lock, so callers read it while other threads keep journaling.
  return m_journal;
}

std::vector<std::string> Server::JournalLines() const {
  std::vector<std::string> lines;
  for (const JournalEntry& entry : Journal())
    lines.push_back(ToString(entry));
  return lines;
}

// Notes are journaled as calls with no arguments. Example: "1 User.Quit call".
void Server::Note(int instance, const char* object, const char* member) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_journal.push_back(JournalEntry{instance, object, member, CallKind::Method, {}});
  if (!m_journalPath.empty())
    AppendLine(m_journalPath, ToString(m_journal.back()));
}

void Server::ClearJournal() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_journal.clear();
}

// Returns the server that was set before. Setting null sends later creations back to the registry
// lookup.
std::shared_ptr<Server> SetServer(std::shared_ptr<Server> server) {
  std::lock_guard<std::mutex> lock(g_serverMutex);
  std::swap(g_server, server);
  return server;
}

void RegisterServer() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Registered once per process. Each creation uses the server set by SetServer when there is
    // one, and otherwise the one described in the registry.
    CoRegisterClassObject(kApplicationClsid, [](std::shared_ptr<IDispatch>* object) -> HRESULT {
      std::shared_ptr<Server> server;
      {
        std::lock_guard<std::mutex> lock(g_serverMutex);
        server = g_server;
      }
      if (!server) {
        const HRESULT hr = RegisteredServer(&server);
        if (FAILED(hr))
          return hr;
      }
      return server->CreateApplication(object);
    });
  });
}

}  // namespace Word
