// The direct imaging application over the imaging SDK on this machine.
#include "libraries/zqcanfieldlinklib/czqcanfieldlinkapp_direct.h"

#include <boost/make_shared.hpp>
#include <cstdint>

#include "libraries/errors/logmask.h"
#include "libraries/errors/zqcatch.h"
#include "libraries/errors/zqformat.h"
#include "libraries/logging/performancetimer.h"
#include "libraries/zqcanfieldlinklib/czqcanfieldlinkpatient_direct.h"
#include "libraries/zqcanfieldlinklib/czqcanfieldlinkpatientlist_direct.h"
#include "libraries/zqcanfieldlinklib/genericcanfieldmanager.h"
#include "platform/clock/clock.h"
#include "platform/zqutils/zqutils.h"

using ImagingSdk::ComPtr;

namespace {

// OpenChart returns this on every failure and 0 on success; with a 32-bit LONG the cast yields the
// lowest LONG value, so it never collides with the success code.
constexpr LONG kFailed = static_cast<LONG>(0x80000000u);

// The milliseconds since start, as a tick count difference reads.
int32_t ElapsedMilliseconds(int64_t start) {
  // Only the low 32 bits of the difference are kept, as a wrapping tick count would give: a 1500
  // ms difference reads 1500, while one past 2^31 ms wraps to a negative value.
  return static_cast<int32_t>(static_cast<uint32_t>(ZqClock::MonotonicMilliseconds() - start));
}

// Keeps null name pointers away from the SDK calls and from the %s formats in the timer marks,
// which then see an empty string instead.
const char* TextOrEmpty(const char* text) { return text ? text : ""; }

}  // namespace

// The SDK object is released before the logger, so any release work still has the logger
// available.
CZqCanfieldLinkApp_Direct::~CZqCanfieldLinkApp_Direct() {
  // Mirror itself stays open: only the SDK object is let go.
  sdkApplication.Reset();
  performanceLogger.reset();
}

// Each step is timed on the shared performance logger, so the marks below show how long the SDK's
// time-out and Open calls took.
bool CZqCanfieldLinkApp_Direct::Initialize(const char* /*wendmarkVersion*/) {
  CPerformanceTimer timer("CZqCanfieldLinkApp_Direct::Initialize", performanceLogger.get());
  // One application object serves every kind: it is created once and only has its product kind
  // rewritten on later passes, unless Open failure dropped it earlier.
  for (const LONG kind : kCanfieldProductKinds) {
    if (!sdkApplication) {
      ComPtr<ImagingSdk::Application> made;
      // Only the resulting pointer is checked, not the call's return value; an empty pointer ends
      // Initialize with false.
      ImagingSdk::CreateObject(ImagingSdk::CLSID_Application, &made);
      if (!made)
        return false;
      sdkApplication = std::move(made);
    }
    sdkApplication->PutProductKind(kind);
    // A kind reporting 0 is skipped. If no kind is ready, the loop ends with the application still
    // held, set to the last kind tried (0x1001).
    if (sdkApplication->GetProductReady() == 0)
      continue;

    try {
      timer.Mark("Calling PutOpenTimeout in the Canfield SDK...");
      sdkApplication->PutOpenTimeout(kCanfieldOpenTimeout);
      timer.Mark("Finished calling PutOpenTimeout in the Canfield SDK...");
    } catch (...) {
      // Mirror opens with its own time-out then.
    }

    // Taken before Open, so both the success and failure log lines give Open's own duration in
    // milliseconds.
    const int64_t start = ZqClock::MonotonicMilliseconds();
    Log("ZQCANFIELDLINK: Opening Mirror...");
    try {
      timer.Mark("Calling Open in the Canfield SDK...");
      sdkApplication->Open();
      timer.Mark("Finished calling Open in the Canfield SDK...");
      Log("ZQCANFIELDLINK: Mirror successfully opened. Time Elapsed: %dms", ElapsedMilliseconds(start));
      // The first ready kind that opens wins; later kinds in the list are never tried.
      return true;
    } catch (const _com_error& e) {
      const std::string message = e.ErrorMessage();
      Log("ZQCANFIELDLINK: Failed to open Mirror. Error: %s (0x%08x): %s. Time Elapsed: %dms",
          message.empty() ? "(null)" : message.c_str(), static_cast<uint32_t>(e.Error()), e.Description().c_str(),
          ElapsedMilliseconds(start));
      // The next Initialize starts afresh with a new application object.
      sdkApplication.Reset();
      // A ready kind whose Open fails ends the whole attempt; the remaining kinds are not tried on
      // this call.
      return false;
    }
  }
  // Reached only when no kind reported ready.
  return false;
}

