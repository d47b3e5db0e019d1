// Tests of the Merge handler in-process with a scripted Word: flags and versions, failures, and HTML links.
#include <filesystem>

#include <gtest/gtest.h>

#include "libraries/zqdatautilitieslib/base64.h"
#include "libraries/zqwordprocessorlib/wordtest_testing.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/mergerequesthandlers.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/requestdispatcher.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/zqtsaddinstubutils.h"
#include "platform/file/filesystem.h"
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

TEST(MergeHtmlLinks, ATemporaryFolderThatHoldsThePeerFolderEndsTheReplacement) {
  // The inserted folder holds the text searched for: the search goes on after it.
  EXPECT_EQ(PointHtmlLinksToLocalCopies("/a/x.png /a/y.png", "/a/p.htm", {}, "/a/a/"), "/a/a/x.png /a/a/y.png");
  // An HTML file named without a folder has no folder to replace.
  EXPECT_EQ(PointHtmlLinksToLocalCopies("x\\y.png", "page.htm", {}, "/tmp/zq-1/"), "x\\y.png");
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
        ZqVirtualChannel::GetSoapCallInfo(ZqVirtualChannel::LoadSoapXml(result.response, kMaxRequestSoapLength));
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
    if (c.hidden)
      EXPECT_EQ(lastVisible, "1 Application.Visible put VT_BOOL:false");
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

}  // namespace
