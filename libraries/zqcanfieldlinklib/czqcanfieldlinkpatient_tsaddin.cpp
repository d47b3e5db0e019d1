// The forwarding patient: a copy of the patient's record, loaded, saved and asked for its images over the channel.
#include "libraries/zqcanfieldlinklib/czqcanfieldlinkpatient_tsaddin.h"

#include <utility>

#include "libraries/errors/logmask.h"
#include "libraries/errors/zqexception.h"
#include "libraries/logging/performancetimer.h"
#include "libraries/zqcanfieldlinklib/canfieldforwarding.h"
#include "libraries/zqcanfieldlinklib/imaginglinkenvironment.h"

namespace {

// Every InvokeCanfieldCall here passes name/value C strings in pairs after the method name and
// closes them with this null. Each value points into a local string (version, information, the
// number texts) that lives until the call returns.
constexpr const char* kEnd = nullptr;  // ends a call's parameter list

// The record's ID is read directly in the marks: a mark never loads.
// The record's id as a mark prints it.
std::string IdOf(const CCanfieldPatient& record) { return ArgumentForLog(record.ID); }

}  // namespace

// Drops this object's share of the performance logger. Each timer below receives only the raw
// pointer from get().
CZqCanfieldLinkPatient_TsAddin::~CZqCanfieldLinkPatient_TsAddin() { performanceLogger.reset(); }

// Only the exact ID "-1" counts as not loaded, so an empty ID never triggers a load. When Load's
// answer carries no record, the ID stays "-1" and every later getter sends another LoadPatient
// request. An abort or fault inside Load comes out of whichever getter asked.
void CZqCanfieldLinkPatient_TsAddin::LoadIfNotLoaded() {
  if (record.ID == "-1")
    Load();
}

// Reads one field through a pointer to member after LoadIfNotLoaded and returns a copy. For
// example, Field(&CCanfieldPatient::City) on a record with ID "-1" first calls Load, then returns
// the City the answer held, or the old one if the answer had none.
template <class T>
T CZqCanfieldLinkPatient_TsAddin::Field(T CCanfieldPatient::*field) {
  LoadIfNotLoaded();
  return record.*field;
}

