// The direct patient over the imaging SDK: record fields, thumbnails, images, and the thumbnail size helpers.
#include "libraries/zqcanfieldlinklib/czqcanfieldlinkpatient_direct.h"

#include <exception>
#include <utility>

#include "libraries/errors/logmask.h"
#include "libraries/errors/zqcatch.h"
#include "libraries/errors/zqexception.h"
#include "libraries/logging/performancetimer.h"
#include "libraries/zqsystemutilitieslib/bitmaputils.h"
#include "platform/sessionend/sessionend.h"

using ImagingSdk::ComPtr;

namespace {

// The handle value -1, which ScaleDownThumbnail returns untouched, as it does null.
const HBITMAP kInvalidBitmap = reinterpret_cast<HBITMAP>(intptr_t{-1});
// Used both as the timer's name and inside LoadAllImages' log lines.
const char kLoadAllImages[] = "CZqCanfieldLinkPatient_Direct::LoadAllImages";

// The colour flags of the bitmap members.
struct ColourFlags {
  VARIANT a;
  VARIANT b;
};
// Each call builds fresh VARIANTs. Full colour passes both as missing; the palettised and
// greyscale forms differ only in b.
ColourFlags FullColour() { return {MakeVariantMissing(), MakeVariantMissing()}; }
ColourFlags Palettised() { return {MakeVariantShort(-1), MakeVariantShort(0)}; }
ColourFlags Greyscale() { return {MakeVariantShort(-1), MakeVariantShort(-1)}; }

// What LoadThumbnail serves for a quality: the colour form, whether it is the
// high-quality image, and the form's words in the marks.
struct QualityRow {
  LONG quality;
  ColourFlags (*flags)();
  bool highQuality;
  const char* words;
};

// LoadThumbnail takes the first row whose quality matches. A quality not listed here gives a null
// bitmap.
const QualityRow kQualities[] = {
    {tqFullColor, FullColour, false, "full color"},
    {tqPalettized, Palettised, false, "palletized"},
    {tqGrayscale, Greyscale, false, "grayscale"},
    {tqHighQualityColor, FullColour, true, "full high quality color"},
    {tqHighQualityPalettized, Palettised, true, "full high quality palletized"},
    {tqHighQualityGrayscale, Greyscale, true, "full high quality grayscale"},
};

// The primary thumbnail serves only the three thumbnail qualities.
const QualityRow kPrimaryQualities[] = {
    {tqFullColor, FullColour, false, "full color"},
    {tqPalettized, Palettised, false, "palletized color"},
    {tqGrayscale, Greyscale, false, "grayscale"},
};

// Adds size to total, staying at 0xFFFFFFFF instead of wrapping, so a huge
// bitmap still counts against the limit.
DWORD SaturatingAdd(DWORD total, DWORD size) { return size > 0xFFFFFFFFu - total ? 0xFFFFFFFFu : total + size; }

// Logs a line of LoadAllImages' as plain text, when there is a logger.
void LogLine(const boost::shared_ptr<CLogger>& logger, const std::string& line) {
  if (logger)
    logger->Log(line);
}

}  // namespace

// Measures the bitmap from its width, height and bits per pixel. A null or unreadable handle, or a
// size helper that answers 0, gives kPackedBitmapFixedBytes instead of 0.
DWORD GetPackedBitmapSize(HBITMAP bitmap) {
  BITMAP description{};
  if (!bitmap || !GetObject(bitmap, sizeof description, &description))
    return kPackedBitmapFixedBytes;
  const DWORD size = PackedBitmapBufferSize(description.bmWidth, description.bmHeight, description.bmBitsPixel);
  return size == 0 ? static_cast<DWORD>(kPackedBitmapFixedBytes) : size;
}

