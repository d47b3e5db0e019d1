// The imaging requests' handlers, the process-wide local imaging application and the lookup of the Mirror program.
#include "nonreleased/zqtsaddin/zqtsaddinstub/imagingrequesthandlers.h"

#include <cstdint>
#include <memory>
#include <utility>

#include "libraries/errors/logmask.h"
#include "libraries/errors/zqexception.h"
#include "libraries/logging/performancetimer.h"
#include "libraries/zqcanfieldlinklib/czqcanfieldlinkpatient_direct.h"
#include "libraries/zqcanfieldlinklib/genericcanfieldmanager.h"
#include "libraries/zqdatautilitieslib/stringutils.h"
#include "libraries/zqsystemutilitieslib/bitmaputils.h"
#include "libraries/zqsystemutilitieslib/fileutils.h"
#include "libraries/zqsystemutilitieslib/systemutils.h"
#include "libraries/zqwendmarksharedlib/zqxmlutils.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/handlersupport.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/zqtsaddinstublogs.h"
#include "platform/gdi/cdc.h"
#include "platform/gdi/gdi.h"
#include "platform/msgqueue/msgqueue.h"
#include "platform/process/process.h"
#include "platform/sessionend/sessionend.h"
#include "platform/wintypes/asciitext.h"

namespace ZqVirtualChannel {
namespace {

// The local application and the result of its latest Initialize: made on the
// first imaging request, kept until the worker ends. Main thread only.
boost::shared_ptr<IZqCanfieldLinkApp> g_localCanfieldApp;
// Once true, later initialising calls skip Initialize; while false, each initialising call tries
// again. A failed or silently failed Initialize is therefore retried on the next request that asks
// for it.
bool g_localCanfieldAppInitResult = false;

// A missing parameter's text.
const std::string kNoText;

// OpenChart's and SavePatient's status before anything succeeded.
constexpr LONG kNotDone = static_cast<LONG>(0x80000000u);

// Only the first character is tested: "\Apps\Mirror.exe" and "/apps/mirror" count,
// "Apps\Mirror.exe" does not, and an empty text never counts.
bool IsAbsolutePath(const std::string& path) { return !path.empty() && (path[0] == '/' || path[0] == '\\'); }

// Whether a process runs whose image path equals program as whole texts, both lower-cased.
bool IsProgramRunning(const std::string& program) {
  // The wanted path is lower-cased once, outside the loop. Whole texts are compared, so
  // "C:\A\Mirror.EXE" matches "c:\a\mirror.exe", but a process that only shares the file name in
  // another folder does not.
  const std::string wanted = ZqAscii::ToLower(program);
  // The process list is fetched anew on each call, and the loop stops at the first match.
  for (const ZqProcess::RunningProcess& process : ZqProcess::ListRunningProcesses())
    if (ZqAscii::ToLower(process.imagePath) == wanted)
      return true;
  // No process matched, or the list was empty.
  return false;
}

// Starts Mirror unless its window or its process is found.
void StartMirrorUnlessRunning() {
  // A found window ends the lookup before the registry is read or any process is listed.
  if (FindWindowExA(nullptr, nullptr, kMirrorWindowClass, nullptr))
    return;
  // The folder is read once for the whole lookup; without one no process can
  // be Mirror and nothing is started.
  const std::string program = GetMirrorProgramPath();
  // An empty folder value yields an empty program path, which ends the lookup just as a running
  // process does.
  if (program.empty() || IsProgramRunning(program))
    return;
  // A path that fails IsAbsolutePath is never launched. The launch passes an empty argument text
  // and FALSE.
  if (IsAbsolutePath(program))
    LaunchProcess(program.c_str(), "", FALSE);
}

// The whole envelope is built as text into response; the thumbnail and image answers fill
// codedResponse through a writer instead. The value goes in as a C string, and nullptr is the last
// argument.
SoapRequestResult Answer(const char* element, const char* child, const std::string& value) {
  SoapRequestResult result;
  result.response = BuildSoapEnvelope(CanfieldLinkStubNamespace, element, child, value.c_str(), nullptr);
  return result;
}

// Runs operation; a silent failure (kind-0 CZqWordProcessorException) ends it
// and the answer keeps its start value. Every other exception passes on.
template <class Operation>
void UnlessSilentFailure(Operation&& operation) {
  // Only CZqWordProcessorException is caught here; any other exception type leaves the handler
  // untouched.
  try {
    operation();
  } catch (const CZqWordProcessorException& e) {
    // The bare throw rethrows the same exception object, so the caller sees its original kind and
    // type.
    if (e.kind != CZqWordProcessorException::kindSilent)
      throw;
  }
}

// The marks around a local operation named name.
template <class Operation>
void CallLocal(CPerformanceTimer& timer, const char* name, Operation&& operation) {
  // If operation throws, the finishing mark is never written, so a log with only the calling mark
  // shows an operation that did not end normally.
  timer.Mark("Calling %s() with the local Mirror implementation...", name);
  operation();
  timer.Mark("Finished calling %s() with the local Mirror implementation", name);
}

// The application for the request, looked for and initialised.
boost::shared_ptr<IZqCanfieldLinkApp> FindAndInitialize(const std::string& version) {
  // Both flags are set, so each handler that uses this may start Mirror and repeats a
  // not-yet-successful Initialize. No init result is reported, and the application is returned
  // even when Initialize failed.
  return EnsureCanfieldLocalAppInstance(true, true, version.c_str(), nullptr);
}

// Lowers a high-quality request (4 to 6) to the thumbnail of its colour form.
LONG ThumbnailQuality(CPerformanceTimer& timer, LONG quality) {
  // Only values from tqHighQualityColor to tqHighQualityGrayscale are lowered. By the comment's
  // numbers, 6 becomes 3 and 4 becomes 1; anything outside the range passes unchanged.
  if (quality >= tqHighQualityColor && quality <= tqHighQualityGrayscale) {
    quality -= 3;
    timer.Mark("Thumbnail quality was too high-res, and has been reduced to %d", quality);
  }
  return quality;
}

// Deletes the handler's bitmap however the handler ends.
class OwnedBitmap {
 public:
  OwnedBitmap() = default;
  // Only a non-null handle is deleted, so an object whose load never ran or failed destroys
  // nothing.
  ~OwnedBitmap() {
    if (bitmap)
      DeleteObject(bitmap);
  }
  // Copying is deleted so that one object alone owns the handle and it is deleted only once.
  OwnedBitmap(const OwnedBitmap&) = delete;
  OwnedBitmap& operator=(const OwnedBitmap&) = delete;

