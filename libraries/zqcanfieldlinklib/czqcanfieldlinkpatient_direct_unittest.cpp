// Tests of the direct patient and patient list over the scripted imaging SDK: fields, thumbnails in their colour
// forms, high-quality images, scaling down, the 100 MB cap, and the objects and bitmaps left afterwards.
#include "libraries/zqcanfieldlinklib/czqcanfieldlinkpatient_direct.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <string>
#include <vector>

#include "libraries/logging/performancetimer.h"
#include "libraries/zqcanfieldlinklib/canfielddirect_testing.h"
#include "libraries/zqcanfieldlinklib/czqcanfieldlinkapp_direct.h"
#include "libraries/zqcanfieldlinklib/czqcanfieldlinkpatientlist_direct.h"
#include "libraries/zqsystemutilitieslib/bitmaputils_testing.h"
#include "platform/sessionend/sessionend_testing.h"

namespace {

using ImagingSdk::Scenario;

// Keeps, in order, the journal lines that start with prefix; rfind at position 0 matches only at
// the start, so "Patient.LoadThumbnail" keeps "Patient.LoadThumbnail call ..." but not lines where
// the name appears later.
std::vector<std::string> Named(const std::vector<std::string>& journal, const std::string& prefix) {
  std::vector<std::string> kept;
  for (const std::string& line : journal)
    if (line.rfind(prefix, 0) == 0)
      kept.push_back(line);
  return kept;
}

// Fixture that reaches patients through a direct application built on the scenario of the latest
// Start; the application is built lazily and kept in app.
class DirectPatientTest : public CanfieldDirectTest {
 protected:
  // Patient id through the non-legacy way of an initialised application.
  boost::shared_ptr<IZqCanfieldLinkPatient> Patient(const std::string& id) {
    // The application is made once and then reused, so a test that calls Start with a new scenario
    // must reset app first, or the old application keeps answering.
    if (!app) {
      app = boost::make_shared<CZqCanfieldLinkApp_Direct>(performanceLogger);
      EXPECT_TRUE(app->Initialize("1.0"));
    }
    return app->GetPatient(id, FALSE);
  }
  // The patient at a position of the whole list (ids may be empty there).
  boost::shared_ptr<IZqCanfieldLinkPatient> PatientAt(LONG index) {
    // Called only so that app exists; the patient it returns is dropped.
    Patient("0");
    return app->GetPatientList()->GetPatientAt(index);
  }
  // What an operation raised: "ok" or "_com_error 0x...".
  template <class Action>
  static std::string Raised(Action&& action) {
    // Only _com_error is caught and turned into text; any other exception leaves the lambda and
    // fails the test. The code is printed as eight hex digits, so a failure reads e.g. "_com_error
    // 0x8002000b".
    try {
      action();
    } catch (const _com_error& e) {
      return FormatString("_com_error 0x%08x", static_cast<uint32_t>(e.Error()));
    }
    return "ok";
  }

