// The forwarding imaging application: every operation a blocking call to the worker over the installed channel, the
// image operations through the thumbnail cache first.
#include "libraries/zqcanfieldlinklib/czqcanfieldlinkapp_tsaddin.h"

#include <boost/make_shared.hpp>
#include <vector>

#include "libraries/errors/logmask.h"
#include "libraries/errors/zqexception.h"
#include "libraries/logging/performancetimer.h"
#include "libraries/zqcanfieldlinklib/canfieldforwarding.h"
#include "libraries/zqcanfieldlinklib/czqcanfieldlinkpatient_tsaddin.h"
#include "libraries/zqcanfieldlinklib/czqcanfieldlinkpatientlist_tsaddin.h"
#include "libraries/zqcanfieldlinklib/imaginglinkenvironment.h"
#include "libraries/zqcanfieldlinklib/thumbnailcache.h"

namespace {

// Each InvokeCanfieldCall below takes the method name, then alternating parameter names and
// values, and ends with this.
constexpr const char* kEnd = nullptr;  // ends a call's parameter list

// The thumbnail id under which a patient's primary thumbnail is cached.
const char kPrimaryThumbnailId[] = "-2";

// The list of an answer's patients; empty when aborted or unanswered.
boost::shared_ptr<IZqCanfieldLinkPatientList> ListFromAnswer(const SoapCallResult& answer, CPerformanceTimer& timer,
                                                             const boost::shared_ptr<CLogger>& performanceLogger) {
  // The abort is checked first, so an aborted call gives an empty pointer before the answer's
  // value is read.
  if (answer.aborted)
    return {};
  // Null when the answer holds no patient list; that also gives an empty pointer rather than a
  // list with no patients.
  const std::vector<CCanfieldPatient>* records = AnswerValue<std::vector<CCanfieldPatient>>(answer);
  if (!records)
    return {};
  // A new list per call, given the records and the application's logger.
  auto list = boost::make_shared<CZqCanfieldLinkPatientList_TsAddin>(performanceLogger);
  list->SetPatients(*records);
  // size() is cast to LONG to fit the %d in the mark.
  timer.Mark("Received %d patients from GetPatientList over Ts-Addin", static_cast<LONG>(records->size()));
  return list;
}

// The answer's bool: 1 or 0; none when aborted or unanswered.
const int* BoolAnswer(const SoapCallResult& answer) { return answer.aborted ? nullptr : AnswerValue<int>(answer); }

}  // namespace

CZqCanfieldLinkApp_TsAddin::CZqCanfieldLinkApp_TsAddin(boost::shared_ptr<CLogger> performanceLogger)
    : performanceLogger(std::move(performanceLogger)) {
  // Called on every construction; the header notes that calls after the first do nothing.
  InitCanfieldListener();
}

CZqCanfieldLinkApp_TsAddin::~CZqCanfieldLinkApp_TsAddin() { performanceLogger.reset(); }

boost::shared_ptr<IZqCanfieldLinkPatient> CZqCanfieldLinkApp_TsAddin::PatientFromAnswer(
    const SoapCallResult& answer) const {
  // An abort and an answer without a patient record both give an empty pointer.
  if (answer.aborted)
    return {};
  const CCanfieldPatient* record = AnswerValue<CCanfieldPatient>(answer);
  // A record with an empty ID or the ID "-1" counts as no patient, so callers never get a patient
  // object for it.
  if (!record || record->ID.empty() || record->ID == "-1")
    return {};
  // The patient gets the record and the same logger as the application.
  auto patient = boost::make_shared<CZqCanfieldLinkPatient_TsAddin>(performanceLogger);
  patient->SetRecord(*record);
  return patient;
}

boost::shared_ptr<IZqCanfieldLinkPatientList> CZqCanfieldLinkApp_TsAddin::GetPatientList(const char* lastName,
                                                                                         const char* firstName) {
  // The timer is named after the method and writes its marks through performanceLogger.
  CPerformanceTimer timer("CZqCanfieldLinkApp_TsAddin::GetPatientList", performanceLogger.get());
  // The host version is looked up on each call and sent as wendmarkVersion.
  const std::string version = GetWendmarkVersion();
  const SoapCallResult answer =
      InvokeCanfieldCall("ZqCanfieldApp_GetPatientList", "wendmarkVersion", version.c_str(), "lastName",
                         SoapText(lastName), "firstName", SoapText(firstName), kEnd);
  // The two GetPatientList overloads differ only in whether the two names are sent.
  return ListFromAnswer(answer, timer, performanceLogger);
}

