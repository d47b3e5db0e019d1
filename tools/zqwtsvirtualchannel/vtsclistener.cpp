// The answer decoder CZqVTSCListener, the answer-file rules and the list readers.
#include "tools/zqwtsvirtualchannel/vtsclistener.h"

#include <cstring>
#include <mutex>

#include "libraries/errors/zqexception.h"
#include "libraries/zqdatautilitieslib/base64.h"
#include "libraries/zqdatautilitieslib/stringutils.h"
#include "libraries/zqdatautilitieslib/variantutils.h"
#include "libraries/zqsystemutilitieslib/bitmaputils.h"
#include "libraries/zqwendmarksharedlib/zqxmlutils.h"
#include "libraries/zqwtsvirtualchannelutilslib/virtualchannelpacket.h"
#include "platform/file/cfile.h"
#include "platform/gdi/cdc.h"
#include "tools/zqwtsvirtualchannel/channellog.h"

namespace {

std::mutex g_sentPathsMutex;
std::set<std::string>& ProcessSentPaths() {
  static std::set<std::string> paths;
  return paths;
}

bool ReadBool(const std::map<std::string, std::string>& parameters, const char* name) {
  return XmlStringToBool(GetResponseValue(parameters, name));
}

template <typename T>
std::shared_ptr<void> Share(T value) {
  return std::make_shared<T>(std::move(value));
}

std::shared_ptr<void> BoolAnswer(const std::map<std::string, std::string>& parameters, const char* name) {
  return Share<int>(ReadBool(parameters, name) ? 1 : 0);
}

bool EqualsNoCase(const std::string& a, const char* b) {
  const size_t length = strlen(b);
  if (a.size() != length)
    return false;
  for (size_t i = 0; i < length; ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i]))
      return false;
  }
  return true;
}

// atol and atoi of 32-bit integers: leading digits, clamped.
LONG Atol(const std::string& text) { return Atol32(text); }

double TextToDouble(const std::string& text) {
  const VARIANT value = MakeVariantText(text);
  return AsDouble(value);
}

// Calls read(name, node) for each child of the text's document element, in
// order. Nothing for an empty text; a text that does not load throws.
template <typename Read>
void WalkRecord(const std::string& text, Read read) {
  if (text.empty())
    return;
  XmlDomDocumentPtr document = LoadXmlDocument(text);
  XmlDomNodePtr root = document->documentElement();
  if (!root)
    return;
  for (XmlDomNodePtr node = root->firstChild(); node; node = node->nextSibling())
    read(node->baseName(), *node);
}

// Calls read(markup) for each child of the text's document element, in order.
template <typename Read>
void WalkList(const std::string& text, Read read) {
  XmlDomDocumentPtr document = LoadXmlDocument(text);
  XmlDomNodePtr root = document->documentElement();
  if (!root)
    return;
  for (XmlDomNodePtr node = root->firstChild(); node; node = node->nextSibling())
    read(node->xml());
}

}  // namespace

void SentFilePaths::Consider(const char* name, const char* value) {
  if (name == nullptr || value == nullptr || *value == '\0')
    return;
  for (const char* kept : {"saveFilePath", "saveFilePathName", "documentFilePath", "templateFilePath"}) {
    if (strcmp(name, kept) == 0) {
      paths.insert(value);
      return;
    }
  }
}

void RememberSentFilePaths(const SentFilePaths& paths) {
  if (paths.Paths().empty())
    return;
  std::lock_guard<std::mutex> guard(g_sentPathsMutex);
  ProcessSentPaths().insert(paths.Paths().begin(), paths.Paths().end());
}

bool WasFilePathSentByThisProcess(const std::string& path) {
  std::lock_guard<std::mutex> guard(g_sentPathsMutex);
  return ProcessSentPaths().count(path) != 0;
}

std::string GetResponseValue(const std::map<std::string, std::string>& parameters, const std::string& name) {
  const auto found = parameters.find(name);
  return found != parameters.end() ? found->second : std::string();
}

void WriteBase64FileData(const std::string& filePath, const std::string& fileData) {
  CFile file(filePath, CFile::modeCreate | CFile::modeWrite);
  // Decoded a piece at a time: a large file's bytes are never all held at once.
  constexpr size_t kPieceSymbols = 1024 * 1024;
  CBase64::DecodeInPieces(fileData, kPieceSymbols,
                          [&](const BYTE* bytes, size_t length) { file.Write(bytes, static_cast<UINT>(length)); });
  file.Close();
}

