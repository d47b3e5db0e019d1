// Tests of the worker run as a process: LoadTemplateMergeFields with templates made by a real word processor.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libraries/zqwordprocessorlib/compoundfile_testing.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/workerprocess_testing.h"

namespace {

using namespace WorkerProcessTesting;

std::string Fixture(const std::string& name) {
  const char* source = std::getenv("ZQ_SOURCE_DIR");
  return ScratchFolder::Read(std::string(source ? source : ".") + "/libraries/zqwordprocessorlib/testdata/" + name);
}

std::string LoadFields(const std::string& packetId, const std::string& templateBytes, const char* extension) {
  return WordRequest(packetId, "LoadTemplateMergeFields", "templateBytes", Base64Of(templateBytes).c_str(),
                     "templateExtension", extension);
}

std::string Answer(const std::string& body) {
  return BuildSoapEnvelopeWithBody(WordProcessorListenerNamespace, "LoadTemplateMergeFieldsResponse", body);
}

// No Word is registered: discovery never starts it.
TEST_F(WordProcessTest, LoadTemplateMergeFieldsAnswersTheSortedNamesAndDeletesTheTemplate) {
  const std::string names =
      "<fields><field>Appointment_Date</field>\n<field>City</field>\n<field>LastName</field>\n"
      "<field>Person_First</field>\n</fields>";
  // A template whose piece table is damaged: the raw scan still finds its
  // field (a quoted name with a blank keeps its opening quote), escaped in
  // the answer.
  CompoundFileTesting::WordStreams damaged =
      CompoundFileTesting::MakeWordStreams({{"\x13 MERGEFIELD \"Last Name\" \x15"}});
  CompoundFileTesting::PutU32(damaged.wordDocument, 0x1A6, 3);
  struct Case {
    const char* packetId;
    std::string templateBytes;
    const char* extension;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"000000000000000000000000000000c1", Fixture("mergefields.dot"), "dot", Answer(names)},
      {"000000000000000000000000000000c2", Fixture("mergefields.dotx"), "dotx", Answer(names)},
      {"000000000000000000000000000000c3", Fixture("letter.dotx"), "dotx", Answer("<fields></fields>")},
      {"000000000000000000000000000000c4", CompoundFileTesting::MakeWordFile(damaged).bytes, "dot",
       Answer("<fields><field>&quot;Last</field>\n</fields>")},
  };
  std::string input;
  for (const Case& c : cases)
    input += LoadFields(c.packetId, c.templateBytes, c.extension);
  const RunResult result = Run(input);
  EXPECT_EQ(result.exitCode, 0);
  const std::vector<std::string> outputs = Outputs(result.output);
  ASSERT_EQ(outputs.size(), 2 * cases.size()) << result.output;
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].packetId);
    EXPECT_EQ(outputs[2 * i], std::string(cases[i].packetId) + "|" + cases[i].answer);
    EXPECT_EQ(outputs[2 * i + 1], "idle");
  }
  // The damaged template's two reports reached the user (standard error here).
  EXPECT_NE(result.errors.find("Error parsing word piece table!"), std::string::npos) << result.errors;
  EXPECT_NE(result.errors.find("Error parsing word merge fields! Trying alternative method..."), std::string::npos);
  EXPECT_TRUE(LeftFiles().empty()) << LeftFiles().front();
}

TEST_F(WordProcessTest, LoadTemplateMergeFieldsOfAnUnreadablePackageIsAFaultAndLeavesNoFile) {
  const RunResult result = Run(LoadFields("000000000000000000000000000000d1", Fixture("mergefields.dot"), "dotx") +
                               Request(kCheckWord, "fedcba9876543210fedcba9876543210"));
  EXPECT_EQ(result.exitCode, 0);
  const std::vector<std::string> outputs = Outputs(result.output);
  ASSERT_EQ(outputs.size(), 1u) << result.output;
  EXPECT_NE(outputs[0].find("<faultstring>CZqException: ZqUncompressWordTemplateFieldsToMap: File decompression "
                            "failed - The template appears to be a legacy Word template (.dot)"),
            std::string::npos)
      << outputs[0];
  EXPECT_TRUE(LeftFiles().empty()) << LeftFiles().front();
}

}  // namespace
