// Tests of the answer decoder: the element table and the answer-file rules.
#include "tools/zqwtsvirtualchannel/vtsclistener.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "libraries/errors/zqexception_testing.h"
#include "libraries/zqcanfieldlinklib/canfieldrecords_testing.h"
#include "libraries/zqdatautilitieslib/base64.h"
#include "libraries/zqsystemutilitieslib/bitmaputils.h"
#include "libraries/zqsystemutilitieslib/bitmaputils_testing.h"
#include "libraries/zqwtsvirtualchannelutilslib/soappieces.h"
#include "platform/com/comerror.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/mfc/cfileexception.h"
#include "platform/process/processrunner_testing.h"
#include "tools/zqwtsvirtualchannel/channellog_testing.h"

namespace {

// The decoder logs the answers it ignores; those lines are nobody's here, and
// a test program never writes into the folder it was started in.
const ScopedSilentChannelLog g_silentChannelLog;

using Parameters = std::map<std::string, std::string>;

std::string Base64(const std::string& bytes) {
  return CBase64::Encode(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), false);
}

std::shared_ptr<void> Decode(const std::string& element, const Parameters& parameters,
                             const AnsweredCall* call = nullptr) {
  std::shared_ptr<void> answer = std::make_shared<int>(42);  // must be replaced
  CZqVTSCListener().DecodeSoapMessage(answer, element, parameters, call);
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
  const std::string merge = "Merge";
  const AnsweredCall call{merge, paths};
  EXPECT_EQ(*std::static_pointer_cast<int>(Decode("MergeResponse", File(sent, "merged"), &call)), 1);
  EXPECT_EQ(ScratchFolder::Read(sent), "merged");
  EXPECT_EQ(Decode("CreateNewDocumentResponse", File(sent, "new"), &call), nullptr);
  EXPECT_EQ(ScratchFolder::Read(sent), "new");

  for (const char* element : {"MergeResponse", "CreateNewDocumentResponse", "CreateTemplateResponse", "SaveDocument"}) {
    SCOPED_TRACE(element);
    EXPECT_EQ(ExceptionText([&] { Decode(element, File(other, "x"), &call); }),
              "Answer file path " + other + " was not sent by this call");
  }
  EXPECT_FALSE(std::filesystem::exists(other));
}

// While one lives, this process may write no file beyond limit bytes: a
// write past it fails (EFBIG) as on a full disk, instead of ending the process.
class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &m_previous);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &m_previousAction);
    const rlimit lowered = {limit, m_previous.rlim_max};
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~ScopedFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &m_previous);
    sigaction(SIGXFSZ, &m_previousAction, nullptr);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  rlimit m_previous{};
  struct sigaction m_previousAction {};
};