BOOL CZqCanfieldLinkApp_Direct::IsLinkCompatible(std::string& message, LONG& majorVersion, LONG& minorVersion) {
  CPerformanceTimer timer("CZqCanfieldLinkApp_Direct::IsLinkCompatible", performanceLogger.get());
  {
    // Scoped so this probe object is released before the version object is created; the member
    // application is never used or changed here.
    ComPtr<ImagingSdk::Application> application;
    ImagingSdk::CreateObject(ImagingSdk::CLSID_Application, &application);
    if (!application) {
      Log("ZQCANFIELDLINK: Failed to create Canfield Application object. Mirror 6.1 or better is assumed to not be "
          "installed.");
      return FALSE;
    }
    Log("ZQCANFIELDLINK: Successfully created Canfield Application object. Mirror 6.1 or better is probably "
        "installed.");
  }
  ComPtr<ImagingSdk::Version> version;
  const HRESULT hr = ImagingSdk::CreateObject(ImagingSdk::CLSID_Version, &version);
  // E_NOINTERFACE is not raised as such, but with no object the next check then raises E_POINTER,
  // so every missing version object ends in _com_error.
  if (FAILED(hr) && hr != E_NOINTERFACE)
    _com_raise_error(hr);
  if (!version)
    _com_raise_error(E_POINTER);
  majorVersion = version->GetMajorVersion();
  minorVersion = version->GetMinorVersion();
  // For example 1.8 is incompatible, 1.9 and 2.0 are compatible, as is any major version above 1
  // whatever its minor.
  const bool compatible = majorVersion > 1 || (majorVersion == 1 && minorVersion >= 9);
  Log("ZQCANFIELDLINK: Canfield SDK Version %d.%d detected.", majorVersion, minorVersion);
  // The message is written only when incompatible; on success the caller's string keeps whatever
  // it held.
  if (!compatible) {
    message = FormatString(
        "This version of Pelmora Wendmark supports version 1.9 or higher of the Canfield SDK. You currently have "
        "version %d.%d of the Canfield SDK installed. Please contact Pelmora for assistance in running the Canfield "
        "SDK installer to resolve this issue.",
        majorVersion, minorVersion);
  }
  return compatible ? TRUE : FALSE;
}

bool CZqCanfieldLinkApp_Direct::GetIsLegacy() {
  CPerformanceTimer timer("CZqCanfieldLinkApp_Direct::GetIsLegacy", performanceLogger.get());
  if (!sdkApplication)
    return false;
  const LONG kind = sdkApplication->GetProductKind();
  // Any other product kind is never legacy, whatever Mirror version it reports.
  if (kind != 1 && kind != 3 && kind != 0x1001)
    return false;
  // For example 6.2 and 5.9 count as legacy, while 6.3 and 7.0 do not.
  const LONG major = sdkApplication->GetMirrorMajorVersion();
  const LONG minor = sdkApplication->GetMirrorMinorVersion();
  // Mirror older than 6.3.
  return major < 6 || (major == 6 && minor <= 2);
}

