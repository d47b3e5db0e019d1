// Tests of the forwarding imaging application over the scripted channel: the requests it sends, how each answer
// (value, empty, aborted, faulted) ends, its marks, and the image operations' fetch.
#include "libraries/zqcanfieldlinklib/czqcanfieldlinkapp_tsaddin.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <boost/make_shared.hpp>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "libraries/zqadolib/zqadoconnection.h"
#include "libraries/zqcanfieldlinklib/canfieldforwarding_testing.h"
#include "libraries/zqcanfieldlinklib/canfieldrecords_testing.h"
#include "libraries/zqcanfieldlinklib/thumbnailcache.h"
#include "libraries/zqwendmarksharedlib/sharedpropmanager.h"
#include "libraries/zqwendmarksharedlib/sharedproppacket.h"
#include "platform/mfc/cfileexception.h"

namespace {

class ForwardingAppTest : public CanfieldForwardingTest {
 protected:
  // Makes the application on first use and keeps it in app, so every later call in a test reaches
  // the same object. A test can drop it with app.reset() to check what outlives it; the next App()
  // then makes a fresh one.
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

  // Null until App() is first called, so a test can install a channel or script answers before the
  // application exists.
  boost::shared_ptr<CZqCanfieldLinkApp_TsAddin> app;
};

// The channel's single event is the listener registration, so building the application sends no
// request of its own.
TEST_F(ForwardingAppTest, MakingTheApplicationRegistersTheDecoderAndCallsNothing) {
  App();
  EXPECT_EQ(channel->events, std::vector<std::string>{"listener"});
}

// Each case resets the recorded traffic, runs one call and expects exactly one request, with its
// pairs compared in order. Only IsLinkCompatible and Initialize do not take the looked-up "0.0"
// version as their first pair. Initialize sends the caller's text, and nullptr as "". A BOOL goes
// out as "true" for any nonzero value, so ShowMirror(2) sends "true" just as TRUE does.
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
  // SCOPED_TRACE names the method in any failure. Reset makes each comparison see only this case's
  // request, while the application made in the first case is kept.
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
  // Each runner renders its outcome as text, so one table compares every operation: numbers
  // through std::to_string, patients as "ID LastName" or "none", lists as IDs each followed by
  // ';'.
  const Run openChart = [](IZqCanfieldLinkApp& a) { return std::to_string(a.OpenChart("P1")); };
  const Run initialize = [](IZqCanfieldLinkApp& a) { return std::to_string(a.Initialize("17.5")); };
  const Run isLegacy = [](IZqCanfieldLinkApp& a) { return std::to_string(a.GetIsLegacy()); };
  // Starts from "untouched", 7 and 7 so the table shows which outputs a call overwrites. An empty
  // answer still sets both versions to -1 and clears the message, giving "0 -1.-1 ''".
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
  // Three calls with no result. The text "returned" shows that each ended without throwing,
  // whatever the one scripted answer was.
  const Run open = [](IZqCanfieldLinkApp& a) {
    a.OpenMirror(TRUE);
    a.ShowMirror(TRUE);
    a.CloseMirror(FALSE);
    return std::string("returned");
  };

  // old leaves IsCompatible unset and expects a result of 0; current sets it and leaves Message
  // empty, which shows up as "message == " in the mark.
  LegacyReturnInfo old;
  old.Message = "too old";
  old.MajorVersion = 1;
  old.MinorVersion = 8;
  LegacyReturnInfo current;
  current.MajorVersion = 2;
  current.MinorVersion = 0;
  current.IsCompatible = TRUE;

  // thrown is "" when the run must not throw. result stays "" when it does, because the assignment
  // in the loop is never reached. marks lists only the marks written by this run.
  struct Case {
    const char* what;
    Run run;
    ScriptedChannel::Answer answer;
    std::string result;
    std::string thrown;
    std::vector<std::string> marks;
  };
  // Each outcome in this table is fixed by its answer kind. OpenChart gives 0 on true and
  // -2147483648 on false, empty or aborted. Only a decoded answer writes a mark. An abort throws
  // only for GetIsLegacy and IsLinkCompatible; the others fall back to their default. A patient
  // record with an empty ID counts as no patient. The list comes back sorted by ID as text:
  // answers 9, 10 and 2 give "10;2;9;". A fault passes on unchanged for every operation.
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
  // Each case gets a single scripted answer. The mark count is taken only after Reset and Script,
  // so earlier marks are not compared.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    Script({c.answer});
    const size_t marksBefore = Marks().size();
    std::string result;
    // Thrown returns the text of what the lambda threw, or "" when it returned normally.
    EXPECT_EQ(Thrown([&] { result = c.run(App()); }), c.thrown);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(MarksSince(marksBefore), c.marks);
  }
}