// Returns either the same handle or a new scaled one. When it scales, the original is deleted and
// the caller owns the new handle. timer must not be null once a bitmap passes the threshold.
HBITMAP ScaleDownThumbnail(HBITMAP bitmap, CPerformanceTimer* timer) {
  if (!bitmap || bitmap == kInvalidBitmap)
    return bitmap;
  try {
    const DWORD size = GetPackedBitmapSize(bitmap);
    if (size <= kThumbnailScaleThreshold)
      return bitmap;
    timer->Mark(
        "Original thumbnail image size %u bytes is greater than 2 MB threshold, attempting to scale down to fit "
        "640x480",
        size);
    BITMAP description{};
    if (!GetObject(bitmap, sizeof description, &description) || description.bmWidth <= 0 || description.bmHeight <= 0) {
      timer->Mark("Failed to get thumbnail bitmap size when trying to scale down; keeping original");
      return bitmap;
    }
    // The smaller factor keeps the aspect ratio inside 640x480. Example: 3000x3000 gives fx 0.213
    // and fy 0.16, so f is 0.16 and the result is 480x480; 4000x3000 gives exactly 640x480.
    const double fx = 640.0 / description.bmWidth;
    const double fy = 480.0 / description.bmHeight;
    const double f = fy > fx ? fx : fy;
    const int width = static_cast<int>(description.bmWidth * f);
    const int height = static_cast<int>(description.bmHeight * f);
    // CreateScaledBitmap takes the handle through a pointer, so it gets a copy and bitmap keeps
    // the original for the failure paths.
    HBITMAP source = bitmap;
    HBITMAP scaled = nullptr;
    if (!CreateScaledBitmap(&source, &scaled, width, height)) {
      timer->Mark("Failed to scale down thumbnail; keeping original");
      return bitmap;
    }
    // The original is deleted only after a scaled bitmap exists; each failure path returns it
    // unchanged.
    DeleteObject(bitmap);
    timer->Mark("Scaled-down thumbnail image size is %u bytes", GetPackedBitmapSize(scaled));
    return scaled;
  } catch (...) {
    // A mark that could not be written (no memory) leaves the bitmap as it was.
    return bitmap;
  }
}

// Releases the SDK patient first and the logger after it.
CZqCanfieldLinkPatient_Direct::~CZqCanfieldLinkPatient_Direct() {
  sdkPatient.Reset();
  performanceLogger.reset();
}

// Calls a text getter of the SDK patient through a member pointer; gives "" when there is no SDK
// patient.
template <class Get>
std::string CZqCanfieldLinkPatient_Direct::Text(Get get) {
  if (!sdkPatient)
    return std::string();
  return (sdkPatient.Get()->*get)();
}

// Calls a text setter through a member pointer; does nothing when there is no SDK patient.
template <class Put>
void CZqCanfieldLinkPatient_Direct::PutText(Put put, const std::string& value) {
  if (sdkPatient)
    (sdkPatient.Get()->*put)(value);
}

