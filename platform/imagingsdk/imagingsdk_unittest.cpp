// Tests of the imaging SDK stand-in: creation, returned objects, argument forms, bitmaps, patients, failures, journal.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "platform/file/scratchfolder_testing.h"
#include "platform/imagingsdk/imagingsdk_testing.h"
#include "platform/imagingsdk/scenariofile.h"
#include "platform/registry/registry_testing.h"

using namespace ImagingSdk;

namespace {

// What a call raised: "ok", "_com_error 0x80020005 <description>|<source>" or
// the text of another exception.
std::string Outcome(const std::function<void()>& call) {
  try {
    call();
  } catch (const _com_error& e) {
    char code[16];
    snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(e.Error()));
    return std::string("_com_error ") + code + " " + e.Description() + "|" + e.Source();
  } catch (const std::exception& e) {
    return std::string("exception ") + e.what();
  }
  return "ok";
}

std::string Code(HRESULT hr) {
  char code[16];
  snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  return code;
}

Scenario TwoPatients() {
  Scenario scenario;
  PatientData ann;
  ann.id = "17";
  ann.firstName = "Ann";
  ann.lastName = "Smith";
  ann.ssn = "123-45-6789";
  ann.primaryThumbnailId = "TH-B";
  ann.thumbnails = {{"TH-A", 40, 30, 32}, {"TH-B", 20, 10, 24}, {"TH-C", 8, 6, 16}};
  PatientData bob;
  bob.id = "42";
  bob.firstName = "Bob";
  bob.lastName = "Smithers";
  scenario.patients = {ann, bob};
  return scenario;
}

template <class T>
ComPtr<T> As(const ComPtr<Unknown>& object) {
  ComPtr<T> typed;
  if (object) {
    EXPECT_EQ(object->QueryInterface(&typed), S_OK);
  }
  return typed;
}

ComPtr<Application> MakeApplication() {
  ComPtr<Application> application;
  EXPECT_EQ(CreateObject(CLSID_Application, &application), S_OK);
  return application;
}

BITMAP Header(HBITMAP bitmap) {
  BITMAP header{};
  EXPECT_EQ(GetObject(bitmap, sizeof header, &header), static_cast<int>(sizeof header));
  return header;
}

}  // namespace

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
      EXPECT_EQ(itself.Get(), stranger.Get());
      EXPECT_TRUE(c.call(*application));  // the rules were for the 2nd and 3rd call only
    }
    EXPECT_TRUE(server.Server().LiveObjects().empty());
  }
}

TEST(ImagingSdkReturns, UnknownPatientIdGivesNoObjectAndNoError) {
  ScopedImagingServer server(TwoPatients());
  ComPtr<Application> application = MakeApplication();
  ComPtr<Unknown> none;
  EXPECT_EQ(Outcome([&] { none = application->LoadSinglePatient("99"); }), "ok");
  EXPECT_FALSE(none);
  EXPECT_EQ(server.Journal().back(), "Application.LoadSinglePatient call VT_BSTR:\"99\"");
}

