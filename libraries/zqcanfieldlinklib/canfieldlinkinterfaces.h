// The imaging link's interfaces (application, patient, patient list), its link types and thumbnail qualities.
#pragma once

#include <boost/shared_ptr.hpp>
#include <string>
#include <vector>

#include "libraries/zqcanfieldlinklib/canfieldrecords.h"
#include "platform/gdi/gdi.h"
#include "platform/wintypes/wintypes.h"

// How the imaging application is reached.
enum CanfieldLinkType : LONG {
  cltDirect = 0,   // its SDK on this machine
  cltTsAddin = 1,  // over the virtual channel
};

// The quality argument of the image operations; above 6 gives no bitmap.
enum ThumbnailQuality : LONG {
  tqNone = 0,
  tqFullColor = 1,
  tqPalettized = 2,
  tqGrayscale = 3,
  tqHighQualityColor = 4,
  tqHighQualityPalettized = 5,
  tqHighQualityGrayscale = 6,  // 4 to 6: the full image instead of the thumbnail
};

class IZqCanfieldLinkPatient;
class IZqCanfieldLinkPatientList;

// The virtual operations are declared in slot order; implementations on both
// sides of the channel rely on it.
class IZqCanfieldLinkApp {
 public:
  virtual ~IZqCanfieldLinkApp() = default;
  virtual boost::shared_ptr<IZqCanfieldLinkPatientList> GetPatientList(const char* lastName, const char* firstName) = 0;
  virtual boost::shared_ptr<IZqCanfieldLinkPatientList> GetPatientList() = 0;
  virtual void OpenMirror(BOOL show) = 0;
  virtual void ShowMirror(BOOL show) = 0;
  virtual boost::shared_ptr<IZqCanfieldLinkPatient> CreatePatient(const char* firstName, const char* middleName,
                                                                  const char* lastName) = 0;
  // 0 on success, 0x80000000 on failure.
  virtual LONG OpenChart(std::string mirrorID) = 0;
  virtual void CloseMirror(BOOL alwaysClose) = 0;
  virtual bool Initialize(const char* wendmarkVersion) = 0;
  virtual boost::shared_ptr<IZqCanfieldLinkPatient> GetPatient(std::string mirrorID, BOOL useLegacy) = 0;
  virtual bool GetIsLegacy() = 0;
  virtual BOOL IsLinkCompatible(std::string& message, LONG& majorVersion, LONG& minorVersion) = 0;
  // Bitmaps are the caller's; null when there is none.
  virtual HBITMAP GetPatientImage(std::string mirrorID, BOOL useLegacy, LONG index, LONG quality, std::string imageID,
                                  const std::string& cacheFolder) = 0;
  virtual HBITMAP GetPrimaryPatientImage(std::string mirrorID, BOOL useLegacy, LONG quality,
                                         const std::string& cacheFolder) = 0;
};

class IZqCanfieldLinkPatient {
 public:
  virtual ~IZqCanfieldLinkPatient() = default;
  // Non-negative on success.
  virtual LONG Save() = 0;
  virtual void Load() = 0;
  virtual std::vector<std::string> LoadThumbnails() = 0;
  virtual std::vector<CCanfieldPatientImage> LoadAllImages() = 0;
  [[nodiscard]] virtual HBITMAP LoadPrimaryThumbnail(LONG quality) = 0;
  [[nodiscard]] virtual HBITMAP LoadThumbnail(LONG index, LONG quality) = 0;
  virtual std::string GetID() = 0;
  virtual void SetID(std::string value) = 0;
  virtual std::string GetLastName() = 0;
  virtual void SetLastName(std::string value) = 0;
  virtual std::string GetFirstName() = 0;
  virtual void SetFirstName(std::string value) = 0;
  virtual std::string GetMI() = 0;
  virtual void SetMI(std::string value) = 0;
  virtual std::string GetAddress1() = 0;
  virtual void SetAddress1(std::string value) = 0;
  virtual std::string GetAddress2() = 0;
  virtual void SetAddress2(std::string value) = 0;
  virtual std::string GetCity() = 0;
  virtual void SetCity(std::string value) = 0;
  virtual std::string GetState() = 0;
  virtual void SetState(std::string value) = 0;
  virtual std::string GetPostalCode() = 0;
  virtual void SetPostalCode(std::string value) = 0;
  virtual std::string GetPhone() = 0;
  virtual void SetPhone(std::string value) = 0;
  virtual std::string GetPhone2() = 0;
  virtual void SetPhone2(std::string value) = 0;
  virtual double GetDOB() = 0;  // OLE date
  virtual void SetDOB(double value) = 0;
  virtual std::string GetGender() = 0;
  virtual void SetGender(std::string value) = 0;
  virtual std::string GetAltID() = 0;
  virtual void SetAltID(std::string value) = 0;
  virtual std::string GetSSN() = 0;
  virtual void SetSSN(std::string value) = 0;
  virtual double GetDateCreated() = 0;
  virtual LONG GetThumbnailCount() = 0;  // -1 when unknown
  virtual bool HasData() = 0;
  virtual void SetFromRecord(const CCanfieldPatient& record) = 0;
};

class IZqCanfieldLinkPatientList {
 public:
  virtual ~IZqCanfieldLinkPatientList() = default;
  // Empty when absent.
  virtual boost::shared_ptr<IZqCanfieldLinkPatient> GetPatient(const char* id) = 0;
  virtual boost::shared_ptr<IZqCanfieldLinkPatient> GetPatientAt(LONG index) = 0;
  virtual LONG GetCount() = 0;
};