std::string CZqCanfieldLinkPatient_TsAddin::GetID() { return Field(&CCanfieldPatient::ID); }
// Setters write straight into the record and never load. Setting the ID to "-1" makes the next
// getter load again, and any other ID stops getters from loading.
void CZqCanfieldLinkPatient_TsAddin::SetID(std::string value) { record.ID = std::move(value); }
std::string CZqCanfieldLinkPatient_TsAddin::GetLastName() { return Field(&CCanfieldPatient::LastName); }
void CZqCanfieldLinkPatient_TsAddin::SetLastName(std::string value) { record.LastName = std::move(value); }
std::string CZqCanfieldLinkPatient_TsAddin::GetFirstName() { return Field(&CCanfieldPatient::FirstName); }
void CZqCanfieldLinkPatient_TsAddin::SetFirstName(std::string value) { record.FirstName = std::move(value); }
std::string CZqCanfieldLinkPatient_TsAddin::GetMI() { return Field(&CCanfieldPatient::MI); }
void CZqCanfieldLinkPatient_TsAddin::SetMI(std::string value) { record.MI = std::move(value); }
std::string CZqCanfieldLinkPatient_TsAddin::GetAddress1() { return Field(&CCanfieldPatient::Address1); }
void CZqCanfieldLinkPatient_TsAddin::SetAddress1(std::string value) { record.Address1 = std::move(value); }
std::string CZqCanfieldLinkPatient_TsAddin::GetAddress2() { return Field(&CCanfieldPatient::Address2); }
void CZqCanfieldLinkPatient_TsAddin::SetAddress2(std::string value) { record.Address2 = std::move(value); }
std::string CZqCanfieldLinkPatient_TsAddin::GetCity() { return Field(&CCanfieldPatient::City); }
void CZqCanfieldLinkPatient_TsAddin::SetCity(std::string value) { record.City = std::move(value); }
std::string CZqCanfieldLinkPatient_TsAddin::GetState() { return Field(&CCanfieldPatient::State); }
void CZqCanfieldLinkPatient_TsAddin::SetState(std::string value) { record.State = std::move(value); }
std::string CZqCanfieldLinkPatient_TsAddin::GetPostalCode() { return Field(&CCanfieldPatient::PostalCode); }
void CZqCanfieldLinkPatient_TsAddin::SetPostalCode(std::string value) { record.PostalCode = std::move(value); }
std::string CZqCanfieldLinkPatient_TsAddin::GetPhone() { return Field(&CCanfieldPatient::Phone); }
void CZqCanfieldLinkPatient_TsAddin::SetPhone(std::string value) { record.Phone = std::move(value); }
std::string CZqCanfieldLinkPatient_TsAddin::GetPhone2() { return Field(&CCanfieldPatient::Phone2); }
void CZqCanfieldLinkPatient_TsAddin::SetPhone2(std::string value) { record.Phone2 = std::move(value); }
// DOB and DateCreated are doubles; HasData counts them as present only above 0.
double CZqCanfieldLinkPatient_TsAddin::GetDOB() { return Field(&CCanfieldPatient::DOB); }
void CZqCanfieldLinkPatient_TsAddin::SetDOB(double value) { record.DOB = value; }
std::string CZqCanfieldLinkPatient_TsAddin::GetGender() { return Field(&CCanfieldPatient::Gender); }
void CZqCanfieldLinkPatient_TsAddin::SetGender(std::string value) { record.Gender = std::move(value); }
std::string CZqCanfieldLinkPatient_TsAddin::GetAltID() { return Field(&CCanfieldPatient::AltID); }
void CZqCanfieldLinkPatient_TsAddin::SetAltID(std::string value) { record.AltID = std::move(value); }
std::string CZqCanfieldLinkPatient_TsAddin::GetSSN() { return Field(&CCanfieldPatient::SSN); }
void CZqCanfieldLinkPatient_TsAddin::SetSSN(std::string value) { record.SSN = std::move(value); }
// DateCreated and ThumbnailCount have no setters, so they change only through SetRecord or a Load
// answer; SetFromRecord leaves them alone.
double CZqCanfieldLinkPatient_TsAddin::GetDateCreated() { return Field(&CCanfieldPatient::DateCreated); }
LONG CZqCanfieldLinkPatient_TsAddin::GetThumbnailCount() { return Field(&CCanfieldPatient::ThumbnailCount); }

bool CZqCanfieldLinkPatient_TsAddin::HasData() {
  // The ID is tested on the record directly, so an unloaded or ID-less patient answers false
  // without a request. Past this check the ID is neither "-1" nor empty, so the getters below
  // never load.
  if (record.ID.empty() || record.ID == "-1")
    return false;
  // The ID itself does not count. With ID "5" and every other field empty, zero or negative (DOB
  // -1, ThumbnailCount 0) the result is false. One non-empty string or one positive number makes
  // it true, and || stops at the first.
  return !GetLastName().empty() || !GetFirstName().empty() || !GetMI().empty() || !GetAddress1().empty() ||
         !GetAddress2().empty() || !GetCity().empty() || !GetState().empty() || !GetPostalCode().empty() ||
         !GetPhone().empty() || !GetPhone2().empty() || GetDOB() > 0 || !GetGender().empty() || !GetAltID().empty() ||
         !GetSSN().empty() || GetDateCreated() > 0 || GetThumbnailCount() > 0;
}

void CZqCanfieldLinkPatient_TsAddin::SetFromRecord(const CCanfieldPatient& r) {
  // The guard checks the ID held, not r's. On an unloaded patient (ID "-1") the whole call is
  // ignored and r is dropped.
  if (record.ID.empty() || record.ID == "-1")
    return;
  // r's ID replaces the held one, so from here on the patient answers for r.ID.
  SetID(r.ID);
  SetFirstName(r.FirstName);
  SetLastName(r.LastName);
  SetMI(r.MI);
  SetAddress1(r.Address1);
  SetAddress2(r.Address2);
  SetCity(r.City);
  SetState(r.State);
  SetPostalCode(r.PostalCode);
  SetPhone(r.Phone);
  SetPhone2(r.Phone2);
  SetDOB(r.DOB);
  SetGender(r.Gender);
  SetAltID(r.AltID);
  SetSSN(r.SSN);
}

