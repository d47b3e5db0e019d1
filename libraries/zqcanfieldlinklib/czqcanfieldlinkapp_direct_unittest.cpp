// Tests of the direct imaging application over the scripted imaging SDK: the calls it makes in order, with their
// argument types, its results, its log lines and what it leaves alive.
#include "libraries/zqcanfieldlinklib/czqcanfieldlinkapp_direct.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "libraries/zqcanfieldlinklib/canfielddirect_testing.h"
#include "libraries/zqcanfieldlinklib/czqcanfieldlinkpatient_direct.h"
#include "libraries/zqcanfieldlinklib/genericcanfieldmanager.h"

namespace {

using ImagingSdk::Scenario;

// The journal lines that name one of members (all when members is empty).
std::vector<std::string> Only(const std::vector<std::string>& journal, const std::vector<std::string>& members) {
  std::vector<std::string> kept;
  for (const std::string& line : journal) {
    for (const std::string& member : members) {
      // A starts-with test on member plus a space, so "Application.Open" keeps "Application.Open
      // call" but not "Application.OpenTimeout put VT_I4:90" or "Application.OpenChart call ...";
      // kept lines stay in journal order, not in the order of members.
      if (line.rfind(member + " ", 0) == 0) {
        kept.push_back(line);
        // A line is kept at most once even when more than one member prefixes it.
        break;
      }
    }
  }
  return kept;
}

// The members Calls() keeps; journal lines of any other member, such as those of the chart object,
// stay out of the comparisons.
const std::vector<std::string> kApplicationCalls = {"Application.ProductKind",
                                                    "Application.ProductReady",
                                                    "Application.OpenTimeout",
                                                    "Application.Open",
                                                    "Application.Show",
                                                    "Application.Close",
                                                    "Application.OpenChart",
                                                    "Application.CreatePatient",
                                                    "Application.GetPatientList",
                                                    "Application.LoadSinglePatient",
                                                    "PatientList.Load",
                                                    "PatientList.Item",
                                                    "Application.MirrorMajorVersion",
                                                    "Application.MirrorMinorVersion",
                                                    "Version.MajorVersion",
                                                    "Version.MinorVersion"};

// Each test gets a started scripted SDK from CanfieldDirectTest. The application under test is
// made on first use, so a test can drop it with app.reset() after Start and get a new one against
// the new scenario.
class DirectAppTest : public CanfieldDirectTest {
 protected:
  CZqCanfieldLinkApp_Direct& App() {
    // Built with the fixture's performanceLogger the first time it is asked for.
    if (!app)
      app = boost::make_shared<CZqCanfieldLinkApp_Direct>(performanceLogger);
    return *app;
  }
  std::vector<std::string> Calls() const { return Only(Journal(), kApplicationCalls); }