  // Reset by tests that restart the scenario, so that the next Patient call initialises a fresh
  // application.
  boost::shared_ptr<CZqCanfieldLinkApp_Direct> app;
};

// Three thumbnails, so the index asked of the SDK is clamped into 0..2: -5 becomes VT_I4:0 and 7
// becomes VT_I4:2, each asked exactly once per load.
TEST_F(DirectPatientTest, LoadThumbnailClampsTheIndex) {
  Scenario scenario;
  scenario.patients.push_back(PatientWith("42", {Thumb("t00"), Thumb("t01"), Thumb("t02")}));
  scenario.patients.push_back(PatientWith("43"));
  Start(scenario);
  const boost::shared_ptr<IZqCanfieldLinkPatient> patient = Patient("42");
  struct Case {
    LONG index;
    const char* asked;
  };
  for (const Case c :
       {Case{-5, "VT_I4:0"}, Case{0, "VT_I4:0"}, Case{1, "VT_I4:1"}, Case{2, "VT_I4:2"}, Case{7, "VT_I4:2"}}) {
    ClearJournal();
    HBITMAP bitmap = patient->LoadThumbnail(c.index, tqFullColor);
    // Full colour keeps the thumbnail's own size and depth.
    EXPECT_EQ(BitmapForm(bitmap), "64x48x32");
    DeleteObject(bitmap);
    EXPECT_EQ(Named(Journal(), "Patient.LoadThumbnail"),
              std::vector<std::string>{std::string("Patient.LoadThumbnail call ") + c.asked})
        << c.index;
  }
  ClearJournal();
  // Patient 43 has no thumbnails: null comes back and the SDK is never asked for one.
  EXPECT_EQ(Patient("43")->LoadThumbnail(0, tqFullColor), nullptr);
  EXPECT_TRUE(Named(Journal(), "Patient.LoadThumbnail").empty());
  // Equal handle counts show every bitmap handed out in the test was deleted.
  EXPECT_EQ(GdiLiveHandleCount(), liveBitmaps);
}

TEST_F(DirectPatientTest, LoadThumbnailServesEachQualityInItsColourForm) {
  Scenario scenario;
  // "abc001" loses its first three characters and gives the image object the id "001"; "ab" is
  // used at the end to give it an empty id.
  scenario.patients.push_back(PatientWith("42", {Thumb("abc001", 30, 20, 24), Thumb("ab", 10, 10)}));
  Start(scenario);
  const boost::shared_ptr<IZqCanfieldLinkPatient> patient = Patient("42");
  struct Case {
    LONG quality;
    const char* form;                // of the bitmap
    std::vector<std::string> calls;  // of the thumbnail and the image object
    const char* mark;                // the first mark of the quality, or null
  };
  // Qualities 1-3 read the thumbnail's own bitmap and 4-6 build an image object first; in both
  // groups the colour form is set by the two Bitmap arguments: omitted for full colour, (-1, 0)
  // for palettised, (-1, -1) for greyscale, the last two giving 8-bit bitmaps. Qualities 0 and 7
  // give no bitmap.
  const Case cases[] = {
      {0, "none", {}, nullptr},
      {1,
       "30x20x24",
       {"Thumbnail.Bitmap call omitted, omitted"},
       "Getting full color bitmap from Canfield SDK for thumbnail at index 0 for patient with ID 42..."},
      {2,
       "30x20x8",
       {"Thumbnail.Bitmap call VT_I2:-1, VT_I2:0"},
       "Getting palletized bitmap from Canfield SDK for thumbnail at index 0 for patient with ID 42..."},
      {3,
       "30x20x8",
       {"Thumbnail.Bitmap call VT_I2:-1, VT_I2:-1"},
       "Getting grayscale bitmap from Canfield SDK for thumbnail at index 0 for patient with ID 42..."},
      {4,
       "30x20x24",
       {"HighQualityImage.CoCreateInstance call VT_BSTR:\"{C4A5A968-48F7-47BB-8C02-4D8F49FF48DA}\", VT_I4:23",
        "HighQualityImage.OleRun call",
        "HighQualityImage.QueryInterface call VT_BSTR:\"{A0210ED7-E6AE-4C1B-B2F0-0DDAC7626E67}\"", "Thumbnail.Id get",
        "HighQualityImage.ImageId put VT_BSTR:\"001\"", "HighQualityImage.Bitmap call omitted, omitted"},
       "Getting full high quality color bitmap from Canfield SDK for thumbnail at index 0 for patient with ID 42..."},
      {5,
       "30x20x8",
       {"HighQualityImage.CoCreateInstance call VT_BSTR:\"{C4A5A968-48F7-47BB-8C02-4D8F49FF48DA}\", VT_I4:23",
        "HighQualityImage.OleRun call",
        "HighQualityImage.QueryInterface call VT_BSTR:\"{A0210ED7-E6AE-4C1B-B2F0-0DDAC7626E67}\"", "Thumbnail.Id get",
        "HighQualityImage.ImageId put VT_BSTR:\"001\"", "HighQualityImage.Bitmap call VT_I2:-1, VT_I2:0"},
       "Getting full high quality palletized bitmap from Canfield SDK for thumbnail at index 0 for patient with ID "
       "42..."},
      {6,
       "30x20x8",
       {"HighQualityImage.CoCreateInstance call VT_BSTR:\"{C4A5A968-48F7-47BB-8C02-4D8F49FF48DA}\", VT_I4:23",
        "HighQualityImage.OleRun call",
        "HighQualityImage.QueryInterface call VT_BSTR:\"{A0210ED7-E6AE-4C1B-B2F0-0DDAC7626E67}\"", "Thumbnail.Id get",
        "HighQualityImage.ImageId put VT_BSTR:\"001\"", "HighQualityImage.Bitmap call VT_I2:-1, VT_I2:-1"},
       "Getting full high quality grayscale bitmap from Canfield SDK for thumbnail at index 0 for patient with ID "
       "42..."},
      {7, "none", {}, nullptr},
  };
  for (const Case& c : cases) {
    ClearJournal();
    HBITMAP bitmap = patient->LoadThumbnail(0, c.quality);
    EXPECT_EQ(BitmapForm(bitmap), c.form) << c.quality;
    DeleteObject(bitmap);
    std::vector<std::string> calls;
    // Keeps the thumbnail's members except its QueryInterface lines, plus every image-object line;
    // the second test is needed because "HighQualityImage." does not start with "Thumbnail.".
    for (const std::string& line : Journal())
      if ((line.rfind("Thumbnail.", 0) == 0 && line.rfind("Thumbnail.QueryInterface", 0) != 0) ||
          line.rfind("HighQualityImage.", 0) == 0)
        calls.push_back(line);
    EXPECT_EQ(calls, c.calls) << c.quality;
    if (c.mark) {
      EXPECT_TRUE(HasMark(c.mark)) << c.mark;
    }
  }
  // The fetch itself is marked also for the qualities that give nothing.
  EXPECT_TRUE(
      HasMark("Finished calling patient LoadThumbnail() within the Canfield SDK for thumbnail at index 0 for "
              "patient with ID 42"));

  // A grey ramp for greyscale: the palette's entries are grey.
  HBITMAP grey = patient->LoadThumbnail(0, tqGrayscale);
  // PackBitmap allocates buffer with new[] and answers its length; the bytes are copied out so the
  // buffer can be freed at once.
  const std::vector<BYTE> packed = [&] {
    BYTE* buffer = nullptr;
    const DWORD length = PackBitmap(nullptr, grey, &buffer);
    std::vector<BYTE> bytes(buffer, buffer + length);
    delete[] buffer;
    return bytes;
  }();
  // The palette is read from byte 48 in 4-byte entries, so 256 entries need more than 48 + 1024
  // bytes.
  ASSERT_GT(packed.size(), 48u + 1024u);
  // A step of 51 samples entries 0, 51, 102, 153, 204 and 255; equal first three bytes mean a grey
  // entry.
  for (size_t entry = 0; entry < 256; entry += 51) {
    const BYTE* rgb = &packed[48 + 4 * entry];
    EXPECT_EQ(rgb[0], rgb[1]);
    EXPECT_EQ(rgb[1], rgb[2]);
  }
  DeleteObject(grey);

  // An id of three characters or fewer gives the image object an empty id.
  ClearJournal();
  // The lambda deletes the bitmap only if one comes back; here the scripted image object raises
  // 0x8002000b on the empty id, and the journal shows the empty id was still put.
  EXPECT_EQ(Raised([&] { DeleteObject(patient->LoadThumbnail(1, tqHighQualityColor)); }), "_com_error 0x8002000b");
  EXPECT_EQ(Named(Journal(), "HighQualityImage.ImageId"),
            std::vector<std::string>{"HighQualityImage.ImageId put VT_BSTR:\"\""});
  EXPECT_EQ(GdiLiveHandleCount(), liveBitmaps);
}

// Each case breaks one step of building the image object. CoCreateInstance and OleRun failures
// pass through unchanged, while a refused interface (0x80004002, E_NOINTERFACE) leaves no object,
// so the load raises E_POINTER (0x80004003) instead.
TEST_F(DirectPatientTest, HighQualityImageObjectThatCannotBeMade) {
  struct Case {
    ImagingSdk::InjectedFailure failure;
    const char* raised;
  };
  const Case cases[] = {
      {Fail("HighQualityImage.CoCreateInstance", 0x80040154u), "_com_error 0x80040154"},
      {Fail("HighQualityImage.OleRun", 0x80004005u), "_com_error 0x80004005"},
      {Fail("HighQualityImage.QueryInterface", 0x80004002u), "_com_error 0x80004003"},
  };
  for (const Case& c : cases) {
    Scenario scenario;
    scenario.patients.push_back(PatientWith("42", {Thumb("abc001")}));
    scenario.failures.push_back(c.failure);
    Start(scenario);
    // Start replaced the scenario, so the application is rebuilt for it.
    app.reset();
    const boost::shared_ptr<IZqCanfieldLinkPatient> patient = Patient("42");
    EXPECT_EQ(Raised([&] { (void)patient->LoadThumbnail(0, tqHighQualityGrayscale); }), c.raised) << c.failure.member;
  }
  EXPECT_EQ(GdiLiveHandleCount(), liveBitmaps);
}

// The primary thumbnail (p2) is asked for by id on every call, even for qualities that give
// nothing; only 1-3 produce a bitmap, and 4-7 give none because there is no image-object path
// here.
TEST_F(DirectPatientTest, LoadPrimaryThumbnailServesOnlyTheThumbnailQualities) {
  Scenario scenario;
  scenario.patients.push_back(PatientWith("42", {Thumb("p1", 30, 20), Thumb("p2", 12, 8)}));
  scenario.patients[0].primaryThumbnailId = "p2";
  Start(scenario);
  const boost::shared_ptr<IZqCanfieldLinkPatient> patient = Patient("42");
  const char* forms[] = {"none", "12x8x32", "12x8x8", "12x8x8", "none", "none", "none", "none"};
  for (LONG quality = 0; quality <= 7; ++quality) {
    ClearJournal();
    HBITMAP bitmap = patient->LoadPrimaryThumbnail(quality);
    EXPECT_EQ(BitmapForm(bitmap), forms[quality]) << quality;
    DeleteObject(bitmap);
    EXPECT_EQ(Named(Journal(), "Patient.LoadThumbnail"),
              std::vector<std::string>{"Patient.LoadThumbnail call VT_BSTR:\"p2\""});
  }
  // The palettised mark here says "palletized color", unlike the "palletized" mark of
  // LoadThumbnail.
  EXPECT_TRUE(
      HasMark("Getting palletized color bitmap from Canfield SDK for thumbnail ID p2 for patient with ID 42..."));
  EXPECT_TRUE(
      HasMark("Finished calling patient LoadThumbnail() within the Canfield SDK for thumbnail ID p2 for "
              "patient with ID 42..."));
  EXPECT_EQ(GdiLiveHandleCount(), liveBitmaps);
}

// The scripted return hits the second LoadThumbnail call, index 1, with an object lacking the
// thumbnail interface; that id is skipped while the loop still counts all three. The id "a<1"
// comes back verbatim.
TEST_F(DirectPatientTest, LoadThumbnailsListsTheIdsSkippingRefusedOnes) {
  Scenario scenario;
  scenario.patients.push_back(PatientWith("42", {Thumb("a<1"), Thumb("b2"), Thumb("c3")}));
  scenario.returns.push_back({"Patient.LoadThumbnail", 2, ImagingSdk::ReturnForm::Stranger});
  Start(scenario);
  EXPECT_EQ(Patient("42")->LoadThumbnails(), (std::vector<std::string>{"a<1", "c3"}));
  EXPECT_TRUE(HasMark("Beginning a loop through 3 patient thumbnails for patient with ID 42"));
  EXPECT_TRUE(HasMark("Loaded 2 thumbnails for patient with ID 42"));
  // Without an SDK patient the list is empty and the mark carries an empty id.
  CZqCanfieldLinkPatient_Direct none(performanceLogger);
  EXPECT_TRUE(none.LoadThumbnails().empty());
  EXPECT_TRUE(HasMark("Loaded 0 thumbnails for patient with ID "));
}

// A patient with only a gender set counts as having data; one with every field empty and a DOB of
// 0 does not.
TEST_F(DirectPatientTest, FieldsHasDataSetFromRecordSaveAndLoad) {
  Scenario scenario;
  ImagingSdk::PatientData genderOnly;
  genderOnly.gender = "F";
  scenario.patients.push_back(genderOnly);
  scenario.patients.push_back(ImagingSdk::PatientData());  // DOB 0, everything empty
  scenario.patients.push_back(PatientWith("42", {Thumb("t1")}));
  Start(scenario);
  EXPECT_TRUE(PatientAt(0)->HasData());
  EXPECT_FALSE(PatientAt(1)->HasData());

  // Without an SDK patient: empty values, no save.
  CZqCanfieldLinkPatient_Direct none(performanceLogger);
  none.SetLastName("x");
  EXPECT_EQ(none.GetLastName(), "");
  EXPECT_EQ(none.GetDOB(), 0.0);
  EXPECT_EQ(none.GetThumbnailCount(), 0);
  EXPECT_FALSE(none.HasData());
  EXPECT_EQ(none.Save(), -1);

  // DateCreated and ThumbnailCount are filled in too, but SetFromRecord writes neither: the
  // journal has no put for them and the stored values below stay the SDK's.
  CCanfieldPatient record;
  record.ID = "42";
  record.LastName = "Smith";
  record.FirstName = "Ann";
  record.MI = "Q";
  record.Address1 = "1 Main";
  record.Address2 = "Apt 2";
  record.City = "Springfield";
  record.State = "IL";
  record.PostalCode = "62701";
  record.Phone = "555-0100";
  record.Phone2 = "555-0101";
  record.DOB = 30123.5;
  record.Gender = "F";
  record.AltID = "A9";
  record.SSN = "987-65-4321";
  record.DateCreated = 1;
  record.ThumbnailCount = 99;
  const boost::shared_ptr<IZqCanfieldLinkPatient> patient = Patient("42");
  ClearJournal();
  patient->SetFromRecord(record);
  std::vector<std::string> puts;
  // Cuts each line at its second space, e.g. "Patient.ID put VT_BSTR:..." becomes "Patient.ID
  // put".
  for (const std::string& line : Journal())
    puts.push_back(line.substr(0, line.find(' ', line.find(' ') + 1)));
  // The write order is fixed, with FirstName before LastName; a change in SetFromRecord's order
  // shows up here.
  EXPECT_EQ(puts, (std::vector<std::string>{"Patient.ID put", "Patient.FirstName put", "Patient.LastName put",
                                            "Patient.MI put", "Patient.Address1 put", "Patient.Address2 put",
                                            "Patient.City put", "Patient.State put", "Patient.PostalCode put",
                                            "Patient.Phone put", "Patient.Phone2 put", "Patient.DOB put",
                                            "Patient.Gender put", "Patient.AltID put", "Patient.SSN put"}));
  // Nothing is stored before Save; Load drops the edit.
  patient->Load();
  // "Doe" is the scenario's stored last name, so the puts changed only the SDK patient's edit
  // buffer.
  EXPECT_EQ(patient->GetLastName(), "Doe");
  patient->SetFromRecord(record);
  EXPECT_EQ(patient->Save(), 0);
  // Index 2 is the third scenario patient, the one with id 42.
  const ImagingSdk::PatientData stored = sdk->Server().Patients()[2];
  EXPECT_EQ(stored.lastName, "Smith");
  EXPECT_EQ(stored.phone2, "555-0101");
  EXPECT_EQ(stored.ssn, "987-65-4321");
  EXPECT_EQ(stored.dob, 30123.5);
  // Still the scenario's creation date, not the record's 1.
  EXPECT_EQ(stored.dateCreated, 45000);
  EXPECT_EQ(patient->GetThumbnailCount(), 1);

  // Save answers the SDK's success status, or raises its failure.
  Scenario saving = scenario;
  // Save answers the SDK's HRESULT as a number, so S_FALSE comes back as 1.
  saving.patients[2].saveResult = S_FALSE;
  Start(saving);
  app.reset();
  EXPECT_EQ(Patient("42")->Save(), 1);
  saving.failures.push_back(Fail("Patient.Save", 0x80004005u));
  Start(saving);
  app.reset();
  EXPECT_EQ(Raised([&] { Patient("42")->Save(); }), "_com_error 0x80004005");
}

// The threshold is 0x200000 = 2097152 bytes. 1565x335x32 packs into 1565*4*335 + 52 = 2097152,
// exactly the threshold, and is kept; one more column gives 2098492 and is scaled by min(640/1566,
// 480/335), i.e. 640x136. Truncating the sides can lose a pixel: 800x806 becomes 476x479.
TEST_F(DirectPatientTest, ScaleDownKeepsSmallBitmapsAndFitsLargeOnesInto640By480) {
  Start();
  CPerformanceTimer timer("scale", performanceLogger.get());
  struct Case {
    int width, height, depth;
    const char* after;
  };
  const Case cases[] = {
      {4000, 3000, 32, "640x480x32"}, {3000, 4000, 32, "360x480x32"}, {2000, 1000, 32, "640x320x32"},
      {800, 806, 32, "476x479x32"},   {1565, 335, 32, "1565x335x32"}, {1566, 335, 32, "640x136x32"},
      {64, 48, 8, "64x48x8"},
  };
  for (const Case& c : cases) {
    HBITMAP bitmap = MakePatternedBitmap(c.width, c.height, c.depth);
    HBITMAP scaled = ScaleDownThumbnail(bitmap, &timer);
    EXPECT_EQ(BitmapForm(scaled), c.after) << c.width << "x" << c.height;
    DeleteObject(scaled);
  }
  EXPECT_EQ(GdiLiveHandleCount(), liveBitmaps);
  // A null handle and the handle -1 come back unchanged, with nothing deleted.
  EXPECT_EQ(ScaleDownThumbnail(nullptr, &timer), nullptr);
  const HBITMAP invalid = reinterpret_cast<HBITMAP>(intptr_t{-1});
  EXPECT_EQ(ScaleDownThumbnail(invalid, &timer), invalid);
  // Matches the 1566x335 case: 2098492 bytes before, and 640*4*136 + 52 = 348212 after.
  EXPECT_TRUE(
      HasMark("Original thumbnail image size 2098492 bytes is greater than 2 MB threshold, attempting to "
              "scale down to fit 640x480"));
  EXPECT_TRUE(HasMark("Scaled-down thumbnail image size is 348212 bytes"));

  // Sizes: the rows, the palette and the fixed 52; 52 for no bitmap.
  struct Size {
    int width, height, depth;
    DWORD size;
  };
  // Rows are padded to whole 4-byte units and a palette of 4 bytes per colour is added for depths
  // up to 8: 8x2 at 1 bit is 2 rows of 4 bytes plus 52 + 8, at 4 bits 8 + 52 + 64, at 8 bits 16 +
  // 52 + 1024.
  for (const Size s : {Size{1565, 335, 32, 0x200000}, Size{640, 480, 32, 1228852}, Size{8, 2, 1, 8 + 60},
                       Size{8, 2, 4, 8 + 116}, Size{8, 2, 8, 16 + 1076}}) {
    HBITMAP bitmap = MakePatternedBitmap(s.width, s.height, s.depth);
    EXPECT_EQ(GetPackedBitmapSize(bitmap), s.size) << s.width << "x" << s.height << "x" << s.depth;
    DeleteObject(bitmap);
  }
  EXPECT_EQ(GetPackedBitmapSize(nullptr), 52u);
}

// Each 640x480x32 image packs into 1228852 bytes and the cap is 0x6400000 = 104857600. After 85
// images the total is 104452420, still below it; the 86th makes 105681272, which is kept before
// loading stops, so img000 to img085 come back.
TEST_F(DirectPatientTest, LoadAllImagesStopsAfterTheImageThatCrosses100MB) {
  Scenario scenario;
  ImagingSdk::PatientData patient = PatientWith("42");
  for (int i = 0; i < 100; ++i)
    patient.thumbnails.push_back(Thumb(FormatString("img%03d", i), 640, 480, 32));
  scenario.patients.push_back(patient);
  Start(scenario);
  {
    std::vector<CCanfieldPatientImage> images = Patient("42")->LoadAllImages();
    ASSERT_EQ(images.size(), 86u);
    EXPECT_EQ(images[85].thumbnailID, "img085");
    EXPECT_EQ(images[0].patientID, "42");
    EXPECT_EQ(images[0].quality, tqFullColor);
    EXPECT_EQ(BitmapForm(images[0].GetBitmap()), "640x480x32");
  }
  EXPECT_TRUE(HasMark("Image size 1228852, total so far 105681272"));
  const std::string log = PerformanceLog();
  // Each of the 14 skipped indexes, 86 to 99, is logged as an error and marked as abandoned, one
  // mark per index.
  for (int i = 86; i < 100; ++i) {
    EXPECT_NE(log.find(FormatString("Following error occurred in CZqCanfieldLinkPatient_Direct::LoadAllImages when "
                                    "trying to load Mirror thumbnail at index %d for Mirror patient ID: 42\r\n",
                                    i)),
              std::string::npos)
        << i;
  }
  size_t abandons = 0;
  for (const std::string& mark : Marks())
    abandons += mark == "Total exceeds 100 MB so abandoning remainder";
  EXPECT_EQ(abandons, 14u);
  EXPECT_TRUE(HasMark("Loaded 86 images for patient with ID 42"));
  // Once the images (scoped above) and the application are gone, no scripted SDK object or bitmap
  // is left alive.
  app.reset();
  EXPECT_TRUE(sdk->Server().LiveObjects().empty());
  EXPECT_EQ(GdiLiveHandleCount(), liveBitmaps);
}

TEST_F(DirectPatientTest, LoadAllImagesLooksAtTheSessionEndBeforeEachImage) {
  Scenario scenario;
  scenario.patients.push_back(PatientWith("42", {Thumb("t0"), Thumb("t1"), Thumb("t2"), Thumb("t3"), Thumb("t4")}));
  Start(scenario);
  {
    // A session end set to 0 never comes; the counter shows one look per image, five for five
    // thumbnails.
    const ZqSessionEnd::ScopedSessionEnd never(0);
    EXPECT_EQ(Patient("42")->LoadAllImages().size(), 5u);
    EXPECT_EQ(never.Looks(), 5u);
  }
  {
    // Ends at the third look: two images were loaded, then the end passes
    // every catch-all of the loop, unlogged, and the images are let go.
    const ZqSessionEnd::ScopedSessionEnd ending(3);
    // Ending at the third look: the second run accessed two thumbnails before the throw.
    EXPECT_THROW(Patient("42")->LoadAllImages(), ZqSessionEnd::SessionEndedError);
  }
  size_t accessed = 0;
  size_t finished = 0;
  for (const std::string& mark : Marks()) {
    accessed += mark.rfind("Accessed thumbnail ", 0) == 0;
    finished += mark.rfind("Finished looping through ", 0) == 0;
  }
  // Five accesses from the first run and two from the second; only the first run reached its
  // "Finished looping" mark, and the end was never written to the error log.
  EXPECT_EQ(accessed, 5u + 2u);
  EXPECT_EQ(finished, 1u);
  EXPECT_EQ(PerformanceLog().find("Following error occurred"), std::string::npos);
  app.reset();
  EXPECT_TRUE(sdk->Server().LiveObjects().empty());
  EXPECT_EQ(GdiLiveHandleCount(), liveBitmaps);
}

TEST_F(DirectPatientTest, LoadAllImagesLogsAndSkipsWhatFails) {
  Scenario scenario;
  // t3 at 4000x3000 is large enough to be scaled down to 640x480.
  scenario.patients.push_back(PatientWith("42", {Thumb("t0"), Thumb("t1"), Thumb("t2"), Thumb("t3", 4000, 3000)}));
  // Index 0: the SDK gives no thumbnail; index 1's bitmap fails with a text that is no format.
  scenario.returns.push_back({"Patient.LoadThumbnail", 1, ImagingSdk::ReturnForm::None});
  // t0 never yields a thumbnail, so the first Bitmap call is t1's and the injected failure hits
  // it, leaving t2 and t3.
  ImagingSdk::InjectedFailure failure = Fail("Thumbnail.Bitmap", 0x80004005u);
  failure.description = "100%s sure %n";
  scenario.failures.push_back(failure);
  Start(scenario);
  std::vector<CCanfieldPatientImage> images = Patient("42")->LoadAllImages();
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].thumbnailID, "t2");
  EXPECT_EQ(BitmapForm(images[1].GetBitmap()), "640x480x32");  // scaled down
  EXPECT_TRUE(HasMark("Failed to access thumbnail 0 for patient with ID 42"));
  const std::string log = PerformanceLog();
  EXPECT_NE(log.find("Following error occurred in CZqCanfieldLinkPatient_Direct::LoadAllImages when trying to load "
                     "Mirror image with thumbnail ID t1, and quality 1, for Mirror patient ID: 42\r\n"),
            std::string::npos)
      << log;
  // The failure text holds format specifiers and must appear verbatim, so it is logged as data,
  // not used as a format.
  EXPECT_NE(log.find("100%s sure %n"), std::string::npos);

  CZqCanfieldLinkPatient_Direct none(performanceLogger);
  EXPECT_TRUE(none.LoadAllImages().empty());
  EXPECT_TRUE(HasMark("Loaded 0 images for patient with ID "));
}

