// The answer decoder CZqVTSCListener, the answer-file rules and the merge-field list reader.
#include "tools/zqwtsvirtualchannel/vtsclistener.h"

#include <cstring>
#include <mutex>

#include "libraries/errors/zqexception.h"
#include "libraries/zqdatautilitieslib/base64.h"
#include "libraries/zqwendmarksharedlib/zqxmlutils.h"
#include "libraries/zqwtsvirtualchannelutilslib/soappieces.h"
#include "platform/file/replacementfile.h"
#include "tools/zqwtsvirtualchannel/channellog.h"

namespace {

// Set by the scoped classes below around one decode on the channel thread. They let
// DecodeSoapMessage reach the spooled file data and the preloaded image list without extra
// parameters; outside a scope they are null.
thread_local const ZqVirtualChannel::SpooledFile* t_answerFileData = nullptr;
thread_local const XmlDomDocument* t_answerImageList = nullptr;
thread_local ImageListBitmaps* t_answerImageBitmaps = nullptr;

// The paths this process sent, for the save-backs the channel thread takes.
struct SentPaths {
  // Guards paths: a caller's thread records sent paths while the channel thread checks save-backs.
  std::mutex lock;
  std::set<std::string> paths;
};

// Never destroyed: the channel thread may still take a save-back while the
// host application exits and its statics go.
SentPaths& ProcessSentPaths() {
  static SentPaths* sent = new SentPaths;
  return *sent;
}

// A missing parameter reaches XmlStringToBool as an empty string.
bool ReadBool(const std::map<std::string, std::string>& parameters, const char* name) {
  return XmlStringToBool(GetResponseValue(parameters, name));
}

// Wraps any decoded value as shared_ptr<void>. The caller casts it back to the type of its
// method's answer, as the tests do with static_pointer_cast<int>.
template <typename T>
std::shared_ptr<void> Share(T value) {
  return std::make_shared<T>(std::move(value));
}

// The answer is an int, 1 or 0, not a bool.
std::shared_ptr<void> BoolAnswer(const std::map<std::string, std::string>& parameters, const char* name) {
  return Share<int>(ReadBool(parameters, name) ? 1 : 0);
}

}  // namespace

// Only these four parameter names count as sent file paths. A null name or value, or an empty
// value, is skipped, so an empty path is never recorded. For example, ("saveFilePath",
// "/tmp/a.doc") is kept and ("peerPath", "/tmp/b") is not.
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

// Merges a call's paths into the process-wide set; with no paths the lock is not taken.
void RememberSentFilePaths(const SentFilePaths& paths) {
  if (paths.Paths().empty())
    return;
  SentPaths& sent = ProcessSentPaths();
  std::lock_guard<std::mutex> guard(sent.lock);
  sent.paths.insert(paths.Paths().begin(), paths.Paths().end());
}

// Exact string comparison: "dir/../a.doc" and "a.doc" are different paths here.
bool WasFilePathSentByThisProcess(const std::string& path) {
  SentPaths& sent = ProcessSentPaths();
  std::lock_guard<std::mutex> guard(sent.lock);
  return sent.paths.count(path) != 0;
}

// A missing name yields an empty string, not an error.
std::string GetResponseValue(const std::map<std::string, std::string>& parameters, const std::string& name) {
  const auto found = parameters.find(name);
  return found != parameters.end() ? found->second : std::string();
}

void WriteBase64FileData(const std::string& filePath, const std::string& fileData) {
  // The user's file at filePath is replaced only by a decode that completed;
  // a decode that fails half-way, or an empty one, leaves it as it was.
  ZqFile::ReplacementFile file(filePath);
  // Decoded a piece at a time: a large file's bytes are never all held at once.
  constexpr size_t kPieceSymbols = 1024 * 1024;
  // Base64 gives 3 bytes per 4 symbols, so a piece of 1048576 symbols writes at most 786432 bytes.
  CBase64::DecodeInPieces(fileData, kPieceSymbols,
                          [&](const BYTE* bytes, size_t length) { file.Write(bytes, static_cast<UINT>(length)); });
  file.Commit();
}

// The previous pointer is kept so a nested scope restores the outer value when it ends.
ScopedAnswerFileData::ScopedAnswerFileData(const ZqVirtualChannel::SpooledFile* file) : m_previous(t_answerFileData) {
  t_answerFileData = file;
}

ScopedAnswerFileData::~ScopedAnswerFileData() { t_answerFileData = m_previous; }

ScopedAnswerImageList::ScopedAnswerImageList(const XmlDomDocument* document, ImageListBitmaps* bitmaps)
    : m_previousDocument(t_answerImageList), m_previousBitmaps(t_answerImageBitmaps) {
  t_answerImageList = document;
  t_answerImageBitmaps = bitmaps;
}

ScopedAnswerImageList::~ScopedAnswerImageList() {
  t_answerImageList = m_previousDocument;
  t_answerImageBitmaps = m_previousBitmaps;
}

// With a call, the peer's filePath must be one this call sent, or the call fails by a throw. An
// empty path is never recorded, so it throws. Without a call, only a SaveDocument element for a
// path this process sent is written; anything else is logged and dropped with no error. Spooled
// file data, when the scope set it, comes before the fileData parameter.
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
  if (t_answerFileData != nullptr) {
    ZqFile::ReplacementFile file(path);
    t_answerFileData->CopyTo(file);
    file.Commit();
    return;
  }
  // The file's text is read where it lies: it may be most of a large answer.
  static const std::string kNoData;
  const auto fileData = parameters.find("fileData");
  WriteBase64FileData(path, fileData != parameters.end() ? fileData->second : kNoData);
}

