// Tests of the answer decoder: the element table, the answer-file rules, the list and record readers and AsBool.
#include "tools/zqwtsvirtualchannel/vtsclistener.h"

#include <gtest/gtest.h>

#include <functional>

#include "libraries/errors/zqexception_testing.h"
#include "libraries/zqdatautilitieslib/base64.h"
#include "libraries/zqsystemutilitieslib/bitmaputils.h"
#include "libraries/zqsystemutilitieslib/bitmaputils_testing.h"
#include "platform/com/comerror.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/mfc/cfileexception.h"

namespace {

using Parameters = std::map<std::string, std::string>;

std::string Base64(const std::string& bytes) {
  return CBase64::Encode(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), false);
}

std::shared_ptr<void> Decode(const std::string& element, const Parameters& parameters,
                             const SentFilePaths* paths = nullptr) {
  std::shared_ptr<void> answer = std::make_shared<int>(42);  // must be replaced
  CZqVTSCListener().DecodeSoapMessage(answer, element, parameters, paths);
  return answer;
}

TEST(ResponseDecoder, BoolAnswersReadExactlyTrueOrFalse) {
  const std::pair<const char*, const char*> elements[] = {
      {"MSWordInstalledResponse", "isInstalled"},
      {"OpenTemplateResponse", "openTemplateResult"},
      {"OpenDocumentResponse", "openDocumentResult"},
      {"PrintFileResponse", "printFileResult"},
      {"CanfieldInitializeResponse", "canfieldInitializeResult"},
      {"GetLegacySettingResponse", "getLegacySettingResult"},
      {"ShowMirrorResponse", "showMirrorResult"},
      {"OpenMirrorResponse", "openMirrorResult"},
      {"OpenChartResponse", "openChartResult"},
      {"CloseMirrorResponse", "closeMirrorResult"},
      {"SavePatientResponse", "savePatientResult"},
      {"LaunchUrlResponse", "LaunchUrlResult"},
  };
  for (const auto& entry : elements) {
    // Named copies: clang 14 cannot capture structured bindings in the lambdas below.
    const auto& element = entry.first;
    const auto& child = entry.second;
    SCOPED_TRACE(element);
    EXPECT_EQ(*std::static_pointer_cast<int>(Decode(element, {{child, "true"}})), 1);
    EXPECT_EQ(*std::static_pointer_cast<int>(Decode(element, {{child, "false"}})), 0);
    EXPECT_EQ(ExceptionText([&] { Decode(element, {{child, "True"}}); }), "Unexpected bool XML string: True");
    EXPECT_EQ(ExceptionText([&] { Decode(element, {}); }), "Unexpected bool XML string: ");
  }
}

TEST(ResponseDecoder, TextAndListAnswers) {
  EXPECT_EQ(*std::static_pointer_cast<std::string>(
                Decode("GetAllDocumentTextResponse", {{"documentText64", Base64(std::string("Dear\0rest", 9))}})),
            "Dear");
  EXPECT_EQ(*std::static_pointer_cast<std::string>(Decode("LoadThumbnailResponse", {{"loadThumbnailResult", "QUJD"}})),
            "QUJD");
  EXPECT_EQ(*std::static_pointer_cast<std::string>(
                Decode("LoadPrimaryThumbnailResponse", {{"loadPrimaryThumbnailResult", "RA=="}})),
            "RA==");

  auto fields = std::static_pointer_cast<CStringSortedArrayNoCase>(
      Decode("LoadTemplateMergeFieldsResponse", {{"fields", "<Fields><F>Age</F><F>Name</F><F>name</F></Fields>"}}));
  // The names stay as sent: no duplicate check (see fieldlist_unittest.cpp).
  ASSERT_EQ(fields->GetSize(), 3);
  EXPECT_EQ(fields->GetAt(0), "Age");
  EXPECT_EQ(fields->GetAt(1), "Name");
  EXPECT_EQ(fields->GetAt(2), "name");
  EXPECT_EQ(
      std::static_pointer_cast<CStringSortedArrayNoCase>(Decode("LoadTemplateMergeFieldsResponse", {{"fields", ""}}))
          ->GetSize(),
      0);

  auto thumbnails = std::static_pointer_cast<std::vector<std::string>>(
      Decode("LoadThumbnailsResponse",
             {{"loadThumbnailsResult", "<T><Thumbnail><Id>7</Id></Thumbnail><Thumbnail>x</Thumbnail></T>"}}));
  EXPECT_EQ(*thumbnails, (std::vector<std::string>{"7", "x"}));
  EXPECT_TRUE(std::static_pointer_cast<std::vector<std::string>>(
                  Decode("LoadThumbnailsResponse", {{"loadThumbnailsResult", ""}}))
                  ->empty());

  EXPECT_NE(ExceptionText([] {
              Decode("LoadTemplateMergeFieldsResponse", {{"fields", "<open>"}});
            }).find("The document could not be loaded"),
            std::string::npos);
  // Unknown elements, and elements of other casing, give an empty answer.
  EXPECT_EQ(Decode("NoSuchResponse", {{"x", "true"}}), nullptr);
  EXPECT_EQ(Decode("openDocumentResponse", {{"openDocumentResult", "true"}}), nullptr);
}

