// Tests of the forwarding imaging application over the scripted channel: the requests it sends, how each answer
// (value, empty, aborted, faulted) ends, its marks, and the image operations' fetch.
#include "libraries/zqcanfieldlinklib/czqcanfieldlinkapp_tsaddin.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <functional>
#include <string>
#include <vector>

#include "libraries/zqcanfieldlinklib/canfieldforwarding_testing.h"
#include "libraries/zqcanfieldlinklib/canfieldrecords_testing.h"

namespace {

const std::string kFault = "Error processing virtual channel message: worker fault at ZqCanfieldLinkStub";

CCanfieldPatient RecordWithId(const std::string& id, const std::string& lastName = std::string()) {
  CCanfieldPatient record;
  record.ID = id;
  record.LastName = lastName;
  return record;
}

class ForwardingAppTest : public CanfieldForwardingTest {
 protected:
  CZqCanfieldLinkApp_TsAddin& App() {
    if (!app)
      app = boost::make_shared<CZqCanfieldLinkApp_TsAddin>(performanceLogger);
    return *app;
  }
  // The marks written since marksBefore.
  std::vector<std::string> MarksSince(size_t marksBefore) {
    const std::vector<std::string> marks = Marks();
    return std::vector<std::string>(marks.begin() + static_cast<std::ptrdiff_t>(marksBefore), marks.end());
  }

