// The answer decoder: typed values from SOAP answers, files written back from answers, and the merge-field list reader.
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

// The call an answer belongs to: the method it called and the file paths it
// sent.
struct AnsweredCall {
  const std::string& method;
  const SentFilePaths& sentPaths;
};

// Decodes answers on the channel thread.
class CZqWTSVirtualChannelListener {
 public:
  virtual ~CZqWTSVirtualChannelListener() = default;
  // Builds the typed answer for elementName from its child texts. call is the
  // call the answer belongs to, null when it belongs to none. May throw; the
  // exception becomes the call's error.
  virtual void DecodeSoapMessage(std::shared_ptr<void>& answer, const std::string& elementName,
                                 const std::map<std::string, std::string>& parameters, const AnsweredCall* call) = 0;
};

// The system's decoder. Answer types: int (a bool answer), std::string,
// CStringSortedArrayNoCase, std::vector<std::string>, CCanfieldPatient,
// std::vector<CCanfieldPatient>, std::vector<CCanfieldPatientImage>,
// LegacyReturnInfo; an unknown element gives an empty answer. The imaging
// answers are read by the record readers beside their writers
// (canfieldrecords.h), each answer's XML loaded once. An answer to a call
// whose element is not that call's method's (IsAnswerElementOfMethod) gives
// an empty answer too: its value is never read, whatever its type, and only
// its file, if it carries one, is written as any answer's.
class CZqVTSCListener : public CZqWTSVirtualChannelListener {
 public:
  void DecodeSoapMessage(std::shared_ptr<void>& answer, const std::string& elementName,
                         const std::map<std::string, std::string>& parameters, const AnsweredCall* call) override;
};

// True when elementName is the answer element the worker sends for method
// ("OpenDocument": "OpenDocumentResponse", "CheckMSWordInstalled":
// "MSWordInstalledResponse", "ZqCanfieldApp_Initialize":
// "CanfieldInitializeResponse", ...). Only such an answer's value is handed to
// the caller, who reads it as the type of the method it called; no element
// belongs to a method the system does not have.
bool IsAnswerElementOfMethod(const std::string& method, const std::string& elementName);

// The text of the named child, empty when absent.
std::string GetResponseValue(const std::map<std::string, std::string>& parameters, const std::string& name);
// Decodes base64 fileData into a new file beside filePath and puts it in
// filePath's place once the decode completed (ZqFile::ReplacementFile): a
// failed or empty decode leaves a file already there as it was. A file the
// user may write in a folder that refuses new files is written over in place
// once the decode completed into a private spool. Failures throw the file
// layer's CFileException, or the decoder's exception.
void WriteBase64FileData(const std::string& filePath, const std::string& fileData);
namespace ZqVirtualChannel {
class SpooledFile;
}
// While one lives on a thread, the answer file that WriteAnswerFile writes
// there takes its bytes from this already decoded "fileData" rather than from
// the parameter's text: the receive side decodes a large file's text straight
// into a spool as the answer loads.
class ScopedAnswerFileData {
 public:
  explicit ScopedAnswerFileData(const ZqVirtualChannel::SpooledFile* file);
  ~ScopedAnswerFileData();
  ScopedAnswerFileData(const ScopedAnswerFileData&) = delete;
  ScopedAnswerFileData& operator=(const ScopedAnswerFileData&) = delete;

 private:
  const ZqVirtualChannel::SpooledFile* m_previous;
};
// While one lives on a thread, a "LoadAllImagesResponse" decoded there reads
// its images from this list rather than from the "loadAllImagesResult" text:
// the receive side loads that text as a document as the answer arrives, each
// bitmap decoded on the way, so the list is never held whole as text.
class ScopedAnswerImageList {
 public:
  ScopedAnswerImageList(const XmlDomDocument* document, ImageListBitmaps* bitmaps);
  ~ScopedAnswerImageList();
  ScopedAnswerImageList(const ScopedAnswerImageList&) = delete;
  ScopedAnswerImageList& operator=(const ScopedAnswerImageList&) = delete;

 private:
  const XmlDomDocument* m_previousDocument;
  ImageListBitmaps* m_previousBitmaps;
};
// The answer's file ("filePath", "fileData") written where the rules allow:
// with callPaths only to one of them (else CZqException "Answer file path %s
// was not sent by this call"); without, only a "SaveDocument" to a path this
// process sent (else logged and skipped).
void WriteAnswerFile(const std::string& elementName, const std::map<std::string, std::string>& parameters,
                     const SentFilePaths* callPaths);

// The "fields" list: an empty text gives an empty set; else the texts of the
// document element's children. Throws when the XML does not load.
CStringSortedArrayNoCase ReadFieldList(const std::string& text);
