// Tests of the imaging records: exact XML texts, the forms as Python's XML parser reads them, the readers, bitmaps
// through base64.
#include "libraries/zqcanfieldlinklib/canfieldrecords.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstdio>
#include <cstring>
#include <functional>

#include "libraries/errors/zqexception_testing.h"
#include "libraries/zqcanfieldlinklib/canfieldlinkinterfaces.h"
#include "libraries/zqcanfieldlinklib/canfieldrecords_testing.h"
#include "libraries/zqdatautilitieslib/base64.h"
#include "libraries/zqsystemutilitieslib/bitmaputils.h"
#include "libraries/zqsystemutilitieslib/bitmaputils_testing.h"
#include "libraries/zqwendmarksharedlib/zqxmlutils.h"
#include "platform/com/comerror.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/process/processrunner_testing.h"
#include "platform/sessionend/sessionend_testing.h"

namespace {

// A patient that answers from a record.
class FakePatient : public IZqCanfieldLinkPatient {
 public:
  // The record answers every getter and setter, while hasData alone decides HasData, which
  // WritePatientXml checks; a patient built with false writes the empty text even though its
  // record holds an ID and a name.
  FakePatient(CCanfieldPatient record, bool hasData) : r(std::move(record)), data(hasData) {}
  LONG Save() override { return 0; }
  void Load() override {}
  std::vector<std::string> LoadThumbnails() override { return {}; }
  std::vector<CCanfieldPatientImage> LoadAllImages() override { return {}; }
  HBITMAP LoadPrimaryThumbnail(LONG) override { return nullptr; }
  HBITMAP LoadThumbnail(LONG, LONG) override { return nullptr; }
  // Each getter returns the record's field, so WritePatientXml through these getters must give the
  // same text as WritePatientRecordXml on the record; the cases below compare both against
  // kDefaultPatientForm.
  std::string GetID() override { return r.ID; }
  void SetID(std::string v) override { r.ID = v; }
  std::string GetLastName() override { return r.LastName; }
  void SetLastName(std::string v) override { r.LastName = v; }
  std::string GetFirstName() override { return r.FirstName; }
  void SetFirstName(std::string v) override { r.FirstName = v; }
  std::string GetMI() override { return r.MI; }
  void SetMI(std::string v) override { r.MI = v; }
  std::string GetAddress1() override { return r.Address1; }
  void SetAddress1(std::string v) override { r.Address1 = v; }
  std::string GetAddress2() override { return r.Address2; }
  void SetAddress2(std::string v) override { r.Address2 = v; }
  std::string GetCity() override { return r.City; }
  void SetCity(std::string v) override { r.City = v; }
  std::string GetState() override { return r.State; }
  void SetState(std::string v) override { r.State = v; }
  std::string GetPostalCode() override { return r.PostalCode; }
  void SetPostalCode(std::string v) override { r.PostalCode = v; }
  std::string GetPhone() override { return r.Phone; }
  void SetPhone(std::string v) override { r.Phone = v; }
  std::string GetPhone2() override { return r.Phone2; }
  void SetPhone2(std::string v) override { r.Phone2 = v; }
  double GetDOB() override { return r.DOB; }
  void SetDOB(double v) override { r.DOB = v; }
  std::string GetGender() override { return r.Gender; }
  void SetGender(std::string v) override { r.Gender = v; }
  std::string GetAltID() override { return r.AltID; }
  void SetAltID(std::string v) override { r.AltID = v; }
  std::string GetSSN() override { return r.SSN; }
  void SetSSN(std::string v) override { r.SSN = v; }
  // DateCreated and ThumbnailCount have getters only; they can still be changed through
  // SetFromRecord, which replaces the whole record.
  double GetDateCreated() override { return r.DateCreated; }
  LONG GetThumbnailCount() override { return r.ThumbnailCount; }
  bool HasData() override { return data; }
  void SetFromRecord(const CCanfieldPatient& record) override { r = record; }

 private:
  CCanfieldPatient r;
  bool data;
};

// A patient list over a vector: GetPatientAt uses at(), so an index past GetCount throws
// std::out_of_range, and lookup by ID always returns a null patient.
class FakeList : public IZqCanfieldLinkPatientList {
 public:
  explicit FakeList(std::vector<boost::shared_ptr<IZqCanfieldLinkPatient>> patients) : p(std::move(patients)) {}
  boost::shared_ptr<IZqCanfieldLinkPatient> GetPatient(const char*) override { return {}; }
  boost::shared_ptr<IZqCanfieldLinkPatient> GetPatientAt(LONG i) override { return p.at(i); }
  LONG GetCount() override { return static_cast<LONG>(p.size()); }