// The patient and the list were filled from the scripted answers. After the application is
// released they still answer from that data: a request count of 2, one per call, shows that
// neither GetLastName nor the ID lookup on the list sent a load.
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

// The application is made first, while the fixture's channel is still installed. Within the scope
// of none no channel is installed, and the call throws a message that begins with the remote
// method's name.
TEST_F(ForwardingAppTest, WithoutAnInstalledChannelEveryCallThrows) {
  App();
  ScopedInstalledChannel none(nullptr);
  EXPECT_EQ(Thrown([&] { App().OpenChart("P1"); }), "ZqCanfieldApp_OpenChart - no virtual channel is installed");
}

// The image operations over a scratch cache folder, with the caching switch
// in a scratch SQLite database as the thread's connection.
class ForwardingImageTest : public ForwardingAppTest {
 protected:
  // Writes a registry that holds only the cache key and prepares the config table through a
  // separate connection, closed before the thread's global connection is pointed at the same
  // SQLite file. Each image call reads the caching switch through that global connection.
  ForwardingImageTest() {
    WriteMachineRegistry(std::string());
    connectionString = "Provider=SQLite;Data Source=" + scratch / "config.db";
    auto setup = std::make_shared<AdoConnection>();
    setup->PutConnectionString(connectionString);
    EnsureConfigRTTable(setup);
    setup->Close();
    ZqAdo::GetGlobalConnection().SetConnectionString(connectionString.c_str());
  }
  // Closes the thread's global connection and empties its string, so it stops pointing at this
  // test's scratch database.
  ~ForwardingImageTest() override {
    ZqAdo::GetGlobalConnection().Close();
    ZqAdo::GetGlobalConnection().SetConnectionString("");
  }

  // The machine-wide registry: the cache key, and what more is given.
  void WriteMachineRegistry(const std::string& more) {
    const std::string path = scratch.Write(
        "HKEY_LOCAL_MACHINE.reg",
        "[SOFTWARE\\ZqTSAddin\\ImageCache]\nKey=000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\n" +
            more);
    chmod(path.c_str(), 0600);
  }
  // Writes the switch through a connection of its own and closes it. The application reads the
  // switch at its next image call, so a test sets it before that call.
  void SetDisableMirrorCaching(LONG value) {
    auto connection = std::make_shared<AdoConnection>();
    connection->PutConnectionString(connectionString);
    CSharedPropManager manager;
    manager.SetConnection(connection);
    manager.SetRemoteProperty("DisableMirrorCaching", ptInt, MakeVariantLong(value), 0, "<None>");
    connection->Close();
  }
  // The form of the cached entry, "none" when there is none; the bitmap read is let go.
  std::string Cached(const std::string& patientID, const std::string& thumbnailID, LONG quality) {
    HBITMAP bitmap = LoadCachedImage(cache, patientID, thumbnailID, quality);
    const std::string form = BitmapForm(bitmap);
    DeleteObject(bitmap);
    return form;
  }
  // Fills the cache with a bitmap of a chosen size, so a hit can be told apart from a fetch by its
  // form: "2x2x32" here against a fetched "4x3x32".
  void CacheEntry(const std::string& patientID, const std::string& thumbnailID, LONG quality, int width, int height) {
    HBITMAP bitmap = MakePatternedBitmap(width, height, 32);
    SaveCachedImage(cache, patientID, thumbnailID, quality, bitmap);
    DeleteObject(bitmap);
  }
  // Always asks for patient P1 with useLegacy FALSE. The bitmap is freed after its form is taken,
  // so the GDI handle count can be compared at the end of a test.
  std::string Image(LONG index, LONG quality, const std::string& imageID) {
    HBITMAP bitmap = App().GetPatientImage("P1", FALSE, index, quality, imageID, cache);
    const std::string form = BitmapForm(bitmap);
    DeleteObject(bitmap);
    return form;
  }
  std::string Primary(LONG quality) {
    HBITMAP bitmap = App().GetPrimaryPatientImage("P1", FALSE, quality, cache);
    const std::string form = BitmapForm(bitmap);
    DeleteObject(bitmap);
    return form;
  }
  // Sorted file names directly in the cache folder; empty when the folder does not exist yet.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    if (std::filesystem::exists(cache))
      for (const auto& entry : std::filesystem::directory_iterator(cache))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::string connectionString;
  const std::string cache = scratch / "cache";
};

