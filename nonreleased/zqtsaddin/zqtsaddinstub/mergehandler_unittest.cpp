// Tests of the Merge handler in-process with a scripted Word: flags and versions, failures, and HTML links.
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "libraries/zqdatautilitieslib/base64.h"
#include "libraries/zqsystemutilitieslib/fileutils.h"
#include "libraries/zqwendmarksharedlib/zqxmlutils.h"
#include "libraries/zqwordprocessorlib/wordtest_testing.h"
#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapdecode.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/answertext_testing.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/localfiles.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/mergerequesthandlers.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/requestdispatcher.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/zqtsaddinstubutils.h"
#include "platform/file/filesystem.h"
#include "platform/sessionend/sessionend_testing.h"
#include "platform/wintypes/asciitext.h"
#include "platform/word/documentfile.h"

namespace {

using ZqVirtualChannel::PointHtmlLinksToLocalCopies;
using ZqVirtualChannel::ShippedFile;

TEST(MergeHtmlLinks, PointToTheLocalCopiesOfTheShippedFiles) {
  const std::string html = "C:\\Letters\\page.htm";
  const std::vector<ShippedFile> shipped = {
      {"C:\\Letters\\page.htm", "/tmp/zq-1/page.htm"},
      {"C:\\Letters\\logo.png", "/tmp/zq-1/logo1.png"},  // renamed: the name was taken
      {"C:\\Letters\\logo.png.bak", "/tmp/zq-1/logo.png.bak"},
      {"D:\\Other\\chart.gif", "/tmp/zq-1/chart.gif"},
  };
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      // A shipped file's link names its local copy, also when it was renamed
      // and when another shipped path begins with it.
      {"<img src=\"C:\\Letters\\logo.png\">", "<img src=\"/tmp/zq-1/logo1.png\">"},
      {"<a href='C:\\Letters\\logo.png.bak'>", "<a href='/tmp/zq-1/logo.png.bak'>"},
      // A shipped file from another folder too.
      {"<img src=\"D:\\Other\\chart.gif\">", "<img src=\"/tmp/zq-1/chart.gif\">"},
      // Anything else in the HTML file's folder moves to the temporary folder,
      // with "/" between the parts of the rest of its link.
      {"<img src=\"C:\\Letters\\img\\x.png\" alt=\"a\\b\">", "<img src=\"/tmp/zq-1/img/x.png\" alt=\"a\\b\">"},
      {"C:\\Letters\\a.png C:\\Letters\\b.png", "/tmp/zq-1/a.png /tmp/zq-1/b.png"},
      // Text that names no folder of the request stays.
      {"<p>C:\\Elsewhere\\x.png</p>", "<p>C:\\Elsewhere\\x.png</p>"},
      {"", ""},
  };
  // A shipped file without a path on the calling side replaces nothing.
  EXPECT_EQ(PointHtmlLinksToLocalCopies("<img src=\"x.png\">", html, {{"", "/tmp/zq-1/zqtp.tmp"}}, "/tmp/zq-1/"),
            "<img src=\"x.png\">");
  for (const Case& c : cases)
    EXPECT_EQ(PointHtmlLinksToLocalCopies(c.text, html, shipped, "/tmp/zq-1/"), c.expected) << c.text;
}

