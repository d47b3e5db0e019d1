// Tests of the imaging SDK stand-in's patients: the edit copy and saving, fields, creation, thumbnails, patient lists.
#include <gtest/gtest.h>

#include "platform/imagingsdk/imagingsdk_testing.h"
#include "platform/imagingsdk/imagingsdktest_testing.h"

using namespace ImagingSdk;

// Two objects for patient 17 each get their own edit copy. Puts on one show neither in the other
// nor in the store until Save.
TEST(ImagingSdkPatients, PutsChangeTheEditCopySaveCommitsReloadDrops) {
  Scenario scenario = TwoPatients();
  // S_FALSE is a success code, so Save for patient 42 returns it and still commits.
  scenario.patients[1].saveResult = S_FALSE;
  ScopedImagingServer server(scenario);
  ComPtr<Application> application = MakeApplication();
  ComPtr<Patient> first = As<Patient>(application->LoadSinglePatient("17"));
  ComPtr<Patient> second = As<Patient>(application->LoadSinglePatient("17"));
  first->PutLastName("Jones");
  first->PutDOB(12345.5);
  EXPECT_EQ(first->GetLastName(), "Jones");
  EXPECT_EQ(second->GetLastName(), "Smith");
  // Patients() returns copies of the stored records, so it shows only what Save has written.
  EXPECT_EQ(server.Server().Patients()[0].lastName, "Smith");
  first->Reload();
  EXPECT_EQ(first->GetLastName(), "Smith");
  // Reload also drops the DOB put, which goes back to the stored 0.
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
  // The commit happened even though Save returned S_FALSE.
  EXPECT_EQ(server.Server().Patients()[1].city, "Leeds");
}

TEST(ImagingSdkPatients, ScriptedSaveFailureStoresNothing) {
  Scenario scenario = TwoPatients();
  // A failing saveResult makes Save raise with that code and its fixed description.
  scenario.patients[0].saveResult = MakeHResult(0x80040E14u);
  ScopedImagingServer server(scenario);
  ComPtr<Patient> patient = As<Patient>(MakeApplication()->LoadSinglePatient("17"));
  patient->PutSSN("000-00-0000");
  EXPECT_EQ(Outcome([&] { patient->Save(); }), "_com_error 0x80040E14 The patient could not be saved.|ImagingSdk");
  // The raise comes before the copy, so the stored SSN is unchanged.
  EXPECT_EQ(server.Server().Patients()[0].ssn, "123-45-6789");
}

TEST(ImagingSdkPatients, EveryFieldReadsAndWritesItsOwnValue) {
  ScopedImagingServer server(TwoPatients());
  ComPtr<Patient> p = As<Patient>(MakeApplication()->LoadSinglePatient("42"));
  // Pairs of member pointers let one loop drive every text property.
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
  // All puts run before any get, each with its own value. A getter that read another field would
  // therefore return another property's name.
  for (const Field& f : fields)
    ((*p).*f.put)(std::string("v-") + f.name);
  for (const Field& f : fields) {
    EXPECT_EQ(((*p).*f.get)(), std::string("v-") + f.name);
    // Each get is journaled under the property's own name.
    EXPECT_EQ(server.Journal().back(), std::string("Patient.") + f.name + " get");
  }
  p->PutDOB(20000.25);
  // DOB is journaled as a VT_DATE argument.
  EXPECT_EQ(server.Journal().back(), "Patient.DOB put VT_DATE:20000.25");
  EXPECT_EQ(p->GetDOB(), 20000.25);
  // Patient 42 has neither a creation date nor thumbnails in this scenario, and no scripted count.
  EXPECT_EQ(p->GetDateCreated(), 0);
  EXPECT_EQ(p->GetThumbnailCount(), 0);
}

TEST(ImagingSdkPatients, CreatedPatientsGetAFreeIdAndAreStoredAtOnce) {
  Scenario scenario = TwoPatients();
  // The created patient is expected to take 1001, next to the raised id of 1000.
  scenario.patients[1].id = "1000";
  ScopedImagingServer server(scenario);
  ComPtr<Application> application = MakeApplication();
  // The omitted middle initial gives an empty MI, while the text last name is stored.
  ComPtr<Patient> created = As<Patient>(application->CreatePatient("Cy", MakeVariantMissing(), MakeVariantText("Lee")));
  EXPECT_EQ(created->GetID(), "1001");
  EXPECT_EQ(created->GetMI(), "");
  EXPECT_EQ(created->GetLastName(), "Lee");
  EXPECT_EQ(created->GetDateCreated(), 46000);
  // The new patient can be found without any Save.
  EXPECT_TRUE(application->LoadSinglePatient("1001"));
  // A long middle initial is refused as a type mismatch.
  EXPECT_EQ(Outcome([&] { application->CreatePatient("Cy", MakeVariantLong(1), MakeVariantText("Lee")); }),
            "_com_error 0x80020005 Type mismatch.|ImagingSdk");
}

