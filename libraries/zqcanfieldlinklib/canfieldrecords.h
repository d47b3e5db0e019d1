// The imaging records (patient, image, link compatibility), their XML forms, the readers of those forms and bitmaps as
// base64 text.
#pragma once

#include <boost/shared_ptr.hpp>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "libraries/errors/logmask.h"  // MaskSsnForLog, for logs that show records
#include "libraries/zqdatautilitieslib/base64.h"
#include "platform/gdi/gdi.h"
#include "platform/msxml/xmldomdocument.h"
#include "platform/oleaut/oleauto.h"
#include "platform/wintypes/wintypes.h"

class IZqCanfieldLinkPatient;
class IZqCanfieldLinkPatientList;

// A patient of the imaging application. "-1" as ID means not loaded; dates
// are OLE dates (days since 30 December 1899), 0 when unknown.
struct CCanfieldPatient {
  std::string ID = "-1";
  std::string LastName;
  std::string FirstName;
  std::string MI;
  std::string Address1;
  std::string Address2;
  std::string City;
  std::string State;
  std::string PostalCode;
  std::string Phone;
  std::string Phone2;
  double DOB = 0;
  std::string Gender;
  std::string AltID;
  std::string SSN;
  double DateCreated = 0;
  LONG ThumbnailCount = -1;
};

// One thumbnail or image of a patient. The record owns its bitmap: it deletes
// it when destroyed or given another one; a move hands it over.
class CCanfieldPatientImage {
 public:
  CCanfieldPatientImage() = default;
  ~CCanfieldPatientImage();
  CCanfieldPatientImage(CCanfieldPatientImage&& other) noexcept;
  CCanfieldPatientImage& operator=(CCanfieldPatientImage&& other) noexcept;
  CCanfieldPatientImage(const CCanfieldPatientImage&) = delete;
  CCanfieldPatientImage& operator=(const CCanfieldPatientImage&) = delete;

  // Deletes the bitmap held (unless it is this one) and takes bitmap; the
  // handle value -1 is not taken, leaving the record without a bitmap.
  void SetBitmap(HBITMAP bitmap);
  HBITMAP GetBitmap() const { return bitmap; }

  std::string patientID = "-1";
  std::string thumbnailID = "-1";
  LONG quality = 0;  // a ThumbnailQuality

 private:
  HBITMAP bitmap = nullptr;
};

// Whether the installed imaging application can be linked, and its version.
struct LegacyReturnInfo {
  std::string Message;
  LONG MajorVersion = -1;
  LONG MinorVersion = -1;
  BOOL IsCompatible = FALSE;
};

// "<patient>\n" + one line per field ("<ID>...</ID>\n", FirstName before
// LastName, dates "%f", ThumbnailCount decimal) + "</patient>"; values escaped.
std::string WritePatientRecordXml(CCanfieldPatient record);
// The same form through the patient's getters; empty for no patient or one without data.
std::string WritePatientXml(boost::shared_ptr<IZqCanfieldLinkPatient> patient);
// "<patients>\n" + each patient's form + "</patients>"; empty when that would hold no patient text.
std::string WritePatientListXml(boost::shared_ptr<IZqCanfieldLinkPatientList> list);
// "<patientImage>\n" + patientID, thumbnailID, quality and the bitmap as base64
// + "</patientImage>"; with no children when an id is "-1", the quality 0 or
// the bitmap null.
std::string WritePatientImageXml(const CCanfieldPatientImage& image);
// "<patientImages>\n" + the image forms in order + "</patientImages>", also for none.
std::string WritePatientImagesXml(const std::vector<CCanfieldPatientImage>& images);
// The same text written in parts, each image's bitmap deleted once its form is
// written, so a list of many large bitmaps is never held twice: the XML
// through text, and each bitmap's packed bytes (PackedBitmapBuffer) through
// packed, whose base64 belongs at that place. The base64 holds nothing XML
// escapes, so a writer that escapes the XML writes it as it is.
void WritePatientImagesXml(std::vector<CCanfieldPatientImage>& images,
                           const std::function<void(const std::string& xml)>& text,
                           const std::function<void(const BYTE* packed, size_t length)>& packed);
// "<LegacyReturnInfo>\n" + Message, MajorVersion, MinorVersion, IsCompatible ("true"/"false") + "</LegacyReturnInfo>".
std::string WriteLegacyReturnInfoXml(LegacyReturnInfo info);