// Save never loads first: an unloaded patient sends its record as it stands, ID "-1" included. An
// aborted call and a missing answer value both end as kCanfieldForwardingFailed with no mark. A
// fault from the call itself propagates as an exception.
LONG CZqCanfieldLinkPatient_TsAddin::Save() {
  CPerformanceTimer timer("CZqCanfieldLinkPatient_TsAddin::Save", performanceLogger.get());
  const std::string version = GetWendmarkVersion();
  const std::string information = WritePatientRecordXml(record);
  const SoapCallResult answer = InvokeCanfieldCall("ZqCanfieldPatient_SavePatient", "wendmarkVersion", version.c_str(),
                                                   "patientInformation", information.c_str(), kEnd);
  if (answer.aborted)
    return kCanfieldForwardingFailed;
  // The answer is read as an int, and a missing value counts as failure.
  const int* saved = AnswerValue<int>(answer);
  if (!saved)
    return kCanfieldForwardingFailed;
  timer.Mark("Received following patient Save information from Ts-Addin: saveResult == %d", *saved);
  // Any non-zero value means saved and gives 0; zero gives the failure code. The mark logs the raw
  // value, 1 or 0 for a boolean answer.
  return *saved ? 0 : kCanfieldForwardingFailed;
}

// Unlike Save, an abort here throws. The ID sent is whatever is held, which is "-1" for a patient
// never loaded.
void CZqCanfieldLinkPatient_TsAddin::Load() {
  CPerformanceTimer timer("CZqCanfieldLinkPatient_TsAddin::Load", performanceLogger.get());
  const std::string version = GetWendmarkVersion();
  const SoapCallResult answer = InvokeCanfieldCall("ZqCanfieldPatient_LoadPatient", "wendmarkVersion", version.c_str(),
                                                   "patientID", record.ID.c_str(), kEnd);
  if (answer.aborted)
    ZQ_THROW("%s", "Error while loading patient: Soap call cancelled");
  const CCanfieldPatient* loaded = AnswerValue<CCanfieldPatient>(answer);
  // No record in the answer leaves the held record untouched, including an ID of "-1", so
  // LoadIfNotLoaded will ask again.
  if (!loaded)
    return;
  // The whole record is replaced, ID included. The mark after it prints the answer's ID, not the
  // one sent.
  record = *loaded;
  timer.Mark("Received following patient Load information from Ts-Addin: patient.ID == %s", IdOf(record).c_str());
}

std::vector<std::string> CZqCanfieldLinkPatient_TsAddin::LoadThumbnails() {
  CPerformanceTimer timer("CZqCanfieldLinkPatient_TsAddin::LoadThumbnails", performanceLogger.get());
  const std::string version = GetWendmarkVersion();
  const SoapCallResult answer = InvokeCanfieldCall("ZqCanfieldPatient_LoadThumbnails", "wendmarkVersion",
                                                   version.c_str(), "patientID", record.ID.c_str(), kEnd);
  if (answer.aborted)
    ZQ_THROW("%s", "Error while loading thumbnails: Soap call cancelled");
  const std::vector<std::string>* ids = AnswerValue<std::vector<std::string>>(answer);
  // The ID list is copied out of the answer. An answer without a value gives an empty vector and
  // no mark.
  if (!ids)
    return {};
  timer.Mark("Loaded %d thumbnails from Ts-Addin for patient with ID %s", static_cast<LONG>(ids->size()),
             IdOf(record).c_str());
  return *ids;
}

