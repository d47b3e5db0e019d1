// The direct patient list over the imaging SDK.
#include "libraries/zqcanfieldlinklib/czqcanfieldlinkpatientlist_direct.h"

#include <boost/make_shared.hpp>

#include "libraries/zqcanfieldlinklib/czqcanfieldlinkpatient_direct.h"

// Drops the logger and then the SDK list reference, in that order, before the members are
// destroyed.
CZqCanfieldLinkPatientList_Direct::~CZqCanfieldLinkPatientList_Direct() {
  performanceLogger.reset();
  sdkPatientList.Reset();
}

// Without an SDK list the count is 0; otherwise it is whatever the SDK list reports.
LONG CZqCanfieldLinkPatientList_Direct::GetCount() { return sdkPatientList ? sdkPatientList->GetCount() : 0; }

// Both lookups come through here: the SDK's GetItem takes the VARIANT as either a position or an
// ID. When QueryOrNone yields no Patient, the caller gets an empty pointer.
boost::shared_ptr<IZqCanfieldLinkPatient> CZqCanfieldLinkPatientList_Direct::PatientFromItem(const VARIANT& which) {
  if (!sdkPatientList)
    return {};
  ImagingSdk::ComPtr<ImagingSdk::Patient> sdkPatient = QueryOrNone<ImagingSdk::Patient>(sdkPatientList->GetItem(which));
  if (!sdkPatient)
    return {};
  // Each call builds a new wrapper that shares this list's performance logger; the SDK patient
  // reference is moved into it.
  auto patient = boost::make_shared<CZqCanfieldLinkPatient_Direct>(performanceLogger);
  patient->SetSdkPatient(std::move(sdkPatient));
  return patient;
}

boost::shared_ptr<IZqCanfieldLinkPatient> CZqCanfieldLinkPatientList_Direct::GetPatientAt(LONG index) {
  // The index goes in as a long VARIANT, so the SDK reads it as a position, not an ID.
  return PatientFromItem(MakeVariantLong(index));
}

boost::shared_ptr<IZqCanfieldLinkPatient> CZqCanfieldLinkPatientList_Direct::GetPatient(const char* id) {
  // A null id becomes empty text rather than a null pointer, and the SDK decides what "" matches.
  return PatientFromItem(MakeVariantText(id ? id : ""));
}
