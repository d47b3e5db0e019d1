// The handlers of the requests that need the mail-merge and merge-field machinery.
#include "nonreleased/zqtsaddin/zqtsaddinstub/mergerequesthandlers.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "libraries/errors/zqexception.h"
#include "libraries/errors/zqformat.h"
#include "libraries/zqdatautilitieslib/base64.h"
#include "libraries/zqdatautilitieslib/variantutils.h"
#include "libraries/zqsystemutilitieslib/fileutils.h"
#include "libraries/zqwendmarksharedlib/stringsortedarraynocase.h"
#include "libraries/zqwendmarksharedlib/versionutils.h"
#include "libraries/zqwendmarksharedlib/zqxmlutils.h"
#include "libraries/zqwordprocessorlib/genericwordprocessorapp.h"
#include "libraries/zqwordprocessorlib/templatemergefields.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"
#include "libraries/zqwtsvirtualchannelutilslib/soappieces.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/handlersupport.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/localfiles.h"
#include "platform/com/comerror.h"
#include "platform/file/cfile.h"
#include "platform/sessionend/sessionend.h"
#include "platform/threading/threadinfo.h"
#include "platform/winerror/winerror.h"
#include "platform/wintypes/asciitext.h"
#include "platform/zqutils/zqutils.h"

namespace ZqVirtualChannel {
namespace {

constexpr DWORD kNormalAttributes = 0x80;

// The files the handler wrote; each is deleted when the request is done,
// however it ends.
class DeleteList {
 public:
  DeleteList() = default;
  ~DeleteList() { DeleteAll(); }
  DeleteList(const DeleteList&) = delete;
  DeleteList& operator=(const DeleteList&) = delete;

  void Add(std::string path) { m_files.push_back(std::move(path)); }
  const std::vector<std::string>& Files() const { return m_files; }
  void DeleteAll() {
    for (const std::string& file : m_files)
      DeleteLocalFile(file);
    m_files.clear();
  }

 private:
  std::vector<std::string> m_files;
};

bool IsHtmlPath(const std::string& path) {
  const std::string extension = ZqAscii::ToLower(FileUtils::GetFileExtension(path));
  return extension == "htm" || extension == "html";
}

// A link's text ends at a quote, a bracket or white space.
bool EndsLink(char c) {
  return c == '"' || c == '\'' || c == '<' || c == '>' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ')';
}

// How many steps a rewrite takes between two looks at the session end. A
// step is a character of the text, or one more character of a path compared.
constexpr size_t kStepsPerLook = 64 * 1024;
// The steps a rewrite may take for each character of its text. Where a path
// matches, the text goes on after it, and the text of a letter or a page
// matches a path's beginning only now and then, and not far; only text made
// to repeat a long path's beginning again and again compares more.
constexpr size_t kStepsPerCharacter = 64;

// Replaces, at each place of a text, the longest of a set of paths that
// matches there (and that accept takes) by its replacement. The paths are
// held sorted, so the ones that begin with the text at a place are found by
// narrowing a range a character at a time, never by trying each path.
class PathReplacements {
 public:
  // Empty paths are dropped; of paths given more than once the first counts.
  explicit PathReplacements(std::vector<ShippedFile> paths) {
    paths.erase(std::remove_if(paths.begin(), paths.end(), [](const ShippedFile& p) { return p.first.empty(); }),
                paths.end());
    std::stable_sort(paths.begin(), paths.end(),
                     [](const ShippedFile& a, const ShippedFile& b) { return a.first < b.first; });
    paths.erase(std::unique(paths.begin(), paths.end(),
                            [](const ShippedFile& a, const ShippedFile& b) { return a.first == b.first; }),
                paths.end());
    m_paths = std::move(paths);
    for (const ShippedFile& path : m_paths)
      m_starts[static_cast<unsigned char>(path.first[0])] = true;
  }

  // The longest path that begins text at at and that accept(path) takes, or
  // null; compared adds the characters it compared.
  template <class Accept>
  const ShippedFile* LongestAt(std::string_view text, size_t at, const Accept& accept, size_t& compared) const {
    if (!m_starts[static_cast<unsigned char>(text[at])])
      return nullptr;
    const ShippedFile* longest = nullptr;
    auto low = m_paths.begin(), high = m_paths.end();
    for (size_t depth = 0; low != high && at + depth < text.size(); ++depth, ++compared) {
      const char c = text[at + depth];
      // Within [low, high) every path begins with the depth characters matched so far.
      low = std::lower_bound(low, high, c, [depth](const ShippedFile& p, char wanted) {
        return p.first.size() <= depth ||
               static_cast<unsigned char>(p.first[depth]) < static_cast<unsigned char>(wanted);
      });
      high = std::upper_bound(low, high, c, [depth](char wanted, const ShippedFile& p) {
        return static_cast<unsigned char>(wanted) < static_cast<unsigned char>(p.first[depth]);
      });
      // The path that ends here sorts first.
      if (low != high && low->first.size() == depth + 1 && accept(*low))
        longest = &*low;
    }
    return longest;
  }

