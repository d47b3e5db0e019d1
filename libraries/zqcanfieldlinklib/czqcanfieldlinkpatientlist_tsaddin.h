// The forwarding patient list: the records of one list answer, handed out as forwarding patients.
#pragma once

#include <boost/shared_ptr.hpp>
#include <map>
#include <string>
#include <vector>

#include "libraries/logging/logger.h"
#include "libraries/zqcanfieldlinklib/canfieldlinkinterfaces.h"

// The records of one list answer, by ID in ascending byte order (so "10"
// comes before "9"). Nothing here calls out; every access makes a new patient
// from a copy of the record, so changes made through one are seen nowhere else.
class CZqCanfieldLinkPatientList_TsAddin : public IZqCanfieldLinkPatientList {
 public:
  explicit CZqCanfieldLinkPatientList_TsAddin(boost::shared_ptr<CLogger> performanceLogger)
      : performanceLogger(std::move(performanceLogger)) {}
  ~CZqCanfieldLinkPatientList_TsAddin() override;

  // Replaces the records held; of records with the same ID the first stays.
  void SetPatients(std::vector<CCanfieldPatient> records);

  // Empty when no record has that ID (case-sensitive) or id is null.
  boost::shared_ptr<IZqCanfieldLinkPatient> GetPatient(const char* id) override;
  // Empty outside 0 .. GetCount() - 1.
  boost::shared_ptr<IZqCanfieldLinkPatient> GetPatientAt(LONG index) override;
  LONG GetCount() override;

 private:
  boost::shared_ptr<IZqCanfieldLinkPatient> MakePatient(const CCanfieldPatient& record) const;

  boost::shared_ptr<CLogger> performanceLogger;
  std::map<std::string, CCanfieldPatient> patients;
};
