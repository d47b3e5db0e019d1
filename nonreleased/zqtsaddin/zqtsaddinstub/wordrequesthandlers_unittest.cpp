// Tests of the Word request handlers without save-back, dispatched in-process to a scripted Word.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libraries/errors/zqexception.h"
#include "libraries/zqdatautilitieslib/base64.h"
#include "libraries/zqwordprocessorlib/wordtest_testing.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapcallinfo.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/answertext_testing.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/requestdispatcher.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/zqtsaddinstubutils.h"
#include "platform/launcher/launcher_testing.h"
#include "platform/word/documentfile.h"

namespace {

std::string Base64(const std::string& bytes) {
  return CBase64::Encode(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), false);
}

// Builds a document in the scripted Word's own file format holding only text, so handlers can be
// fed it and its text compared.
std::string StandInDocument(const std::string& text) {
  Word::DocumentFile file;
  file.text = text;
  return Word::SerializeDocumentFile(file);
}

class WordRequestTest : public WordTest {
 protected:
  // Sends method with its name/value pairs as the calling side writes them.
  template <class... Pairs>
  SoapRequestResult Send(const char* method, Pairs... pairs) {
    // The name/value pairs are C strings, and the nullptr closes the list BuildSoapEnvelope reads.
    const std::string soap = BuildSoapEnvelope(WordProcessorStubNamespace, method, pairs..., nullptr);
    // Goes through the same dispatcher as the worker, with a fixed packet id and version, so each
    // handler is reached by its method name only.
    return ZqVirtualChannel::ProcessSoapRequest("abc123", ZqVirtualChannel::LoadSoapXml(soap, kMaxRequestSoapLength),
                                                "5.1.0.7");
  }
  // How a request ended: "ok" or the exception (see Outcome).
  template <class... Pairs>
  std::string Failure(const char* method, Pairs... pairs) {
    return Outcome([&] { Send(method, pairs...); });
  }
  static SoapCallInfo Answer(const SoapRequestResult& result) {
    // Parses the answer text back into a call, so tests check its name and parameters rather than
    // raw XML.
    return ZqVirtualChannel::GetSoapCallInfo(ZqVirtualChannel::LoadSoapXml(AnswerText(result), kMaxRequestSoapLength));
  }
  // The files left in the private temporary folder.
  std::vector<std::string> LocalFiles() const {
    std::vector<std::string> names;
    // Handlers keep their local files in zq-<effective uid> under the scratch folder. A missing
    // folder counts as no files left.
    const std::filesystem::path folder = scratch / ("zq-" + std::to_string(geteuid()));
    if (std::filesystem::exists(folder))
      for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
  }
  // Counts journal entries that contain line; for example, the Application.Quit count tells
  // whether Word was let go.
  size_t JournalCount(const std::string& line) const {
    size_t count = 0;
    for (const std::string& entry : Journal())
      count += entry.find(line) != std::string::npos;
    return count;
  }
};

TEST_F(WordRequestTest, GetAllDocumentTextAnswersTheTextAndLeavesNoFile) {
  Start();
  // Bytes above 0x7f and a carriage return check that the text comes back byte for byte through
  // base64.
  const std::string text = "Dear Mr \x93Smith\x94,\rthank you.";
  const SoapRequestResult result = Send("GetAllDocumentText", "documentBytes", Base64(StandInDocument(text)).c_str());
  const SoapCallInfo answer = Answer(result);
  EXPECT_EQ(answer.name, "GetAllDocumentTextResponse");
  EXPECT_EQ(answer.parameters.size(), 1u);
  const std::vector<BYTE> decoded = CBase64::Decode(answer.parameters.at("documentText64"));
  EXPECT_EQ(std::string(decoded.begin(), decoded.end()), text);
  EXPECT_NE(AnswerText(result).find(WordProcessorListenerNamespace), std::string::npos);
  EXPECT_FALSE(result.listenForSave);
  EXPECT_EQ(result.localFile, "");
  EXPECT_FALSE(result.wordProcessorApp);
  EXPECT_EQ(JournalCount("Application.Quit"), 1u);
  EXPECT_TRUE(LocalFiles().empty());
}