TEST(ImagingSdkPatients, ThumbnailsByPositionOrIdAndTheirCount) {
  Scenario scenario = TwoPatients();
  // Patient 42 gets a scripted count of 5 but has no thumbnails.
  scenario.patients[1].thumbnailCount = 5;
  ScopedImagingServer server(scenario);
  ComPtr<Application> application = MakeApplication();
  ComPtr<Patient> ann = As<Patient>(application->LoadSinglePatient("17"));
  // Patient 17 has thumbnails TH-A, TH-B and TH-C, so its count comes from the list.
  EXPECT_EQ(ann->GetThumbnailCount(), 3);
  EXPECT_EQ(ann->GetPrimaryThumbnailId(), "TH-B");
  EXPECT_EQ(As<Thumbnail>(ann->LoadThumbnail(MakeVariantLong(2)))->GetId(), "TH-C");
  // A VT_I2 position works like a VT_I4 one.
  EXPECT_EQ(As<Thumbnail>(ann->LoadThumbnail(MakeVariantShort(0)))->GetId(), "TH-A");
  EXPECT_EQ(As<Thumbnail>(ann->LoadThumbnail(MakeVariantText("TH-B")))->GetId(), "TH-B");
  const std::string badIndex = "_com_error 0x8002000B Invalid index.|ImagingSdk";
  // Position 3 is one past the end and -1 is below it. Both fail as an invalid index, as an
  // unknown id does.
  EXPECT_EQ(Outcome([&] { (void)ann->LoadThumbnail(MakeVariantLong(3)); }), badIndex);
  EXPECT_EQ(Outcome([&] { (void)ann->LoadThumbnail(MakeVariantLong(-1)); }), badIndex);
  EXPECT_EQ(Outcome([&] { (void)ann->LoadThumbnail(MakeVariantText("TH-Z")); }), badIndex);
  // A double fails the type check before any lookup, so it is reported as a mismatch rather than
  // as out of range.
  EXPECT_EQ(Outcome([&] { (void)ann->LoadThumbnail(MakeVariantDouble(1)); }),
            "_com_error 0x80020005 Type mismatch.|ImagingSdk");
  ComPtr<Patient> bob = As<Patient>(application->LoadSinglePatient("42"));
  EXPECT_EQ(bob->GetThumbnailCount(), 5);  // as scripted, though it has none
  // The scripted count does not make any thumbnail loadable.
  EXPECT_EQ(Outcome([&] { (void)bob->LoadThumbnail(MakeVariantLong(0)); }), badIndex);
}

TEST(ImagingSdkPatientList, LoadFiltersByNamesAndItemsAreFoundByPositionOrId) {
  ScopedImagingServer server(TwoPatients());
  ComPtr<Application> application = MakeApplication();
  const VARIANT omitted = MakeVariantMissing();
  struct Case {
    VARIANT first, last;
    std::vector<std::string> ids;
  };
  // Prefixes are matched without regard to case. A row keeps a patient only when both names match.
  const Case cases[] = {
      {omitted, omitted, {"17", "42"}},
      {MakeVariantText("bo"), omitted, {"42"}},
      {omitted, MakeVariantText("SMITH"), {"17", "42"}},
      {MakeVariantText("Ann"), MakeVariantText("smith"), {"17"}},
      {MakeVariantText("Zed"), omitted, {}},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh list, which is empty until Load.
    ComPtr<PatientList> list = As<PatientList>(application->GetPatientList());
    EXPECT_EQ(list->GetCount(), 0);
    list->Load(MakeVariantShort(-1), c.first, c.last, omitted, omitted, omitted);
    ASSERT_EQ(list->GetCount(), static_cast<LONG>(c.ids.size()));
    for (size_t i = 0; i < c.ids.size(); ++i) {
      EXPECT_EQ(As<Patient>(list->GetItem(MakeVariantLong(static_cast<LONG>(i))))->GetID(), c.ids[i]);
      EXPECT_EQ(As<Patient>(list->GetItem(MakeVariantText(c.ids[i])))->GetID(), c.ids[i]);
    }
    // A position equal to the count is one past the end.
    EXPECT_EQ(Outcome([&] { list->GetItem(MakeVariantLong(static_cast<LONG>(c.ids.size()))); }),
              "_com_error 0x8002000B Invalid index.|ImagingSdk");
    EXPECT_EQ(Outcome([&] { list->GetItem(MakeVariantText("99")); }),
              "_com_error 0x8002000B Invalid index.|ImagingSdk");
  }
  ComPtr<PatientList> list = As<PatientList>(application->GetPatientList());
  // VT_I4 flags are refused even though -1 is the value used above, because only VT_I2 or omitted
  // is accepted.
  EXPECT_EQ(Outcome([&] { list->Load(MakeVariantLong(-1), omitted, omitted, omitted, omitted, omitted); }),
            "_com_error 0x80020005 Type mismatch.|ImagingSdk");
  // The call is journaled before its arguments are checked, and each omitted argument is written
  // as "omitted".
  EXPECT_EQ(server.Journal().back(), "PatientList.Load call VT_I4:-1, omitted, omitted, omitted, omitted, omitted");
}
