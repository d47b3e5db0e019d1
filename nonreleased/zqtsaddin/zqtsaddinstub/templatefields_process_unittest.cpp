// Tests of the worker run as a process: LoadTemplateMergeFields with templates made by a real word processor.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libraries/zqwordprocessorlib/compoundfile_testing.h"
#include "libraries/zqwordprocessorlib/officepackage_testing.h"
#include "libraries/zqwordprocessorlib/templatemergefields.h"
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

constexpr char kFailed[] =
    "<faultstring>CZqException: ZqUncompressWordTemplateFieldsToMap: File decompression failed - ";

// The shortest packages: under two bytes is no template at all, libzip is
// asked only from two bytes on.
TEST_F(WordProcessTest, LoadTemplateMergeFieldsOfTheShortestPackages) {
  struct Case {
    const char* packetId;
    std::string templateBytes;
    std::string answer;  // the answer's SOAP text holds it
  };
  const std::vector<Case> cases = {
      {"000000000000000000000000000000e0", "", std::string(kFailed) + "Template has an invalid size!"},
      {"000000000000000000000000000000e1", "P", std::string(kFailed) + "Template has an invalid size!"},
      {"000000000000000000000000000000e2", "PK", std::string(kFailed) + "Not a zip archive"},
      {"000000000000000000000000000000e3", std::string("PK\x05\x06", 4) + std::string(17, '\0'),
       std::string(kFailed) + "Not a zip archive"},
      {"000000000000000000000000000000e4", std::string(21, 'x'),
       std::string(kFailed) + "The template is not a valid Office 2007 OpenXML template!"},
      {"000000000000000000000000000000e5", std::string("PK\x05\x06", 4) + std::string(18, '\0'),
       Answer("<fields></fields>")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packetId);
    const RunResult result = Run(LoadFields(c.packetId, c.templateBytes, "dotx"));
    EXPECT_EQ(result.exitCode, 0);
    // A fault ends the worker; an answer is followed by "idle".
    const bool fault = c.answer.rfind(kFailed, 0) == 0;
    const std::vector<std::string> outputs = Outputs(result.output);
    ASSERT_EQ(outputs.size(), fault ? 1u : 2u) << result.output;
    EXPECT_EQ(outputs[0].rfind(std::string(c.packetId) + "|", 0), 0u) << outputs[0];
    EXPECT_NE(outputs[0].find(c.answer), std::string::npos) << outputs[0];
    EXPECT_TRUE(LeftFiles().empty()) << LeftFiles().front();
  }
}

// Small packages whose parts inflate past the total, in separate members or
// in one member that every directory entry shares, are refused without
// inflating more than the total: the worker's peak stays within four times
// the request's text and a fixed amount.
TEST_F(WordProcessTest, LoadTemplateMergeFieldsRefusesPartsLargerThanTheTotal) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\nMERGEFIELD Shared<";
  text.resize(kMaxTemplatePartSize - 1, ' ');
  struct Case {
    const char* packetId;
    int entries;
    bool shared;
  };
  const Case cases[] = {{"000000000000000000000000000000f5", 5, false},
                        {"000000000000000000000000000000f4", 400, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packetId);
    const std::string soap = BuildSoapEnvelope(
        WordProcessorStubNamespace, "LoadTemplateMergeFields", "templateBytes",
        Base64Of(OfficePackageTesting::DeflatedPackage(OfficePackageTesting::PartNames(c.entries), text, c.shared))
            .c_str(),
        "templateExtension", "dotx", nullptr);
    RunOptions options;
    // Inflating every read would take the worker half a minute even in a
    // release build; the total takes a fraction of a second.
    options.boundMilliseconds = 20000;
    const RunResult result = Run(Request(soap, c.packetId), options);
    EXPECT_EQ(result.exitCode, 0);
    const std::vector<std::string> outputs = Outputs(result.output);
    ASSERT_EQ(outputs.size(), 1u) << result.output;
    EXPECT_NE(
        outputs[0].find(std::string(kFailed) + "The template&apos;s parts are larger than 134217728 bytes together."),
        std::string::npos)
        << outputs[0];
    EXPECT_TRUE(LeftFiles().empty()) << LeftFiles().front();
#if !ZQ_ADDRESS_SANITIZER && !ZQ_THREAD_SANITIZER
    constexpr size_t kFixedBytes = 200u << 20;
    EXPECT_LE(result.peakBytes, 4 * soap.size() + kFixedBytes) << "text " << soap.size();
#endif
    std::printf("%d entries%s: text %zu bytes, peak %zu bytes\n", c.entries, c.shared ? " sharing one" : "",
                soap.size(), result.peakBytes);
  }
}

}  // namespace