TEST(ImagingSdkArguments, ShowCloseAndBitmapFlagsCheckTheirForms) {
  const std::string mismatch = "_com_error 0x80020005 Type mismatch.|ImagingSdk";
  struct Case {
    VARIANT value;
    bool accepted;
  };
  const Case shows[] = {{MakeVariantShort(-1), true},   {MakeVariantInt(5), true},      {MakeVariantLong(1), false},
                        {MakeVariantBool(true), false}, {MakeVariantText("1"), false},  {VARIANT(), false},
                        {MakeVariantMissing(), false},  {MakeVariantDouble(1.0), false}};
  ScopedImagingServer server(TwoPatients());
  ComPtr<Application> application = MakeApplication();
  for (const Case& c : shows) {
    SCOPED_TRACE(c.value.vt);
    EXPECT_EQ(Outcome([&] { application->Show(c.value); }), c.accepted ? "ok" : mismatch);
    EXPECT_EQ(Outcome([&] { application->Close(c.value); }), c.accepted ? "ok" : mismatch);
  }

  struct Flags {
    VARIANT first;
    VARIANT second;
    int bits;  // 0: refused
  };
  const Flags flags[] = {
      {MakeVariantMissing(), MakeVariantMissing(), 32}, {MakeVariantShort(-1), MakeVariantShort(0), 8},
      {MakeVariantShort(-1), MakeVariantShort(-1), 8},  {MakeVariantShort(-1), MakeVariantMissing(), 8},
      {MakeVariantShort(0), MakeVariantShort(-1), 32},  {MakeVariantLong(-1), MakeVariantShort(0), 0},
      {MakeVariantShort(-1), MakeVariantBool(true), 0}, {VARIANT(), VARIANT(), 0},
      {MakeVariantText("-1"), MakeVariantMissing(), 0},
  };
  ComPtr<Patient> patient = As<Patient>(application->LoadSinglePatient("17"));
  ComPtr<Thumbnail> thumbnail = As<Thumbnail>(patient->LoadThumbnail(MakeVariantLong(0)));
  ComPtr<HighQualityImage> image;
  ASSERT_EQ(CreateObject(CLSID_HighQualityImage, &image), S_OK);
  image->PutImageId("A");
  const size_t handles = GdiLiveHandleCount();
  for (const Flags& f : flags) {
    SCOPED_TRACE(std::to_string(f.first.vt) + "/" + std::to_string(f.second.vt));
    for (int which = 0; which < 2; ++which) {
      HBITMAP bitmap = nullptr;
      const std::string outcome = Outcome(
          [&] { bitmap = which == 0 ? thumbnail->GetBitmap(f.first, f.second) : image->GetBitmap(f.first, f.second); });
      if (f.bits == 0) {
        EXPECT_EQ(outcome, mismatch);
        EXPECT_FALSE(bitmap);
        continue;
      }
      ASSERT_TRUE(bitmap);
      EXPECT_EQ(Header(bitmap).bmBitsPixel, f.bits);
      EXPECT_TRUE(DeleteObject(bitmap));
    }
  }
  EXPECT_EQ(GdiLiveHandleCount(), handles);
}

TEST(ImagingSdkBitmaps, EachCallMakesANewBitmapWhoseFormShowsTheFlags) {
  ScopedImagingServer server(TwoPatients());
  ComPtr<Patient> patient = As<Patient>(MakeApplication()->LoadSinglePatient("17"));
  struct Case {
    LONG index;
    VARIANT first, second;
    LONG width, height;
    int bits;
    const char* colours;  // "", "grey" ramp or "palette"
  };
  const Case cases[] = {
      {0, MakeVariantMissing(), MakeVariantMissing(), 40, 30, 32, ""},
      {1, MakeVariantMissing(), MakeVariantMissing(), 20, 10, 24, ""},
      {2, MakeVariantMissing(), MakeVariantMissing(), 8, 6, 16, ""},
      {1, MakeVariantShort(-1), MakeVariantShort(0), 20, 10, 8, "palette"},
      {1, MakeVariantShort(-1), MakeVariantShort(-1), 20, 10, 8, "grey"},
  };
  const size_t handles = GdiLiveHandleCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    ComPtr<Thumbnail> thumbnail = As<Thumbnail>(patient->LoadThumbnail(MakeVariantLong(c.index)));
    HBITMAP first = thumbnail->GetBitmap(c.first, c.second);
    HBITMAP second = thumbnail->GetBitmap(c.first, c.second);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    const BITMAP header = Header(first);
    EXPECT_EQ(header.bmWidth, c.width);
    EXPECT_EQ(header.bmHeight, c.height);
    EXPECT_EQ(header.bmBitsPixel, c.bits);
    // Pixels follow the fixed pattern: both bitmaps hold the same bytes.
    ASSERT_TRUE(header.bmBits);
    const size_t size = static_cast<size_t>(header.bmWidthBytes) * static_cast<size_t>(header.bmHeight);
    EXPECT_EQ(memcmp(header.bmBits, Header(second).bmBits, size), 0);
    if (c.bits == 32) {
      // The first stored row is the bottom one: red across, green down, blue along the diagonal.
      const BYTE* bottom = static_cast<const BYTE*>(header.bmBits);
      const LONG y = c.height - 1;
      for (LONG x : {0, c.width / 2, c.width - 1}) {
        EXPECT_EQ(bottom[4 * x + 2], x * 255 / (c.width - 1)) << x;
        EXPECT_EQ(bottom[4 * x + 1], 255) << x;
        EXPECT_EQ(bottom[4 * x], (x + y) & 0xFF) << x;
      }
    }
    if (*c.colours) {
      BITMAPINFO info{};
      info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
      HDC dc = CreateCompatibleDC(nullptr);
      ASSERT_NE(GetDIBits(dc, first, 0, static_cast<UINT>(c.height), nullptr, &info, DIB_RGB_COLORS), 0);
      DeleteDC(dc);
      int greys = 0;
      for (int i = 0; i < 256; ++i) {
        const RGBQUAD& q = info.bmiColors[i];
        greys += q.rgbRed == i && q.rgbGreen == i && q.rgbBlue == i;
      }
      EXPECT_EQ(greys, std::string(c.colours) == "grey" ? 256 : 2);  // black and white are in both tables
    }
    EXPECT_TRUE(DeleteObject(first));
    EXPECT_TRUE(DeleteObject(second));
  }
  EXPECT_EQ(GdiLiveHandleCount(), handles);
}