std::vector<CCanfieldPatientImage> CZqCanfieldLinkPatient_TsAddin::LoadAllImages() {
  CPerformanceTimer timer("CZqCanfieldLinkPatient_TsAddin::LoadAllImages", performanceLogger.get());
  const std::string version = GetWendmarkVersion();
  const SoapCallResult answer = InvokeCanfieldCall("ZqCanfieldPatient_LoadAllImages", "wendmarkVersion",
                                                   version.c_str(), "patientID", record.ID.c_str(), kEnd);
  if (answer.aborted)
    ZQ_THROW("%s", "Error while loading all patient images: Soap call cancelled");
  // The pointer is not const so that the vector inside the answer can be moved from and then
  // emptied.
  std::vector<CCanfieldPatientImage>* images = AnswerValue<std::vector<CCanfieldPatientImage>>(answer);
  if (!images)
    return {};
  // The images and their bitmaps move to the caller; the answer keeps none.
  std::vector<CCanfieldPatientImage> result = std::move(*images);
  images->clear();
  timer.Mark("Loaded %d images from Ts-Addin for patient with ID %s", static_cast<LONG>(result.size()),
             IdOf(record).c_str());
  return result;
}

HBITMAP CZqCanfieldLinkPatient_TsAddin::LoadPrimaryThumbnail(LONG quality) {
  CPerformanceTimer timer("CZqCanfieldLinkPatient_TsAddin::LoadPrimaryThumbnail", performanceLogger.get());
  const std::string version = GetWendmarkVersion();
  // quality goes out as decimal text with no range check. qualityText is a named local so its
  // c_str() stays valid through the call.
  const std::string qualityText = std::to_string(quality);
  const SoapCallResult answer =
      InvokeCanfieldCall("ZqCanfieldPatient_LoadPrimaryThumbnail", "wendmarkVersion", version.c_str(), "patientID",
                         record.ID.c_str(), "quality", qualityText.c_str(), kEnd);
  if (answer.aborted)
    ZQ_THROW("%s", "Error while loading primary thumbnail: Soap call cancelled");
  const std::string* text = AnswerValue<std::string>(answer);
  if (!text)
    return nullptr;
  // Both marks are written once a text arrives, even when it then decodes to no bitmap, so a null
  // result can come with marks.
  timer.Mark(
      "Loaded primary thumbnail of %d quality from Ts-Addin for patient with ID of %s. Grabbing bitmap from "
      "Base64-encoded string...",
      quality, IdOf(record).c_str());
  // The returned HBITMAP, when not null, is the caller's to free with DeleteObject; this object
  // keeps no handle.
  HBITMAP bitmap = Base64ToBitmap(*text);
  timer.Mark(
      "Grabbed primary thumbnail bitmap from Base64-encoded string for thumbnail with quality %d for patient with ID "
      "of %s",
      quality, IdOf(record).c_str());
  return bitmap;
}

HBITMAP CZqCanfieldLinkPatient_TsAddin::LoadThumbnail(LONG index, LONG quality) {
  CPerformanceTimer timer("CZqCanfieldLinkPatient_TsAddin::LoadThumbnail", performanceLogger.get());
  const std::string version = GetWendmarkVersion();
  // index and quality go out as decimal text unchecked. For example, LoadThumbnail(-7, 6) sends
  // thumbnailIndex "-7" and quality "6".
  const std::string indexText = std::to_string(index);
  const std::string qualityText = std::to_string(quality);
  const SoapCallResult answer =
      InvokeCanfieldCall("ZqCanfieldPatient_LoadThumbnail", "wendmarkVersion", version.c_str(), "patientID",
                         record.ID.c_str(), "thumbnailIndex", indexText.c_str(), "quality", qualityText.c_str(), kEnd);
  if (answer.aborted)
    ZQ_THROW("%s", "Error while loading single thumbnail: Soap call cancelled");
  const std::string* text = AnswerValue<std::string>(answer);
  if (!text)
    return nullptr;
  timer.Mark(
      "Loaded thumbnail at index %d with quality of %d from Ts-Addin for patient with ID of %s. Grabbing bitmap from "
      "Base64-encoded string...",
      index, quality, IdOf(record).c_str());
  HBITMAP bitmap = Base64ToBitmap(*text);
  timer.Mark(
      "Grabbed thumbnail bitmap from Base64-encoded string for thumbnail at index %d with quality of %d for patient "
      "with ID of %s",
      index, quality, IdOf(record).c_str());
  return bitmap;
}