// The first request of every fetch in these tests.
const Request kGetP1{"ZqCanfieldApp_GetPatient",
                     {{"wendmarkVersion", "0.0"}, {"mirrorID", "P1"}, {"useLegacy", "false"}}};

// The two answers are used in order: first the patient record, then the thumbnail's text. The
// thumbnail request carries the index 2 and not the id T9; the id only names the cache file,
// P1_T9_2.dat, made of patient, thumbnail id and quality.
TEST_F(ForwardingImageTest, AMissFetchesThePatientAndItsThumbnailAndCachesItForTheNextCall) {
  Script({AnswerOf(RecordWithId("P1")), AnswerOf(Base64Bitmap(4, 3, 32))});
  size_t marksBefore = Marks().size();
  EXPECT_EQ(Image(2, 2, "T9"), "4x3x32");
  EXPECT_EQ(Requests(),
            (std::vector<Request>{
                kGetP1,
                {"ZqCanfieldPatient_LoadThumbnail",
                 {{"wendmarkVersion", "0.0"}, {"patientID", "P1"}, {"thumbnailIndex", "2"}, {"quality", "2"}}}}));
  EXPECT_EQ(Files(), std::vector<std::string>{"P1_T9_2.dat"});
  const std::vector<std::string> missMarks = MarksSince(marksBefore);
  const std::vector<std::string> expectedMiss = {
      "Retrieving patient image for patient mirrorID == P1 and imageID == T9, at index 2, with useLegacyAccess == 0 "
      "and quality == 2",
      "Retrieving patient image from Mirror cache...",
      "Finished retrieving patient image from Mirror cache...",
      "Patient image not cached. Retrieving patient with mirrorID 'P1' from Ts-Addin...",
      "Received following GetPatient information from Ts-Addin: patient.ID == P1",
      "Retrieved patient with mirrorID 'P1' from Ts-Addin. Loading thumbnail T9 at index 2 with quality 2 from "
      "Ts-Addin...",
      "Loaded thumbnail at index 2 with quality of 2 from Ts-Addin for patient with ID of P1. Grabbing bitmap from "
      "Base64-encoded string...",
      "Grabbed thumbnail bitmap from Base64-encoded string for thumbnail at index 2 with quality of 2 for patient with "
      "ID of P1",
      "Loaded thumbnail T9 at index 2 with quality 2 from Ts-Addin. Caching patient image...",
      "Patient image thumbnail T9 at index 2 with quality 2 cached."};
  EXPECT_EQ(missMarks, expectedMiss);

  // A hit makes no remote call.
  Reset();
  // The hit writes only the first three marks of a miss: the request line and the two cache lookup
  // lines.
  marksBefore = Marks().size();
  EXPECT_EQ(Image(2, 2, "T9"), "4x3x32");
  EXPECT_EQ(RequestCount(), 0u);
  EXPECT_EQ(MarksSince(marksBefore), std::vector<std::string>(expectedMiss.begin(), expectedMiss.begin() + 3));
  // Equal GDI counts show that every bitmap handed out or read in this test was freed.
  EXPECT_EQ(GdiLiveHandleCount(), liveBitmaps);
}

// The primary thumbnail has no id or index of its own, so its cache file takes "-2" in the
// thumbnail id's place: P1_-2_1.dat.
TEST_F(ForwardingImageTest, ThePrimaryThumbnailIsCachedUnderMinusTwo) {
  Script({AnswerOf(RecordWithId("P1")), AnswerOf(Base64Bitmap(5, 4, 24))});
  size_t marksBefore = Marks().size();
  EXPECT_EQ(Primary(1), "5x4x24");
  EXPECT_EQ(Requests(), (std::vector<Request>{kGetP1,
                                              {"ZqCanfieldPatient_LoadPrimaryThumbnail",
                                               {{"wendmarkVersion", "0.0"}, {"patientID", "P1"}, {"quality", "1"}}}}));
  EXPECT_EQ(Files(), std::vector<std::string>{"P1_-2_1.dat"});
  const std::vector<std::string> expected = {
      "Retrieving primary patient image for patient mirrorID == P1, with useLegacyAccess == 0 and quality == 1",
      "Retrieving primary patient image from Mirror cache...",
      "Finished retrieving primary patient image from Mirror cache...",
      "Primary patient image not cached. Retrieving patient with mirrorID 'P1' from Ts-Addin...",
      "Received following GetPatient information from Ts-Addin: patient.ID == P1",
      "Retrieved patient with mirrorID 'P1' from Ts-Addin. Loading thumbnail with quality 1 from Ts-Addin...",
      "Loaded primary thumbnail of 1 quality from Ts-Addin for patient with ID of P1. Grabbing bitmap from "
      "Base64-encoded string...",
      "Grabbed primary thumbnail bitmap from Base64-encoded string for thumbnail with quality 1 for patient with ID of "
      "P1",
      "Primary patient image thumbnail with quality 1 cached."};
  EXPECT_EQ(MarksSince(marksBefore), expected);

  Reset();
  EXPECT_EQ(Primary(1), "5x4x24");
  EXPECT_EQ(RequestCount(), 0u);
  EXPECT_EQ(GdiLiveHandleCount(), liveBitmaps);
}