 private:
  std::vector<boost::shared_ptr<IZqCanfieldLinkPatient>> p;
};

// Only ID and FirstName are set; every other field keeps the default from CCanfieldPatient, which
// is what kDefaultPatientForm spells out.
CCanfieldPatient IdAndFirstName() {
  CCanfieldPatient record;
  record.ID = "17";
  record.FirstName = "Ann";
  return record;
}

// The exact form of IdAndFirstName(): FirstName before LastName, each field followed by a line
// feed, dates as "%f" with six decimals, ThumbnailCount -1, and no line feed after the closing
// tag.
const char kDefaultPatientForm[] =
    "<patient>\n<ID>17</ID>\n<FirstName>Ann</FirstName>\n<LastName></LastName>\n<MI></MI>\n<Address1></Address1>\n"
    "<Address2></Address2>\n<City></City>\n<State></State>\n<PostalCode></PostalCode>\n<Phone></Phone>\n"
    "<Phone2></Phone2>\n<DOB>0.000000</DOB>\n<Gender></Gender>\n<AltID></AltID>\n<SSN></SSN>\n"
    "<DateCreated>0.000000</DateCreated>\n<ThumbnailCount>-1</ThumbnailCount>\n</patient>";

TEST(CanfieldXml, WritersGiveTheExactTexts) {
  CCanfieldPatient dob;
  dob.ID = "1";
  dob.DOB = 45000.5;
  dob.DateCreated = 44197.25;
  dob.ThumbnailCount = 3;
  CCanfieldPatient escaped;
  escaped.LastName = "A&B <C> 'D' \"E\"";
  CCanfieldPatientImage noQuality;
  noQuality.patientID = "5";
  noQuality.thumbnailID = "6";
  noQuality.SetBitmap(MakePatternedBitmap(1, 1, 24));
  // Aggregate order is Message, MajorVersion, MinorVersion, IsCompatible, matching the order the
  // form writes them.
  LegacyReturnInfo compatible{"ok & fine", 7, 2, TRUE};
  auto noData = boost::make_shared<FakePatient>(IdAndFirstName(), false);
  auto withData = boost::make_shared<FakePatient>(IdAndFirstName(), true);

  // Each case's writer runs only inside the loop, after every input above exists; with contains
  // set, the expected text only has to appear somewhere in the output.
  struct Case {
    const char* what;
    std::function<std::string()> write;
    std::string expected;  // the whole text, or a part of it when contains is set
    bool contains;
  } cases[] = {
      {"record with ID and first name", [] { return WritePatientRecordXml(IdAndFirstName()); }, kDefaultPatientForm,
       false},
      {"patient through its getters", [&] { return WritePatientXml(withData); }, kDefaultPatientForm, false},
      {"patient without data", [&] { return WritePatientXml(noData); }, "", false},
      {"no patient", [] { return WritePatientXml(nullptr); }, "", false},
      {"list",
       [&] {
         // The patient without data adds no text, so the list holds two copies of the default
         // form, one per withData entry.
         return WritePatientListXml(boost::make_shared<FakeList>(
             std::vector<boost::shared_ptr<IZqCanfieldLinkPatient>>{noData, withData, withData}));
       },
       std::string("<patients>\n") + kDefaultPatientForm + kDefaultPatientForm + "</patients>", false},
      {"empty list",
       [] {
         return WritePatientListXml(
             boost::make_shared<FakeList>(std::vector<boost::shared_ptr<IZqCanfieldLinkPatient>>{}));
       },
       "", false},
      {"list of patients without data",
       [&] {
         // A list whose patients all lack data writes the empty text, not an empty patients
         // element.
         return WritePatientListXml(
             boost::make_shared<FakeList>(std::vector<boost::shared_ptr<IZqCanfieldLinkPatient>>{noData}));
       },
       "", false},
      {"no list", [] { return WritePatientListXml(nullptr); }, "", false},
      {"DOB and DateCreated", [&] { return WritePatientRecordXml(dob); },
       "<DOB>45000.500000</DOB>\n<Gender></Gender>\n<AltID></AltID>\n<SSN></SSN>\n"
       "<DateCreated>44197.250000</DateCreated>\n<ThumbnailCount>3</ThumbnailCount>\n</patient>",
       true},
      {"escaping", [&] { return WritePatientRecordXml(escaped); },
       "<LastName>A&amp;B &lt;C&gt; &apos;D&apos; &quot;E&quot;</LastName>\n", true},
      {"image with quality 0", [&] { return WritePatientImageXml(noQuality); }, "<patientImage>\n</patientImage>",
       false},
      {"empty record image", [] { return WritePatientImageXml(CCanfieldPatientImage()); },
       "<patientImage>\n</patientImage>", false},
      {"no images", [] { return WritePatientImagesXml({}); }, "<patientImages>\n</patientImages>", false},
      {"legacy defaults", [] { return WriteLegacyReturnInfoXml(LegacyReturnInfo()); },
       "<LegacyReturnInfo>\n<Message></Message>\n<MajorVersion>-1</MajorVersion>\n<MinorVersion>-1</MinorVersion>\n"
       "<IsCompatible>false</IsCompatible>\n</LegacyReturnInfo>",
       false},
      {"legacy set", [&] { return WriteLegacyReturnInfoXml(compatible); },
       "<LegacyReturnInfo>\n<Message>ok &amp; fine</Message>\n<MajorVersion>7</MajorVersion>\n"
       "<MinorVersion>2</MinorVersion>\n<IsCompatible>true</IsCompatible>\n</LegacyReturnInfo>",
       false},
  };
  // Failures name the case; the contains cases also print the whole text, since the expected part
  // alone would not show where it differs.
  for (const Case& c : cases) {
    const std::string text = c.write();
    if (c.contains)
      EXPECT_NE(text.find(c.expected), std::string::npos) << c.what << ": " << text;
    else
      EXPECT_EQ(text, c.expected) << c.what;
  }
}

// Runs the form-reading script with the test's Python over the given files and returns what it
// prints; a non-zero exit is reported with the script's error output, and the output is still
// returned.
std::string RunPython(const std::vector<std::string>& files) {
  std::vector<std::string> arguments = {
      ZQ_PYTHON, std::string(std::getenv("ZQ_SOURCE_DIR")) + "/libraries/zqcanfieldlinklib/testdata/read_forms.py"};
  arguments.insert(arguments.end(), files.begin(), files.end());
  const ZqTesting::ProcessEnd read = ZqTesting::RunCommand(arguments);
  EXPECT_EQ(read.Code(), 0) << read.errors;
  return read.output;
}

// Values with markup characters and Windows-1252 letters (e with acute 0xE9,
// the euro sign 0x80) come out of Python's parser as they went in.
TEST(CanfieldXml, FormsParseInPythonWithTheirElementsAndValues) {
  // The same characters twice: tricky is what goes into the records, trickyUtf8 is how the script
  // prints them once the parser has decoded the written forms.
  const std::string tricky = "O'Brien & <Sons> \"\xE9\x80\"";
  const std::string trickyUtf8 = "O'Brien & <Sons> \"\xC3\xA9\xE2\x82\xAC\"";
  CCanfieldPatient record = IdAndFirstName();
  record.LastName = tricky;
  record.DOB = 45000.5;
  auto patient = boost::make_shared<FakePatient>(record, true);
  CCanfieldPatientImage image;
  image.patientID = tricky;
  image.thumbnailID = "t9";
  image.quality = tqFullColor;
  // A 3 by 2 bitmap at 8 bits: each 3-byte row is padded to 4 bytes, so the script's expected line
  // shows sizeImage=8 (4 bytes times 2 rows) and a 256-entry palette.
  image.SetBitmap(MakePatternedBitmap(3, 2, 8));
  std::vector<CCanfieldPatientImage> images;
  images.push_back(std::move(image));
  // A default image has IDs "-1" and quality 0, so its form has no children; the script reports it
  // as one line with only the form's line feed.
  CCanfieldPatientImage second;
  images.push_back(std::move(second));
  LegacyReturnInfo info{tricky, 6, 1, TRUE};

  // Each form is written to its own file in the scratch folder, and the values Write returns are
  // the arguments handed to the script.
  ScratchFolder folder;
  const std::vector<std::string> files = {
      folder.Write("patient.xml", WritePatientXml(patient)),
      folder.Write("list.xml", WritePatientListXml(boost::make_shared<FakeList>(
                                   std::vector<boost::shared_ptr<IZqCanfieldLinkPatient>>{patient}))),
      folder.Write("image.xml", WritePatientImageXml(images[0])),
      folder.Write("images.xml", WritePatientImagesXml(images)),
      folder.Write("legacy.xml", WriteLegacyReturnInfoXml(info)),
  };
  // The script's lines for one patient form: "path/name=value" per field in written order, with
  // the values as the parser decoded them.
  auto patientLines = [&](const std::string& path) {
    return path + "/ID=17\n" + path + "/FirstName=Ann\n" + path + "/LastName=" + trickyUtf8 + "\n" + path + "/MI=\n" +
           path + "/Address1=\n" + path + "/Address2=\n" + path + "/City=\n" + path + "/State=\n" + path +
           "/PostalCode=\n" + path + "/Phone=\n" + path + "/Phone2=\n" + path + "/DOB=45000.500000\n" + path +
           "/Gender=\n" + path + "/AltID=\n" + path + "/SSN=\n" + path + "/DateCreated=0.000000\n" + path +
           "/ThumbnailCount=-1\n";
  };
  // The script's summary of a packed bitmap's header and lengths.
  const std::string bitmap =
      "bitmap=packed version=1 biSize=40 width=3 height=2 planes=1 bitCount=8 compression=0 sizeImage=8 n=256 "
      "bits=8 length=1084\n";
  auto imageLines = [&](const std::string& path) {
    return path + "/patientID=" + trickyUtf8 + "\n" + path + "/thumbnailID=t9\n" + path + "/quality=1\n" + path + "/" +
           bitmap;
  };
  // Each file's output begins with its root tag line; list files add a line naming the child path
  // before that child's fields.
  const std::string expected = "<patient>\n" + patientLines("patient") + "<patients>\n" + "patients/patient\n" +
                               patientLines("patients/patient") + "<patientImage>\n" + imageLines("patientImage") +
                               "<patientImages>\n" + "patientImages/patientImage\n" +
                               imageLines("patientImages/patientImage") +
                               "patientImages/patientImage=\n\n" +  // the empty image form: only its line feed
                               "<LegacyReturnInfo>\nLegacyReturnInfo/Message=" + trickyUtf8 +
                               "\nLegacyReturnInfo/MajorVersion=6\nLegacyReturnInfo/MinorVersion=1\n"
                               "LegacyReturnInfo/IsCompatible=true\n";
  EXPECT_EQ(RunPython(files), expected);
}

// Each depth from 1 to 32 bits is encoded and decoded; size, depth and the packed bytes (header,
// palette, pixels) must all come back unchanged.
TEST(CanfieldBitmaps, Base64RoundTripKeepsSizeDepthPaletteAndPixels) {
  // The handle count is compared at the end, so any bitmap made by Base64ToBitmap and not deleted
  // here would fail the test.
  const size_t start = GdiLiveHandleCount();
  for (int bitCount : {1, 4, 8, 16, 24, 32}) {
    HBITMAP bitmap = MakePatternedBitmap(7, 3, bitCount);
    const std::string text = BitmapToBase64(bitmap);
    HBITMAP copy = Base64ToBitmap(text);
    ASSERT_NE(copy, nullptr) << bitCount;
    BITMAP a{}, b{};
    GetObject(bitmap, sizeof a, &a);
    GetObject(copy, sizeof b, &b);
    EXPECT_EQ(b.bmWidth, a.bmWidth);
    EXPECT_EQ(b.bmHeight, a.bmHeight);
    EXPECT_EQ(b.bmBitsPixel, a.bmBitsPixel);
    EXPECT_EQ(PackedBitmapBytes(copy), PackedBitmapBytes(bitmap)) << bitCount;  // header, palette and every pixel byte
    DeleteObject(copy);
    DeleteObject(bitmap);
  }
  // Packed bytes with their first byte set to 2 are refused like the empty text and the text that
  // is not base64, each giving a null bitmap.
  HBITMAP small = MakePatternedBitmap(1, 1, 24);
  std::vector<BYTE> version2 = PackedBitmapBytes(small);
  DeleteObject(small);
  version2[0] = 2;
  for (const std::string& text :
       {std::string(), std::string("not base64 at all"), CBase64::Encode(version2.data(), version2.size(), false)})
    EXPECT_EQ(Base64ToBitmap(text), nullptr);
  // A null bitmap encodes to the empty text without touching GDI.
  EXPECT_EQ(BitmapToBase64(nullptr), "");
  EXPECT_EQ(GdiLiveHandleCount(), start);
}

// Counts live GDI handles to show each bitmap is deleted exactly once, whether it is moved,
// replaced, refused or destroyed.
TEST(CanfieldPatientImage, OwnsItsBitmapThroughMovesAndReplacements) {
  const size_t start = GdiLiveHandleCount();
  {
    std::vector<CCanfieldPatientImage> images;
    for (int i = 0; i < 3; ++i) {
      CCanfieldPatientImage image;
      image.SetBitmap(MakePatternedBitmap(2, 2, 24));
      // The moved-from image keeps no handle, and each reallocation of the vector moves the
      // records again, so the count stays at start plus three rather than growing or dropping.
      images.push_back(std::move(image));  // the vector grows: moves again
      EXPECT_EQ(image.GetBitmap(), nullptr);
    }
    EXPECT_EQ(GdiLiveHandleCount(), start + 3);
    // Replacing a bitmap deletes the old one and takes the new one, so the count is unchanged.
    images[0].SetBitmap(MakePatternedBitmap(1, 1, 8));  // the old one is deleted
    EXPECT_EQ(GdiLiveHandleCount(), start + 3);
    // The -1 handle is refused but the old bitmap is still deleted, leaving the record empty and
    // one handle fewer.
    images[1].SetBitmap(reinterpret_cast<HBITMAP>(intptr_t{-1}));  // not taken; the old one goes
    EXPECT_EQ(images[1].GetBitmap(), nullptr);
    EXPECT_EQ(GdiLiveHandleCount(), start + 2);
    // Setting the bitmap a record already holds must not delete it first, or the record would keep
    // a handle that no longer exists.
    images[2].SetBitmap(images[2].GetBitmap());  // the same bitmap is kept
    EXPECT_EQ(GdiLiveHandleCount(), start + 2);
    // Move assignment into an empty record takes images[0]'s bitmap and leaves images[0] empty; no
    // handle is made or deleted.
    images[1] = std::move(images[0]);
    EXPECT_EQ(images[0].GetBitmap(), nullptr);
    EXPECT_EQ(GdiLiveHandleCount(), start + 2);
  }
  // Leaving the scope destroys the vector, whose two remaining records delete their bitmaps,
  // bringing the count back to the start.
  EXPECT_EQ(GdiLiveHandleCount(), start);
}

// The readers, each on the writers' forms and on hand-made ones.

TEST(RecordReaders, PatientFromItsWrittenFormAndByCaselessBaseNames) {
  // ExpectSamePatient compares written forms, so the round trip must restore every field as
  // written, dates to six decimals; an empty text gives the default record.
  ExpectSamePatient(ReadCanfieldPatient(WritePatientRecordXml(SamplePatient())), SamplePatient());
  ExpectSamePatient(ReadCanfieldPatient(""), CCanfieldPatient());

  struct Case {
    const char* xml;
    std::string id, lastName;
    double dob;
    LONG thumbnails;
  };
  const Case cases[] = {
      // Names without regard to case, prefixes dropped, unknown elements ignored.
      {"<patient><id>5</id><lastname>Lee</lastname><Extra>x</Extra></patient>", "5", "Lee", 0, -1},
      {"<p:patient xmlns:p='urn:x'><p:ID>6</p:ID><p:DOB>1.5</p:DOB></p:patient>", "6", "", 1.5, -1},
      // ThumbnailCount reads like atol: leading digits, clamped to 32 bits.
      {"<patient><ThumbnailCount> 12abc</ThumbnailCount></patient>", "-1", "", 0, 12},
      {"<patient><ThumbnailCount>99999999999</ThumbnailCount></patient>", "-1", "", 0, 2147483647},
      {"<patient><ThumbnailCount>x</ThumbnailCount></patient>", "-1", "", 0, 0},
      // An empty date element reads as 0; a later element of the same name wins.
      {"<patient><DOB></DOB><ID>1</ID><ID>2</ID></patient>", "2", "", 0, -1},
      {"<patient>text<!-- c --><LastName>A<![CDATA[&B]]></LastName></patient>", "-1", "A&B", 0, -1},
  };
  // Only ID, LastName, DOB and ThumbnailCount are checked per case; the rest is covered by the
  // round trip above.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    const CCanfieldPatient p = ReadCanfieldPatient(c.xml);
    EXPECT_EQ(p.ID, c.id);
    EXPECT_EQ(p.LastName, c.lastName);
    EXPECT_EQ(p.DOB, c.dob);
    EXPECT_EQ(p.ThumbnailCount, c.thumbnails);
  }

