// Tests of the imaging SDK stand-in: creation, returned objects, the application, failures, journal, scenario file.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <stdexcept>

#include "platform/file/scratchfolder_testing.h"
#include "platform/imagingsdk/imagingsdk_testing.h"
#include "platform/imagingsdk/imagingsdktest_testing.h"
#include "platform/imagingsdk/scenariofile.h"
#include "platform/registry/registry_testing.h"

using namespace ImagingSdk;

namespace {

// Formats a code as "0x" and eight upper-case hex digits, so a failed EXPECT_EQ prints both codes
// readably; E_FAIL, for example, gives "0x80004005".
std::string Code(HRESULT hr) {
  char code[16];
  snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  return code;
}

}  // namespace

// Runs every case for each of the three creatable classes, fifteen runs in all. A rule named
// "<class>.<step>" with nth 0 fails that step on each call, and CreateObject must hand back
// exactly the scripted code and no object. Each object lives in an inner block, so by the
// LiveObjects check it has been released, and even a successful creation must leave no live object
// behind.
TEST(ImagingSdkCreation, ScriptedOutcomesOfTheThreeSteps) {
  struct Case {
    const char* rule;  // the failing step, empty for none
    HRESULT code;
    HRESULT expected;
    bool object;
  };
  const Case cases[] = {
      {"", S_OK, S_OK, true},
      {"CoCreateInstance", REGDB_E_CLASSNOTREG, REGDB_E_CLASSNOTREG, false},
      {"CoCreateInstance", E_FAIL, E_FAIL, false},
      {"OleRun", MakeHResult(0x800401FEu), MakeHResult(0x800401FEu), false},
      {"QueryInterface", E_NOINTERFACE, E_NOINTERFACE, false},
  };
  for (const char* className : {"Application", "Version", "HighQualityImage"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(className) + " " + c.rule);
      Scenario scenario;
      if (*c.rule)
        scenario.failures.push_back({std::string(className) + "." + c.rule, 0, c.code, "", "", ""});
      ScopedImagingServer server(scenario);
      HRESULT hr = S_OK;
      bool made = false;
      if (std::string(className) == "Application") {
        ComPtr<Application> object;
        hr = CreateObject(CLSID_Application, &object);
        made = static_cast<bool>(object);
      } else if (std::string(className) == "Version") {
        ComPtr<Version> object;
        hr = CreateObject(CLSID_Version, &object);
        made = static_cast<bool>(object);
      } else {
        ComPtr<HighQualityImage> object;
        hr = CreateObject(CLSID_HighQualityImage, &object);
        made = static_cast<bool>(object);
      }
      EXPECT_EQ(Code(hr), Code(c.expected));
      EXPECT_EQ(made, c.object);
      EXPECT_TRUE(server.Server().LiveObjects().empty());
    }
  }
}

// Creating the application journals three steps, each as "<class>.<step> call" followed by its
// typed arguments: the class id and context for CoCreateInstance, nothing for OleRun, and the
// interface id for QueryInterface. The direct calls then show the refusals: an interface id passed
// as a class is not registered, a context of 0x8 is an invalid argument and leaves no object, and
// OleRun on null answers E_POINTER.
TEST(ImagingSdkCreation, JournalsTheStepsAndRefusesAnUnknownClassOrContext) {
  ScopedImagingServer server;
  MakeApplication();
  EXPECT_EQ(server.Journal(),
            (std::vector<std::string>{
                "Application.CoCreateInstance call VT_BSTR:\"{97AC77E3-7D4A-420A-8F77-07A8041329C9}\", VT_I4:23",
                "Application.OleRun call",
                "Application.QueryInterface call VT_BSTR:\"{8B749F38-9033-4CC6-8D20-5C8577A23A3D}\""}));
  ComPtr<Unknown> unknown;
  EXPECT_EQ(CoCreateInstance(IID_Patient, kCreationContext, &unknown), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoCreateInstance(CLSID_Version, 0x8, &unknown), E_INVALIDARG);
  EXPECT_FALSE(unknown);
  EXPECT_EQ(OleRun(nullptr), E_POINTER);
}

