// Tests of OpenDocument, OpenTemplate and CreateTemplate, dispatched in-process and followed by the save-back on
// virtual time.
#include "nonreleased/zqtsaddin/zqtsaddinstub/savebackhandlers.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/answertext_testing.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "libraries/zqwordprocessorlib/wordtest_testing.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/localfiles.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/requestdispatcher.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/saveback_testing.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/zqtsaddinstub.h"
#include "platform/word/documentfile.h"

namespace {

using Kind = Word::UserAction::Kind;
constexpr int64_t kMinute = 60000;
// The id echoed in the answer's header; the save packets that follow carry an empty one.
const char kPacketId[] = "0123456789abcdef0123456789abc123";

// Encodes bytes as the base64 text the requests carry.
std::string Base64(const std::string& bytes) {
  return CBase64::Encode(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), false);
}

std::string StandInDocument(const std::string& text) {
  Word::DocumentFile file;
  file.text = text;
  return Word::SerializeDocumentFile(file);
}

class OpenForUserTest : public testing::Test {
 protected:
  OpenForUserTest() {
    SetLogFilePathName(scratch / "general.log");
    // XDG_DATA_HOME points into scratch for the test and is unset by the destructor.
    setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
    MsWord::CMSWordApp::ResetInstalledCheck();
  }
  ~OpenForUserTest() override {
    SetLogFilePathName(std::string());
    unsetenv("XDG_DATA_HOME");
  }

  // Dispatches method with its name/value pairs as the calling side writes them.
  template <class... Pairs>
  SoapRequestResult Send(const char* method, Pairs... pairs) {
    // The name/value pairs must be C strings; the trailing nullptr ends the list.
    const std::string soap = BuildSoapEnvelope(WordProcessorStubNamespace, method, pairs..., nullptr);
    return ZqVirtualChannel::ProcessSoapRequest("abc123", ZqVirtualChannel::LoadSoapXml(soap, kMaxRequestSoapLength),
                                                "5.1.0.7");
  }

  // The files (not folders) in the private temporary folder under a scratch
  // folder, in order of name.
  static std::vector<std::string> LocalFiles(const ScratchFolder& tmp) {
    std::vector<std::string> names;
    // The folder is named "zq-" plus the effective user id. When it does not exist, the list is
    // empty.
    const std::filesystem::path folder = tmp / ("zq-" + std::to_string(geteuid()));
    if (std::filesystem::exists(folder))
      for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file())
          names.push_back(entry.path().filename().string());
    // Sorted, because directory order is unspecified and cases compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
  }

  ZqClock::ScopedVirtualTimeClock clock;
  ScratchFolder scratch;
  ScopedNotifierRecording boxes;
  std::optional<ScopedWordServer> word;
  TimedOutput output;
};

