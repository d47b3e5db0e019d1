// Tests of the host stand-in's command line and of how it prints each type of answer.
#include "standins/host/hostcommand.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <regex>
#include <set>

#include "libraries/zqcanfieldlinklib/canfieldrecords.h"
#include "libraries/zqwendmarksharedlib/stringsortedarraynocase.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"
#include "platform/gdi/gdi.h"
#include "standins/host/hostapp.h"
#include "standins/host/savebackwait.h"

namespace {

// Builds "call M n0=v n1=v ...", with count pairs, to test the pair limit at exactly
// kMaxCallParameters and one above it.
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
  // The accepted cases show a value containing '=', an empty value, a method name that is not
  // checked in any way ("1 not a name"), and scheme URIs kept exactly as written. test and
  // test-silent expect an empty namespace because only call sets a default.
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
      {{"call", "--ns", "http://example.com/ns/", "M"}, HostCommand::Kind::Call, "http://example.com/ns/", "M", {}},
      {{"call", "--ns", "x-my.ns+1:a", "M"}, HostCommand::Kind::Call, "x-my.ns+1:a", "M", {}},
  };
  for (const Case& c : cases) {
    // Each case is labelled by its first two arguments, so a failure shows which line was parsed.
    SCOPED_TRACE(c.arguments[0] + " " + (c.arguments.size() > 1 ? c.arguments[1] : ""));
    std::string error;
    const std::optional<HostCommand> command = ParseHostCommand(c.arguments, error);
    // ASSERT stops the case when parsing fails, so the fields of a missing command are never read,
    // and the parser's reason is printed.
    ASSERT_TRUE(command) << error;
    EXPECT_EQ(command->kind, c.kind);
    EXPECT_EQ(command->namespaceUri, c.namespaceUri);
    EXPECT_EQ(command->method, c.method);
    EXPECT_EQ(command->parameters, c.parameters);
  }
  std::string error;
  // The boundary case: exactly kMaxCallParameters pairs must still be accepted.
  const std::optional<HostCommand> full = ParseHostCommand(Pairs(kMaxCallParameters), error);
  ASSERT_TRUE(full) << error;
  EXPECT_EQ(full->parameters.size(), kMaxCallParameters);
}

TEST(HostCommand, RefusesMalformedCommandLines) {
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  // Each case pins the exact message, so changing a message's wording means changing it here too.
  // The --ns cases trace NamespaceUriOf's rules: "imagng" is one letter from "imaging" and "Word"
  // differs only in letter case, so both get a suggestion. The cases with no colon, a digit first,
  // nothing after the colon, or an empty value get none.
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
      // --ns: a known name or a URI with a scheme; the close name is suggested.
      {{"call", "--ns", "imagng", "M"},
       "--ns takes word, imaging or a namespace URI with a scheme (such as urn:... or http://...), not \"imagng\"; "
       "did you mean \"imaging\"?"},
      {{"call", "--ns", "Word", "M"},
       "--ns takes word, imaging or a namespace URI with a scheme (such as urn:... or http://...), not \"Word\"; did "
       "you mean \"word\"?"},
      {{"call", "--ns", "example.com/ns", "M"},
       "--ns takes word, imaging or a namespace URI with a scheme (such as urn:... or http://...), not "
       "\"example.com/ns\""},
      {{"call", "--ns", "1x:a", "M"},
       "--ns takes word, imaging or a namespace URI with a scheme (such as urn:... or http://...), not \"1x:a\""},
      {{"call", "--ns", "urn:", "M"},
       "--ns takes word, imaging or a namespace URI with a scheme (such as urn:... or http://...), not \"urn:\""},
      {{"call", "--ns", "", "M"},
       "--ns takes word, imaging or a namespace URI with a scheme (such as urn:... or http://...), not \"\""},
      // Options come once, and before the method.
      {{"call", "--ns", "word", "--ns", "imaging", "M"}, "--ns is given twice"},
      {{"call", "M", "--ns", "imaging"}, "--ns goes before the method"},
      {{"call", "--nss", "imaging", "M"}, "\"--nss\" is no option of \"call\" (it takes --ns before the method)"},
      {{"call", "-v", "M"}, "\"-v\" is no option of \"call\" (it takes --ns before the method)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::string error;
    // A refused line must give no command as well as the expected message.
    EXPECT_FALSE(ParseHostCommand(c.arguments, error));
    EXPECT_EQ(error, c.error);
  }
}