  // A date element whose text is no number throws _com_error with DISP_E_TYPEMISMATCH instead of
  // reading as 0.
  try {
    ReadCanfieldPatient("<patient><DOB>soon</DOB></patient>");
    ADD_FAILURE() << "a date that is no number was read";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), DISP_E_TYPEMISMATCH);
  }
  // An unclosed element fails to load, and the load's exception passes through the reader
  // unchanged.
  EXPECT_NE(ExceptionText([] { ReadCanfieldPatient("<patient>"); }).find("The document could not be loaded"),
            std::string::npos);
}

// A patient text is read as it loads, each field's text straight into the
// record; whatever the text, the record (or the failure) is the one the
// reader of the loaded tree gives.
TEST(RecordReaders, PatientTextReadsAsItsLoadedTreeReads) {
  // Repeated past 300000 characters so one field spans several parser pieces, with bytes above
  // 0x7F, character and entity references and CR LF pairs.
  std::string mixed;  // letters, punctuation and references, long enough to cross the parser's pieces
  while (mixed.size() < 300000)
    mixed += "M\xfcller \x80\x9F\x81 &#x20AC;&#x4E00;&#xE9;&amp;&lt;x\r\ny ";
  const std::string cases[] = {
      "<patient><LastName> \r\n\t</LastName><City>&#32;&#10;</City><State>&#160;</State></patient>",
      "<patient><LastName>" + mixed + "</LastName><FirstName>\xe9\xe9</FirstName></patient>",
      "<patient><ID>1</ID><ID/><City>a</City><City> </City><lastNAME a='1'>x</lastNAME></patient>",
      "<p:r xmlns:p='urn:p' xmlns:q='urn:q'><q:SSN>9</q:SSN><p:DOB>2.5</p:DOB><DOB>3</DOB></p:r>",
      "<patient>text<Extra><LastName>inner</LastName><!-- c --></Extra><?pi x?><MI>Q</MI>tail</patient>",
      "<LastName>the record's own element</LastName>",
      // What a field's element holds besides text: the tree reader joins it.
      "<patient><LastName>a<b>b</b>c</LastName></patient>",
      "<patient><LastName>a<!-- c -->b</LastName><ID>2</ID></patient>",
      "<patient><LastName>a<![CDATA[<&>]]>b</LastName></patient>",
      "<patient><City>\xe9<?pi x?>\x80</City></patient>",
      "<patient><ThumbnailCount> 12abc</ThumbnailCount><DateCreated></DateCreated></patient>",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 120));
    // The text reader, which fills the record while parsing, is checked against the tree reader on
    // the same text loaded as a document.
    ExpectSamePatient(ReadCanfieldPatient(text), ReadCanfieldPatient(*LoadXmlDocument(text)->documentElement()));
  }

  // A bad number throws as the tree reader throws, the first in document
  // order, also before a later field that holds more than text.
  auto thrown = [](const std::function<void()>& read) -> std::string {
    // Turns a _com_error into its code and description, or "none" when nothing was thrown; any
    // other exception escapes and fails the test.
    try {
      read();
    } catch (const _com_error& e) {
      return "_com_error " + std::to_string(e.Error()) + " " + e.Description();
    }
    return "none";
  };
  // The first text has a bad DOB after a good one and another after it, so the first bad one in
  // document order must win; the second puts the bad DOB before a field with markup, which makes
  // the text reader load again.
  for (const std::string text : {"<patient><DOB>1</DOB><DOB>soon</DOB><LastName>x</LastName><DOB>2x</DOB></patient>",
                                 "<patient><DOB>soon</DOB><LastName>a<b/></LastName></patient>"}) {
    SCOPED_TRACE(text);
    const std::string fromTree = thrown([&] { (void)ReadCanfieldPatient(*LoadXmlDocument(text)->documentElement()); });
    EXPECT_NE(fromTree, "none");
    EXPECT_EQ(thrown([&] { (void)ReadCanfieldPatient(text); }), fromTree);
  }
  // A text that does not load throws what LoadXmlDocument throws for it, with the same text.
  EXPECT_EQ(ExceptionText([] { (void)ReadCanfieldPatient("<patient><ID>1</patient>"); }),
            ExceptionText([] { (void)LoadXmlDocument("<patient><ID>1</patient>"); }));
}

