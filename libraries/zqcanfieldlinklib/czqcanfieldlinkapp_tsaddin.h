// The forwarding imaging application: every operation a blocking call to the worker over the installed channel, the
// image operations through the thumbnail cache first.
#pragma once

#include <boost/shared_ptr.hpp>
#include <string>

#include "libraries/logging/logger.h"
#include "libraries/zqcanfieldlinklib/canfieldlinkinterfaces.h"

struct SoapCallResult;

// The imaging application on the user's machine, reached over the installed
// channel. Each operation is one blocking call that sends the host version,
// looked up anew (Initialize sends its argument instead, IsLinkCompatible
// nothing). Faults and channel errors pass on as CZqException; a user abort
// gives the operation's negative outcome, except where an operation throws.
// The object holds no state beyond its logger.
class CZqCanfieldLinkApp_TsAddin : public IZqCanfieldLinkApp {
 public:
  // Registers the channel's answer decoder (a no-op after the first time).
  explicit CZqCanfieldLinkApp_TsAddin(boost::shared_ptr<CLogger> performanceLogger);
  ~CZqCanfieldLinkApp_TsAddin() override;

  // The patients of the answer in a new forwarding list; empty when aborted or unanswered.
  boost::shared_ptr<IZqCanfieldLinkPatientList> GetPatientList(const char* lastName, const char* firstName) override;
  boost::shared_ptr<IZqCanfieldLinkPatientList> GetPatientList() override;
  // The answer and an abort are ignored.
  void OpenMirror(BOOL show) override;
  void ShowMirror(BOOL show) override;
  // A new forwarding patient holding the answer's record; empty when aborted
  // or when the answer holds no patient (no ID, or "-1").
  boost::shared_ptr<IZqCanfieldLinkPatient> CreatePatient(const char* firstName, const char* middleName,
                                                          const char* lastName) override;
  // 0 when the worker answered "true", else 0x80000000.
  LONG OpenChart(std::string mirrorID) override;
  void CloseMirror(BOOL alwaysClose) override;
  // Sends wendmarkVersion as given; true only for a "true" answer.
  bool Initialize(const char* wendmarkVersion) override;
  boost::shared_ptr<IZqCanfieldLinkPatient> GetPatient(std::string mirrorID, BOOL useLegacy) override;
  // An abort throws CZqException.
  bool GetIsLegacy() override;
  // Sets the outputs from the answer (its defaults, "" -1 -1, when there is
  // none); an abort throws CZqException.
  BOOL IsLinkCompatible(std::string& message, LONG& majorVersion, LONG& minorVersion) override;
  // From the cache when caching is on and the entry (mirrorID, imageID,
  // quality) is there; otherwise fetched (the patient, then its thumbnail at
  // index) and written to the cache, also when caching is off. Cache and
  // database errors pass on.
  HBITMAP GetPatientImage(std::string mirrorID, BOOL useLegacy, LONG index, LONG quality, std::string imageID,
                          const std::string& cacheFolder) override;
  // The same for the primary thumbnail, cached under the thumbnail id "-2".
  HBITMAP GetPrimaryPatientImage(std::string mirrorID, BOOL useLegacy, LONG quality,
                                 const std::string& cacheFolder) override;

 private:
  // A forwarding patient with the answer's record, or empty when it holds no patient.
  boost::shared_ptr<IZqCanfieldLinkPatient> PatientFromAnswer(const SoapCallResult& answer) const;

  boost::shared_ptr<CLogger> performanceLogger;
};