CCanfieldPatient SamplePatient() {
  CCanfieldPatient p;
  p.ID = "17";
  p.LastName = "O'Brien & <Sons>";
  p.FirstName = "Ann";
  p.MI = "Q";
  p.Address1 = "1 Main St";
  p.Address2 = "Apt \xe9";  // Windows-1252 e acute
  p.City = "Springfield";
  p.State = "IL";
  p.PostalCode = "62701";
  p.Phone = "555-0100";
  p.Phone2 = "555-0101";
  p.DOB = 45000.5;
  p.Gender = "F";
  p.AltID = "A-9";
  p.SSN = "123-45-6789";
  p.DateCreated = 44000.25;
  p.ThumbnailCount = 3;
  return p;
}

void ExpectSamePatient(const CCanfieldPatient& a, const CCanfieldPatient& b) {
  EXPECT_EQ(WritePatientRecordXml(a), WritePatientRecordXml(b));
}

TEST(RecordReaders, PatientFromItsWrittenFormAndByCaselessBaseNames) {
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.xml);
    const CCanfieldPatient p = ReadCanfieldPatient(c.xml);
    EXPECT_EQ(p.ID, c.id);
    EXPECT_EQ(p.LastName, c.lastName);
    EXPECT_EQ(p.DOB, c.dob);
    EXPECT_EQ(p.ThumbnailCount, c.thumbnails);
  }

  try {
    ReadCanfieldPatient("<patient><DOB>soon</DOB></patient>");
    ADD_FAILURE() << "a date that is no number was read";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), DISP_E_TYPEMISMATCH);
  }
  EXPECT_NE(ExceptionText([] { ReadCanfieldPatient("<patient>"); }).find("The document could not be loaded"),
            std::string::npos);
}

TEST(RecordReaders, PatientListReadsEachChildInOrder) {
  CCanfieldPatient second = SamplePatient();
  second.ID = "18";
  const std::string list = "<patients>\n" + WritePatientRecordXml(SamplePatient()) + WritePatientRecordXml(second) +
                           "<patient><ID>19</ID></patient></patients>";
  const std::vector<CCanfieldPatient> patients = ReadCanfieldPatients(list);
  ASSERT_EQ(patients.size(), 3u);
  ExpectSamePatient(patients[0], SamplePatient());
  ExpectSamePatient(patients[1], second);
  EXPECT_EQ(patients[2].ID, "19");
  EXPECT_EQ(patients[2].ThumbnailCount, -1);
  EXPECT_TRUE(ReadCanfieldPatients("").empty());
  EXPECT_TRUE(ReadCanfieldPatients("<patients/>").empty());
}

HBITMAP MakeBitmap(int width, int height, int bitCount) {
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, static_cast<WORD>(bitCount), BI_RGB, 0, 0, 0, 0, 0};
  for (int i = 0; i < 256; ++i)
    info.bmiColors[i] = RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(255 - i), static_cast<BYTE>(i * 7), 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits);
  const size_t stride = static_cast<size_t>(DibStride(width, bitCount));
  for (size_t i = 0; i < stride * height; ++i)
    static_cast<BYTE*>(bits)[i] = static_cast<BYTE>(i * 29 + 5);
  return bitmap;
}

std::string PackedBase64(const std::vector<BYTE>& packed) {
  return CBase64::Encode(packed.data(), packed.size(), false);
}