// The switch is read at every call: while it is not 0 an entry is not looked
// up but fetched and rewritten; 0 again finds it.
TEST_F(ForwardingImageTest, CachingOffFetchesAndStillRewritesTheEntry) {
  // Each case first writes a 2x2 entry. Any nonzero switch, 1 or 5, skips the lookup, fetches with
  // two requests and overwrites the entry with the fetched 4x3 bitmap. With 0 the 2x2 entry is
  // found without a request.
  struct Case {
    LONG disable;
    size_t requests;
    std::string result;
  };
  const Case cases[] = {{1, 2, "4x3x32"}, {5, 2, "4x3x32"}, {0, 0, "2x2x32"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disable);
    Reset();
    CacheEntry("P1", "T9", 2, 2, 2);
    SetDisableMirrorCaching(c.disable);
    Script({AnswerOf(RecordWithId("P1")), AnswerOf(Base64Bitmap(4, 3, 32))});
    EXPECT_EQ(Image(0, 2, "T9"), c.result);
    EXPECT_EQ(RequestCount(), c.requests);
    EXPECT_EQ(Cached("P1", "T9", 2), c.result);
  }
  EXPECT_EQ(GdiLiveHandleCount(), liveBitmaps);
}

// Each case ends with a null image and no cache file. lastMark shows how far the fetch got: a
// default record stops right after the lookup mark and writes no "Received" mark. A text that does
// not decode still writes the "Grabbed" mark before null is returned.
TEST_F(ForwardingImageTest, NoPatientOrNoBitmapGivesNullAndCachesNothing) {
  const std::string thumbnailWithoutBitmap =
      "Loaded thumbnail at index 0 with quality of 1 from Ts-Addin for "
      "patient with ID of P1. Grabbing bitmap from Base64-encoded string...";
  struct Case {
    const char* what;
    std::vector<ScriptedChannel::Answer> answers;
    size_t requests;
    std::string lastMark;
  };
  const Case cases[] = {
      {"no patient",
       {AnswerOf(CCanfieldPatient())},
       1,
       "Patient image not cached. Retrieving patient with mirrorID 'P1' from Ts-Addin..."},
      {"patient aborted",
       {ScriptedChannel::Aborted()},
       1,
       "Patient image not cached. Retrieving patient with mirrorID 'P1' from Ts-Addin..."},
      {"thumbnail unanswered",
       {AnswerOf(RecordWithId("P1")), ScriptedChannel::Empty()},
       2,
       "Retrieved patient with mirrorID 'P1' from Ts-Addin. Loading thumbnail T9 at index 0 with quality 1 from "
       "Ts-Addin..."},
      // A text that is no bitmap: the fetch gives none, so nothing is cached.
      {"thumbnail not a bitmap",
       {AnswerOf(RecordWithId("P1")), AnswerOf(std::string("bm90IGEgYml0bWFw"))},
       2,
       "Grabbed thumbnail bitmap from Base64-encoded string for thumbnail at index 0 with quality of 1 for patient "
       "with ID of P1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    Script(c.answers);
    const size_t marksBefore = Marks().size();
    EXPECT_EQ(Image(0, 1, "T9"), "none");
    EXPECT_EQ(RequestCount(), c.requests);
    const std::vector<std::string> marks = MarksSince(marksBefore);
    ASSERT_FALSE(marks.empty());
    EXPECT_EQ(marks.back(), c.lastMark);
    EXPECT_TRUE(Files().empty());
  }
}

// An abort of the patient fetch gives null (see the cases above), but an abort of the thumbnail
// load throws a message that names which load it was.
TEST_F(ForwardingImageTest, AnAbortedThumbnailFetchThrowsThePatientsException) {
  Script({AnswerOf(RecordWithId("P1")), ScriptedChannel::Aborted()});
  EXPECT_EQ(Thrown([&] { Image(0, 1, "T9"); }), "Error while loading single thumbnail: Soap call cancelled");
  Reset();
  Script({AnswerOf(RecordWithId("P1")), ScriptedChannel::Aborted()});
  EXPECT_EQ(Thrown([&] { Primary(1); }), "Error while loading primary thumbnail: Soap call cancelled");
  EXPECT_TRUE(Files().empty());
}

// A cache that cannot be written passes its file exception on, and the
// fetched bitmap is freed first.
TEST_F(ForwardingImageTest, AFailedCacheWriteFreesTheFetchedBitmapAndPassesTheExceptionOn) {
  // The path lies under a regular file, so the cache folder cannot be made there. Two requests
  // show that the fetch finished before the write failed. The DeleteObject in the try is never
  // reached, so equal GDI counts prove the application freed the bitmap itself.
  const std::string blocked = scratch.Write("not-a-folder", "x") + "/cache";
  for (bool primary : {false, true}) {
    SCOPED_TRACE(primary);
    Reset();
    Script({AnswerOf(RecordWithId("P1")), AnswerOf(Base64Bitmap(4, 3, 32))});
    bool thrown = false;
    try {
      HBITMAP bitmap = primary ? App().GetPrimaryPatientImage("P1", FALSE, 1, blocked)
                               : App().GetPatientImage("P1", FALSE, 0, 1, "T9", blocked);
      DeleteObject(bitmap);
    } catch (const CFileException&) {
      thrown = true;
    }
    EXPECT_TRUE(thrown);
    EXPECT_EQ(RequestCount(), 2u);
    EXPECT_EQ(GdiLiveHandleCount(), liveBitmaps);
  }
}

// Without a usable database the caching switch cannot be read: its error
// passes on before anything is looked up or fetched.
TEST_F(ForwardingImageTest, ADatabaseErrorPassesOnBeforeAnyFetch) {
  // The global connection is closed before its string is changed. The new string names a file in a
  // folder that does not exist.
  ZqAdo::GetGlobalConnection().Close();
  const std::string unusable = "Provider=SQLite;Data Source=" + scratch / "missing/config.db";
  ZqAdo::GetGlobalConnection().SetConnectionString(unusable.c_str());
  Script({AnswerOf(RecordWithId("P1")), AnswerOf(Base64Bitmap(4, 3, 32))});
  // The two scripted answers are never used. A request count of 0 after both calls shows that the
  // switch is read, and fails, before the cache lookup and before any fetch.
  for (bool primary : {false, true}) {
    SCOPED_TRACE(primary);
    bool thrown = false;
    try {
      primary ? Primary(1) : Image(0, 1, "T9");
    } catch (...) {
      thrown = true;
    }
    EXPECT_TRUE(thrown);
  }
  EXPECT_EQ(RequestCount(), 0u);
  EXPECT_TRUE(Files().empty());
}

// The host version is looked up for every call, not kept.
TEST_F(ForwardingImageTest, TheVersionIsLookedUpForEveryCall) {
  Script({ScriptedChannel::Bool(true)});
  App().OpenChart("P1");
  // The added keys lead from the host upgrade code to a product code and on to its version string.
  // The next call sends only the major and minor parts, "18.0" from "18.0.1"; the first call, made
  // before these keys were written, sent "0.0".
  WriteMachineRegistry(
      "[SOFTWARE\\ZqTSAddin\\ImagingLink]\nHostUpgradeCode={ABCDEF01-2222-3333-4444-555555555555}\n"
      "[SOFTWARE\\ZqTSAddin\\Installer\\UpgradeCodes\\{ABCDEF01-2222-3333-4444-555555555555}]\n"
      "0={AAAAAAAA-0000-0000-0000-000000000001}\n"
      "[SOFTWARE\\ZqTSAddin\\Installer\\Products\\{AAAAAAAA-0000-0000-0000-000000000001}]\n"
      "VersionString=18.0.1\n");
  App().OpenChart("P1");
  const std::vector<Request> requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].pairs.at(0).second, "0.0");
  EXPECT_EQ(requests[1].pairs.at(0).second, "18.0");
}

}  // namespace