TEST_F(WordRequestTest, GetAllDocumentTextFailuresAreFaultsAndLeaveNoFile) {
  struct Case {
    const char* name;
    Word::Scenario scenario;
    std::string documentBytes;
    const char* failure;
  };
  Word::Scenario silent;  // Word gone while the document closes
  silent.failures = {Inject("Document.Close", FailureForm::OleException, 0x80010108u)};
  Word::Scenario damaged;
  const Case cases[] = {
      {"silent failure", silent, Base64(StandInDocument("x")), "CZqException line 571: Failed to get document text"},
      {"damaged document", damaged, Base64("ZqWordStandIn 1\ntext 99\nx"), "COleDispatchException -2146824090"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.scenario);
    EXPECT_EQ(Failure("GetAllDocumentText", "documentBytes", c.documentBytes.c_str()), c.failure);
    EXPECT_TRUE(LocalFiles().empty());
    EXPECT_EQ(JournalCount("Application.Quit"), 1u);  // Word was let go on the way out
  }
}

TEST_F(WordRequestTest, CreateNewDocumentAnswersTheNewDocumentAndOpensItOnlyWhenAsked) {
  struct Case {
    const char* openDocument;  // null: not sent
    bool opened;
  };
  // A missing, empty or "false" flag all leave the document closed; only "true" opens it.
  const Case cases[] = {{nullptr, false}, {"", false}, {"false", false}, {"true", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.openDocument ? c.openDocument : "(missing)");
    Start();
    const SoapRequestResult result =
        c.openDocument
            ? Send("CreateNewDocument", "saveFilePath", "C:\\Letters\\note.docx", "defaultText", "Hello <world> & you",
                   "openDocument", c.openDocument)
            : Send("CreateNewDocument", "saveFilePath", "C:\\Letters\\note.docx", "defaultText", "Hello <world> & you");
    const SoapCallInfo answer = Answer(result);
    EXPECT_EQ(answer.name, "CreateNewDocumentResponse");
    EXPECT_EQ(answer.parameters.size(), 2u);
    EXPECT_EQ(answer.parameters.at("filePath"), "C:\\Letters\\note.docx");
    // filePath comes before fileData in the answer text.
    EXPECT_LT(AnswerText(result).find("<filePath>"), AnswerText(result).find("<fileData>"));
    EXPECT_EQ(std::filesystem::path(result.localFile).filename(), "note.docx");
    EXPECT_EQ(result.remoteFilePath, "C:\\Letters\\note.docx");
    const std::vector<BYTE> fileData = CBase64::Decode(answer.parameters.at("fileData"));
    Word::DocumentFile saved;
    ASSERT_TRUE(Word::ParseDocumentFile(std::string(fileData.begin(), fileData.end()), &saved));
    EXPECT_EQ(saved.text, "Hello <world> & you");
    // The answered bytes equal the local file kept for the save-back; the test deletes that file
    // itself.
    EXPECT_EQ(std::string(fileData.begin(), fileData.end()), ScratchFolder::Read(result.localFile));
    EXPECT_EQ(result.listenForSave, c.opened ? TRUE : FALSE);
    EXPECT_EQ(result.wordProcessorApp != nullptr, c.opened);
    EXPECT_EQ(JournalCount("Documents.Open"), c.opened ? 1u : 0u);
    // Word quits unless the document was opened, because only then does the record hold Word.
    EXPECT_EQ(JournalCount("Application.Quit"), c.opened ? 0u : 1u);
    std::filesystem::remove(result.localFile);
  }
}

TEST_F(WordRequestTest, CreateNewDocumentWithAnUnreadableOpenFlagFailsBeforeWordStarts) {
  Start();
  const std::string failure = Failure("CreateNewDocument", "saveFilePath", "C:\\note.docx", "openDocument", "yes");
  // Compared from the first ": " so that only the message is checked, not the exception's prefix.
  EXPECT_EQ(failure.substr(failure.find(": ")), ": Unexpected bool XML string: yes") << failure;
  EXPECT_TRUE(Journal().empty());
  EXPECT_TRUE(LocalFiles().empty());
}

