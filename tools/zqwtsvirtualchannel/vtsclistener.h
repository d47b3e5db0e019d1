// The answer decoder: typed values from SOAP answers, files written back from answers, and the record and list readers.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "libraries/zqcanfieldlinklib/canfieldrecords.h"
#include "libraries/zqwendmarksharedlib/stringsortedarraynocase.h"
#include "platform/oleaut/oleauto.h"

// The file paths a call sent (the values of its "saveFilePath",
// "saveFilePathName", "documentFilePath" and "templateFilePath" parameters):
// an answer may only write a file to one of them.
class SentFilePaths {
 public:
  // Keeps value when name is one of the four names and value is not empty.
  void Consider(const char* name, const char* value);
  bool Contains(const std::string& path) const { return paths.count(path) != 0; }
  const std::set<std::string>& Paths() const { return paths; }

 private:
  std::set<std::string> paths;
};

// Every path any call of this process has sent: the only places an answer
// that belongs to no call ("SaveDocument") may write to.
void RememberSentFilePaths(const SentFilePaths& paths);
bool WasFilePathSentByThisProcess(const std::string& path);

// Decodes answers on the channel thread.
class CZqWTSVirtualChannelListener {
 public:
  virtual ~CZqWTSVirtualChannelListener() = default;
  // Builds the typed answer for elementName from its child texts. callPaths
  // are the paths of the call the answer belongs to, null when it belongs to
  // none. May throw; the exception becomes the call's error.
  virtual void DecodeSoapMessage(std::shared_ptr<void>& answer, const std::string& elementName,
                                 const std::map<std::string, std::string>& parameters,
                                 const SentFilePaths* callPaths) = 0;
};

// The system's decoder. Answer types: int (a bool answer), std::string,
// CStringSortedArrayNoCase, std::vector<std::string>, CCanfieldPatient,
// std::vector<CCanfieldPatient>, std::vector<CCanfieldPatientImage>,
// LegacyReturnInfo; an unknown element gives an empty answer.
class CZqVTSCListener : public CZqWTSVirtualChannelListener {
 public:
  void DecodeSoapMessage(std::shared_ptr<void>& answer, const std::string& elementName,
                         const std::map<std::string, std::string>& parameters, const SentFilePaths* callPaths) override;
};

// The text of the named child, empty when absent.
std::string GetResponseValue(const std::map<std::string, std::string>& parameters, const std::string& name);
// Decodes base64 fileData into the file at filePath, created or emptied;
// failures throw the file layer's CFileException.
void WriteBase64FileData(const std::string& filePath, const std::string& fileData);
// The answer's file ("filePath", "fileData") written where the rules allow:
// with callPaths only to one of them (else CZqException "Answer file path %s
// was not sent by this call"); without, only a "SaveDocument" to a path this
// process sent (else logged and skipped).
void WriteAnswerFile(const std::string& elementName, const std::map<std::string, std::string>& parameters,
                     const SentFilePaths* callPaths);

// The "fields" list: an empty text gives an empty set; else the texts of the
// document element's children. Throws when the XML does not load.
CStringSortedArrayNoCase ReadFieldList(const std::string& text);
// The "loadThumbnailsResult" list: per child of the document element, the
// texts of the children of that child (loaded as a document of its own).
std::vector<std::string> ReadThumbnailList(const std::string& text);

// The imaging record readers. Each loads its text as XML (a load failure
// throws) and fills the fields whose element names, without prefix and
// regardless of case, it knows from the document element's children; fields
// without an element keep their defaults.
// An empty text gives the default patient (ID "-1", ThumbnailCount -1).
// DOB and DateCreated are read as numbers (bad text throws), ThumbnailCount
// like atol.
CCanfieldPatient ReadCanfieldPatient(const std::string& text);
// An empty text gives no patients; else one patient per child of the
// document element, read from that child's markup.
std::vector<CCanfieldPatient> ReadCanfieldPatients(const std::string& text);
// An empty text gives the default image (ids "-1", quality 0, no bitmap).
// "bitmap" is base64 of a packed bitmap; bytes that do not unpack leave the
// record without a bitmap.
CCanfieldPatientImage ReadCanfieldPatientImage(const std::string& text);
// One image per child of the document element, read from that child's markup.
std::vector<CCanfieldPatientImage> ReadCanfieldPatientImages(const std::string& text);
// An empty text gives the defaults; "IsCompatible" is read with AsBool.
LegacyReturnInfo ReadLegacyReturnInfo(const std::string& text);

// The lenient truth of a value: non-zero integers and booleans; a text whose
// first character that is neither a control character 0x08-0x0D nor "0" is
// not "F", "N", "f" or "n". Every other type is false. Never throws.
bool AsBool(const VARIANT& value);