// A file already at the path is replaced only by a decode that completed and
// gave bytes: an empty file (a CreateNewDocument whose Word failed silently)
// or a decode whose writes fail half-way leaves it byte for byte, with no new
// file left beside it; the replacement keeps the old file's permission bits.
TEST_F(AnswerFiles, AFileIsReplacedOnlyByAWholeNonEmptyDecode) {
  const SentFilePaths paths = Sent();
  const std::string method = "CreateNewDocument";
  const AnsweredCall call{method, paths};
  const std::string old("old letter\r\n\0\xff", 14);
  struct Case {
    const char* name;
    std::string fileData;
    bool spooled;          // decoded as the answer loaded, into a spool
    rlim_t fileSizeLimit;  // 0: none
    std::string after;
  };
  // Three decoder pieces, the first of which fits under the limit.
  const std::string large(3 * 1024 * 1024, 'a');
  const Case cases[] = {
      {"empty", "", false, 0, old},
      {"empty, spooled", "", true, 0, old},
      {"writes failing half-way", Base64(large), false, 1024 * 1024 + 1, old},
      {"writes failing half-way, spooled", Base64(large), true, 1024 * 1024 + 1, old},
      {"whole", Base64("new letter"), false, 0, "new letter"},
      {"whole and large, spooled", Base64(large), true, 0, large},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch.Write("sent.doc", old);
    chmod(sent.c_str(), 0640);
    ZqVirtualChannel::SpooledFile spool;
    ASSERT_TRUE(spool.AppendBase64(c.fileData) && spool.FinishBase64());
    const ScopedAnswerFileData spooled(c.spooled ? &spool : nullptr);
    const Parameters parameters{{"filePath", sent}, {"fileData", c.spooled ? "" : c.fileData}};
    if (c.fileSizeLimit != 0) {
      const ScopedFileSizeLimit limit(c.fileSizeLimit);
      EXPECT_THROW(Decode("CreateNewDocumentResponse", parameters, &call), CFileException);
    } else {
      EXPECT_EQ(Decode("CreateNewDocumentResponse", parameters, &call), nullptr);
    }
    EXPECT_TRUE(ScratchFolder::Read(sent) == c.after);
    struct stat info {};
    ASSERT_EQ(stat(sent.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    // Nothing left beside it (the spool's private folder aside).
    for (const auto& entry : std::filesystem::directory_iterator(scratch.Path()))
      EXPECT_TRUE(entry.path() == sent || entry.is_directory()) << entry.path();
  }
  // Where no file was, an empty answer makes the empty file.
  const std::string newPath = scratch / "new.doc";
  SentFilePaths newPaths;
  newPaths.Consider("saveFilePath", newPath.c_str());
  const AnsweredCall newCall{method, newPaths};
  EXPECT_EQ(Decode("CreateNewDocumentResponse", {{"filePath", newPath}, {"fileData", ""}}, &newCall), nullptr);
  EXPECT_TRUE(std::filesystem::exists(newPath));
  EXPECT_EQ(ScratchFolder::Read(newPath), "");
}

// A call keeps only its own method's answer element: another method's element
// gives no value, whatever its type and even when its text is no value of that
// type, and its file is written as any answer's.
TEST_F(AnswerFiles, AnotherMethodsElementIsNoValueAndItsFileIsStillWritten) {
  const SentFilePaths paths = Sent();
  struct Case {
    const char* method;
    const char* element;
    Parameters parameters;
  };
  const Case cases[] = {
      {"ZqCanfieldPatient_LoadPrimaryThumbnail", "LoadPatientResponse", {{"loadPatientResult", "no record"}}},
      {"ZqCanfieldPatient_LoadPrimaryThumbnail", "LoadThumbnailResponse", {{"loadThumbnailResult", "QUJD"}}},
      {"ZqCanfieldApp_GetPatient", "LoadAllImagesResponse", {{"loadAllImagesResult", "<open>"}}},
      {"OpenDocument", "PrintFileResponse", {{"printFileResult", "True"}}},
      {"LoadTemplateMergeFields", "GetAllDocumentTextResponse", {{"documentText64", "!!"}}},
      {"OpenDocument", "MergeResponse", {{"filePath", sent}, {"fileData", Base64("merged")}, {"mergeResult", "?"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " answered by " + c.element);
    const std::string method = c.method;
    const AnsweredCall call{method, paths};
    EXPECT_EQ(Decode(c.element, c.parameters, &call), nullptr);
  }
  EXPECT_EQ(ScratchFolder::Read(sent), "merged");
  // Its own element's bad text still fails the call.
  const std::string thumbnail = "ZqCanfieldPatient_LoadPrimaryThumbnail";
  const std::string patient = "ZqCanfieldPatient_LoadPatient";
  const AnsweredCall own{patient, paths};
  EXPECT_NE(ExceptionText([&] { Decode("LoadPatientResponse", {{"loadPatientResult", "no record"}}, &own); }), "");
  const AnsweredCall thumbnailCall{thumbnail, paths};
  EXPECT_EQ(*std::static_pointer_cast<std::string>(
                Decode("LoadPrimaryThumbnailResponse", {{"loadPrimaryThumbnailResult", "RA=="}}, &thumbnailCall)),
            "RA==");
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

// The record of the paths this process sent is read by the channel thread,
// which may still be taking a save-back while the host application exits: the
// record stays whole through the exit, and a reader never sees it go (under
// ThreadSanitizer a record destroyed under the reader fails the child).
TEST_F(AnswerFiles, TheSentPathsOutliveTheExitOfTheProcessWhileAThreadReadsThem) {
  const ZqTesting::ProcessEnd end = ZqTesting::RunInForkedChild([&]() -> int {
    RememberSentFilePaths(Sent());
    std::atomic<bool> answered{false};
    std::thread reader([&answered, path = sent] {
      for (;;) {
        if (!WasFilePathSentByThisProcess(path))
          _exit(3);
        answered.store(true);
      }
    });
    reader.detach();
    while (!answered.load())
      std::this_thread::yield();
    // The host application's exit: the process's statics go while the
    // reader goes on.
    exit(0);
  });
  EXPECT_FALSE(end.timedOut);
  EXPECT_EQ(end.Code(), 0);
}

// A file the user may write in a folder where they may not create one (as a
// shared folder may be) is written in place, as the original writer did, both
// from the answer's text and from its spool; it keeps its inode and bits.
TEST_F(AnswerFiles, AFileInAFolderThatRefusesNewFilesIsWrittenInPlace) {
  const std::string folder = scratch / "shared";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string target = scratch.Write("shared/letter.doc", "old letter, longer than the new");
  ASSERT_EQ(chmod(target.c_str(), 0666), 0);
  struct stat before {};
  ASSERT_EQ(stat(target.c_str(), &before), 0);
  ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
  const std::string tmp = scratch.MakeFolderForUnprivilegedChild("tmp");
  ASSERT_FALSE(tmp.empty());
  SentFilePaths paths;
  paths.Consider("documentFilePath", target.c_str());
  const std::string method = "Merge";
  const AnsweredCall call{method, paths};
  // Three decoder pieces and a bit.
  const std::string large(3 * 1024 * 1024 + 5, 'L');
  for (const bool spooled : {false, true}) {
    SCOPED_TRACE(spooled ? "from the spool" : "from the text");
    const std::string content = spooled ? large : "new letter";
    const ZqTesting::ProcessEnd end = ZqTesting::RunUnprivilegedInForkedChild([&] {
      setenv("TMPDIR", tmp.c_str(), 1);
      ZqVirtualChannel::SpooledFile spool;
      if (!spool.AppendBase64(Base64(content)) || !spool.FinishBase64())
        return 2;
      const ScopedAnswerFileData data(spooled ? &spool : nullptr);
      const Parameters parameters{
          {"filePath", target}, {"fileData", spooled ? "" : Base64(content)}, {"mergeResult", "true"}};
      return *std::static_pointer_cast<int>(Decode("MergeResponse", parameters, &call)) == 1 ? 0 : 3;
    });
    EXPECT_EQ(end.Code(), 0);
    EXPECT_TRUE(ScratchFolder::Read(target) == content);
    struct stat after {};
    EXPECT_EQ(stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0666u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
  }
  chmod(folder.c_str(), 0755);
}

TEST_F(AnswerFiles, UnwritableAllowedPathThrowsTheFileException) {
  SentFilePaths paths;
  const std::string inMissingFolder = scratch / "missing/sent.doc";
  paths.Consider("saveFilePath", inMissingFolder.c_str());
  const std::string method = "OpenDocument";
  const AnsweredCall call{method, paths};
  EXPECT_THROW(Decode("SaveDocument", File(inMissingFolder, "x"), &call), CFileException);
}

}  // namespace
