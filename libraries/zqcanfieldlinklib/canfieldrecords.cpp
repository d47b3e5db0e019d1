// The imaging records, their XML writers and the base64 form of bitmaps.
#include "libraries/zqcanfieldlinklib/canfieldrecords.h"

#include <charconv>
#include <cstdio>

#include "libraries/zqcanfieldlinklib/canfieldlinkinterfaces.h"
#include "libraries/zqdatautilitieslib/base64.h"
#include "libraries/zqsystemutilitieslib/bitmaputils.h"
#include "libraries/zqwendmarksharedlib/zqxmlutils.h"

namespace {

const HBITMAP kInvalidBitmap = reinterpret_cast<HBITMAP>(intptr_t{-1});

// "%f" whatever the process locale: six decimals and a point.
std::string FixedSix(double value) {
  char text[400];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
  return result.ec == std::errc() ? std::string(text, result.ptr) : std::string();
}

std::string Decimal(LONG value) { return std::to_string(value); }

void Element(std::string& out, const char* name, const std::string& value, bool escape = true) {
  out += '<';
  out += name;
  out += '>';
  out += escape ? EscapeXml(value.c_str()) : value;
  out += "</";
  out += name;
  out += ">\n";
}

std::string Wrap(const char* name, const std::string& body) {
  return std::string("<") + name + ">\n" + body + "</" + name + ">";
}

std::string PatientXml(const CCanfieldPatient& p) {
  std::string body;
  Element(body, "ID", p.ID);
  Element(body, "FirstName", p.FirstName);
  Element(body, "LastName", p.LastName);
  Element(body, "MI", p.MI);
  Element(body, "Address1", p.Address1);
  Element(body, "Address2", p.Address2);
  Element(body, "City", p.City);
  Element(body, "State", p.State);
  Element(body, "PostalCode", p.PostalCode);
  Element(body, "Phone", p.Phone);
  Element(body, "Phone2", p.Phone2);
  Element(body, "DOB", FixedSix(p.DOB));
  Element(body, "Gender", p.Gender);
  Element(body, "AltID", p.AltID);
  Element(body, "SSN", p.SSN);
  Element(body, "DateCreated", FixedSix(p.DateCreated));
  Element(body, "ThumbnailCount", Decimal(p.ThumbnailCount));
  return Wrap("patient", body);
}

}  // namespace

CCanfieldPatientImage::~CCanfieldPatientImage() {
  if (bitmap)
    DeleteObject(bitmap);
}

CCanfieldPatientImage::CCanfieldPatientImage(CCanfieldPatientImage&& other) noexcept
    : patientID(std::move(other.patientID)),
      thumbnailID(std::move(other.thumbnailID)),
      quality(other.quality),
      bitmap(other.bitmap) {
  other.bitmap = nullptr;
}

CCanfieldPatientImage& CCanfieldPatientImage::operator=(CCanfieldPatientImage&& other) noexcept {
  if (this != &other) {
    patientID = std::move(other.patientID);
    thumbnailID = std::move(other.thumbnailID);
    quality = other.quality;
    SetBitmap(other.bitmap);
    other.bitmap = nullptr;
  }
  return *this;
}

void CCanfieldPatientImage::SetBitmap(HBITMAP newBitmap) {
  if (newBitmap == bitmap)
    return;
  if (bitmap)
    DeleteObject(bitmap);
  bitmap = newBitmap == kInvalidBitmap ? nullptr : newBitmap;
}

std::string WritePatientRecordXml(CCanfieldPatient record) { return PatientXml(record); }

std::string WritePatientXml(boost::shared_ptr<IZqCanfieldLinkPatient> patient) {
  if (!patient || !patient->HasData())
    return {};
  CCanfieldPatient record;
  record.ID = patient->GetID();
  record.FirstName = patient->GetFirstName();
  record.LastName = patient->GetLastName();
  record.MI = patient->GetMI();
  record.Address1 = patient->GetAddress1();
  record.Address2 = patient->GetAddress2();
  record.City = patient->GetCity();
  record.State = patient->GetState();
  record.PostalCode = patient->GetPostalCode();
  record.Phone = patient->GetPhone();
  record.Phone2 = patient->GetPhone2();
  record.DOB = patient->GetDOB();
  record.Gender = patient->GetGender();
  record.AltID = patient->GetAltID();
  record.SSN = patient->GetSSN();
  record.DateCreated = patient->GetDateCreated();
  record.ThumbnailCount = patient->GetThumbnailCount();
  return PatientXml(record);
}

std::string WritePatientListXml(boost::shared_ptr<IZqCanfieldLinkPatientList> list) {
  if (!list)
    return {};
  std::string body;
  const LONG count = list->GetCount();
  for (LONG i = 0; i < count; ++i)
    body += WritePatientXml(list->GetPatientAt(i));
  return body.empty() ? std::string() : Wrap("patients", body);
}

std::string WritePatientImageXml(const CCanfieldPatientImage& image) {
  std::string body;
  if (image.patientID != "-1" && image.thumbnailID != "-1" && image.quality != 0 && image.GetBitmap()) {
    Element(body, "patientID", image.patientID);
    Element(body, "thumbnailID", image.thumbnailID);
    Element(body, "quality", Decimal(image.quality));
    Element(body, "bitmap", BitmapToBase64(image.GetBitmap()));
  }
  return Wrap("patientImage", body);
}

std::string WritePatientImagesXml(const std::vector<CCanfieldPatientImage>& images) {
  std::string body;
  for (const CCanfieldPatientImage& image : images)
    body += WritePatientImageXml(image);
  return Wrap("patientImages", body);
}

std::string WriteLegacyReturnInfoXml(LegacyReturnInfo info) {
  std::string body;
  Element(body, "Message", info.Message);
  Element(body, "MajorVersion", Decimal(info.MajorVersion));
  Element(body, "MinorVersion", Decimal(info.MinorVersion));
  Element(body, "IsCompatible", BoolToXmlString(info.IsCompatible != FALSE));
  return Wrap("LegacyReturnInfo", body);
}

std::string BitmapToBase64(HBITMAP bitmap) {
  if (!bitmap)
    return {};
  CScreenDC screen;
  BYTE* buffer = nullptr;
  const DWORD length = PackBitmap(&screen, bitmap, &buffer);
  std::string text = CBase64::Encode(buffer, length, false);
  delete[] buffer;
  return text;
}

HBITMAP Base64ToBitmap(const std::string& text) {
  if (text.empty())
    return nullptr;
  const std::vector<BYTE> bytes = CBase64::Decode(text);
  CScreenDC screen;
  return UnpackBitmap(&screen, bytes.data(), bytes.size());
}