std::string CZqCanfieldLinkPatient_Direct::GetID() { return Text(&ImagingSdk::Patient::GetID); }
void CZqCanfieldLinkPatient_Direct::SetID(std::string value) { PutText(&ImagingSdk::Patient::PutID, value); }
std::string CZqCanfieldLinkPatient_Direct::GetLastName() { return Text(&ImagingSdk::Patient::GetLastName); }
void CZqCanfieldLinkPatient_Direct::SetLastName(std::string value) {
  PutText(&ImagingSdk::Patient::PutLastName, value);
}
std::string CZqCanfieldLinkPatient_Direct::GetFirstName() { return Text(&ImagingSdk::Patient::GetFirstName); }
void CZqCanfieldLinkPatient_Direct::SetFirstName(std::string value) {
  PutText(&ImagingSdk::Patient::PutFirstName, value);
}
std::string CZqCanfieldLinkPatient_Direct::GetMI() { return Text(&ImagingSdk::Patient::GetMI); }
void CZqCanfieldLinkPatient_Direct::SetMI(std::string value) { PutText(&ImagingSdk::Patient::PutMI, value); }
std::string CZqCanfieldLinkPatient_Direct::GetAddress1() { return Text(&ImagingSdk::Patient::GetAddress1); }
void CZqCanfieldLinkPatient_Direct::SetAddress1(std::string value) {
  PutText(&ImagingSdk::Patient::PutAddress1, value);
}
std::string CZqCanfieldLinkPatient_Direct::GetAddress2() { return Text(&ImagingSdk::Patient::GetAddress2); }
void CZqCanfieldLinkPatient_Direct::SetAddress2(std::string value) {
  PutText(&ImagingSdk::Patient::PutAddress2, value);
}
std::string CZqCanfieldLinkPatient_Direct::GetCity() { return Text(&ImagingSdk::Patient::GetCity); }
void CZqCanfieldLinkPatient_Direct::SetCity(std::string value) { PutText(&ImagingSdk::Patient::PutCity, value); }
std::string CZqCanfieldLinkPatient_Direct::GetState() { return Text(&ImagingSdk::Patient::GetState); }
void CZqCanfieldLinkPatient_Direct::SetState(std::string value) { PutText(&ImagingSdk::Patient::PutState, value); }
std::string CZqCanfieldLinkPatient_Direct::GetPostalCode() { return Text(&ImagingSdk::Patient::GetPostalCode); }
void CZqCanfieldLinkPatient_Direct::SetPostalCode(std::string value) {
  PutText(&ImagingSdk::Patient::PutPostalCode, value);
}
std::string CZqCanfieldLinkPatient_Direct::GetPhone() { return Text(&ImagingSdk::Patient::GetPhone); }
void CZqCanfieldLinkPatient_Direct::SetPhone(std::string value) { PutText(&ImagingSdk::Patient::PutPhone, value); }
std::string CZqCanfieldLinkPatient_Direct::GetPhone2() { return Text(&ImagingSdk::Patient::GetPhone2); }
void CZqCanfieldLinkPatient_Direct::SetPhone2(std::string value) { PutText(&ImagingSdk::Patient::PutPhone2, value); }
std::string CZqCanfieldLinkPatient_Direct::GetGender() { return Text(&ImagingSdk::Patient::GetGender); }
void CZqCanfieldLinkPatient_Direct::SetGender(std::string value) { PutText(&ImagingSdk::Patient::PutGender, value); }
std::string CZqCanfieldLinkPatient_Direct::GetAltID() { return Text(&ImagingSdk::Patient::GetAltID); }
void CZqCanfieldLinkPatient_Direct::SetAltID(std::string value) { PutText(&ImagingSdk::Patient::PutAltID, value); }
std::string CZqCanfieldLinkPatient_Direct::GetSSN() { return Text(&ImagingSdk::Patient::GetSSN); }
void CZqCanfieldLinkPatient_Direct::SetSSN(std::string value) { PutText(&ImagingSdk::Patient::PutSSN, value); }

// Without an SDK patient the dates read as 0.0 and the thumbnail count as 0.
double CZqCanfieldLinkPatient_Direct::GetDOB() { return sdkPatient ? sdkPatient->GetDOB() : 0.0; }

void CZqCanfieldLinkPatient_Direct::SetDOB(double value) {
  if (sdkPatient)
    sdkPatient->PutDOB(value);
}

double CZqCanfieldLinkPatient_Direct::GetDateCreated() { return sdkPatient ? sdkPatient->GetDateCreated() : 0.0; }

LONG CZqCanfieldLinkPatient_Direct::GetThumbnailCount() { return sdkPatient ? sdkPatient->GetThumbnailCount() : 0; }

// Answers -1 without an SDK patient; otherwise it gives the SDK's own result.
LONG CZqCanfieldLinkPatient_Direct::Save() {
  CPerformanceTimer timer("CZqCanfieldLinkPatient_Direct::Save", performanceLogger.get());
  if (!sdkPatient)
    return -1;
  return sdkPatient->Save();
}

// Has the SDK patient reload its data; does nothing when there is none.
void CZqCanfieldLinkPatient_Direct::Load() {
  CPerformanceTimer timer("CZqCanfieldLinkPatient_Direct::Load", performanceLogger.get());
  if (sdkPatient)
    sdkPatient->Reload();
}