// Reading a long text looks at the session end as it goes.
TEST(RecordReaders, PatientTextStopsAtTheSessionEnd) {
  // A 1 MiB last name, long enough that the reader checks the session end several times.
  const std::string text = "<patient><LastName>" + std::string(1 << 20, 'x') + "</LastName></patient>";
  {
    // With 0 the session never ends: the full name is read, and more than four checks were made
    // along the way.
    ZqSessionEnd::ScopedSessionEnd never(0);
    EXPECT_EQ(ReadCanfieldPatient(text).LastName.size(), size_t{1} << 20);
    EXPECT_GT(never.Looks(), 4u);
  }
  // With this count the session ends during the read, so the reader throws SessionEndedError
  // instead of returning a partial record.
  ZqSessionEnd::ScopedSessionEnd ends(3);
  EXPECT_THROW((void)ReadCanfieldPatient(text), ZqSessionEnd::SessionEndedError);
}

TEST(RecordReaders, PatientListReadsEachChildInOrder) {
  CCanfieldPatient second = SamplePatient();
  second.ID = "18";
  // Each child is read as one record in document order; the third has only an ID, so its other
  // fields, such as ThumbnailCount -1, stay at their defaults.
  const std::string list = "<patients>\n" + WritePatientRecordXml(SamplePatient()) + WritePatientRecordXml(second) +
                           "<patient><ID>19</ID></patient></patients>";
  const std::vector<CCanfieldPatient> patients = ReadCanfieldPatients(list);
  ASSERT_EQ(patients.size(), 3u);
  ExpectSamePatient(patients[0], SamplePatient());
  ExpectSamePatient(patients[1], second);
  EXPECT_EQ(patients[2].ID, "19");
  EXPECT_EQ(patients[2].ThumbnailCount, -1);
  // The empty text and an empty list element both give no records.
  EXPECT_TRUE(ReadCanfieldPatients("").empty());
  EXPECT_TRUE(ReadCanfieldPatients("<patients/>").empty());
}