TEST_F(WordRequestTest, PrintFilePrintsInAWordOfItsOwnAndDeletesTheFile) {
  struct Case {
    const char* name;
    Word::Scenario scenario;
    const char* result;
    size_t printDialogs;
  };
  Word::Scenario silent;
  // A COM error injected at Application.Visible makes printing fail silently: the answer is
  // "false", no fault is raised and no print dialog is shown.
  silent.failures = {Inject("Application.Visible", FailureForm::ComError, 0x80004005u)};
  const Case cases[] = {{"printed", Word::Scenario(), "true", 1}, {"silent failure", silent, "false", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start(c.scenario);
    const SoapRequestResult result = Send("PrintFile", "fileBytes", Base64(StandInDocument("print me")).c_str());
    const SoapCallInfo answer = Answer(result);
    EXPECT_EQ(answer.name, "PrintFileResponse");
    EXPECT_EQ(answer.parameters.at("printFileResult"), c.result);
    // Dialog.Show is counted as the print dialog: once when printed, never after the silent
    // failure.
    EXPECT_EQ(JournalCount("Dialog.Show"), c.printDialogs);
    EXPECT_FALSE(result.listenForSave);
    EXPECT_EQ(result.localFile, "");
    EXPECT_TRUE(LocalFiles().empty());
  }
}

TEST_F(WordRequestTest, LaunchUrlHandsOverOnlyWebAndMailUrlsAsOneUtf8Argument) {
  struct Case {
    std::string url;
    const char* handedOver;  // null: nothing is started
  };
  // Only http, https and mailto schemes, in any letter case, are handed over, each as one
  // unchanged argument with shell characters kept. Bytes above 0x7f are turned into UTF-8, 0xE9
  // into two bytes and 0x80 into three. Other schemes, a leading dash, control characters, a
  // malformed scheme, no scheme or an empty URL start nothing and answer "false".
  const Case cases[] = {
      {"https://example.com/a b?q=\"x\"&c=$(id)`id`", "https://example.com/a b?q=\"x\"&c=$(id)`id`"},
      {"HTTP://example.com/", "HTTP://example.com/"},
      {"MailTo:someone@example.com?subject=Hi there", "MailTo:someone@example.com?subject=Hi there"},
      {"https://example.com/caf\xe9/\x80", "https://example.com/caf\xc3\xa9/\xe2\x82\xac"},
      {"file:///etc/passwd", nullptr},
      {"javascript:alert(1)", nullptr},
      {"ftp://example.com/", nullptr},
      {"-x", nullptr},
      {"-https://example.com/", nullptr},
      {"https://example.com/\nsecond", nullptr},
      {"https://example.com/\t", nullptr},
      {"https://example.com/\x7f", nullptr},
      {"https//example.com/", nullptr},
      {"www.example.com", nullptr},
      {"", nullptr},
  };
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Records launch calls for this scope instead of starting a handler.
    ZqLauncher::ScopedUrlLauncherRecording launcher;
    const SoapCallInfo answer = Answer(Send("LaunchUrl", "url", c.url.c_str()));
    EXPECT_EQ(answer.name, "LaunchUrlResponse");
    EXPECT_EQ(answer.parameters.at("LaunchUrlResult"), c.handedOver ? "true" : "false");
    const std::vector<ZqLauncher::RecordingUrlLauncher::Call> calls = launcher.Recorder().Calls();
    ASSERT_EQ(calls.size(), c.handedOver ? 1u : 0u);
    if (c.handedOver) {
      EXPECT_EQ(calls[0].url, c.handedOver);
      // Each handover asks the launcher to wait up to 10000 ms.
      EXPECT_EQ(calls[0].waitMilliseconds, 10000u);
    }
  }
  EXPECT_TRUE(Journal().empty());  // Word has no part in it
}

TEST_F(WordRequestTest, LaunchUrlIsTrueWhileTheHandlerRunsOrAfterItSucceeded) {
  struct Case {
    ZqLauncher::UrlLaunch outcome;
    const char* result;
  };
  // A handler still running when the wait ends counts as success, like one that opened the URL;
  // only Failed answers "false".
  const Case cases[] = {{ZqLauncher::UrlLaunch::Opened, "true"},
                        {ZqLauncher::UrlLaunch::StillRunning, "true"},
                        {ZqLauncher::UrlLaunch::Failed, "false"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    ZqLauncher::ScopedUrlLauncherRecording launcher;
    launcher.Recorder().outcome = c.outcome;
    const SoapRequestResult result = Send("LaunchUrl", "url", "https://example.com/");
    EXPECT_EQ(Answer(result).parameters.at("LaunchUrlResult"), c.result);
    EXPECT_FALSE(result.listenForSave);
    EXPECT_EQ(result.localFile, "");
  }
}

}  // namespace
