// The imaging SDK stand-in's server and object base: its journal, its failure script, creation and the shared helpers.
#include <cstdio>
#include <optional>

#include "platform/file/cfile.h"
#include "platform/imagingsdk/imagingsdk.h"
#include "platform/imagingsdk/imagingsdk_internal.h"
#include "platform/imagingsdk/imagingsdk_testing.h"
#include "platform/imagingsdk/scenariofile.h"
#include "platform/registry/standin.h"
#include "platform/winerror/winerror.h"

namespace ImagingSdk {

namespace {

// g_mutex guards both the installed server and the thrower. Each is copied out under the lock and
// used after it is released.
std::mutex g_mutex;
std::shared_ptr<Server> g_server;  // installed by the test form
Thrower g_thrower;                 // installed by the test form

// The server the registry describes, made once per process: the values
// Scenario and Journal of the application class's key "StandIn".
HRESULT RegisteredServer(std::shared_ptr<Server>* server) {
  // Function-local statics cache the server after its first success. A failure is not cached, so
  // each attempt rereads the registry and the file.
  static std::mutex mutex;
  static std::shared_ptr<Server> registered;
  std::lock_guard<std::mutex> lock(mutex);
  if (registered) {
    *server = registered;
    return S_OK;
  }
  StandInRegistration registration;
  if (!ReadStandInRegistration("CLSID\\" + GuidText(CLSID_Application) + "\\StandIn", &registration) ||
      registration.scenarioPath.empty())
    return REGDB_E_CLASSNOTREG;
  std::string text;
  Scenario scenario;
  // A refused file is reported at each attempt.
  ScenarioRefusal refusal;
  if (!ReadScenarioText(registration.scenarioPath, kMaxScenarioFileSize, &text, &refusal) ||
      !ParseScenarioFile(text, &scenario, &refusal)) {
    ReportRefusedScenario("the imaging application", registration.scenarioPath, refusal);
    return E_FAIL;
  }
  registered = std::make_shared<Server>(std::move(scenario));
  // An empty journal path keeps Record from writing any journal file.
  registered->SetJournalFile(registration.journalPath);
  *server = registered;
  return S_OK;
}

// A server installed by the test form takes precedence over the registered one. The lock is
// released before RegisteredServer so that the two locks are never held together.
HRESULT CurrentServer(std::shared_ptr<Server>* server) {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    *server = g_server;
  }
  if (*server)
    return S_OK;
  return RegisteredServer(server);
}

// Hands a failure that names one of the system's exceptions to the thrower.
void ThrowNamed(const InjectedFailure& failure) {
  // A failure that names no exception is left to the caller, which then returns or raises its
  // code. The same happens if no thrower is installed or the thrower returns.
  if (failure.exception.empty())
    return;
  Thrower thrower;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    thrower = g_thrower;
  }
  if (thrower)
    thrower(failure);
}

// A text argument as the journal keeps it: a long one (a patient text can be
// 100 MB) by its start, so that journaling a call costs no copy of its size.
constexpr size_t kJournalTextLength = 64 * 1024;

}  // namespace

// The error info is attached only when it could be created. Description and source then appear in
// outcomes such as "Type mismatch.|ImagingSdk".
[[noreturn]] void Raise(HRESULT code, const std::string& description, const std::string& source) {
  std::shared_ptr<IErrorInfo> info;
  if (SUCCEEDED(CreateErrorInfo(&info)) && info) {
    info->SetDescription(description);
    info->SetSource(source);
  }
  _com_raise_error(code, std::move(info));
}

[[noreturn]] void Raise(const InjectedFailure& failure) {
  ThrowNamed(failure);
  Raise(failure.code, failure.description, failure.source);
}

VARIANT Text(const std::string& text) {
  // A 100000-character text is journaled by its first 65536 characters, while shorter texts are
  // kept whole.
  return MakeVariantText(text.size() > kJournalTextLength ? text.substr(0, kJournalTextLength) : text);
}

// A skipped optional argument arrives as VT_ERROR carrying DISP_E_PARAMNOTFOUND.
bool IsOmitted(const VARIANT& v) { return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND; }

void CheckType(bool ok) {
  if (!ok)
    Raise(DISP_E_TYPEMISMATCH, "Type mismatch.", kSource);
}

[[noreturn]] void BadIndex() { Raise(DISP_E_BADINDEX, "Invalid index.", kSource); }