TEST(ImagingSdkRegistration, NothingWithoutAScenarioAndTheRegisteredServerFollowsItsFile) {
  ScratchFolder scratch;
  const std::string key = "[CLSID\\" + GuidText(CLSID_Application) + "\\StandIn]\n";
  {
    // The production form: no key in the classes root.
    ScopedRegistryFolder registry(scratch.Path());
    ComPtr<Application> application;
    EXPECT_EQ(CreateObject(CLSID_Application, &application), REGDB_E_CLASSNOTREG);
    ComPtr<Version> version;
    EXPECT_EQ(CreateObject(CLSID_Version, &version), REGDB_E_CLASSNOTREG);
  }
  {
    // A key without a scenario registers nothing either.
    scratch.Write("HKEY_CLASSES_ROOT.reg", key + "Journal=" + (scratch / "journal.txt") + "\n");
    ScopedRegistryFolder registry(scratch.Path());
    ComPtr<Application> application;
    EXPECT_EQ(CreateObject(CLSID_Application, &application), REGDB_E_CLASSNOTREG);
  }
  {
    // The scenario's sdkVersion=1.8 comes back as the Version minor number 8. Its single patient,
    // id 7 with lastName Doe, is what LoadSinglePatient finds, and the journal file then holds
    // both property reads.
    const std::string scenario = scratch.Write("scenario.txt", "sdkVersion=1.8\npatient=7\nlastName=Doe\n");
    scratch.Write("HKEY_CLASSES_ROOT.reg",
                  key + "Scenario=" + scenario + "\nJournal=" + (scratch / "journal.txt") + "\n");
    ScopedRegistryFolder registry(scratch.Path());
    ComPtr<Version> version;
    ASSERT_EQ(CreateObject(CLSID_Version, &version), S_OK);
    EXPECT_EQ(version->GetMinorVersion(), 8);
    ComPtr<Application> application;
    ASSERT_EQ(CreateObject(CLSID_Application, &application), S_OK);
    ComPtr<Patient> patient = As<Patient>(application->LoadSinglePatient("7"));
    ASSERT_TRUE(patient);
    EXPECT_EQ(patient->GetLastName(), "Doe");
    const std::string journal = ScratchFolder::Read(scratch / "journal.txt");
    EXPECT_NE(journal.find("Version.MinorVersion get\n"), std::string::npos);
    EXPECT_NE(journal.find("Patient.LastName get\n"), std::string::npos);
  }
}