// A companion named without a folder is the file beside the page: a link is
// its own only when it is the bare name as a whole or the page's folder
// followed by the name, and then it names the local copy once.
TEST(MergeHtmlLinks, ACompanionWithoutAFolderIsPointedToOnlyWhereTheLinkIsItsOwn) {
  const std::vector<ShippedFile> shipped = {{"logo.png", "/tmp/zq-1/logo1.png"}};
  struct Case {
    const char* page;
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      // The whole link target.
      {"C:\\L\\page.htm", "<img src=\"logo.png\">", "<img src=\"/tmp/zq-1/logo1.png\">"},
      {"C:\\L\\page.htm", "<img src='logo.png'><img src=logo.png>",
       "<img src='/tmp/zq-1/logo1.png'><img src=/tmp/zq-1/logo1.png>"},
      {"C:\\L\\page.htm", "url(logo.png)", "url(/tmp/zq-1/logo1.png)"},
      {"page.htm", "<img src=\"logo.png\">", "<img src=\"/tmp/zq-1/logo1.png\">"},
      // The page's own folder followed by the name: once.
      {"C:\\L\\page.htm", "<img src=\"C:\\L\\logo.png\">", "<img src=\"/tmp/zq-1/logo1.png\">"},
      {"C:\\L\\page.htm", "<img src=\"C:\\L/logo.png\">", "<img src=\"/tmp/zq-1/logo1.png\">"},
      {"C:\\L\\page.htm", "C:\\L\\logo.png", "/tmp/zq-1/logo1.png"},
      // Within a URL, after another folder, or more of a name: not the companion.
      {"C:\\L\\page.htm", "<img src=\"http://example.com/img/logo.png\">",
       "<img src=\"http://example.com/img/logo.png\">"},
      {"C:\\L\\page.htm", "<img src=\"page_files/logo.png\">", "<img src=\"page_files/logo.png\">"},
      {"C:\\L\\page.htm", "<img src=\"page_files\\logo.png\">", "<img src=\"page_files\\logo.png\">"},
      {"C:\\L\\page.htm", "<img src=\"C:\\L\\sub\\logo.png\">", "<img src=\"/tmp/zq-1/sub/logo.png\">"},
      {"C:\\L\\page.htm", "<img src=\"C:\\L\\logo.png.bak\">", "<img src=\"/tmp/zq-1/logo.png.bak\">"},
      {"C:\\L\\page.htm", "<img src=\"mylogo.png\"> logo.png", "<img src=\"mylogo.png\"> logo.png"},
      {"page.htm", "<img src=\"C:\\L\\logo.png\">", "<img src=\"C:\\L\\logo.png\">"},
      // The page's folder and a separator at the very end.
      {"C:\\L\\page.htm", "C:\\L\\", "/tmp/zq-1/"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PointHtmlLinksToLocalCopies(c.text, c.page, shipped, "/tmp/zq-1/"), c.expected)
        << c.text << " of " << c.page;
}

TEST(MergeHtmlLinks, ATemporaryFolderThatHoldsThePeerFolderEndsTheReplacement) {
  // The inserted folder holds the text searched for: the search goes on after it.
  EXPECT_EQ(PointHtmlLinksToLocalCopies("/a/x.png /a/y.png", "/a/p.htm", {}, "/a/a/"), "/a/a/x.png /a/a/y.png");
  // An HTML file named without a folder has no folder to replace.
  EXPECT_EQ(PointHtmlLinksToLocalCopies("x\\y.png", "page.htm", {}, "/tmp/zq-1/"), "x\\y.png");
}

// The rewrites as they were, one replacement over the whole text after the
// other: the reference for inputs whose replacements do not overlap.
std::string RewrittenHtmlOfOld(std::string text, const std::string& htmlPeerPath, std::vector<ShippedFile> shipped,
                               const std::string& tempFolder) {
  const auto endsLink = [](char c) {
    return c == '"' || c == '\'' || c == '<' || c == '>' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ')';
  };
  std::sort(shipped.begin(), shipped.end(),
            [](const ShippedFile& a, const ShippedFile& b) { return a.first.size() > b.first.size(); });
  for (const ShippedFile& file : shipped)
    if (!file.first.empty())
      ZqAscii::ReplaceAll(text, file.first, file.second);
  const std::string folder = FileUtils::GetFilePath(htmlPeerPath);
  if (folder.empty())
    return text;
  for (size_t at = text.find(folder); at != std::string::npos; at = text.find(folder, at)) {
    text.replace(at, folder.size(), tempFolder);
    size_t rest = at + tempFolder.size();
    if (!tempFolder.empty() && tempFolder.back() == '/' && rest < text.size() &&
        (text[rest] == '\\' || text[rest] == '/'))
      text.erase(rest, 1);
    for (; rest < text.size() && !endsLink(text[rest]); ++rest)
      if (text[rest] == '\\')
        text[rest] = '/';
    at = rest;
  }
  return text;
}

std::string RewrittenMergeDataOfOld(std::string mergeData, const std::vector<ShippedFile>& shipped) {
  for (const ShippedFile& file : shipped)
    ZqAscii::ReplaceAll(mergeData, file.first + "}", file.second + "}");
  return mergeData;
}

TEST(MergeOnePass, InputsThatDoNotOverlapGiveTheOldTexts) {
  const std::string folder = "/tmp/zq-1/";
  const std::vector<ShippedFile> shipped = {
      {"C:\\Letters\\page.htm", "/tmp/zq-1/page.htm"},
      {"C:\\Letters\\logo.png", "/tmp/zq-1/logo1.png"},
      {"C:\\Letters\\logo.png.bak", "/tmp/zq-1/logo.png.bak"},
      {"D:\\Other\\chart.gif", "/tmp/zq-1/chart.gif"},
      {"note.rtf", "/tmp/zq-1/note.rtf"},
  };
  const char* const htmls[] = {
      "<img src=\"C:\\Letters\\logo.png\"><a href='C:\\Letters\\logo.png.bak'>C:\\Letters\\logo.png</a>",
      "<img src=\"D:\\Other\\chart.gif\"> <img src=\"C:\\Letters\\img\\x.png\" alt=\"a\\b\">",
      "<p>C:\\Elsewhere\\x.png</p><a href=\"note.rtf\">notes</a>url(note.rtf)",
      "C:\\Letters\\a.png C:\\Letters\\b.png\r\nC:\\Letters\\sub\\c.png",
      "",
  };
  for (const char* html : htmls)
    for (const char* page : {"C:\\Letters\\page.htm", "page.htm"})
      EXPECT_EQ(PointHtmlLinksToLocalCopies(html, page, shipped, folder),
                RewrittenHtmlOfOld(html, page, shipped, folder))
          << html << " of " << page;

  const char* const mergeData[] = {
      "Name,Narrative\r\nAnn,{ZQRTF C:\\Letters\\logo.png}{ZQIMAGE C:\\Letters\\logo.png.bak}\r\n"
      "Bob,{ZQIMAGE D:\\Other\\chart.gif}{ZQRTF note.rtf} C:\\Letters\\logo.png{ZQRTF D:\\Other\\chart.gif}}\r\n",
      "no field codes } at all }}",
      "",
  };
  for (const char* data : mergeData)
    EXPECT_EQ(ZqVirtualChannel::PointMergeDataToLocalCopies(data, shipped), RewrittenMergeDataOfOld(data, shipped))
        << data;
}

TEST(MergeOnePass, OverlappingPathsInsertEachLocalPathOnce) {
  // Companions named by single characters of the local paths: each link
  // names its local copy once, and words are left alone.
  const std::vector<ShippedFile> letters = {{"t", "/tmp/zq-1/t"}, {"m", "/tmp/zq-1/m"}, {"p", "/tmp/zq-1/p"}};
  EXPECT_EQ(
      PointHtmlLinksToLocalCopies("<img src=\"t\"><a href=m>temp</a> url(p) x/t", "page.htm", letters, "/tmp/zq-1/"),
      "<img src=\"/tmp/zq-1/t\"><a href=/tmp/zq-1/m>temp</a> url(/tmp/zq-1/p) x/t");
  // The longest path that matches wins, and what was inserted is never searched.
  const std::vector<ShippedFile> nested = {{"C:\\a", "/tmp/zq-1/a"}, {"C:\\a\\b", "/tmp/zq-1/C:\\a"}};
  EXPECT_EQ(PointHtmlLinksToLocalCopies("C:\\a\\b C:\\a", "x.htm", nested, "/tmp/zq-1/"),
            "/tmp/zq-1/C:\\a /tmp/zq-1/a");

  struct Case {
    const char* name;
    std::vector<ShippedFile> shipped;
    const char* data;
    const char* expected;
  };
  const Case cases[] = {
      {"empty paths replace nothing",
       {{"", "/tmp/zq-1/zqtp1.tmp"}, {"", "/tmp/zq-1/zqtp2.tmp"}, {"a", "/tmp/zq-1/a"}},
       "}}{ZQRTF a}}",
       "}}{ZQRTF /tmp/zq-1/a}}"},
      {"a local path that ends with the peer path",
       {{"x.rtf", "/tmp/zq-1/x.rtf"}, {"x.rtf", "/tmp/zq-1/x1.rtf"}},
       "{ZQRTF x.rtf}",
       "{ZQRTF /tmp/zq-1/x.rtf}"},
      {"the longest path that ends at the brace",
       {{"b.rtf", "/tmp/zq-1/b.rtf"}, {"C:\\b.rtf", "/tmp/zq-1/b1.rtf"}},
       "{ZQRTF C:\\b.rtf}{ZQRTF b.rtf}",
       "{ZQRTF /tmp/zq-1/b1.rtf}{ZQRTF /tmp/zq-1/b.rtf}"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ZqVirtualChannel::PointMergeDataToLocalCopies(c.data, c.shipped), c.expected) << c.name;
}

TEST(MergeOnePass, RewritesStopAtTheSessionEndAndAtTheirLength) {
  const std::string long_text(1 << 20, '}');
  {
    ZqSessionEnd::ScopedSessionEnd ended;
    EXPECT_THROW(PointHtmlLinksToLocalCopies(long_text, "C:\\a\\p.htm", {{"C:\\a\\x", "/x"}}, "/tmp/zq-1/"),
                 ZqSessionEnd::SessionEndedError);
    EXPECT_THROW(ZqVirtualChannel::PointMergeDataToLocalCopies(long_text, {{"a", "/a"}}),
                 ZqSessionEnd::SessionEndedError);
  }
  // A short path repeated stands for a long one: the text may grow only so far.
  const std::string longPath(4 << 20, 'x');
  std::string repeated;
  for (size_t i = 0; i * longPath.size() <= ZqVirtualChannel::kMaxRewrittenLength; ++i)
    repeated += "a}";
  EXPECT_THROW(ZqVirtualChannel::PointMergeDataToLocalCopies(repeated, {{"a", longPath}}), CZqException);
  // Text that repeats the beginning of a long path, never all of it: each
  // place would compare the whole path, so the rewrite gives up instead.
  const std::string almost(1 << 20, 'a');
  const std::vector<ShippedFile> longPaths = {{std::string(100000, 'a') + "b", "/b"}};
  EXPECT_THROW(ZqVirtualChannel::PointMergeDataToLocalCopies(almost, longPaths), CZqException);
  EXPECT_THROW(PointHtmlLinksToLocalCopies(almost, "p.htm", longPaths, "/tmp/zq-1/"), CZqException);
  EXPECT_THROW(PointHtmlLinksToLocalCopies(almost, longPaths[0].first + "\\p.htm", {}, "/tmp/zq-1/"), CZqException);
}

std::string Base64(const std::string& bytes) {
  return CBase64::Encode(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), false);
}

class MergeRequestTest : public WordTest {
 protected:
  MergeRequestTest() {
    Word::DocumentFile file;
    file.text = "Dear \xABName\xBB";
    file.fields = {{"main", Word::kFieldMergeField, 5, 6, "MERGEFIELD Name"}};
    templateBytes = Base64(Word::SerializeDocumentFile(file));
  }
  SoapRequestResult Send(const std::string& version, const char* mergeTo, const char* flags,
                         const std::string& tempFiles = std::string()) {
    const std::string soap =
        BuildSoapEnvelope(WordProcessorStubNamespace, "Merge", "templateBytes", templateBytes.c_str(), "mergeInfoBytes",
                          Base64("Name,Person_Email_Internal\r\nAnn,ann@example.org\r\n").c_str(), "saveFilePathName",
                          "C:\\Letters\\merged.doc", "mergeTo", mergeTo, "mergeFlags", flags, "emailSubject", "Hello",
                          "tempFiles", tempFiles.c_str(), nullptr);
    return ZqVirtualChannel::ProcessSoapRequest("abc123", ZqVirtualChannel::LoadSoapXml(soap, kMaxRequestSoapLength),
                                                version);
  }
  // The files left in the private temporary folder and its subfolders.
  std::vector<std::string> LocalFiles() const {
    std::vector<std::string> names;
    const std::filesystem::path folder = scratch / ("zq-" + std::to_string(geteuid()));
    if (std::filesystem::exists(folder))
      for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (!entry.is_directory())
          names.push_back(entry.path().string());
    return names;
  }
  bool Journaled(const std::string& part) const {
    for (const std::string& line : Journal())
      if (line.find(part) != std::string::npos)
        return true;
    return false;
  }

  std::string templateBytes;
};

TEST_F(MergeRequestTest, VersionTargetAndFlagsDecideWhetherTheWorkerListens) {
  struct Case {
    const char* version;
    const char* mergeTo;
    const char* flags;
    bool listen;
    bool printed;
    bool hidden;  // Word's last visibility set by the merge is "hidden"
  };
  const Case cases[] = {
      {"123.316.0.0", "mtNewDocument", "0", true, false, false},
      {"124.0.0.0", "mtNewDocument", "0", true, false, false},
      {"123.315.0.0", "mtNewDocument", "0", false, false, true},  // an older caller gets Word hidden
      {"122.999.0.0", "mtNewDocument", "0", false, false, true},
      {"123.316.0.0", "mtNewDocument", "16", false, false, true},    // mfHideWord
      {"123.316.0.0", "mtNewDocument", "8", false, true, false},     // mfPrintAndQuit
      {"123.316.0.0", "mtNewDocument", "8abc", false, true, false},  // leading digits count
      {"123.316.0.0", "mtNewDocument", "abc", true, false, false},   // no digits: 0
      {"123.316.0.0", "mtEMail", "0", false, false, false},          // e-mail leaves nothing to send back
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + " " + c.mergeTo + " " + c.flags);
    Start();
    SoapRequestResult result = Send(c.version, c.mergeTo, c.flags);
    const SoapCallInfo answer =
        ZqVirtualChannel::GetSoapCallInfo(ZqVirtualChannel::LoadSoapXml(AnswerText(result), kMaxRequestSoapLength));
    EXPECT_EQ(answer.name, "MergeResponse");
    EXPECT_EQ(ZqVirtualChannel::GetSoapParameter(answer.parameters, "mergeResult"), "true");
    EXPECT_EQ(ZqVirtualChannel::GetSoapParameter(answer.parameters, "filePath"), "C:\\Letters\\merged.doc");
    EXPECT_EQ(result.remoteFilePath, "C:\\Letters\\merged.doc");
    EXPECT_EQ(static_cast<bool>(result.listenForSave), c.listen);
    EXPECT_EQ(static_cast<bool>(result.wordProcessorApp), c.listen);
    EXPECT_EQ(Journaled("Document.PrintOut"), c.printed);
    std::string lastVisible;
    for (const std::string& line : Journal())
      if (line.find("Application.Visible put") != std::string::npos)
        lastVisible = line;
    if (c.hidden) {
      EXPECT_EQ(lastVisible, "1 Application.Visible put VT_BOOL:false");
    }
    // Only the merged file is left, and it goes with the record.
    EXPECT_EQ(LocalFiles(), std::vector<std::string>{result.localFile});
    result.wordProcessorApp.reset();
    ASSERT_TRUE(ZqFile::DeleteFile(result.localFile));
  }
}