// Empty text gives an empty list without parsing. Each child of the root adds its text, keeping
// case, duplicates and empty names: "<F>b</F><F>B</F>" gives b then B.
CStringSortedArrayNoCase ReadFieldList(const std::string& text) {
  CStringSortedArrayNoCase fields;
  if (text.empty())
    return fields;
  XmlDomDocumentPtr document = LoadXmlDocument(text);
  // The names go in as sent: the worker sends them sorted and without
  // duplicates, and a sorted insertion of each would cost quadratic time.
  if (XmlDomNodePtr root = document->documentElement()) {
    for (const XmlDomNodePtr& child : root->childNodes())
      fields.AppendUnsorted(child->text().c_str());
  }
  return fields;
}

// Maps a sent method to the one answer element whose value is its result. For example,
// CheckMSWordInstalled is answered by MSWordInstalledResponse; a method not in the table matches
// nothing.
bool IsAnswerElementOfMethod(const std::string& method, const std::string& elementName) {
  static const std::map<std::string, std::string> answerElements = {
      {"OpenDocument", "OpenDocumentResponse"},
      {"OpenTemplate", "OpenTemplateResponse"},
      {"CreateTemplate", "CreateTemplateResponse"},
      {"GetAllDocumentText", "GetAllDocumentTextResponse"},
      {"CreateNewDocument", "CreateNewDocumentResponse"},
      {"Merge", "MergeResponse"},
      {"PrintFile", "PrintFileResponse"},
      {"LoadTemplateMergeFields", "LoadTemplateMergeFieldsResponse"},
      {"LaunchUrl", "LaunchUrlResponse"},
      {"CheckMSWordInstalled", "MSWordInstalledResponse"},
      {"ZqCanfieldApp_CreateCanfieldPatient", "CreatePatientResponse"},
      {"ZqCanfieldApp_Initialize", "CanfieldInitializeResponse"},
      {"ZqCanfieldApp_IsLinkCompatible", "IsLinkCompatibleResponse"},
      {"ZqCanfieldApp_GetLegacySetting", "GetLegacySettingResponse"},
      {"ZqCanfieldApp_ShowMirror", "ShowMirrorResponse"},
      {"ZqCanfieldApp_OpenMirror", "OpenMirrorResponse"},
      {"ZqCanfieldApp_CloseMirror", "CloseMirrorResponse"},
      {"ZqCanfieldApp_OpenChart", "OpenChartResponse"},
      {"ZqCanfieldApp_GetPatient", "GetPatientResponse"},
      {"ZqCanfieldApp_GetPatientList", "GetPatientListResponse"},
      {"ZqCanfieldPatient_LoadThumbnails", "LoadThumbnailsResponse"},
      {"ZqCanfieldPatient_LoadThumbnail", "LoadThumbnailResponse"},
      {"ZqCanfieldPatient_LoadPrimaryThumbnail", "LoadPrimaryThumbnailResponse"},
      {"ZqCanfieldPatient_SavePatient", "SavePatientResponse"},
      {"ZqCanfieldPatient_LoadPatient", "LoadPatientResponse"},
      {"ZqCanfieldPatient_LoadAllImages", "LoadAllImagesResponse"},
  };
  const auto found = answerElements.find(method);
  return found != answerElements.end() && found->second == elementName;
}

// Clears answer first, so an element not handled below leaves it null. The file-writing elements
// write before the method check, so their file goes out even when the answer is not this call's
// result. Then the value is read by element name; OpenDocumentResponse, for example, reads
// openDocumentResult as a bool shared as int 1 or 0.
void CZqVTSCListener::DecodeSoapMessage(std::shared_ptr<void>& answer, const std::string& elementName,
                                        const std::map<std::string, std::string>& parameters,
                                        const AnsweredCall* call) {
  answer.reset();
  const std::string& e = elementName;
  // SaveDocument answers no method in IsAnswerElementOfMethod's table, so with a call it stops at
  // the check below. Without one, it matches no branch, so it only writes the file and answer
  // stays null.
  if (e == "MergeResponse" || e == "CreateNewDocumentResponse" || e == "SaveDocument" || e == "CreateTemplateResponse")
    WriteAnswerFile(e, parameters, call != nullptr ? &call->sentPaths : nullptr);
  // Another method's element is no value for this caller, so its value is not
  // decoded at all: a text that is no value of that element's type must not
  // fail the call either.
  if (call != nullptr && !IsAnswerElementOfMethod(call->method, e))
    return;
  if (e == "MergeResponse") {
    answer = BoolAnswer(parameters, "mergeResult");
  } else if (e == "CreateTemplateResponse") {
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
    // When the receive side loaded the image list as it arrived and set the scope, that document
    // and its bitmaps are read. Otherwise the result's text is parsed here.
    if (t_answerImageList != nullptr && t_answerImageBitmaps != nullptr)
      answer = Share(ReadCanfieldPatientImages(*t_answerImageList, *t_answerImageBitmaps));
    else
      answer = Share(ReadCanfieldPatientImages(GetResponseValue(parameters, "loadAllImagesResult")));
  } else if (e == "LaunchUrlResponse") {
    answer = BoolAnswer(parameters, "LaunchUrlResult");
  }
}
