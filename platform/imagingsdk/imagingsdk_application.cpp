// The imaging SDK stand-in's application and the SDK's version.
#include <algorithm>

#include "platform/imagingsdk/imagingsdk.h"
#include "platform/imagingsdk/imagingsdk_internal.h"

namespace ImagingSdk {

// --- Application ---

Application::Application(std::shared_ptr<Server> server) : Unknown(std::move(server), "Application") {}

bool Application::Supports(const IID& iid) const { return iid == kIid || Unknown::Supports(iid); }

// Enter journals the call and raises any scripted failure before the patient lookup, so a scripted
// failure wins over an unknown id. An unknown id leaves before Returned is reached, so that call
// is not counted toward a return rule's Nth call.
ComPtr<Unknown> Application::OpenChart(const std::string& patientId, LONG flags) {
  Enter("OpenChart", JournalEntry::Kind::Method, {Text(patientId), MakeVariantLong(flags)});
  if (!m_server->FindPatient(patientId))
    BadIndex();
  // The Chart starts with one reference and is adopted (false), so the ComPtr holds it alone;
  // taking another reference here would keep the object alive for good.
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

LONG Application::GetProductKind() {
  Enter("ProductKind", JournalEntry::Kind::Get);
  return m_productKind;
}

void Application::PutProductKind(LONG kind) {
  Enter("ProductKind", JournalEntry::Kind::Put, {MakeVariantLong(kind)});
  m_productKind = kind;
}

LONG Application::GetProductReady() {
  Enter("ProductReady", JournalEntry::Kind::Get);
  const std::vector<LONG>& ready = m_server->m_scenario.readyKinds;
  // For example, with readyKinds {1}, ProductReady reads 0 before any put (kind 0) and -1 after
  // PutProductKind(1).
  return std::find(ready.begin(), ready.end(), m_productKind) != ready.end() ? -1 : 0;
}

void Application::Show(const VARIANT& show) {
  Enter("Show", JournalEntry::Kind::Method, {show});
  // Enter runs before the type check, so a wrongly typed argument is still journaled before
  // DISP_E_TYPEMISMATCH is thrown.
  CheckType(show.vt == VT_I2 || show.vt == VT_INT);
}

void Application::Close(const VARIANT& alwaysClose) {
  Enter("Close", JournalEntry::Kind::Method, {alwaysClose});
  CheckType(alwaysClose.vt == VT_I2 || alwaysClose.vt == VT_INT);
}

ComPtr<Unknown> Application::CreatePatient(const std::string& firstName, const VARIANT& middleName,
                                           const VARIANT& lastName) {
  Enter("CreatePatient", JournalEntry::Kind::Method, {Text(firstName), middleName, lastName});
  // Both names are checked before anything is stored, so a type mismatch leaves the stored
  // patients and the id counter unchanged.
  for (const VARIANT* name : {&middleName, &lastName})
    CheckType(name->vt == VT_BSTR || name->vt == VT_EMPTY || IsOmitted(*name));
  auto patient = std::make_shared<PatientData>();
  patient->firstName = firstName;
  patient->mi = middleName.vt == VT_BSTR ? middleName.bstrVal : std::string();
  patient->lastName = lastName.vt == VT_BSTR ? lastName.bstrVal : std::string();
  patient->dateCreated = m_server->m_scenario.today;
  {
    // The lock spans the id search and the push, so no other caller can take the chosen id between
    // the check and the store.
    std::lock_guard<std::mutex> lock(m_server->m_mutex);
    // Ids taken by stored patients are skipped, and the counter advances past each one it tries.
    // For example, with nextPatientId 1000 and a stored "1000", 1000 is skipped, "1001" is given
    // and the counter ends at 1002.
    while (true) {
      const std::string id = std::to_string(m_server->m_nextPatientId++);
      if (std::none_of(m_server->m_patients.begin(), m_server->m_patients.end(),
                       [&](const auto& stored) { return stored->id == id; })) {
        patient->id = id;
        break;
      }
    }
    // The patient is stored before Returned, so it stays stored even when the scenario returns no
    // object or a stranger.
    m_server->m_patients.push_back(patient);
  }
  return Returned("CreatePatient", [&] { return ComPtr<Unknown>(new Patient(m_server, patient), false); });
}

ComPtr<Unknown> Application::GetPatientList() {
  Enter("GetPatientList", JournalEntry::Kind::Method);
  return Returned("GetPatientList", [&] { return ComPtr<Unknown>(new PatientList(m_server), false); });
}

void Application::Open() {
  Enter("Open", JournalEntry::Kind::Method);
  const Scenario& scenario = m_server->m_scenario;
  // Only a failing status raises; S_FALSE and other success codes let Open return normally.
  if (FAILED(scenario.openResult))
    Raise(scenario.openResult, scenario.openDescription, kSource);
}

void Application::PutOpenTimeout(LONG timeout) {
  // The timeout is journaled but not kept.
  Enter("OpenTimeout", JournalEntry::Kind::Put, {MakeVariantLong(timeout)});
}

ComPtr<Unknown> Application::LoadSinglePatient(const std::string& patientId) {
  Enter("LoadSinglePatient", JournalEntry::Kind::Method, {Text(patientId)});
  std::shared_ptr<PatientData> patient = m_server->FindPatient(patientId);
  // Unlike OpenChart, an unknown id answers a null reference with no error, and Returned is
  // skipped.
  if (!patient)
    return nullptr;
  return Returned("LoadSinglePatient", [&] { return ComPtr<Unknown>(new Patient(m_server, patient), false); });
}

// --- Version ---

Version::Version(std::shared_ptr<Server> server) : Unknown(std::move(server), "Version") {}

bool Version::Supports(const IID& iid) const { return iid == kIid || Unknown::Supports(iid); }

LONG Version::GetMajorVersion() {
  Enter("MajorVersion", JournalEntry::Kind::Get);
  return m_server->m_scenario.sdkMajorVersion;
}

LONG Version::GetMinorVersion() {
  Enter("MinorVersion", JournalEntry::Kind::Get);
  return m_server->m_scenario.sdkMinorVersion;
}

}  // namespace ImagingSdk