  // Empty until App() is first called; tests reset it between cases so no application outlives its
  // scenario.
  boost::shared_ptr<CZqCanfieldLinkApp_Direct> app;
};

// Initialize sets ProductKind and reads ProductReady for the kinds 1, 3, 4, 10, 4096 and 4097 in
// that order. It stops at the first ready kind, then puts an open timeout of 90 and calls Open.
TEST_F(DirectAppTest, InitializeTriesTheKindsInOrderUntilOneIsReadyThenOpens) {
  struct Case {
    std::vector<LONG> ready;
    bool opens;
    std::vector<std::string> calls;
  };
  // Kind 1 ready stops after one probe. 0x1000 (4096) is the fifth kind, so five probes come
  // before the open. With no ready kind all six are probed, no Open is made and Initialize answers
  // false.
  const Case cases[] = {
      {{1},
       true,
       {"Application.ProductKind put VT_I4:1", "Application.ProductReady get", "Application.OpenTimeout put VT_I4:90",
        "Application.Open call"}},
      {{0x1000},
       true,
       {"Application.ProductKind put VT_I4:1", "Application.ProductReady get", "Application.ProductKind put VT_I4:3",
        "Application.ProductReady get", "Application.ProductKind put VT_I4:4", "Application.ProductReady get",
        "Application.ProductKind put VT_I4:10", "Application.ProductReady get",
        "Application.ProductKind put VT_I4:4096", "Application.ProductReady get",
        "Application.OpenTimeout put VT_I4:90", "Application.Open call"}},
      {{},
       false,
       {"Application.ProductKind put VT_I4:1", "Application.ProductReady get", "Application.ProductKind put VT_I4:3",
        "Application.ProductReady get", "Application.ProductKind put VT_I4:4", "Application.ProductReady get",
        "Application.ProductKind put VT_I4:10", "Application.ProductReady get",
        "Application.ProductKind put VT_I4:4096", "Application.ProductReady get",
        "Application.ProductKind put VT_I4:4097", "Application.ProductReady get"}},
  };
  for (const Case& c : cases) {
    Scenario scenario;
    scenario.readyKinds = c.ready;
    // A new scenario per case; the old application is dropped so the next App() makes one against
    // the new server.
    Start(scenario);
    app.reset();
    EXPECT_EQ(App().Initialize("7.2"), c.opens);
    EXPECT_EQ(Calls(), c.calls);
    // The application object stays also when no kind was ready: OpenMirror then opens and shows.
    ClearJournal();
    // After a plain Open, TRUE is sent to Show as VT_I2 -1, the variant form of true.
    App().OpenMirror(TRUE);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Application.Open call", "Application.Show call VT_I2:-1"}));
    // Exactly one application object is alive after each case, including the case where no kind
    // was ready.
    EXPECT_EQ(sdk->Server().LiveObjects("Application"), 1);
  }
  EXPECT_TRUE(HasMark("Calling PutOpenTimeout in the Canfield SDK..."));
  EXPECT_TRUE(HasMark("Finished calling Open in the Canfield SDK..."));
  const std::vector<std::string> log = LogLines();
  // Guards the two indexed reads below.
  ASSERT_GE(log.size(), 2u);
  // The expected lines are the open start and success lines, with an elapsed time of 0ms.
  EXPECT_EQ(log[0], "ZQCANFIELDLINK: Opening Mirror...");
  EXPECT_EQ(log[1], "ZQCANFIELDLINK: Mirror successfully opened. Time Elapsed: 0ms");
}

TEST_F(DirectAppTest, InitializeWithoutAnApplicationOrWithAFailingOpen) {
  // Not registered: false and nothing logged.
  {
    // With no server set, creating the application fails: Initialize answers false and writes no
    // log line.
    ScopedImagingServer none;
    ImagingSdk::SetServer(nullptr);
    EXPECT_FALSE(App().Initialize("7.2"));
    EXPECT_TRUE(LogLines().empty());
  }
  Scenario scenario;
  // Open fails with 0x80004005 and a description; separately, the put of OpenTimeout is made to
  // fail.
  scenario.openResult = MakeHResult(0x80004005u);
  scenario.openDescription = "Mirror is busy";
  scenario.failures.push_back(Fail("Application.OpenTimeout", 0x80020009u));
  Start(scenario);
  app.reset();
  EXPECT_FALSE(App().Initialize("7.2"));
  // The failure line holds the HRESULT's system text, its code in hex and the SDK's description,
  // in that order.
  EXPECT_EQ(LogLines().back(),
            "ZQCANFIELDLINK: Failed to open Mirror. Error: Unspecified error (0x80004005): Mirror is busy. Time "
            "Elapsed: 0ms");
  // The failed time-out was ignored; the failed Open dropped the application.
  EXPECT_FALSE(HasMark("Finished calling PutOpenTimeout in the Canfield SDK..."));
  EXPECT_EQ(sdk->Server().LiveObjects("Application"), 0);
  ClearJournal();
  // With no application left, OpenMirror sends nothing.
  App().OpenMirror(TRUE);
  EXPECT_TRUE(Calls().empty());
  // The next Initialize makes a new application.
  EXPECT_FALSE(App().Initialize("7.2"));
  EXPECT_EQ(Calls().front(), "Application.ProductKind put VT_I4:1");
}

TEST_F(DirectAppTest, IsLinkCompatibleReadsTheSdkVersion) {
  // The expected text for an SDK older than 1.9, filled in with the detected version.
  const auto older = [](LONG major, LONG minor) {
    return "This version of Pelmora Wendmark supports version 1.9 or higher of the Canfield SDK. You currently have "
           "version " +
           std::to_string(major) + "." + std::to_string(minor) +
           " of the Canfield SDK installed. Please contact Pelmora for assistance in running the Canfield SDK "
           "installer to resolve this issue.";
  };
  struct Case {
    LONG major, minor;
    BOOL compatible;
  };
  // Edges of the 1.9 bound: 1.9 and 2.0 pass, 1.8 fails on the minor, and 0.9 fails on the major
  // even though its minor is 9.
  for (const Case c : {Case{1, 9, TRUE}, Case{1, 8, FALSE}, Case{0, 9, FALSE}, Case{2, 0, TRUE}}) {
    Scenario scenario;
    scenario.sdkMajorVersion = c.major;
    scenario.sdkMinorVersion = c.minor;
    Start(scenario);
    // Sentinels show what is written: major and minor always, message only when incompatible.
    std::string message = "as passed";
    LONG major = -7, minor = -7;
    EXPECT_EQ(App().IsLinkCompatible(message, major, minor), c.compatible);
    EXPECT_EQ(major, c.major);
    EXPECT_EQ(minor, c.minor);
    EXPECT_EQ(message, c.compatible ? "as passed" : older(c.major, c.minor));
    // Only the two version reads are made; no application call is journaled.
    EXPECT_EQ(Calls(), (std::vector<std::string>{"Version.MajorVersion get", "Version.MinorVersion get"}));
    const std::vector<std::string> log = LogLines();
    // The detected version is logged whatever the outcome.
    EXPECT_EQ(log.back(), FormatString("ZQCANFIELDLINK: Canfield SDK Version %d.%d detected.", c.major, c.minor));
    // Its own objects are gone; it made no application for later use.
    EXPECT_TRUE(sdk->Server().LiveObjects().empty());
  }
  // A later OpenMirror finds no application, so no Open call appears anywhere in the journal.
  App().OpenMirror(TRUE);
  EXPECT_TRUE(Only(Journal(), {"Application.Open"}).empty());
}

TEST_F(DirectAppTest, IsLinkCompatibleWithoutApplicationOrVersionObject) {
  Scenario scenario;
  // The application object cannot be created. The result is FALSE, the outputs are untouched, and
  // a log line says the product is assumed absent.
  scenario.failures.push_back(Fail("Application.CoCreateInstance", 0x80040154u));
  Start(scenario);
  std::string message = "untouched";
  LONG major = 42, minor = 43;
  EXPECT_EQ(App().IsLinkCompatible(message, major, minor), FALSE);
  EXPECT_EQ(message, "untouched");
  EXPECT_EQ(major, 42);
  EXPECT_EQ(minor, 43);
  EXPECT_EQ(LogLines().back(),
            "ZQCANFIELDLINK: Failed to create Canfield Application object. Mirror 6.1 or better is assumed to not be "
            "installed.");

  struct Case {
    ImagingSdk::InjectedFailure failure;
    HRESULT raised;
  };
  // Failures after the application exists are thrown as _com_error. A failed creation of the
  // version object keeps its code, a refused interface surfaces as E_POINTER, and a failed
  // MinorVersion read keeps its code.
  const Case cases[] = {
      {Fail("Version.CoCreateInstance", 0x80070005u), MakeHResult(0x80070005u)},
      {Fail("Version.QueryInterface", 0x80004002u), E_POINTER},
      {Fail("Version.MinorVersion", 0x8002000Bu), DISP_E_BADINDEX},
  };
  for (const Case& c : cases) {
    Scenario failing;
    failing.failures.push_back(c.failure);
    Start(failing);
    // Stays S_OK when nothing is thrown, so the comparison below fails for that case.
    HRESULT raised = S_OK;
    try {
      App().IsLinkCompatible(message, major, minor);
    } catch (const _com_error& e) {
      raised = e.Error();
    }
    // The member name is printed to show which case failed.
    EXPECT_EQ(raised, c.raised) << c.failure.member;
    // The success line for the application object is logged before the version failure.
    EXPECT_EQ(LogLines().back(),
              "ZQCANFIELDLINK: Successfully created Canfield Application object. Mirror 6.1 or better is probably "
              "installed.");
    // Objects made before the throw are released.
    EXPECT_TRUE(sdk->Server().LiveObjects().empty());
  }
}

TEST_F(DirectAppTest, GetIsLegacyByProductKindAndMirrorVersion) {
  struct Case {
    LONG kind, major, minor;
    bool legacy;
  };
  // Kind 1 is legacy at 6.2 and not at 6.3. Kinds 3 and 0x1001 are legacy at 5.9, and 0x1001 is
  // not legacy at 7.0. Kinds 4, 10 and 0x1000 are not legacy at the versions given.
  const Case cases[] = {
      {1, 6, 2, true},       {1, 6, 3, false}, {3, 5, 9, true},   {0x1001, 5, 9, true},
      {0x1001, 7, 0, false}, {4, 5, 0, false}, {10, 6, 0, false}, {0x1000, 6, 0, false},
  };
  for (const Case& c : cases) {
    Scenario scenario;
    scenario.readyKinds = {c.kind};
    scenario.mirrorMajorVersion = c.major;
    scenario.mirrorMinorVersion = c.minor;
    Start(scenario);
    app.reset();
    EXPECT_FALSE(App().GetIsLegacy());  // no application yet
    // readyKinds holds only c.kind, so Initialize settles on that kind.
    ASSERT_TRUE(App().Initialize("1.0"));
    // The kind and version are printed on a mismatch.
    EXPECT_EQ(App().GetIsLegacy(), c.legacy) << c.kind << " " << c.major << "." << c.minor;
  }
}

TEST_F(DirectAppTest, ShowOpenCloseAndOpenChartPassTheirFlags) {
  Scenario scenario;
  scenario.patients.push_back(PatientWith("42"));
  Start(scenario);
  // Before Initialize, ShowMirror and OpenChart reach no SDK member, and OpenChart raises no
  // message box.
  App().ShowMirror(TRUE);
  App().OpenChart("42");
  EXPECT_TRUE(Calls().empty());  // nothing without Initialize
  // The unsigned literal is cast to LONG to match OpenChart's signed result.
  EXPECT_EQ(App().OpenChart("42"), static_cast<LONG>(0x80000000u));
  EXPECT_TRUE(boxes.Calls().empty());

  ASSERT_TRUE(App().Initialize("1.0"));
  ClearJournal();
  App().OpenMirror(TRUE);
  // OpenMirror sends its flag to Show as VT_I2, with TRUE as -1 and FALSE as 0. ShowMirror and
  // CloseMirror pass their BOOL unchanged as VT_INT, so 5 and -3 reach the SDK as given.
  App().OpenMirror(FALSE);
  App().ShowMirror(5);
  App().ShowMirror(FALSE);
  App().CloseMirror(TRUE);
  App().CloseMirror(-3);
  // OpenChart sends the id with a VT_I4 0, then shows with -1, and answers 0 on success.
  EXPECT_EQ(App().OpenChart("42"), 0);
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{
                "Application.Open call", "Application.Show call VT_I2:-1", "Application.Open call",
                "Application.Show call VT_I2:0", "Application.Show call VT_INT:5", "Application.Show call VT_INT:0",
                "Application.Close call VT_INT:1", "Application.Close call VT_INT:-3",
                "Application.OpenChart call VT_BSTR:\"42\", VT_I4:0", "Application.Show call VT_I2:-1"}));
  // Marks print the BOOL as received: 1 for TRUE, and 5 and -3 as passed.
  EXPECT_TRUE(HasMark("Calling Show() in Canfield SDK with show value of 1..."));
  EXPECT_TRUE(HasMark("Calling Show() in Canfield SDK with show value of 5..."));
  EXPECT_TRUE(HasMark("Calling Close() in Canfield SDK with always close value of -3..."));
  EXPECT_TRUE(HasMark("Finished calling Show() in Canfield SDK for patient with ID 42..."));
  // CloseMirror keeps the application; the chart object is let go.
  EXPECT_EQ(sdk->Server().LiveObjects("Application"), 1);
  EXPECT_EQ(sdk->Server().LiveObjects("Chart"), 0);

  // A chart that does not open is reported in a box and answers the failure.
  EXPECT_EQ(App().OpenChart("nobody"), static_cast<LONG>(0x80000000u));
  ASSERT_EQ(boxes.Calls().size(), 1u);
  // The box text is printed if it lacks the expected phrase.
  EXPECT_NE(boxes.Calls()[0].text.find("Error opening chart"), std::string::npos) << boxes.Calls()[0].text;
}