// Base64 of packed bytes, as a bitmap element would hold it.
std::string PackedBase64(const std::vector<BYTE>& packed) {
  return CBase64::Encode(packed.data(), packed.size(), false);
}

// The element readers read a form where its caller loaded it, e.g. inside a
// larger document; a list child that is not an element is loaded as a
// document of its own, and text does not load.
TEST(RecordReaders, ElementReadersReadTheFormInPlace) {
  // Three forms sit inside a larger answer element; each reader is given its child directly, not a
  // document of its own.
  XmlDomDocumentPtr document = LoadXmlDocument(
      "<answer><patient><ID>5</ID></patient><patientImage><quality>3</quality>"
      "</patientImage><T><Thumbnail><Id>7</Id><Q>2</Q></Thumbnail></T></answer>");
  const std::vector<XmlDomNodePtr> forms = document->documentElement()->childNodes();
  ASSERT_EQ(forms.size(), 3u);
  EXPECT_EQ(ReadCanfieldPatient(*forms[0]).ID, "5");
  EXPECT_EQ(ReadCanfieldPatientImage(*forms[1]).quality, 3);
  // For each child of the list, the texts of that child's children: Thumbnail's Id and Q give "7"
  // and "2".
  EXPECT_EQ(ReadThumbnailList(*forms[2]), (std::vector<std::string>{"7", "2"}));

  // A stray text child is loaded as its own document, which fails, so each list reader throws the
  // load's exception.
  for (const auto& read : std::vector<std::function<void()>>{
           [] { ReadCanfieldPatients("<patients>stray<patient/></patients>"); },
           [] { ReadCanfieldPatientImages("<patientImages><patientImage/>stray</patientImages>"); },
           [] { ReadThumbnailList("<T>stray</T>"); }}) {
    EXPECT_NE(ExceptionText(read).find("The document could not be loaded"), std::string::npos);
  }
}

