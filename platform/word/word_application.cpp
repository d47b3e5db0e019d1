// The Word stand-in's application: its own members, dialogs, add-ins and templates, and the server behind it.
#include <cstdio>

#include "platform/file/cfile.h"
#include "platform/registry/standin.h"
#include "platform/winerror/winerror.h"
#include "platform/word/scenariofile.h"
#include "platform/word/word_internal.h"

namespace Word {

namespace {

// The server installed through SetServer. When it is set, the registered class factory uses it
// ahead of the one the registry describes.
std::mutex g_serverMutex;
std::shared_ptr<Server> g_server;

// The server a registry entry describes, made once per process.
HRESULT RegisteredServer(std::shared_ptr<Server>* server) {
  static std::mutex mutex;
  static std::shared_ptr<Server> registered;
  std::lock_guard<std::mutex> lock(mutex);
  if (registered) {
    *server = registered;
    return S_OK;
  }
  StandInRegistration registration;
  if (!ReadStandInRegistration("Word.Application\\StandIn", &registration))
    return REGDB_E_CLASSNOTREG;
  // Without a scenario the stand-in behaves as a plain Word.
  // A refused file is reported at each attempt, so a user who mends it sees
  // the next attempt succeed.
  Scenario scenario;
  std::string text;
  ScenarioRefusal refusal;
  // An empty scenario path skips both the read and the parse, leaving the default-constructed
  // Scenario. A file that cannot be read or parsed makes the call fail instead.
  if (!registration.scenarioPath.empty() &&
      (!ReadScenarioText(registration.scenarioPath, kMaxScenarioFileSize, &text, &refusal) ||
       !ParseScenarioFile(text, &scenario, &refusal))) {
    ReportRefusedScenario("Word", registration.scenarioPath, refusal);
    return E_FAIL;
  }
  registered = std::make_shared<Server>(std::move(scenario));
  // The journal path comes from the same registry entry, so calls made through this server are
  // also appended to that file.
  registered->SetJournalFile(registration.journalPath);
  *server = registered;
  return S_OK;
}

}  // namespace

// Add-ins and templates ------------------------------------------------------

std::string AddIn::GetName() {
  m_instance->Enter("AddIn", "Name", CallKind::Get);
  return m_addIn->name;
}

std::string AddIn::GetPath() {
  m_instance->Enter("AddIn", "Path", CallKind::Get);
  return m_addIn->path;
}

std::string AddIn::GetFullName() {
  m_instance->Enter("AddIn", "FullName", CallKind::Get);
  // The name is joined to the directory with a forward slash. With no directory, the bare name is
  // returned.
  return m_addIn->path.empty() ? m_addIn->name : m_addIn->path + "/" + m_addIn->name;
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
  auto& list = m_instance->addIns;
  // This removes the shared AddInData from the instance's list by pointer identity. Other AddIn
  // wrappers that hold the same data keep it alive, but it is no longer listed.
  list.erase(std::remove(list.begin(), list.end(), m_addIn), list.end());
}

LONG AddIns::GetCount() {
  m_instance->Enter("AddIns", "Count", CallKind::Get);
  return static_cast<LONG>(m_instance->addIns.size());
}

std::shared_ptr<AddIn> AddIns::Item(const VARIANT& index) {
  m_instance->Enter("AddIns", "Item", CallKind::Method, {index});
  // The index is 1-based, and an omitted or non-numeric index becomes 0 and fails the range check.
  const LONG i = LongOf(index, 0);
  if (i < 1 || static_cast<size_t>(i) > m_instance->addIns.size())
    Fail(kErrorBadIndex, "The requested member of the collection does not exist.");
  return std::make_shared<AddIn>(m_instance, m_instance->addIns[static_cast<size_t>(i - 1)]);
}

std::shared_ptr<AddIn> AddIns::Add(const VARIANT& fileName, const VARIANT& install) {
  m_instance->Enter("AddIns", "Add", CallKind::Method, {fileName, install});
  const std::string path = TextOf(fileName);
  std::string bytes;
  // The file's bytes are read only to prove it exists. Nothing from the contents is kept.
  if (!ReadFile(path, &bytes))
    Fail(kErrorTemplateNotFound, "This file could not be found.");
  auto addIn = std::make_shared<AddInData>();
  // Splitting at the last separator of either kind puts everything before it in path. For
  // "C:\\lib\\x.dotm" the path becomes "C:\\lib". A bare file name gets an empty path.
  const size_t separator = path.find_last_of("\\/");
  addIn->path = separator == std::string::npos ? std::string() : path.substr(0, separator);
  addIn->name = NameOf(path);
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
  const std::string path = m_path.empty() ? m_name : m_path + "/" + m_name;
  DocumentFile contents;
  // A template with no directory, such as Normal.dotm, is never read and opens as an empty
  // document. A template with a directory must read and decode, or the call fails.
  if (!m_path.empty() && (!ReadFile(path, &bytes) || !ReadDocumentBytes(bytes, &contents)))
    Fail(kErrorCannotOpen, "Word was unable to open the file.");
  doc->Load(contents);
  // Only a template read from disk gives the new document a path. The name is the template's own,
  // not an untitled one.
  doc->path = m_path.empty() ? std::string() : path;
  doc->name = m_name;
  m_instance->documents.push_back(doc);
  return std::make_shared<Document>(m_instance, doc);
}

LONG Templates::GetCount() {
  m_instance->Enter("Templates", "Count", CallKind::Get);
  // The count is the normal template plus one per installed add-in. For example, three add-ins
  // with two installed gives 3.
  LONG count = 1;  // the normal template
  for (const auto& addIn : m_instance->addIns)
    count += addIn->installed ? 1 : 0;
  return count;
}

std::shared_ptr<Template> Templates::Item(const VARIANT& index) {
  m_instance->Enter("Templates", "Item", CallKind::Method, {index});
  // Index 1 is always the normal template. Each installed add-in then lowers i by one, so index 2
  // lands on the first installed add-in and index 3 on the second. Add-ins that are not installed
  // are skipped without lowering i.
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
  // No dialog is shown. Every call returns -1 after being journaled.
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
  // The call is journaled before the instance is left, so the Quit itself appears in the journal.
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
  // The scenario's value is read only on the first query, so later changes to the instance are not
  // overwritten.
  if (!m_instance->printingStarted) {
    m_instance->printingStarted = true;
    m_instance->printingStatus = m_instance->server->GetScenario().printingStatus;
  }
  // Each query returns the remaining count and then lowers it. With a scenario value of 2,
  // successive queries return 2, 1, 0, 0. A zero or negative value returns 0 from the start.
  return m_instance->printingStatus > 0 ? m_instance->printingStatus-- : 0;
}

void Application::PutAutomationSecurity(LONG level) {
  m_instance->Enter("Application", "AutomationSecurity", CallKind::Put, {MakeVariantLong(level)});
}

std::shared_ptr<Options> Application::GetOptions() {
  m_instance->Enter("Application", "Options", CallKind::Get);
  return std::make_shared<Options>(m_instance);
}

bool Options::GetSmartCutPaste() {
  m_instance->Enter("Options", "SmartCutPaste", CallKind::Get);
  return m_instance->smartCutPaste;
}

void Options::PutSmartCutPaste(bool on) {
  m_instance->Enter("Options", "SmartCutPaste", CallKind::Put, {MakeVariantBool(on)});
  m_instance->smartCutPaste = on;
}

// Server -------------------------------------------------------------------

HRESULT Server::CreateApplication(std::shared_ptr<IDispatch>* object) {
  int number = 0;
  {
    // Only the instance number and the failure counters are read and updated under the lock. The
    // Instance itself is built after the lock is released.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_scenario.factoryFails)
      return E_FAIL;
    // Instance numbers start at 1 and rise with each application this server creates, including
    // across different clients.
    number = ++m_instances;
    // The per-failure counters are reset to zero whenever their count no longer matches the
    // scenario's failure list. On the first creation this sizes them.
    if (m_failureCounts.size() != m_scenario.failures.size())
      m_failureCounts.assign(m_scenario.failures.size(), 0);
  }
  // The instance keeps its server alive; the server does not keep instances.
  auto instance = std::make_shared<Instance>(shared_from_this(), number);
  instance->goneCode = m_scenario.goneCode;
  std::vector<UserAction> actions;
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
  return m_journal;
}

std::vector<std::string> Server::JournalLines() const {
  std::vector<std::string> lines;
  // Journal() returns a copy under the lock, so the lock is not held while the lines are
  // formatted.
  for (const JournalEntry& entry : Journal())
    lines.push_back(ToString(entry));
  return lines;
}

void Server::Note(int instance, const char* object, const char* member, std::vector<VARIANT> args) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Every noted entry is recorded with CallKind::Method, whatever kind of call led to it.
  m_journal.push_back(JournalEntry{instance, object, member, CallKind::Method, std::move(args)});
  if (!m_journalPath.empty())
    AppendJournalLine(m_journalPath, ToString(m_journal.back()));
}

void Server::ClearJournal() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_journal.clear();
}

std::shared_ptr<Server> SetServer(std::shared_ptr<Server> server) {
  std::lock_guard<std::mutex> lock(g_serverMutex);
  // The previous server is handed back to the caller, so the caller can restore it later. Passing
  // null makes the factory fall back to the registry.
  std::swap(g_server, server);
  return server;
}

void RegisterServer() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The class object is registered only once per process. Later calls to RegisterServer do
    // nothing.
    CoRegisterClassObject(kApplicationClsid, [](std::shared_ptr<IDispatch>* object) -> HRESULT {
      std::shared_ptr<Server> server;
      {
        std::lock_guard<std::mutex> lock(g_serverMutex);
        // The installed server is copied out under the lock, so CreateApplication runs without
        // holding g_serverMutex.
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
