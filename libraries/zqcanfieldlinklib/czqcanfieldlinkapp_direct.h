// The direct imaging application over the imaging SDK on this machine.
#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "libraries/logging/logger.h"
#include "libraries/zqcanfieldlinklib/canfieldlinkinterfaces.h"
#include "platform/imagingsdk/imagingsdk.h"

// The product kinds Initialize tries, in order, until one reports ready.
inline constexpr LONG kCanfieldProductKinds[] = {1, 3, 4, 10, 0x1000, 0x1001};
// The open time-out Initialize writes.
inline constexpr LONG kCanfieldOpenTimeout = 90;

// Drives the Mirror imaging application through its SDK. The object starts
// without an SDK application; Initialize makes one (a failed Open drops it
// again) and every other operation but IsLinkCompatible answers its empty
// value without one. A failing SDK call raises _com_error, except where an
// operation says otherwise. Every operation is timed on the performance logger.
class CZqCanfieldLinkApp_Direct : public IZqCanfieldLinkApp {
 public:
  explicit CZqCanfieldLinkApp_Direct(boost::shared_ptr<CLogger> performanceLogger)
      : performanceLogger(std::move(performanceLogger)) {}
  ~CZqCanfieldLinkApp_Direct() override;

  boost::shared_ptr<IZqCanfieldLinkPatientList> GetPatientList(const char* lastName, const char* firstName) override;
  boost::shared_ptr<IZqCanfieldLinkPatientList> GetPatientList() override;
  void OpenMirror(BOOL show) override;
  void ShowMirror(BOOL show) override;
  boost::shared_ptr<IZqCanfieldLinkPatient> CreatePatient(const char* firstName, const char* middleName,
                                                          const char* lastName) override;
  // Any failure is reported (debugger and message box) and answers 0x80000000.
  LONG OpenChart(std::string mirrorID) override;
  void CloseMirror(BOOL alwaysClose) override;
  // Selects the first product kind that reports ready and opens Mirror: false
  // when the application cannot be made, no kind is ready, or Open fails
  // (logged; the application is dropped).
  bool Initialize(const char* wendmarkVersion) override;
  // An empty id gives no patient without any SDK call.
  boost::shared_ptr<IZqCanfieldLinkPatient> GetPatient(std::string mirrorID, BOOL useLegacy) override;
  // Legacy access: product kind 1, 3 or 0x1001 with Mirror older than 6.3.
  bool GetIsLegacy() override;
  // With an application object of its own: FALSE, outputs untouched, when none
  // can be made; otherwise the SDK's version (1.9 or later is compatible) and,
  // when it is older, the message telling so. _com_error when the version
  // object fails.
  BOOL IsLinkCompatible(std::string& message, LONG& majorVersion, LONG& minorVersion) override;
  HBITMAP GetPatientImage(std::string mirrorID, BOOL useLegacy, LONG index, LONG quality, std::string imageID,
                          const std::string& cacheFolder) override;
  HBITMAP GetPrimaryPatientImage(std::string mirrorID, BOOL useLegacy, LONG quality,
                                 const std::string& cacheFolder) override;

 private:
  [[nodiscard]] boost::shared_ptr<IZqCanfieldLinkPatientList> LoadPatientList(const VARIANT& firstName,
                                                                              const VARIANT& lastName,
                                                                              const VARIANT& fourth,
                                                                              const VARIANT& fifth,
                                                                              const VARIANT& sixth);

  boost::shared_ptr<CLogger> performanceLogger;
  ImagingSdk::ComPtr<ImagingSdk::Application> sdkApplication;
};
