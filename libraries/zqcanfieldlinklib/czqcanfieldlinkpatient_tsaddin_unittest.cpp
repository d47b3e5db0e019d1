// Tests of the forwarding patient and patient list over the scripted channel: the requests they send, how each answer
// (value, empty, aborted, faulted) ends, their marks, the loading rule counted in requests, and who owns the bitmaps.
#include "libraries/zqcanfieldlinklib/czqcanfieldlinkpatient_tsaddin.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <functional>
#include <string>
#include <vector>

#include "libraries/zqcanfieldlinklib/canfieldforwarding_testing.h"
#include "libraries/zqcanfieldlinklib/canfieldrecords_testing.h"
#include "libraries/zqcanfieldlinklib/czqcanfieldlinkpatientlist_tsaddin.h"

namespace {

// Builds patients and lists on the fixture's scripted channel and logger, so every request sent
// and every mark written can be read back through Requests() and Marks().
class ForwardingPatientTest : public CanfieldForwardingTest {
 protected:
  // A patient holding record, as the application and the list hand them out.
  boost::shared_ptr<CZqCanfieldLinkPatient_TsAddin> Patient(const CCanfieldPatient& record) {
    // SetRecord installs the record without a request, so a record whose ID is not "-1" counts as
    // loaded from the start.
    auto patient = boost::make_shared<CZqCanfieldLinkPatient_TsAddin>(performanceLogger);
    patient->SetRecord(record);
    return patient;
  }
  // A patient with the default record: not loaded.
  boost::shared_ptr<CZqCanfieldLinkPatient_TsAddin> NewPatient() {
    // The default record's ID is "-1" (the first getter sends patientID "-1"), so the first getter
    // on this patient loads.
    return boost::make_shared<CZqCanfieldLinkPatient_TsAddin>(performanceLogger);
  }
  // The list test below expects these records sorted by ID and de-duplicated.
  boost::shared_ptr<CZqCanfieldLinkPatientList_TsAddin> List(std::vector<CCanfieldPatient> records) {
    auto list = boost::make_shared<CZqCanfieldLinkPatientList_TsAddin>(performanceLogger);
    list->SetPatients(std::move(records));
    return list;
  }
};

TEST_F(ForwardingPatientTest, EachRemoteOperationSendsItsMethodAndPairsInOrder) {
  CCanfieldPatient record = SamplePatient();
  record.ID = "P1";
  // Checks only what goes out: the method name and the name/value pairs in order, with version
  // "0.0" first.
  struct Case {
    std::function<void(IZqCanfieldLinkPatient&)> run;
    Request expected;
  };
  // Each operation runs on a fresh patient holding ID "P1", so none loads first and the request
  // list holds exactly one entry. Bitmap results are freed at once, and the -7 case shows a
  // negative index sent unchecked.
  const Case cases[] = {
      {[](IZqCanfieldLinkPatient& p) { p.Save(); },
       {"ZqCanfieldPatient_SavePatient",
        {{"wendmarkVersion", "0.0"}, {"patientInformation", WritePatientRecordXml(record)}}}},
      {[](IZqCanfieldLinkPatient& p) { p.Load(); },
       {"ZqCanfieldPatient_LoadPatient", {{"wendmarkVersion", "0.0"}, {"patientID", "P1"}}}},
      {[](IZqCanfieldLinkPatient& p) { p.LoadThumbnails(); },
       {"ZqCanfieldPatient_LoadThumbnails", {{"wendmarkVersion", "0.0"}, {"patientID", "P1"}}}},
      {[](IZqCanfieldLinkPatient& p) { p.LoadAllImages(); },
       {"ZqCanfieldPatient_LoadAllImages", {{"wendmarkVersion", "0.0"}, {"patientID", "P1"}}}},
      {[](IZqCanfieldLinkPatient& p) { DeleteObject(p.LoadPrimaryThumbnail(3)); },
       {"ZqCanfieldPatient_LoadPrimaryThumbnail", {{"wendmarkVersion", "0.0"}, {"patientID", "P1"}, {"quality", "3"}}}},
      {[](IZqCanfieldLinkPatient& p) { DeleteObject(p.LoadThumbnail(2, 1)); },
       {"ZqCanfieldPatient_LoadThumbnail",
        {{"wendmarkVersion", "0.0"}, {"patientID", "P1"}, {"thumbnailIndex", "2"}, {"quality", "1"}}}},
      {[](IZqCanfieldLinkPatient& p) { DeleteObject(p.LoadThumbnail(-7, 6)); },
       {"ZqCanfieldPatient_LoadThumbnail",
        {{"wendmarkVersion", "0.0"}, {"patientID", "P1"}, {"thumbnailIndex", "-7"}, {"quality", "6"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.method);
    // Reset clears the previous case's requests, so the comparison sees this operation alone.
    Reset();
    auto patient = Patient(record);
    c.run(*patient);
    EXPECT_EQ(Requests(), std::vector<Request>{c.expected});
  }
}

// Each remote operation under each kind of answer: its result, what it throws and its marks.
TEST_F(ForwardingPatientTest, AnswersEndEachOperationAsTheyShould) {
  // A 4x3 24-bit bitmap packed as Base64, which decodes to the form "4x3x24". The record to load
  // has ID P1 and last name Roe.
  const std::string thumbnail = Base64Bitmap(4, 3, 24);
  CCanfieldPatient loaded = RecordWithId("P1", "Roe");
  // Two images with bitmaps of different sizes, so the result "2x2x32;3x3x32;" shows order as well
  // as content. The vector is moved into its case's answer.
  std::vector<CCanfieldPatientImage> images(2);
  images[0].SetBitmap(MakePatternedBitmap(2, 2, 32));
  images[1].SetBitmap(MakePatternedBitmap(3, 3, 32));

  using Run = std::function<std::string(IZqCanfieldLinkPatient&)>;
  // Each Run reduces an operation's result to text so every case compares one string. Save's
  // failure code prints as -2147483648.
  const Run save = [](IZqCanfieldLinkPatient& p) { return std::to_string(p.Save()); };
  // The getters after Load don't reload, because the ID held afterwards is P1 or P0, never "-1".
  const Run load = [](IZqCanfieldLinkPatient& p) {
    p.Load();
    return p.GetID() + " " + p.GetLastName();
  };
  const Run thumbnails = [](IZqCanfieldLinkPatient& p) {
    std::string joined;
    for (const std::string& id : p.LoadThumbnails())
      joined += id + ";";
    return joined;
  };
  const Run allImages = [](IZqCanfieldLinkPatient& p) {
    std::string forms;
    for (const CCanfieldPatientImage& image : p.LoadAllImages())
      forms += BitmapForm(image.GetBitmap()) + ";";
    return forms;
  };
  // The bitmap's form is taken before DeleteObject frees the handle, which keeps the final handle
  // count balanced.
  const Run primary = [](IZqCanfieldLinkPatient& p) {
    HBITMAP bitmap = p.LoadPrimaryThumbnail(1);
    const std::string form = BitmapForm(bitmap);
    DeleteObject(bitmap);
    return form;
  };
  const Run single = [](IZqCanfieldLinkPatient& p) {
    HBITMAP bitmap = p.LoadThumbnail(2, 1);
    const std::string form = BitmapForm(bitmap);
    DeleteObject(bitmap);
    return form;
  };

  // result or thrown is "" when the other applies; marks lists only the marks this case adds.
  struct Case {
    const char* what;
    Run run;
    ScriptedChannel::Answer answer;
    std::string result;
    std::string thrown;
    std::vector<std::string> marks;
  };
  // Save reports every failure except a fault by its code, while every other operation throws on
  // abort. Marks appear only when a value arrives. They name P0, the ID held, except Load's mark,
  // written after the answer's P1 replaced it.
  std::vector<Case> cases = {
      {"Save true",
       save,
       ScriptedChannel::Bool(true),
       "0",
       "",
       {"Received following patient Save information from Ts-Addin: saveResult == 1"}},
      {"Save false",
       save,
       ScriptedChannel::Bool(false),
       "-2147483648",
       "",
       {"Received following patient Save information from Ts-Addin: saveResult == 0"}},
      {"Save empty", save, ScriptedChannel::Empty(), "-2147483648", "", {}},
      {"Save aborted", save, ScriptedChannel::Aborted(), "-2147483648", "", {}},
      {"Save faulted", save, ScriptedChannel::Failing(kFault), "", kFault, {}},

      {"Load record",
       load,
       AnswerOf(loaded),
       "P1 Roe",
       "",
       {"Received following patient Load information from Ts-Addin: patient.ID == P1"}},
      // No record in the answer: the record held stays.
      {"Load empty", load, ScriptedChannel::Empty(), "P0 Doe", "", {}},
      {"Load aborted", load, ScriptedChannel::Aborted(), "", "Error while loading patient: Soap call cancelled", {}},
      {"Load faulted", load, ScriptedChannel::Failing(kFault), "", kFault, {}},

      {"LoadThumbnails list",
       thumbnails,
       AnswerOf(std::vector<std::string>{"t1", "t2"}),
       "t1;t2;",
       "",
       {"Loaded 2 thumbnails from Ts-Addin for patient with ID P0"}},
      {"LoadThumbnails empty", thumbnails, ScriptedChannel::Empty(), "", "", {}},
      {"LoadThumbnails aborted",
       thumbnails,
       ScriptedChannel::Aborted(),
       "",
       "Error while loading thumbnails: Soap call cancelled",
       {}},
      {"LoadThumbnails faulted", thumbnails, ScriptedChannel::Failing(kFault), "", kFault, {}},

      {"LoadAllImages list",
       allImages,
       AnswerOf(std::move(images)),
       "2x2x32;3x3x32;",
       "",
       {"Loaded 2 images from Ts-Addin for patient with ID P0"}},
      {"LoadAllImages empty", allImages, ScriptedChannel::Empty(), "", "", {}},
      {"LoadAllImages aborted",
       allImages,
       ScriptedChannel::Aborted(),
       "",
       "Error while loading all patient images: Soap call cancelled",
       {}},
      {"LoadAllImages faulted", allImages, ScriptedChannel::Failing(kFault), "", kFault, {}},

      {"LoadPrimaryThumbnail bitmap",
       primary,
       AnswerOf(thumbnail),
       "4x3x24",
       "",
       {"Loaded primary thumbnail of 1 quality from Ts-Addin for patient with ID of P0. Grabbing bitmap from "
        "Base64-encoded string...",
        "Grabbed primary thumbnail bitmap from Base64-encoded string for thumbnail with quality 1 for patient with ID "
        "of P0"}},
      // Text that is no packed bitmap gives none, marks included.
      {"LoadPrimaryThumbnail garbage",
       primary,
       AnswerOf(std::string("bm90IGEgYml0bWFw")),
       "none",
       "",
       {"Loaded primary thumbnail of 1 quality from Ts-Addin for patient with ID of P0. Grabbing bitmap from "
        "Base64-encoded string...",
        "Grabbed primary thumbnail bitmap from Base64-encoded string for thumbnail with quality 1 for patient with ID "
        "of P0"}},
      {"LoadPrimaryThumbnail empty", primary, ScriptedChannel::Empty(), "none", "", {}},
      {"LoadPrimaryThumbnail aborted",
       primary,
       ScriptedChannel::Aborted(),
       "",
       "Error while loading primary thumbnail: Soap call cancelled",
       {}},
      {"LoadPrimaryThumbnail faulted", primary, ScriptedChannel::Failing(kFault), "", kFault, {}},

      {"LoadThumbnail bitmap",
       single,
       AnswerOf(thumbnail),
       "4x3x24",
       "",
       {"Loaded thumbnail at index 2 with quality of 1 from Ts-Addin for patient with ID of P0. Grabbing bitmap from "
        "Base64-encoded string...",
        "Grabbed thumbnail bitmap from Base64-encoded string for thumbnail at index 2 with quality of 1 for patient "
        "with ID of P0"}},
      {"LoadThumbnail empty text",
       single,
       AnswerOf(std::string()),
       "none",
       "",
       {"Loaded thumbnail at index 2 with quality of 1 from Ts-Addin for patient with ID of P0. Grabbing bitmap from "
        "Base64-encoded string...",
        "Grabbed thumbnail bitmap from Base64-encoded string for thumbnail at index 2 with quality of 1 for patient "
        "with ID of P0"}},
      {"LoadThumbnail empty", single, ScriptedChannel::Empty(), "none", "", {}},
      {"LoadThumbnail aborted",
       single,
       ScriptedChannel::Aborted(),
       "",
       "Error while loading single thumbnail: Soap call cancelled",
       {}},
      {"LoadThumbnail faulted", single, ScriptedChannel::Failing(kFault), "", kFault, {}},
  };
  // Iterates by non-const reference so each answer can be moved into the script. Each case gets a
  // fresh patient with ID P0.
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    // Only marks added after this point are compared, whatever earlier cases left behind.
    const size_t marksBefore = Marks().size();
    Script({std::move(c.answer)});
    auto patient = Patient(RecordWithId("P0", "Doe"));
    std::string result;
    // Thrown gives the text of what the run threw, or "" when nothing was thrown. result stays ""
    // when the run threw.
    EXPECT_EQ(Thrown([&] { result = c.run(*patient); }), c.thrown);
    EXPECT_EQ(result, c.result);
    const std::vector<std::string> marks = Marks();
    EXPECT_EQ(std::vector<std::string>(marks.begin() + marksBefore, marks.end()), c.marks);
    // One request per case: no operation loads first, since the ID is P0.
    EXPECT_EQ(RequestCount(), 1u);
  }
  // After all cases the GDI handle count is back at the fixture's liveBitmaps, so every bitmap
  // built, decoded or handed out was freed.
  EXPECT_EQ(GdiLiveHandleCount(), liveBitmaps);
}

// A fresh patient has ID "-1", so each getter sends LoadPatient with that ID until an answer holds
// a record.
TEST_F(ForwardingPatientTest, GettersLoadWhileTheIdIsMinusOneAndSettersNeverCallOut) {
  auto patient = NewPatient();
  // An answer without a patient leaves it not loaded: the next getter asks again.
  Script({ScriptedChannel::Empty()});
  EXPECT_EQ(patient->GetLastName(), "");
  EXPECT_EQ(patient->GetLastName(), "");
  const Request loadMinusOne{"ZqCanfieldPatient_LoadPatient", {{"wendmarkVersion", "0.0"}, {"patientID", "-1"}}};
  EXPECT_EQ(Requests(), (std::vector<Request>{loadMinusOne, loadMinusOne}));

  // A load that fails leaves the getter with its exception.
  Reset();
  // An abort or a fault during the implicit load comes out of the getter with the same text Load
  // would throw.
  Script({ScriptedChannel::Aborted()});
  EXPECT_EQ(Thrown([&] { patient->GetCity(); }), "Error while loading patient: Soap call cancelled");
  Script({ScriptedChannel::Failing(kFault)});
  EXPECT_EQ(Thrown([&] { patient->GetID(); }), kFault);

  // Every getter loads first, and only once the record is loaded.
  const CCanfieldPatient sample = SamplePatient();
  struct Getter {
    const char* name;
    std::function<std::string(IZqCanfieldLinkPatient&)> get;
    std::string expected;
  };
  const Getter getters[] = {
      {"ID", [](IZqCanfieldLinkPatient& p) { return p.GetID(); }, sample.ID},
      {"LastName", [](IZqCanfieldLinkPatient& p) { return p.GetLastName(); }, sample.LastName},
      {"FirstName", [](IZqCanfieldLinkPatient& p) { return p.GetFirstName(); }, sample.FirstName},
      {"MI", [](IZqCanfieldLinkPatient& p) { return p.GetMI(); }, sample.MI},
      {"Address1", [](IZqCanfieldLinkPatient& p) { return p.GetAddress1(); }, sample.Address1},
      {"Address2", [](IZqCanfieldLinkPatient& p) { return p.GetAddress2(); }, sample.Address2},
      {"City", [](IZqCanfieldLinkPatient& p) { return p.GetCity(); }, sample.City},
      {"State", [](IZqCanfieldLinkPatient& p) { return p.GetState(); }, sample.State},
      {"PostalCode", [](IZqCanfieldLinkPatient& p) { return p.GetPostalCode(); }, sample.PostalCode},
      {"Phone", [](IZqCanfieldLinkPatient& p) { return p.GetPhone(); }, sample.Phone},
      {"Phone2", [](IZqCanfieldLinkPatient& p) { return p.GetPhone2(); }, sample.Phone2},
      {"DOB", [](IZqCanfieldLinkPatient& p) { return std::to_string(p.GetDOB()); }, std::to_string(sample.DOB)},
      {"Gender", [](IZqCanfieldLinkPatient& p) { return p.GetGender(); }, sample.Gender},
      {"AltID", [](IZqCanfieldLinkPatient& p) { return p.GetAltID(); }, sample.AltID},
      {"SSN", [](IZqCanfieldLinkPatient& p) { return p.GetSSN(); }, sample.SSN},
      {"DateCreated", [](IZqCanfieldLinkPatient& p) { return std::to_string(p.GetDateCreated()); },
       std::to_string(sample.DateCreated)},
      {"ThumbnailCount", [](IZqCanfieldLinkPatient& p) { return std::to_string(p.GetThumbnailCount()); },
       std::to_string(sample.ThumbnailCount)},
  };
  // Each getter gets a fresh patient and one scripted answer. The second call must send nothing,
  // which holds only because the sample's ID is not "-1".
  for (const Getter& g : getters) {
    SCOPED_TRACE(g.name);
    Reset();
    Script({AnswerOf(sample)});
    auto fresh = NewPatient();
    EXPECT_EQ(g.get(*fresh), g.expected);
    EXPECT_EQ(g.get(*fresh), g.expected);
    EXPECT_EQ(RequestCount(), 1u);
  }

  // Setters only change the record; Save sends it as it stands.
  Reset();
  // Bool(true) makes Save return 0. RequestCount 0 before Save shows that neither the setters nor
  // the unloaded state sent anything.
  Script({ScriptedChannel::Bool(true)});
  auto unloaded = NewPatient();
  unloaded->SetLastName("Roe");
  unloaded->SetDOB(45000.5);
  EXPECT_EQ(RequestCount(), 0u);
  EXPECT_EQ(unloaded->Save(), 0);
  // The expected XML is a default record with only those two fields set, so Save did not load
  // first and the ID is still the default.
  CCanfieldPatient expected;
  expected.LastName = "Roe";
  expected.DOB = 45000.5;
  ASSERT_EQ(Requests().size(), 1u);
  // pairs.at(1) is the second pair: patientInformation follows wendmarkVersion.
  EXPECT_EQ(Requests()[0].pairs.at(1),
            std::make_pair(std::string("patientInformation"), WritePatientRecordXml(expected)));
}

TEST_F(ForwardingPatientTest, HasDataNeedsAnIdAndOneOtherField) {
  struct Case {
    const char* what;
    std::function<void(CCanfieldPatient&)> fill;
    bool expected;
  };
  // The default ID "-1" makes the first case false before any field is read. DOB -1 and
  // ThumbnailCount 0 are false because only values above 0 count.
  const Case cases[] = {
      {"ID -1 with a name", [](CCanfieldPatient& r) { r.LastName = "Roe"; }, false},
      {"empty ID with a name",
       [](CCanfieldPatient& r) {
         r.ID = "";
         r.LastName = "Roe";
       },
       false},
      {"only an ID", [](CCanfieldPatient& r) { r.ID = "5"; }, false},
      {"ID and LastName",
       [](CCanfieldPatient& r) {
         r.ID = "5";
         r.LastName = "Roe";
       },
       true},
      {"ID and SSN",
       [](CCanfieldPatient& r) {
         r.ID = "5";
         r.SSN = "1";
       },
       true},
      {"ID and DOB",
       [](CCanfieldPatient& r) {
         r.ID = "5";
         r.DOB = 1;
       },
       true},
      {"ID and a negative DOB",
       [](CCanfieldPatient& r) {
         r.ID = "5";
         r.DOB = -1;
       },
       false},
      {"ID and DateCreated",
       [](CCanfieldPatient& r) {
         r.ID = "5";
         r.DateCreated = 0.5;
       },
       true},
      {"ID and one thumbnail",
       [](CCanfieldPatient& r) {
         r.ID = "5";
         r.ThumbnailCount = 1;
       },
       true},
      {"ID and no thumbnails",
       [](CCanfieldPatient& r) {
         r.ID = "5";
         r.ThumbnailCount = 0;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CCanfieldPatient record;
    c.fill(record);
    EXPECT_EQ(Patient(record)->HasData(), c.expected);
  }
  // No request was made: the "-1" and empty IDs return early, and ID "5" never triggers a load.
  EXPECT_EQ(RequestCount(), 0u);  // HasData never loads
}

TEST_F(ForwardingPatientTest, SetFromRecordTakesAllButTheDatesCreatedAndCountsOnlyWhenLoaded) {
  // One Bool(true) answer serves the single Save of each half. Its patientInformation shows the
  // record held.
  Script({ScriptedChannel::Bool(true)});
  CCanfieldPatient incoming = SamplePatient();
  incoming.ID = "99";

  // Not loaded: nothing changes and nothing loads.
  auto unloaded = NewPatient();
  // The held ID is "-1", so incoming is ignored and Save sends a default record.
  unloaded->SetFromRecord(incoming);
  unloaded->Save();
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Requests()[0].pairs.at(1).second, WritePatientRecordXml(CCanfieldPatient()));

  Reset();
  Script({ScriptedChannel::Bool(true)});
  // Held ID "7" passes the guard. Every field of incoming, its ID "99" included, replaces the held
  // one, except DateCreated 12 and ThumbnailCount 4.
  CCanfieldPatient held = RecordWithId("7", "Doe");
  held.DateCreated = 12;
  held.ThumbnailCount = 4;
  auto patient = Patient(held);
  patient->SetFromRecord(incoming);
  patient->Save();
  CCanfieldPatient expected = incoming;
  expected.DateCreated = 12;
  expected.ThumbnailCount = 4;
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_EQ(Requests()[0].pairs.at(1).second, WritePatientRecordXml(expected));
}

TEST_F(ForwardingPatientTest, ListOrdersByIdBytesKeepsTheFirstDuplicateAndNeverCallsOut) {
  // IDs "9", "10", "2", "2" become three patients. Byte order puts "10" before "2" before "9",
  // since '1' < '2' < '9'. Of the two "2" records, the first (last name "first") stays.
  auto list = List({RecordWithId("9"), RecordWithId("10"), RecordWithId("2", "first"), RecordWithId("2", "second")});
  EXPECT_EQ(list->GetCount(), 3);
  struct Case {
    LONG index;
    const char* id;  // null: no patient
  };
  // Index 3, one past the end, and index -1 both give no patient.
  for (const Case c : {Case{0, "10"}, Case{1, "2"}, Case{2, "9"}, Case{3, nullptr}, Case{-1, nullptr}}) {
    SCOPED_TRACE(c.index);
    const boost::shared_ptr<IZqCanfieldLinkPatient> patient = list->GetPatientAt(c.index);
    if (c.id == nullptr) {
      EXPECT_FALSE(patient);
      continue;
    }
    ASSERT_TRUE(patient);
    EXPECT_EQ(patient->GetID(), c.id);
  }
  EXPECT_EQ(list->GetPatient("2")->GetLastName(), "first");
  EXPECT_FALSE(list->GetPatient("11"));
  // A null ID finds no patient rather than failing.
  EXPECT_FALSE(list->GetPatient(nullptr));

  // Each access is a patient of its own: a change made through one is seen nowhere else.
  list->GetPatient("9")->SetLastName("changed");
  EXPECT_EQ(list->GetPatient("9")->GetLastName(), "");
  EXPECT_EQ(RequestCount(), 0u);

  // Refilling replaces the records; an entry without an ID loads on first use.
  list->SetPatients({RecordWithId("-1")});
  EXPECT_EQ(list->GetCount(), 1);
  Script({AnswerOf(RecordWithId("4", "Roe"))});
  EXPECT_EQ(list->GetPatientAt(0)->GetLastName(), "Roe");
  EXPECT_EQ(
      Requests(),
      (std::vector<Request>{{"ZqCanfieldPatient_LoadPatient", {{"wendmarkVersion", "0.0"}, {"patientID", "-1"}}}}));
}

// The worker stops LoadAllImages after the image that crosses 100 MB: 86 images
// of 640 x 480 x 32. Decoded by the answer's reader, they reach the caller as
// 86 bitmaps that are the caller's to free.
TEST_F(ForwardingPatientTest, LoadAllImagesAtTheWorkersCapHandsEveryBitmapToTheCaller) {
  // Each 640x480x32 bitmap holds 640 × 480 × 4 = 1,228,800 bytes of pixels, so the 86 hold
  // 105,676,800.
  constexpr int kImages = 86;
  std::string answerText = "<patientImages>\n";
  {
    // The template image lives in its own scope: its XML form is written once and appended 86
    // times.
    CCanfieldPatientImage image;
    image.patientID = "P1";
    image.thumbnailID = "T";
    image.quality = tqFullColor;
    image.SetBitmap(MakePatternedBitmap(640, 480, 32));
    const std::string form = WritePatientImageXml(image);
    // Reserving the whole size up front avoids regrowing a string about 86 forms long.
    answerText.reserve(form.size() * kImages + 64);
    for (int i = 0; i < kImages; ++i)
      answerText += form;
  }
  answerText += "</patientImages>";
  // Taken after the template's scope ends, so the checks from here count only bitmaps read from
  // the answer.
  const size_t before = GdiLiveHandleCount();
  // Reading the answer text decodes 86 bitmaps at once, which the next check counts.
  Script({AnswerOf(ReadCanfieldPatientImages(answerText))});
  // The text is released before the load so only the bitmaps stay in memory.
  answerText.clear();
  answerText.shrink_to_fit();
  EXPECT_EQ(GdiLiveHandleCount(), before + kImages);

  {
    // The inner scope makes the returned vector die at its closing brace, which the final count
    // relies on.
    std::vector<CCanfieldPatientImage> images = Patient(RecordWithId("P1"))->LoadAllImages();
    // The channel's answer no longer holds them: the script's copy is gone too.
    channel->answers.clear();
    ASSERT_EQ(images.size(), static_cast<size_t>(kImages));
    for (const CCanfieldPatientImage& image : images)
      EXPECT_EQ(BitmapForm(image.GetBitmap()), "640x480x32");
    // Still exactly 86 more handles: the move handed the originals over without copying a bitmap.
    EXPECT_EQ(GdiLiveHandleCount(), before + kImages);
  }
  // Destroying the vector freed all 86 bitmaps, so they belonged to the caller alone.
  EXPECT_EQ(GdiLiveHandleCount(), before);
  // The mark counts 86 and names P1, the ID held.
  EXPECT_TRUE(HasMark("Loaded 86 images from Ts-Addin for patient with ID P1"));
}

}  // namespace
