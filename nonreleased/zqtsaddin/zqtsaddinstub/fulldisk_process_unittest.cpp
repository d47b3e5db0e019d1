// Tests of the worker run as a process on a full file system: local copies that cannot be written leave nothing, and
// a private folder that cannot be made says why.
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nonreleased/zqtsaddin/zqtsaddinstub/workerprocess_testing.h"
#include "platform/file/smallfilesystem_testing.h"

namespace {

using namespace WorkerProcessTesting;

// The private temporary folder on a file system of its own, 4 MiB large; the
// filler lies in the worker's folder, beside its logs.
class FullDiskProcessTest : public WordProcessTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(PrivateFolder().c_str(), 0700), 0);
    disk = std::make_unique<SmallFileSystem>(PrivateFolder(), 4u << 20, 256);
    if (!disk->Mounted())
      GTEST_SKIP() << "no file system can be mounted here";
    ASSERT_EQ(mkdir(WorkingFolder().c_str(), 0700), 0);
  }
  void TearDown() override {
    disk.reset();
    WordProcessTest::TearDown();
  }

  std::unique_ptr<SmallFileSystem> disk;
};

// A template or document of 1 MiB, with 256 KiB free: each request fails at
// the local copy that does not fit, answers the disk-full fault and leaves
// none of its copies; once the space is back the same request is served.
TEST_F(FullDiskProcessTest, ACopyThatDoesNotFitIsGoneAndTheNextRequestIsServed) {
  RegisterWord();
  const std::string text(1 << 20, 'w');
  const std::string document = Base64Of(StandInDocumentOf(text));
  const std::string getText =
      WordRequest("000000000000000000000000000000a1", "GetAllDocumentText", "documentBytes", document.c_str());
  struct Case {
    const char* name;
    std::string request;
  };
  const Case cases[] = {
      {"LoadTemplateMergeFields", WordRequest("000000000000000000000000000000a2", "LoadTemplateMergeFields",
                                              "templateBytes", document.c_str(), "templateExtension", "dot")},
      {"GetAllDocumentText", getText},
      {"Merge", WordRequest("000000000000000000000000000000a3", "Merge", "templateBytes", document.c_str(),
                            "mergeInfoBytes", Base64Of("Name\r\nAnn\r\n").c_str(), "saveFilePathName",
                            "C:\\Letters\\merged.doc", "mergeTo", "mtNewDocument", "mergeFlags", "0", "tempFiles", "")},
      // The base template fits; the merge data after it does not.
      {"CreateTemplate",
       WordRequest("000000000000000000000000000000a4", "CreateTemplate", "saveFilePath", "C:\\Letters\\new.dot",
                   "baseTemplateBytes", Base64Of(StandInDocumentOf("base")).c_str(), "blankMergeInfoBytes",
                   document.c_str())},
  };
  ASSERT_TRUE(disk->Fill("ZqTSAddin/filler", 256 * 1024));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = Run(c.request);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    const std::vector<std::string> outputs = Outputs(result.output);
    ASSERT_EQ(outputs.size(), 1u) << result.output;  // the fault ends the worker
    EXPECT_NE(outputs[0].find("WriteFile failed, last error code: 112"), std::string::npos) << outputs[0];
    EXPECT_TRUE(LeftFilesDeep().empty()) << LeftFilesDeep().front();
  }

  disk->Empty();
  const RunResult result = Run(getText);
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  const std::vector<std::string> outputs = Outputs(result.output);
  ASSERT_EQ(outputs.size(), 2u) << result.output;
  EXPECT_EQ(CBase64::DecodeToString(Value(outputs[0].substr(33), "documentText64")), text);
  EXPECT_EQ(outputs[1], "idle");
  EXPECT_TRUE(LeftFilesDeep().empty()) << LeftFilesDeep().front();
}

// A file-size limit is a full disk to the worker, not its end: the local copy
// that would pass it is the disk-full fault, the worker ends with 0 as after
// any failed request, and nothing half-written is left.
TEST_F(WordProcessTest, AFileSizeLimitIsADiskFullFaultAndLeavesNothing) {
  RegisterWord();
  RunOptions options;
  options.fileSizeLimit = 100 * 1024;
  const std::string document = Base64Of(StandInDocumentOf(std::string(256 * 1024, 'w')));
  const RunResult result =
      Run(WordRequest("000000000000000000000000000000a5", "GetAllDocumentText", "documentBytes", document.c_str()),
          options);
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  EXPECT_TRUE(LeftFilesDeep().empty()) << LeftFilesDeep().front();
  const std::vector<std::string> outputs = Outputs(result.output);
  ASSERT_EQ(outputs.size(), 1u) << result.output;  // the fault ends the worker
  EXPECT_NE(outputs[0].find("WriteFile failed, last error code: 112"), std::string::npos) << outputs[0];
}

// With no inode left where the private folder is to be made, the refusal
// names that, not the folder's absence.
TEST_F(WorkerProcessTest, APrivateFolderThatFindsNoInodeSaysSo) {
  SmallFileSystem disk(tmpdir, 1 << 20, 8);
  if (!disk.Mounted())
    GTEST_SKIP() << "no file system can be mounted here";
  // The one left is the empty input's.
  ASSERT_TRUE(disk.TakeInodes("taken", 1));
  const RunResult result = Run("");
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.output, "Fatal Error: MFC initialization failed\r\n");
  EXPECT_EQ(result.errors, "Fatal Error: the private temporary folder " + PrivateFolder() +
                               " is refused: it cannot be made (no inode is left on its file system)\n");
}

}  // namespace
