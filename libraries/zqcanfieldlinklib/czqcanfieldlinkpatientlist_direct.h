// The direct patient list over the imaging SDK: counting it and handing out its patients.
#pragma once

#include <boost/shared_ptr.hpp>

#include "libraries/logging/logger.h"
#include "libraries/zqcanfieldlinklib/canfieldlinkinterfaces.h"
#include "platform/imagingsdk/imagingsdk.h"

// A loaded patient list of the imaging SDK. Without an SDK list it counts 0
// and hands out no patients. A failing SDK call raises _com_error.
class CZqCanfieldLinkPatientList_Direct : public IZqCanfieldLinkPatientList {
 public:
  explicit CZqCanfieldLinkPatientList_Direct(boost::shared_ptr<CLogger> performanceLogger)
      : performanceLogger(std::move(performanceLogger)) {}
  ~CZqCanfieldLinkPatientList_Direct() override;

  // Replaces the SDK list held.
  void SetSdkPatientList(ImagingSdk::ComPtr<ImagingSdk::PatientList> list) { sdkPatientList = std::move(list); }

  // A new patient object for each call; empty when the SDK gives no patient.
  boost::shared_ptr<IZqCanfieldLinkPatient> GetPatient(const char* id) override;
  boost::shared_ptr<IZqCanfieldLinkPatient> GetPatientAt(LONG index) override;
  LONG GetCount() override;

 private:
  boost::shared_ptr<IZqCanfieldLinkPatient> PatientFromItem(const VARIANT& which);

  ImagingSdk::ComPtr<ImagingSdk::PatientList> sdkPatientList;
  boost::shared_ptr<CLogger> performanceLogger;
};