TEST_F(DirectAppTest, CreateAndGetPatient) {
  Scenario scenario;
  scenario.patients.push_back(PatientWith("42"));
  Start(scenario);
  // Both answer empty before Initialize.
  EXPECT_FALSE(App().CreatePatient("Ann", "B", "Cole"));
  EXPECT_FALSE(App().GetPatient("42", FALSE));
  ASSERT_TRUE(App().Initialize("1.0"));
  ClearJournal();

  const boost::shared_ptr<IZqCanfieldLinkPatient> created = App().CreatePatient("Ann", "B", "Cole");
  ASSERT_TRUE(created);
  // All three names are sent as BSTRs in first, middle, last order.
  EXPECT_EQ(Calls().front(), "Application.CreatePatient call VT_BSTR:\"Ann\", VT_BSTR:\"B\", VT_BSTR:\"Cole\"");
  EXPECT_EQ(created->GetLastName(), "Cole");
  EXPECT_TRUE(HasMark("Calling CreatePatient() in Canfield SDK with first == Ann, middle  == B, last == Cole..."));

  // An empty id asks nothing; an unknown one gives a patient without data.
  ClearJournal();
  EXPECT_FALSE(App().GetPatient("", FALSE));
  EXPECT_FALSE(App().GetPatient("", TRUE));
  EXPECT_TRUE(Journal().empty());
  // An unknown id is still asked for with LoadSinglePatient and yields a patient object whose
  // HasData is false.
  const boost::shared_ptr<IZqCanfieldLinkPatient> unknown = App().GetPatient("77", FALSE);
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->HasData());
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Application.LoadSinglePatient call VT_BSTR:\"77\""}));
  const boost::shared_ptr<IZqCanfieldLinkPatient> found = App().GetPatient("42", FALSE);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->GetFirstName(), "Jane");

  // The legacy way goes through the whole patient list.
  ClearJournal();
  // Legacy access loads the whole list with VT_I2 -1 and five omitted arguments, then reads Item
  // by the id.
  const boost::shared_ptr<IZqCanfieldLinkPatient> legacy = App().GetPatient("42", TRUE);
  ASSERT_TRUE(legacy);
  EXPECT_EQ(legacy->GetID(), "42");
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{"Application.GetPatientList call",
                                      "PatientList.Load call VT_I2:-1, omitted, omitted, omitted, omitted, omitted",
                                      "PatientList.Item get VT_BSTR:\"42\""}));
  EXPECT_TRUE(HasMark("Patient with ID 42 loaded from patient list..."));

  // Objects that refuse the patient interface give an object without one (or no patient from a list).
  Scenario strangers = scenario;
  // A copy of the scenario in which CreatePatient returns an object that is not a patient and
  // PatientList.Item returns nothing.
  strangers.returns.push_back({"Application.CreatePatient", 0, ImagingSdk::ReturnForm::Stranger});
  strangers.returns.push_back({"PatientList.Item", 0, ImagingSdk::ReturnForm::None});
  Start(strangers);
  // The old application belongs to the previous server, so a new one is made.
  app.reset();
  ASSERT_TRUE(App().Initialize("1.0"));
  const boost::shared_ptr<IZqCanfieldLinkPatient> empty = App().CreatePatient("A", "", "");
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->HasData());
  // Saving a patient without data answers -1.
  EXPECT_EQ(empty->Save(), -1);
  // An absent list item gives no patient.
  EXPECT_FALSE(App().GetPatient("42", TRUE));
}

