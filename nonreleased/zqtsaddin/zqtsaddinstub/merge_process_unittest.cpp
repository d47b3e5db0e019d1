// Tests of the worker run as a process: the Merge request with the Word stand-in, its field codes and its files.
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nonreleased/zqtsaddin/zqtsaddinstub/workerprocess_testing.h"
#include "platform/sessionend/sessionend.h"
#include "platform/word/documentfile.h"

namespace {

using namespace WorkerProcessTesting;

// The SOAP text of a Merge request.
std::string MergeSoap(const std::string& templateBytes, const std::string& mergeInfo, const char* mergeTo,
                      const char* flags, const std::string& tempFiles) {
  return BuildSoapEnvelope(WordProcessorStubNamespace, "Merge", "templateBytes", templateBytes.c_str(),
                           "mergeInfoBytes", Base64Of(mergeInfo).c_str(), "saveFilePathName", "C:\\Letters\\merged.doc",
                           "mergeTo", mergeTo, "mergeFlags", flags, "emailSubject", "Your letter", "tempFiles",
                           tempFiles.c_str(), nullptr);
}

std::string PacketOf(const std::string& packetId, const std::string& version, const std::string& soap) {
  const CVirtualChannelPacket packet =
      CVirtualChannelPacket::FromBody(packetId, ZqVirtualChannel::CompressAndEncodeSoapCall(soap), TRUE, version);
  return packet.head + packet.body;
}

// A Merge request from a caller of the given version.
std::string MergeRequest(const std::string& packetId, const std::string& version, const std::string& templateBytes,
                         const std::string& mergeInfo, const char* mergeTo, const char* flags,
                         const std::string& tempFiles) {
  return PacketOf(packetId, version, MergeSoap(templateBytes, mergeInfo, mergeTo, flags, tempFiles));
}

// A tempFiles list of companions: each its path on the calling side and its bytes.
std::string CompanionList(const std::vector<std::pair<std::string, std::string>>& companions) {
  std::string list = "<tempFiles>";
  for (const auto& [path, bytes] : companions)
    list += "<tempFile filePath=\"" + path + "\">" + Base64Of(bytes) + "</tempFile>";
  return list + "</tempFiles>";
}

std::string Repeated(const std::string& text, size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (size_t i = 0; i < times; ++i)
    out += text;
  return out;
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

  // Merge requests a few bytes of which once multiplied into gigabytes and
  // minutes; scale makes the HTML page, the braces and the nesting that many
  // times longer.
  struct CostlyMerge {
    const char* name;
    std::string mergeData;
    std::string tempFiles;
  };
  std::vector<CostlyMerge> CostlyMerges(size_t scale) const { return CostlyMerges(scale, scale, scale); }
  std::vector<CostlyMerge> CostlyMerges(size_t pageScale, size_t braceScale, size_t nestingScale) const {
    // Companions named by the characters of the worker's own temporary path,
    // linked from a page that holds that path again and again.
    std::vector<std::pair<std::string, std::string>> letters;
    for (const char c : PrivateFolder())
      if (std::none_of(letters.begin(), letters.end(), [c](const auto& l) { return l.first[0] == c; }))
        letters.push_back({std::string(1, c), std::string("companion ") + c});
    std::string links;
    for (const auto& letter : letters)
      links += "<img src=\"" + letter.first + "\">" + PrivateFolder() + "\r\n";
    letters.push_back({"page.htm", Repeated(links, 12 * 1024 * pageScale / links.size() + 1)});
    const std::vector<std::pair<std::string, std::string>> unnamed(200, {std::string(), "unnamed companion"});
    return {
        {"SingleCharacterCompanionsOfAPage", "Name,Narrative\r\nAnn,none\r\n", CompanionList(letters)},
        {"EmptyPathsAndManyBraces", "Name,Narrative\r\nAnn," + std::string(20000 * braceScale, '}') + "\r\n",
         CompanionList(unnamed)},
        {"DeeplyNestedTag",
         "Name,Narrative\r\nAnn,{ZQRTFNOFILE " + Repeated("{x", 100000 * nestingScale) +
             std::string(100000 * nestingScale, '}') + "}\r\n",
         std::string()},
    };
  }

  std::string PerformanceLogPath() const { return AppDataFolder() + "/Pelmora/ZqTSAddin/MirrorPerformanceTimes.log"; }

  std::string templateBytes;
  std::string outside;
};

// A session end while a costly merge runs (made long enough here that the
// signal comes while it works): the request is answered with the session-end
// fault, "idle" follows, and the worker ends with 0, every file of the
// request deleted. (The time from the signal to its end is measured in
// bench_sessionend.)
TEST_F(MergeProcessTest, ASessionEndStopsACostlyMerge) {
  RegisterWord();
  for (const CostlyMerge& merge : CostlyMerges(4000, 400, 10)) {
    SCOPED_TRACE(merge.name);
    ASSERT_TRUE(scratch.Remove(PerformanceLogPath()));
    ASSERT_TRUE(scratch.Remove(JournalPath()));
    // The folder the mark will be watched in.
    std::filesystem::create_directories(AppDataFolder() + "/Pelmora/ZqTSAddin");
    RunOptions options;
    options.signal = SIGTERM;
    // The nested tag's cost is all in the merged document: the signal comes
    // once the tag passes have begun.
    const bool tag = std::string(merge.name) == "DeeplyNestedTag";
    options.signalWhen = [&](ZqTesting::ChildProcess& worker) {
      return tag ? worker.WaitForFileText(JournalPath(), "Find.Execute call VT_BSTR:\"{ZQ\"")
                 : worker.WaitForFileText(PerformanceLogPath(), "Received SOAP request for Merge");
    };
    options.boundMilliseconds = 120000;
    const RunResult result =
        Run(PacketOf("000000000000000000000000000000f1", "123.315.0.0",
                     MergeSoap(templateBytes, merge.mergeData, "mtNewDocument", "0", merge.tempFiles)) +
                MergeRequest("000000000000000000000000000000f2", "123.315.0.0", templateBytes,
                             "Name,Narrative\r\nAnn,none\r\n", "mtNewDocument", "0", std::string()),
            options);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    const std::vector<std::string> outputs = Outputs(result.output);
    ASSERT_EQ(outputs.size(), 2u) << result.output.substr(0, 2000);
    EXPECT_EQ(outputs[0].substr(0, 33), "000000000000000000000000000000f1|");
    EXPECT_NE(outputs[0].find(std::string("<faultstring>std::exception: ") + ZqSessionEnd::kSessionEndedText),
              std::string::npos)
        << outputs[0].substr(0, 2000);
    EXPECT_EQ(outputs[1], "idle");
    EXPECT_TRUE(LeftFilesDeep().empty()) << LeftFilesDeep().front();
  }
}

// Each costly merge is answered within four times its text plus 200 MB, its
// files all gone. (Its time is measured in the benchmarks.)
TEST_F(MergeProcessTest, CostlyMergesStayWithinTheirBound) {
#if ZQ_ADDRESS_SANITIZER || ZQ_THREAD_SANITIZER
  GTEST_SKIP() << "the sanitizer's own memory hides the worker's";
#endif
  RegisterWord();
  for (const CostlyMerge& merge : CostlyMerges(1)) {
    SCOPED_TRACE(merge.name);
    const std::string soap = MergeSoap(templateBytes, merge.mergeData, "mtNewDocument", "0", merge.tempFiles);
    const RunResult result = Run(PacketOf("000000000000000000000000000000e1", "123.315.0.0", soap));
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    const std::vector<std::string> outputs = Outputs(result.output);
    ASSERT_EQ(outputs.size(), 2u) << result.output.substr(0, 2000);
    EXPECT_EQ(Value(outputs[0].substr(33), "mergeResult"), "true") << outputs[0].substr(0, 2000);
    EXPECT_EQ(outputs[1], "idle");
    EXPECT_LE(result.peakBytes, 4 * soap.size() + (200u << 20)) << "text " << soap.size();
    EXPECT_TRUE(LeftFilesDeep().empty()) << LeftFilesDeep().front();
  }
}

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