TEST(RecordReaders, ImagesKeepTheirIdsQualityAndBitmaps) {
  const size_t handles = GdiLiveHandleCount();
  {
    std::vector<CCanfieldPatientImage> sent(2);
    for (int i = 0; i < 2; ++i) {
      sent[i].patientID = "17";
      sent[i].thumbnailID = std::to_string(100 + i);
      sent[i].quality = 2 + i;
      sent[i].SetBitmap(MakePatternedBitmap(5 + i, 3, i == 0 ? 8 : 24));
    }
    // The images read back have new handles of their own, each with the same packed bytes as the
    // one sent.
    const std::vector<CCanfieldPatientImage> read = ReadCanfieldPatientImages(WritePatientImagesXml(sent));
    ASSERT_EQ(read.size(), 2u);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(read[i].patientID, "17");
      EXPECT_EQ(read[i].thumbnailID, std::to_string(100 + i));
      EXPECT_EQ(read[i].quality, 2 + i);
      ASSERT_NE(read[i].GetBitmap(), nullptr);
      EXPECT_NE(read[i].GetBitmap(), sent[i].GetBitmap());
      EXPECT_EQ(PackedBitmapBytes(read[i].GetBitmap()), PackedBitmapBytes(sent[i].GetBitmap()));
    }
    // A list element with only whitespace gives no images.
    EXPECT_TRUE(ReadCanfieldPatientImages("<patientImages>\n</patientImages>").empty());

    // Written in pieces: the same text, each bitmap let go once written.
    const std::string whole = WritePatientImagesXml(sent);
    std::string pieces;
    size_t bitmaps = 0;
    // The pieced writer sends XML text and packed bytes separately; encoding the packed bytes here
    // and joining everything must rebuild the whole text.
    WritePatientImagesXml(
        sent, [&](const std::string& xml) { pieces += xml; },
        [&](const BYTE* bytes, size_t length) {
          pieces += CBase64::Encode(bytes, length, false);
          ++bitmaps;
        });
    EXPECT_EQ(pieces, whole);
    EXPECT_EQ(bitmaps, 2u);
    // Each bitmap is deleted once its form is written, so the records sent no longer hold one.
    EXPECT_EQ(sent[0].GetBitmap(), nullptr);
    EXPECT_EQ(sent[1].GetBitmap(), nullptr);
  }
  // Every bitmap read or sent was deleted with its record, and those the pieced writer wrote were
  // deleted as they went.
  EXPECT_EQ(GdiLiveHandleCount(), handles);  // every bitmap read went with its record
}