TEST_F(MergeRequestTest, AFailedRequestLeavesNoFile) {
  const std::string shipped =
      "<tempFiles><tempFile filePath=\"C:\\Peer\\a.rtf\">" + Base64("{\\rtf1 A}") + "</tempFile></tempFiles>";
  struct Case {
    const char* mergeTo;
    std::string tempFiles;
    std::string outcome;  // how it begins
  };
  const Case cases[] = {
      {"mtemail", shipped, "CZqException"},
      {"", shipped, "CZqException"},
      {"mtNewDocument", "<tempFiles><tempFile>" + Base64("x") + "</tempFile></tempFiles>", "_com_error -2147352571"},
      {"mtNewDocument", "<tempFiles><tempFile", "CZqException"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tempFiles);
    Start();
    const std::string outcome = Outcome([&] { Send("123.316.0.0", c.mergeTo, "0", c.tempFiles); });
    EXPECT_EQ(outcome.substr(0, c.outcome.size()), c.outcome) << outcome;
    EXPECT_TRUE(LocalFiles().empty()) << LocalFiles().front();
  }
  Start();
  EXPECT_NE(Outcome([&] { Send("123.316.0.0", "mtemail", "0"); }).find("Invalid merge target: mtemail"),
            std::string::npos);
}

// How one request went: its answer or failure, what Word was asked, the log
// lines and the files left.
struct MergeRun {
  std::string outcome;
  std::string response;
  std::vector<std::string> journal;
  std::vector<std::string> log;
  std::vector<std::string> files;
  bool operator==(const MergeRun&) const = default;
};