TEST_F(DirectAppTest, GetPatientListSendsTheFirstNameBeforeTheLast) {
  Scenario scenario;
  scenario.patients.push_back(PatientWith("1"));
  scenario.patients.push_back(PatientWith("2"));
  // With the second patient renamed, only one patient meets the name filter used below.
  scenario.patients[1].firstName = "Bob";
  Start(scenario);
  EXPECT_FALSE(App().GetPatientList());
  ASSERT_TRUE(App().Initialize("1.0"));
  ClearJournal();
  // Called last name first; the journal check below shows Load receiving the first name before the
  // last.
  const boost::shared_ptr<IZqCanfieldLinkPatientList> named = App().GetPatientList("Doe", "Jan");
  ASSERT_TRUE(named);
  EXPECT_EQ(named->GetCount(), 1);
  const boost::shared_ptr<IZqCanfieldLinkPatientList> all = App().GetPatientList();
  EXPECT_EQ(all->GetCount(), 2);
  // Both loads pass -1 first; without names, the name arguments are omitted.
  EXPECT_EQ(Only(Journal(), {"PatientList.Load"}),
            (std::vector<std::string>{
                "PatientList.Load call VT_I2:-1, VT_BSTR:\"Jan\", VT_BSTR:\"Doe\", omitted, omitted, omitted",
                "PatientList.Load call VT_I2:-1, omitted, omitted, omitted, omitted, omitted"}));
}

