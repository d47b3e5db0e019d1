// The imaging SDK stand-in's objects, its failure script, its bitmaps and its journal.
#include "platform/imagingsdk/imagingsdk.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

#include "platform/file/cfile.h"
#include "platform/imagingsdk/imagingsdk_testing.h"
#include "platform/imagingsdk/scenariofile.h"
#include "platform/registry/standin.h"
#include "platform/winerror/winerror.h"

namespace ImagingSdk {

namespace {

// Simulates an imaging SDK's COM-style objects on top of a shared Server that holds the scenario,
// the patient records, the live-object counts and a journal of every call. Each member starts with
// Enter, which has Server::Record journal the call and check the scripted failure rules, so a rule
// can raise before the member's body runs. Members that hand back objects go through Returned,
// where return rules can swap the real object for null or a bare IUnknown. Patient objects edit a
// private copy of a shared PatientData that Save writes back and Reload re-reads. Bitmaps are
// drawn from a fixed colour pattern, and the server in use is the one installed by SetServer or
// else one built once from the registry.
std::mutex g_mutex;
std::shared_ptr<Server> g_server;  // installed by the test form
Thrower g_thrower;                 // installed by the test form

// The server the registry describes, made once per process: the values
// Scenario and Journal of the application class's key "StandIn".
HRESULT RegisteredServer(std::shared_ptr<Server>* server) {
  // These statics and their own mutex mean the scenario is read and parsed at most once after a
  // success; every failure returns before assigning registered, so the next call tries again.
  static std::mutex mutex;
  static std::shared_ptr<Server> registered;
  std::lock_guard<std::mutex> lock(mutex);
  if (registered) {
    *server = registered;
    return S_OK;
  }
  StandInRegistration registration;
  // A missing registration or an empty scenario path reports the class as unregistered, while an
  // empty journal path is allowed and just means Record writes no journal file.
  if (!ReadStandInRegistration("CLSID\\" + GuidText(CLSID_Application) + "\\StandIn", &registration) ||
      registration.scenarioPath.empty())
    return REGDB_E_CLASSNOTREG;
  std::string text;
  Scenario scenario;
  // The read is capped at kMaxScenarioFileSize, and a failed read or a failed parse both give
  // E_FAIL.
  if (!ReadScenarioText(registration.scenarioPath, kMaxScenarioFileSize, &text) || !ParseScenarioFile(text, &scenario))
    return E_FAIL;
  registered = std::make_shared<Server>(std::move(scenario));
  registered->SetJournalFile(registration.journalPath);
  *server = registered;
  return S_OK;
}

// A server installed with SetServer wins over the registry. The copy is taken under g_mutex, and
// the lock is released before RegisteredServer takes its own mutex, so the two locks are never
// held together.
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
  // A failure that names no exception returns here, and the caller goes on to its HRESULT path.
  if (failure.exception.empty())
    return;
  // The thrower is copied under the lock and called after it is released, so a thrower may itself
  // call SetThrower or SetServer without blocking on g_mutex.
  Thrower thrower;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    thrower = g_thrower;
  }
  if (thrower)
    thrower(failure);
}

// Attaches description and source when CreateErrorInfo succeeds, and otherwise raises with the
// code and an empty info; _com_raise_error does not return.
[[noreturn]] void Raise(HRESULT code, const std::string& description, const std::string& source) {
  std::shared_ptr<IErrorInfo> info;
  if (SUCCEEDED(CreateErrorInfo(&info)) && info) {
    info->SetDescription(description);
    info->SetSource(source);
  }
  _com_raise_error(code, std::move(info));
}

// A named exception gets the first chance to be thrown; if no thrower is installed or it returns,
// the failure's HRESULT is raised instead.
[[noreturn]] void Raise(const InjectedFailure& failure) {
  ThrowNamed(failure);
  Raise(failure.code, failure.description, failure.source);
}

constexpr const char* kSource = "ImagingSdk";

// A text argument as the journal keeps it: a long one (a patient text can be
// 100 MB) by its start, so that journaling a call costs no copy of its size.
constexpr size_t kJournalTextLength = 64 * 1024;
// For example a 100,000-byte text is journaled as its first 65,536 bytes, while a text of exactly
// 65,536 bytes is kept whole.
VARIANT Text(const std::string& text) {
  return MakeVariantText(text.size() > kJournalTextLength ? text.substr(0, kJournalTextLength) : text);
}