void CZqCanfieldLinkApp_Direct::OpenMirror(BOOL show) {
  CPerformanceTimer timer("CZqCanfieldLinkApp_Direct::OpenMirror", performanceLogger.get());
  if (!sdkApplication)
    return;
  timer.Mark("Calling Open() in Canfield SDK...");
  sdkApplication->Open();
  timer.Mark("Finished calling Open() in Canfield SDK...");
  timer.Mark("Calling Show() in Canfield SDK with show value of %d...", show);
  // The BOOL is mapped to -1 or 0 before Show; ShowMirror instead passes its BOOL through as an
  // int unchanged.
  sdkApplication->Show(MakeVariantShort(show ? -1 : 0));
  timer.Mark("Finished calling Show() in Canfield SDK...");
}

void CZqCanfieldLinkApp_Direct::ShowMirror(BOOL show) {
  CPerformanceTimer timer("CZqCanfieldLinkApp_Direct::ShowMirror", performanceLogger.get());
  if (!sdkApplication)
    return;
  timer.Mark("Calling Show() in Canfield SDK with show value of %d...", show);
  sdkApplication->Show(MakeVariantInt(show));
  timer.Mark("Finished calling Show() in Canfield SDK...");
}

void CZqCanfieldLinkApp_Direct::CloseMirror(BOOL alwaysClose) {
  CPerformanceTimer timer("CZqCanfieldLinkApp_Direct::CloseMirror", performanceLogger.get());
  if (!sdkApplication)
    return;
  timer.Mark("Calling Close() in Canfield SDK with always close value of %d...", alwaysClose);
  // alwaysClose is passed to the SDK as an int, unchanged.
  sdkApplication->Close(MakeVariantInt(alwaysClose));
  timer.Mark("Finished calling Close() in Canfield SDK...");
}

LONG CZqCanfieldLinkApp_Direct::OpenChart(std::string mirrorID) {
  CPerformanceTimer timer("CZqCanfieldLinkApp_Direct::OpenChart", performanceLogger.get());
  if (!sdkApplication)
    return kFailed;
  try {
    // The logged form of the id is held in its own string so the pointer used by every mark below
    // stays valid until return.
    const std::string shownId = ArgumentForLog(mirrorID);
    const char* id = shownId.c_str();
    timer.Mark("Calling OpenChart() in Canfield SDK for patient with ID %s...", id);
    sdkApplication->OpenChart(mirrorID, 0);  // the chart object is let go at once
    timer.Mark("Finished calling OpenChart() in Canfield SDK for patient with ID %s", id);
    timer.Mark("Calling Show() in Canfield SDK for patient with ID %s...", id);
    // After the chart opens, Mirror is always shown (-1), whatever its earlier visibility.
    sdkApplication->Show(MakeVariantShort(-1));
    timer.Mark("Finished calling Show() in Canfield SDK for patient with ID %s...", id);
    return 0;
  } catch (...) {
    ZqCatch::HandleCurrentException("Error opening chart", __LINE__, __FILE__,
                                    ZqCatch::kDebugger | ZqCatch::kMessageBox, nullptr);
    return kFailed;
  }
}

boost::shared_ptr<IZqCanfieldLinkPatient> CZqCanfieldLinkApp_Direct::CreatePatient(const char* firstName,
                                                                                   const char* middleName,
                                                                                   const char* lastName) {
  CPerformanceTimer timer("CZqCanfieldLinkApp_Direct::CreatePatient", performanceLogger.get());
  if (!sdkApplication)
    return {};
  // Null names become empty strings before they reach the SDK or the log formats.
  firstName = TextOrEmpty(firstName);
  middleName = TextOrEmpty(middleName);
  lastName = TextOrEmpty(lastName);
  timer.Mark("Calling CreatePatient() in Canfield SDK with first == %s, middle  == %s, last == %s...",
             ArgumentForLog(firstName).c_str(), ArgumentForLog(middleName).c_str(), ArgumentForLog(lastName).c_str());
  ComPtr<ImagingSdk::Patient> sdkPatient = QueryOrNone<ImagingSdk::Patient>(
      sdkApplication->CreatePatient(firstName, MakeVariantText(middleName), MakeVariantText(lastName)));
  timer.Mark("Finished calling CreatePatient() in Canfield SDK...");
  // The wrapper is made and returned whatever QueryOrNone yields, sharing this object's
  // performance logger.
  auto patient = boost::make_shared<CZqCanfieldLinkPatient_Direct>(performanceLogger);
  patient->SetSdkPatient(std::move(sdkPatient));
  return patient;
}