class SpooledMergeTest : public MergeRequestTest {
 protected:
  // A template whose narrative field takes the companion files the merge data names.
  SpooledMergeTest() {
    Word::DocumentFile file;
    file.text = "Dear \xABName\xBB: \xABNarrative\xBB.";
    file.fields = {{"main", Word::kFieldMergeField, 5, 6, "MERGEFIELD Name"},
                   {"main", Word::kFieldMergeField, 13, 11, "MERGEFIELD Narrative"}};
    templateBytes = Base64(Word::SerializeDocumentFile(file));
  }

  // The request with only the parameters given, each value escaped for XML.
  static std::string Soap(const std::vector<std::pair<std::string, std::string>>& parameters) {
    std::string body;
    for (const auto& [name, value] : parameters)
      body += "<" + name + ">" + EscapeXml(value.c_str()) + "</" + name + ">\r\n";
    return BuildSoapEnvelopeWithBody(WordProcessorStubNamespace, "Merge", body);
  }

  // The request loaded whole, or a piece at a time as the worker loads a
  // compressed request (then spooled tells whether it loaded so).
  MergeRun Serve(const std::string& soap, bool inPieces, bool* spooled = nullptr) {
    Start();
    ZqVirtualChannel::SoapDecodedBody request;
    if (inPieces) {
      request = ZqVirtualChannel::DecodeSoapBody(ZqVirtualChannel::CompressAndEncodeSoapCall(soap),
                                                 {.maxTextLength = kMaxRequestSoapLength,
                                                  .fileElements = ZqVirtualChannel::IsRequestFileElement,
                                                  .textElements = ZqVirtualChannel::IsRequestTextElement});
      *spooled = request.inPieces && !request.files.empty();
    } else {
      request.document = ZqVirtualChannel::LoadSoapXml(soap, kMaxRequestSoapLength);
    }
    const XmlDomDocumentPtr doc = request.document;
    const ZqVirtualChannel::ScopedRequestFiles files(&request.files);
    const size_t logged = LogLines().size();
    MergeRun run;
    SoapRequestResult result;
    run.outcome = Outcome([&] { result = ZqVirtualChannel::ProcessSoapRequest("abc123", doc, "123.315.0.0"); });
    run.response = AnswerText(result);
    run.journal = Journal();
    const std::vector<std::string> lines = LogLines();
    run.log.assign(lines.begin() + static_cast<std::ptrdiff_t>(std::min(logged, lines.size())), lines.end());
    // The merged file goes with the record; nothing else may be left.
    if (!result.localFile.empty()) {
      EXPECT_TRUE(ZqFile::DeleteFile(result.localFile));
    }
    run.files = LocalFiles();
    return run;
  }
};

