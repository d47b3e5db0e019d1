// Tests of the imaging requests dispatched in-process to the scripted imaging SDK: every answer, the start values, the
// lookup and start of Mirror, the one local application and the masked patient text.
#include "nonreleased/zqtsaddin/zqtsaddinstub/imagingrequesthandlers.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/answertext_testing.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libraries/zqcanfieldlinklib/canfielddirect_testing.h"
#include "libraries/zqcanfieldlinklib/canfieldrecords.h"
#include "libraries/zqwendmarksharedlib/zqxmlutils.h"
#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapcallinfo.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/appdata_testing.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/requestdispatcher.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/zqtsaddinstubutils.h"
#include "platform/msgqueue/msgqueue_testing.h"
#include "platform/process/process_testing.h"
#include "platform/sessionend/sessionend_testing.h"

namespace {

using ImagingSdk::Scenario;

// Registered during static initialisation, so gtest owns the environment and sets it up before any
// test runs; the tests read the worker's marks from its PerformanceLogPath.
const testing::Environment* const kAppData = testing::AddGlobalTestEnvironment(new AppDataEnvironment);

// The folder the registry names in most cases; kMirrorProgram is this folder, a separator and
// kMirrorProgramFile, "/opt/Mirror Image" + "/" + "mpro/mpro.exe".
const char kMirror[] = "/opt/Mirror Image";
const char kMirrorProgram[] = "/opt/Mirror Image/mpro/mpro.exe";

// A scenario of one patient and its thumbnails.
Scenario OnePatient(const std::string& id, const std::vector<ImagingSdk::ThumbnailData>& thumbnails) {
  // Used with the id "4&2", so the request must escape the id and the handler must read it back
  // unchanged.
  Scenario scenario;
  scenario.patients.push_back(PatientWith(id, thumbnails));
  return scenario;
}

// Patients()[0] is "42", with two thumbnails: "t<1" at 30x20, whose id needs escaping, and "t2" at
// 12x8. Patients()[1] is "43", named Bob and holding a social security number. Later checks index
// the server's patients in this order.
Scenario Clinic() {
  Scenario scenario;
  scenario.patients.push_back(PatientWith("42", {Thumb("t<1", 30, 20), Thumb("t2", 12, 8)}));
  scenario.patients.push_back(PatientWith("43"));
  scenario.patients[1].firstName = "Bob";
  scenario.patients[1].ssn = "555-44-3333";
  return scenario;
}

// Each test gets the process list, the recorded starts and its own slice of the shared performance
// log; the destructor releases the process-wide application, so no test inherits another's
// application or stored Initialize result.
class ImagingRequestTest : public CanfieldDirectTest {
 protected:
  ImagingRequestTest() {
    // The error_code overload does not throw when the log does not exist yet.
    std::error_code ignored;
    performanceLogStart = std::filesystem::file_size(AppDataEnvironment::PerformanceLogPath(), ignored);
    // On error file_size reports uintmax_t(-1); left as it is, WorkerMarks would never find text
    // past that size.
    if (ignored)
      performanceLogStart = 0;
  }
  ~ImagingRequestTest() override { ZqVirtualChannel::ReleaseCanfieldLocalApp(); }

