// Tests of the request dispatcher: method matching, the version check, the installed-Word answer and the performance
// log.
#include <stdlib.h>
#include <sys/stat.h>

#include <optional>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "libraries/errors/zqexception.h"
#include "libraries/zqwordprocessorlib/wordtest_testing.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapcallinfo.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/appdata_testing.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/requestcatalogue.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/requestdispatcher.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/zqtsaddinstubutils.h"

namespace {

// Builds a minimal request whose method element carries no parameters; the envelope declares the
// "m" prefix, so a prefixed name such as "m:CheckMSWordInstalled" still gives well-formed XML and
// reaches the dispatcher as that full name.
std::string Soap(const std::string& methodElement) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<soap:Envelope "
         "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" xmlns:m=\"urn:m\">\r\n  <soap:Body>\r\n    <" +
         methodElement + " xmlns=\"https://www.pelmora.com/unmanaged.zqwordprocessorstub\">\r\n    </" + methodElement +
         ">\r\n  </soap:Body>\r\n</soap:Envelope>";
}

// Loads the text with the request limit and passes the loaded tree to ProcessSoapRequest as a
// temporary; the defaults give a version of four dotted parts and a fixed log id.
SoapRequestResult Dispatch(const std::string& method, const std::string& version = "5.1.0.7",
                           const char* logId = "abc123") {
  return ZqVirtualChannel::ProcessSoapRequest(logId, ZqVirtualChannel::LoadSoapXml(Soap(method), kMaxRequestSoapLength),
                                              version);
}

// Turns a dispatch into text: the CZqException message, or "no exception" when the dispatch
// returns; an exception of another type leaves the helper and fails the test.
std::string ExceptionMessage(const std::string& method, const std::string& version) {
  try {
    Dispatch(method, version);
  } catch (const CZqException& e) {
    return e.message;
  }
  return "no exception";
}

// Registers AppDataEnvironment for the whole test program; keeping the pointer in a constant makes
// the registration run during static initialisation.
const testing::Environment* const kAppData = testing::AddGlobalTestEnvironment(new AppDataEnvironment);

using DispatcherTest = WordTest;

// The match is exact: a different letter case, a namespace prefix, a shorter name and a longer
// name all miss, each giving an empty result with no save-back, no local file and no Word
// application, and the journal stays empty.
TEST_F(DispatcherTest, NamesThatAreNotExactlyAMethodAnswerNothing) {
  Start();
  for (const char* method :
       {"checkMSWordInstalled", "m:CheckMSWordInstalled", "CheckMSWord", "CheckMSWordInstalledX", "Unknown"}) {
    SCOPED_TRACE(method);
    const SoapRequestResult result = Dispatch(method);
    EXPECT_EQ(result.response, "");
    EXPECT_FALSE(result.listenForSave);
    EXPECT_EQ(result.localFile, "");
    EXPECT_FALSE(result.wordProcessorApp);
  }
  EXPECT_TRUE(Journal().empty());
}