// The user writes at 7 minutes and quits at 12; the request's answer comes
// first, then the document at 5 and 10 minutes and after the quit, then "idle".
TEST_F(OpenForUserTest, TheOpenedDocumentGoesBackUntilWordQuits) {
  struct Case {
    const char* name;
    std::function<SoapRequestResult()> send;
    std::string remotePath;
    std::string localName;
    std::string answer;  // the answer's summary before its fileData
    bool answerHasFile;
    std::vector<std::string> filesLeft;
  };
  const std::string document = Base64(StandInDocument("Dear Sir"));
  const std::string merge = Base64("\"Name\"\r\n");
  // "its name taken" first makes note.docx from empty bytes for another path, so the request's
  // file becomes note1.docx and the first stays. CreateTemplate from a base writes the base as
  // new.dotx, so the new template is new1.dotx, and the base and zqtp.tmp stay. From nothing,
  // new.dotx is free and only zqtp.tmp stays.
  const Case cases[] = {
      {"OpenDocument",
       [&] {
         return Send("OpenDocument", "documentFilePath", "C:\\Docs\\note.docx", "documentBytes", document.c_str());
       },
       "C:\\Docs\\note.docx",
       "note.docx",
       "OpenDocumentResponse id=" + std::string(kPacketId) + " openDocumentResult=true",
       false,
       {}},
      {"OpenDocument, its name taken",
       [&] {
         ZqVirtualChannel::LocalFileFromBase64("", "D:\\elsewhere\\note.docx");
         return Send("OpenDocument", "documentFilePath", "C:\\Docs\\note.docx", "documentBytes", document.c_str());
       },
       "C:\\Docs\\note.docx",
       "note1.docx",
       "OpenDocumentResponse id=" + std::string(kPacketId) + " openDocumentResult=true",
       false,
       {"note.docx"}},
      {"OpenTemplate",
       [&] {
         return Send("OpenTemplate", "templateFilePath", "C:\\Templates\\letter.dotx", "templateBytes",
                     document.c_str(), "mergeInfoBytes", merge.c_str());
       },
       "C:\\Templates\\letter.dotx",
       "letter.dotx",
       "OpenTemplateResponse id=" + std::string(kPacketId) + " openTemplateResult=true",
       false,
       {}},
      {"CreateTemplate from a base",
       [&] {
         return Send("CreateTemplate", "saveFilePath", "C:\\Templates\\new.dotx", "baseTemplateBytes", document.c_str(),
                     "blankMergeInfoBytes", merge.c_str());
       },
       "C:\\Templates\\new.dotx",
       "new1.dotx",
       "CreateTemplateResponse id=" + std::string(kPacketId) +
           " openTemplateResult=true filePath=C:\\Templates\\new.dotx fileData=",
       true,
       {"new.dotx", "zqtp.tmp"}},
      {"CreateNewDocument, opened for the user",
       [&] {
         // CreateNewDocument goes through the same dispatcher, and its "openDocument" flag makes
         // it a document for the user too.
         return Send("CreateNewDocument", "saveFilePath", "C:\\Docs\\new.docx", "defaultText", "Hello", "openDocument",
                     "true");
       },
       "C:\\Docs\\new.docx",
       "new.docx",
       "CreateNewDocumentResponse id=" + std::string(kPacketId) + " filePath=C:\\Docs\\new.docx fileData=",
       true,
       {}},
      {"CreateTemplate from nothing",
       [&] {
         return Send("CreateTemplate", "saveFilePath", "C:\\Templates\\new.dotx", "baseTemplateBytes", "",
                     "blankMergeInfoBytes", merge.c_str());
       },
       "C:\\Templates\\new.dotx",
       "new.dotx",
       "CreateTemplateResponse id=" + std::string(kPacketId) +
           " openTemplateResult=true filePath=C:\\Templates\\new.dotx fileData=",
       true,
       {"zqtp.tmp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder caseScratch;  // a private temporary folder of its own
    Word::Scenario scenario;
    // The write at 7 and the quit at 12 give sends at 5 and 10, a last send at 12 and idle at 12.
    scenario.userActions = {{0, 7 * kMinute, Kind::WriteFile, "second"}, {0, 12 * kMinute, Kind::Quit, ""}};
    word.emplace(scenario);
    output = TimedOutput();
    // Optional, so that the record, with its reference to Word, can be let go before the output
    // and files are checked.
    std::optional<SoapRequestResult> result = c.send();
    EXPECT_TRUE(result->listenForSave);
    EXPECT_EQ(result->remoteFilePath, c.remotePath);
    EXPECT_EQ(std::filesystem::path(result->localFile).filename(), c.localName);
    // Read before CompleteRequest, because the write at 7 changes the file.
    const std::string atStart = ScratchFolder::Read(result->localFile);
    const std::string saved = "SaveDocument id= filePath=" + c.remotePath + " fileData=";
    // False, because the listening ends with Word's quit, not with a session end.
    EXPECT_FALSE(CompleteRequest(output, kPacketId, *result));
    result.reset();
    // The answer comes at minute 0; when it carries fileData, that file equals the file at start.
    EXPECT_EQ(output.Summary(),
              (std::vector<std::string>{"0 " + c.answer + (c.answerHasFile ? atStart : ""), "5 " + saved + atStart,
                                        "10 " + saved + "second", "12 " + saved + "second", "12 idle"}));
    EXPECT_EQ(LocalFiles(caseScratch), c.filesLeft);
    EXPECT_TRUE(boxes.Calls().empty());
  }
}

// A silent Word failure answers "false" and starts no save-back; any other
// failure is the request's and leaves no file the record would have held.
TEST_F(OpenForUserTest, FailuresAnswerFalseOrFailTheRequestAndLeaveNoRecordFile) {
  struct Case {
    const char* name;
    const char* method;
    Word::InjectedFailure failure;
    std::string outcome;  // "false" for an answer, else the request's exception
    std::vector<std::string> filesLeft;
  };
  const std::string document = Base64(StandInDocument("Dear Sir"));
  const std::string merge = Base64("\"Name\"\r\n");
  const Case cases[] = {
      {"OpenDocument, silent",
       "OpenDocument",
       Inject("Application.Visible", FailureForm::ComError, 0x80004005u),
       "false",
       {}},
      {"OpenTemplate, silent",
       "OpenTemplate",
       Inject("Application.Visible", FailureForm::ComError, 0x80004005u),
       "false",
       {}},
      {"CreateTemplate, silent",
       "CreateTemplate",
       Inject("Application.Visible", FailureForm::ComError, 0x80004005u, 2),
       "false",
       {"new.dotx", "zqtp.tmp"}},
      {"OpenDocument, Word cannot open it",
       "OpenDocument",
       Inject("Documents.Open", FailureForm::DispatchException, 0x800A1066u),
       "COleDispatchException",
       {}},
      {"OpenTemplate, Word cannot add it",
       "OpenTemplate",
       Inject("Documents.Add", FailureForm::DispatchException, 0x800A1066u),
       "CZqWordProcessorException",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder caseScratch;
    Word::Scenario scenario;
    scenario.failures = {c.failure};
    word.emplace(scenario);
    output = TimedOutput();
    std::string outcome;
    // When the lambda throws, the text returned begins with the exception's name, and that word
    // becomes the outcome.
    const std::string failure = Outcome([&] {
      const std::string method = c.method;
      const SoapRequestResult result =
          method == "OpenDocument"
              ? Send("OpenDocument", "documentFilePath", "C:\\Docs\\note.docx", "documentBytes", document.c_str())
          : method == "OpenTemplate"
              ? Send("OpenTemplate", "templateFilePath", "C:\\Templates\\letter.dotx", "templateBytes",
                     document.c_str(), "mergeInfoBytes", merge.c_str())
              : Send("CreateTemplate", "saveFilePath", "C:\\Templates\\new.dotx", "baseTemplateBytes", document.c_str(),
                     "blankMergeInfoBytes", merge.c_str());
      EXPECT_FALSE(result.listenForSave);
      const SoapCallInfo answer =
          ZqVirtualChannel::GetSoapCallInfo(ZqVirtualChannel::LoadSoapXml(AnswerText(result), kMaxRequestSoapLength));
      // The answer's parameter is named after the method: openDocumentResult for OpenDocument,
      // openTemplateResult for the two template requests.
      outcome = answer.parameters.count("openDocumentResult") ? answer.parameters.at("openDocumentResult")
                                                              : answer.parameters.at("openTemplateResult");
      // A false answer still completes the request: the answer and then "idle", two pieces, with
      // no save packet.
      EXPECT_FALSE(CompleteRequest(output, kPacketId, result));
      EXPECT_EQ(output.pieces.size(), 2u);
      EXPECT_EQ(output.pieces.back().bytes, "idle\r\n");
    });
    if (failure != "ok")
      outcome = failure.substr(0, failure.find(' '));
    EXPECT_EQ(outcome, c.outcome) << failure;
    // After a thrown failure no file of the record remains; only those released on purpose stay.
    EXPECT_EQ(LocalFiles(caseScratch), c.filesLeft);
  }
}

}  // namespace