void WriteAnswerFile(const std::string& elementName, const std::map<std::string, std::string>& parameters,
                     const SentFilePaths* callPaths) {
  const std::string path = GetResponseValue(parameters, "filePath");
  // The peer names the path; only a path the calling side itself chose may
  // be written, or a peer could drop files anywhere the user can write.
  if (callPaths != nullptr) {
    if (!callPaths->Contains(path))
      ZQ_THROW("Answer file path %s was not sent by this call", path.c_str());
  } else if (elementName != "SaveDocument" || !WasFilePathSentByThisProcess(path)) {
    ChannelLog().Log("SaveDocument for %s ignored: this process never sent that path", path.c_str());
    return;
  }
  // The file's text is read where it lies: it may be most of a large answer.
  static const std::string kNoData;
  const auto fileData = parameters.find("fileData");
  WriteBase64FileData(path, fileData != parameters.end() ? fileData->second : kNoData);
}

CStringSortedArrayNoCase ReadFieldList(const std::string& text) {
  CStringSortedArrayNoCase fields;
  if (text.empty())
    return fields;
  XmlDomDocumentPtr document = LoadXmlDocument(text);
  if (XmlDomNodePtr root = document->documentElement()) {
    for (const XmlDomNodePtr& child : root->childNodes())
      fields.Add(child->text().c_str());
  }
  return fields;
}

std::vector<std::string> ReadThumbnailList(const std::string& text) {
  std::vector<std::string> thumbnails;
  if (text.empty())
    return thumbnails;
  XmlDomDocumentPtr document = LoadXmlDocument(text);
  XmlDomNodePtr root = document->documentElement();
  if (!root)
    return thumbnails;
  for (const XmlDomNodePtr& child : root->childNodes()) {
    XmlDomDocumentPtr own = LoadXmlDocument(child->xml());
    if (XmlDomNodePtr element = own->documentElement()) {
      for (const XmlDomNodePtr& part : element->childNodes())
        thumbnails.push_back(part->text());
    }
  }
  return thumbnails;
}

CCanfieldPatient ReadCanfieldPatient(const std::string& text) {
  CCanfieldPatient patient;
  WalkRecord(text, [&](const std::string& name, const XmlDomNode& node) {
    const std::pair<const char*, std::string*> strings[] = {
        {"ID", &patient.ID},       {"LastName", &patient.LastName}, {"FirstName", &patient.FirstName},
        {"MI", &patient.MI},       {"Address1", &patient.Address1}, {"Address2", &patient.Address2},
        {"City", &patient.City},   {"State", &patient.State},       {"PostalCode", &patient.PostalCode},
        {"Phone", &patient.Phone}, {"Phone2", &patient.Phone2},     {"Gender", &patient.Gender},
        {"AltID", &patient.AltID}, {"SSN", &patient.SSN},
    };
    for (const auto& [field, target] : strings) {
      if (EqualsNoCase(name, field)) {
        *target = node.text();
        return;
      }
    }
    if (EqualsNoCase(name, "DOB"))
      patient.DOB = TextToDouble(node.text());
    else if (EqualsNoCase(name, "DateCreated"))
      patient.DateCreated = TextToDouble(node.text());
    else if (EqualsNoCase(name, "ThumbnailCount"))
      patient.ThumbnailCount = Atol(node.text());
  });
  return patient;
}

std::vector<CCanfieldPatient> ReadCanfieldPatients(const std::string& text) {
  std::vector<CCanfieldPatient> patients;
  if (text.empty())
    return patients;
  WalkList(text, [&](const std::string& markup) { patients.push_back(ReadCanfieldPatient(markup)); });
  return patients;
}

CCanfieldPatientImage ReadCanfieldPatientImage(const std::string& text) {
  CCanfieldPatientImage image;
  WalkRecord(text, [&](const std::string& name, const XmlDomNode& node) {
    if (EqualsNoCase(name, "patientID")) {
      image.patientID = node.text();
    } else if (EqualsNoCase(name, "thumbnailID")) {
      image.thumbnailID = node.text();
    } else if (EqualsNoCase(name, "quality")) {
      image.quality = Atol(node.text());
    } else if (EqualsNoCase(name, "bitmap")) {
      const std::vector<BYTE> packed = CBase64::Decode(node.text());
      CScreenDC screen;
      // The decoded length bounds every read of the packed form: a buffer it
      // refuses leaves the record without a bitmap.
      image.SetBitmap(UnpackBitmap(&screen, packed.data(), packed.size()));
    }
  });
  return image;
}

std::vector<CCanfieldPatientImage> ReadCanfieldPatientImages(const std::string& text) {
  std::vector<CCanfieldPatientImage> images;
  WalkList(text, [&](const std::string& markup) { images.push_back(ReadCanfieldPatientImage(markup)); });
  return images;
}