// True as soon as any text field is non-empty, either date is above 0 or there is at least one
// thumbnail. Each check is a separate SDK call, and the first true one ends the check.
bool CZqCanfieldLinkPatient_Direct::HasData() {
  if (!sdkPatient)
    return false;
  return !GetID().empty() || !GetLastName().empty() || !GetFirstName().empty() || !GetMI().empty() ||
         !GetAddress1().empty() || !GetAddress2().empty() || !GetCity().empty() || !GetState().empty() ||
         !GetPostalCode().empty() || !GetPhone().empty() || !GetPhone2().empty() || GetDOB() > 0 ||
         !GetGender().empty() || !GetAltID().empty() || !GetSSN().empty() || GetDateCreated() > 0 ||
         GetThumbnailCount() > 0;
}

void CZqCanfieldLinkPatient_Direct::SetFromRecord(const CCanfieldPatient& record) {
  // The texts go to the SDK straight from the record: a field can be as long
  // as a request, and a setter's copy of it would be one more.
  PutText(&ImagingSdk::Patient::PutID, record.ID);
  PutText(&ImagingSdk::Patient::PutFirstName, record.FirstName);
  PutText(&ImagingSdk::Patient::PutLastName, record.LastName);
  PutText(&ImagingSdk::Patient::PutMI, record.MI);
  PutText(&ImagingSdk::Patient::PutAddress1, record.Address1);
  PutText(&ImagingSdk::Patient::PutAddress2, record.Address2);
  PutText(&ImagingSdk::Patient::PutCity, record.City);
  PutText(&ImagingSdk::Patient::PutState, record.State);
  PutText(&ImagingSdk::Patient::PutPostalCode, record.PostalCode);
  PutText(&ImagingSdk::Patient::PutPhone, record.Phone);
  PutText(&ImagingSdk::Patient::PutPhone2, record.Phone2);
  // The DOB goes through SetDOB, which also skips a missing SDK patient. The creation date and
  // thumbnails are not set from the record.
  SetDOB(record.DOB);
  PutText(&ImagingSdk::Patient::PutGender, record.Gender);
  PutText(&ImagingSdk::Patient::PutAltID, record.AltID);
  PutText(&ImagingSdk::Patient::PutSSN, record.SSN);
}

// Dereferences sdkPatient without a check, so every caller checks it first. A null result means no
// thumbnail there.
ComPtr<ImagingSdk::Thumbnail> CZqCanfieldLinkPatient_Direct::SdkThumbnail(const VARIANT& which) {
  return QueryOrNone<ImagingSdk::Thumbnail>(sdkPatient->LoadThumbnail(which));
}

// Collects the id of each thumbnail that loads and skips the rest, so the list can be shorter than
// the count.
std::vector<std::string> CZqCanfieldLinkPatient_Direct::LoadThumbnails() {
  CPerformanceTimer timer("CZqCanfieldLinkPatient_Direct::LoadThumbnails", performanceLogger.get());
  std::vector<std::string> ids;
  std::string id;  // stays empty without an SDK patient, as GetID would answer
  if (sdkPatient) {
    const LONG count = sdkPatient->GetThumbnailCount();
    // Marks print an id as a log may show it.
    id = ArgumentForLog(GetID());
    timer.Mark("Beginning a loop through %d patient thumbnails for patient with ID %s", count, id.c_str());
    for (LONG i = 0; i < count; ++i) {
      const ComPtr<ImagingSdk::Thumbnail> thumbnail = SdkThumbnail(MakeVariantLong(i));
      if (thumbnail)
        ids.push_back(thumbnail->GetId());
    }
    timer.Mark("Finished looping through %d patient thumbnails for patient with ID %s", count, id.c_str());
  }
  timer.Mark("Loaded %d thumbnails for patient with ID %s", static_cast<LONG>(ids.size()), id.c_str());
  return ids;
}