TEST(ImagingSdkBitmaps, HighQualityImageIsFoundByTheIdWithoutItsFirstThreeCharacters) {
  ScopedImagingServer server(TwoPatients());
  ComPtr<HighQualityImage> image;
  ASSERT_EQ(CreateObject(CLSID_HighQualityImage, &image), S_OK);
  const VARIANT omitted = MakeVariantMissing();
  EXPECT_EQ(Outcome([&] { image->GetBitmap(omitted, omitted); }), "_com_error 0x8002000B Invalid index.|ImagingSdk");
  image->PutImageId("B");
  HBITMAP bitmap = image->GetBitmap(omitted, omitted);
  ASSERT_TRUE(bitmap);
  EXPECT_EQ(Header(bitmap).bmWidth, 20);
  DeleteObject(bitmap);
  image->PutImageId("TH-B");
  EXPECT_EQ(Outcome([&] { image->GetBitmap(omitted, omitted); }), "_com_error 0x8002000B Invalid index.|ImagingSdk");
  EXPECT_EQ(server.Journal()[server.Journal().size() - 2], "HighQualityImage.ImageId put VT_BSTR:\"TH-B\"");
}

TEST(ImagingSdkPatients, PutsChangeTheEditCopySaveCommitsReloadDrops) {
  Scenario scenario = TwoPatients();
  scenario.patients[1].saveResult = S_FALSE;
  ScopedImagingServer server(scenario);
  ComPtr<Application> application = MakeApplication();
  ComPtr<Patient> first = As<Patient>(application->LoadSinglePatient("17"));
  ComPtr<Patient> second = As<Patient>(application->LoadSinglePatient("17"));
  first->PutLastName("Jones");
  first->PutDOB(12345.5);
  EXPECT_EQ(first->GetLastName(), "Jones");
  EXPECT_EQ(second->GetLastName(), "Smith");
  EXPECT_EQ(server.Server().Patients()[0].lastName, "Smith");
  first->Reload();
  EXPECT_EQ(first->GetLastName(), "Smith");
  EXPECT_EQ(first->GetDOB(), 0);

  first->PutLastName("Jones");
  EXPECT_EQ(first->Save(), S_OK);
  EXPECT_EQ(server.Server().Patients()[0].lastName, "Jones");
  EXPECT_EQ(second->GetLastName(), "Smith");  // until it reloads
  second->Reload();
  EXPECT_EQ(second->GetLastName(), "Jones");

  ComPtr<Patient> bob = As<Patient>(application->LoadSinglePatient("42"));
  bob->PutCity("Leeds");
  EXPECT_EQ(bob->Save(), S_FALSE);
  EXPECT_EQ(server.Server().Patients()[1].city, "Leeds");
}

TEST(ImagingSdkPatients, ScriptedSaveFailureStoresNothing) {
  Scenario scenario = TwoPatients();
  scenario.patients[0].saveResult = MakeHResult(0x80040E14u);
  ScopedImagingServer server(scenario);
  ComPtr<Patient> patient = As<Patient>(MakeApplication()->LoadSinglePatient("17"));
  patient->PutSSN("000-00-0000");
  EXPECT_EQ(Outcome([&] { patient->Save(); }), "_com_error 0x80040E14 The patient could not be saved.|ImagingSdk");
  EXPECT_EQ(server.Server().Patients()[0].ssn, "123-45-6789");
}

