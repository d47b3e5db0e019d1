// Tests of the imaging records: exact XML texts, the forms as Python's XML parser reads them, bitmaps through base64.
#include "libraries/zqcanfieldlinklib/canfieldrecords.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <cstdio>
#include <cstring>
#include <functional>

#include "libraries/zqcanfieldlinklib/canfieldlinkinterfaces.h"
#include "libraries/zqdatautilitieslib/base64.h"
#include "libraries/zqsystemutilitieslib/bitmaputils.h"
#include "libraries/zqsystemutilitieslib/bitmaputils_testing.h"
#include "platform/file/scratchfolder_testing.h"
#include "testing/processrunner/processrunner_testing.h"

namespace {

// A patient that answers from a record.
class FakePatient : public IZqCanfieldLinkPatient {
 public:
  FakePatient(CCanfieldPatient record, bool hasData) : r(std::move(record)), data(hasData) {}
  LONG Save() override { return 0; }
  void Load() override {}
  std::vector<std::string> LoadThumbnails() override { return {}; }
  std::vector<CCanfieldPatientImage> LoadAllImages() override { return {}; }
  HBITMAP LoadPrimaryThumbnail(LONG) override { return nullptr; }
  HBITMAP LoadThumbnail(LONG, LONG) override { return nullptr; }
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
  double GetDateCreated() override { return r.DateCreated; }
  LONG GetThumbnailCount() override { return r.ThumbnailCount; }
  bool HasData() override { return data; }
  void SetFromRecord(const CCanfieldPatient& record) override { r = record; }

 private:
  CCanfieldPatient r;
  bool data;
};

class FakeList : public IZqCanfieldLinkPatientList {
 public:
  explicit FakeList(std::vector<boost::shared_ptr<IZqCanfieldLinkPatient>> patients) : p(std::move(patients)) {}
  boost::shared_ptr<IZqCanfieldLinkPatient> GetPatient(const char*) override { return {}; }
  boost::shared_ptr<IZqCanfieldLinkPatient> GetPatientAt(LONG i) override { return p.at(i); }
  LONG GetCount() override { return static_cast<LONG>(p.size()); }

 private:
  std::vector<boost::shared_ptr<IZqCanfieldLinkPatient>> p;
};

CCanfieldPatient IdAndFirstName() {
  CCanfieldPatient record;
  record.ID = "17";
  record.FirstName = "Ann";
  return record;
}

const char kDefaultPatientForm[] =
    "<patient>\n<ID>17</ID>\n<FirstName>Ann</FirstName>\n<LastName></LastName>\n<MI></MI>\n<Address1></Address1>\n"
    "<Address2></Address2>\n<City></City>\n<State></State>\n<PostalCode></PostalCode>\n<Phone></Phone>\n"
    "<Phone2></Phone2>\n<DOB>0.000000</DOB>\n<Gender></Gender>\n<AltID></AltID>\n<SSN></SSN>\n"
    "<DateCreated>0.000000</DateCreated>\n<ThumbnailCount>-1</ThumbnailCount>\n</patient>";

HBITMAP MakeBitmap(int width, int height, int bitCount) {
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, static_cast<WORD>(bitCount), BI_RGB, 0, 0, 0, 0, 0};
  for (int i = 0; i < 256; ++i)
    info.bmiColors[i] = RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(255 - i), static_cast<BYTE>(i * 7), 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits);
  const size_t stride = static_cast<size_t>(DibStride(width, bitCount));
  const size_t used = (static_cast<size_t>(width) * bitCount + 7) / 8;
  for (int y = 0; y < height; ++y)
    for (size_t b = 0; b < used; ++b)
      static_cast<BYTE*>(bits)[y * stride + b] = static_cast<BYTE>(y * 13 + b * 29 + 5);
  return bitmap;
}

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
  noQuality.SetBitmap(MakeBitmap(1, 1, 24));
  LegacyReturnInfo compatible{"ok & fine", 7, 2, TRUE};
  auto noData = boost::make_shared<FakePatient>(IdAndFirstName(), false);
  auto withData = boost::make_shared<FakePatient>(IdAndFirstName(), true);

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
  for (const Case& c : cases) {
    const std::string text = c.write();
    if (c.contains)
      EXPECT_NE(text.find(c.expected), std::string::npos) << c.what << ": " << text;
    else
      EXPECT_EQ(text, c.expected) << c.what;
  }
}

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
  image.SetBitmap(MakeBitmap(3, 2, 8));
  std::vector<CCanfieldPatientImage> images;
  images.push_back(std::move(image));
  CCanfieldPatientImage second;
  images.push_back(std::move(second));
  LegacyReturnInfo info{tricky, 6, 1, TRUE};

  ScratchFolder folder;
  const std::vector<std::string> files = {
      folder.Write("patient.xml", WritePatientXml(patient)),
      folder.Write("list.xml", WritePatientListXml(boost::make_shared<FakeList>(
                                   std::vector<boost::shared_ptr<IZqCanfieldLinkPatient>>{patient}))),
      folder.Write("image.xml", WritePatientImageXml(images[0])),
      folder.Write("images.xml", WritePatientImagesXml(images)),
      folder.Write("legacy.xml", WriteLegacyReturnInfoXml(info)),
  };
  auto patientLines = [&](const std::string& path) {
    return path + "/ID=17\n" + path + "/FirstName=Ann\n" + path + "/LastName=" + trickyUtf8 + "\n" + path + "/MI=\n" +
           path + "/Address1=\n" + path + "/Address2=\n" + path + "/City=\n" + path + "/State=\n" + path +
           "/PostalCode=\n" + path + "/Phone=\n" + path + "/Phone2=\n" + path + "/DOB=45000.500000\n" + path +
           "/Gender=\n" + path + "/AltID=\n" + path + "/SSN=\n" + path + "/DateCreated=0.000000\n" + path +
           "/ThumbnailCount=-1\n";
  };
  const std::string bitmap =
      "bitmap=packed version=1 biSize=40 width=3 height=2 planes=1 bitCount=8 compression=0 sizeImage=8 n=256 "
      "bits=8 length=1084\n";
  auto imageLines = [&](const std::string& path) {
    return path + "/patientID=" + trickyUtf8 + "\n" + path + "/thumbnailID=t9\n" + path + "/quality=1\n" + path + "/" +
           bitmap;
  };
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

