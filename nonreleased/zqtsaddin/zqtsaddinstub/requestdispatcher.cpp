// The request dispatcher: the performance log's set-up, the version check and the method table.
#include "nonreleased/zqtsaddin/zqtsaddinstub/requestdispatcher.h"

#include <string>
#include <vector>

#include "libraries/errors/logmask.h"
#include "libraries/logging/performancetimer.h"
#include "libraries/zqcanfieldlinklib/genericcanfieldmanager.h"
#include "libraries/zqsystemutilitieslib/fileutils.h"
#include "libraries/zqwendmarksharedlib/versionutils.h"
#include "libraries/zqwordprocessorlib/genericwordprocessormanager.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapcallinfo.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/imagingrequesthandlers.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/launchurlhandler.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/mergerequesthandlers.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/savebackhandlers.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/wordrequesthandlers.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/zqtsaddinstublogs.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/zqtsaddinstubutils.h"

namespace ZqVirtualChannel {
namespace {

// Set once the performance log has its path; a failed set-up is tried again
// by the next request. Main thread only.
BOOL performanceLogPrepared = FALSE;

void PreparePerformanceLog() {
  const std::string folder = FileUtils::CombinePaths(FileUtils::GetAppDataPath(true), "Pelmora\\ZqTSAddin");
  if (!FileUtils::DoesExist(folder))
    (void)FileUtils::CreatePath(folder);  // a folder that cannot be made fails the log's first write
  g_performanceLogFile.SetFilePath(FileUtils::CombinePaths(folder, "MirrorPerformanceTimes.log"));
  SetCanfieldPerformanceLogger(g_performanceLoggerPtr);
  performanceLogPrepared = TRUE;
}

// Answered by the dispatcher itself; the request's parameters are not read.
SoapRequestResult CheckMSWordInstalled(const SoapCallInfo&, const std::string&) {
  SoapRequestResult result;
  const BOOL installed = CGenericWordProcessorManager(wptMSWord).CheckWordProcessorInstalled();
  result.response = BuildSoapEnvelope(WordProcessorListenerNamespace, "MSWordInstalledResponse", "isInstalled",
                                      installed ? "true" : "false", nullptr);
  return result;
}

}  // namespace

const std::vector<SoapMethodEntry>& SoapMethodTable() {
  static const std::vector<SoapMethodEntry> table = {
      {"ZqCanfieldApp_CreateCanfieldPatient", ProcessCreatePatientRequest},
      {"ZqCanfieldApp_Initialize", ProcessCanfieldInitializeRequest},
      {"ZqCanfieldApp_IsLinkCompatible", ProcessIsLinkCompatibleRequest},
      {"ZqCanfieldApp_GetLegacySetting", ProcessGetLegacySettingRequest},
      {"ZqCanfieldApp_ShowMirror", ProcessShowMirrorRequest},
      {"ZqCanfieldApp_OpenMirror", ProcessOpenMirrorRequest},
      {"ZqCanfieldApp_CloseMirror", ProcessCloseMirrorRequest},
      {"ZqCanfieldApp_OpenChart", ProcessOpenChartRequest},
      {"ZqCanfieldApp_GetPatient", ProcessGetPatientRequest},
      {"ZqCanfieldApp_GetPatientList", ProcessGetPatientListRequest},
      {"ZqCanfieldPatient_LoadThumbnails", ProcessLoadThumbnailsRequest},
      {"ZqCanfieldPatient_LoadThumbnail", ProcessLoadThumbnailRequest},
      {"ZqCanfieldPatient_LoadPrimaryThumbnail", ProcessLoadPrimaryThumbnailRequest},
      {"ZqCanfieldPatient_SavePatient", ProcessCanfieldSavePatientRequest},
      {"ZqCanfieldPatient_LoadPatient", ProcessCanfieldLoadPatientRequest},
      {"ZqCanfieldPatient_LoadAllImages", ProcessCanfieldLoadAllImagesRequest},
      {"Merge", ProcessMergeRequest},
      {"CreateTemplate", ProcessCreateTemplateRequest},
      {"OpenTemplate", ProcessOpenTemplateRequest},
      {"OpenDocument", ProcessOpenDocumentRequest},
      {"CheckMSWordInstalled", CheckMSWordInstalled},
      {"GetAllDocumentText", ProcessGetAllDocumentTextRequest},
      {"CreateNewDocument", ProcessCreateNewDocumentRequest},
      {"LoadTemplateMergeFields", ProcessLoadTemplateMergeFieldsRequest},
      {"PrintFile", ProcessPrintFileRequest},
      {"LaunchUrl", ProcessLaunchUrlRequest},
  };
  return table;
}

SoapRequestResult ProcessSoapRequest(const char* logId, XmlDomDocumentPtr doc, const std::string& version) {
  if (!performanceLogPrepared)
    PreparePerformanceLog();
  g_performanceLogger.SetPrefix(logId);
  CPerformanceTimer timer("ZqVirtualChannel::ProcessSoapRequest", &g_performanceLogger);

  // Reading the method element fails for a request without one (no Body or an
  // empty Body), before the version is looked at.
  const SoapCallInfo call = GetSoapCallInfo(doc);
  // The handlers read the parameters' copies: the tree goes now, where the
  // caller handed over the last reference, since a parameter can be most of a
  // request and the tree holds it once more (twice its size beyond ASCII).
  doc.reset();
  SoapRequestResult result;
  // Every request needs a version of four dotted parts; the numbers
  // themselves matter only to mail merge.
  GetMajorVersion(version);
  GetMinorVersion(version);
  timer.Mark("Received SOAP request for %s", ArgumentForLog(call.name).c_str());

  for (const SoapMethodEntry& entry : SoapMethodTable()) {
    if (call.name == entry.methodName) {
      result = entry.handler(call, version);
      break;
    }
  }
  return result;
}

}  // namespace ZqVirtualChannel