boost::shared_ptr<IZqCanfieldLinkPatientList> CZqCanfieldLinkApp_TsAddin::GetPatientList() {
  CPerformanceTimer timer("CZqCanfieldLinkApp_TsAddin::GetPatientList", performanceLogger.get());
  const std::string version = GetWendmarkVersion();
  const SoapCallResult answer =
      InvokeCanfieldCall("ZqCanfieldApp_GetPatientList", "wendmarkVersion", version.c_str(), kEnd);
  return ListFromAnswer(answer, timer, performanceLogger);
}

void CZqCanfieldLinkApp_TsAddin::OpenMirror(BOOL show) {
  CPerformanceTimer timer("CZqCanfieldLinkApp_TsAddin::OpenMirror", performanceLogger.get());
  const std::string version = GetWendmarkVersion();
  // The answer is not read, so an abort or an empty answer changes nothing here.
  InvokeCanfieldCall("ZqCanfieldApp_OpenMirror", "wendmarkVersion", version.c_str(), "showMirror", SoapBoolText(show),
                     kEnd);
}

void CZqCanfieldLinkApp_TsAddin::ShowMirror(BOOL show) {
  CPerformanceTimer timer("CZqCanfieldLinkApp_TsAddin::ShowMirror", performanceLogger.get());
  const std::string version = GetWendmarkVersion();
  // As with OpenMirror, the answer is not read.
  InvokeCanfieldCall("ZqCanfieldApp_ShowMirror", "wendmarkVersion", version.c_str(), "showMirror", SoapBoolText(show),
                     kEnd);
}

void CZqCanfieldLinkApp_TsAddin::CloseMirror(BOOL alwaysClose) {
  CPerformanceTimer timer("CZqCanfieldLinkApp_TsAddin::CloseMirror", performanceLogger.get());
  const std::string version = GetWendmarkVersion();
  // alwaysClose is sent through SoapBoolText, like the show flags.
  InvokeCanfieldCall("ZqCanfieldApp_CloseMirror", "wendmarkVersion", version.c_str(), "alwaysClose",
                     SoapBoolText(alwaysClose), kEnd);
}

boost::shared_ptr<IZqCanfieldLinkPatient> CZqCanfieldLinkApp_TsAddin::CreatePatient(const char* firstName,
                                                                                    const char* middleName,
                                                                                    const char* lastName) {
  CPerformanceTimer timer("CZqCanfieldLinkApp_TsAddin::CreatePatient", performanceLogger.get());
  const std::string version = GetWendmarkVersion();
  const SoapCallResult answer =
      InvokeCanfieldCall("ZqCanfieldApp_CreateCanfieldPatient", "wendmarkVersion", version.c_str(), "firstName",
                         SoapText(firstName), "middleName", SoapText(middleName), "lastName", SoapText(lastName), kEnd);
  // PatientFromAnswer turns an abort, no record, an empty ID or "-1" into an empty pointer.
  boost::shared_ptr<IZqCanfieldLinkPatient> patient = PatientFromAnswer(answer);
  // The mark reads the record again. It is non-null here because PatientFromAnswer returns a
  // patient only when the answer holds a record.
  if (patient)
    timer.Mark("Received following CreatePatient information from Ts-Addin: patient.ID == %s",
               ArgumentForLog(AnswerValue<CCanfieldPatient>(answer)->ID).c_str());
  return patient;
}

LONG CZqCanfieldLinkApp_TsAddin::OpenChart(std::string mirrorID) {
  CPerformanceTimer timer("CZqCanfieldLinkApp_TsAddin::OpenChart", performanceLogger.get());
  const std::string version = GetWendmarkVersion();
  const SoapCallResult answer = InvokeCanfieldCall("ZqCanfieldApp_OpenChart", "wendmarkVersion", version.c_str(),
                                                   "mirrorID", mirrorID.c_str(), kEnd);
  // BoolAnswer is null on an abort or when no int was answered; both give
  // kCanfieldForwardingFailed.
  const int* opened = BoolAnswer(answer);
  if (!opened)
    return kCanfieldForwardingFailed;
  timer.Mark("Received following OpenChart information from Ts-Addin: initializeResult == %d", *opened);
  // Any nonzero answer maps to 0 and an answer of 0 maps to the failure code, so the result is
  // always 0 or kCanfieldForwardingFailed.
  return *opened ? 0 : kCanfieldForwardingFailed;
}

