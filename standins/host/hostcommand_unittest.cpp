// Tests of the host stand-in's command line and of how it prints each type of answer.
#include "standins/host/hostcommand.h"

#include <gtest/gtest.h>

#include "libraries/zqcanfieldlinklib/canfieldrecords.h"
#include "libraries/zqwendmarksharedlib/stringsortedarraynocase.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"
#include "platform/gdi/gdi.h"

namespace {

std::vector<std::string> Pairs(size_t count) {
  std::vector<std::string> arguments = {"call", "M"};
  for (size_t i = 0; i < count; ++i)
    arguments.push_back("n" + std::to_string(i) + "=v");
  return arguments;
}

TEST(HostCommand, ReadsCommandLines) {
  struct Case {
    std::vector<std::string> arguments;
    HostCommand::Kind kind;
    std::string namespaceUri;
    std::string method;
    std::vector<std::pair<std::string, std::string>> parameters;
  };
  const Case cases[] = {
      {{"test"}, HostCommand::Kind::Test, "", "", {}},
      {{"test-silent"}, HostCommand::Kind::TestSilent, "", "", {}},
      {{"call", "CheckMSWordInstalled"},
       HostCommand::Kind::Call,
       WordProcessorStubNamespace,
       "CheckMSWordInstalled",
       {}},
      {{"call", "--ns", "word", "OpenDocument", "documentFilePath=C:\\a=b.doc", "documentBytes="},
       HostCommand::Kind::Call,
       WordProcessorStubNamespace,
       "OpenDocument",
       {{"documentFilePath", "C:\\a=b.doc"}, {"documentBytes", ""}}},
      {{"call", "--ns", "imaging", "ZqCanfieldApp_Initialize", "wendmarkVersion=5.2"},
       HostCommand::Kind::Call,
       CanfieldLinkStubNamespace,
       "ZqCanfieldApp_Initialize",
       {{"wendmarkVersion", "5.2"}}},
      {{"call", "--ns", "urn:other", "1 not a name"}, HostCommand::Kind::Call, "urn:other", "1 not a name", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + (c.arguments.size() > 1 ? c.arguments[1] : ""));
    std::string error;
    const std::optional<HostCommand> command = ParseHostCommand(c.arguments, error);
    ASSERT_TRUE(command) << error;
    EXPECT_EQ(command->kind, c.kind);
    EXPECT_EQ(command->namespaceUri, c.namespaceUri);
    EXPECT_EQ(command->method, c.method);
    EXPECT_EQ(command->parameters, c.parameters);
  }
  std::string error;
  const std::optional<HostCommand> full = ParseHostCommand(Pairs(kMaxCallParameters), error);
  ASSERT_TRUE(full) << error;
  EXPECT_EQ(full->parameters.size(), kMaxCallParameters);
}

TEST(HostCommand, RefusesMalformedCommandLines) {
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  const Case cases[] = {
      {{}, "no command given"},
      {{"tests"}, "unknown command \"tests\""},
      {{"test", "extra"}, "\"test\" takes no arguments"},
      {{"call"}, "no method given"},
      {{"call", ""}, "no method given"},
      {{"call", "--ns"}, "--ns needs word, imaging or a namespace URI"},
      {{"call", "--ns", "word"}, "no method given"},
      {{"call", "M", "novalue"}, "\"novalue\" is not name=value"},
      {{"call", "M", "=value"}, "\"=value\" is not name=value"},
      {Pairs(kMaxCallParameters + 1), "at most 16 name=value pairs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::string error;
    EXPECT_FALSE(ParseHostCommand(c.arguments, error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(HostCommand, PrintsEachTypeOfAnswer) {
  CStringSortedArrayNoCase fields;
  fields.Add("zeta");
  fields.Add("Alpha");
  CCanfieldPatient patient;
  patient.ID = "42";
  patient.LastName = "Doe";
  patient.DOB = 1.5;
  LegacyReturnInfo info{"fine", 6, 1, TRUE};
  std::vector<CCanfieldPatientImage> images(2);
  images[0].patientID = "42";
  images[0].thumbnailID = "t1";
  images[0].quality = 2;
  BITMAPINFO bitmapInfo{};
  bitmapInfo.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bitmapInfo.bmiHeader.biWidth = 3;
  bitmapInfo.bmiHeader.biHeight = 2;
  bitmapInfo.bmiHeader.biPlanes = 1;
  bitmapInfo.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  images[0].SetBitmap(CreateDIBSection(nullptr, &bitmapInfo, DIB_RGB_COLORS, &bits));
  ASSERT_NE(images[0].GetBitmap(), nullptr);
  const std::string patientLines =
      "ID=42\nLastName=Doe\nFirstName=\nMI=\nAddress1=\nAddress2=\nCity=\nState=\nPostalCode=\nPhone=\nPhone2=\n"
      "DOB=1.500000\nGender=\nAltID=\nSSN=\nDateCreated=0.000000\nThumbnailCount=-1\n";

  struct Case {
    const char* name;
    AnswerType type;
    std::shared_ptr<void> value;
    bool aborted;
    std::string printed;
  };
  const Case cases[] = {
      {"aborted", AnswerType::Bool, nullptr, true, "aborted\n"},
      {"no value", AnswerType::Bool, nullptr, false, "empty\n"},
      {"true", AnswerType::Bool, std::make_shared<int>(1), false, "true\n"},
      {"false", AnswerType::Bool, std::make_shared<int>(0), false, "false\n"},
      {"text", AnswerType::Text, std::make_shared<std::string>("two\nlines"), false, "two\nlines\n"},
      {"sorted set", AnswerType::SortedStrings, std::make_shared<CStringSortedArrayNoCase>(fields), false,
       "Alpha\nzeta\n"},
      {"list", AnswerType::Strings, std::make_shared<std::vector<std::string>>(std::vector<std::string>{"b", "a"}),
       false, "b\na\n"},
      {"empty list", AnswerType::Strings, std::make_shared<std::vector<std::string>>(), false, ""},
      {"patient", AnswerType::Patient, std::make_shared<CCanfieldPatient>(patient), false, patientLines},
      {"patients", AnswerType::Patients,
       std::make_shared<std::vector<CCanfieldPatient>>(std::vector<CCanfieldPatient>{patient, patient}), false,
       patientLines + "\n" + patientLines},
      {"link info", AnswerType::LinkInfo, std::make_shared<LegacyReturnInfo>(info), false,
       "Message=fine\nMajorVersion=6\nMinorVersion=1\nIsCompatible=true\n"},
      {"images", AnswerType::Images, std::make_shared<std::vector<CCanfieldPatientImage>>(std::move(images)), false,
       "patientID=42\nthumbnailID=t1\nquality=2\nbitmap=3x2, 24 bits\n\n"
       "patientID=-1\nthumbnailID=-1\nquality=0\nbitmap=none\n"},
      {"unknown method", AnswerType::Unknown, std::make_shared<int>(1), false,
       "a value of a type this host does not read\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FormatAnswer(c.type, c.value, c.aborted), c.printed);
  }
}

}  // namespace
