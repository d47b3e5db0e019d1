// The forwarding patient list: the records of one list answer, handed out as forwarding patients.
#include "libraries/zqcanfieldlinklib/czqcanfieldlinkpatientlist_tsaddin.h"

#include <boost/make_shared.hpp>
#include <iterator>

#include "libraries/zqcanfieldlinklib/czqcanfieldlinkpatient_tsaddin.h"

CZqCanfieldLinkPatientList_TsAddin::~CZqCanfieldLinkPatientList_TsAddin() {
  patients.clear();
  performanceLogger.reset();
}

// Clearing first means records from an earlier answer never mix with these. The vector is taken by
// value so each record can be moved into the map.
void CZqCanfieldLinkPatientList_TsAddin::SetPatients(std::vector<CCanfieldPatient> records) {
  patients.clear();
  for (CCanfieldPatient& record : records) {
    // The ID is copied out before the record is moved, so the key never comes from a moved-from
    // record.
    std::string id = record.ID;
    patients.try_emplace(std::move(id), std::move(record));  // a later duplicate is dropped
  }
}

boost::shared_ptr<IZqCanfieldLinkPatient> CZqCanfieldLinkPatientList_TsAddin::MakePatient(
    const CCanfieldPatient& record) const {
  // Each patient gets its own copy of the record and shares only the list's performance logger.
  auto patient = boost::make_shared<CZqCanfieldLinkPatient_TsAddin>(performanceLogger);
  patient->SetRecord(record);
  return patient;
}

boost::shared_ptr<IZqCanfieldLinkPatient> CZqCanfieldLinkPatientList_TsAddin::GetPatient(const char* id) {
  if (!id)
    return {};
  // Exact, case-sensitive string match on the whole ID.
  const auto found = patients.find(id);
  if (found == patients.end())
    return {};
  return MakePatient(found->second);
}

boost::shared_ptr<IZqCanfieldLinkPatient> CZqCanfieldLinkPatientList_TsAddin::GetPatientAt(LONG index) {
  // The bound check must come before std::next, which walks the map one step per index. With IDs
  // "10" and "9", index 0 gives "10".
  if (index < 0 || index >= GetCount())
    return {};
  return MakePatient(std::next(patients.begin(), index)->second);
}

LONG CZqCanfieldLinkPatientList_TsAddin::GetCount() { return static_cast<LONG>(patients.size()); }
