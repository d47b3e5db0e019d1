// The imaging records, their XML writers and readers and the base64 form of bitmaps.
#include "libraries/zqcanfieldlinklib/canfieldrecords.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>

#include "libraries/zqcanfieldlinklib/canfieldlinkinterfaces.h"
#include "libraries/zqdatautilitieslib/base64.h"
#include "libraries/zqdatautilitieslib/stringutils.h"
#include "libraries/zqdatautilitieslib/variantutils.h"
#include "libraries/zqsystemutilitieslib/bitmaputils.h"
#include "libraries/zqwendmarksharedlib/zqxmlutils.h"
#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"
#include "platform/wintypes/asciitext.h"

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

double TextToDouble(const std::string& text) {
  const VARIANT value = MakeVariantText(text);
  return AsDouble(value);
}

// Calls read(name, node) for each child of the record's element, in order.
template <typename Read>
void WalkRecord(const XmlDomNode& record, Read read) {
  for (XmlDomNodePtr node = record.firstChild(); node; node = node->nextSibling())
    read(node->baseName(), *node);
}

// Calls read(child) for each child of the list's element, in order, and
// readText(markup) for a child that is not an element.
template <typename Read, typename ReadText>
void WalkList(const XmlDomNode& list, Read read, ReadText readText) {
  for (XmlDomNodePtr node = list.firstChild(); node; node = node->nextSibling()) {
    if (node->nodeType() == XmlDomNodeType::element)
      read(*node);
    else
      readText(node->xml());
  }
}

// The reader's value for text: value for an empty text (when the form has
// one), else read of the text's document element, loaded once; value when
// the document has no element. The text is a child of an answer that was
// itself loaded within the packet's limit, so it is held to that limit too:
// the worker's largest image list (its 100 MB cap, base64) is longer than
// the DOM's default limit.
constexpr size_t kReadTextLimit = ZqVirtualChannel::kMaxPacketLength - 1;

template <typename Value, typename Read>
Value ReadText(const std::string& text, bool emptyHasValue, Read read) {
  if (text.empty() && emptyHasValue)
    return Value();
  XmlDomDocumentPtr document = LoadXmlDocument(text, kReadTextLimit);
  XmlDomNodePtr root = document->documentElement();
  if (!root)
    return Value();
  return read(*root);
}