// An omitted optional argument arrives as VT_ERROR carrying DISP_E_PARAMNOTFOUND.
bool IsOmitted(const VARIANT& v) { return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND; }

// Callers check types only after Enter, so a call with the wrong type is still journaled and still
// counted by the failure rules before it mismatches.
void CheckType(bool ok) {
  if (!ok)
    Raise(DISP_E_TYPEMISMATCH, "Type mismatch.", kSource);
}

// A position (VT_I4 or VT_I2) or an id (VT_BSTR); anything else mismatches.
struct Which {
  bool byPosition = false;
  LONG position = 0;
  std::string id;
};

// A VT_I2 position is widened to LONG, and no range is checked here; each caller bounds the
// position against its own list and treats a miss as a bad index.
Which ReadWhich(const VARIANT& which) {
  Which result;
  if (which.vt == VT_I4 || which.vt == VT_I2) {
    result.byPosition = true;
    result.position = which.vt == VT_I4 ? which.lVal : which.iVal;
  } else {
    CheckType(which.vt == VT_BSTR);
    result.id = which.bstrVal;
  }
  return result;
}

[[noreturn]] void BadIndex() { Raise(DISP_E_BADINDEX, "Invalid index.", kSource); }

// An empty prefix matches every text, so an omitted name in PatientList::Load filters nothing;
// "SMI" matches "smith".
bool BeginsWithIgnoringCase(const std::string& text, const std::string& prefix) {
  if (prefix.size() > text.size())
    return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  return true;
}

// An object with no interface but IUnknown.
class Stranger : public Unknown {
 public:
  // Supports is not overridden, so QueryInterface on this object answers only IID_IUnknown, and
  // its live count is kept under "Stranger".
  explicit Stranger(std::shared_ptr<Server> server) : Unknown(std::move(server), "Stranger") {}
};

// Both arguments must be omitted or VT_I2, checked before iVal is read. First omitted or 0 gives
// full colour; first non-zero with second omitted or 0 gives palettised; both non-zero give
// greyscale.
ColourForm ReadColourForm(const VARIANT& first, const VARIANT& second) {
  CheckType(IsOmitted(first) || first.vt == VT_I2);
  CheckType(IsOmitted(second) || second.vt == VT_I2);
  if (IsOmitted(first) || first.iVal == 0)
    return ColourForm::FullColour;
  if (IsOmitted(second) || second.iVal == 0)
    return ColourForm::Palettised;
  return ColourForm::Greyscale;
}

// The fixed pattern: red runs across, green down, blue along the diagonal.
BYTE PatternRed(LONG x, LONG width) { return static_cast<BYTE>(width > 1 ? int64_t{x} * 255 / (width - 1) : 0); }
// Red and green scale the coordinate onto 0..255: width 5 gives x = 0..4 as 0, 63, 127, 191, 255.
// A size of 1 gives 0 to avoid dividing by zero, and int64_t keeps the product from overflowing
// LONG.
BYTE PatternGreen(LONG y, LONG height) { return static_cast<BYTE>(height > 1 ? int64_t{y} * 255 / (height - 1) : 0); }
// Blue wraps every 256 steps: (200, 100) gives 300 & 0xFF = 44.
BYTE PatternBlue(LONG x, LONG y) { return static_cast<BYTE>((x + y) & 0xFF); }