// A Merge request whose template, merge data and companion list were spooled
// as they came answers as the same request loaded whole: the companions that
// are skipped because their text equals the template's or the merge data's
// are the same, the text compared as it came (not the bytes it decodes to),
// and a list that does not load fails with the same text.
TEST_F(SpooledMergeTest, SpooledTextsAnswerAsTheWholeRequest) {
  const std::string alpha = Base64("{\\rtf1 Alpha}"), beta = Base64("{\\rtf1 Beta}");
  const std::string mergeInfo =
      Base64("Name,Narrative\r\nAnn,{ZQRTF C:\\Peer\\a.rtf}{ZQRTF C:\\Peer\\b.rtf}{ZQRTF C:\\Peer\\page.htm}\r\n");
  auto item = [](const std::string& path, const std::string& text) {
    return "<tempFile filePath=\"" + path + "\">" + text + "</tempFile>\r\n";
  };
  auto list = [](const std::string& items) { return "<tempFiles>" + items + "</tempFiles>"; };
  const std::string both = list(item("C:\\Peer\\a.rtf", alpha) + item("C:\\Peer\\b.rtf", beta));
  // Texts that decode to the template's bytes without being its text.
  std::string broken = templateBytes;
  broken.insert(8, "\r\n");
  std::string spaced = templateBytes + " ";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> parameters;  // besides the fixed ones
  };
  const Case cases[] = {
      {"no companions", {{"templateBytes", templateBytes}, {"mergeInfoBytes", mergeInfo}}},
      {"two companions", {{"templateBytes", templateBytes}, {"mergeInfoBytes", mergeInfo}, {"tempFiles", both}}},
      {"a companion that is the template and one that is the merge data",
       {{"templateBytes", templateBytes},
        {"mergeInfoBytes", mergeInfo},
        {"tempFiles", list(item("C:\\Peer\\a.rtf", templateBytes) + item("C:\\Peer\\b.rtf", mergeInfo) +
                           item("C:\\Peer\\c.rtf", beta))}}},
      {"companions with the template's bytes in other texts",
       {{"templateBytes", templateBytes},
        {"mergeInfoBytes", mergeInfo},
        {"tempFiles", list(item("C:\\Peer\\a.rtf", broken) + item("C:\\Peer\\b.rtf", spaced))}}},
      {"a template text with line breaks, shipped again as it is",
       {{"templateBytes", broken},
        {"mergeInfoBytes", mergeInfo},
        {"tempFiles", list(item("C:\\Peer\\a.rtf", broken))}}},
      {"a companion that differs from the template in its last character only",
       {{"templateBytes", templateBytes},
        {"mergeInfoBytes", mergeInfo},
        {"tempFiles", list(item("C:\\Peer\\a.rtf", templateBytes.substr(0, templateBytes.size() - 1) + "*"))}}},
      {"bad base64 everywhere",
       {{"templateBytes", "!!*?QQ"},
        {"mergeInfoBytes", "%%%%"},
        {"tempFiles", list(item("C:\\Peer\\a.rtf", "*&#13;=") + item("C:\\Peer\\b.rtf", "!!*?QQ"))}}},
      {"no template and no merge data, blank and empty companions",
       {{"tempFiles", list(item("C:\\Peer\\a.rtf", " \r\n\t") + item("C:\\Peer\\b.rtf", "") +
                           "<tempFile filePath=\"C:\\Peer\\c.rtf\"/>")}}},
      {"empty template, blank companion",
       {{"templateBytes", ""}, {"mergeInfoBytes", mergeInfo}, {"tempFiles", list(item("C:\\Peer\\a.rtf", "  "))}}},
      {"a blank list", {{"templateBytes", templateBytes}, {"mergeInfoBytes", mergeInfo}, {"tempFiles", " \r\n "}}},
      {"one name twice",
       {{"templateBytes", templateBytes},
        {"mergeInfoBytes", mergeInfo},
        {"tempFiles", list(item("C:\\Peer\\a.rtf", alpha) + item("D:\\a.rtf", beta))}}},
      {"an HTML companion and the file it links to",
       {{"templateBytes", templateBytes},
        {"mergeInfoBytes", mergeInfo},
        {"tempFiles",
         list(item("C:\\Peer\\page.htm", Base64("<img src=\"C:\\Peer\\a.rtf\"><img src=\"C:\\Peer\\x\\y.png\">")) +
              item("C:\\Peer\\a.rtf", alpha))}}},
      {"a companion that holds markup",
       {{"templateBytes", templateBytes},
        {"mergeInfoBytes", mergeInfo},
        {"tempFiles", list("<tempFile filePath=\"C:\\Peer\\a.rtf\">" + alpha.substr(0, 4) + "<b>" + alpha.substr(4) +
                           "</b></tempFile>")}}},
      {"a comment in the list",
       {{"templateBytes", templateBytes},
        {"mergeInfoBytes", mergeInfo},
        {"tempFiles", "<tempFiles><!-- c --></tempFiles>"}}},
      {"a companion without its path",
       {{"templateBytes", templateBytes},
        {"mergeInfoBytes", mergeInfo},
        {"tempFiles", list("<tempFile>" + alpha + "</tempFile>")}}},
      {"a list that is not XML",
       {{"templateBytes", templateBytes}, {"mergeInfoBytes", mergeInfo}, {"tempFiles", "<tempFiles><tempFile"}}},
      {"a list with a DOCTYPE",
       {{"templateBytes", templateBytes}, {"mergeInfoBytes", mergeInfo}, {"tempFiles", "<!DOCTYPE t><tempFiles/>"}}},
      {"a list after its end",
       {{"templateBytes", templateBytes}, {"mergeInfoBytes", mergeInfo}, {"tempFiles", both + "<x/>"}}},
      {"paths and texts beyond ASCII",
       {{"templateBytes", templateBytes + "\xe9"},
        {"mergeInfoBytes", Base64("Name,Narrative\r\nAnn,{ZQRTF C:\\Peer\\\xe9t\xe9.rtf}{ZQRTF C:\\Peer\\b.rtf}\r\n")},
        {"tempFiles", list(item("C:\\Peer\\\xe9t\xe9.rtf", alpha) + item("C:\\Peer\\a.rtf", templateBytes + "\xe9") +
                           item("C:\\Peer\\b.rtf", templateBytes + "\xfc"))}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::string>> parameters = c.parameters;
    parameters.insert(parameters.end(), {{"saveFilePathName", "C:\\Letters\\merged.doc"},
                                         {"mergeTo", "mtNewDocument"},
                                         {"mergeFlags", "0"},
                                         {"emailSubject", "Hello"}});
    const std::string soap = Soap(parameters);
    const MergeRun whole = Serve(soap, false);
    bool spooled = false;
    const MergeRun inPieces = Serve(soap, true, &spooled);
    EXPECT_TRUE(spooled);
    EXPECT_EQ(inPieces.outcome, whole.outcome);
    EXPECT_TRUE(inPieces.response == whole.response);
    EXPECT_EQ(inPieces.journal, whole.journal);
    EXPECT_EQ(inPieces.log, whole.log);
    EXPECT_EQ(inPieces.files, whole.files);
    EXPECT_TRUE(inPieces.files.empty());
  }
}

// Companion files of one name from many folders get the names they always
// got, numbered in turn past a name someone else holds, and the merge data
// points each field at its own copy.
TEST_F(SpooledMergeTest, CompanionsOfOneNameAreNumberedInTurn) {
  constexpr int kCompanions = 6;
  std::string items, fields;
  for (int i = 0; i < kCompanions; ++i) {
    const std::string path = "C:\\Peer\\" + std::to_string(i) + "\\photo.png";
    items += "<tempFile filePath=\"" + path + "\">" + Base64("picture " + std::to_string(i)) + "</tempFile>\r\n";
    fields += "{ZQRTF " + path + "}";
  }
  const std::string soap = Soap({{"templateBytes", templateBytes},
                                 {"mergeInfoBytes", Base64("Name,Narrative\r\nAnn," + fields + "\r\n")},
                                 {"tempFiles", "<tempFiles>" + items + "</tempFiles>"},
                                 {"saveFilePathName", "C:\\Letters\\merged.doc"},
                                 {"mergeTo", "mtNewDocument"},
                                 {"mergeFlags", "0"},
                                 {"emailSubject", "Hello"}});
  Start();
  const std::string folder = FileUtils::GetTempFolderPath();
  const std::string planted = folder + "photo2.png";
  FileUtils::CreateFileFromMemory(planted, reinterpret_cast<const BYTE*>("theirs"), 6, FALSE);
  bool spooled = false;
  const MergeRun run = Serve(soap, true, &spooled);
  EXPECT_TRUE(spooled);
  EXPECT_EQ(run.outcome, "ok");
  // Word is given each field's file by the path the merge data names.
  std::vector<std::string> named;
  const std::string field = "Fields.Add call VT_I4:68, VT_BSTR:\"\"" + folder;
  for (const std::string& line : run.journal)
    if (const size_t at = line.find(field); at != std::string::npos)
      named.push_back(line.substr(at + field.size(), line.find('"', at + field.size()) - at - field.size()));
  EXPECT_EQ(named, (std::vector<std::string>{"photo.png", "photo1.png", "photo3.png", "photo4.png", "photo5.png",
                                             "photo6.png"}));
  EXPECT_EQ(run.files, std::vector<std::string>{planted});
  EXPECT_TRUE(ZqFile::DeleteFile(planted));
}

}  // namespace
