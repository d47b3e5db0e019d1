// Tests of the worker run as a process: the Merge request with the Word stand-in, its field codes and its files.
#include <signal.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nonreleased/zqtsaddin/zqtsaddinstub/workerprocess_testing.h"
#include "platform/word/documentfile.h"

namespace {

using namespace WorkerProcessTesting;

// A Merge request from a caller of the given version.
std::string MergeRequest(const std::string& packetId, const std::string& version, const std::string& templateBytes,
                         const std::string& mergeInfo, const char* mergeTo, const char* flags,
                         const std::string& tempFiles) {
  const std::string soap =
      BuildSoapEnvelope(WordProcessorStubNamespace, "Merge", "templateBytes", templateBytes.c_str(), "mergeInfoBytes",
                        Base64Of(mergeInfo).c_str(), "saveFilePathName", "C:\\Letters\\merged.doc", "mergeTo", mergeTo,
                        "mergeFlags", flags, "emailSubject", "Your letter", "tempFiles", tempFiles.c_str(), nullptr);
  const CVirtualChannelPacket packet =
      CVirtualChannelPacket::FromBody(packetId, ZqVirtualChannel::CompressAndEncodeSoapCall(soap), TRUE, version);
  return packet.head + packet.body;
}

class MergeProcessTest : public WordProcessTest {
 protected:
  MergeProcessTest() {
    Word::DocumentFile file;
    file.text = "Dear \xABName\xBB: \xABNarrative\xBB.";
    file.fields = {{"main", Word::kFieldMergeField, 5, 6, "MERGEFIELD Name"},
                   {"main", Word::kFieldMergeField, 13, 11, "MERGEFIELD Narrative"}};
    templateBytes = Base64Of(Word::SerializeDocumentFile(file));
    outside = scratch.Write("secret.txt", "Secret words");
  }

  // Merge data whose narrative names a shipped RTF file, a file outside the
  // request and stored rich text, and the tempFiles list that ships the first
  // (a narrative that starts with a paragraph mark, which the merge drops).
  std::string MergeData() const {
    return "Name,Narrative\r\nAnn,{ZQRTF C:\\Peer\\note.rtf}{ZQRTF " + outside +
           "}{ZQRTFNOFILE {\\rtf1\\ansi Stored part\\par}}\r\n";
  }
  static std::string TempFiles() {
    return "<tempFiles><tempFile filePath=\"C:\\Peer\\note.rtf\">" +
           Base64Of("{\\rtf1\\ansi \\par Shipped narrative\\par}") + "</tempFile>\r\n</tempFiles>";
  }

