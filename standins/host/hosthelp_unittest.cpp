// Tests of zq-host's help: the list of operations and methods, its copy in docs/zq-host.md, and the hints for a method
// the worker does not serve and a parameter a method does not take.
#include "standins/host/hosthelp.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "nonreleased/zqtsaddin/zqtsaddinstub/requestcatalogue.h"
#include "standins/host/hostcommand.h"
#include "standins/host/savebackwait.h"

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(HostHelp, ListsOperationsAndMethodsWithTheirParameters) {
  const std::string list = HostOperationList();
  const char* const lines[] = {
      // An app operation: required, optional, repeated and typed parameters.
      "  Merge templatePath= mergeInfoPath= [tempFile= ...] savePath= [target=mtNewDocument|mtEMail] [flags=N] "
      "[emailSubject=]\n",
      "  GetPatientImage mirrorID= [useLegacy=true|false] index=N quality=N imageID=   (needs --cache)\n",
      // A patient operation, without the patient's two leading parameters.
      "  LoadThumbnail index=N quality=N\n",
      "  SetDOB value=X.Y\n",
      // The worker's methods and the names its handlers read.
      "  OpenDocument documentFilePath= documentBytes=\n",
      "  CheckMSWordInstalled\n",
      "  ZqCanfieldApp_GetPatient wendmarkVersion= mirrorID= useLegacy=\n",
  };
  for (const char* line : lines)
    EXPECT_TRUE(Contains(list, line)) << line;
  // Patient operations are listed apart, once.
  EXPECT_FALSE(Contains(list, "  LoadThumbnail patient="));
  const std::string help = HostHelp();
  for (const char* part : {"usage: zq-host test\n", "XDG_RUNTIME_DIR", "ZQ_HOST_LIBRARY", "Exit codes:\n"})
    EXPECT_TRUE(Contains(help, part)) << part;
  EXPECT_TRUE(Contains(help, list));
}

// Every method a call can name is one whose answer the host knows how to print.
TEST(HostHelp, EveryServedMethodHasAnAnswerTypeTheHostPrints) {
  for (const ZqVirtualChannel::RequestDescription& request : ZqVirtualChannel::RequestCatalogue())
    EXPECT_NE(AnswerTypeOfMethod(request.method), AnswerType::Unknown)
        << request.method
        << " has no answer type: give it one in AnswerTypeOfMethod (standins/host/hostcommand.cpp; README, \"Adding "
           "a request handler\", step 4)";
}

// The page shows the list --help prints and the hint, word for word.
TEST(HostHelp, TheDocumentationShowsTheSameList) {
  const std::string path = std::string(ZQ_HOST_SOURCE_DIR) + "/docs/zq-host.md";
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  const std::string page{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_TRUE(Contains(page, "```\n" + HostOperationList() + "```\n"))
      << path
      << " lacks the list that zq-host --help prints (README, \"Adding a request handler\", step 5); copy it from "
         "there:\n"
      << HostOperationList();
  EXPECT_TRUE(Contains(page, "$ zq-host call GetPatient mirrorID=42\n" + UnservedMethodHint("GetPatient")));
  EXPECT_TRUE(Contains(page, "$ zq-host call GetAllDocumentText documentbytes=...\n" +
                                 UnknownParameterHint("GetAllDocumentText", {{"documentbytes", "..."}})));
  EXPECT_TRUE(Contains(page, "or the save-back failed\n" + AbandonedSaveBackNote()));
}

TEST(HostHelp, NamesServedMethodsLikeAnUnservedOne) {
  const std::string waits =
      ". The call is sent as given: the worker may answer it with a fault, or not at all, and then the call waits "
      "(Ctrl-C ends it).\n";
  const struct {
    std::string method;
    std::string hint;
  } cases[] = {
      {"GetPatient",
       "zq-host: the worker serves no method \"GetPatient\"; it serves ZqCanfieldApp_GetPatient, "
       "ZqCanfieldApp_GetPatientList" +
           waits},
      {"getpatientlist",
       "zq-host: the worker serves no method \"getpatientlist\"; it serves ZqCanfieldApp_GetPatientList" + waits},
      {"opendocument", "zq-host: the worker serves no method \"opendocument\"; it serves OpenDocument" + waits},
      {"Fax", "zq-host: the worker serves no method \"Fax\" (zq-host --help lists those it serves)" + waits},
      {"ZqCanfieldApp_GetPatient", ""},
      {"CheckMSWordInstalled", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    EXPECT_EQ(UnservedMethodHint(c.method), c.hint);
  }
}

// A parameter the served method's handler does not read is named with those it reads; the call goes as given.
TEST(HostHelp, NamesTheParametersAServedMethodTakesForOneItDoesNot) {
  const std::string sent =
      " (letter case counts). The call is sent as given; its handler reads the parameters it "
      "takes and no other.\n";
  const struct {
    std::string method;
    std::vector<std::pair<std::string, std::string>> parameters;
    std::string hint;
  } cases[] = {
      {"GetAllDocumentText",
       {{"documentbytes", "QQ=="}},
       "zq-host: GetAllDocumentText takes no parameter \"documentbytes\"; it takes documentBytes" + sent},
      {"OpenDocument",
       {{"documentFilePath", "a"}, {"bytes", ""}, {"path", ""}, {"bytes", "x"}},
       "zq-host: OpenDocument takes no parameter \"bytes\", \"path\"; it takes documentFilePath, documentBytes" + sent},
      {"CheckMSWordInstalled",
       {{"verbose", "true"}},
       "zq-host: CheckMSWordInstalled takes no parameter \"verbose\"; it takes none" + sent},
      {"GetAllDocumentText", {{"documentBytes", "QQ=="}}, ""},
      {"CheckMSWordInstalled", {}, ""},
      // A method the worker does not serve has its own hint; its parameters are not judged.
      {"GetPatient", {{"anything", "1"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    EXPECT_EQ(UnknownParameterHint(c.method, c.parameters), c.hint);
  }
}

// --help or -h asks for help as the last argument; followed by anything, the line is malformed.
TEST(HostHelp, HelpIsAskedWithEitherSpellingAsTheLastArgument) {
  const struct {
    std::vector<std::string> arguments;
    HelpRequest help;
    std::string error;
  } cases[] = {
      {{"--help"}, HelpRequest::Help, ""},
      {{"-h"}, HelpRequest::Help, ""},
      {{"call", "--help"}, HelpRequest::Help, ""},
      {{"app", "word", "-h"}, HelpRequest::Help, ""},
      {{}, HelpRequest::None, ""},
      {{"call", "Help", "text=--help"}, HelpRequest::None, ""},
      {{"-help"}, HelpRequest::None, ""},
      {{"--help", "call"},
       HelpRequest::Malformed,
       "--help takes nothing after it, not \"call\" (zq-host --help alone prints the help)"},
      {{"call", "-h", "CheckMSWordInstalled"},
       HelpRequest::Malformed,
       "-h takes nothing after it, not \"CheckMSWordInstalled\" (zq-host --help alone prints the help)"},
      {{"--help", "--help"},
       HelpRequest::Malformed,
       "--help takes nothing after it, not \"--help\" (zq-host --help alone prints the help)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    std::string error;
    EXPECT_EQ(FindHelpRequest(c.arguments, error), c.help);
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