// An unattached list counts 0 and hands out no patients.
TEST_F(DirectPatientTest, PatientListCountsAndHandsOutNewPatients) {
  CZqCanfieldLinkPatientList_Direct unattached(performanceLogger);
  EXPECT_EQ(unattached.GetCount(), 0);
  EXPECT_FALSE(unattached.GetPatientAt(0));
  EXPECT_FALSE(unattached.GetPatient("1"));

  Scenario scenario;
  scenario.patients.push_back(PatientWith("1"));
  scenario.patients.push_back(PatientWith("2"));
  // The scripted returns hit the third and fourth Item calls: GetPatient("2") gets no object and
  // GetPatientAt(1) an object without the patient interface.
  scenario.returns.push_back({"PatientList.Item", 3, ImagingSdk::ReturnForm::None});
  scenario.returns.push_back({"PatientList.Item", 4, ImagingSdk::ReturnForm::Stranger});
  Start(scenario);
  Patient("1");
  const boost::shared_ptr<IZqCanfieldLinkPatientList> list = app->GetPatientList();
  EXPECT_EQ(list->GetCount(), 2);
  const boost::shared_ptr<IZqCanfieldLinkPatient> first = list->GetPatientAt(0);
  // Each call wraps the SDK patient in a new object, so two lookups of index 0 are different
  // pointers to the same patient.
  const boost::shared_ptr<IZqCanfieldLinkPatient> again = list->GetPatientAt(0);
  ASSERT_TRUE(first && again);
  EXPECT_NE(first, again);
  EXPECT_EQ(again->GetID(), "1");
  EXPECT_FALSE(list->GetPatient("2"));  // no object
  EXPECT_FALSE(list->GetPatientAt(1));  // an object without the patient interface
  EXPECT_EQ(list->GetPatient("2")->GetID(), "2");
  // Out-of-range positions and unknown ids raise the scripted list's 0x8002000b; the journal shows
  // GetPatient asks Item by the id as a string.
  EXPECT_EQ(Raised([&] { list->GetPatientAt(5); }), "_com_error 0x8002000b");
  EXPECT_EQ(Raised([&] { list->GetPatient("9"); }), "_com_error 0x8002000b");
  EXPECT_EQ(Named(Journal(), "PatientList.Item").back(), "PatientList.Item get VT_BSTR:\"9\"");

  // Patients outlive their list and application.
  app.reset();
  EXPECT_EQ(first->GetLastName(), "Doe");
}

}  // namespace