  std::string templateBytes;
  std::string outside;
};

TEST_F(MergeProcessTest, ShippedFilesAreMergedInAndOutsideFilesAreNot) {
  RegisterWord();
  const RunResult result = Run(MergeRequest("000000000000000000000000000000b1", "123.315.0.0", templateBytes,
                                            MergeData(), "mtNewDocument", "0", TempFiles()));
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  const std::vector<std::string> outputs = Outputs(result.output);
  ASSERT_EQ(outputs.size(), 2u) << result.output;
  const std::string soap = outputs[0].substr(33);
  EXPECT_NE(soap.find("<MergeResponse"), std::string::npos) << soap;
  EXPECT_EQ(Value(soap, "mergeResult"), "true");
  EXPECT_EQ(Value(soap, "filePath"), "C:\\Letters\\merged.doc");
  const std::vector<BYTE> bytes = CBase64::Decode(Value(soap, "fileData"));
  Word::DocumentFile merged;
  ASSERT_TRUE(Word::ParseDocumentFile(std::string(bytes.begin(), bytes.end()), &merged));
  EXPECT_EQ(merged.text.substr(0, 27), "Dear Ann: Shipped narrative") << merged.text;
  EXPECT_NE(merged.text.find("Stored part"), std::string::npos) << merged.text;
  EXPECT_EQ(merged.text.find("Secret"), std::string::npos) << merged.text;
  EXPECT_EQ(merged.text.find("{ZQ"), std::string::npos) << merged.text;
  EXPECT_EQ(outputs[1], "idle");
  // The template, the shipped file, the merge data, the RTF part and the merged file are all gone.
  EXPECT_TRUE(LeftFilesDeep().empty()) << LeftFilesDeep().front();
  EXPECT_NE(result.log.find(outside), std::string::npos) << result.log;
}

TEST_F(MergeProcessTest, TheCallersVersionDecidesWhetherWordStaysWithTheUser) {
  // 123.315: Word hidden, quits after the answer, nothing listened for.
  RegisterWord();
  RunResult result = Run(MergeRequest("000000000000000000000000000000c1", "123.315.0.0", templateBytes,
                                      "Name,Narrative\r\nAnn,none\r\n", "mtNewDocument", "0", std::string()));
  EXPECT_EQ(result.exitCode, 0);
  std::vector<std::string> outputs = Outputs(result.output);
  ASSERT_EQ(outputs.size(), 2u) << result.output;
  EXPECT_EQ(Value(outputs[0].substr(33), "mergeResult"), "true");
  std::string journal = Journal();
  const size_t hidden = journal.rfind("1 Application.Visible put VT_BOOL:false");
  EXPECT_NE(hidden, std::string::npos) << journal;
  EXPECT_EQ(journal.find("1 Application.Visible put VT_BOOL:true", hidden), std::string::npos) << journal;
  EXPECT_NE(journal.find("1 Application.Quit call"), std::string::npos) << journal;
  EXPECT_EQ(journal.find("ApplicationEvents2.Advise"), std::string::npos) << journal;
  EXPECT_TRUE(LeftFilesDeep().empty()) << LeftFilesDeep().front();

  // 123.316 with flags 0: Word shown to the user, the worker listens for saves
  // until the session ends.
  ASSERT_TRUE(scratch.Remove(JournalPath()));
  RunOptions options;
  options.signal = SIGTERM;
  options.signalWhen = [&](ZqTesting::ChildProcess& worker) {
    return worker.WaitForFileText(JournalPath(), "ApplicationEvents2.Advise call");
  };
  result = Run(MergeRequest("000000000000000000000000000000c2", "123.316.0.0", templateBytes,
                            "Name,Narrative\r\nAnn,none\r\n", "mtNewDocument", "0", std::string()),
               options);
  EXPECT_EQ(result.exitCode, 0);
  outputs = Outputs(result.output);
  ASSERT_EQ(outputs.size(), 3u) << result.output;
  EXPECT_EQ(Value(outputs[0].substr(33), "mergeResult"), "true");
  EXPECT_NE(outputs[1].find("<SaveDocument"), std::string::npos) << outputs[1];
  EXPECT_EQ(Value(outputs[1].substr(1), "filePath"), "C:\\Letters\\merged.doc");
  EXPECT_EQ(outputs[2], "idle");
  journal = Journal();
  EXPECT_EQ(journal.find("1 Application.Visible put VT_BOOL:false"), std::string::npos) << journal;
  EXPECT_NE(journal.find("1 Application.Activate call"), std::string::npos) << journal;
  EXPECT_TRUE(LeftFilesDeep().empty()) << LeftFilesDeep().front();
}

TEST_F(MergeProcessTest, AnUnknownTargetIsAFaultAndLeavesNoFile) {
  RegisterWord();
  const RunResult result = Run(MergeRequest("000000000000000000000000000000d1", "123.316.0.0", templateBytes,
                                            MergeData(), "mtemail", "0", TempFiles()));
  EXPECT_EQ(result.exitCode, 0);
  const std::vector<std::string> outputs = Outputs(result.output);
  ASSERT_EQ(outputs.size(), 1u) << result.output;  // the fault ends the worker without "idle"
  EXPECT_NE(outputs[0].find("Invalid merge target: mtemail"), std::string::npos) << outputs[0];
  EXPECT_TRUE(LeftFilesDeep().empty()) << LeftFilesDeep().front();
}

}  // namespace