TEST(RecordReaders, ImagesKeepTheirIdsQualityAndBitmaps) {
  const size_t handles = GdiLiveHandleCount();
  {
    std::vector<CCanfieldPatientImage> sent(2);
    for (int i = 0; i < 2; ++i) {
      sent[i].patientID = "17";
      sent[i].thumbnailID = std::to_string(100 + i);
      sent[i].quality = 2 + i;
      sent[i].SetBitmap(MakeBitmap(5 + i, 3, i == 0 ? 8 : 24));
    }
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
    EXPECT_TRUE(ReadCanfieldPatientImages("<patientImages>\n</patientImages>").empty());
  }
  EXPECT_EQ(GdiLiveHandleCount(), handles);  // every bitmap read went with its record
}

TEST(RecordReaders, ImageBitmapsThatDoNotUnpackLeaveNone) {
  const size_t handles = GdiLiveHandleCount();
  HBITMAP source = MakeBitmap(4, 4, 24);
  const std::vector<BYTE> packed = PackedBitmapBytes(source);
  DeleteObject(source);
  std::vector<BYTE> version2 = packed;
  version2[0] = 2;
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
    const CCanfieldPatientImage image = ReadCanfieldPatientImage(
        "<patientImage><patientID>1</patientID><bitmap>" + c.bitmap + "</bitmap><Quality>4</Quality></patientImage>");
    EXPECT_EQ(image.patientID, "1");
    EXPECT_EQ(image.thumbnailID, "-1");
    EXPECT_EQ(image.quality, 4);
    EXPECT_EQ(image.GetBitmap() != nullptr, c.kept);
  }
  // A second bitmap element replaces the first, which is deleted; a refused one leaves none.
  const std::string two = "<patientImage><bitmap>" + PackedBase64(packed) + "</bitmap><bitmap>" +
                          PackedBase64(cutShort) + "</bitmap></patientImage>";
  EXPECT_EQ(ReadCanfieldPatientImage(two).GetBitmap(), nullptr);
  const CCanfieldPatientImage none = ReadCanfieldPatientImage("");
  EXPECT_EQ(none.patientID, "-1");
  EXPECT_EQ(none.quality, 0);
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
    EXPECT_EQ(info.MajorVersion, 7);
    EXPECT_EQ(info.MinorVersion, -1);
    EXPECT_EQ(info.Message, "");
  }
  EXPECT_EQ(ReadLegacyReturnInfo("").MajorVersion, -1);
}

TEST(ResponseDecoder, ImagingAnswersReadTheirRecords) {
  const std::string patient = WritePatientRecordXml(SamplePatient());
  for (const auto& [element, child] :
       std::vector<std::pair<std::string, std::string>>{{"CreatePatientResponse", "createPatientResult"},
                                                        {"GetPatientResponse", "getPatientResult"},
                                                        {"LoadPatientResponse", "loadPatientResult"}}) {
    SCOPED_TRACE(element);
    ExpectSamePatient(*std::static_pointer_cast<CCanfieldPatient>(Decode(element, {{child, patient}})),
                      SamplePatient());
    EXPECT_EQ(std::static_pointer_cast<CCanfieldPatient>(Decode(element, {}))->ID, "-1");
  }
  const auto list = std::static_pointer_cast<std::vector<CCanfieldPatient>>(
      Decode("GetPatientListResponse", {{"getPatientListResult", "<patients>" + patient + "</patients>"}}));
  ASSERT_EQ(list->size(), 1u);
  ExpectSamePatient(list->front(), SamplePatient());

  const auto images = std::static_pointer_cast<std::vector<CCanfieldPatientImage>>(
      Decode("LoadAllImagesResponse",
             {{"loadAllImagesResult",
               "<patientImages><patientImage><thumbnailID>8</thumbnailID></patientImage></patientImages>"}}));
  ASSERT_EQ(images->size(), 1u);
  EXPECT_EQ(images->front().thumbnailID, "8");
  // The worker always wraps its images, so an empty result is text that does not load.
  EXPECT_NE(ExceptionText([] { Decode("LoadAllImagesResponse", {}); }).find("The document could not be loaded"),
            std::string::npos);

  const auto info = std::static_pointer_cast<LegacyReturnInfo>(
      Decode("IsLinkCompatibleResponse",
             {{"isLinkCompatibleResult", "<LegacyReturnInfo><IsCompatible>true</IsCompatible></LegacyReturnInfo>"}}));
  EXPECT_EQ(info->IsCompatible, TRUE);
}