std::vector<std::string> ReadThumbnailParts(const XmlDomNode& thumbnail) {
  std::vector<std::string> parts;
  for (const XmlDomNodePtr& part : thumbnail.childNodes())
    parts.push_back(part->text());
  return parts;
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

namespace {

// An image's form in parts: its XML through text, and its bitmap's packed
// bytes through packed, whose base64 belongs between. Image lists reach 100 MB
// of bitmaps, so the base64 (which holds nothing to escape) never needs to
// pass through the XML.
void WritePatientImageParts(const CCanfieldPatientImage& image, const std::function<void(const std::string&)>& text,
                            const std::function<void(const BYTE*, size_t)>& packed) {
  std::string xml = "<patientImage>\n";
  if (image.patientID != "-1" && image.thumbnailID != "-1" && image.quality != 0 && image.GetBitmap()) {
    Element(xml, "patientID", image.patientID);
    Element(xml, "thumbnailID", image.thumbnailID);
    Element(xml, "quality", Decimal(image.quality));
    xml += "<bitmap>";
    text(xml);
    CScreenDC screen;
    BYTE* buffer = nullptr;
    const DWORD length = PackBitmap(&screen, image.GetBitmap(), &buffer);
    const std::unique_ptr<BYTE[]> owned(buffer);
    packed(buffer, length);
    xml = "</bitmap>\n";
  }
  xml += "</patientImage>";
  text(xml);
}

void AppendPatientImageXml(std::string& out, const CCanfieldPatientImage& image) {
  WritePatientImageParts(
      image, [&](const std::string& xml) { out += xml; },
      [&](const BYTE* bytes, size_t length) { CBase64::AppendEncoded(out, bytes, length, false); });
}

}  // namespace

std::string WritePatientImageXml(const CCanfieldPatientImage& image) {
  std::string out;
  AppendPatientImageXml(out, image);
  return out;
}

std::string WritePatientImagesXml(const std::vector<CCanfieldPatientImage>& images) {
  std::string out = "<patientImages>\n";
  for (const CCanfieldPatientImage& image : images)
    AppendPatientImageXml(out, image);
  out += "</patientImages>";
  return out;
}

void WritePatientImagesXml(std::vector<CCanfieldPatientImage>& images,
                           const std::function<void(const std::string& xml)>& text,
                           const std::function<void(const BYTE* packed, size_t length)>& packed) {
  text("<patientImages>\n");
  for (CCanfieldPatientImage& image : images) {
    WritePatientImageParts(image, text, packed);
    image.SetBitmap(nullptr);
  }
  text("</patientImages>");
}

std::string WriteLegacyReturnInfoXml(LegacyReturnInfo info) {
  std::string body;
  Element(body, "Message", info.Message);
  Element(body, "MajorVersion", Decimal(info.MajorVersion));
  Element(body, "MinorVersion", Decimal(info.MinorVersion));
  Element(body, "IsCompatible", BoolToXmlString(info.IsCompatible != FALSE));
  return Wrap("LegacyReturnInfo", body);
}

namespace {

// A field of the patient form: the base name of its element and where its
// text goes. A field with neither pointer is ThumbnailCount.
struct PatientField {
  const char* name;
  std::string CCanfieldPatient::*text = nullptr;
  double CCanfieldPatient::*date = nullptr;
};

const PatientField kPatientFields[] = {
    {"ID", &CCanfieldPatient::ID},
    {"LastName", &CCanfieldPatient::LastName},
    {"FirstName", &CCanfieldPatient::FirstName},
    {"MI", &CCanfieldPatient::MI},
    {"Address1", &CCanfieldPatient::Address1},
    {"Address2", &CCanfieldPatient::Address2},
    {"City", &CCanfieldPatient::City},
    {"State", &CCanfieldPatient::State},
    {"PostalCode", &CCanfieldPatient::PostalCode},
    {"Phone", &CCanfieldPatient::Phone},
    {"Phone2", &CCanfieldPatient::Phone2},
    {"Gender", &CCanfieldPatient::Gender},
    {"AltID", &CCanfieldPatient::AltID},
    {"SSN", &CCanfieldPatient::SSN},
    {"DOB", nullptr, &CCanfieldPatient::DOB},
    {"DateCreated", nullptr, &CCanfieldPatient::DateCreated},
    {"ThumbnailCount"},
};

// The field an element of that base name fills, or null.
const PatientField* FindPatientField(std::string_view baseName) {
  for (const PatientField& field : kPatientFields)
    if (ZqAscii::EqualsNoCase(baseName, field.name))
      return &field;
  return nullptr;
}

// Gives the field its element's text: a text as it is, a date as a number
// (text that is no number throws), ThumbnailCount like atol.
void SetPatientField(CCanfieldPatient& patient, const PatientField& field, std::string text) {
  if (field.text)
    patient.*field.text = std::move(text);
  else if (field.date)
    patient.*field.date = TextToDouble(text);
  else
    patient.ThumbnailCount = Atol32(text);
}

// The patient form read as it loads: each field's text goes from the parser
// straight into the record (in Windows-1252, as text() reads it) instead of
// into the tree, so a field as long as the request is held once, not also as
// a tree's UTF-8 and a copy read from it. Only an element that holds text
// alone can be read so; the load then fails and the caller reads the tree.
class PatientInPieces {
 public:
  PatientInPieces() {
    // The record's element, and its children's texts whatever its name.
    m_diversion.depth = 2;
    m_diversion.repeats = true;
    m_diversion.wants = [this](const std::string&, const std::string& name) {
      const size_t colon = name.rfind(':');
      m_field = FindPatientField(colon == std::string::npos ? std::string_view(name)
                                                            : std::string_view(name).substr(colon + 1));
      if (m_field == nullptr)
        return false;
      // A later element of a name wins; the numbers are read once the load
      // ended, in document order, so the first bad one throws as the tree's
      // reader throws it.
      m_text = m_field->text ? &(m_patient.*m_field->text) : &m_numbers.emplace_back(m_field, std::string()).second;
      m_text->clear();
      m_blank = true;
      return true;
    };
    m_diversion.beyondAscii = [](const std::string&) { return true; };
    m_diversion.sink = [this](const std::string&, std::string_view text) {
      for (size_t i = 0; m_blank && i < text.size(); ++i)
        m_blank = text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n';
      m_text->append(text);
      return true;
    };
    // The tree drops a text of blanks alone, so such an element reads as empty.
    m_diversion.ends = [this](const std::string&) {
      if (m_blank)
        std::string().swap(*m_text);
      return true;
    };
  }
  PatientInPieces(const PatientInPieces&) = delete;
  PatientInPieces& operator=(const PatientInPieces&) = delete;

  // Loads text; false when it does not load this way.
  bool Load(const std::string& text, size_t maxTextLength) {
    size_t at = 0;
    const XmlDomDocumentPtr document = XmlDomDocument::Create();
    return document->loadXMLPieces(
        [&](char* buffer, size_t capacity) {
          const size_t length = std::min(capacity, text.size() - at);
          std::memcpy(buffer, text.data() + at, length);
          at += length;
          return length;
        },
        maxTextLength, &m_diversion);
  }

  CCanfieldPatient Take() {
    for (auto& [field, text] : m_numbers)
      SetPatientField(m_patient, *field, std::move(text));
    return std::move(m_patient);
  }

 private:
  XmlDomTextDiversion m_diversion;
  CCanfieldPatient m_patient;
  std::vector<std::pair<const PatientField*, std::string>> m_numbers;
  const PatientField* m_field = nullptr;
  std::string* m_text = nullptr;
  bool m_blank = true;
};

}  // namespace

CCanfieldPatient ReadCanfieldPatient(const XmlDomNode& element) {
  CCanfieldPatient patient;
  WalkRecord(element, [&](const std::string& name, const XmlDomNode& node) {
    if (const PatientField* field = FindPatientField(name))
      SetPatientField(patient, *field, node.text());
  });
  return patient;
}

std::vector<CCanfieldPatient> ReadCanfieldPatients(const XmlDomNode& element) {
  std::vector<CCanfieldPatient> patients;
  WalkList(
      element, [&](const XmlDomNode& child) { patients.push_back(ReadCanfieldPatient(child)); },
      [&](const std::string& markup) { patients.push_back(ReadCanfieldPatient(markup)); });
  return patients;
}

namespace {

// The packed bytes of a "bitmap" element.
using PackedBitmapOf = std::function<std::vector<BYTE>(const XmlDomNode& bitmap)>;

CCanfieldPatientImage ReadImage(const XmlDomNode& element, const PackedBitmapOf& packedOf) {
  CCanfieldPatientImage image;
  WalkRecord(element, [&](const std::string& name, const XmlDomNode& node) {
    if (ZqAscii::EqualsNoCase(name, "patientID")) {
      image.patientID = node.text();
    } else if (ZqAscii::EqualsNoCase(name, "thumbnailID")) {
      image.thumbnailID = node.text();
    } else if (ZqAscii::EqualsNoCase(name, "quality")) {
      image.quality = Atol32(node.text());
    } else if (ZqAscii::EqualsNoCase(name, "bitmap")) {
      const std::vector<BYTE> packed = packedOf ? packedOf(node) : CBase64::Decode(node.text());
      CScreenDC screen;
      // The decoded length bounds every read of the packed form: a buffer it
      // refuses leaves the record without a bitmap.
      image.SetBitmap(UnpackBitmap(&screen, packed.data(), packed.size()));
    }
  });
  return image;
}

std::vector<CCanfieldPatientImage> ReadImages(const XmlDomNode& element, const PackedBitmapOf& packedOf) {
  std::vector<CCanfieldPatientImage> images;
  WalkList(
      element, [&](const XmlDomNode& child) { images.push_back(ReadImage(child, packedOf)); },
      [&](const std::string& markup) { images.push_back(ReadCanfieldPatientImage(markup)); });
  return images;
}

}  // namespace

CCanfieldPatientImage ReadCanfieldPatientImage(const XmlDomNode& element) { return ReadImage(element, nullptr); }

std::vector<CCanfieldPatientImage> ReadCanfieldPatientImages(const XmlDomNode& element) {
  return ReadImages(element, nullptr);
}

ImageListBitmaps::ImageListBitmaps() {
  // The list's element, an image's, and the image's bitmap: whatever the
  // image element's name, as the reader takes every element of the list.
  m_diversion.depth = 3;
  m_diversion.repeats = true;
  m_diversion.wants = [](const std::string&, const std::string& name) { return name == "bitmap"; };
  m_diversion.sink = [this](const std::string&, std::string_view text) {
    const size_t needed = m_decoded + CBase64PieceDecoder::MaxBytes(text.size());
    if (m_decoding.size() < needed)
      m_decoding.resize(std::max(needed, 2 * m_decoding.size()));
    m_decoded += m_decoder.Feed(text, m_decoding.data() + m_decoded);
    return true;
  };
  m_diversion.ends = [this](const std::string&) {
    if (m_decoding.size() < m_decoded + 3)
      m_decoding.resize(m_decoded + 3);
    m_decoded += m_decoder.Finish(m_decoding.data() + m_decoded);
    // Held at its own size until the reader makes its bitmap.
    m_packed.emplace_back(m_decoding.begin(), m_decoding.begin() + static_cast<std::ptrdiff_t>(m_decoded));
    m_decoder = CBase64PieceDecoder();
    m_decoded = 0;
    return true;
  };
}

std::vector<CCanfieldPatientImage> ReadCanfieldPatientImages(const XmlDomDocument& document,
                                                             ImageListBitmaps& bitmaps) {
  const XmlDomNodePtr root = document.documentElement();
  if (!root)
    return {};
  // The reader meets the diverted elements in document order, as they loaded.
  const auto& diverted = document.divertedElements();
  size_t next = 0;
  return ReadImages(*root, [&](const XmlDomNode& bitmap) {
    if (next < diverted.size() && next < bitmaps.m_packed.size() && diverted[next].second->isSameNode(bitmap))
      return std::move(bitmaps.m_packed[next++]);
    return CBase64::Decode(bitmap.text());
  });
}

LegacyReturnInfo ReadLegacyReturnInfo(const XmlDomNode& element) {
  LegacyReturnInfo info;
  WalkRecord(element, [&](const std::string& name, const XmlDomNode& node) {
    if (ZqAscii::EqualsNoCase(name, "Message"))
      info.Message = node.text();
    else if (ZqAscii::EqualsNoCase(name, "MajorVersion"))
      info.MajorVersion = Atol32(node.text());
    else if (ZqAscii::EqualsNoCase(name, "MinorVersion"))
      info.MinorVersion = Atol32(node.text());
    else if (ZqAscii::EqualsNoCase(name, "IsCompatible"))
      info.IsCompatible = AsBool(MakeVariantText(node.text())) ? TRUE : FALSE;
  });
  return info;
}

std::vector<std::string> ReadThumbnailList(const XmlDomNode& element) {
  std::vector<std::string> thumbnails;
  const auto add = [&](const std::vector<std::string>& parts) {
    thumbnails.insert(thumbnails.end(), parts.begin(), parts.end());
  };
  WalkList(
      element, [&](const XmlDomNode& child) { add(ReadThumbnailParts(child)); },
      [&](const std::string& markup) { add(ReadText<std::vector<std::string>>(markup, false, ReadThumbnailParts)); });
  return thumbnails;
}

CCanfieldPatient ReadCanfieldPatient(const std::string& text) {
  if (text.empty())
    return CCanfieldPatient();
  // A save request's record can be as long as the request.
  PatientInPieces pieces;
  if (pieces.Load(text, kReadTextLimit))
    return pieces.Take();
  return ReadText<CCanfieldPatient>(text, true, [](const XmlDomNode& e) { return ReadCanfieldPatient(e); });
}

std::vector<CCanfieldPatient> ReadCanfieldPatients(const std::string& text) {
  return ReadText<std::vector<CCanfieldPatient>>(text, true,
                                                 [](const XmlDomNode& e) { return ReadCanfieldPatients(e); });
}

CCanfieldPatientImage ReadCanfieldPatientImage(const std::string& text) {
  return ReadText<CCanfieldPatientImage>(text, true, [](const XmlDomNode& e) { return ReadCanfieldPatientImage(e); });
}

std::vector<CCanfieldPatientImage> ReadCanfieldPatientImages(const std::string& text) {
  return ReadText<std::vector<CCanfieldPatientImage>>(text, false,
                                                      [](const XmlDomNode& e) { return ReadCanfieldPatientImages(e); });
}

LegacyReturnInfo ReadLegacyReturnInfo(const std::string& text) {
  return ReadText<LegacyReturnInfo>(text, true, [](const XmlDomNode& e) { return ReadLegacyReturnInfo(e); });
}

std::vector<std::string> ReadThumbnailList(const std::string& text) {
  return ReadText<std::vector<std::string>>(text, true, [](const XmlDomNode& e) { return ReadThumbnailList(e); });
}

bool AsBool(const VARIANT& value) {
  switch (value.vt) {
    case VT_I1:
    case VT_UI1:
      return value.bVal != 0;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return value.uiVal != 0;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
      return value.ulVal != 0;
    case VT_I8:
    case VT_UI8:
      return value.ullVal != 0;
    case VT_BSTR:
      for (const char c : value.bstrVal) {
        if ((c >= 0x08 && c <= 0x0D) || c == '0')
          continue;
        return !(c == 'F' || c == 'N' || c == 'f' || c == 'n');
      }
      return false;
    default:
      return false;
  }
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