TEST(CanfieldBitmaps, Base64RoundTripKeepsSizeDepthPaletteAndPixels) {
  const size_t start = GdiLiveHandleCount();
  for (int bitCount : {1, 4, 8, 16, 24, 32}) {
    HBITMAP bitmap = MakeBitmap(7, 3, bitCount);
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
  HBITMAP small = MakeBitmap(1, 1, 24);
  std::vector<BYTE> version2 = PackedBitmapBytes(small);
  DeleteObject(small);
  version2[0] = 2;
  for (const std::string& text :
       {std::string(), std::string("not base64 at all"), CBase64::Encode(version2.data(), version2.size(), false)})
    EXPECT_EQ(Base64ToBitmap(text), nullptr);
  EXPECT_EQ(BitmapToBase64(nullptr), "");
  EXPECT_EQ(GdiLiveHandleCount(), start);
}

TEST(CanfieldPatientImage, OwnsItsBitmapThroughMovesAndReplacements) {
  const size_t start = GdiLiveHandleCount();
  {
    std::vector<CCanfieldPatientImage> images;
    for (int i = 0; i < 3; ++i) {
      CCanfieldPatientImage image;
      image.SetBitmap(MakeBitmap(2, 2, 24));
      images.push_back(std::move(image));  // the vector grows: moves again
      EXPECT_EQ(image.GetBitmap(), nullptr);
    }
    EXPECT_EQ(GdiLiveHandleCount(), start + 3);
    images[0].SetBitmap(MakeBitmap(1, 1, 8));  // the old one is deleted
    EXPECT_EQ(GdiLiveHandleCount(), start + 3);
    images[1].SetBitmap(reinterpret_cast<HBITMAP>(intptr_t{-1}));  // not taken; the old one goes
    EXPECT_EQ(images[1].GetBitmap(), nullptr);
    EXPECT_EQ(GdiLiveHandleCount(), start + 2);
    images[2].SetBitmap(images[2].GetBitmap());  // the same bitmap is kept
    EXPECT_EQ(GdiLiveHandleCount(), start + 2);
    images[1] = std::move(images[0]);
    EXPECT_EQ(images[0].GetBitmap(), nullptr);
    EXPECT_EQ(GdiLiveHandleCount(), start + 2);
  }
  EXPECT_EQ(GdiLiveHandleCount(), start);
}

}  // namespace