HBITMAP MakeBitmap(const ThumbnailData& data, ColourForm form) {
  // Only full colour uses the thumbnail's own depth; palettised and greyscale bitmaps are always 8
  // bits per pixel.
  const int depth = form == ColourForm::FullColour ? data.depth : 8;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = data.width;
  info.bmiHeader.biHeight = data.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = static_cast<WORD>(depth);
  info.bmiHeader.biCompression = BI_RGB;
  // Greyscale entry i is grey level i. The palettised table is 3-3-2: bits 7..5 scale red, bits
  // 4..2 green and bits 1..0 blue, so entry 128 is red 145, green 0, blue 0.
  if (depth == 8) {
    info.bmiHeader.biClrUsed = 256;
    for (int i = 0; i < 256; ++i) {
      RGBQUAD& entry = info.bmiColors[i];
      if (form == ColourForm::Greyscale) {
        entry.rgbRed = entry.rgbGreen = entry.rgbBlue = static_cast<BYTE>(i);
      } else {
        entry.rgbRed = static_cast<BYTE>(((i >> 5) & 7) * 255 / 7);
        entry.rgbGreen = static_cast<BYTE>(((i >> 2) & 7) * 255 / 7);
        entry.rgbBlue = static_cast<BYTE>((i & 3) * 255 / 3);
      }
      entry.rgbReserved = 0;
    }
  }
  void* bits = nullptr;
  // A null result or null bits returns null, which BitmapOrFail turns into E_OUTOFMEMORY.
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits);
  if (!bitmap || !bits)
    return nullptr;
  // Each row starts stride bytes after the previous one, as DibStride gives for this width and
  // depth.
  const int64_t stride = DibStride(data.width, depth);
  // Red depends only on the column, so it is worked out once per column instead of once per pixel.
  std::vector<BYTE> reds(static_cast<size_t>(data.width));
  for (LONG x = 0; x < data.width; ++x)
    reds[static_cast<size_t>(x)] = PatternRed(x, data.width);
  for (LONG row = 0; row < data.height; ++row) {
    const BYTE green = PatternGreen(row, data.height);
    // Rows are stored bottom-up: row 0 of the pattern is the top row.
    BYTE* line = static_cast<BYTE*>(bits) + stride * (data.height - 1 - row);
    for (LONG x = 0; x < data.width; ++x) {
      const BYTE red = reds[static_cast<size_t>(x)];
      const BYTE blue = PatternBlue(x, row);
      switch (depth) {
        case 8:
          // Greyscale weights the channels 299, 587 and 114 per thousand, and palettised packs the
          // bits to match the 3-3-2 table. Red 255, green 128, blue 64 gives grey 158677 / 1000 =
          // 158 and palette index 0xE0 | 0x10 | 0x01 = 0xF1.
          line[x] = form == ColourForm::Greyscale
                        ? static_cast<BYTE>((red * 299 + green * 587 + blue * 114) / 1000)
                        : static_cast<BYTE>((red & 0xE0) | ((green >> 3) & 0x1C) | (blue >> 6));
          break;
        case 16: {
          // Five bits per channel: red in bits 14..10, green in 9..5 and blue in 4..0, stored low
          // byte first.
          const uint16_t value = static_cast<uint16_t>(((red >> 3) << 10) | ((green >> 3) << 5) | (blue >> 3));
          line[2 * x] = static_cast<BYTE>(value & 0xFF);
          line[2 * x + 1] = static_cast<BYTE>(value >> 8);
          break;
        }
        // Each pixel is stored as blue, green, red, the byte order of a DIB.
        case 24:
          line[3 * x] = blue;
          line[3 * x + 1] = green;
          line[3 * x + 2] = red;
          break;
        // The remaining case writes four bytes per pixel: blue, green, red, then a zero byte.
        default:
          line[4 * x] = blue;
          line[4 * x + 1] = green;
          line[4 * x + 2] = red;
          line[4 * x + 3] = 0;
          break;
      }
    }
  }
  return bitmap;
}

HBITMAP BitmapOrFail(const ThumbnailData& data, ColourForm form) {
  HBITMAP bitmap = MakeBitmap(data, form);
  if (!bitmap)
    Raise(E_OUTOFMEMORY, "Not enough memory for the bitmap.", kSource);
  return bitmap;
}

}  // namespace

// Writes the braced, upper-case hex form, 38 characters plus the terminator within the 40-byte
// buffer. The same text names the registry key and is journaled as QueryInterface and
// CoCreateInstance arguments.
std::string GuidText(const IID& id) {
  char buffer[40];
  snprintf(buffer, sizeof buffer, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", static_cast<unsigned>(id.data1),
           id.data2, id.data3, id.data4[0], id.data4[1], id.data4[2], id.data4[3], id.data4[4], id.data4[5],
           id.data4[6], id.data4[7]);
  return buffer;
}