boost::shared_ptr<IZqCanfieldLinkPatient> CZqCanfieldLinkApp_Direct::GetPatient(std::string mirrorID, BOOL useLegacy) {
  CPerformanceTimer timer("CZqCanfieldLinkApp_Direct::GetPatient", performanceLogger.get());
  if (!HasNonEmptyText(MakeVariantText(mirrorID)))
    return {};
  const std::string shownId = ArgumentForLog(mirrorID);
  const char* id = shownId.c_str();
  // Legacy access loads the whole unfiltered patient list and then looks the id up in it; the
  // application check happens inside LoadPatientList, not here.
  if (useLegacy) {
    timer.Mark("Using legacy patient access. Getting patient list from the Canfield SDK...");
    const boost::shared_ptr<IZqCanfieldLinkPatientList> list = GetPatientList();
    if (!list)
      return {};
    timer.Mark("Got patient list from the Canfield SDK. Loading patient with ID %s from patient list...", id);
    boost::shared_ptr<IZqCanfieldLinkPatient> patient = list->GetPatient(mirrorID.c_str());
    timer.Mark("Patient with ID %s loaded from patient list...", id);
    return patient;
  }
  // Only the non-legacy path checks the application here, after the empty-id check has already
  // run.
  if (!sdkApplication)
    return {};
  timer.Mark("Not using legacy patient access. Calling LoadSinglePatient() in Canfield SDK for patient with ID %s", id);
  ComPtr<ImagingSdk::Patient> sdkPatient =
      QueryOrNone<ImagingSdk::Patient>(sdkApplication->LoadSinglePatient(mirrorID));
  timer.Mark("Loaded patient with ID %s from Canfield SDK.", id);
  // Without an SDK patient the object reads as empty (HasData is false).
  auto patient = boost::make_shared<CZqCanfieldLinkPatient_Direct>(performanceLogger);
  patient->SetSdkPatient(std::move(sdkPatient));
  return patient;
}

boost::shared_ptr<IZqCanfieldLinkPatientList> CZqCanfieldLinkApp_Direct::LoadPatientList(const VARIANT& firstName,
                                                                                         const VARIANT& lastName,
                                                                                         const VARIANT& fourth,
                                                                                         const VARIANT& fifth,
                                                                                         const VARIANT& sixth) {
  // Both GetPatientList overloads end here, which is why the timer carries that name.
  CPerformanceTimer timer("CZqCanfieldLinkApp_Direct::GetPatientList", performanceLogger.get());
  if (!sdkApplication)
    return {};
  timer.Mark("Calling GetPatientList() in Canfield SDK...");
  ComPtr<ImagingSdk::PatientList> sdkList = QueryOrNone<ImagingSdk::PatientList>(sdkApplication->GetPatientList());
  // No list object gives an empty pointer, and Load is not called.
  if (!sdkList)
    return {};
  timer.Mark("Finished calling GetPatientList() in Canfield SDK. Calling patient list Load() in Canfield SDK...");
  // The first Load argument is always -1; the other five are passed through exactly as the caller
  // built them.
  sdkList->Load(MakeVariantShort(-1), firstName, lastName, fourth, fifth, sixth);
  timer.Mark("Finished calling patient list Load() in Canfield SDK");
  auto list = boost::make_shared<CZqCanfieldLinkPatientList_Direct>(performanceLogger);
  // The list wrapper takes ownership of the SDK list and shares this object's logger.
  list->SetSdkPatientList(std::move(sdkList));
  return list;
}