TEST(RecordReaders, ImageBitmapsThatDoNotUnpackLeaveNone) {
  const size_t handles = GdiLiveHandleCount();
  HBITMAP source = MakePatternedBitmap(4, 4, 24);
  const std::vector<BYTE> packed = PackedBitmapBytes(source);
  DeleteObject(source);
  std::vector<BYTE> version2 = packed;
  version2[0] = 2;
  // Dropping the last byte leaves the pixels one byte short, which the reader must refuse.
  const std::vector<BYTE> cutShort(packed.begin(), packed.end() - 1);

  struct Case {
    const char* what;
    std::string bitmap;
    bool kept;
  };
  const Case cases[] = {
      {"whole", PackedBase64(packed), true},
      {"one byte short of its pixels", PackedBase64(cutShort), false},
      {"version 2", PackedBase64(version2), false},
      {"garbage", "not base64 at all", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The Quality element is spelled with a capital Q, read anyway since names are matched
    // regardless of case.
    const CCanfieldPatientImage image = ReadCanfieldPatientImage(
        "<patientImage><patientID>1</patientID><bitmap>" + c.bitmap + "</bitmap><Quality>4</Quality></patientImage>");
    EXPECT_EQ(image.patientID, "1");
    EXPECT_EQ(image.thumbnailID, "-1");
    EXPECT_EQ(image.quality, 4);
    // A refused bitmap affects only the bitmap; the IDs and quality are read as usual.
    EXPECT_EQ(image.GetBitmap() != nullptr, c.kept);
  }
  // A second bitmap element replaces the first, which is deleted; a refused one leaves none.
  const std::string two = "<patientImage><bitmap>" + PackedBase64(packed) + "</bitmap><bitmap>" +
                          PackedBase64(cutShort) + "</bitmap></patientImage>";
  // The good first bitmap is deleted when the second element comes, and the refused second leaves
  // none, so the record ends with no bitmap.
  EXPECT_EQ(ReadCanfieldPatientImage(two).GetBitmap(), nullptr);
  const CCanfieldPatientImage none = ReadCanfieldPatientImage("");
  EXPECT_EQ(none.patientID, "-1");
  EXPECT_EQ(none.quality, 0);
  // No handle remains from the accepted bitmaps, the replaced one included.
  EXPECT_EQ(GdiLiveHandleCount(), handles);
}

TEST(RecordReaders, LegacyReturnInfoReadsCompatibilityLeniently) {
  LegacyReturnInfo sent;
  sent.Message = "Mirror 6.1 <ok>";
  sent.MajorVersion = 6;
  sent.MinorVersion = 1;
  sent.IsCompatible = TRUE;
  const LegacyReturnInfo read = ReadLegacyReturnInfo(WriteLegacyReturnInfoXml(sent));
  EXPECT_EQ(read.Message, sent.Message);
  EXPECT_EQ(read.MajorVersion, 6);
  EXPECT_EQ(read.MinorVersion, 1);
  EXPECT_EQ(read.IsCompatible, TRUE);

  // AsBool on the texts: " false" is true because its first character that counts is the space,
  // which is not F or N; "00n" skips its zeros and reaches n, so false; the empty text is false.
  const std::pair<const char*, BOOL> compatible[] = {
      {"true", TRUE}, {"1", TRUE},    {"Yes", TRUE}, {" false", TRUE}, {"false", FALSE},
      {"0", FALSE},   {"00n", FALSE}, {"No", FALSE}, {"", FALSE},
  };
  for (const auto& [text, expected] : compatible) {
    SCOPED_TRACE(text);
    const LegacyReturnInfo info =
        ReadLegacyReturnInfo(std::string("<LegacyReturnInfo><isCompatible>") + text +
                             "</isCompatible><MAJORVERSION>7x</MAJORVERSION></LegacyReturnInfo>");
    EXPECT_EQ(info.IsCompatible, expected);
    // The test expects 7 from "7x", the leading digits; MinorVersion and Message, having no
    // element, keep their defaults.
    EXPECT_EQ(info.MajorVersion, 7);
    EXPECT_EQ(info.MinorVersion, -1);
    EXPECT_EQ(info.Message, "");
  }
  // An empty text gives the default record, with the version still -1.
  EXPECT_EQ(ReadLegacyReturnInfo("").MajorVersion, -1);
}

TEST(AsBool, TypesAndTexts) {
  auto text = [](const char* t) { return MakeVariantText(t); };
  // A tab is one of the skipped control characters, so "\t1" decides on '1'; "0x" skips the zero
  // and reaches 'x', which counts as true.
  for (const char* t : {"true", "1", "Yes", " false", "T", "y", "\t1", "0x"}) {
    SCOPED_TRACE(t);
    EXPECT_TRUE(AsBool(text(t)));
  }
  // "\r\n0" and "000" reach nothing but skipped characters and zeros, so nothing marks them true.
  for (const char* t : {"false", "0", "00n", "No", "", "\r\n0", "F", "000"}) {
    SCOPED_TRACE(t);
    EXPECT_FALSE(AsBool(text(t)));
  }
  VARIANT v;
  // Bits past a type's width are ignored: VT_I1 with 0x100 and VT_I2 with 0x10000 see a zero,
  // while VT_I8 sees bit 40; the bits of 1.0 under VT_R8, and VT_DATE, are false because only
  // integers and booleans count.
  const std::tuple<VARTYPE, uint64_t, bool> numbers[] = {
      {VT_I1, 0x100, false},     {VT_UI1, 1, true},           {VT_I2, 0x10000, false},
      {VT_BOOL, 0xFFFF, true},   {VT_I4, 0x100000000, false}, {VT_UINT, 2, true},
      {VT_I8, 1ull << 40, true}, {VT_UI8, 0, false},          {VT_R8, 0x3FF0000000000000, false},
      {VT_EMPTY, 1, false},      {VT_NULL, 1, false},         {VT_DATE, 1, false},
  };
  for (const auto& [vt, bits, expected] : numbers) {
    SCOPED_TRACE(vt);
    // All eight bytes of the union are written, so only the width that belongs to vt can decide
    // the result.
    v.vt = vt;
    v.ullVal = bits;
    EXPECT_EQ(AsBool(v), expected);
  }
}

}  // namespace