TEST(HostCommand, PrintsEachTypeOfAnswer) {
  // The fixture holds one value for each answer type, and each is compared with the full printed
  // text.
  CStringSortedArrayNoCase fields;
  fields.Add("zeta");
  fields.Add("Alpha");
  CCanfieldPatient patient;
  patient.ID = "42";
  patient.LastName = "Doe";
  patient.DOB = 1.5;
  // Aggregate order Message, MajorVersion, MinorVersion, IsCompatible, matching the expected
  // "Message=fine" text further down.
  LegacyReturnInfo info{"fine", 6, 1, TRUE};
  std::vector<CCanfieldPatientImage> images(2);
  images[0].patientID = "42";
  images[0].thumbnailID = "t1";
  images[0].quality = 2;
  // A real 3x2, 24-bit DIB section, so that GetObject in the printing code can report its width,
  // height and depth.
  BITMAPINFO bitmapInfo{};
  bitmapInfo.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bitmapInfo.bmiHeader.biWidth = 3;
  bitmapInfo.bmiHeader.biHeight = 2;
  bitmapInfo.bmiHeader.biPlanes = 1;
  bitmapInfo.bmiHeader.biBitCount = 24;
  void* bits = nullptr;
  images[0].SetBitmap(CreateDIBSection(nullptr, &bitmapInfo, DIB_RGB_COLORS, &bits));
  // Makes a failed bitmap creation show up here, rather than later as a "bitmap=none" mismatch.
  ASSERT_NE(images[0].GetBitmap(), nullptr);
  // The expected text doubles as a record of the defaults of a fresh CCanfieldPatient: empty
  // strings, DateCreated 0 and ThumbnailCount -1. DOB 1.5 shows the %f formatting.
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
  // "aborted" pairs a null value with aborted set, which shows that aborted wins. "unknown method"
  // passes a real int, which shows that an Unknown answer is never read. The second image is
  // default-built: its ids print as -1 and its missing bitmap as "none".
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

// The cases show options taken before the operation, pairs kept in order with repeats, a value
// containing '=' kept whole, a --database value with ';' and spaces kept as one argument, and
// negative and empty values passed through. Inside this test the alias Pairs hides the helper
// function of the same name.
TEST(HostCommand, ReadsAppCommandLines) {
  using App = HostCommand::App;
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::vector<std::string> arguments;
    App app;
    std::string operation;
    Pairs parameters;
    std::optional<std::string> saveAs;
    std::string cacheFolder;
    std::optional<std::string> database;
  };
  const Case cases[] = {
      {{"app", "word", "EnsureAccess"}, App::Word, "EnsureAccess", {}, std::nullopt, "", std::nullopt},
      {{"app", "word", "--save-as", "/t/new.dot", "CreateTemplate", "initialFolder=/t"},
       App::Word,
       "CreateTemplate",
       {{"initialFolder", "/t"}},
       "/t/new.dot",
       "",
       std::nullopt},
      {{"app", "word", "Merge", "templatePath=a.dot", "mergeInfoPath=m.txt", "tempFile=b", "tempFile=a=1",
        "savePath=o.doc", "target=mtEMail", "flags=21"},
       App::Word,
       "Merge",
       {{"templatePath", "a.dot"},
        {"mergeInfoPath", "m.txt"},
        {"tempFile", "b"},
        {"tempFile", "a=1"},
        {"savePath", "o.doc"},
        {"target", "mtEMail"},
        {"flags", "21"}},
       std::nullopt,
       "",
       std::nullopt},
      {{"app", "imaging", "--cache", "/c", "--database", "Provider=SQLite;Data Source=/d.db", "GetPatientImage",
        "mirrorID=42", "index=-1", "quality=2", "imageID=t9", "useLegacy=true"},
       App::Imaging,
       "GetPatientImage",
       {{"mirrorID", "42"}, {"index", "-1"}, {"quality", "2"}, {"imageID", "t9"}, {"useLegacy", "true"}},
       std::nullopt,
       "/c",
       "Provider=SQLite;Data Source=/d.db"},
      {{"app", "imaging", "GetPatientList"}, App::Imaging, "GetPatientList", {}, std::nullopt, "", std::nullopt},
      {{"app", "imaging", "SetLastName", "patient=42", "value="},
       App::Imaging,
       "SetLastName",
       {{"patient", "42"}, {"value", ""}},
       std::nullopt,
       "",
       std::nullopt},
      {{"app", "imaging", "SetFromRecord", "patient=7", "DOB=-1.5", "SSN=1"},
       App::Imaging,
       "SetFromRecord",
       {{"patient", "7"}, {"DOB", "-1.5"}, {"SSN", "1"}},
       std::nullopt,
       "",
       std::nullopt},
  };
  // Each case is labelled by its operation, since several cases share the same application.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    std::string error;
    const std::optional<HostCommand> command = ParseHostCommand(c.arguments, error);
    ASSERT_TRUE(command) << error;
    EXPECT_EQ(command->kind, HostCommand::Kind::App);
    EXPECT_EQ(command->app, c.app);
    EXPECT_EQ(command->operation, c.operation);
    EXPECT_EQ(command->parameters, c.parameters);
    EXPECT_EQ(command->saveAs, c.saveAs);
    EXPECT_EQ(command->cacheFolder, c.cacheFolder);
    EXPECT_EQ(command->database, c.database);
  }
}