class AnswerFiles : public ::testing::Test {
 protected:
  ScratchFolder scratch;
  const std::string sent = scratch / "sent.doc";
  const std::string other = scratch / "other.doc";

  SentFilePaths Sent() const {
    SentFilePaths paths;
    paths.Consider("documentFilePath", sent.c_str());
    paths.Consider("documentBytes", other.c_str());  // not a path parameter
    return paths;
  }
  static Parameters File(const std::string& path, const std::string& bytes) {
    return {{"filePath", path}, {"fileData", Base64(bytes)}, {"mergeResult", "true"}};
  }
};

TEST_F(AnswerFiles, CallAnswersWriteOnlyToPathsTheCallSent) {
  const SentFilePaths paths = Sent();
  EXPECT_EQ(*std::static_pointer_cast<int>(Decode("MergeResponse", File(sent, "merged"), &paths)), 1);
  EXPECT_EQ(ScratchFolder::Read(sent), "merged");
  EXPECT_EQ(Decode("CreateNewDocumentResponse", File(sent, "new"), &paths), nullptr);
  EXPECT_EQ(ScratchFolder::Read(sent), "new");

  for (const char* element : {"MergeResponse", "CreateNewDocumentResponse", "CreateTemplateResponse", "SaveDocument"}) {
    SCOPED_TRACE(element);
    EXPECT_EQ(ExceptionText([&] { Decode(element, File(other, "x"), &paths); }),
              "Answer file path " + other + " was not sent by this call");
  }
  EXPECT_FALSE(std::filesystem::exists(other));
}

TEST_F(AnswerFiles, SaveDocumentWithoutCallWritesOnlyWhereThisProcessSent) {
  EXPECT_EQ(Decode("SaveDocument", File(sent, "early")), nullptr);
  EXPECT_FALSE(std::filesystem::exists(sent));  // nobody sent it yet: ignored, no error

  RememberSentFilePaths(Sent());
  EXPECT_EQ(Decode("SaveDocument", File(sent, "saved")), nullptr);
  EXPECT_EQ(ScratchFolder::Read(sent), "saved");
  // Only SaveDocument may come without a call.
  EXPECT_EQ(*std::static_pointer_cast<int>(Decode("MergeResponse", File(sent, "merged"))), 1);
  EXPECT_EQ(ScratchFolder::Read(sent), "saved");
  EXPECT_EQ(Decode("SaveDocument", File(other, "x")), nullptr);
  EXPECT_FALSE(std::filesystem::exists(other));
}

TEST_F(AnswerFiles, UnwritableAllowedPathThrowsTheFileException) {
  SentFilePaths paths;
  const std::string inMissingFolder = scratch / "missing/sent.doc";
  paths.Consider("saveFilePath", inMissingFolder.c_str());
  EXPECT_THROW(Decode("SaveDocument", File(inMissingFolder, "x"), &paths), CFileException);
}

TEST(AsBool, TypesAndTexts) {
  auto text = [](const char* t) { return MakeVariantText(t); };
  for (const char* t : {"true", "1", "Yes", " false", "T", "y", "\t1", "0x"}) {
    SCOPED_TRACE(t);
    EXPECT_TRUE(AsBool(text(t)));
  }
  for (const char* t : {"false", "0", "00n", "No", "", "\r\n0", "F", "000"}) {
    SCOPED_TRACE(t);
    EXPECT_FALSE(AsBool(text(t)));
  }
  VARIANT v;
  const std::tuple<VARTYPE, uint64_t, bool> numbers[] = {
      {VT_I1, 0x100, false},     {VT_UI1, 1, true},           {VT_I2, 0x10000, false},
      {VT_BOOL, 0xFFFF, true},   {VT_I4, 0x100000000, false}, {VT_UINT, 2, true},
      {VT_I8, 1ull << 40, true}, {VT_UI8, 0, false},          {VT_R8, 0x3FF0000000000000, false},
      {VT_EMPTY, 1, false},      {VT_NULL, 1, false},         {VT_DATE, 1, false},
  };
  for (const auto& [vt, bits, expected] : numbers) {
    SCOPED_TRACE(vt);
    v.vt = vt;
    v.ullVal = bits;
    EXPECT_EQ(AsBool(v), expected);
  }
}

}  // namespace