HBITMAP CZqCanfieldLinkPatient_Direct::LoadThumbnail(LONG index, LONG quality) {
  CPerformanceTimer timer("CZqCanfieldLinkPatient_Direct::LoadThumbnail", performanceLogger.get());
  if (!sdkPatient)
    return nullptr;
  const LONG count = sdkPatient->GetThumbnailCount();
  if (count <= 0)
    return nullptr;
  // Clamps the index into range. Example: with 3 thumbnails, -1 reads index 0 and 7 reads index 2.
  LONG i = index < 0 ? 0 : index;
  if (i >= count)
    i = count - 1;
  const std::string id = ArgumentForLog(GetID());
  timer.Mark(
      "Calling patient LoadThumbnail() within the Canfield SDK for thumbnail at index %d for patient with ID %s...", i,
      id.c_str());
  const ComPtr<ImagingSdk::Thumbnail> thumbnail = SdkThumbnail(MakeVariantLong(i));
  if (!thumbnail)
    return nullptr;
  timer.Mark(
      "Finished calling patient LoadThumbnail() within the Canfield SDK for thumbnail at index %d for patient "
      "with ID %s",
      i, id.c_str());
  // Null when no row matches quality. Both marks name the row's words, so a log shows which form
  // was asked for.
  for (const QualityRow& row : kQualities) {
    if (row.quality != quality)
      continue;
    timer.Mark("Getting %s bitmap from Canfield SDK for thumbnail at index %d for patient with ID %s...", row.words, i,
               id.c_str());
    const ColourFlags flags = row.flags();
    const HBITMAP bitmap =
        row.highQuality ? LoadHighQualityImage(thumbnail, flags.a, flags.b) : thumbnail->GetBitmap(flags.a, flags.b);
    timer.Mark("Finished getting %s bitmap from Canfield SDK for thumbnail at index %d for patient with ID %s",
               row.words, i, id.c_str());
    return bitmap;
  }
  return nullptr;
}

// A failure to create the image is raised, except E_NOINTERFACE, which leaves image null. That
// case, like a null thumbnail, is then raised as E_POINTER.
HBITMAP CZqCanfieldLinkPatient_Direct::LoadHighQualityImage(const ComPtr<ImagingSdk::Thumbnail>& thumbnail,
                                                            const VARIANT& a, const VARIANT& b) {
  CPerformanceTimer timer("CZqCanfieldLinkPatient_Direct::LoadHighQualityImage", performanceLogger.get());
  ComPtr<ImagingSdk::HighQualityImage> image;
  const HRESULT hr = ImagingSdk::CreateObject(ImagingSdk::CLSID_HighQualityImage, &image);
  if (FAILED(hr) && hr != E_NOINTERFACE)
    _com_raise_error(hr);
  if (!thumbnail)
    _com_raise_error(E_POINTER);
  const std::string thumbnailID = thumbnail->GetId();
  if (!image)
    _com_raise_error(E_POINTER);
  // The image id is the thumbnail's without its first three characters.
  image->PutImageId(thumbnailID.size() > 3 ? thumbnailID.substr(3) : std::string());
  return image->GetBitmap(a, b);
}

// Loads the thumbnail by the primary id's text instead of by index. Only the three thumbnail
// qualities are served; a high-quality ask gives null.
HBITMAP CZqCanfieldLinkPatient_Direct::LoadPrimaryThumbnail(LONG quality) {
  CPerformanceTimer timer("CZqCanfieldLinkPatient_Direct::LoadPrimaryThumbnail", performanceLogger.get());
  if (!sdkPatient)
    return nullptr;
  const std::string primary = sdkPatient->GetPrimaryThumbnailId();
  const std::string shownPrimary = ArgumentForLog(primary);
  const std::string id = ArgumentForLog(GetID());
  timer.Mark("Calling patient LoadThumbnail() within the Canfield SDK for thumbnail ID %s for patient with ID %s...",
             shownPrimary.c_str(), id.c_str());
  const ComPtr<ImagingSdk::Thumbnail> thumbnail = SdkThumbnail(MakeVariantText(primary));
  timer.Mark(
      "Finished calling patient LoadThumbnail() within the Canfield SDK for thumbnail ID %s for patient with ID %s...",
      shownPrimary.c_str(), id.c_str());
  if (!thumbnail)
    return nullptr;
  for (const QualityRow& row : kPrimaryQualities) {
    if (row.quality != quality)
      continue;
    timer.Mark("Getting %s bitmap from Canfield SDK for thumbnail ID %s for patient with ID %s...", row.words,
               shownPrimary.c_str(), id.c_str());
    const ColourFlags flags = row.flags();
    const HBITMAP bitmap = thumbnail->GetBitmap(flags.a, flags.b);
    timer.Mark("Finished getting %s bitmap from Canfield SDK for thumbnail ID %s for patient with ID %s", row.words,
               shownPrimary.c_str(), id.c_str());
    return bitmap;
  }
  return nullptr;
}