// Each line reads "Object.Member kind args", with arguments formatted by JournalText and joined by
// ", ", as in "Application.Open call". kKinds is indexed by the kind's integer value, so the kinds
// must stay in the order get, put, call from 0.
std::string ToString(const JournalEntry& entry) {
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
  // Each scenario patient gets its own shared PatientData, so every Patient, PatientList and
  // HighQualityImage reading that patient sees what Save writes. The failure and return counters
  // line up with their rules by index.
  for (const PatientData& patient : m_scenario.patients)
    m_patients.push_back(std::make_shared<PatientData>(patient));
}

// Hands back a copy taken under the lock, so callers can read it while calls keep being journaled.
std::vector<JournalEntry> Server::Journal() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_journal;
}

// Formatting happens on the copy, after Journal has released the lock.
std::vector<std::string> Server::JournalLines() const {
  std::vector<std::string> lines;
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

// Classes whose count has dropped back to zero stay in m_live, so they are filtered out here.
std::map<std::string, int> Server::LiveObjects() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::map<std::string, int> live;
  for (const auto& [name, count] : m_live) {
    if (count != 0)
      live[name] = count;
  }
  return live;
}

// Reports the count as stored, zero included, and 0 for a class never created.
int Server::LiveObjects(const std::string& className) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const auto found = m_live.find(className);
  return found == m_live.end() ? 0 : found->second;
}

std::vector<PatientData> Server::Patients() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<PatientData> patients;
  for (const auto& patient : m_patients)
    patients.push_back(*patient);
  return patients;
}

// Every call is journaled, and also appended to the journal file when one is set, all under the
// server lock. Every failure rule whose member is empty or equals "Class.Member" has its count
// advanced, even after a rule has been chosen, so later rules stay in step. The first matching
// rule in scenario order with nth 0 or a count equal to nth wins; nth 2 on "Patient.Save" fires on
// the second Save only.
const InjectedFailure* Server::Record(JournalEntry entry) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const std::string name = entry.object + "." + entry.member;
  m_journal.push_back(std::move(entry));
  if (!m_journalPath.empty())
    AppendJournalLine(m_journalPath, ToString(m_journal.back()));
  const InjectedFailure* failure = nullptr;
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

// Counts the same way as Record but matches the member name exactly, with no empty wildcard; with
// no rule firing the real object is returned.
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

// A linear search that returns the first patient with this id, or null.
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
  // The live count per class name rises here and falls in the destructor, both under the server
  // lock.
  std::lock_guard<std::mutex> lock(m_server->m_mutex);
  ++m_server->m_live[m_className];
}

Unknown::~Unknown() {
  std::lock_guard<std::mutex> lock(m_server->m_mutex);
  --m_server->m_live[m_className];
}

ULONG Unknown::AddRef() { return ++m_references; }

ULONG Unknown::Release() {
  // The count is kept in a local, so nothing of the object is read after delete this.
  const ULONG left = --m_references;
  if (left == 0)
    delete this;
  return left;
}

bool Unknown::Supports(const IID& iid) const { return iid == IID_IUnknown; }

