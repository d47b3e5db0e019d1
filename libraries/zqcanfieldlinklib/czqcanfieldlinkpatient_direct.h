// The direct patient over the imaging SDK: record fields, thumbnails, images, and the thumbnail size helpers.
#pragma once

#include <boost/shared_ptr.hpp>
#include <string>
#include <vector>

#include "libraries/logging/logger.h"
#include "libraries/zqcanfieldlinklib/canfieldlinkinterfaces.h"
#include "platform/gdi/gdi.h"
#include "platform/imagingsdk/imagingsdk.h"
#include "platform/oleaut/oleauto.h"

class CPerformanceTimer;

// A bitmap whose packed form is larger than this is scaled down to fit 640 x 480.
inline constexpr DWORD kThumbnailScaleThreshold = 0x200000;
// LoadAllImages stops loading once the packed sizes reach this (100 MB).
inline constexpr DWORD kAllImagesLimit = 0x6400000;

// The length of the bitmap's packed form (PackedBitmapBufferSize of its
// header), or 52, the form's fixed part, when the bitmap cannot be read.
DWORD GetPackedBitmapSize(HBITMAP bitmap);

// bitmap itself when it is null, the handle -1, or packs into at most
// kThumbnailScaleThreshold bytes; otherwise a copy scaled by the smaller of
// 640/width and 480/height (sides truncated) that replaces it (bitmap is
// deleted), or bitmap when scaling fails. Marks what it does on timer. Never throws.
HBITMAP ScaleDownThumbnail(HBITMAP bitmap, CPerformanceTimer* timer);

// One patient of the imaging SDK. Every getter asks the SDK; without an SDK
// patient the getters answer empty values, the setters do nothing and Save
// answers -1. A failing SDK call raises _com_error; only LoadAllImages catches.
// LoadAllImages looks at the session end before each image and throws
// ZqSessionEnd::SessionEndedError once it came.
class CZqCanfieldLinkPatient_Direct : public IZqCanfieldLinkPatient {
 public:
  explicit CZqCanfieldLinkPatient_Direct(boost::shared_ptr<CLogger> performanceLogger)
      : performanceLogger(std::move(performanceLogger)) {}
  ~CZqCanfieldLinkPatient_Direct() override;

  // Replaces the SDK patient held.
  void SetSdkPatient(ImagingSdk::ComPtr<ImagingSdk::Patient> patient) { sdkPatient = std::move(patient); }

  LONG Save() override;
  void Load() override;
  std::vector<std::string> LoadThumbnails() override;
  // Every thumbnail at full colour, each scaled down when large, until the
  // packed sizes reach kAllImagesLimit (the image that crosses it is kept).
  // A failure of one image or index is logged and skipped.
  std::vector<CCanfieldPatientImage> LoadAllImages() override;
  [[nodiscard]] HBITMAP LoadPrimaryThumbnail(LONG quality) override;
  // The index is clamped into the patient's thumbnails.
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
  bool HasData() override;
  void SetFromRecord(const CCanfieldPatient& record) override;

  // The full-size image of thumbnail in the colour form of the flags a and b:
  // the image object is given the thumbnail's id without its first three
  // characters. _com_error when the object cannot be made (E_POINTER when it
  // or the thumbnail is missing).
  [[nodiscard]] HBITMAP LoadHighQualityImage(const ImagingSdk::ComPtr<ImagingSdk::Thumbnail>& thumbnail,
                                             const VARIANT& a, const VARIANT& b);

 private:
  template <class Get>
  std::string Text(Get get);
  template <class Put>
  void PutText(Put put, const std::string& value);
  // The SDK's thumbnail by position or id; none when the object refuses the interface.
  ImagingSdk::ComPtr<ImagingSdk::Thumbnail> SdkThumbnail(const VARIANT& which);

  boost::shared_ptr<CLogger> performanceLogger;
  ImagingSdk::ComPtr<ImagingSdk::Patient> sdkPatient;
};

// Asks object for T's interface: none when it has no object or refuses the
// interface (E_NOINTERFACE); any other failure raises _com_error.
template <class T>
ImagingSdk::ComPtr<T> QueryOrNone(const ImagingSdk::ComPtr<ImagingSdk::Unknown>& object) {
  ImagingSdk::ComPtr<T> result;
  if (!object)
    return result;
  const HRESULT hr = object->QueryInterface(&result);
  if (hr == E_NOINTERFACE)
    return {};
  if (FAILED(hr))
    _com_raise_error(hr);
  return result;
}