TEST(ImagingSdkPatients, EveryFieldReadsAndWritesItsOwnValue) {
  ScopedImagingServer server(TwoPatients());
  ComPtr<Patient> p = As<Patient>(MakeApplication()->LoadSinglePatient("42"));
  struct Field {
    void (Patient::*put)(const std::string&);
    std::string (Patient::*get)();
    const char* name;
  };
  const Field fields[] = {
      {&Patient::PutID, &Patient::GetID, "ID"},
      {&Patient::PutLastName, &Patient::GetLastName, "LastName"},
      {&Patient::PutFirstName, &Patient::GetFirstName, "FirstName"},
      {&Patient::PutMI, &Patient::GetMI, "MI"},
      {&Patient::PutAddress1, &Patient::GetAddress1, "Address1"},
      {&Patient::PutAddress2, &Patient::GetAddress2, "Address2"},
      {&Patient::PutCity, &Patient::GetCity, "City"},
      {&Patient::PutState, &Patient::GetState, "State"},
      {&Patient::PutPostalCode, &Patient::GetPostalCode, "PostalCode"},
      {&Patient::PutPhone, &Patient::GetPhone, "Phone"},
      {&Patient::PutPhone2, &Patient::GetPhone2, "Phone2"},
      {&Patient::PutGender, &Patient::GetGender, "Gender"},
      {&Patient::PutAltID, &Patient::GetAltID, "AltID"},
      {&Patient::PutSSN, &Patient::GetSSN, "SSN"},
  };
  for (const Field& f : fields)
    ((*p).*f.put)(std::string("v-") + f.name);
  for (const Field& f : fields) {
    EXPECT_EQ(((*p).*f.get)(), std::string("v-") + f.name);
    EXPECT_EQ(server.Journal().back(), std::string("Patient.") + f.name + " get");
  }
  p->PutDOB(20000.25);
  EXPECT_EQ(server.Journal().back(), "Patient.DOB put VT_DATE:20000.25");
  EXPECT_EQ(p->GetDOB(), 20000.25);
  EXPECT_EQ(p->GetDateCreated(), 0);
  EXPECT_EQ(p->GetThumbnailCount(), 0);
}

TEST(ImagingSdkPatients, CreatedPatientsGetAFreeIdAndAreStoredAtOnce) {
  Scenario scenario = TwoPatients();
  scenario.patients[1].id = "1000";
  ScopedImagingServer server(scenario);
  ComPtr<Application> application = MakeApplication();
  ComPtr<Patient> created = As<Patient>(application->CreatePatient("Cy", MakeVariantMissing(), MakeVariantText("Lee")));
  EXPECT_EQ(created->GetID(), "1001");
  EXPECT_EQ(created->GetMI(), "");
  EXPECT_EQ(created->GetLastName(), "Lee");
  EXPECT_EQ(created->GetDateCreated(), 46000);
  EXPECT_TRUE(application->LoadSinglePatient("1001"));
  EXPECT_EQ(Outcome([&] { application->CreatePatient("Cy", MakeVariantLong(1), MakeVariantText("Lee")); }),
            "_com_error 0x80020005 Type mismatch.|ImagingSdk");
}

TEST(ImagingSdkPatients, ThumbnailsByPositionOrIdAndTheirCount) {
  Scenario scenario = TwoPatients();
  scenario.patients[1].thumbnailCount = 5;
  ScopedImagingServer server(scenario);
  ComPtr<Application> application = MakeApplication();
  ComPtr<Patient> ann = As<Patient>(application->LoadSinglePatient("17"));
  EXPECT_EQ(ann->GetThumbnailCount(), 3);
  EXPECT_EQ(ann->GetPrimaryThumbnailId(), "TH-B");
  EXPECT_EQ(As<Thumbnail>(ann->LoadThumbnail(MakeVariantLong(2)))->GetId(), "TH-C");
  EXPECT_EQ(As<Thumbnail>(ann->LoadThumbnail(MakeVariantShort(0)))->GetId(), "TH-A");
  EXPECT_EQ(As<Thumbnail>(ann->LoadThumbnail(MakeVariantText("TH-B")))->GetId(), "TH-B");
  const std::string badIndex = "_com_error 0x8002000B Invalid index.|ImagingSdk";
  EXPECT_EQ(Outcome([&] { ann->LoadThumbnail(MakeVariantLong(3)); }), badIndex);
  EXPECT_EQ(Outcome([&] { ann->LoadThumbnail(MakeVariantLong(-1)); }), badIndex);
  EXPECT_EQ(Outcome([&] { ann->LoadThumbnail(MakeVariantText("TH-Z")); }), badIndex);
  EXPECT_EQ(Outcome([&] { ann->LoadThumbnail(MakeVariantDouble(1)); }),
            "_com_error 0x80020005 Type mismatch.|ImagingSdk");
  ComPtr<Patient> bob = As<Patient>(application->LoadSinglePatient("42"));
  EXPECT_EQ(bob->GetThumbnailCount(), 5);  // as scripted, though it has none
  EXPECT_EQ(Outcome([&] { bob->LoadThumbnail(MakeVariantLong(0)); }), badIndex);
}