 private:
  std::vector<ShippedFile> m_paths;
  bool m_starts[256] = {};
};

// The text a rewrite of a text makes, within kMaxRewrittenLength, a number
// of steps in proportion to the text, and the session end.
class RewrittenText {
 public:
  explicit RewrittenText(size_t textLength)
      : m_stepsLeft(textLength > (SIZE_MAX - kStepsPerLook) / kStepsPerCharacter
                        ? SIZE_MAX
                        : (textLength + kStepsPerLook) * kStepsPerCharacter) {
    m_text.reserve(std::min(textLength, kMaxRewrittenLength));
  }

  void Append(std::string_view piece) {
    if (piece.size() > kMaxRewrittenLength - m_text.size())
      ThrowZqException(CZqException(__LINE__, __FILE__), "%s - a rewritten file would be longer than %lu bytes",
                       "ZqVirtualChannel::ProcessMergeRequest", static_cast<unsigned long>(kMaxRewrittenLength));
    m_text.append(piece);
  }
  void Append(char c) { Append(std::string_view(&c, 1)); }
  // Counts steps taken: each character of the text, and the characters
  // compared there.
  void Spend(size_t steps) {
    if (steps > m_stepsLeft)
      ThrowZqException(CZqException(__LINE__, __FILE__),
                       "%s - the paths of a rewritten file match its text too often to rewrite it",
                       "ZqVirtualChannel::ProcessMergeRequest");
    m_stepsLeft -= steps;
    m_sinceLook += steps;
    if (m_sinceLook >= kStepsPerLook) {
      m_sinceLook = 0;
      ZqSessionEnd::ThrowIfEnded();
    }
  }
  std::string Take() { return std::move(m_text); }

 private:
  std::string m_text;
  size_t m_stepsLeft;
  size_t m_sinceLook = 0;
};

// A character after which a link's target begins.
bool StartsLinkTarget(char c) { return c == '"' || c == '\'' || c == '=' || c == '('; }

// A character that belongs to a file name.
bool IsNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

// A text of the request as the tree reads it: held there, or spooled as it
// came (SpooledFile::Form::text), where blanks alone read as empty.
class RequestText {
 public:
  static constexpr size_t kPieceLength = 64 * 1024;

  explicit RequestText(std::string held) : m_held(std::move(held)) {}
  explicit RequestText(const SpooledFile* spool) : m_spool(spool) {}
  // The parameter name of the call, spooled or not.
  static RequestText Of(const SoapCallInfo& call, const char* name) {
    const SpooledFile* spool = RequestFile(name);
    return spool != nullptr ? RequestText(spool) : RequestText(Parameter(call, name));
  }

  bool Spooled() const { return m_spool != nullptr; }
  uint64_t Length() const { return m_spool == nullptr ? m_held.size() : m_spool->Blank() ? 0 : m_spool->Size(); }
  bool Empty() const { return Length() == 0; }

  // Up to capacity characters from offset at; 0 at the end.
  size_t Read(uint64_t at, char* buffer, size_t capacity) const {
    const size_t length = static_cast<size_t>(std::min<uint64_t>(capacity, at < Length() ? Length() - at : 0));
    if (m_spool != nullptr)
      return m_spool->ReadAt(at, buffer, length);
    std::memcpy(buffer, m_held.data() + at, length);
    return length;
  }

  // The same text, read side by side a piece at a time.
  bool operator==(const RequestText& other) const {
    if (Length() != other.Length())
      return false;
    if (m_spool == nullptr && other.m_spool == nullptr)
      return m_held == other.m_held;
    std::vector<char> mine(kPieceLength), theirs(kPieceLength);
    for (uint64_t at = 0; at < Length();) {
      const size_t read = Read(at, mine.data(), mine.size());
      if (read == 0 || other.Read(at, theirs.data(), read) != read ||
          std::memcmp(mine.data(), theirs.data(), read) != 0)
        return false;
      at += read;
    }
    return true;
  }