std::string GuidText(const IID& id) {
  char buffer[40];
  // Braced, upper-case hex: 38 characters plus the terminator fit in the buffer of 40.
  snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", static_cast<unsigned>(id.data1),
           id.data2, id.data3, id.data4[0], id.data4[1], id.data4[2], id.data4[3], id.data4[4], id.data4[5],
           id.data4[6], id.data4[7]);
  return buffer;
}

std::string ToString(const JournalEntry& entry) {
  // Indexed by the entry kind, so Get, Put and Method print as "get", "put" and "call", for
  // example "Patient.DOB put VT_DATE:20000.25".
  static const char* const kKinds[] = {"get", "put", "call"};
  std::string text = entry.object + "." + entry.member + " " + kKinds[static_cast<int>(entry.kind)];
  for (size_t i = 0; i < entry.args.size(); ++i)
    text += (i == 0 ? " " : ", ") + JournalText(entry.args[i]);
  return text;
}

// --- Server ---

Server::Server(Scenario scenario)
    : m_scenario(std::move(scenario)),
      m_failureCounts(m_scenario.failures.size(), 0),
      m_returnCounts(m_scenario.returns.size(), 0),
      m_nextPatientId(m_scenario.nextPatientId) {
  // Each scenario patient is copied into its own shared record, which every Patient and
  // PatientList over that id then shares.
  for (const PatientData& patient : m_scenario.patients)
    m_patients.push_back(std::make_shared<PatientData>(patient));
}

// Returns a copy taken under the lock, so callers can read it while calls go on.
std::vector<JournalEntry> Server::Journal() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_journal;
}

std::vector<std::string> Server::JournalLines() const {
  std::vector<std::string> lines;
  // Formats a snapshot, so the lock is not held while formatting.
  for (const JournalEntry& entry : Journal())
    lines.push_back(ToString(entry));
  return lines;
}

void Server::ClearJournal() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_journal.clear();
}

void Server::SetJournalFile(std::string path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_journalPath = std::move(path);
}

std::map<std::string, int> Server::LiveObjects() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::map<std::string, int> live;
  // Classes whose objects have all been destroyed are left out.
  for (const auto& [name, count] : m_live) {
    if (count != 0)
      live[name] = count;
  }
  return live;
}

int Server::LiveObjects(const std::string& className) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = m_live.find(className);
  return found == m_live.end() ? 0 : found->second;
}

// Copies of the stored records, so later saves do not change the result.
std::vector<PatientData> Server::Patients() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<PatientData> patients;
  for (const auto& patient : m_patients)
    patients.push_back(*patient);
  return patients;
}

// The entry is journaled, and written to the file if a path is set, even when the call then fails.
const InjectedFailure* Server::Record(JournalEntry entry) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const std::string name = entry.object + "." + entry.member;
  m_journal.push_back(std::move(entry));
  if (!m_journalPath.empty())
    AppendJournalLine(m_journalPath, ToString(m_journal.back()));
  const InjectedFailure* failure = nullptr;
  // Every matching rule counts each call, even once an earlier rule has been chosen, so that nth
  // counts stay true. An empty member matches every call. The first rule, in order, whose nth is 0
  // or equals its count is returned. Example: a rule with nth 2 on Patient.Save fails only the
  // second Save.
  for (size_t i = 0; i < m_scenario.failures.size(); ++i) {
    const InjectedFailure& rule = m_scenario.failures[i];
    if (!rule.member.empty() && rule.member != name)
      continue;
    ++m_failureCounts[i];
    if (!failure && (rule.nth == 0 || m_failureCounts[i] == rule.nth))
      failure = &rule;
  }
  return failure;
}

// Counts calls as Record does, but the member must match exactly. Without a rule that fires, the
// real object is returned.
ReturnForm Server::ReturnFor(const std::string& member) {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::optional<ReturnForm> form;
  for (size_t i = 0; i < m_scenario.returns.size(); ++i) {
    const ReturnRule& rule = m_scenario.returns[i];
    if (rule.member != member)
      continue;
    ++m_returnCounts[i];
    if (!form && (rule.nth == 0 || m_returnCounts[i] == rule.nth))
      form = rule.form;
  }
  return form.value_or(ReturnForm::Object);
}

