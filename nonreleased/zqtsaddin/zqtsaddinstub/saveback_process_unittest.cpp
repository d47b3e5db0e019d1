// Tests of the worker run as a process: a document shown to the user goes back to the caller, also when the session
// ends.
#include <signal.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nonreleased/zqtsaddin/zqtsaddinstub/workerprocess_testing.h"

namespace {

using namespace WorkerProcessTesting;

// SIGTERM or SIGHUP while the worker shows a document: the document goes back
// once more, the local file goes, "idle", and the worker ends with 0 without
// reading the request that waits.
TEST_F(WordProcessTest, SessionEndWhileListeningSendsTheDocumentOnceMoreAndEnds) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    ASSERT_TRUE(scratch.Remove(JournalPath()));
    RegisterWord();
    const std::string document = StandInDocumentOf("Dear Sir");
    RunOptions options;
    options.signal = signal;
    options.signalWhen = [&](ZqTesting::ChildProcess& worker) {
      return worker.WaitForFileText(JournalPath(), "ApplicationEvents2.Advise call");
    };
    const RunResult result = Run(WordRequest("0123456789abcdef0123456789abcdef", "OpenDocument", "documentFilePath",
                                             "C:\\Docs\\note.docx", "documentBytes", Base64Of(document).c_str()) +
                                     Request(kCheckWord, "fedcba9876543210fedcba9876543210"),
                                 options);
    EXPECT_EQ(result.exitCode, 0);
    const std::vector<std::string> outputs = Outputs(result.output);
    ASSERT_EQ(outputs.size(), 3u) << result.output;
    EXPECT_EQ(outputs[0].substr(0, 33), "0123456789abcdef0123456789abcdef|");
    EXPECT_EQ(Value(outputs[0].substr(33), "openDocumentResult"), "true");
    ASSERT_EQ(outputs[1].substr(0, 1), "|");
    EXPECT_NE(outputs[1].find("<SaveDocument"), std::string::npos) << outputs[1];
    EXPECT_EQ(Value(outputs[1].substr(1), "filePath"), "C:\\Docs\\note.docx");
    EXPECT_EQ(CBase64::DecodeToString(Value(outputs[1].substr(1), "fileData")), document);
    EXPECT_EQ(outputs[2], "idle");
    EXPECT_NE(Journal().find("1 ApplicationEvents2.Unadvise call"), std::string::npos) << Journal();
    EXPECT_TRUE(LeftFiles().empty()) << LeftFiles().front();
  }
}

}  // namespace
