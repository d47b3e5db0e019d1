// Tests of the worker run as a process: the Word requests with the Word stand-in, and LaunchUrl.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/word/documentfile.h"

#include <gtest/gtest.h>

#include "nonreleased/zqtsaddin/zqtsaddinstub/workerprocess_testing.h"

namespace {

using namespace WorkerProcessTesting;

// The loop runs the same CheckMSWordInstalled request twice, first with Word registered and then
// without it, and compares the answer, the idle line and the message on standard error against the
// flag.
TEST_F(WordProcessTest, CheckMSWordInstalledTellsWhetherWordIsRegistered) {
  for (const bool registered : {true, false}) {
    SCOPED_TRACE(registered);
    // Each pass removes the config folder first, so the unregistered pass starts without the
    // registration written by the registered pass.
    ASSERT_TRUE(scratch.Remove(ConfigFolder()));
    if (registered)
      RegisterWord();
    const RunResult result = Run(Request(kCheckWord, "0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(result.exitCode, 0);
    const std::vector<std::string> outputs = Outputs(result.output);
    // There are two lines: the answer and the "idle" line printed after every request that ends
    // normally.
    ASSERT_EQ(outputs.size(), 2u) << result.output;
    // Each answer line is the packet ID, a '|', then the SOAP text, so Value reads isInstalled
    // from the text after the first '|'.
    EXPECT_EQ(Value(outputs[0].substr(outputs[0].find('|') + 1), "isInstalled"), registered ? "true" : "false");
    EXPECT_EQ(outputs[1], "idle");
    // A missing Word is told to the user; the box's text goes to standard error.
    EXPECT_EQ(result.errors.find("Pelmora could not initialize Microsoft Word.") != std::string::npos, !registered)
        << result.errors;
  }
}

// A scenario with a bad line is refused as before (Word looks uninstalled),
// and each refusal (each Word the worker tries to make) names the file, the
// line and the cause on standard error and in the general log.
TEST_F(WordProcessTest, ARefusedScenarioIsReportedEachTimeItIsRead) {
  // The third scenario line, the failingProbes setting, is the line the expected report names.
  RegisterWord("build=14.0.1\n# Word 2010\nfailingProbes=1001\n");
  const RunResult result = Run(Request(kCheckWord, "0123456789abcdef0123456789abcdef") +
                               WordRequest("000000000000000000000000000000a1", "GetAllDocumentText", "documentBytes",
                                           Base64Of(StandInDocumentOf("text")).c_str()));
  EXPECT_EQ(result.exitCode, 0);
  const std::vector<std::string> outputs = Outputs(result.output);
  // CheckMSWordInstalled answers false; GetAllDocumentText fails as without Word.
  ASSERT_EQ(outputs.size(), 3u) << result.output;
  EXPECT_EQ(Value(outputs[0].substr(outputs[0].find('|') + 1), "isInstalled"), "false");
  EXPECT_NE(outputs[2].find("faultstring"), std::string::npos) << outputs[2];
  const std::string report = "Word stand-in: the scenario file " + tmpdir +
                             "/scenario.txt is refused (line 3: \"failingProbes=1001\" is out of range, does not "
                             "parse or is out of place); Word is not started";
  // The report appears twice because two Words are attempted, one per request. Standard error ends
  // each line with "\n" and the general log ends each with "\r\n".
  EXPECT_EQ(Occurrences(result.errors, report + "\n"), 2u) << result.errors;
  EXPECT_EQ(Occurrences(result.log, report + "\r\n"), 2u) << result.log;
}

TEST_F(WordProcessTest, RequestsWithoutSaveBackAnswerAndLeaveNoFile) {
  RegisterWord();
  // Three requests are each answered and followed by "idle", so the output has six lines with the
  // answers at indexes 0, 2 and 4. The non-ASCII bytes in the first text must come back unchanged
  // through base64.
  const RunResult result =
      Run(WordRequest("000000000000000000000000000000a1", "GetAllDocumentText", "documentBytes",
                      Base64Of(StandInDocumentOf("Dear \x93you\x94")).c_str()) +
          WordRequest("000000000000000000000000000000a2", "CreateNewDocument", "saveFilePath", "C:\\Docs\\new.docx",
                      "defaultText", "Hello & welcome", "openDocument", "false") +
          WordRequest("000000000000000000000000000000a3", "PrintFile", "fileBytes",
                      Base64Of(StandInDocumentOf("print me")).c_str()));
  EXPECT_EQ(result.exitCode, 0);
  const std::vector<std::string> outputs = Outputs(result.output);
  ASSERT_EQ(outputs.size(), 6u) << result.output;
  // The first 33 characters are the 32-character packet ID and the '|' after it, which is why the
  // SOAP text is taken from index 33.
  EXPECT_EQ(outputs[0].substr(0, 33), "000000000000000000000000000000a1|");
  EXPECT_NE(outputs[0].find("<GetAllDocumentTextResponse"), std::string::npos) << outputs[0];
  EXPECT_EQ(CBase64::DecodeToString(Value(outputs[0].substr(33), "documentText64")), "Dear \x93you\x94");
  EXPECT_EQ(outputs[2].substr(0, 33), "000000000000000000000000000000a2|");
  EXPECT_NE(outputs[2].find("<CreateNewDocumentResponse"), std::string::npos) << outputs[2];
  EXPECT_EQ(Value(outputs[2].substr(33), "filePath"), "C:\\Docs\\new.docx");
  // CreateNewDocument sends the new file's bytes back in fileData. Parsing them as a document
  // shows that the default text, including its '&', went into the file unchanged.
  const std::vector<BYTE> fileData = CBase64::Decode(Value(outputs[2].substr(33), "fileData"));
  Word::DocumentFile saved;
  ASSERT_TRUE(Word::ParseDocumentFile(std::string(fileData.begin(), fileData.end()), &saved));
  EXPECT_EQ(saved.text, "Hello & welcome");
  EXPECT_EQ(outputs[4].substr(0, 33), "000000000000000000000000000000a3|");
  EXPECT_EQ(Value(outputs[4].substr(33), "printFileResult"), "true");
  for (const size_t idle : {1u, 3u, 5u})
    EXPECT_EQ(outputs[idle], "idle");
  const std::string journal = Journal();
  EXPECT_NE(journal.find("Dialog.Show call"), std::string::npos) << journal;
  // Every Word that was started quit again: nothing was left open for the user.
  std::istringstream lines(journal);
  std::map<std::string, bool> quit;  // by instance
  for (std::string line; std::getline(lines, line);) {
    const std::string instance = line.substr(0, line.find(' '));
    quit[instance] = quit[instance] || line.find(" Application.Quit call") != std::string::npos;
  }
  // Requiring at least three instances keeps the check from passing on an empty or short journal.
  EXPECT_GE(quit.size(), 3u) << journal;
  for (const auto& [instance, ended] : quit)
    EXPECT_TRUE(ended) << instance << "\n" << journal;
  // The streamed message, including front(), is only evaluated when the expectation fails, so
  // front() is never called on an empty list.
  EXPECT_TRUE(LeftFiles().empty()) << LeftFiles().front();
}

// Each case gives a test-name suffix, the Word scenario, the failing request, and the start of the
// expected faultstring.
struct WordFailureCase {
  const char* name;
  const char* scenario;
  std::string request;
  const char* faultString;
};

class WordFailureTest : public WordProcessTest, public testing::WithParamInterface<WordFailureCase> {};

TEST_P(WordFailureTest, IsAFaultWithoutIdleAndLeavesNoFile) {
  const WordFailureCase& c = GetParam();
  RegisterWord(c.scenario);
  // The CheckMSWordInstalled request after the failing one is never read, because the fault ends
  // the worker. The fault is therefore the only output line, with no idle.
  const RunResult result = Run(c.request + Request(kCheckWord, "fedcba9876543210fedcba9876543210"));
  EXPECT_EQ(result.exitCode, 0);
  const std::vector<std::string> outputs = Outputs(result.output);
  ASSERT_EQ(outputs.size(), 1u) << result.output;
  EXPECT_NE(outputs[0].find(std::string("<faultstring>") + c.faultString), std::string::npos) << outputs[0];
  EXPECT_TRUE(LeftFiles().empty()) << LeftFiles().front();
}

// In the first case the scenario is empty, so only the unreadable "yes" flag can fail it. In the
// second case Document.Close fails, so the text is lost.
INSTANTIATE_TEST_SUITE_P(
    Cases, WordFailureTest,
    testing::Values(WordFailureCase{"CreateNewDocumentWithAnUnreadableOpenFlag", "",
                                    WordRequest("000000000000000000000000000000b1", "CreateNewDocument", "saveFilePath",
                                                "C:\\Docs\\new.docx", "openDocument", "yes"),
                                    "CZqException: Unexpected bool XML string: yes"},
                    // Word gone while the document closes: a silent failure, so no text.
                    WordFailureCase{"GetAllDocumentTextAfterASilentFailure", "fail=0 Document.Close 1 ole 0x80010108\n",
                                    WordRequest("000000000000000000000000000000b2", "GetAllDocumentText",
                                                "documentBytes", Base64Of(StandInDocumentOf("x")).c_str()),
                                    "CZqException: Failed to get document text"}),
    [](const testing::TestParamInfo<WordFailureCase>& info) { return std::string(info.param.name); });

TEST_F(WorkerProcessTest, LaunchUrlHandsOnlyWebAndMailUrlsToXdgOpenAsOneArgument) {
  const std::string bin = tmpdir + "/bin";
  std::filesystem::create_directories(bin);
  const std::string record = tmpdir + "/launched";
  WriteFile(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> '" + record +
                                   "'\ncase \"$1\" in *exit4*) exit 4;; esac\nexit 0\n");
  chmod((bin + "/xdg-open").c_str(), 0700);
  // The tricky URL holds a space, quotes, an apostrophe, '&' and a $(...) command. It must arrive
  // as a single argument, and the command must never run.
  const std::string tricky = "https://example.com/a b?q=\"it's\"&c=$(touch " + tmpdir + "/pwned)";
  struct Case {
    std::string url;
    const char* result;
  };
  // Only the first two URLs reach xdg-open. The exit4 URL is launched but answered with false
  // because of its exit status. The file and javascript schemes, the leading dash and the embedded
  // newline are refused without launching anything.
  const Case cases[] = {
      {tricky, "true"},
      {"https://example.com/exit4", "false"},
      {"file:///etc/passwd", "false"},
      {"javascript:alert(1)", "false"},
      {"-x", "false"},
      {"https://example.com/\nsecond", "false"},
  };
  std::string input;
  for (const Case& c : cases)
    input += WordRequest("0123456789abcdef0123456789abcdef", "LaunchUrl", "url", c.url.c_str());
  RunOptions options;
  options.pathPrefix = bin;
  const RunResult result = Run(input, options);
  EXPECT_EQ(result.exitCode, 0);
  const std::vector<std::string> outputs = Outputs(result.output);
  // Each LaunchUrl is answered and then followed by "idle", so the answer for case i is at index
  // 2i.
  ASSERT_EQ(outputs.size(), 2 * std::size(cases)) << result.output;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].url);
    const std::string soap = outputs[2 * i].substr(outputs[2 * i].find('|') + 1);
    EXPECT_NE(soap.find("<LaunchUrlResponse"), std::string::npos) << soap;
    EXPECT_EQ(Value(soap, "LaunchUrlResult"), cases[i].result);
    EXPECT_EQ(outputs[2 * i + 1], "idle");
  }
  // The record shows each launch as "1", its single argument count, followed by the URL, and only
  // for the two launched cases.
  EXPECT_EQ(ScratchFolder::Read(record), "1\n" + tricky + "\n1\nhttps://example.com/exit4\n");
  // A non-zero return from access means the pwned file does not exist, so the $(touch ...) was
  // never run.
  EXPECT_NE(access((tmpdir + "/pwned").c_str(), F_OK), 0);
}

}  // namespace
