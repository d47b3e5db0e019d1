// Tests of zq-host's help: the list of operations and methods, its copy in docs/zq-host.md, and the hint for a method
// the worker does not serve.
#include "standins/host/hosthelp.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "nonreleased/zqtsaddin/zqtsaddinstub/requestcatalogue.h"
#include "standins/host/hostcommand.h"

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
    EXPECT_NE(AnswerTypeOfMethod(request.method), AnswerType::Unknown) << request.method;
}

// The page shows the list --help prints and the hint, word for word.
TEST(HostHelp, TheDocumentationShowsTheSameList) {
  const std::string path = std::string(ZQ_HOST_SOURCE_DIR) + "/docs/zq-host.md";
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  const std::string page{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_TRUE(Contains(page, "```\n" + HostOperationList() + "```\n"))
      << path << " lacks the list that zq-host --help prints; copy it from there:\n"
      << HostOperationList();
  EXPECT_TRUE(Contains(page, "$ zq-host call GetPatient mirrorID=42\n" + UnservedMethodHint("GetPatient")));
}

TEST(HostHelp, NamesServedMethodsLikeAnUnservedOne) {
  const std::string waits =
      ". The call is sent as given and waits for an answer that does not come (Ctrl-C ends it).\n";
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

TEST(HostHelp, HelpIsAskedWithEitherSpellingAnywhere) {
  const struct {
    std::vector<std::string> arguments;
    bool help;
  } cases[] = {
      {{"--help"}, true},
      {{"-h"}, true},
      {{"call", "--help"}, true},
      {{"app", "word", "-h"}, true},
      {{}, false},
      {{"call", "Help", "text=--help"}, false},
      {{"-help"}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsHelpRequest(c.arguments), c.help) << testing::PrintToString(c.arguments);
}

}  // namespace