  // Writes the registry as a file in the scratch folder: the key and value split from
  // kMirrorAppPathValue. An empty folder writes "AppPath=" with nothing after it, which the lookup
  // cases treat as no registry value.
  void SetMirrorFolder(const std::string& folder) {
    const std::string path = scratch.Write("HKEY_LOCAL_MACHINE.reg",
                                           "[SOFTWARE\\Mirror Image\\Mirror Professional]\nAppPath=" + folder + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }

  // Sends method with its name/value pairs as the calling side writes them.
  template <class... Pairs>
  SoapRequestResult Send(const char* method, Pairs... pairs) {
    // The pairs alternate name, value, name, value; the trailing nullptr ends the list.
    const std::string soap = BuildSoapEnvelope(CanfieldLinkStubNamespace, method, pairs..., nullptr);
    // Goes through the dispatcher as a real request would, so the routing by method name is
    // exercised as well as the handler.
    return ZqVirtualChannel::ProcessSoapRequest("abc123", ZqVirtualChannel::LoadSoapXml(soap, kMaxRequestSoapLength),
                                                "5.1.0.7");
  }
  // Reads the answer text back as a call: its name is the response element and its parameters are
  // that element's children.
  static SoapCallInfo Answer(const SoapRequestResult& result) {
    return ZqVirtualChannel::GetSoapCallInfo(ZqVirtualChannel::LoadSoapXml(AnswerText(result), kMaxRequestSoapLength));
  }
  template <class... Pairs>
  std::string Value(const char* method, const char* child, Pairs... pairs) {
    // at() throws std::out_of_range when the answer lacks the child, which fails the test rather
    // than yielding an empty value.
    return Answer(Send(method, pairs...)).parameters.at(child);
  }
  // What the worker's performance log got during this test.
  std::string WorkerMarks() const {
    // The log is shared by every test in the process, so only the part written after construction
    // counts; if the log did not grow, the result is empty.
    const std::string text = ScratchFolder::Read(AppDataEnvironment::PerformanceLogPath());
    return text.size() > performanceLogStart ? text.substr(performanceLogStart) : std::string();
  }
  size_t Count(const std::string& line) const {
    size_t count = 0;
    // Only exact, whole-line matches count; the bool adds 0 or 1.
    for (const std::string& entry : Journal())
      count += entry == line;
    return count;
  }

  // Starts with an empty list of running processes, so the process lookup finds nothing until a
  // test calls Set.
  ScopedRunningProcesses processes{{}};
  // Records program starts for the whole test; several tests check that it stays empty when Mirror
  // must not be started.
  ScopedStartRecording starts;
  size_t performanceLogStart = 0;
};

// Runs all sixteen methods in one order against one application. Later cases depend on earlier
// ones: the list sees the created patient, and LoadPatient sees the save.
TEST_F(ImagingRequestTest, EveryMethodAnswersWhatTheApplicationGives) {
  Start(Clinic());
  // With Mirror's window present, the lookup succeeds by window, so nothing is started, which is
  // checked after the loop.
  ScopedForeignWindow mirror(ZqVirtualChannel::kMirrorWindowClass, "Mirror");
  struct Case {
    const char* method;
    std::vector<const char*> pairs;
    const char* element;
    const char* child;
    std::function<void(const std::string&)> check;
  };
  // Builds a checker that compares the child's text exactly.
  const auto is = [](const std::string& expected) {
    return [expected](const std::string& value) { EXPECT_EQ(value, expected); };
  };
  // Decodes the Base64 answer, checks its width x height x bit-depth form and deletes the handle,
  // so the GDI handle count at the end matches the count at the start.
  const auto bitmap = [](const char* form) {
    return [form](const std::string& value) {
      HBITMAP decoded = Base64ToBitmap(value);
      EXPECT_EQ(BitmapForm(decoded), form);
      DeleteObject(decoded);
    };
  };
  const Case cases[] = {
      {"ZqCanfieldApp_CreateCanfieldPatient",
       {"wendmarkVersion", "7.2", "firstName", "Ann", "middleName", "B", "lastName", "Cole"},
       "CreatePatientResponse",
       "createPatientResult",
       [](const std::string& value) {
         // The ID is the one the scripted SDK assigns to the new patient, not one sent in the
         // request.
         const CCanfieldPatient created = ReadCanfieldPatient(value);
         EXPECT_EQ(created.ID, "1000");
         EXPECT_EQ(created.FirstName, "Ann");
         EXPECT_EQ(created.LastName, "Cole");
       }},
      {"ZqCanfieldApp_Initialize",
       {"wendmarkVersion", "7.2"},
       "CanfieldInitializeResponse",
       "canfieldInitializeResult",
       is("true")},
      {"ZqCanfieldApp_IsLinkCompatible",
       {},
       "IsLinkCompatibleResponse",
       "isLinkCompatibleResult",
       is(WriteLegacyReturnInfoXml(LegacyReturnInfo{"", 1, 9, TRUE}))},
      {"ZqCanfieldApp_GetLegacySetting",
       {"wendmarkVersion", "7.2"},
       "GetLegacySettingResponse",
       "getLegacySettingResult",
       is("false")},
      {"ZqCanfieldApp_ShowMirror",
       {"wendmarkVersion", "7.2", "showMirror", "true"},
       "ShowMirrorResponse",
       "showMirrorResult",
       is("false")},
      {"ZqCanfieldApp_OpenMirror",
       {"wendmarkVersion", "7.2", "showMirror", "false"},
       "OpenMirrorResponse",
       "openMirrorResult",
       is("false")},
      {"ZqCanfieldApp_CloseMirror",
       {"wendmarkVersion", "7.2", "alwaysClose", "true"},
       "CloseMirrorResponse",
       "closeMirrorResult",
       is("false")},
      {"ZqCanfieldApp_OpenChart",
       {"wendmarkVersion", "7.2", "mirrorID", "42"},
       "OpenChartResponse",
       "openChartResult",
       is("true")},
      {"ZqCanfieldApp_GetPatient",
       {"wendmarkVersion", "7.2", "mirrorID", "43", "useLegacy", "false"},
       "GetPatientResponse",
       "getPatientResult",
       [](const std::string& value) { EXPECT_EQ(ReadCanfieldPatient(value).FirstName, "Bob"); }},
      {"ZqCanfieldApp_GetPatientList",
       {"wendmarkVersion", "7.2", "lastName", "", "firstName", "Bob"},
       "GetPatientListResponse",
       "getPatientListResult",
       [](const std::string& value) { EXPECT_EQ(ReadCanfieldPatients(value).size(), 3u); }},
      {"ZqCanfieldPatient_LoadThumbnails",
       {"wendmarkVersion", "7.2", "patientID", "42"},
       "LoadThumbnailsResponse",
       "loadThumbnailsResult",
       is("<thumbnails><thumbnail>t&lt;1</thumbnail>\n<thumbnail>t2</thumbnail>\n</thumbnails>")},
      {"ZqCanfieldPatient_LoadThumbnail",
       {"wendmarkVersion", "7.2", "patientID", "42", "thumbnailIndex", "1", "quality", "5"},
       "LoadThumbnailResponse",
       "loadThumbnailResult",
       bitmap("12x8x8")},
      {"ZqCanfieldPatient_LoadPrimaryThumbnail",
       {"wendmarkVersion", "7.2", "patientID", "42", "quality", "1"},
       "LoadPrimaryThumbnailResponse",
       "loadPrimaryThumbnailResult",
       bitmap("30x20x32")},
      {"ZqCanfieldPatient_SavePatient",
       {"wendmarkVersion", "7.2", "patientInformation", "<patient><ID>42</ID><lastname>Smith</lastname></patient>"},
       "SavePatientResponse",
       "savePatientResult",
       is("true")},
      {"ZqCanfieldPatient_LoadPatient",
       {"wendmarkVersion", "7.2", "patientID", "42"},
       "LoadPatientResponse",
       "loadPatientResult",
       [](const std::string& value) {
         const CCanfieldPatient loaded = ReadCanfieldPatient(value);
         EXPECT_EQ(loaded.LastName, "Smith");
         EXPECT_EQ(loaded.ThumbnailCount, 2);
       }},
      {"ZqCanfieldPatient_LoadAllImages",
       {"wendmarkVersion", "7.2", "patientID", "42"},
       "LoadAllImagesResponse",
       "loadAllImagesResult",
       [](const std::string& value) {
         const std::vector<CCanfieldPatientImage> images = ReadCanfieldPatientImages(value);
         ASSERT_EQ(images.size(), 2u);
         EXPECT_EQ(images[0].thumbnailID, "t<1");
         EXPECT_EQ(BitmapForm(images[1].GetBitmap()), "12x8x32");
       }},
  };
  // The body is written by hand, each pair as an element with its value escaped and ending in
  // CRLF, matching what the calling side sends. The loop condition i + 1 < size skips a trailing
  // name that has no value.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    std::string body;
    for (size_t i = 0; i + 1 < c.pairs.size(); i += 2)
      body += std::string("<") + c.pairs[i] + ">" + EscapeXml(c.pairs[i + 1]) + "</" + c.pairs[i] + ">\r\n";
    const std::string soap = BuildSoapEnvelopeWithBody(CanfieldLinkStubNamespace, c.method, body);
    const SoapRequestResult result = ZqVirtualChannel::ProcessSoapRequest(
        "abc123", ZqVirtualChannel::LoadSoapXml(soap, kMaxRequestSoapLength), "5.1.0.7");
    // Every answer must be in the imaging namespace, must not ask to listen for a save, must name
    // no local file, and must carry exactly the one expected child.
    EXPECT_NE(AnswerText(result).find(CanfieldLinkStubNamespace), std::string::npos);
    EXPECT_FALSE(result.listenForSave);
    EXPECT_EQ(result.localFile, "");
    const SoapCallInfo answer = Answer(result);
    EXPECT_EQ(answer.name, c.element);
    ASSERT_EQ(answer.parameters.size(), 1u);
    ASSERT_EQ(answer.parameters.count(c.child), 1u);
    c.check(answer.parameters.at(c.child));
  }
  // The save wrote the lower-case lastname and emptied every other field.
  const ImagingSdk::PatientData saved = sdk->Server().Patients()[0];
  EXPECT_EQ(saved.lastName, "Smith");
  EXPECT_EQ(saved.firstName, "");
  EXPECT_EQ(saved.ssn, "");
  EXPECT_EQ(saved.dob, 0);
  // Every method asked for Mirror while its window was present, so no start was made.
  EXPECT_TRUE(starts.Calls().empty());
  // Patients, lists, thumbnails and bitmaps of the requests are gone; the application stays.
  EXPECT_EQ(sdk->Server().LiveObjects(), (std::map<std::string, int>{{"Application", 1}}));
  EXPECT_EQ(GdiLiveHandleCount(), liveBitmaps);
  const std::string marks = WorkerMarks();
  for (const char* mark :
       {"Received ProcessCreatePatientRequest() with wendmarkVersion == 7.2, first == Ann, middle == B, last == Cole",
        "Calling CreatePatient() with the local Mirror implementation...",
        "Finished calling IsLinkCompatible() with the local Mirror implementation, and determined majorVersion == 1, "
        "minorVersion == 9",
        "Received ProcessShowMirrorRequest() with wendmarkVersion == 7.2, showMirror == 1",
        "Received ProcessCloseMirrorRequest() with wendmarkVersion == 7.2, closeMirror == 1",
        // The log drops trailing blanks.
        "Received ProcessGetPatientListRequest() with wendmarkVersion == 7.2, first == Bob, last ==",
        "Received ProcessLoadThumbnailRequest() with wendmarkVersion == 7.2, patientID == 42, thumbnailIndex == 1, "
        "quality == 5",
        "Thumbnail quality was too high-res, and has been reduced to 2", "Finished Base64-encoding thumbnail bitmap",
        "Finished Base64-encoding primary thumbnail bitmap",
        "Finished calling patient Save() with the local Mirror "
        "implementation",
        "Received ProcessLoadAllImagesRequest() with wendmarkVersion == 7.2, patientID == 42",
        "Generating response soap xml"}) {
    // Printing the mark shows which one is missing, since the loop reports failures without its
    // own trace.
    EXPECT_NE(marks.find(mark), std::string::npos) << mark;
  }
}

// The images' answer, coded as it is written, is byte for byte the packet
// body of the whole answer text: for no images, ids that need escaping, and
// many images of several depths.
TEST_F(ImagingRequestTest, ImagesAnswerIsTheBodyOfTheWholeAnswerText) {
  // Thirty thumbnails, widths 97 to 126 and height 61. Those where i % 3 == 0 (i = 0, 3, ..., 27,
  // ten of them) are 24-bit; the rest are 32-bit.
  std::vector<ImagingSdk::ThumbnailData> many;
  for (int i = 0; i < 30; ++i)
    many.push_back(Thumb("img" + std::to_string(i), 97 + i, 61, i % 3 == 0 ? 24 : 32));
  const struct {
    const char* name;
    std::vector<ImagingSdk::ThumbnailData> thumbnails;
  } cases[] = {
      {"none", {}},
      {"ids to escape", {Thumb("t<1&'\"", 30, 20), Thumb("t>2", 12, 8, 16)}},
      {"many", many},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Start each case, so each case reads only its own thumbnails.
    Start(OnePatient("4&2", c.thumbnails));
    // The expected answer is built independently: the images come straight from the patient and
    // are written with WritePatientImagesXml, then enveloped.
    std::vector<CCanfieldPatientImage> images =
        ZqVirtualChannel::GetLocalCanfieldPatient("4&2", "7.2")->LoadAllImages();
    const std::string whole = BuildSoapEnvelope(CanfieldLinkStubNamespace, "LoadAllImagesResponse",
                                                "loadAllImagesResult", WritePatientImagesXml(images).c_str(), nullptr);
    // Lets these images go before the request loads its own; the GDI count after the loop must
    // match the start.
    images.clear();
    const SoapRequestResult result =
        Send("ZqCanfieldPatient_LoadAllImages", "wendmarkVersion", "7.2", "patientID", "4&2");
    // LoadAllImages answers already coded; its Text must equal compressing and encoding the
    // envelope built above.
    ASSERT_TRUE(result.codedResponse);
    EXPECT_EQ(result.codedResponse->Text(), ZqVirtualChannel::CompressAndEncodeSoapCall(whole));
    // Release, so the next Start's scenario gets a new application rather than the old one.
    ZqVirtualChannel::ReleaseCanfieldLocalApp();
  }
  EXPECT_EQ(GdiLiveHandleCount(), liveBitmaps);
}

// A session end while the answer is coded stops it before the next image;
// the images' bitmaps are let go all the same.
TEST_F(ImagingRequestTest, ASessionEndWhileTheImagesAreCodedStopsTheAnswer) {
  // Three images of one size, so each is coded by the same steps and the last three looks line up
  // with the three images.
  const std::vector<ImagingSdk::ThumbnailData> three = {Thumb("a", 30, 20), Thumb("b", 30, 20), Thumb("c", 30, 20)};
  Start(OnePatient("42", three));
  uint64_t looks = 0;
  {
    // With 0 the send completes, as the assertion requires, so this scope only counts how often
    // the session end is looked at.
    const ZqSessionEnd::ScopedSessionEnd counting(0);
    ASSERT_TRUE(Send("ZqCanfieldPatient_LoadAllImages", "wendmarkVersion", "7.2", "patientID", "42").codedResponse);
    looks = counting.Looks();
  }
  // The last looks are the coder's, one an image.
  ASSERT_GE(looks, three.size());
  // Example: with 10 looks and three images, endsAt runs 8, 9 and 10, ending the session at the
  // look before each image is coded.
  for (uint64_t endsAt = looks - three.size() + 1; endsAt <= looks; ++endsAt) {
    SCOPED_TRACE(endsAt);
    const ZqSessionEnd::ScopedSessionEnd ending(endsAt);
    EXPECT_THROW(Send("ZqCanfieldPatient_LoadAllImages", "wendmarkVersion", "7.2", "patientID", "42"),
                 ZqSessionEnd::SessionEndedError);
  }
  // Release before counting handles, so the only bitmaps left would be ones the interrupted coding
  // failed to let go.
  ZqVirtualChannel::ReleaseCanfieldLocalApp();
  EXPECT_EQ(GdiLiveHandleCount(), liveBitmaps);
}

// No Start is called, so there is no SDK application, and each handler answers the value it begins
// with.
TEST_F(ImagingRequestTest, WithoutAnApplicationEveryMethodAnswersItsStartValue) {
  // Nothing registered: the direct application has no SDK application.
  struct Case {
    const char* method;
    const char* child;
    std::string value;
  };
  const Case cases[] = {
      {"ZqCanfieldApp_CreateCanfieldPatient", "createPatientResult", ""},
      {"ZqCanfieldApp_Initialize", "canfieldInitializeResult", "false"},
      {"ZqCanfieldApp_IsLinkCompatible", "isLinkCompatibleResult", WriteLegacyReturnInfoXml(LegacyReturnInfo())},
      {"ZqCanfieldApp_GetLegacySetting", "getLegacySettingResult", "false"},
      {"ZqCanfieldApp_ShowMirror", "showMirrorResult", "false"},
      {"ZqCanfieldApp_OpenMirror", "openMirrorResult", "false"},
      {"ZqCanfieldApp_CloseMirror", "closeMirrorResult", "false"},
      {"ZqCanfieldApp_OpenChart", "openChartResult", "false"},
      {"ZqCanfieldApp_GetPatient", "getPatientResult", ""},
      {"ZqCanfieldApp_GetPatientList", "getPatientListResult", ""},
      {"ZqCanfieldPatient_LoadThumbnails", "loadThumbnailsResult", "<thumbnails></thumbnails>"},
      {"ZqCanfieldPatient_LoadThumbnail", "loadThumbnailResult", ""},
      {"ZqCanfieldPatient_LoadPrimaryThumbnail", "loadPrimaryThumbnailResult", ""},
      {"ZqCanfieldPatient_SavePatient", "savePatientResult", "false"},
      {"ZqCanfieldPatient_LoadPatient", "loadPatientResult", ""},
      {"ZqCanfieldPatient_LoadAllImages", "loadAllImagesResult", "<patientImages>\n</patientImages>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    // Every method receives the same superset of pairs; each handler reads only the names it needs
    // and ignores the rest.
    EXPECT_EQ(Value(c.method, c.child, "wendmarkVersion", "7.2", "mirrorID", "42", "patientID", "42",
                    "patientInformation", "<patient><ID>42</ID></patient>", "quality", "1"),
              c.value);
  }
  EXPECT_TRUE(boxes.Calls().empty());
  const std::string marks = WorkerMarks();
  // The primary-thumbnail handler writes this mark even when there is no application and nothing
  // is encoded.
  EXPECT_NE(marks.find("Base64-encoding primary thumbnail bitmap..."), std::string::npos);
}

TEST_F(ImagingRequestTest, ASilentFailureGivesTheStartValueAndOthersFail) {
  struct Case {
    ImagingSdk::InjectedFailure failure;
    const char* method;
    const char* child;
    // Fail takes the member, a code, a count and the kind of exception. A "silent" kind gives the
    // start value; "shown", "CZqException" or no kind pass on to the caller.
    std::string value;  // or, for a failure that passes on, the class the dispatcher sees
  };
  const Case cases[] = {
      {Fail("Application.CreatePatient", 0x80004005u, 1, "silent"), "ZqCanfieldApp_CreateCanfieldPatient",
       "createPatientResult", ""},
      {Fail("Version.MinorVersion", 0x80004005u, 1, "silent"), "ZqCanfieldApp_IsLinkCompatible",
       "isLinkCompatibleResult", WriteLegacyReturnInfoXml(LegacyReturnInfo())},
      {Fail("Application.MirrorMajorVersion", 0x80004005u, 1, "silent"), "ZqCanfieldApp_GetLegacySetting",
       "getLegacySettingResult", "false"},
      {Fail("Patient.ThumbnailCount", 0x80004005u, 1, "silent"), "ZqCanfieldPatient_LoadThumbnails",
       "loadThumbnailsResult", "<thumbnails></thumbnails>"},
      {Fail("Application.LoadSinglePatient", 0x80004005u, 1, "silent"), "ZqCanfieldPatient_LoadPatient",
       "loadPatientResult", ""},
      {Fail("Patient.Save", 0x80004005u, 1, "silent"), "ZqCanfieldPatient_SavePatient", "savePatientResult", "false"},
      {Fail("Thumbnail.Bitmap", 0x80004005u, 1, "silent"), "ZqCanfieldPatient_LoadThumbnail", "loadThumbnailResult",
       ""},
      {Fail("Patient.Save", 0x80004005u, 1, "shown"), "ZqCanfieldPatient_SavePatient", "", "CZqException"},
      {Fail("Patient.Save", 0x80004005u, 1, "CZqException"), "ZqCanfieldPatient_SavePatient", "", "CZqException"},
      {Fail("Patient.Save", 0x80004005u), "ZqCanfieldPatient_SavePatient", "", "_com_error"},
      {Fail("Application.GetPatientList", 0x80004005u), "ZqCanfieldApp_GetPatientList", "", "_com_error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failure.member + " " + c.failure.exception);
    // A fresh Clinic per case, so only one failure is injected at a time.
    Scenario scenario = Clinic();
    scenario.failures.push_back(c.failure);
    Start(scenario);
    // Forces the next request to make the application again, now against the scenario with the
    // failure.
    ZqVirtualChannel::ReleaseCanfieldLocalApp();
    std::string outcome;
    // Exceptions that pass on are reduced to the class the dispatcher would see, so one column can
    // hold either an answer or a class name.
    try {
      outcome = Value(c.method, c.child, "wendmarkVersion", "7.2", "patientID", "42", "patientInformation",
                      "<patient><ID>42</ID></patient>", "quality", "1");
    } catch (const CZqException&) {
      outcome = "CZqException";
    } catch (const _com_error&) {
      outcome = "_com_error";
    }
    EXPECT_EQ(outcome, c.value);
  }
}

TEST_F(ImagingRequestTest, ThumbnailQualitiesAndLargeThumbnails) {
  Scenario scenario;
  // Index 0 is a 4000x3000 thumbnail that must be scaled down; index 1 is a 30x20 thumbnail that
  // is not.
  scenario.patients.push_back(PatientWith("42", {Thumb("big", 4000, 3000), Thumb("small", 30, 20)}));
  Start(scenario);
  struct Case {
    const char* quality;
    const char* index;
    const char* form;
    const char* bitmapCall;  // the thumbnail's Bitmap call, or null for none
  };
  // The calls for qualities 4, 5 and 6 match those for 1, 2 and 3. The log shows 5 reduced to 2.
  // Qualities 0 and 7 give no bitmap and make no Bitmap call. "2abc" and "1x" read through Atol32
  // as 2 and 1, so that case matches the quality-5 case. Empty texts give no bitmap.
  const Case cases[] = {
      {"1", "0", "640x480x32", "Thumbnail.Bitmap call omitted, omitted"},
      {"3", "1", "30x20x8", "Thumbnail.Bitmap call VT_I2:-1, VT_I2:-1"},
      {"4", "1", "30x20x32", "Thumbnail.Bitmap call omitted, omitted"},
      {"5", "1", "30x20x8", "Thumbnail.Bitmap call VT_I2:-1, VT_I2:0"},
      {"6", "1", "30x20x8", "Thumbnail.Bitmap call VT_I2:-1, VT_I2:-1"},
      {"7", "1", "none", nullptr},
      {"0", "1", "none", nullptr},
      {"2abc", "1x", "30x20x8", "Thumbnail.Bitmap call VT_I2:-1, VT_I2:0"},
      {"", "", "none", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.quality) + " " + c.index);
    // Cleared per case, so only this request's bitmap calls are compared.
    ClearJournal();
    HBITMAP bitmap = Base64ToBitmap(Value("ZqCanfieldPatient_LoadThumbnail", "loadThumbnailResult", "wendmarkVersion",
                                          "7.2", "patientID", "42", "thumbnailIndex", c.index, "quality", c.quality));
    EXPECT_EQ(BitmapForm(bitmap), c.form);
    DeleteObject(bitmap);
    std::vector<std::string> calls;
    // rfind(prefix, 0) == 0 tests whether the line begins with that prefix.
    for (const std::string& line : Journal())
      if (line.rfind("Thumbnail.Bitmap", 0) == 0 || line.rfind("HighQualityImage.", 0) == 0)
        calls.push_back(line);
    EXPECT_EQ(calls, c.bitmapCall ? std::vector<std::string>{c.bitmapCall} : std::vector<std::string>{});
  }
  // The primary thumbnail is the large one: scaled down as well.
  HBITMAP primary = Base64ToBitmap(Value("ZqCanfieldPatient_LoadPrimaryThumbnail", "loadPrimaryThumbnailResult",
                                         "wendmarkVersion", "7.2", "patientID", "42", "quality", "4"));
  EXPECT_EQ(BitmapForm(primary), "640x480x32");
  DeleteObject(primary);
  const std::string marks = WorkerMarks();
  EXPECT_NE(marks.find("Thumbnail quality was too high-res, and has been reduced to 1"), std::string::npos);
  // Quality 7 is logged as received even though no bitmap comes back.
  EXPECT_NE(marks.find("quality == 7"), std::string::npos);
  // No quality is ever reduced to 4, so 4 is itself reduced and never a target of the reduction.
  EXPECT_EQ(marks.find("has been reduced to 4"), std::string::npos);
  EXPECT_EQ(GdiLiveHandleCount(), liveBitmaps);
}

TEST_F(ImagingRequestTest, GetPatientListFiltersOnlyWithBothNames) {
  Start(Clinic());
  struct Case {
    const char* last;
    const char* first;
    const char* load;
  };
  // The list's Load gets the names only when both are non-empty; with either one empty, it loads
  // without a filter.
  const Case cases[] = {
      {"Doe", "Bob", "PatientList.Load call VT_I2:-1, VT_BSTR:\"Bob\", VT_BSTR:\"Doe\", omitted, omitted, omitted"},
      {"", "Bob", "PatientList.Load call VT_I2:-1, omitted, omitted, omitted, omitted, omitted"},
      {"Doe", "", "PatientList.Load call VT_I2:-1, omitted, omitted, omitted, omitted, omitted"},
  };
  for (const Case& c : cases) {
    ClearJournal();
    Value("ZqCanfieldApp_GetPatientList", "getPatientListResult", "wendmarkVersion", "7.2", "lastName", c.last,
          "firstName", c.first);
    // Exactly one Load per request, so a retry or a second list would show up here.
    EXPECT_EQ(Count(c.load), 1u) << c.last << "/" << c.first;
  }
}

TEST_F(ImagingRequestTest, SavePatientAnswersFalseWheneverNothingWasSavedAndMasksTheSsn) {
  Scenario scenario = Clinic();
  // Patient 42's Save returns S_FALSE, which is not exactly 0, so that save answers "false".
  scenario.patients[0].saveResult = S_FALSE;
  // Scripts PatientList.Item to give no patient; the legacy lookup at the end depends on it.
  scenario.returns.push_back({"PatientList.Item", 0, ImagingSdk::ReturnForm::None});
  Start(scenario);
  const auto save = [&](const std::string& patient) {
    return Value("ZqCanfieldPatient_SavePatient", "savePatientResult", "wendmarkVersion", "7.2", "patientInformation",
                 patient.c_str());
  };
  EXPECT_EQ(save("<patient><ID>42</ID><SSN>111-22-3333</SSN></patient>"), "false");  // S_FALSE
  EXPECT_EQ(save("<patient><ID>43</ID><ssn>999-88-7777</ssn></patient>"), "true");
  EXPECT_EQ(save("<patient><ID></ID><SSN>111-22-3333</SSN></patient>"), "false");  // no patient
  EXPECT_EQ(save("<patient><ID>77</ID></patient>"), "false");                      // none in the SDK
  // The social security number is masked only in the log; the SDK receives the real one.
  EXPECT_EQ(sdk->Server().Patients()[1].ssn, "999-88-7777");
  // A text that does not read fails the request and saves nothing.
  EXPECT_THROW(save("<patient><ID>43</ID><DOB>soon</DOB></patient>"), _com_error);
  EXPECT_THROW(save("<patient><ID>43"), CZqException);

  const std::string marks = WorkerMarks();
  // The mask replaces the number and keeps the element's own letter case, here lower-case ssn.
  EXPECT_NE(marks.find("patientXML == <patient><ID>43</ID><ssn>***</ssn></patient>"), std::string::npos) << marks;
  // Neither number appears in the log, including the upper-case SSN element of the first save.
  EXPECT_EQ(marks.find("111-22"), std::string::npos);
  EXPECT_EQ(marks.find("999-88"), std::string::npos);

  // The legacy way with an id the list does not have.
  Scenario legacy = scenario;
  legacy.mirrorMinorVersion = 2;
  Start(legacy);
  // Release, so the next request makes an application that reads the new version.
  ZqVirtualChannel::ReleaseCanfieldLocalApp();
  EXPECT_EQ(save("<patient><ID>43</ID></patient>"), "false");
  // One lookup by the id "43"; the scripted Item gives no patient, so the save answers "false".
  EXPECT_EQ(Count("PatientList.Item get VT_BSTR:\"43\""), 1u);
}

TEST_F(ImagingRequestTest, MirrorIsLookedForByWindowThenProcessThenStarted) {
  Start(Clinic());
  const auto initialize = [&] {
    return Value("ZqCanfieldApp_Initialize", "canfieldInitializeResult", "wendmarkVersion", "7.2");
  };
  struct Case {
    const char* name;
    std::string folder;  // empty: no registry value
    bool window;
    std::vector<std::string> running;
    std::vector<std::string> started;
  };
  // "other path form" is started because only letter case is normalised, not "./". A trailing "//"
  // is dropped before joining. No folder, or a path that is not absolute here such as
  // "C:\\Mirror", starts nothing.
  const Case cases[] = {
      {"window present", kMirror, true, {}, {}},
      {"image in other letter case", kMirror, false, {"/usr/bin/x", "/OPT/mirror IMAGE/MPRO/Mpro.exe"}, {}},
      {"other path form", kMirror, false, {"/opt/Mirror Image/mpro/./mpro.exe"}, {kMirrorProgram}},
      {"not running", kMirror, false, {"/usr/bin/x"}, {kMirrorProgram}},
      {"trailing separators", "/opt/Mirror Image//", false, {}, {kMirrorProgram}},
      {"no folder", "", false, {}, {}},
      {"relative folder", "C:\\Mirror", false, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetMirrorFolder(c.folder);
    std::optional<ScopedForeignWindow> window;
    if (c.window)
      window.emplace(ZqVirtualChannel::kMirrorWindowClass, "Mirror");
    std::vector<ZqProcess::RunningProcess> running;
    for (const std::string& image : c.running)
      running.push_back({static_cast<pid_t>(100 + running.size()), image});
    processes.Set(running);
    // A recording per case, so the starts counted belong to this case only.
    ScopedStartRecording recording;
    // Initialize answers "true" whether Mirror was found, started or neither.
    EXPECT_EQ(initialize(), "true");
    EXPECT_EQ(initialize(), "true");
    // Started once per asking request while it is not found.
    std::vector<std::string> started;
    for (const auto& call : recording.Calls()) {
      EXPECT_TRUE(call.arguments.empty());
      started.push_back(call.program);
    }
    std::vector<std::string> expected;
    for (const std::string& program : c.started)
      expected.insert(expected.end(), 2, program);
    EXPECT_EQ(started, expected);
    // Closing never looks for Mirror.
    Value("ZqCanfieldApp_CloseMirror", "closeMirrorResult", "wendmarkVersion", "7.2");
    EXPECT_EQ(recording.Calls().size(), expected.size());
  }
}

TEST_F(ImagingRequestTest, TheApplicationIsMadeOnceAndInitialisedUntilItSucceeds) {
  // Clearing readyKinds makes the first Initialize fail without an exception. So a ready
  // application is initialised once, and one that is not ready is initialised again by the second
  // request.
  for (const bool ready : {true, false}) {
    SCOPED_TRACE(ready);
    Scenario scenario = Clinic();
    if (!ready)
      scenario.readyKinds.clear();
    Start(scenario);
    ZqVirtualChannel::ReleaseCanfieldLocalApp();
    Value("ZqCanfieldApp_Initialize", "canfieldInitializeResult", "wendmarkVersion", "7.2");
    Value("ZqCanfieldApp_Initialize", "canfieldInitializeResult", "wendmarkVersion", "7.2");
    EXPECT_EQ(Count("Application.ProductKind put VT_I4:1"), ready ? 1u : 2u);
    // Across both requests the application itself is made only once.
    EXPECT_EQ(Count("Application.CoCreateInstance call VT_BSTR:\"{97AC77E3-7D4A-420A-8F77-07A8041329C9}\", VT_I4:23"),
              1u);
  }

  // IsLinkCompatible first: the application is made, Mirror not looked for, nothing initialised.
  SetMirrorFolder(kMirror);
  Start(Clinic());
  ZqVirtualChannel::ReleaseCanfieldLocalApp();
  // IsLinkCompatible makes the application but neither looks for Mirror nor initialises it: no
  // start and no ProductKind put.
  Value("ZqCanfieldApp_IsLinkCompatible", "isLinkCompatibleResult");
  EXPECT_TRUE(starts.Calls().empty());
  EXPECT_EQ(Count("Application.ProductKind put VT_I4:1"), 0u);
  // The next request that asks for Mirror does both, starting Mirror once and initialising once.
  EXPECT_EQ(Value("ZqCanfieldApp_GetLegacySetting", "getLegacySettingResult", "wendmarkVersion", "7.2"), "false");
  EXPECT_EQ(Count("Application.ProductKind put VT_I4:1"), 1u);
  EXPECT_EQ(starts.Calls().size(), 1u);

  // A silent failure of Initialize leaves the stored result false, so the next request tries again.
  Scenario silent = Clinic();
  // Only the first Application.Open fails, so the first Initialize answers "false" and the second,
  // retried because the stored result stayed false, answers "true".
  silent.failures.push_back(Fail("Application.Open", 0x80004005u, 1, "silent"));
  Start(silent);
  ZqVirtualChannel::ReleaseCanfieldLocalApp();
  EXPECT_EQ(Value("ZqCanfieldApp_Initialize", "canfieldInitializeResult", "wendmarkVersion", "7.2"), "false");
  EXPECT_EQ(Value("ZqCanfieldApp_Initialize", "canfieldInitializeResult", "wendmarkVersion", "7.2"), "true");

  // The release lets the SDK's objects go and the next run starts afresh.
  ZqVirtualChannel::ReleaseCanfieldLocalApp();
  // After the release the SDK holds no objects at all, the application included.
  EXPECT_TRUE(sdk->Server().LiveObjects().empty());
  ClearJournal();
  // The next request makes and initialises a new application, shown by one ProductKind put after
  // the journal was cleared.
  EXPECT_EQ(Value("ZqCanfieldApp_Initialize", "canfieldInitializeResult", "wendmarkVersion", "7.2"), "true");
  EXPECT_EQ(Count("Application.ProductKind put VT_I4:1"), 1u);
}

TEST_F(ImagingRequestTest, BadBooleansFailTheRequest) {
  Start(Clinic());
  try {
    // Only "true", "false" or empty read as booleans; any other text fails the whole request.
    Send("ZqCanfieldApp_GetPatient", "wendmarkVersion", "7.2", "mirrorID", "42", "useLegacy", "yes");
    ADD_FAILURE() << "no exception";
  } catch (const CZqException& e) {
    EXPECT_EQ(e.message, "Unexpected bool XML string: yes");
  }
}

TEST(WriteThumbnailsListXml, EscapesEachIdOnItsOwnLine) {
  // With no ids there is no newline between the tags.
  EXPECT_EQ(ZqVirtualChannel::WriteThumbnailsListXml({}), "<thumbnails></thumbnails>");
  EXPECT_EQ(ZqVirtualChannel::WriteThumbnailsListXml({"a<b", "c&d"}),
            "<thumbnails><thumbnail>a&lt;b</thumbnail>\n<thumbnail>c&amp;d</thumbnail>\n</thumbnails>");
}

}  // namespace

// The real process layer: the imaging application's program is a small test
// program copied into the registry's folder.
class MirrorProgramTest : public CanfieldDirectTest {
 protected:
  // Kills every copy of the program the test left running, so a later test starts from none.
  ~MirrorProgramTest() override {
    ZqVirtualChannel::ReleaseCanfieldLocalApp();
    for (const ZqProcess::RunningProcess& process : Running())
      kill(process.id, SIGKILL);
  }
  // Matches the whole image path exactly, so only copies of this test's program count.
  std::vector<ZqProcess::RunningProcess> Running() const {
    std::vector<ZqProcess::RunningProcess> found;
    for (const ZqProcess::RunningProcess& process : ZqProcess::ListRunningProcesses())
      if (process.imagePath == program)
        found.push_back(process);
    return found;
  }

  // The program sits at the registry's folder joined with kMirrorProgramFile.
  const std::string program = scratch / "Mirror/mpro/mpro.exe";
};

TEST_F(MirrorProgramTest, TheFirstRequestStartsTheProgramAndTheNextFindsIt) {
  std::filesystem::create_directories(scratch / "Mirror/mpro");
  std::filesystem::copy_file(ZQ_FAKE_MIRROR, program);
  const std::string registry = scratch.Write(
      "HKEY_LOCAL_MACHINE.reg", "[SOFTWARE\\Mirror Image\\Mirror Professional]\nAppPath=" + scratch / "Mirror/\n");
  std::filesystem::permissions(registry, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  Start(Clinic());
  // Nothing runs the program before the first request.
  ASSERT_TRUE(Running().empty());
  const auto initialize = [] {
    ZqVirtualChannel::ProcessSoapRequest(
        "abc123",
        ZqVirtualChannel::LoadSoapXml(
            BuildSoapEnvelope(CanfieldLinkStubNamespace, "ZqCanfieldApp_Initialize", "wendmarkVersion", "7.2", nullptr),
            kMaxRequestSoapLength),
        "5.1.0.7");
  };
  initialize();
  // The program has replaced the started process's image once the start returns.
  ASSERT_EQ(Running().size(), 1u);
  initialize();
  // The second request finds the started process by its image path and starts no second copy.
  EXPECT_EQ(Running().size(), 1u);
}