bool CZqCanfieldLinkApp_TsAddin::Initialize(const char* wendmarkVersion) {
  CPerformanceTimer timer("CZqCanfieldLinkApp_TsAddin::Initialize", performanceLogger.get());
  // Initialize sends its own argument through SoapText instead of the looked-up host version.
  const SoapCallResult answer =
      InvokeCanfieldCall("ZqCanfieldApp_Initialize", "wendmarkVersion", SoapText(wendmarkVersion), kEnd);
  const int* initialized = BoolAnswer(answer);
  if (!initialized)
    return false;
  timer.Mark("Received following Initialize information from Ts-Addin: initializeResult == %d", *initialized);
  // Any nonzero answer is true; an abort or an answer with no int is false.
  return *initialized != 0;
}

boost::shared_ptr<IZqCanfieldLinkPatient> CZqCanfieldLinkApp_TsAddin::GetPatient(std::string mirrorID, BOOL useLegacy) {
  CPerformanceTimer timer("CZqCanfieldLinkApp_TsAddin::GetPatient", performanceLogger.get());
  const std::string version = GetWendmarkVersion();
  const SoapCallResult answer =
      InvokeCanfieldCall("ZqCanfieldApp_GetPatient", "wendmarkVersion", version.c_str(), "mirrorID", mirrorID.c_str(),
                         "useLegacy", SoapBoolText(useLegacy), kEnd);
  // Same answer handling as CreatePatient: an empty ID or "-1" gives no patient.
  boost::shared_ptr<IZqCanfieldLinkPatient> patient = PatientFromAnswer(answer);
  if (patient)
    timer.Mark("Received following GetPatient information from Ts-Addin: patient.ID == %s",
               ArgumentForLog(AnswerValue<CCanfieldPatient>(answer)->ID).c_str());
  return patient;
}

bool CZqCanfieldLinkApp_TsAddin::GetIsLegacy() {
  CPerformanceTimer timer("CZqCanfieldLinkApp_TsAddin::GetIsLegacy", performanceLogger.get());
  const std::string version = GetWendmarkVersion();
  const SoapCallResult answer =
      InvokeCanfieldCall("ZqCanfieldApp_GetLegacySetting", "wendmarkVersion", version.c_str(), kEnd);
  // Here an abort throws instead of giving the negative result, while an unanswered call still
  // gives false.
  if (answer.aborted)
    ZQ_THROW("%s", "Error connecting to TsAddmin Stub: GetLegacySetting was cancelled");
  const int* legacy = AnswerValue<int>(answer);
  if (!legacy)
    return false;
  timer.Mark("Received following GetIsLegacy information from Ts-Addin: isLegacy == %d", *legacy);
  return *legacy != 0;
}

BOOL CZqCanfieldLinkApp_TsAddin::IsLinkCompatible(std::string& message, LONG& majorVersion, LONG& minorVersion) {
  CPerformanceTimer timer("CZqCanfieldLinkApp_TsAddin::IsLinkCompatible", performanceLogger.get());
  // The one call sent with no parameters at all.
  const SoapCallResult answer = InvokeCanfieldCall("ZqCanfieldApp_IsLinkCompatible", kEnd);
  if (answer.aborted)
    ZQ_THROW("%s", "Error connecting to TsAddmin Stub: IsLinkCompatible was cancelled");
  const LegacyReturnInfo* answered = AnswerValue<LegacyReturnInfo>(answer);
  // With no answer the default-constructed info is used, so all three outputs are always
  // overwritten.
  const LegacyReturnInfo info = answered ? *answered : LegacyReturnInfo();
  message = info.Message;
  majorVersion = info.MajorVersion;
  minorVersion = info.MinorVersion;
  // Only a real answer is marked.
  if (answered)
    timer.Mark(
        "Received following IsLinkCompatible information from Ts-Addin: sdkMajorVersion == %d, sdkMinorVersion == "
        "%d, message == %s",
        majorVersion, minorVersion, ArgumentForLog(message).c_str());
  // With no answer this is the default info's IsCompatible.
  return info.IsCompatible;
}