TEST(ImagingSdkPatientList, LoadFiltersByNamesAndItemsAreFoundByPositionOrId) {
  ScopedImagingServer server(TwoPatients());
  ComPtr<Application> application = MakeApplication();
  const VARIANT omitted = MakeVariantMissing();
  struct Case {
    VARIANT first, last;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {omitted, omitted, {"17", "42"}},
      {MakeVariantText("bo"), omitted, {"42"}},
      {omitted, MakeVariantText("SMITH"), {"17", "42"}},
      {MakeVariantText("Ann"), MakeVariantText("smith"), {"17"}},
      {MakeVariantText("Zed"), omitted, {}},
  };
  for (const Case& c : cases) {
    ComPtr<PatientList> list = As<PatientList>(application->GetPatientList());
    EXPECT_EQ(list->GetCount(), 0);
    list->Load(MakeVariantShort(-1), c.first, c.last, omitted, omitted, omitted);
    ASSERT_EQ(list->GetCount(), static_cast<LONG>(c.ids.size()));
    for (size_t i = 0; i < c.ids.size(); ++i) {
      EXPECT_EQ(As<Patient>(list->GetItem(MakeVariantLong(static_cast<LONG>(i))))->GetID(), c.ids[i]);
      EXPECT_EQ(As<Patient>(list->GetItem(MakeVariantText(c.ids[i])))->GetID(), c.ids[i]);
    }
    EXPECT_EQ(Outcome([&] { list->GetItem(MakeVariantLong(static_cast<LONG>(c.ids.size()))); }),
              "_com_error 0x8002000B Invalid index.|ImagingSdk");
    EXPECT_EQ(Outcome([&] { list->GetItem(MakeVariantText("99")); }),
              "_com_error 0x8002000B Invalid index.|ImagingSdk");
  }
  ComPtr<PatientList> list = As<PatientList>(application->GetPatientList());
  EXPECT_EQ(Outcome([&] { list->Load(MakeVariantLong(-1), omitted, omitted, omitted, omitted, omitted); }),
            "_com_error 0x80020005 Type mismatch.|ImagingSdk");
  EXPECT_EQ(server.Journal().back(), "PatientList.Load call VT_I4:-1, omitted, omitted, omitted, omitted, omitted");
}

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
  EXPECT_EQ(Outcome([&] { application->OpenChart("99", 0); }), "_com_error 0x8002000B Invalid index.|ImagingSdk");
}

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
    ScopedImagingThrower thrower([&](const InjectedFailure& failure) {
      thrown.push_back(failure.exception);
      if (failure.exception == "CZqWordProcessorException")
        throw std::runtime_error("kind 0");
    });
    EXPECT_EQ(Outcome([&] { application->Show(MakeVariantShort(-1)); }), "exception kind 0");
    // A thrower that returns leaves the failure to _com_error.
    EXPECT_EQ(Outcome([&] { application->Close(MakeVariantShort(-1)); }), "_com_error 0x80004005 plain|");
    EXPECT_EQ(thrown, (std::vector<std::string>{"CZqWordProcessorException", "CZqException"}));
  }

  // Without a thrower a named failure is a _com_error; "*" matches any member.
  Scenario any;
  any.failures = {{"", 4, E_ABORT, "fourth", "s", "CZqException"}};
  ScopedImagingServer other(any);
  ComPtr<Application> second = MakeApplication();  // three calls: create, run, query
  EXPECT_EQ(Outcome([&] { second->GetProductKind(); }), "_com_error 0x80004004 fourth|s");
}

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
    ComPtr<Patient> again = patient;
    EXPECT_EQ(server.Server().LiveObjects(),
              (std::map<std::string, int>{{"Application", 1}, {"Chart", 1}, {"Patient", 1}, {"PatientList", 1}}));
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
  EXPECT_TRUE(server.Server().LiveObjects().empty());
}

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
  EXPECT_EQ(p.saveResult, S_FALSE);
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

  Scenario empty;
  ASSERT_TRUE(ParseScenarioFile("readyKinds=\n", &empty));
  EXPECT_TRUE(empty.readyKinds.empty());
}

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
  EXPECT_FALSE(ParseScenarioFile(std::string(kMaxScenarioFileSize + 1, '#'), &scenario));
}