  // LocalFileFromBase64 of the text.
  std::string WriteLocalFile(const std::string& peerPath, FileUtils::TempFileNumbers* numbers) const {
    return m_spool != nullptr ? LocalFileFromSpool(*m_spool, peerPath, numbers)
                              : LocalFileFromBase64(m_held, peerPath, numbers);
  }

  // CBase64::DecodeToString of the text: its bytes up to the first zero byte.
  std::string DecodeToString() const {
    if (m_spool == nullptr)
      return CBase64::DecodeToString(m_held);
    std::string text;
    CBase64PieceDecoder decoder;
    std::vector<char> piece(kPieceLength);
    std::vector<BYTE> bytes(CBase64PieceDecoder::MaxBytes(kPieceLength) + 3);
    // False once a zero byte ended the text.
    auto take = [&text](const BYTE* at, size_t count) {
      const void* zero = std::memchr(at, 0, count);
      text.append(reinterpret_cast<const char*>(at),
                  zero != nullptr ? static_cast<size_t>(static_cast<const BYTE*>(zero) - at) : count);
      return zero == nullptr;
    };
    for (uint64_t at = 0; at < Length();) {
      const size_t read = Read(at, piece.data(), piece.size());
      if (read == 0 || !take(bytes.data(), decoder.Feed(std::string_view(piece.data(), read), bytes.data())))
        return text;
      at += read;
    }
    take(bytes.data(), decoder.Finish(bytes.data()));
    return text;
  }

  // The whole text.
  std::string Whole() const {
    if (m_spool == nullptr)
      return m_held;
    std::string text(Length(), '\0');
    text.resize(Read(0, text.data(), text.size()));
    return text;
  }

 private:
  const SpooledFile* m_spool = nullptr;
  std::string m_held;
};

// The tempFiles list: the texts of its items spooled as it loads a piece at
// a time from a spooled list, else held in the tree.
struct CompanionList {
  XmlDomDocumentPtr document;
  std::vector<std::unique_ptr<SpooledFile>> texts;  // of the root's child elements, in order