// The call is journaled with the GUID text before the interface check, so a scripted failure
// applies even to supported interfaces and its code is returned, not raised, unless the thrower
// throws.
HRESULT Unknown::QueryInterface(const IID& iid, ComPtr<Unknown>* object) {
  *object = nullptr;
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

// Every member calls this first; a scripted failure raises, so the member's body and its type
// checks never run.
void Unknown::Enter(const char* member, JournalEntry::Kind kind, std::vector<VARIANT> args) {
  if (const InjectedFailure* failure = m_server->Record(JournalEntry{m_className, member, kind, std::move(args)}))
    Raise(*failure);
}

// Only the Object form calls make, so with None or Stranger no real object is built and its
// class's live count does not move.
template <class Make>
ComPtr<Unknown> Unknown::Returned(const char* member, Make make) {
  switch (m_server->ReturnFor(m_className + "." + member)) {
    case ReturnForm::None:
      return nullptr;
    case ReturnForm::Stranger:
      return ComPtr<Unknown>(new Stranger(m_server), false);
    case ReturnForm::Object:
      break;
  }
  return make();
}

// An unknown CLSID fails before anything is journaled. For a known class the order is: journal and
// apply scripted failures, then check the context bits, then create.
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

// A null object returns E_POINTER without a journal entry; otherwise only a scripted failure
// changes the S_OK result.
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

// --- Application ---

Application::Application(std::shared_ptr<Server> server) : Unknown(std::move(server), "Application") {}

bool Application::Supports(const IID& iid) const { return iid == kIid || Unknown::Supports(iid); }

// An unknown patient raises a bad index after the call is journaled, and the Chart made is given
// only the server, not the patient.
ComPtr<Unknown> Application::OpenChart(const std::string& patientId, LONG flags) {
  Enter("OpenChart", JournalEntry::Kind::Method, {Text(patientId), MakeVariantLong(flags)});
  if (!m_server->FindPatient(patientId))
    BadIndex();
  return Returned("OpenChart", [&] { return ComPtr<Unknown>(new Chart(m_server), false); });
}

LONG Application::GetMirrorMajorVersion() {
  Enter("MirrorMajorVersion", JournalEntry::Kind::Get);
  return m_server->m_scenario.mirrorMajorVersion;
}

LONG Application::GetMirrorMinorVersion() {
  Enter("MirrorMinorVersion", JournalEntry::Kind::Get);
  return m_server->m_scenario.mirrorMinorVersion;
}

// The kind starts at whatever the class sets and changes only through PutProductKind.
LONG Application::GetProductKind() {
  Enter("ProductKind", JournalEntry::Kind::Get);
  return m_productKind;
}

void Application::PutProductKind(LONG kind) {
  Enter("ProductKind", JournalEntry::Kind::Put, {MakeVariantLong(kind)});
  m_productKind = kind;
}

// Returns -1, the automation true, when the current product kind is listed in the scenario's
// readyKinds, else 0.
LONG Application::GetProductReady() {
  Enter("ProductReady", JournalEntry::Kind::Get);
  const std::vector<LONG>& ready = m_server->m_scenario.readyKinds;
  return std::find(ready.begin(), ready.end(), m_productKind) != ready.end() ? -1 : 0;
}

// The argument must be VT_I2 or VT_INT; beyond that the call has no effect.
void Application::Show(const VARIANT& show) {
  Enter("Show", JournalEntry::Kind::Method, {show});
  CheckType(show.vt == VT_I2 || show.vt == VT_INT);
}

void Application::Close(const VARIANT& alwaysClose) {
  Enter("Close", JournalEntry::Kind::Method, {alwaysClose});
  CheckType(alwaysClose.vt == VT_I2 || alwaysClose.vt == VT_INT);
}

// Middle and last names may be text, empty or omitted, and anything other than text is stored as
// an empty string.
ComPtr<Unknown> Application::CreatePatient(const std::string& firstName, const VARIANT& middleName,
                                           const VARIANT& lastName) {
  Enter("CreatePatient", JournalEntry::Kind::Method, {Text(firstName), middleName, lastName});
  for (const VARIANT* name : {&middleName, &lastName})
    CheckType(name->vt == VT_BSTR || name->vt == VT_EMPTY || IsOmitted(*name));
  auto patient = std::make_shared<PatientData>();
  patient->firstName = firstName;
  patient->mi = middleName.vt == VT_BSTR ? middleName.bstrVal : std::string();
  patient->lastName = lastName.vt == VT_BSTR ? lastName.bstrVal : std::string();
  patient->dateCreated = m_server->m_scenario.today;
  {
    std::lock_guard<std::mutex> lock(m_server->m_mutex);
    // Ids count up from the scenario's nextPatientId, skipping ids already taken: with the counter
    // at 5 and a patient "5" stored, the new id is "6" and the counter ends at 7. The lock keeps
    // concurrent calls from taking the same id.
    while (true) {
      const std::string id = std::to_string(m_server->m_nextPatientId++);
      if (std::none_of(m_server->m_patients.begin(), m_server->m_patients.end(),
                       [&](const auto& stored) { return stored->id == id; })) {
        patient->id = id;
        break;
      }
    }
    // The patient is stored before the return rule is consulted, so it exists even when None or a
    // Stranger comes back.
    m_server->m_patients.push_back(patient);
  }
  return Returned("CreatePatient", [&] { return ComPtr<Unknown>(new Patient(m_server, patient), false); });
}

// The list holds no patients until Load is called on it.
ComPtr<Unknown> Application::GetPatientList() {
  Enter("GetPatientList", JournalEntry::Kind::Method);
  return Returned("GetPatientList", [&] { return ComPtr<Unknown>(new PatientList(m_server), false); });
}

// A failing openResult in the scenario raises with its description; any other result returns
// normally.
void Application::Open() {
  Enter("Open", JournalEntry::Kind::Method);
  const Scenario& scenario = m_server->m_scenario;
  if (FAILED(scenario.openResult))
    Raise(scenario.openResult, scenario.openDescription, kSource);
}

// The timeout is only journaled and is not stored.
void Application::PutOpenTimeout(LONG timeout) {
  Enter("OpenTimeout", JournalEntry::Kind::Put, {MakeVariantLong(timeout)});
}

// Unlike OpenChart, an unknown id returns null without raising, and no return-rule count is
// consumed.
ComPtr<Unknown> Application::LoadSinglePatient(const std::string& patientId) {
  Enter("LoadSinglePatient", JournalEntry::Kind::Method, {Text(patientId)});
  std::shared_ptr<PatientData> patient = m_server->FindPatient(patientId);
  if (!patient)
    return nullptr;
  return Returned("LoadSinglePatient", [&] { return ComPtr<Unknown>(new Patient(m_server, patient), false); });
}

// --- Version ---

Version::Version(std::shared_ptr<Server> server) : Unknown(std::move(server), "Version") {}

bool Version::Supports(const IID& iid) const { return iid == kIid || Unknown::Supports(iid); }

// Both versions come straight from the scenario.
LONG Version::GetMajorVersion() {
  Enter("MajorVersion", JournalEntry::Kind::Get);
  return m_server->m_scenario.sdkMajorVersion;
}

LONG Version::GetMinorVersion() {
  Enter("MinorVersion", JournalEntry::Kind::Get);
  return m_server->m_scenario.sdkMinorVersion;
}

// --- Patient ---

Patient::Patient(std::shared_ptr<Server> server, std::shared_ptr<PatientData> stored)
    : Unknown(std::move(server), "Patient"), m_stored(std::move(stored)), m_edit(*m_stored) {}

bool Patient::Supports(const IID& iid) const { return iid == kIid || Unknown::Supports(iid); }

// Each property reads and writes only the edit copy, so a Put reaches the stored record only when
// Save copies it over.
#define ZQ_IMAGING_TEXT_PROPERTY(Name, field)             \
  std::string Patient::Get##Name() {                      \
    Enter(#Name, JournalEntry::Kind::Get);                \
    return m_edit.field;                                  \
  }                                                       \
  void Patient::Put##Name(const std::string& value) {     \
    Enter(#Name, JournalEntry::Kind::Put, {Text(value)}); \
    m_edit.field = value;                                 \
  }

ZQ_IMAGING_TEXT_PROPERTY(ID, id)
ZQ_IMAGING_TEXT_PROPERTY(LastName, lastName)
ZQ_IMAGING_TEXT_PROPERTY(FirstName, firstName)
ZQ_IMAGING_TEXT_PROPERTY(MI, mi)
ZQ_IMAGING_TEXT_PROPERTY(Address1, address1)
ZQ_IMAGING_TEXT_PROPERTY(Address2, address2)
ZQ_IMAGING_TEXT_PROPERTY(City, city)
ZQ_IMAGING_TEXT_PROPERTY(State, state)
ZQ_IMAGING_TEXT_PROPERTY(PostalCode, postalCode)
ZQ_IMAGING_TEXT_PROPERTY(Phone, phone)
ZQ_IMAGING_TEXT_PROPERTY(Phone2, phone2)
ZQ_IMAGING_TEXT_PROPERTY(Gender, gender)
ZQ_IMAGING_TEXT_PROPERTY(AltID, altId)
ZQ_IMAGING_TEXT_PROPERTY(SSN, ssn)

#undef ZQ_IMAGING_TEXT_PROPERTY

DATE Patient::GetDOB() {
  Enter("DOB", JournalEntry::Kind::Get);
  return m_edit.dob;
}

void Patient::PutDOB(DATE value) {
  Enter("DOB", JournalEntry::Kind::Put, {MakeVariantDate(value)});
  m_edit.dob = value;
}

DATE Patient::GetDateCreated() {
  Enter("DateCreated", JournalEntry::Kind::Get);
  return m_edit.dateCreated;
}

// A non-negative stored count is reported as it is, even when it differs from the number of
// thumbnails; a negative one reports the list's size.
LONG Patient::GetThumbnailCount() {
  Enter("ThumbnailCount", JournalEntry::Kind::Get);
  return m_edit.thumbnailCount >= 0 ? m_edit.thumbnailCount : static_cast<LONG>(m_edit.thumbnails.size());
}

// A position is zero-based and an id must match exactly; the Thumbnail gets its own copy of the
// chosen thumbnail.
ComPtr<Unknown> Patient::LoadThumbnail(const VARIANT& which) {
  Enter("LoadThumbnail", JournalEntry::Kind::Method, {which});
  const Which wanted = ReadWhich(which);
  const std::vector<ThumbnailData>& thumbnails = m_edit.thumbnails;
  const ThumbnailData* found = nullptr;
  if (wanted.byPosition) {
    if (wanted.position >= 0 && static_cast<size_t>(wanted.position) < thumbnails.size())
      found = &thumbnails[static_cast<size_t>(wanted.position)];
  } else {
    for (const ThumbnailData& thumbnail : thumbnails) {
      if (thumbnail.id == wanted.id) {
        found = &thumbnail;
        break;
      }
    }
  }
  if (!found)
    BadIndex();
  return Returned("LoadThumbnail", [&] { return ComPtr<Unknown>(new Thumbnail(m_server, *found), false); });
}

// The outcome comes from the stored record's saveResult, not the edit's. A failure raises and
// writes nothing, and success copies the edit over the shared record under the server lock.
HRESULT Patient::Save() {
  Enter("Save", JournalEntry::Kind::Method);
  const HRESULT result = m_stored->saveResult;
  if (FAILED(result))
    Raise(result, "The patient could not be saved.", kSource);
  std::lock_guard<std::mutex> lock(m_server->m_mutex);
  m_edit.saveResult = result;
  *m_stored = m_edit;
  return result;
}

std::string Patient::GetPrimaryThumbnailId() {
  Enter("PrimaryThumbnailId", JournalEntry::Kind::Get);
  return m_edit.primaryThumbnailId;
}

// Discards unsaved edits, picking up whatever another Patient on the same record last saved.
void Patient::Reload() {
  Enter("Reload", JournalEntry::Kind::Method);
  std::lock_guard<std::mutex> lock(m_server->m_mutex);
  m_edit = *m_stored;
}

// --- PatientList ---

PatientList::PatientList(std::shared_ptr<Server> server) : Unknown(std::move(server), "PatientList") {}

bool PatientList::Supports(const IID& iid) const { return iid == kIid || Unknown::Supports(iid); }

// Only flags and the text arguments are type-checked, and only first and last names filter, by
// case-insensitive prefix. The list keeps shared records, so later saves show through, but
// patients created after Load appear only after another Load.
void PatientList::Load(const VARIANT& flags, const VARIANT& firstName, const VARIANT& lastName, const VARIANT& fourth,
                       const VARIANT& fifth, const VARIANT& sixth) {
  Enter("Load", JournalEntry::Kind::Method, {flags, firstName, lastName, fourth, fifth, sixth});
  CheckType(flags.vt == VT_I2 || IsOmitted(flags));
  for (const VARIANT* text : {&firstName, &lastName, &fourth, &fifth, &sixth})
    CheckType(text->vt == VT_BSTR || IsOmitted(*text));
  const std::string first = firstName.vt == VT_BSTR ? firstName.bstrVal : std::string();
  const std::string last = lastName.vt == VT_BSTR ? lastName.bstrVal : std::string();
  std::lock_guard<std::mutex> lock(m_server->m_mutex);
  m_patients.clear();
  for (const auto& patient : m_server->m_patients) {
    if (BeginsWithIgnoringCase(patient->firstName, first) && BeginsWithIgnoringCase(patient->lastName, last))
      m_patients.push_back(patient);
  }
}

LONG PatientList::GetCount() {
  Enter("Count", JournalEntry::Kind::Get);
  return static_cast<LONG>(m_patients.size());
}

// A position is zero-based within the last Load's results, and an id must match exactly.
ComPtr<Unknown> PatientList::GetItem(const VARIANT& which) {
  Enter("Item", JournalEntry::Kind::Get, {which});
  const Which wanted = ReadWhich(which);
  std::shared_ptr<PatientData> found;
  if (wanted.byPosition) {
    if (wanted.position >= 0 && static_cast<size_t>(wanted.position) < m_patients.size())
      found = m_patients[static_cast<size_t>(wanted.position)];
  } else {
    for (const auto& patient : m_patients) {
      if (patient->id == wanted.id) {
        found = patient;
        break;
      }
    }
  }
  if (!found)
    BadIndex();
  // Each call builds a new Patient with its own edit copy, so two Items for the same patient do
  // not see each other's unsaved edits.
  return Returned("Item", [&] { return ComPtr<Unknown>(new Patient(m_server, found), false); });
}

// --- Thumbnail and high-quality image ---

Thumbnail::Thumbnail(std::shared_ptr<Server> server, ThumbnailData data)
    : Unknown(std::move(server), "Thumbnail"), m_data(std::move(data)) {}

bool Thumbnail::Supports(const IID& iid) const { return iid == kIid || Unknown::Supports(iid); }

std::string Thumbnail::GetId() {
  Enter("Id", JournalEntry::Kind::Get);
  return m_data.id;
}

// The bitmap is drawn from this object's copy of the thumbnail data.
HBITMAP Thumbnail::GetBitmap(const VARIANT& first, const VARIANT& second) {
  Enter("Bitmap", JournalEntry::Kind::Method, {first, second});
  return BitmapOrFail(m_data, ReadColourForm(first, second));
}

HighQualityImage::HighQualityImage(std::shared_ptr<Server> server) : Unknown(std::move(server), "HighQualityImage") {}

bool HighQualityImage::Supports(const IID& iid) const { return iid == kIid || Unknown::Supports(iid); }

// Only stored here; the search happens in GetBitmap.
void HighQualityImage::PutImageId(const std::string& imageId) {
  Enter("ImageId", JournalEntry::Kind::Put, {Text(imageId)});
  m_imageId = imageId;
}

// Looks for the first thumbnail, in patient order, whose id past its first three characters equals
// the image id, so "ABC123" matches "123". Ids of three characters or fewer never match, and an
// empty image id raises a bad index.
HBITMAP HighQualityImage::GetBitmap(const VARIANT& first, const VARIANT& second) {
  Enter("Bitmap", JournalEntry::Kind::Method, {first, second});
  const ColourForm form = ReadColourForm(first, second);
  std::optional<ThumbnailData> found;
  if (!m_imageId.empty()) {
    std::lock_guard<std::mutex> lock(m_server->m_mutex);
    for (const auto& patient : m_server->m_patients) {
      for (const ThumbnailData& thumbnail : patient->thumbnails) {
        if (thumbnail.id.size() > 3 && thumbnail.id.compare(3, std::string::npos, m_imageId) == 0) {
          found = thumbnail;
          break;
        }
      }
      if (found)
        break;
    }
  }
  if (!found)
    BadIndex();
  return BitmapOrFail(*found, form);
}

// --- The test form's hooks ---

std::shared_ptr<Server> SetServer(std::shared_ptr<Server> server) {
  // Returns the previous server so it can be restored; installing null falls back to the
  // registered server, which stays cached once built.
  std::lock_guard<std::mutex> lock(g_mutex);
  std::swap(g_server, server);
  return server;
}

Thrower SetThrower(Thrower thrower) {
  // Returns the previous thrower so it can be put back.
  std::lock_guard<std::mutex> lock(g_mutex);
  std::swap(g_thrower, thrower);
  return thrower;
}

}  // namespace ImagingSdk