// The readers of the forms, one per form, each on the form's element as its
// caller loaded it. A record reader fills the fields whose element names,
// without prefix and regardless of case, it knows from the element's children
// (a later element of a name wins); fields without an element keep their
// defaults. A list reader reads each child of its element as the list's
// record; a child that is not an element is loaded from its own markup, as a
// document of its own (text does not load: the load's CZqException passes on).
//
// DOB and DateCreated are read as numbers (bad text throws _com_error
// DISP_E_TYPEMISMATCH), ThumbnailCount like atol.
CCanfieldPatient ReadCanfieldPatient(const XmlDomNode& patient);
std::vector<CCanfieldPatient> ReadCanfieldPatients(const XmlDomNode& patients);
// "bitmap" is base64 of a packed bitmap; bytes that do not unpack leave the
// record without a bitmap (a bitmap read before is deleted).
CCanfieldPatientImage ReadCanfieldPatientImage(const XmlDomNode& image);
std::vector<CCanfieldPatientImage> ReadCanfieldPatientImages(const XmlDomNode& images);
// "IsCompatible" is read with AsBool.
LegacyReturnInfo ReadLegacyReturnInfo(const XmlDomNode& info);
// The thumbnail list: per child of the element, the texts of that child's children.
std::vector<std::string> ReadThumbnailList(const XmlDomNode& list);

// The same readers on a form's text: the text is loaded once (a text that
// does not load throws the load's CZqException) and its document element read.
// An empty text gives the default record, or no records, except for the image
// list: the worker always wraps its images, so an empty text does not load.
//
// A patient text, which a save request makes as long as the request, is read
// as it loads, its fields' texts straight into the record rather than into a
// tree (the record is the one the tree would give); one whose fields hold more
// than text is then loaded again into a tree. That load looks at the session
// end before each piece and then throws ZqSessionEnd::SessionEndedError.
CCanfieldPatient ReadCanfieldPatient(const std::string& text);
std::vector<CCanfieldPatient> ReadCanfieldPatients(const std::string& text);
CCanfieldPatientImage ReadCanfieldPatientImage(const std::string& text);
std::vector<CCanfieldPatientImage> ReadCanfieldPatientImages(const std::string& text);
LegacyReturnInfo ReadLegacyReturnInfo(const std::string& text);
std::vector<std::string> ReadThumbnailList(const std::string& text);

// The "bitmap" texts of an image list loaded in pieces with Diversion()
// (XmlDomDocument::loadXMLPieces), each decoded into its packed bytes as it
// arrives instead of being kept in the tree, where its element stays empty.
// Only the loading thread uses it until the load has ended.
class ImageListBitmaps {
 public:
  ImageListBitmaps();
  ImageListBitmaps(const ImageListBitmaps&) = delete;
  ImageListBitmaps& operator=(const ImageListBitmaps&) = delete;
  const XmlDomTextDiversion* Diversion() const { return &m_diversion; }

 private:
  friend std::vector<CCanfieldPatientImage> ReadCanfieldPatientImages(const XmlDomDocument& document,
                                                                      ImageListBitmaps& bitmaps);
  XmlDomTextDiversion m_diversion;
  CBase64PieceDecoder m_decoder;
  std::vector<BYTE> m_decoding;  // the element's bytes so far: m_decoded of them
  size_t m_decoded = 0;
  std::vector<std::vector<BYTE>> m_packed;  // per diverted element, in document order
};
// The image list of a document loaded with bitmaps' diversion, as
// ReadCanfieldPatientImages reads the text it was loaded from; each bitmap's
// bytes are let go once its bitmap is made.
std::vector<CCanfieldPatientImage> ReadCanfieldPatientImages(const XmlDomDocument& document, ImageListBitmaps& bitmaps);

// The lenient truth of a value: non-zero integers and booleans; a text whose
// first character that is neither a control character 0x08-0x0D nor "0" is
// not "F", "N", "f" or "n". Every other type is false. Never throws.
bool AsBool(const VARIANT& value);

// The bitmap packed (with the screen's context) and base64-encoded; empty for
// a null bitmap. The bitmap stays the caller's.
std::string BitmapToBase64(HBITMAP bitmap);
// A new bitmap (the caller's) from base64 of a packed bitmap; null for an
// empty text or one that does not decode to a valid packed bitmap.
HBITMAP Base64ToBitmap(const std::string& text);
