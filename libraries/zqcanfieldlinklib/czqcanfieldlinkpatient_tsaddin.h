// The forwarding patient: a copy of the patient's record, loaded, saved and asked for its images over the channel.
#pragma once

#include <boost/shared_ptr.hpp>
#include <string>
#include <vector>

#include "libraries/logging/logger.h"
#include "libraries/zqcanfieldlinklib/canfieldlinkinterfaces.h"

// One patient of the imaging application on the user's machine. The getters
// and setters work on the record held; Save, Load and the thumbnail and image
// operations are blocking calls to the worker over the installed channel,
// each sending the host version looked up anew. A record whose ID is "-1" is
// not loaded: every getter loads it first (and again while the answer leaves
// it "-1"). Setters never call out; nothing reaches the imaging application
// until Save. Faults and channel errors pass on as CZqException.
class CZqCanfieldLinkPatient_TsAddin : public IZqCanfieldLinkPatient {
 public:
  explicit CZqCanfieldLinkPatient_TsAddin(boost::shared_ptr<CLogger> performanceLogger)
      : performanceLogger(std::move(performanceLogger)) {}
  ~CZqCanfieldLinkPatient_TsAddin() override;

  // Every field of r.
  void SetRecord(const CCanfieldPatient& r) { record = r; }

  // The record as it stands, without loading: 0 when the worker answered
  // "true"; 0x80000000 otherwise, also when the user aborted the call.
  LONG Save() override;
  // The answer's record replaces the one held (an answer without a record
  // leaves it as it was). An abort throws CZqException.
  void Load() override;
  // An abort throws CZqException; an answer without a value gives none.
  std::vector<std::string> LoadThumbnails() override;
  // The images and their bitmaps are the caller's.
  std::vector<CCanfieldPatientImage> LoadAllImages() override;
  // A new bitmap (the caller's), or null when the answer holds no bitmap.
  [[nodiscard]] HBITMAP LoadPrimaryThumbnail(LONG quality) override;
  [[nodiscard]] HBITMAP LoadThumbnail(LONG index, LONG quality) override;
  std::string GetID() override;
  void SetID(std::string value) override;
  std::string GetLastName() override;
  void SetLastName(std::string value) override;
  std::string GetFirstName() override;
  void SetFirstName(std::string value) override;
  std::string GetMI() override;
  void SetMI(std::string value) override;
  std::string GetAddress1() override;
  void SetAddress1(std::string value) override;
  std::string GetAddress2() override;
  void SetAddress2(std::string value) override;
  std::string GetCity() override;
  void SetCity(std::string value) override;
  std::string GetState() override;
  void SetState(std::string value) override;
  std::string GetPostalCode() override;
  void SetPostalCode(std::string value) override;
  std::string GetPhone() override;
  void SetPhone(std::string value) override;
  std::string GetPhone2() override;
  void SetPhone2(std::string value) override;
  double GetDOB() override;
  void SetDOB(double value) override;
  std::string GetGender() override;
  void SetGender(std::string value) override;
  std::string GetAltID() override;
  void SetAltID(std::string value) override;
  std::string GetSSN() override;
  void SetSSN(std::string value) override;
  double GetDateCreated() override;
  LONG GetThumbnailCount() override;
  // False without loading while the ID is empty or "-1"; otherwise whether a
  // field other than the ID holds something.
  bool HasData() override;
  // Nothing while the ID held is empty or "-1"; otherwise every field but
  // DateCreated and ThumbnailCount, through the setters.
  void SetFromRecord(const CCanfieldPatient& r) override;

 private:
  // Loads the record while its ID is "-1".
  void LoadIfNotLoaded();
  template <class T>
  T Field(T CCanfieldPatient::*field);

  boost::shared_ptr<CLogger> performanceLogger;
  CCanfieldPatient record;
};