  // The text of one child of the root element, the children taken in order:
  // its spool, or the tree's text.
  RequestText TextOf(const XmlDomNodePtr& child, size_t& nextSpooled) const {
    const auto& diverted = document->divertedElements();
    if (nextSpooled < diverted.size() && child->isSameNode(*diverted[nextSpooled].second))
      return RequestText(texts[nextSpooled++].get());
    return RequestText(child->text());
  }
};

// Loads the list as LoadXmlDocument would. A spooled list loads a piece at a
// time, the text of each child element of the root going to a spool of its
// own; a list that does not load so (an item holding more than text, say) is
// loaded whole, which also fails as LoadXmlDocument fails.
CompanionList LoadCompanionList(const RequestText& list) {
  CompanionList companions;
  if (list.Spooled()) {
    companions.document = XmlDomDocument::Create();
    XmlDomTextDiversion diversion;
    diversion.depth = 2;
    diversion.repeats = true;
    diversion.wants = [&companions](const std::string&, const std::string&) {
      companions.texts.push_back(std::make_unique<SpooledFile>(SpooledFile::Form::text));
      return true;
    };
    diversion.beyondAscii = [](const std::string&) { return true; };
    diversion.sink = [&companions](const std::string&, std::string_view piece) {
      return companions.texts.back()->AppendBase64(piece);
    };
    uint64_t at = 0;
    bool failed = false;
    const XmlDomTextSource source = [&](char* buffer, size_t capacity) -> size_t {
      if (failed)
        return 0;
      try {
        const size_t read = list.Read(at, buffer, capacity);
        at += read;
        return read;
      } catch (...) {
        failed = true;
        return 0;
      }
    };
    bool loaded = companions.document->loadXMLPieces(source, kXmlDomMaxTextLength, &diversion) && !failed;
    for (size_t i = 0; loaded && i < companions.texts.size(); ++i)
      loaded = companions.texts[i]->FinishBase64();
    if (loaded && companions.texts.size() == companions.document->divertedElements().size())
      return companions;
    companions.texts.clear();
  }
  companions.document = LoadXmlDocument(list.Whole());
  return companions;
}

struct Companion {
  std::string peerPath;
  std::string localPath;
  RequestText data;
  bool html = false;
};

void RewriteFile(const std::string& path, const std::string& bytes) {
  CFile file(path, CFile::modeCreate | CFile::modeWrite);
  file.Write(bytes.data(), static_cast<UINT>(bytes.size()));
  file.Close();
}

}  // namespace

std::string PointHtmlLinksToLocalCopies(const std::string& text, const std::string& htmlPeerPath,
                                        std::vector<ShippedFile> shipped, const std::string& tempFolder) {
  const PathReplacements replacements(std::move(shipped));
  const std::string folder = FileUtils::GetFilePath(htmlPeerPath);
  RewrittenText rewritten(text.size());
  // A path without a folder part at at, ending where the name does.
  const auto bareNameAt = [&](size_t at, const ShippedFile& path) {
    const size_t end = at + path.first.size();
    return FileUtils::GetFilePath(path.first).empty() && (end == text.size() || !IsNameCharacter(text[end]));
  };
  bool inLink = false;  // after the folder: the rest of its link
  for (size_t at = 0; at < text.size();) {
    size_t steps = 1;
    // A path without a folder part is a link target only as a whole.
    const ShippedFile* file = replacements.LongestAt(
        text, at,
        [&](const ShippedFile& path) {
          if (!FileUtils::GetFilePath(path.first).empty())
            return true;
          return at > 0 && StartsLinkTarget(text[at - 1]) && bareNameAt(at, path);
        },
        steps);
    size_t same = 0;
    if (file == nullptr && !inLink)
      while (same < folder.size() && at + same < text.size() && text[at + same] == folder[same])
        ++same;
    rewritten.Spend(steps + same);
    if (file != nullptr) {
      rewritten.Append(file->second);
      at += file->first.size();
      continue;
    }
    if (!folder.empty() && same == folder.size()) {
      at += folder.size();
      inLink = true;
      // The HTML file's folder, a separator and the whole name of a path
      // without a folder part: that file's local copy.
      if (at + 1 < text.size() && (text[at] == '\\' || text[at] == '/')) {
        size_t compared = 0;
        file = replacements.LongestAt(
            text, at + 1, [&](const ShippedFile& path) { return bareNameAt(at + 1, path); }, compared);
        rewritten.Spend(compared);
        if (file != nullptr) {
          rewritten.Append(file->second);
          at += 1 + file->first.size();
          continue;
        }
      }
      rewritten.Append(tempFolder);
      // The temporary folder ends with its separator; the link's own goes.
      if (!tempFolder.empty() && tempFolder.back() == '/' && at < text.size() && (text[at] == '\\' || text[at] == '/'))
        ++at;
      continue;
    }
    const char c = text[at++];
    if (inLink && EndsLink(c))
      inLink = false;
    rewritten.Append(inLink && c == '\\' ? '/' : c);
  }
  return rewritten.Take();
}

std::string PointMergeDataToLocalCopies(const std::string& mergeData, std::vector<ShippedFile> shipped) {
  // Field codes name a file by its path followed by the tag's "}".
  for (ShippedFile& file : shipped)
    if (!file.first.empty()) {
      file.first += '}';
      file.second += '}';
    }
  const PathReplacements replacements(std::move(shipped));
  RewrittenText rewritten(mergeData.size());
  for (size_t at = 0; at < mergeData.size();) {
    size_t steps = 1;
    const ShippedFile* file = replacements.LongestAt(
        mergeData, at, [](const ShippedFile&) { return true; }, steps);
    rewritten.Spend(steps);
    if (file != nullptr) {
      rewritten.Append(file->second);
      at += file->first.size();
    } else {
      rewritten.Append(mergeData[at++]);
    }
  }
  return rewritten.Take();
}

SoapRequestResult ProcessMergeRequest(const SoapCallInfo& call, const std::string& version) {
  // The texts of the template, the merge data and the companion list may
  // have been spooled as they came; then they are read from there a piece
  // at a time, and compared as texts, as they came.
  const RequestText templateBytes = RequestText::Of(call, "templateBytes");
  const RequestText mergeInfoBytes = RequestText::Of(call, "mergeInfoBytes");
  const std::string saveFilePathName = Parameter(call, "saveFilePathName");
  DeleteList deleteList;
  // Companion files often share one name (the same picture from many
  // folders): each next one is looked for after the last one's number.
  FileUtils::TempFileNumbers numbers;

  const std::string localTemplate =
      templateBytes.WriteLocalFile(FormatString("ZqTsAddin_WordTemplate_%08X.tmp", GetTickCount()), &numbers);
  deleteList.Add(localTemplate);
  std::string mergeData = mergeInfoBytes.DecodeToString();

  const RequestText tempFiles = RequestText::Of(call, "tempFiles");
  if (!tempFiles.Empty()) {
    const CompanionList list = LoadCompanionList(tempFiles);
    std::vector<Companion> companions;
    const XmlDomNodePtr root = list.document->documentElement();
    size_t nextSpooled = 0;
    for (XmlDomNodePtr child = root ? root->firstChild() : nullptr; child; child = child->nextSibling()) {
      const std::optional<std::string> filePath = child->getAttribute("filePath");
      if (!filePath)
        _com_raise_error(DISP_E_TYPEMISMATCH);
      RequestText data = list.TextOf(child, nextSpooled);
      if (data == templateBytes || data == mergeInfoBytes)
        continue;
      Companion companion{*filePath, data.WriteLocalFile(*filePath, &numbers), std::move(data), IsHtmlPath(*filePath)};
      deleteList.Add(companion.localPath);
      companions.push_back(std::move(companion));
    }
    const std::string tempFolder = FileUtils::GetTempFolderPath();
    std::vector<ShippedFile> shipped;
    for (const Companion& companion : companions)
      shipped.emplace_back(companion.peerPath, companion.localPath);
    mergeData = PointMergeDataToLocalCopies(mergeData, shipped);
    for (const Companion& html : companions)
      if (html.html)
        RewriteFile(html.localPath,
                    PointHtmlLinksToLocalCopies(html.data.DecodeToString(), html.peerPath, shipped, tempFolder));
  }

  std::string mergeDataPath;
  {
    CFile file = FileUtils::CreateTempFile(std::string(), std::string(), &mergeDataPath, FALSE, kNormalAttributes);
    if (!file.IsOpen())
      ThrowZqException(CZqException(335, __FILE__), "%s - Temp file handle is null, last error code: %li",
                       "ZqVirtualChannel::ProcessMergeRequest", static_cast<long>(GetLastError()));
    deleteList.Add(mergeDataPath);
    try {
      file.Write(mergeData.data(), static_cast<UINT>(mergeData.size()));
      file.Close();
    } catch (const CFileException&) {
      file.Abort();
      ThrowZqException(CZqException(339, __FILE__), "%s - WriteFile failed, last error code: %li",
                       "ZqVirtualChannel::ProcessMergeRequest", static_cast<long>(GetLastError()));
    }
  }

  return WithLocalFile(CreateEmptyLocalFile(saveFilePathName), [&](auto& result) {
    result.remoteFilePath = saveFilePathName;
    // The sender always writes a decimal; leading digits count, as ever.
    const VARIANT flagsText = MakeVariantText(Parameter(call, "mergeFlags"));
    LONG flags = AsLong(flagsText) | mfSaveDocument;
    const int32_t major = GetMajorVersion(version);
    const int32_t minor = GetMinorVersion(version);
    const bool current = major >= 124 || (major == 123 && minor >= 316);
    if (!current)
      flags |= mfHideWord;

    std::shared_ptr<CGenericWordProcessorApp> app = NewWordApplication();
    const MergeTarget target = MergeTargetFromText(Parameter(call, "mergeTo"));
    const bool ok = FalseOnSilentFailure([&] {
      return app->Merge(localTemplate, mergeDataPath, deleteList.Files(), result.localFile, target, flags,
                        Parameter(call, "emailSubject"), MergeProgressCallback());
    });
    deleteList.DeleteAll();

    SoapEnvelopeWriter answer(WordProcessorListenerNamespace, "MergeResponse");
    answer.Parameter("mergeResult", ok ? "true" : "false");
    answer.Parameter("filePath", saveFilePathName.c_str());
    answer.Base64FileParameter("fileData", result.localFile);
    result.codedResponse = answer.Finish();
    // Word shown to a current caller stays with the user, who may save the
    // merged document; hidden, printing or e-mailing Word has nothing to send back.
    if (current && ok && !(flags & (mfPrintAndQuit | mfHideWord)) && target != mtEMail) {
      result.listenForSave = TRUE;
      result.wordProcessorApp = app;
    }
  });
}

SoapRequestResult ProcessLoadTemplateMergeFieldsRequest(const SoapCallInfo& call, const std::string&) {
  const ScopedLocalFile templateFile(LocalFileFromParameter(call, "templateBytes"));
  CStringSortedArrayNoCase fields;
  GetWordTemplateMergeFields(templateFile.Path(), fields, GetSoapParameter(call.parameters, "templateExtension"));
  std::string items;
  for (int i = 0; i < fields.GetSize(); ++i)
    items += FormatString("<%s>%s</%s>\n", "field", EscapeXml(fields[i].c_str()).c_str(), "field");
  SoapRequestResult result;
  result.response = BuildSoapEnvelopeWithBody(WordProcessorListenerNamespace, "LoadTemplateMergeFieldsResponse",
                                              FormatString("<fields>%s</fields>", items.c_str()));
  return result;
}

}  // namespace ZqVirtualChannel