  // The field is public so that the load lambda and ScaleDownThumbnail's result can assign it
  // directly.
  HBITMAP bitmap = nullptr;
};

// The thumbnail answers: the patient's bitmap scaled down when large, as base64.
template <class Load>
SoapRequestResult ThumbnailAnswer(CPerformanceTimer& timer, const std::string& patientID, const std::string& version,
                                  const char* operationName, Load load, const char* element, const char* child,
                                  const char* what) {
  // The bitmap is declared outside the lambda so it outlives the lookup, and its destructor runs
  // on return or on any exception passing through.
  OwnedBitmap bitmap;
  // After a silent failure, or when no patient is found, the bitmap stays null and the answer
  // carries an empty base64 parameter.
  UnlessSilentFailure([&] {
    const boost::shared_ptr<IZqCanfieldLinkPatient> patient = GetLocalCanfieldPatient(patientID, version);
    if (patient)
      CallLocal(timer, operationName, [&] { bitmap.bitmap = load(*patient); });
  });
  // This runs even when no bitmap was loaded.
  bitmap.bitmap = ScaleDownThumbnail(bitmap.bitmap, &timer);
  timer.Mark("Base64-encoding %s bitmap...", what);
  // Packed, then encoded straight into the answer's body: no base64 copy between.
  BYTE* packed = nullptr;
  DWORD packedLength = 0;
  // With no bitmap, packed stays null and packedLength stays 0.
  if (bitmap.bitmap) {
    CScreenDC screen;
    // PackBitmap returns the byte count and sets packed to the bytes it produced.
    packedLength = PackBitmap(&screen, bitmap.bitmap, &packed);
  }
  // The packed bytes are owned from here and freed when the handler returns or throws; a null
  // pointer is held harmlessly.
  const std::unique_ptr<BYTE[]> ownedPacked(packed);
  SoapEnvelopeWriter answer(CanfieldLinkStubNamespace, element);
  // Given null and 0 when nothing was loaded, the result element carries no base64 text.
  answer.Base64Parameter(child, ownedPacked.get(), packedLength);
  SoapRequestResult result;
  // Finish yields the coded body that goes out as codedResponse.
  result.codedResponse = answer.Finish();
  timer.Mark("Finished Base64-encoding %s bitmap", what);
  return result;
}

// LoadAllImages' answer: the image list escaped as the result's text. It
// holds up to 100 MB of bitmaps as base64, so it is coded into the packet body
// as it is written, image by image, each bitmap let go once written: the
// bitmaps' base64 (which holds nothing to escape) goes from the packed bytes
// straight into the body, and only the deflated body grows. Coding the images
// at the cap takes seconds, so a session end is looked at before each image.
SoapRequestResult ImagesAnswer(std::vector<CCanfieldPatientImage>& images) {
  // Everything written through text below lands in this writer's body, so the payload reference
  // must not outlive answer.
  SoapEnvelopeWriter answer(CanfieldLinkStubNamespace, "LoadAllImagesResponse");
  // The payload is written piecewise, so the response never exists as one plain string.
  ZqVirtualChannel::SoapPayloadWriter& text = answer.Payload();
  // The result tags are written raw, while the image list's own XML goes through AppendEscapedXml,
  // so it arrives as the result element's text.
  text.Append("<loadAllImagesResult>");
  // WritePatientImagesXml calls the first callback with XML pieces and the second with each
  // image's packed bytes; the order of its calls sets the order of the text.
  WritePatientImagesXml(
      images, [&](const std::string& xml) { text.AppendEscapedXml(xml.c_str()); },
      [&](const BYTE* bytes, size_t length) {
        // A session end throws from here out of ImagesAnswer and the handler, since this call lies
        // outside any UnlessSilentFailure; the partly written answer is dropped.
        ZqSessionEnd::ThrowIfEnded();
        text.AppendBase64(bytes, length);
      });
  // Closes the result element; the line break follows it.
  text.Append("</loadAllImagesResult>\r\n");
  SoapRequestResult result;
  result.codedResponse = answer.Finish();
  return result;
}

}  // namespace

// Both GetMirrorProgramPath and StartMirrorUnlessRunning read the Mirror folder from this registry
// value.
std::string GetMirrorProgramPath() {
  // An absent value reads as the empty default.
  const std::string folder = GetRegistryValueString(kMirrorAppPathValue, "");
  // An empty folder gives an empty path; otherwise kMirrorProgramFile is joined onto the folder.
  return folder.empty() ? std::string() : FileUtils::CombinePaths(folder, kMirrorProgramFile);
}

// find may start Mirror; initialise runs Initialize unless a previous Initialize on the held
// application succeeded. initResult may be null, and wendmarkVersion may be null, in which case it
// is read as an empty text.
boost::shared_ptr<IZqCanfieldLinkApp> EnsureCanfieldLocalAppInstance(bool find, bool initialise,
                                                                     const char* wendmarkVersion, BOOL* initResult) {
  CPerformanceTimer timer("ZqVirtualChannel::EnsureCanfieldLocalAppInstance", &g_performanceLogger);
  if (find)
    StartMirrorUnlessRunning();
  // On the first call, or after ReleaseCanfieldLocalApp, a new application is fetched. A new one
  // has not been initialised, so the flag is cleared. If GetCanfieldApp gives null, the next call
  // tries again.
  if (!g_localCanfieldApp) {
    g_localCanfieldApp = GetCanfieldApp();
    g_localCanfieldAppInitResult = false;
  }
  // Initialize is skipped without an application, and after it has once returned true for this
  // application.
  if (initialise && !g_localCanfieldAppInitResult && g_localCanfieldApp) {
    try {
      // A silent failure leaves the flag false for a retry on the next call. Any other exception
      // passes on, while the application stays held for reuse.
      g_localCanfieldAppInitResult = g_localCanfieldApp->Initialize(wendmarkVersion ? wendmarkVersion : "");
    } catch (const CZqWordProcessorException& e) {
      if (e.kind != CZqWordProcessorException::kindSilent)
        throw;
    }
  }
  // The flag is reported even when no application was obtained, in which case it is FALSE.
  if (initResult)
    *initResult = g_localCanfieldAppInitResult ? TRUE : FALSE;
  // The global keeps its own reference, so the caller's copy and the global both keep the
  // application alive.
  return g_localCanfieldApp;
}

void ReleaseCanfieldLocalApp() {
  // Only this reference is dropped; a handler still holding a copy keeps the application alive
  // until it returns.
  g_localCanfieldApp.reset();
  // The next EnsureCanfieldLocalAppInstance call fetches a fresh application and initialises it
  // again.
  g_localCanfieldAppInitResult = false;
}

boost::shared_ptr<IZqCanfieldLinkPatient> GetLocalCanfieldPatient(const std::string& patientID,
                                                                  const std::string& wendmarkVersion) {
  // The lookup may start Mirror and retry Initialize.
  const boost::shared_ptr<IZqCanfieldLinkApp> app = FindAndInitialize(wendmarkVersion);
  if (!app)
    return {};
  // The legacy flag comes from the application itself, unlike ProcessGetPatientRequest, which
  // takes it from the request.
  return app->GetPatient(patientID, app->GetIsLegacy() ? TRUE : FALSE);
}

CCanfieldPatient ParseCanfieldPatientXml(const std::string& patientXml) { return ReadCanfieldPatient(patientXml); }

// For {"7", "9"} the result is
// "<thumbnails><thumbnail>7</thumbnail>\n<thumbnail>9</thumbnail>\n</thumbnails>"; an empty list
// gives "<thumbnails></thumbnails>".
std::string WriteThumbnailsListXml(const std::vector<std::string>& thumbnailIDs) {
  std::string items;
  for (const std::string& id : thumbnailIDs)
    items += "<thumbnail>" + EscapeXml(id.c_str()) + "</thumbnail>\n";
  return "<thumbnails>" + items + "</thumbnails>";
}

// Like every handler here, this one ignores its second argument.
SoapRequestResult ProcessCreatePatientRequest(const SoapCallInfo& call, const std::string&) {
  CPerformanceTimer timer("ZqVirtualChannel::ProcessCreatePatientRequest", &g_performanceLogger);
  const std::string version = Parameter(call, "wendmarkVersion");
  const std::string first = Parameter(call, "firstName");
  const std::string middle = Parameter(call, "middleName");
  const std::string last = Parameter(call, "lastName");
  timer.Mark("Received ProcessCreatePatientRequest() with wendmarkVersion == %s, first == %s, middle == %s, last == %s",
             ArgumentForLog(version).c_str(), ArgumentForLog(first).c_str(), ArgumentForLog(middle).c_str(),
             ArgumentForLog(last).c_str());
  // The patient stays null when there is no application or the create fails silently, and that
  // null is what WritePatientXml receives.
  boost::shared_ptr<IZqCanfieldLinkPatient> patient;
  const boost::shared_ptr<IZqCanfieldLinkApp> app = FindAndInitialize(version);
  if (app) {
    UnlessSilentFailure([&] {
      CallLocal(timer, "CreatePatient",
                [&] { patient = app->CreatePatient(first.c_str(), middle.c_str(), last.c_str()); });
    });
  }
  return Answer("CreatePatientResponse", "createPatientResult", WritePatientXml(patient));
}

SoapRequestResult ProcessCanfieldInitializeRequest(const SoapCallInfo& call, const std::string&) {
  CPerformanceTimer timer("ZqVirtualChannel::ProcessCanfieldInitializeRequest", &g_performanceLogger);
  const std::string version = Parameter(call, "wendmarkVersion");
  timer.Mark("Received ProcessCanfieldInitializeRequest() with wendmarkVersion == %s", ArgumentForLog(version).c_str());
  BOOL initialized = FALSE;
  // Any exception other than a silent Initialize failure passes out of the handler; otherwise
  // initialized holds the flag that Ensure reported.
  EnsureCanfieldLocalAppInstance(true, true, version.c_str(), &initialized);
  return Answer("CanfieldInitializeResponse", "canfieldInitializeResult", BoolText(initialized != FALSE));
}

SoapRequestResult ProcessIsLinkCompatibleRequest(const SoapCallInfo&, const std::string&) {
  CPerformanceTimer timer("ZqVirtualChannel::ProcessIsLinkCompatibleRequest", &g_performanceLogger);
  LegacyReturnInfo info;
  // Neither flag is set: Mirror is not looked for or started, and Initialize is not run. An
  // application is still fetched if none is held.
  const boost::shared_ptr<IZqCanfieldLinkApp> app = EnsureCanfieldLocalAppInstance(false, false, nullptr, nullptr);
  if (app) {
    UnlessSilentFailure([&] {
      // The outputs are taken only from a call that ended, so a silent
      // failure leaves the start values.
      std::string message;
      // These start values are logged if the call returns without setting them.
      LONG major = -1;
      LONG minor = -1;
      timer.Mark("Calling IsLinkCompatible() with the local Mirror implementation...");
      const BOOL compatible = app->IsLinkCompatible(message, major, minor);
      timer.Mark(
          "Finished calling IsLinkCompatible() with the local Mirror implementation, and determined majorVersion == "
          "%d, minorVersion == %d",
          major, minor);
      // The outputs reach info only after IsLinkCompatible returned normally.
      info.Message = std::move(message);
      info.MajorVersion = major;
      info.MinorVersion = minor;
      info.IsCompatible = compatible;
    });
  }
  return Answer("IsLinkCompatibleResponse", "isLinkCompatibleResult", WriteLegacyReturnInfoXml(info));
}

SoapRequestResult ProcessGetLegacySettingRequest(const SoapCallInfo& call, const std::string&) {
  CPerformanceTimer timer("ZqVirtualChannel::ProcessGetLegacySettingRequest", &g_performanceLogger);
  const std::string version = Parameter(call, "wendmarkVersion");
  timer.Mark("Received ProcessGetLegacySettingRequest() with wendmarkVersion == %s", ArgumentForLog(version).c_str());
  // The answer is "false" when there is no application or the query fails silently.
  bool legacy = false;
  const boost::shared_ptr<IZqCanfieldLinkApp> app = FindAndInitialize(version);
  if (app)
    UnlessSilentFailure([&] { CallLocal(timer, "GetIsLegacy", [&] { legacy = app->GetIsLegacy(); }); });
  return Answer("GetLegacySettingResponse", "getLegacySettingResult", BoolText(legacy));
}

SoapRequestResult ProcessShowMirrorRequest(const SoapCallInfo& call, const std::string&) {
  CPerformanceTimer timer("ZqVirtualChannel::ProcessShowMirrorRequest", &g_performanceLogger);
  const std::string version = Parameter(call, "wendmarkVersion");
  const bool show = BoolParameter(call, "showMirror");
  timer.Mark("Received ProcessShowMirrorRequest() with wendmarkVersion == %s, showMirror == %d",
             ArgumentForLog(version).c_str(), show ? 1 : 0);
  const boost::shared_ptr<IZqCanfieldLinkApp> app = FindAndInitialize(version);
  if (app)
    UnlessSilentFailure([&] { CallLocal(timer, "ShowMirror", [&] { app->ShowMirror(show ? TRUE : FALSE); }); });
  // The senders ignore this answer.
  return Answer("ShowMirrorResponse", "showMirrorResult", "false");
}

SoapRequestResult ProcessOpenMirrorRequest(const SoapCallInfo& call, const std::string&) {
  CPerformanceTimer timer("ZqVirtualChannel::ProcessOpenMirrorRequest", &g_performanceLogger);
  const std::string version = Parameter(call, "wendmarkVersion");
  const bool show = BoolParameter(call, "showMirror");
  timer.Mark("Received ProcessOpenMirrorRequest() with wendmarkVersion == %s, showMirror == %d",
             ArgumentForLog(version).c_str(), show ? 1 : 0);
  const boost::shared_ptr<IZqCanfieldLinkApp> app = FindAndInitialize(version);
  if (app)
    UnlessSilentFailure([&] { CallLocal(timer, "OpenMirror", [&] { app->OpenMirror(show ? TRUE : FALSE); }); });
  // As with ShowMirror, the answer is a fixed "false" whatever happened.
  return Answer("OpenMirrorResponse", "openMirrorResult", "false");
}

SoapRequestResult ProcessCloseMirrorRequest(const SoapCallInfo& call, const std::string&) {
  CPerformanceTimer timer("ZqVirtualChannel::ProcessCloseMirrorRequest", &g_performanceLogger);
  const std::string version = Parameter(call, "wendmarkVersion");
  const bool alwaysClose = BoolParameter(call, "alwaysClose");
  timer.Mark("Received ProcessCloseMirrorRequest() with wendmarkVersion == %s, closeMirror == %d",
             ArgumentForLog(version).c_str(), alwaysClose ? 1 : 0);
  // Closing never looks for Mirror, let alone starts it.
  const boost::shared_ptr<IZqCanfieldLinkApp> app =
      EnsureCanfieldLocalAppInstance(false, true, version.c_str(), nullptr);
  // Initialize may still run here on a held application, and an application is fetched if none is
  // held.
  if (app) {
    UnlessSilentFailure(
        [&] { CallLocal(timer, "CloseMirror", [&] { app->CloseMirror(alwaysClose ? TRUE : FALSE); }); });
  }
  return Answer("CloseMirrorResponse", "closeMirrorResult", "false");
}

SoapRequestResult ProcessOpenChartRequest(const SoapCallInfo& call, const std::string&) {
  CPerformanceTimer timer("ZqVirtualChannel::ProcessOpenChartRequest", &g_performanceLogger);
  const std::string version = Parameter(call, "wendmarkVersion");
  const std::string mirrorID = Parameter(call, "mirrorID");
  timer.Mark("Received ProcessOpenChartRequest() with wendmarkVersion == %s, mirrorID == %s",
             ArgumentForLog(version).c_str(), ArgumentForLog(mirrorID).c_str());
  // Only a status of 0 counts as success. If there is no application, or the open fails silently,
  // kNotDone remains and the answer is false.
  LONG status = kNotDone;
  const boost::shared_ptr<IZqCanfieldLinkApp> app = FindAndInitialize(version);
  if (app)
    UnlessSilentFailure([&] { CallLocal(timer, "OpenChart", [&] { status = app->OpenChart(mirrorID); }); });
  return Answer("OpenChartResponse", "openChartResult", BoolText(status == 0));
}

SoapRequestResult ProcessGetPatientRequest(const SoapCallInfo& call, const std::string&) {
  CPerformanceTimer timer("ZqVirtualChannel::ProcessGetPatientRequest", &g_performanceLogger);
  const std::string version = Parameter(call, "wendmarkVersion");
  const std::string mirrorID = Parameter(call, "mirrorID");
  // The legacy choice comes from the request itself, not from the application's GetIsLegacy.
  const bool useLegacy = BoolParameter(call, "useLegacy");
  timer.Mark("Received ProcessGetPatientRequest() with wendmarkVersion == %s, mirrorID == %s, useLegacy == %d",
             ArgumentForLog(version).c_str(), ArgumentForLog(mirrorID).c_str(), useLegacy ? 1 : 0);
  boost::shared_ptr<IZqCanfieldLinkPatient> patient;
  const boost::shared_ptr<IZqCanfieldLinkApp> app = FindAndInitialize(version);
  if (app) {
    UnlessSilentFailure([&] {
      CallLocal(timer, "GetPatient", [&] { patient = app->GetPatient(mirrorID, useLegacy ? TRUE : FALSE); });
    });
  }
  return Answer("GetPatientResponse", "getPatientResult", WritePatientXml(patient));
}

SoapRequestResult ProcessGetPatientListRequest(const SoapCallInfo& call, const std::string&) {
  CPerformanceTimer timer("ZqVirtualChannel::ProcessGetPatientListRequest", &g_performanceLogger);
  const std::string version = Parameter(call, "wendmarkVersion");
  const std::string last = Parameter(call, "lastName");
  const std::string first = Parameter(call, "firstName");
  timer.Mark("Received ProcessGetPatientListRequest() with wendmarkVersion == %s, first == %s, last == %s",
             ArgumentForLog(version).c_str(), ArgumentForLog(first).c_str(), ArgumentForLog(last).c_str());
  // A null list, left by a missing application or a silent failure, is what WritePatientListXml
  // receives.
  boost::shared_ptr<IZqCanfieldLinkPatientList> list;
  const boost::shared_ptr<IZqCanfieldLinkApp> app = FindAndInitialize(version);
  if (app) {
    UnlessSilentFailure([&] {
      CallLocal(timer, "GetPatientList", [&] {
        // A filter needs both names; with either one empty every patient is listed.
        list =
            !first.empty() && !last.empty() ? app->GetPatientList(last.c_str(), first.c_str()) : app->GetPatientList();
      });
    });
  }
  return Answer("GetPatientListResponse", "getPatientListResult", WritePatientListXml(list));
}

SoapRequestResult ProcessLoadThumbnailsRequest(const SoapCallInfo& call, const std::string&) {
  CPerformanceTimer timer("ZqVirtualChannel::ProcessLoadThumbnailsRequest", &g_performanceLogger);
  const std::string version = Parameter(call, "wendmarkVersion");
  const std::string patientID = Parameter(call, "patientID");
  timer.Mark("Received ProcessLoadThumbnailsRequest() with wendmarkVersion == %s, patientID == %s",
             ArgumentForLog(version).c_str(), ArgumentForLog(patientID).c_str());
  // On any silent failure or missing patient, ids stays empty and the answer is
  // "<thumbnails></thumbnails>".
  std::vector<std::string> ids;
  // The patient lookup sits inside the guard, so a silent failure from GetPatient is absorbed just
  // like one from LoadThumbnails.
  UnlessSilentFailure([&] {
    const boost::shared_ptr<IZqCanfieldLinkPatient> patient = GetLocalCanfieldPatient(patientID, version);
    if (patient)
      CallLocal(timer, "patient LoadThumbnails", [&] { ids = patient->LoadThumbnails(); });
  });
  return Answer("LoadThumbnailsResponse", "loadThumbnailsResult", WriteThumbnailsListXml(ids));
}

SoapRequestResult ProcessLoadThumbnailRequest(const SoapCallInfo& call, const std::string&) {
  CPerformanceTimer timer("ZqVirtualChannel::ProcessLoadThumbnailRequest", &g_performanceLogger);
  const std::string version = Parameter(call, "wendmarkVersion");
  const std::string patientID = Parameter(call, "patientID");
  const LONG index = Atol32(Parameter(call, "thumbnailIndex"));
  const LONG received = Atol32(Parameter(call, "quality"));
  timer.Mark(
      "Received ProcessLoadThumbnailRequest() with wendmarkVersion == %s, patientID == %s, thumbnailIndex == %d, "
      "quality == %d",
      version.c_str(), patientID.c_str(), index, received);
  // The load below uses the lowered quality, while the mark above logs the received value.
  const LONG quality = ThumbnailQuality(timer, received);
  // The lambda captures index and quality by reference; this is sound because ThumbnailAnswer
  // calls it before returning.
  return ThumbnailAnswer(
      timer, patientID, version, "patient LoadThumbnail",
      [&](IZqCanfieldLinkPatient& patient) { return patient.LoadThumbnail(index, quality); }, "LoadThumbnailResponse",
      "loadThumbnailResult", "thumbnail");
}

SoapRequestResult ProcessLoadPrimaryThumbnailRequest(const SoapCallInfo& call, const std::string&) {
  CPerformanceTimer timer("ZqVirtualChannel::ProcessLoadPrimaryThumbnailRequest", &g_performanceLogger);
  const std::string version = Parameter(call, "wendmarkVersion");
  const std::string patientID = Parameter(call, "patientID");
  const LONG received = Atol32(Parameter(call, "quality"));
  timer.Mark("Received ProcessLoadPrimaryThumbnailRequest() with wendmarkVersion == %s, patientID == %s, quality == %d",
             ArgumentForLog(version).c_str(), ArgumentForLog(patientID).c_str(), received);
  // Lowered as in ProcessLoadThumbnailRequest, so a high-quality request yields the thumbnail of
  // its colour form.
  const LONG quality = ThumbnailQuality(timer, received);
  return ThumbnailAnswer(
      timer, patientID, version, "patient LoadPrimaryThumbnail",
      [&](IZqCanfieldLinkPatient& patient) { return patient.LoadPrimaryThumbnail(quality); },
      "LoadPrimaryThumbnailResponse", "loadPrimaryThumbnailResult", "primary thumbnail");
}

SoapRequestResult ProcessCanfieldSavePatientRequest(const SoapCallInfo& call, const std::string&) {
  CPerformanceTimer timer("ZqVirtualChannel::ProcessCanfieldSavePatientRequest", &g_performanceLogger);
  const std::string version = Parameter(call, "wendmarkVersion");
  // The patient text can be as long as the request: it is read where the
  // call holds it, not copied.
  const auto found = call.parameters.find("patientInformation");
  // The reference binds either to the call's stored value or to the static kNoText, so it is valid
  // only while call lives.
  const std::string& patientXml = found != call.parameters.end() ? found->second : kNoText;
  // A text that does not read is no silent failure: the request fails. The
  // reader looks at the session end as it goes.
  CCanfieldPatient record = ParseCanfieldPatientXml(patientXml);
  // The text is logged only after it has read, so the mark never records a text that failed to
  // parse.
  timer.Mark("Received ProcessCanfieldSavePatientRequest() with wendmarkVersion == %s, patientXML == %s",
             ArgumentForLog(version).c_str(), ArgumentForLog(patientXml).c_str());
  LONG status = kNotDone;
  UnlessSilentFailure([&] {
    // The patient is looked up by the ID read from the text itself; no separate ID parameter is
    // used.
    const boost::shared_ptr<IZqCanfieldLinkPatient> patient = GetLocalCanfieldPatient(record.ID, version);
    if (patient) {
      CallLocal(timer, "patient Save", [&] {
        // Handing over and saving a record as long as a request takes a
        // while: a session end that came before the save began stops the
        // request with nothing saved; a save that began is answered.
        ZqSessionEnd::ThrowIfEnded();
        // The texts are copied into the patient before the record is emptied below; the order
        // matters, because handing over after the move would pass empty texts.
        patient->SetFromRecord(record);
        // The patient holds the texts now; ours go before the save copies them
        // once more. They are moved out to be freed: assigning an empty record
        // would keep each text's buffer for the empty text.
        { const CCanfieldPatient handedOver = std::move(record); }
        // A second check, after the handover: a session end during SetFromRecord stops the request
        // before Save begins.
        ZqSessionEnd::ThrowIfEnded();
        status = patient->Save();
      });
    }
  });
  // If no patient was found, or the handover or save failed silently, kNotDone remains and the
  // answer is false.
  return Answer("SavePatientResponse", "savePatientResult", BoolText(status == 0));
}

SoapRequestResult ProcessCanfieldLoadPatientRequest(const SoapCallInfo& call, const std::string&) {
  CPerformanceTimer timer("ZqVirtualChannel::ProcessCanfieldLoadPatientRequest", &g_performanceLogger);
  const std::string version = Parameter(call, "wendmarkVersion");
  const std::string patientID = Parameter(call, "patientID");
  timer.Mark("Received ProcessCanfieldLoadPatientRequest() with wendmarkVersion == %s, patientID == %s",
             ArgumentForLog(version).c_str(), ArgumentForLog(patientID).c_str());
  // loaded is set only after Load returns normally, so a silent failure in Load answers with a
  // null patient rather than a partly loaded one.
  boost::shared_ptr<IZqCanfieldLinkPatient> loaded;
  UnlessSilentFailure([&] {
    boost::shared_ptr<IZqCanfieldLinkPatient> patient = GetLocalCanfieldPatient(patientID, version);
    if (patient) {
      CallLocal(timer, "patient Load", [&] { patient->Load(); });
      // The move happens outside CallLocal, after Load has ended.
      loaded = std::move(patient);
    }
  });
  return Answer("LoadPatientResponse", "loadPatientResult", WritePatientXml(loaded));
}

SoapRequestResult ProcessCanfieldLoadAllImagesRequest(const SoapCallInfo& call, const std::string&) {
  CPerformanceTimer timer("ZqVirtualChannel::ProcessCanfieldLoadAllImagesRequest", &g_performanceLogger);
  const std::string version = Parameter(call, "wendmarkVersion");
  const std::string patientID = Parameter(call, "patientID");
  timer.Mark("Received ProcessLoadAllImagesRequest() with wendmarkVersion == %s, patientID == %s",
             ArgumentForLog(version).c_str(), ArgumentForLog(patientID).c_str());
  // The list stays empty on a silent failure or a missing patient, and ImagesAnswer still writes
  // the empty result tags.
  std::vector<CCanfieldPatientImage> images;
  UnlessSilentFailure([&] {
    const boost::shared_ptr<IZqCanfieldLinkPatient> patient = GetLocalCanfieldPatient(patientID, version);
    if (patient)
      CallLocal(timer, "patient LoadAllImages", [&] { images = patient->LoadAllImages(); });
  });
  timer.Mark("Generating response soap xml");
  // ImagesAnswer runs outside UnlessSilentFailure, so a session end detected while coding the
  // images fails the whole request.
  return ImagesAnswer(images);
}

}  // namespace ZqVirtualChannel