LegacyReturnInfo ReadLegacyReturnInfo(const std::string& text) {
  LegacyReturnInfo info;
  WalkRecord(text, [&](const std::string& name, const XmlDomNode& node) {
    if (EqualsNoCase(name, "Message"))
      info.Message = node.text();
    else if (EqualsNoCase(name, "MajorVersion"))
      info.MajorVersion = Atol(node.text());
    else if (EqualsNoCase(name, "MinorVersion"))
      info.MinorVersion = Atol(node.text());
    else if (EqualsNoCase(name, "IsCompatible"))
      info.IsCompatible = AsBool(MakeVariantText(node.text())) ? TRUE : FALSE;
  });
  return info;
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

void CZqVTSCListener::DecodeSoapMessage(std::shared_ptr<void>& answer, const std::string& elementName,
                                        const std::map<std::string, std::string>& parameters,
                                        const SentFilePaths* callPaths) {
  answer.reset();
  const std::string& e = elementName;
  if (e == "MergeResponse") {
    WriteAnswerFile(e, parameters, callPaths);
    answer = BoolAnswer(parameters, "mergeResult");
  } else if (e == "CreateNewDocumentResponse" || e == "SaveDocument") {
    WriteAnswerFile(e, parameters, callPaths);
  } else if (e == "CreateTemplateResponse") {
    WriteAnswerFile(e, parameters, callPaths);
    answer = BoolAnswer(parameters, "openTemplateResult");
  } else if (e == "MSWordInstalledResponse") {
    answer = BoolAnswer(parameters, "isInstalled");
  } else if (e == "GetAllDocumentTextResponse") {
    answer = Share<std::string>(CBase64::DecodeToString(GetResponseValue(parameters, "documentText64")));
  } else if (e == "LoadTemplateMergeFieldsResponse") {
    answer = Share(ReadFieldList(GetResponseValue(parameters, "fields")));
  } else if (e == "OpenTemplateResponse") {
    answer = BoolAnswer(parameters, "openTemplateResult");
  } else if (e == "OpenDocumentResponse") {
    answer = BoolAnswer(parameters, "openDocumentResult");
  } else if (e == "PrintFileResponse") {
    answer = BoolAnswer(parameters, "printFileResult");
  } else if (e == "CreatePatientResponse") {
    answer = Share(ReadCanfieldPatient(GetResponseValue(parameters, "createPatientResult")));
  } else if (e == "GetPatientResponse") {
    answer = Share(ReadCanfieldPatient(GetResponseValue(parameters, "getPatientResult")));
  } else if (e == "CanfieldInitializeResponse") {
    answer = BoolAnswer(parameters, "canfieldInitializeResult");
  } else if (e == "IsLinkCompatibleResponse") {
    answer = Share(ReadLegacyReturnInfo(GetResponseValue(parameters, "isLinkCompatibleResult")));
  } else if (e == "GetLegacySettingResponse") {
    answer = BoolAnswer(parameters, "getLegacySettingResult");
  } else if (e == "ShowMirrorResponse") {
    answer = BoolAnswer(parameters, "showMirrorResult");
  } else if (e == "OpenMirrorResponse") {
    answer = BoolAnswer(parameters, "openMirrorResult");
  } else if (e == "OpenChartResponse") {
    answer = BoolAnswer(parameters, "openChartResult");
  } else if (e == "CloseMirrorResponse") {
    answer = BoolAnswer(parameters, "closeMirrorResult");
  } else if (e == "GetPatientListResponse") {
    answer = Share(ReadCanfieldPatients(GetResponseValue(parameters, "getPatientListResult")));
  } else if (e == "LoadThumbnailsResponse") {
    answer = Share(ReadThumbnailList(GetResponseValue(parameters, "loadThumbnailsResult")));
  } else if (e == "LoadThumbnailResponse") {
    answer = Share<std::string>(GetResponseValue(parameters, "loadThumbnailResult"));
  } else if (e == "LoadPrimaryThumbnailResponse") {
    answer = Share<std::string>(GetResponseValue(parameters, "loadPrimaryThumbnailResult"));
  } else if (e == "SavePatientResponse") {
    answer = BoolAnswer(parameters, "savePatientResult");
  } else if (e == "LoadPatientResponse") {
    answer = Share(ReadCanfieldPatient(GetResponseValue(parameters, "loadPatientResult")));
  } else if (e == "LoadAllImagesResponse") {
    answer = Share(ReadCanfieldPatientImages(GetResponseValue(parameters, "loadAllImagesResult")));
  } else if (e == "LaunchUrlResponse") {
    answer = BoolAnswer(parameters, "LaunchUrlResult");
  }
}