// Returns the shared stored record for the first matching id, or null.
std::shared_ptr<PatientData> Server::FindPatient(const std::string& id) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& patient : m_patients) {
    if (patient->id == id)
      return patient;
  }
  return nullptr;
}

// --- Unknown and creation ---

Unknown::Unknown(std::shared_ptr<Server> server, std::string className)
    : m_server(std::move(server)), m_className(std::move(className)) {
  // Per-class live counts rise here and fall in the destructor. LiveObjects reports them.
  std::lock_guard<std::mutex> lock(m_server->m_mutex);
  ++m_server->m_live[m_className];
}

Unknown::~Unknown() {
  std::lock_guard<std::mutex> lock(m_server->m_mutex);
  --m_server->m_live[m_className];
}

ULONG Unknown::AddRef() { return ++m_references; }

ULONG Unknown::Release() {
  // At zero references the object deletes itself, so nothing may use it after that Release.
  const ULONG left = --m_references;
  if (left == 0)
    delete this;
  return left;
}

bool Unknown::Supports(const IID& iid) const { return iid == IID_IUnknown; }

HRESULT Unknown::QueryInterface(const IID& iid, ComPtr<Unknown>* object) {
  *object = nullptr;
  // A scripted failure is returned as an HRESULT rather than raised, after the thrower has had its
  // chance to throw. The output is cleared before the failure is checked, so it is null on every
  // failing path.
  if (const InjectedFailure* failure = m_server->Record(
          JournalEntry{m_className, "QueryInterface", JournalEntry::Kind::Method, {Text(GuidText(iid))}})) {
    ThrowNamed(*failure);
    return failure->code;
  }
  if (!Supports(iid))
    return E_NOINTERFACE;
  *object = ComPtr<Unknown>(this);
  return S_OK;
}

void Unknown::Enter(const char* member, JournalEntry::Kind kind, std::vector<VARIANT> args) {
  // Every property and method body calls this first, so journaling and scripted failures come
  // before any work.
  if (const InjectedFailure* failure = m_server->Record(JournalEntry{m_className, member, kind, std::move(args)}))
    Raise(*failure);
}

HRESULT CoCreateInstance(const CLSID& clsid, DWORD context, ComPtr<Unknown>* object) {
  *object = nullptr;
  std::shared_ptr<Server> server;
  HRESULT hr = CurrentServer(&server);
  if (FAILED(hr))
    return hr;
  const char* name = clsid == CLSID_Application        ? "Application"
                     : clsid == CLSID_Version          ? "Version"
                     : clsid == CLSID_HighQualityImage ? "HighQualityImage"
                                                       : nullptr;
  // An unknown class is refused before anything is journaled.
  if (!name)
    return REGDB_E_CLASSNOTREG;
  if (const InjectedFailure* failure =
          server->Record(JournalEntry{name,
                                      "CoCreateInstance",
                                      JournalEntry::Kind::Method,
                                      {Text(GuidText(clsid)), MakeVariantLong(static_cast<LONG>(context))}})) {
    ThrowNamed(*failure);
    return failure->code;
  }
  // A context with none of the kCreationContext bits set is refused, but only after the call has
  // been journaled.
  if ((context & kCreationContext) == 0)
    return E_INVALIDARG;
  if (clsid == CLSID_Application)
    *object = ComPtr<Unknown>(new Application(server), false);
  else if (clsid == CLSID_Version)
    *object = ComPtr<Unknown>(new Version(server), false);
  else
    *object = ComPtr<Unknown>(new HighQualityImage(server), false);
  return S_OK;
}

HRESULT OleRun(Unknown* object) {
  if (!object)
    return E_POINTER;
  if (const InjectedFailure* failure =
          object->m_server->Record(JournalEntry{object->ClassName(), "OleRun", JournalEntry::Kind::Method, {}})) {
    ThrowNamed(*failure);
    return failure->code;
  }
  return S_OK;
}

// --- The test form's hooks ---

std::shared_ptr<Server> SetServer(std::shared_ptr<Server> server) {
  // Swaps in the new server and returns the old one so the test form can restore it. A null server
  // makes CurrentServer fall back to the registry.
  std::lock_guard<std::mutex> lock(g_mutex);
  std::swap(g_server, server);
  return server;
}

Thrower SetThrower(Thrower thrower) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Returns the previous thrower so it can be restored in the same way.
  std::swap(g_thrower, thrower);
  return thrower;
}

}  // namespace ImagingSdk