// Loads each thumbnail index in full colour, scaled down if large. An error at one index is logged
// and the loop goes on. The inner catch covers building one image; the outer catch covers the
// limit check and access to the thumbnail.
std::vector<CCanfieldPatientImage> CZqCanfieldLinkPatient_Direct::LoadAllImages() {
  CPerformanceTimer timer(kLoadAllImages, performanceLogger.get());
  std::vector<CCanfieldPatientImage> images;
  // The raw id goes into each image; only shownId, the form for logs, is printed.
  const std::string id = GetID();
  const std::string shownId = ArgumentForLog(id);
  if (sdkPatient) {
    const LONG count = sdkPatient->GetThumbnailCount();
    DWORD total = 0;
    timer.Mark("Beginning a loop through %d patient images for patient with ID %s", count, shownId.c_str());
    for (LONG i = 0; i < count; ++i) {
      // Outside the index's catch-alls: a session end is no error of an image.
      ZqSessionEnd::ThrowIfEnded();
      try {
        // Once the total reaches kAllImagesLimit, every remaining index throws here and the outer
        // catch logs it. No further image is loaded, but the loop still runs to count.
        if (total >= kAllImagesLimit) {
          timer.Mark("Total exceeds 100 MB so abandoning remainder");
          ZQ_THROW("Total exceeds 100 MB so abandoning remainder");
        }
        const ComPtr<ImagingSdk::Thumbnail> thumbnail = SdkThumbnail(MakeVariantLong(i));
        if (!thumbnail) {
          timer.Mark("Failed to access thumbnail %d for patient with ID %s", i, shownId.c_str());
          continue;
        }
        timer.Mark("Accessed thumbnail %d for patient with ID %s", i, shownId.c_str());
        const std::string thumbnailID = thumbnail->GetId();
        try {
          CCanfieldPatientImage image;
          image.patientID = id;
          image.thumbnailID = thumbnailID;
          image.quality = tqFullColor;
          // A null bitmap from LoadThumbnail is stored as well. It still adds the fixed byte count
          // to the total, since GetPackedBitmapSize never answers 0 for it.
          image.SetBitmap(ScaleDownThumbnail(LoadThumbnail(i, tqFullColor), &timer));
          const DWORD size = GetPackedBitmapSize(image.GetBitmap());
          total = SaturatingAdd(total, size);
          timer.Mark("Image size %u, total so far %u", size, total);
          images.push_back(std::move(image));
        } catch (...) {
          LogLine(
              performanceLogger,
              FormatString("Following error occurred in %s when trying to load Mirror image with thumbnail ID %s, "
                           "and quality %d, for Mirror patient ID: %s\r\n%s",
                           kLoadAllImages, ArgumentForLog(thumbnailID).c_str(), static_cast<LONG>(tqFullColor),
                           shownId.c_str(), ReportForLog(ZqCatch::GetCurrentExceptionText(kLoadAllImages, 0)).c_str()));
        }
      } catch (...) {
        LogLine(performanceLogger,
                FormatString("Following error occurred in %s when trying to load Mirror thumbnail at index %d for "
                             "Mirror patient ID: %s\r\n%s",
                             kLoadAllImages, i, shownId.c_str(),
                             ReportForLog(ZqCatch::GetCurrentExceptionText(kLoadAllImages, 0)).c_str()));
      }
    }
    timer.Mark("Finished looping through %d patient images for patient with ID %s", count, shownId.c_str());
  }
  timer.Mark("Loaded %d images for patient with ID %s", static_cast<LONG>(images.size()), shownId.c_str());
  return images;
}