TEST(HostCommand, RefusesMalformedAppCommandLines) {
  struct Case {
    std::vector<std::string> arguments;
    std::string error;
  };
  // The first cases come from the parser itself, the rest from the operation table's checks.
  // Operation names keep letter case ("openchart"). 2147483648 is one above the largest 32-bit
  // signed int. The two --cache cases show that parameters pass before the cache requirement is
  // tested.
  const Case cases[] = {
      {{"app"}, "\"app\" needs word or imaging"},
      {{"app", "excel", "Open"}, "\"app\" needs word or imaging"},
      {{"app", "word"}, "no operation given"},
      {{"app", "word", "--save-as"}, "--save-as needs a value"},
      {{"app", "word", "--save-as", "", "CreateTemplate"}, "--save-as needs a value"},
      {{"app", "word", "--cache", "/c", "PrintFile", "filePath=a"}, "\"--cache\" is no option of \"app word\""},
      {{"app", "imaging", "--save-as", "/a", "GetIsLegacy"}, "\"--save-as\" is no option of \"app imaging\""},
      {{"app", "word", "GetPatient", "mirrorID=1"}, "\"word\" has no operation \"GetPatient\""},
      {{"app", "imaging", "openchart", "mirrorID=1"}, "\"imaging\" has no operation \"openchart\""},
      {{"app", "word", "OpenDocument"}, "OpenDocument needs \"filePath\""},
      {{"app", "word", "OpenDocument", "filePath=a", "filePath=b"}, "\"filePath\" is given twice"},
      {{"app", "word", "OpenDocument", "path=a"}, "OpenDocument takes no parameter \"path\""},
      {{"app", "word", "OpenDocument", "filePath"}, "\"filePath\" is not name=value"},
      {{"app", "word", "Merge", "templatePath=a", "mergeInfoPath=b", "savePath=c", "target=mtFax"},
       "\"target\" must be mtNewDocument or mtEMail, not \"mtFax\""},
      {{"app", "word", "Merge", "templatePath=a", "mergeInfoPath=b", "savePath=c", "flags=0x15"},
       "\"flags\" must be a 32-bit integer, not \"0x15\""},
      {{"app", "imaging", "OpenMirror", "show=1"}, "\"show\" must be true or false, not \"1\""},
      {{"app", "imaging", "LoadThumbnail", "patient=1", "index=2147483648", "quality=1"},
       "\"index\" must be a 32-bit integer, not \"2147483648\""},
      {{"app", "imaging", "SetDOB", "patient=1", "value=soon"}, "\"value\" must be a number, not \"soon\""},
      {{"app", "imaging", "LoadThumbnails"}, "LoadThumbnails needs \"patient\""},
      {{"app", "imaging", "GetPatientImage", "mirrorID=1", "index=0", "quality=1"},
       "GetPatientImage needs \"imageID\""},
      {{"app", "imaging", "GetPatientImage", "mirrorID=1", "index=0", "quality=1", "imageID=i"},
       "GetPatientImage needs --cache FOLDER"},
      {{"app", "imaging", "--database", "/d", "GetPrimaryPatientImage", "mirrorID=1", "quality=1"},
       "GetPrimaryPatientImage needs --cache FOLDER"},
      {{"app", "word", "--save-as", "/a", "--save-as", "/b", "CreateTemplate"}, "--save-as is given twice"},
      {{"app", "imaging", "--cache", "/c", "--cache", "/c", "GetIsLegacy"}, "--cache is given twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::string error;
    EXPECT_FALSE(ParseHostCommand(c.arguments, error));
    EXPECT_EQ(error, c.error);
  }
}

// Every getter has its setter (but the two the record alone fills), and every
// operation's parameters are unique, so a name given on the command line
// means one thing.
TEST(HostCommand, AppOperationsPairGettersWithSetters) {
  // Each operation's parameter names go into a set, and a failed insert marks a duplicate.
  for (const AppOperation& operation : AppOperations()) {
    SCOPED_TRACE(operation.name);
    std::set<std::string> names;
    for (const AppParameter& parameter : operation.parameters)
      EXPECT_TRUE(names.insert(parameter.name).second) << parameter.name;
    // rfind with position 0 tests for a "Get" prefix. substr(3) drops it, so a Get operation on a
    // patient must have a "Set" operation with the same rest of the name in the same application.
    if (operation.name.rfind("Get", 0) == 0 && operation.onPatient && operation.name != "GetDateCreated" &&
        operation.name != "GetThumbnailCount") {
      EXPECT_NE(FindAppOperation(operation.app, "Set" + operation.name.substr(3)), nullptr);
    }
  }
}

TEST(HostCommand, PrintsBitmapsWithTheDigestOfTheirPackedForm) {
  // Builds a DIB section of the given shape and fills every pixel byte with fill. Rows are padded
  // to 4 bytes: 3 pixels at 24 bits take (72+31)/32*4 = 12 bytes, times 2 rows gives 24. A 2x3
  // bitmap also takes 8 bytes times 3 rows, 24.
  const auto make = [](int width, int height, int bits, BYTE fill) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = static_cast<WORD>(bits);
    void* pixels = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &pixels);
    if (bitmap != nullptr)
      memset(pixels, fill, static_cast<size_t>(((width * bits + 31) / 32) * 4 * height));
    return bitmap;
  };
  HBITMAP black = make(3, 2, 24, 0);
  HBITMAP white = make(3, 2, 24, 0xff);
  HBITMAP wide = make(2, 3, 24, 0);
  ASSERT_TRUE(black && white && wide);
  // The expected form is "WxH, B bits, crc32 " followed by eight lowercase hex digits.
  const std::string form = BitmapForm(black);
  EXPECT_TRUE(std::regex_match(form, std::regex("3x2, 24 bits, crc32 [0-9a-f]{8}"))) << form;
  // The digest follows the pixels and the shape; the same bitmap prints the same.
  EXPECT_EQ(BitmapForm(black), form);
  // All three forms are the same length, so the last eight characters of each are its digest.
  // white differs from black only in its pixel bytes.
  EXPECT_NE(BitmapForm(white).substr(form.size() - 8), form.substr(form.size() - 8));
  // wide has the same 24 zero bytes as black, so a different digest here shows that the digest
  // also depends on the shape.
  EXPECT_NE(BitmapForm(wide).substr(form.size() - 8), form.substr(form.size() - 8));
  // A null handle prints as "none", as in the answer printing.
  EXPECT_EQ(BitmapForm(nullptr), "none");
  // Frees the GDI handles that make created.
  for (HBITMAP bitmap : {black, white, wide})
    DeleteObject(bitmap);
}