// Each member gets rules for its 2nd and 3rd call. The 2nd returns no object, and the 3rd returns
// a stranger, an object that refuses the Patient, PatientList and Thumbnail interfaces but answers
// IUnknown with itself. Calls are counted per member, not per object: the LoadThumbnail case makes
// a new patient and the Item case a new list on every call, yet the rules still land on the 2nd
// and 3rd call of that member.
TEST(ImagingSdkReturns, RightObjectNoneOrOneRefusingTheInterface) {
  struct Case {
    const char* member;
    std::function<ComPtr<Unknown>(Application&)> call;
    const char* className;
  };
  const Case cases[] = {
      {"Application.LoadSinglePatient", [](Application& a) { return a.LoadSinglePatient("17"); }, "Patient"},
      {"Application.CreatePatient",
       [](Application& a) { return a.CreatePatient("Cy", MakeVariantText("M"), MakeVariantText("Lee")); }, "Patient"},
      {"Application.GetPatientList", [](Application& a) { return a.GetPatientList(); }, "PatientList"},
      {"Application.OpenChart", [](Application& a) { return a.OpenChart("42", 0); }, "Chart"},
      {"Patient.LoadThumbnail",
       [](Application& a) { return As<Patient>(a.LoadSinglePatient("17"))->LoadThumbnail(MakeVariantLong(1)); },
       "Thumbnail"},
      {"PatientList.Item",
       [](Application& a) {
         ComPtr<PatientList> list = As<PatientList>(a.GetPatientList());
         const VARIANT omitted = MakeVariantMissing();
         list->Load(MakeVariantShort(-1), omitted, omitted, omitted, omitted, omitted);
         return list->GetItem(MakeVariantLong(0));
       },
       "Patient"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    Scenario scenario = TwoPatients();
    scenario.returns = {{c.member, 2, ReturnForm::None}, {c.member, 3, ReturnForm::Stranger}};
    ScopedImagingServer server(scenario);
    {
      ComPtr<Application> application = MakeApplication();
      // Call 1 has no rule, so it returns the real object of the expected class.
      ComPtr<Unknown> right = c.call(*application);
      ASSERT_TRUE(right);
      EXPECT_EQ(right->ClassName(), c.className);
      EXPECT_FALSE(c.call(*application));
      ComPtr<Unknown> stranger = c.call(*application);
      ASSERT_TRUE(stranger);
      ComPtr<Patient> patient;
      EXPECT_EQ(stranger->QueryInterface(&patient), E_NOINTERFACE);
      ComPtr<PatientList> list;
      EXPECT_EQ(stranger->QueryInterface(&list), E_NOINTERFACE);
      ComPtr<Thumbnail> thumbnail;
      EXPECT_EQ(stranger->QueryInterface(&thumbnail), E_NOINTERFACE);
      EXPECT_FALSE(patient || list || thumbnail);
      ComPtr<Unknown> itself;
      EXPECT_EQ(stranger->QueryInterface(IID_IUnknown, &itself), S_OK);
      // Asking the stranger for IUnknown gives the same pointer back, not a new object.
      EXPECT_EQ(itself.Get(), stranger.Get());
      EXPECT_TRUE(c.call(*application));  // the rules were for the 2nd and 3rd call only
    }
    // Checked after the inner block, so every object made, strangers included, must have been
    // released.
    EXPECT_TRUE(server.Server().LiveObjects().empty());
  }
}

// An id missing from TwoPatients yields a null object without raising, and the call is still
// journaled with its BSTR argument.
TEST(ImagingSdkReturns, UnknownPatientIdGivesNoObjectAndNoError) {
  ScopedImagingServer server(TwoPatients());
  ComPtr<Application> application = MakeApplication();
  ComPtr<Unknown> none;
  EXPECT_EQ(Outcome([&] { none = application->LoadSinglePatient("99"); }), "ok");
  EXPECT_FALSE(none);
  EXPECT_EQ(server.Journal().back(), "Application.LoadSinglePatient call VT_BSTR:\"99\"");
}

// With readyKinds {3, 0x1000}, ProductReady is -1 for exactly those two kinds and 0 for the
// neighbours 1, 4, 10 and 0x1001. ProductKind starts at 0 and echoes each value put. The scripted
// openResult and openDescription come back from Open as a _com_error whose source is ImagingSdk.
TEST(ImagingSdkApplication, ScriptedKindsVersionsAndOpenResult) {
  Scenario scenario = TwoPatients();
  scenario.readyKinds = {3, 0x1000};
  scenario.mirrorMajorVersion = 5;
  scenario.mirrorMinorVersion = 9;
  scenario.openResult = MakeHResult(0x800706BAu);
  scenario.openDescription = "Mirror did not answer";
  ScopedImagingServer server(scenario);
  ComPtr<Application> application = MakeApplication();
  EXPECT_EQ(application->GetProductKind(), 0);
  for (LONG kind : {1, 3, 4, 10, 0x1000, 0x1001}) {
    application->PutProductKind(kind);
    EXPECT_EQ(application->GetProductKind(), kind);
    EXPECT_EQ(application->GetProductReady(), kind == 3 || kind == 0x1000 ? -1 : 0) << kind;
  }
  EXPECT_EQ(application->GetMirrorMajorVersion(), 5);
  EXPECT_EQ(application->GetMirrorMinorVersion(), 9);
  EXPECT_EQ(Outcome([&] { application->Open(); }), "_com_error 0x800706BA Mirror did not answer|ImagingSdk");
  application->PutOpenTimeout(90);
  EXPECT_EQ(server.Journal().back(), "Application.OpenTimeout put VT_I4:90");
  // Patient 99 is not among the two scripted patients, so OpenChart raises, where
  // LoadSinglePatient would quietly return nothing.
  EXPECT_EQ(Outcome([&] { application->OpenChart("99", 0); }), "_com_error 0x8002000B Invalid index.|ImagingSdk");
}

// An empty scenario gives mirror version 6.3, SDK version 1.9 and an Open that succeeds.
TEST(ImagingSdkApplication, DefaultVersions) {
  ScopedImagingServer server;
  ComPtr<Application> application = MakeApplication();
  EXPECT_EQ(application->GetMirrorMajorVersion(), 6);
  EXPECT_EQ(application->GetMirrorMinorVersion(), 3);
  EXPECT_EQ(Outcome([&] { application->Open(); }), "ok");
  ComPtr<Version> version;
  ASSERT_EQ(CreateObject(CLSID_Version, &version), S_OK);
  EXPECT_EQ(version->GetMajorVersion(), 1);
  EXPECT_EQ(version->GetMinorVersion(), 9);
}

// The failure fields are, in order, member, nth, code, description, source and exception. nth 2
// fails only the second LastName read. nth 0 fails every MajorVersion read while MinorVersion is
// untouched. nth 1 fails the first Show and the first Close.
TEST(ImagingSdkFailures, NthCallEveryCallAnyMemberAndTheThrower) {
  Scenario scenario = TwoPatients();
  scenario.failures = {
      {"Patient.LastName", 2, MakeHResult(0x80004005u), "Scripted", "Mirror SDK", ""},
      {"Version.MajorVersion", 0, MakeHResult(0x8000FFFFu), "Always", "SDK", ""},
      {"Application.Show", 1, E_FAIL, "kind 0", "", "CZqWordProcessorException"},
      {"Application.Close", 1, E_FAIL, "plain", "", "CZqException"},
  };
  ScopedImagingServer server(scenario);
  ComPtr<Application> application = MakeApplication();
  ComPtr<Patient> patient = As<Patient>(application->LoadSinglePatient("17"));
  EXPECT_EQ(Outcome([&] { patient->GetLastName(); }), "ok");
  EXPECT_EQ(Outcome([&] { patient->GetLastName(); }), "_com_error 0x80004005 Scripted|Mirror SDK");
  EXPECT_EQ(Outcome([&] { patient->GetLastName(); }), "ok");
  ComPtr<Version> version;
  ASSERT_EQ(CreateObject(CLSID_Version, &version), S_OK);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(Outcome([&] { version->GetMajorVersion(); }), "_com_error 0x8000FFFF Always|SDK");
  EXPECT_EQ(Outcome([&] { version->GetMinorVersion(); }), "ok");

  {
    std::vector<std::string> thrown;
    // The thrower sees each named failure. It throws for the word-processor name and returns for
    // the plain one, which then surfaces as a _com_error carrying the rule's empty source.
    ScopedImagingThrower thrower([&](const InjectedFailure& failure) {
      thrown.push_back(failure.exception);
      if (failure.exception == "CZqWordProcessorException")
        throw std::runtime_error("kind 0");
    });
    EXPECT_EQ(Outcome([&] { application->Show(MakeVariantShort(-1)); }), "exception kind 0");
    // A thrower that returns leaves the failure to _com_error.
    EXPECT_EQ(Outcome([&] { application->Close(MakeVariantShort(-1)); }), "_com_error 0x80004005 plain|");
    // Both failures reached the thrower, in call order.
    EXPECT_EQ(thrown, (std::vector<std::string>{"CZqWordProcessorException", "CZqException"}));
  }

  // Without a thrower a named failure is a _com_error; "*" matches any member.
  Scenario any;
  // An empty member is what "*" in a scenario file becomes, so this rule counts calls to every
  // member and fails the fourth.
  any.failures = {{"", 4, E_ABORT, "fourth", "s", "CZqException"}};
  ScopedImagingServer other(any);
  ComPtr<Application> second = MakeApplication();  // three calls: create, run, query
  // The three creation steps are calls 1 to 3 on this server, so GetProductKind is the fourth call
  // and takes the scripted E_ABORT.
  EXPECT_EQ(Outcome([&] { second->GetProductKind(); }), "_com_error 0x80004004 fourth|s");
}

// The scripted code reaches QueryInterface callers as well. The first Patient query fails with
// E_UNEXPECTED and leaves the pointer null, while the second is past the nth-1 rule and succeeds.
// The temporary application is released at the end of its statement, yet the object it returned
// stays usable.
TEST(ImagingSdkFailures, QueryInterfaceAndCreationAnswerTheScriptedCode) {
  Scenario scenario = TwoPatients();
  scenario.failures = {{"Patient.QueryInterface", 1, E_UNEXPECTED, "", "", ""}};
  ScopedImagingServer server(scenario);
  ComPtr<Unknown> object = MakeApplication()->LoadSinglePatient("17");
  ComPtr<Patient> patient;
  EXPECT_EQ(object->QueryInterface(&patient), E_UNEXPECTED);
  EXPECT_FALSE(patient);
  EXPECT_EQ(object->QueryInterface(&patient), S_OK);
  EXPECT_TRUE(patient);
}

// ClearJournal drops the creation lines, so the expected list starts with Show. Arguments keep
// their variant types: VT_I2 -1 and VT_INT 5 journal differently, omitted arguments show as
// "omitted", and the QueryInterface made inside As is journaled too.
TEST(ImagingSdkJournal, ArgumentsKeepTheirTypesAndObjectsAreCountedPerClass) {
  ScopedImagingServer server(TwoPatients());
  {
    ComPtr<Application> application = MakeApplication();
    server.Server().ClearJournal();
    application->Show(MakeVariantShort(-1));
    application->Show(MakeVariantInt(5));
    application->Close(MakeVariantInt(0));
    ComPtr<PatientList> list = As<PatientList>(application->GetPatientList());
    const VARIANT omitted = MakeVariantMissing();
    list->Load(MakeVariantShort(-1), MakeVariantText("Ann"), MakeVariantText("Smith"), omitted, omitted, omitted);
    ComPtr<Unknown> chart = application->OpenChart("17", 0);
    ComPtr<Patient> patient = As<Patient>(list->GetItem(MakeVariantLong(0)));
    // A second reference to the same patient does not raise its count, because LiveObjects counts
    // objects, not references.
    ComPtr<Patient> again = patient;
    EXPECT_EQ(server.Server().LiveObjects(),
              (std::map<std::string, int>{{"Application", 1}, {"Chart", 1}, {"Patient", 1}, {"PatientList", 1}}));
    // Releasing the list drops its count to 0, while the patient taken from it stays live.
    list.Reset();
    EXPECT_EQ(server.Server().LiveObjects("PatientList"), 0);
    EXPECT_EQ(server.Server().LiveObjects("Patient"), 1);  // the patient outlives its list
    EXPECT_EQ(server.Journal(),
              (std::vector<std::string>{
                  "Application.Show call VT_I2:-1",
                  "Application.Show call VT_INT:5",
                  "Application.Close call VT_INT:0",
                  "Application.GetPatientList call",
                  "PatientList.QueryInterface call VT_BSTR:\"{E2F626F9-485D-4C86-9468-4CEAD6325599}\"",
                  "PatientList.Load call VT_I2:-1, VT_BSTR:\"Ann\", VT_BSTR:\"Smith\", omitted, omitted, omitted",
                  "Application.OpenChart call VT_BSTR:\"17\", VT_I4:0",
                  "PatientList.Item get VT_I4:0",
                  "Patient.QueryInterface call VT_BSTR:\"{C2951F67-096A-4BA5-B53A-BFD166730493}\"",
              }));
  }
  // Once the block's pointers are gone every class is released, and the map is empty rather than
  // holding zero counts.
  EXPECT_TRUE(server.Server().LiveObjects().empty());
}

// One file holds every setting. It shows that a CRLF line ending and a "#" comment line are
// accepted, that two "patient=" lines make two patients with the second id empty, that "*" and "-"
// in a fail line become an empty member and exception, and that an unknown name is ignored rather
// than refused.
TEST(ImagingSdkScenarioFile, ReadsEverySetting) {
  const std::string text =
      "# comment\r\n"
      "mirrorVersion=5.12\n"
      "sdkVersion=2.0\n"
      "readyKinds=1 0x1001\n"
      "open=0x80004005 Mirror is busy\n"
      "nextPatientId=500\n"
      "today=45000.5\n"
      "patient=17\n"
      "lastName=Smith\nfirstName=Ann\nmi=Q\naddress1=1 Road\naddress2=Flat 2\ncity=York\nstate=NY\n"
      "postalCode=10001\nphone=555\nphone2=556\ngender=F\naltId=A7\nssn=123-45-6789\n"
      "primaryThumbnail=TH-A\ndob=20000\ndateCreated=44000.25\nthumbnailCount=-1\nsave=0x00000001\n"
      "thumbnail=TH-A 640 480 32\n"
      "thumbnails=2 IMG 4000 3000 24\n"
      "patient=\n"
      "fail=Patient.Save 2 0x80004005 CZqException Disk full\n"
      "fail=* 0 0x8000FFFF -\n"
      "return=PatientList.Item 3 stranger\n"
      "unknown=whatever\n";
  Scenario scenario;
  ASSERT_TRUE(ParseScenarioFile(text, &scenario));
  EXPECT_EQ(scenario.mirrorMajorVersion, 5);
  EXPECT_EQ(scenario.mirrorMinorVersion, 12);
  EXPECT_EQ(scenario.sdkMajorVersion, 2);
  EXPECT_EQ(scenario.sdkMinorVersion, 0);
  EXPECT_EQ(scenario.readyKinds, (std::vector<LONG>{1, 0x1001}));
  EXPECT_EQ(scenario.openResult, E_FAIL);
  EXPECT_EQ(scenario.openDescription, "Mirror is busy");
  EXPECT_EQ(scenario.nextPatientId, 500);
  EXPECT_EQ(scenario.today, 45000.5);
  ASSERT_EQ(scenario.patients.size(), 2u);
  const PatientData& p = scenario.patients[0];
  EXPECT_EQ(p.id + p.lastName + p.firstName + p.mi + p.address1 + p.address2 + p.city + p.state + p.postalCode +
                p.phone + p.phone2 + p.gender + p.altId + p.ssn + p.primaryThumbnailId,
            "17SmithAnnQ1 RoadFlat 2YorkNY10001555556FA7123-45-6789TH-A");
  EXPECT_EQ(p.dob, 20000);
  EXPECT_EQ(p.dateCreated, 44000.25);
  EXPECT_EQ(p.thumbnailCount, -1);
  // save=0x00000001 reads as the code S_FALSE.
  EXPECT_EQ(p.saveResult, S_FALSE);
  // The thumbnail line gives TH-A, and the thumbnails line adds two more numbered from IMG000.
  // Index 2 is therefore IMG001, with the shared size and depth.
  ASSERT_EQ(p.thumbnails.size(), 3u);
  EXPECT_EQ(p.thumbnails[0].id, "TH-A");
  EXPECT_EQ(p.thumbnails[2].id, "IMG001");
  EXPECT_EQ(p.thumbnails[2].width, 4000);
  EXPECT_EQ(p.thumbnails[2].depth, 24);
  EXPECT_EQ(scenario.patients[1].id, "");
  ASSERT_EQ(scenario.failures.size(), 2u);
  EXPECT_EQ(scenario.failures[0].member, "Patient.Save");
  EXPECT_EQ(scenario.failures[0].nth, 2);
  EXPECT_EQ(scenario.failures[0].exception, "CZqException");
  EXPECT_EQ(scenario.failures[0].description, "Disk full");
  EXPECT_EQ(scenario.failures[1].member, "");
  EXPECT_EQ(scenario.failures[1].nth, 0);
  EXPECT_EQ(scenario.failures[1].exception, "");
  ASSERT_EQ(scenario.returns.size(), 1u);
  EXPECT_EQ(scenario.returns[0].form, ReturnForm::Stranger);
  EXPECT_EQ(scenario.returns[0].nth, 3);

  // An empty readyKinds value is accepted and leaves the list empty.
  Scenario empty;
  ASSERT_TRUE(ParseScenarioFile("readyKinds=\n", &empty));
  EXPECT_TRUE(empty.readyKinds.empty());
}

// Each text breaks one rule. sdkMinorVersion is preset to 77 so the test can see that a refused
// file leaves the caller's scenario as it was.
TEST(ImagingSdkScenarioFile, RefusesWhatDoesNotParseAndLeavesTheScenarioAlone) {
  const char* const bad[] = {
      "mirrorVersion",    // no "="
      "lastName=Smith",   // a field before any patient
      "mirrorVersion=6",  // no minor
      "sdkVersion=1.x",
      "sdkVersion=10000.0",
      "readyKinds=1 two",
      "open=80004005",     // a code needs 0x
      "open=0x800040051",  // nine hex digits
      "nextPatientId=-1",
      "today=1e5",
      "today=3000000",
      "patient=1\ndob=abc",
      "patient=1\nthumbnailCount=-2",
      "patient=1\nsave=1",
      "patient=1\nthumbnail=T 640 480",    // no depth
      "patient=1\nthumbnail=T 640 480 8",  // full colour is 16, 24 or 32 bits
      "patient=1\nthumbnail=T 0 480 32",
      "patient=1\nthumbnail=T 20001 480 32",
      "patient=1\nthumbnails=1001 T 1 1 32",
      "patient=1\nthumbnails=2 T 1 1",
      "fail=Patient.Save 1 0x1",  // no exception word
      "fail=Patient.Save -1 0x80004005 -",
      "fail=Patient.Save 1 E_FAIL -",
      "return=PatientList.Item 1 maybe",
      "return=PatientList.Item",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    Scenario scenario;
    scenario.sdkMinorVersion = 77;
    EXPECT_FALSE(ParseScenarioFile(text, &scenario));
    EXPECT_EQ(scenario.sdkMinorVersion, 77);
  }
  Scenario scenario;
  // One byte over kMaxScenarioFileSize is refused, even though every character belongs to a
  // comment.
  EXPECT_FALSE(ParseScenarioFile(std::string(kMaxScenarioFileSize + 1, '#'), &scenario));

  // The refusal names the line and what is wrong with it.
  ScenarioRefusal refusal;
  EXPECT_FALSE(ParseScenarioFile("mirrorVersion=6.3\r\n# first\ncity=Springfield\npatient=1\n", &scenario, &refusal));
  EXPECT_EQ(refusal.line, 3u);
  EXPECT_EQ(refusal.reason, "\"city\" comes before any \"patient=\" line");
  // Other refusals carry the reader's general reason, which quotes the whole line.
  EXPECT_FALSE(ParseScenarioFile("patient=1\nthumbnail=T 0 480 32\n", &scenario, &refusal));
  EXPECT_EQ(refusal.line, 2u);
  EXPECT_EQ(refusal.reason, "\"thumbnail=T 0 480 32\" is out of range, does not parse or is out of place");
}