  boost::shared_ptr<CZqCanfieldLinkApp_TsAddin> app;
};

TEST_F(ForwardingAppTest, MakingTheApplicationRegistersTheDecoderAndCallsNothing) {
  App();
  EXPECT_EQ(channel->events, std::vector<std::string>{"listener"});
}

TEST_F(ForwardingAppTest, EachOperationSendsItsMethodAndPairsInOrder) {
  std::string message;
  LONG major = 0;
  LONG minor = 0;
  struct Case {
    std::function<void(IZqCanfieldLinkApp&)> run;
    Request expected;
  };
  const Case cases[] = {
      // The one call without a version, or anything else.
      {[&](IZqCanfieldLinkApp& a) { a.IsLinkCompatible(message, major, minor); },
       {"ZqCanfieldApp_IsLinkCompatible", {}}},
      // The caller's version, not the one installed here.
      {[](IZqCanfieldLinkApp& a) { a.Initialize("17.5"); },
       {"ZqCanfieldApp_Initialize", {{"wendmarkVersion", "17.5"}}}},
      {[](IZqCanfieldLinkApp& a) { a.Initialize(nullptr); }, {"ZqCanfieldApp_Initialize", {{"wendmarkVersion", ""}}}},
      {[](IZqCanfieldLinkApp& a) { a.GetPatientList("Doe", "Jane"); },
       {"ZqCanfieldApp_GetPatientList", {{"wendmarkVersion", "0.0"}, {"lastName", "Doe"}, {"firstName", "Jane"}}}},
      {[](IZqCanfieldLinkApp& a) { a.GetPatientList(); },
       {"ZqCanfieldApp_GetPatientList", {{"wendmarkVersion", "0.0"}}}},
      {[](IZqCanfieldLinkApp& a) { a.OpenMirror(TRUE); },
       {"ZqCanfieldApp_OpenMirror", {{"wendmarkVersion", "0.0"}, {"showMirror", "true"}}}},
      {[](IZqCanfieldLinkApp& a) { a.ShowMirror(FALSE); },
       {"ZqCanfieldApp_ShowMirror", {{"wendmarkVersion", "0.0"}, {"showMirror", "false"}}}},
      {[](IZqCanfieldLinkApp& a) { a.ShowMirror(2); },
       {"ZqCanfieldApp_ShowMirror", {{"wendmarkVersion", "0.0"}, {"showMirror", "true"}}}},
      {[](IZqCanfieldLinkApp& a) { a.CreatePatient("Jane", "Q", "Doe"); },
       {"ZqCanfieldApp_CreateCanfieldPatient",
        {{"wendmarkVersion", "0.0"}, {"firstName", "Jane"}, {"middleName", "Q"}, {"lastName", "Doe"}}}},
      {[](IZqCanfieldLinkApp& a) { a.OpenChart("P&1"); },
       {"ZqCanfieldApp_OpenChart", {{"wendmarkVersion", "0.0"}, {"mirrorID", "P&1"}}}},
      {[](IZqCanfieldLinkApp& a) { a.CloseMirror(TRUE); },
       {"ZqCanfieldApp_CloseMirror", {{"wendmarkVersion", "0.0"}, {"alwaysClose", "true"}}}},
      {[](IZqCanfieldLinkApp& a) { a.GetPatient("P1", FALSE); },
       {"ZqCanfieldApp_GetPatient", {{"wendmarkVersion", "0.0"}, {"mirrorID", "P1"}, {"useLegacy", "false"}}}},
      {[](IZqCanfieldLinkApp& a) { a.GetIsLegacy(); },
       {"ZqCanfieldApp_GetLegacySetting", {{"wendmarkVersion", "0.0"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.method);
    Reset();
    c.run(App());
    EXPECT_EQ(Requests(), std::vector<Request>{c.expected});
  }
}

// Each operation with a result under each kind of answer: its result, what it throws and its marks.
TEST_F(ForwardingAppTest, AnswersEndEachOperationAsTheyShould) {
  using Run = std::function<std::string(IZqCanfieldLinkApp&)>;
  const Run openChart = [](IZqCanfieldLinkApp& a) { return std::to_string(a.OpenChart("P1")); };
  const Run initialize = [](IZqCanfieldLinkApp& a) { return std::to_string(a.Initialize("17.5")); };
  const Run isLegacy = [](IZqCanfieldLinkApp& a) { return std::to_string(a.GetIsLegacy()); };
  const Run compatible = [](IZqCanfieldLinkApp& a) {
    std::string message = "untouched";
    LONG major = 7;
    LONG minor = 7;
    const BOOL result = a.IsLinkCompatible(message, major, minor);
    return std::to_string(result) + " " + std::to_string(major) + "." + std::to_string(minor) + " '" + message + "'";
  };
  const Run create = [](IZqCanfieldLinkApp& a) {
    const boost::shared_ptr<IZqCanfieldLinkPatient> patient = a.CreatePatient("Jane", "", "Doe");
    return patient ? patient->GetID() + " " + patient->GetLastName() : std::string("none");
  };
  const Run get = [](IZqCanfieldLinkApp& a) {
    const boost::shared_ptr<IZqCanfieldLinkPatient> patient = a.GetPatient("P1", TRUE);
    return patient ? patient->GetID() + " " + patient->GetLastName() : std::string("none");
  };
  const Run list = [](IZqCanfieldLinkApp& a) {
    const boost::shared_ptr<IZqCanfieldLinkPatientList> patients = a.GetPatientList("Doe", "");
    if (!patients)
      return std::string("none");
    std::string ids;
    for (LONG i = 0; i < patients->GetCount(); ++i)
      ids += patients->GetPatientAt(i)->GetID() + ";";
    return ids;
  };
  const Run open = [](IZqCanfieldLinkApp& a) {
    a.OpenMirror(TRUE);
    a.ShowMirror(TRUE);
    a.CloseMirror(FALSE);
    return std::string("returned");
  };

  LegacyReturnInfo old;
  old.Message = "too old";
  old.MajorVersion = 1;
  old.MinorVersion = 8;
  LegacyReturnInfo current;
  current.MajorVersion = 2;
  current.MinorVersion = 0;
  current.IsCompatible = TRUE;

  struct Case {
    const char* what;
    Run run;
    ScriptedChannel::Answer answer;
    std::string result;
    std::string thrown;
    std::vector<std::string> marks;
  };
  const Case cases[] = {
      {"OpenChart true",
       openChart,
       ScriptedChannel::Bool(true),
       "0",
       "",
       {"Received following OpenChart information from Ts-Addin: initializeResult == 1"}},
      {"OpenChart false",
       openChart,
       ScriptedChannel::Bool(false),
       "-2147483648",
       "",
       {"Received following OpenChart information from Ts-Addin: initializeResult == 0"}},
      {"OpenChart empty", openChart, ScriptedChannel::Empty(), "-2147483648", "", {}},
      {"OpenChart aborted", openChart, ScriptedChannel::Aborted(), "-2147483648", "", {}},
      {"OpenChart faulted", openChart, ScriptedChannel::Failing(kFault), "", kFault, {}},

      {"Initialize true",
       initialize,
       ScriptedChannel::Bool(true),
       "1",
       "",
       {"Received following Initialize information from Ts-Addin: initializeResult == 1"}},
      {"Initialize false",
       initialize,
       ScriptedChannel::Bool(false),
       "0",
       "",
       {"Received following Initialize information from Ts-Addin: initializeResult == 0"}},
      {"Initialize empty", initialize, ScriptedChannel::Empty(), "0", "", {}},
      {"Initialize aborted", initialize, ScriptedChannel::Aborted(), "0", "", {}},
      {"Initialize faulted", initialize, ScriptedChannel::Failing(kFault), "", kFault, {}},

      {"GetIsLegacy true",
       isLegacy,
       ScriptedChannel::Bool(true),
       "1",
       "",
       {"Received following GetIsLegacy information from Ts-Addin: isLegacy == 1"}},
      {"GetIsLegacy false",
       isLegacy,
       ScriptedChannel::Bool(false),
       "0",
       "",
       {"Received following GetIsLegacy information from Ts-Addin: isLegacy == 0"}},
      {"GetIsLegacy empty", isLegacy, ScriptedChannel::Empty(), "0", "", {}},
      {"GetIsLegacy aborted",
       isLegacy,
       ScriptedChannel::Aborted(),
       "",
       "Error connecting to TsAddmin Stub: GetLegacySetting was cancelled",
       {}},
      {"GetIsLegacy faulted", isLegacy, ScriptedChannel::Failing(kFault), "", kFault, {}},

      {"IsLinkCompatible old",
       compatible,
       AnswerOf(old),
       "0 1.8 'too old'",
       "",
       {"Received following IsLinkCompatible information from Ts-Addin: sdkMajorVersion == 1, sdkMinorVersion == 8, "
        "message == too old"}},
      {"IsLinkCompatible current",
       compatible,
       AnswerOf(current),
       "1 2.0 ''",
       "",
       {"Received following IsLinkCompatible information from Ts-Addin: sdkMajorVersion == 2, sdkMinorVersion == 0, "
        "message == "}},
      {"IsLinkCompatible empty", compatible, ScriptedChannel::Empty(), "0 -1.-1 ''", "", {}},
      {"IsLinkCompatible aborted",
       compatible,
       ScriptedChannel::Aborted(),
       "",
       "Error connecting to TsAddmin Stub: IsLinkCompatible was cancelled",
       {}},
      {"IsLinkCompatible faulted", compatible, ScriptedChannel::Failing(kFault), "", kFault, {}},

      {"CreatePatient record",
       create,
       AnswerOf(RecordWithId("8", "Doe")),
       "8 Doe",
       "",
       {"Received following CreatePatient information from Ts-Addin: patient.ID == 8"}},
      // An empty "createPatientResult" decodes to the default record.
      {"CreatePatient no patient", create, AnswerOf(CCanfieldPatient()), "none", "", {}},
      {"CreatePatient empty ID", create, AnswerOf(RecordWithId("")), "none", "", {}},
      {"CreatePatient empty", create, ScriptedChannel::Empty(), "none", "", {}},
      {"CreatePatient aborted", create, ScriptedChannel::Aborted(), "none", "", {}},
      {"CreatePatient faulted", create, ScriptedChannel::Failing(kFault), "", kFault, {}},

      {"GetPatient record",
       get,
       AnswerOf(RecordWithId("P1", "Roe")),
       "P1 Roe",
       "",
       {"Received following GetPatient information from Ts-Addin: patient.ID == P1"}},
      {"GetPatient no patient", get, AnswerOf(CCanfieldPatient()), "none", "", {}},
      {"GetPatient empty", get, ScriptedChannel::Empty(), "none", "", {}},
      {"GetPatient aborted", get, ScriptedChannel::Aborted(), "none", "", {}},
      {"GetPatient faulted", get, ScriptedChannel::Failing(kFault), "", kFault, {}},

      {"GetPatientList records",
       list,
       AnswerOf(std::vector<CCanfieldPatient>{RecordWithId("9"), RecordWithId("10"), RecordWithId("2")}),
       "10;2;9;",
       "",
       {"Received 3 patients from GetPatientList over Ts-Addin"}},
      {"GetPatientList none",
       list,
       AnswerOf(std::vector<CCanfieldPatient>()),
       "",
       "",
       {"Received 0 patients from GetPatientList over Ts-Addin"}},
      {"GetPatientList empty", list, ScriptedChannel::Empty(), "none", "", {}},
      {"GetPatientList aborted", list, ScriptedChannel::Aborted(), "none", "", {}},
      {"GetPatientList faulted", list, ScriptedChannel::Failing(kFault), "", kFault, {}},

      // The answer and an abort are ignored; a fault passes on.
      {"Open, Show, Close true", open, ScriptedChannel::Bool(true), "returned", "", {}},
      {"Open, Show, Close false", open, ScriptedChannel::Bool(false), "returned", "", {}},
      {"Open, Show, Close aborted", open, ScriptedChannel::Aborted(), "returned", "", {}},
      {"Open, Show, Close faulted", open, ScriptedChannel::Failing(kFault), "", kFault, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    Script({c.answer});
    const size_t marksBefore = Marks().size();
    std::string result;
    EXPECT_EQ(Thrown([&] { result = c.run(App()); }), c.thrown);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(MarksSince(marksBefore), c.marks);
  }
}

TEST_F(ForwardingAppTest, PatientsAndListsOutliveTheApplicationAndStartLoaded) {
  Script({AnswerOf(RecordWithId("P1", "Roe"))});
  boost::shared_ptr<IZqCanfieldLinkPatient> patient = App().GetPatient("P1", FALSE);
  Script({AnswerOf(std::vector<CCanfieldPatient>{RecordWithId("3", "Doe")})});
  boost::shared_ptr<IZqCanfieldLinkPatientList> list = App().GetPatientList();
  app.reset();
  ASSERT_TRUE(patient);
  ASSERT_TRUE(list);
  EXPECT_EQ(patient->GetLastName(), "Roe");
  EXPECT_EQ(list->GetPatient("3")->GetLastName(), "Doe");
  EXPECT_EQ(RequestCount(), 2u);  // no loads
}

TEST_F(ForwardingAppTest, WithoutAnInstalledChannelEveryCallThrows) {
  App();
  ScopedInstalledChannel none(nullptr);
  EXPECT_EQ(Thrown([&] { App().OpenChart("P1"); }), "ZqCanfieldApp_OpenChart - no virtual channel is installed");
}

}  // namespace