TEST_F(DirectAppTest, PatientImagesGoThroughThePatient) {
  Scenario scenario;
  // Patient 42 has two thumbnails, 30x20 and 40x10.
  scenario.patients.push_back(PatientWith("42", {Thumb("abc001", 30, 20), Thumb("abc002", 40, 10)}));
  Start(scenario);
  // Before Initialize no image is returned.
  EXPECT_EQ(App().GetPatientImage("42", FALSE, 1, 1, "x", ""), nullptr);
  ASSERT_TRUE(App().Initialize("1.0"));
  // Index 1 picks the second thumbnail, 40x10, and full colour gives a 32-bit bitmap.
  HBITMAP image = App().GetPatientImage("42", FALSE, 1, tqFullColor, "x", "");
  EXPECT_EQ(BitmapForm(image), "40x10x32");
  // The caller owns each returned bitmap and deletes it.
  DeleteObject(image);
  // The primary thumbnail is the first one, 30x20, here as an 8-bit grayscale bitmap.
  HBITMAP primary = App().GetPrimaryPatientImage("42", FALSE, tqGrayscale, "");
  EXPECT_EQ(BitmapForm(primary), "30x20x8");
  DeleteObject(primary);
  // An empty id gives no image.
  EXPECT_EQ(App().GetPatientImage("", FALSE, 0, 1, "x", ""), nullptr);
  EXPECT_TRUE(
      HasMark("Calling patient LoadThumbnail() for patient ID of 42 and useLegacyAccess of 0, at index 1 "
              "with a quality of 1"));
  EXPECT_TRUE(
      HasMark("Calling patient LoadPrimaryThumbnail() for patient ID of 42 and useLegacyAccess of 0, with a "
              "quality of 3"));
  // Dropping the application leaves no live SDK objects and the GDI handle count back at
  // liveBitmaps.
  app.reset();
  EXPECT_TRUE(sdk->Server().LiveObjects().empty());
  EXPECT_EQ(GdiLiveHandleCount(), liveBitmaps);
}

TEST_F(DirectAppTest, ManagerMakesTheDirectApplicationWithTheLoggerItHeld) {
  Start();
  const boost::shared_ptr<CLogger> before = performanceLogger;
  // The fixture's logger is handed to the manager before the application is made.
  SetCanfieldPerformanceLogger(before);
  const boost::shared_ptr<IZqCanfieldLinkApp> made = GetCanfieldApp();
  // The manager builds the direct kind of application.
  ASSERT_TRUE(dynamic_cast<CZqCanfieldLinkApp_Direct*>(made.get()));
  // A logger set after the application was made leaves its copy alone.
  CLogFile otherFile(scratch / "other.log");
  // A new logger on other.log, set after the application exists.
  SetCanfieldPerformanceLogger(boost::shared_ptr<CLogger>(new CLogger(&otherFile, 0)));
  EXPECT_TRUE(made->Initialize("1.0"));
  SetCanfieldPerformanceLogger(nullptr);
  // The Open mark still reaches the first logger.
  EXPECT_TRUE(HasMark("Finished calling Open in the Canfield SDK..."));
  otherFile.Close();
  // No file exists after Close, which shows the application never logged through the later logger.
  EXPECT_FALSE(std::filesystem::exists(scratch / "other.log"));
}

}  // namespace