// The version is checked before the method is matched, so an unknown method with a bad version
// still throws; the expected outcomes also fix that "1.2.3.4." and "1..3.4" pass while three, two
// or five parts and an empty string fail.
TEST_F(DispatcherTest, EveryRequestNeedsAVersionOfFourParts) {
  Start();
  struct Case {
    const char* method;
    const char* version;
    const char* outcome;
  };
  const Case cases[] = {
      {"CheckMSWordInstalled", "5.1.0", "Invalid version string: 5.1.0"},
      {"CheckMSWordInstalled", "", "Invalid version string: "},
      {"Unknown", "5.1", "Invalid version string: 5.1"},
      {"Unknown", "1.2.3.4.5", "Invalid version string: 1.2.3.4.5"},
      {"CheckMSWordInstalled", "5.1.0.7", "no exception"},
      {"Unknown", "1.2.3.4.", "no exception"},
      {"Unknown", "1..3.4", "no exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(ExceptionMessage(c.method, c.version), c.outcome);
  }
}

// With an empty Body the method element cannot be read, so a _com_error comes out before the empty
// version could raise a CZqException.
TEST_F(DispatcherTest, ARequestWithoutAMethodFailsBeforeTheVersionIsRead) {
  const std::string emptyBody =
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body></soap:Body></soap:Envelope>";
  EXPECT_THROW(ZqVirtualChannel::ProcessSoapRequest(
                   "abc123", ZqVirtualChannel::LoadSoapXml(emptyBody, kMaxRequestSoapLength), ""),
               _com_error);
}

// Both registration states run in one test; the installed check is reset before each Start so each
// pass answers from its own registration.
TEST_F(DispatcherTest, CheckMSWordInstalledAnswersWhetherWordIsRegistered) {
  for (const bool registered : {true, false}) {
    SCOPED_TRACE(registered);
    MsWord::CMSWordApp::ResetInstalledCheck();
    Start(Word::Scenario(), registered);
    const SoapRequestResult result = Dispatch("CheckMSWordInstalled");
    // The answer is parsed back with the same loader and reader the dispatcher uses, so the check
    // is on method name, parameter value and namespace rather than on exact text.
    const XmlDomDocumentPtr answer = ZqVirtualChannel::LoadSoapXml(result.response, kMaxRequestSoapLength);
    const SoapCallInfo call = ZqVirtualChannel::GetSoapCallInfo(answer);
    EXPECT_EQ(call.name, "MSWordInstalledResponse");
    EXPECT_EQ(call.parameters.at("isInstalled"), registered ? "true" : "false");
    EXPECT_NE(result.response.find(WordProcessorListenerNamespace), std::string::npos);
    EXPECT_FALSE(result.listenForSave);
    EXPECT_EQ(result.localFile, "");
    EXPECT_FALSE(result.wordProcessorApp);
  }
  EXPECT_EQ(BoxTexts().size(), 1u);  // only the missing Word is told
}

TEST_F(DispatcherTest, ThePerformanceLogIsPrivateAndNamesEachRequest) {
  Start();
  // Two log ids are used, one for a served method and one for an unmatched one; the unmatched
  // request is still logged because the mark comes before the table is searched.
  Dispatch("CheckMSWordInstalled", "5.1.0.7", "PKT001");
  Dispatch("Unmatched", "5.1.0.7", "PKT002");
  const std::string folder = AppDataEnvironment::LogFolder();
  // The permission bits are masked with 0777: the folder must be owner-only (0700) and the log
  // file owner read-write (0600).
  struct stat info {};
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  const std::string log = folder + "/MirrorPerformanceTimes.log";
  ASSERT_EQ(stat(log.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string text = ScratchFolder::Read(log);
  EXPECT_NE(text.find("PKT001"), std::string::npos) << text;
  EXPECT_NE(text.find("Received SOAP request for CheckMSWordInstalled"), std::string::npos) << text;
  EXPECT_NE(text.find("Received SOAP request for Unmatched"), std::string::npos) << text;
  // Each line naming the unmatched request must carry PKT002, showing the prefix is set again for
  // every request rather than kept from the first.
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("Received SOAP request for Unmatched") != std::string::npos) {
      EXPECT_NE(line.find("PKT002"), std::string::npos) << line;
    }
  }
}

// The catalogue that hosts read to name the worker's methods serves exactly
// the dispatcher's methods, each once; a method missing from one of them is
// named with the step of the README's guide that adds it.
TEST(RequestCatalogue, NamesExactlyTheDispatchersMethods) {
  // Both sides are gathered as multisets so a duplicated name is counted instead of collapsed.
  std::multiset<std::string> table;
  for (const ZqVirtualChannel::SoapMethodEntry& entry : ZqVirtualChannel::SoapMethodTable())
    table.insert(entry.methodName);
  std::multiset<std::string> catalogue;
  for (const ZqVirtualChannel::RequestDescription& request : ZqVirtualChannel::RequestCatalogue()) {
    catalogue.insert(request.method);
    // FindRequest returns the first row with a name, so a second row of the same name has a
    // different address and fails here.
    EXPECT_EQ(ZqVirtualChannel::FindRequest(request.method), &request)
        << request.method << " is in RequestCatalogue() twice";
  }
  // The distinct table names are checked to appear once in the catalogue and once in the table;
  // the next loop checks the other direction, so a name on one side only is reported with its own
  // message.
  for (const std::string& method : std::set<std::string>(table.begin(), table.end())) {
    EXPECT_EQ(catalogue.count(method), 1u)
        << "SoapMethodTable() serves " << method
        << ", which RequestCatalogue() (requestcatalogue.h) does not name once: add its row with the parameters its "
           "handler reads (README, \"Adding a request handler\", step 3)";
    EXPECT_EQ(table.count(method), 1u) << "SoapMethodTable() has " << method << " twice";
  }
  for (const std::string& method : std::set<std::string>(catalogue.begin(), catalogue.end())) {
    EXPECT_EQ(table.count(method), 1u)
        << "RequestCatalogue() names " << method
        << ", which SoapMethodTable() (requestdispatcher.cpp) has no row for (README, \"Adding a request handler\", "
           "step 2)";
  }
  // A lower-case spelling finds nothing: FindRequest compares letter case exactly, as the
  // dispatcher does.
  EXPECT_EQ(ZqVirtualChannel::FindRequest("opendocument"), nullptr);
}

}  // namespace