// --wait-for-save: whole seconds, and only on an operation that leaves Word
// open, whose file (the one the operation sent) it watches.
TEST(HostCommand, WaitForSaveWatchesTheFileItsOperationSent) {
  struct Case {
    std::vector<std::string> arguments;
    std::string result;  // "<seconds> <watched path>", or the error
  };
  // Each result is "<seconds> <watched path>", or the error. Without the option the seconds are 0,
  // but SavedBackPath still names the path. 86400 passes and 86401 fails at the upper bound. The
  // twenty-digit value fails on length before any conversion. The final case shows that an empty
  // path is refused only when a wait is asked for.
  const Case cases[] = {
      {{"app", "word", "--wait-for-save", "30", "OpenDocument", "filePath=/d/a.doc"}, "30 /d/a.doc"},
      {{"app", "word", "--wait-for-save", "86400", "OpenTemplate", "templatePath=t.dot", "mergeInfoPath=m"},
       "86400 t.dot"},
      {{"app", "word", "--save-as", "/d/n.dot", "--wait-for-save", "1", "CreateTemplate"}, "1 /d/n.dot"},
      {{"app", "word", "OpenDocument", "filePath=/d/a.doc"}, "0 /d/a.doc"},
      {{"app", "word", "--wait-for-save", "0", "OpenDocument", "filePath=a"},
       "--wait-for-save needs whole seconds from 1 to 86400, not \"0\""},
      {{"app", "word", "--wait-for-save", "86401", "OpenDocument", "filePath=a"},
       "--wait-for-save needs whole seconds from 1 to 86400, not \"86401\""},
      {{"app", "word", "--wait-for-save", "1.5", "OpenDocument", "filePath=a"},
       "--wait-for-save needs whole seconds from 1 to 86400, not \"1.5\""},
      {{"app", "word", "--wait-for-save", "99999999999999999999", "OpenDocument", "filePath=a"},
       "--wait-for-save needs whole seconds from 1 to 86400, not \"99999999999999999999\""},
      {{"app", "word", "--wait-for-save"}, "--wait-for-save needs a value"},
      {{"app", "word", "--wait-for-save", "5", "PrintFile", "filePath=a"},
       "--wait-for-save needs OpenDocument, OpenTemplate or CreateTemplate with --save-as"},
      // Without --save-as the user cancels the dialog: nothing is sent.
      {{"app", "word", "--wait-for-save", "5", "CreateTemplate"},
       "--wait-for-save needs OpenDocument, OpenTemplate or CreateTemplate with --save-as"},
      {{"app", "imaging", "--wait-for-save", "5", "GetIsLegacy"},
       "\"--wait-for-save\" is no option of \"app imaging\""},
      // Given twice, even with the same value; and a file to watch must be named.
      {{"app", "word", "--wait-for-save", "5", "--wait-for-save", "5", "OpenDocument", "filePath=a"},
       "--wait-for-save is given twice"},
      {{"app", "word", "--wait-for-save", "5", "--save-as", "/d/n.dot", "--wait-for-save", "9", "CreateTemplate"},
       "--wait-for-save is given twice"},
      {{"app", "word", "--wait-for-save", "5", "OpenDocument", "filePath="},
       "--wait-for-save needs the document's path, but filePath= is empty"},
      {{"app", "word", "--wait-for-save", "5", "OpenTemplate", "templatePath=", "mergeInfoPath=m"},
       "--wait-for-save needs the document's path, but templatePath= is empty"},
      // Without the wait an empty path is the operation's own affair.
      {{"app", "word", "OpenDocument", "filePath="}, "0 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    std::string error;
    const std::optional<HostCommand> command = ParseHostCommand(c.arguments, error);
    // On success this prints the seconds and the watched path, with "-" when SavedBackPath gives
    // nothing; on failure it prints the error.
    EXPECT_EQ(
        command ? std::to_string(command->waitForSaveSeconds) + " " + SavedBackPath(*command).value_or("-") : error,
        c.result);
  }
}

}  // namespace