boost::shared_ptr<IZqCanfieldLinkPatientList> CZqCanfieldLinkApp_Direct::GetPatientList(const char* lastName,
                                                                                        const char* firstName) {
  // The SDK takes the first name before the last.
  return LoadPatientList(MakeVariantText(TextOrEmpty(firstName)), MakeVariantText(TextOrEmpty(lastName)),
                         MakeVariantMissing(), MakeVariantMissing(), MakeVariantMissing());
}

boost::shared_ptr<IZqCanfieldLinkPatientList> CZqCanfieldLinkApp_Direct::GetPatientList() {
  // All five arguments missing: the SDK list is loaded without name filters, which the legacy
  // GetPatient path relies on.
  return LoadPatientList(MakeVariantMissing(), MakeVariantMissing(), MakeVariantMissing(), MakeVariantMissing(),
                         MakeVariantMissing());
}

// imageID and cacheFolder are not used; the thumbnail comes from the patient object that
// GetPatient returns.
HBITMAP CZqCanfieldLinkApp_Direct::GetPatientImage(std::string mirrorID, BOOL useLegacy, LONG index, LONG quality,
                                                   std::string /*imageID*/, const std::string& /*cacheFolder*/) {
  CPerformanceTimer timer("CZqCanfieldLinkApp_Direct::GetPatientImage", performanceLogger.get());
  const std::string shownId = ArgumentForLog(mirrorID);
  const char* id = shownId.c_str();
  timer.Mark("Calling GetPatient() for patient ID of %s and useLegacyAccess of %d", id, useLegacy);
  const boost::shared_ptr<IZqCanfieldLinkPatient> patient = GetPatient(mirrorID, useLegacy);
  timer.Mark("Finished calling GetPatient() for patient ID of %s and useLegacyAccess of %d", id, useLegacy);
  // Only an empty id, or a missing application or list, gives no patient here; a non-legacy
  // patient whose SDK object could not be loaded still reaches LoadThumbnail.
  if (!patient)
    return nullptr;
  timer.Mark(
      "Calling patient LoadThumbnail() for patient ID of %s and useLegacyAccess of %d, at index %d with a "
      "quality of %d",
      id, useLegacy, index, quality);
  // index and quality are forwarded unchanged to the patient wrapper.
  return patient->LoadThumbnail(index, quality);
}

// Same path as GetPatientImage, but asks for the primary thumbnail, so no index is needed;
// cacheFolder is ignored.
HBITMAP CZqCanfieldLinkApp_Direct::GetPrimaryPatientImage(std::string mirrorID, BOOL useLegacy, LONG quality,
                                                          const std::string& /*cacheFolder*/) {
  CPerformanceTimer timer("CZqCanfieldLinkApp_Direct::GetPrimaryPatientImage", performanceLogger.get());
  const std::string shownId = ArgumentForLog(mirrorID);
  const char* id = shownId.c_str();
  timer.Mark("Calling GetPatient() for patient ID of %s and useLegacyAccess of %d", id, useLegacy);
  const boost::shared_ptr<IZqCanfieldLinkPatient> patient = GetPatient(mirrorID, useLegacy);
  timer.Mark("Finished calling GetPatient() for patient ID of %s and useLegacyAccess of %d", id, useLegacy);
  // No patient wrapper gives a null bitmap without any thumbnail call.
  if (!patient)
    return nullptr;
  timer.Mark(
      "Calling patient LoadPrimaryThumbnail() for patient ID of %s and useLegacyAccess of %d, with a quality "
      "of %d",
      id, useLegacy, quality);
  // The returned bitmap comes straight from the patient wrapper; quality is passed through
  // unchanged.
  return patient->LoadPrimaryThumbnail(quality);
}