HBITMAP CZqCanfieldLinkApp_TsAddin::GetPatientImage(std::string mirrorID, BOOL useLegacy, LONG index, LONG quality,
                                                    std::string imageID, const std::string& cacheFolder) {
  CPerformanceTimer timer("CZqCanfieldLinkApp_TsAddin::GetPatientImage", performanceLogger.get());
  // The request is marked first, with both ids passed through ArgumentForLog.
  timer.Mark(
      "Retrieving patient image for patient mirrorID == %s and imageID == %s, at index %d, with useLegacyAccess == %d "
      "and quality == %d",
      ArgumentForLog(mirrorID).c_str(), ArgumentForLog(imageID).c_str(), index, useLegacy, quality);
  // The cache is read only when caching is enabled; a null result is a miss and falls through to
  // the worker.
  if (IsMirrorCachingEnabled()) {
    timer.Mark("Retrieving patient image from Mirror cache...");
    HBITMAP cached = LoadCachedImage(cacheFolder, mirrorID, imageID, quality);
    timer.Mark("Finished retrieving patient image from Mirror cache...");
    if (cached)
      return cached;
  }
  timer.Mark("Patient image not cached. Retrieving patient with mirrorID '%s' from Ts-Addin...",
             ArgumentForLog(mirrorID).c_str());
  // Fetching the patient is a blocking call of its own, with its own abort and empty-answer
  // handling; no patient gives no image.
  const boost::shared_ptr<IZqCanfieldLinkPatient> patient = GetPatient(mirrorID, useLegacy);
  if (!patient)
    return nullptr;
  timer.Mark(
      "Retrieved patient with mirrorID '%s' from Ts-Addin. Loading thumbnail %s at index %d with quality %d from "
      "Ts-Addin...",
      ArgumentForLog(mirrorID).c_str(), ArgumentForLog(imageID).c_str(), index, quality);
  // The thumbnail comes from a further call through the patient object.
  HBITMAP bitmap = patient->LoadThumbnail(index, quality);
  if (!bitmap)
    return nullptr;  // an empty result is not cached
  timer.Mark("Loaded thumbnail %s at index %d with quality %d from Ts-Addin. Caching patient image...",
             ArgumentForLog(imageID).c_str(), index, quality);
  // The bitmap is written to the cache whether or not caching is enabled. If saving throws, the
  // bitmap is deleted before the exception passes on, so no handle is left behind.
  try {
    SaveCachedImage(cacheFolder, mirrorID, imageID, quality, bitmap);
  } catch (...) {
    DeleteObject(bitmap);
    throw;
  }
  timer.Mark("Patient image thumbnail %s at index %d with quality %d cached.", ArgumentForLog(imageID).c_str(), index,
             quality);
  // On success the caller owns the bitmap.
  return bitmap;
}

HBITMAP CZqCanfieldLinkApp_TsAddin::GetPrimaryPatientImage(std::string mirrorID, BOOL useLegacy, LONG quality,
                                                           const std::string& cacheFolder) {
  CPerformanceTimer timer("CZqCanfieldLinkApp_TsAddin::GetPrimaryPatientImage", performanceLogger.get());
  timer.Mark(
      "Retrieving primary patient image for patient mirrorID == %s, with useLegacyAccess == %d and quality == %d",
      mirrorID.c_str(), useLegacy, quality);
  if (IsMirrorCachingEnabled()) {
    timer.Mark("Retrieving primary patient image from Mirror cache...");
    // The primary image uses the same cache keys, with imageID fixed at kPrimaryThumbnailId next
    // to mirrorID and quality.
    HBITMAP cached = LoadCachedImage(cacheFolder, mirrorID, kPrimaryThumbnailId, quality);
    timer.Mark("Finished retrieving primary patient image from Mirror cache...");
    if (cached)
      return cached;
  }
  timer.Mark("Primary patient image not cached. Retrieving patient with mirrorID '%s' from Ts-Addin...",
             mirrorID.c_str());
  // Same fetch as in GetPatientImage, ending with LoadPrimaryThumbnail instead of an indexed load.
  const boost::shared_ptr<IZqCanfieldLinkPatient> patient = GetPatient(mirrorID, useLegacy);
  if (!patient)
    return nullptr;
  timer.Mark("Retrieved patient with mirrorID '%s' from Ts-Addin. Loading thumbnail with quality %d from Ts-Addin...",
             mirrorID.c_str(), quality);
  HBITMAP bitmap = patient->LoadPrimaryThumbnail(quality);
  if (!bitmap)
    return nullptr;  // an empty result is not cached
  // Same save-or-delete rule as in GetPatientImage.
  try {
    SaveCachedImage(cacheFolder, mirrorID, kPrimaryThumbnailId, quality, bitmap);
  } catch (...) {
    DeleteObject(bitmap);
    throw;
  }
  timer.Mark("Primary patient image thumbnail with quality %d cached.", quality);
  return bitmap;
}
