// The imaging requests' handlers, the process-wide local imaging application and the lookup of the Mirror program.
#pragma once

#include <boost/shared_ptr.hpp>
#include <string>
#include <vector>

#include "libraries/zqcanfieldlinklib/canfieldlinkinterfaces.h"
#include "libraries/zqcanfieldlinklib/canfieldrecords.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapcallinfo.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/zqtsaddinstubutils.h"
#include "platform/wintypes/wintypes.h"

namespace ZqVirtualChannel {

// The class of the Mirror program's main window.
inline constexpr char kMirrorWindowClass[] = "Virtual Eyes' Product";
// The registry value that holds Mirror's installation folder.
inline constexpr char kMirrorAppPathValue[] =
    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Mirror Image\\Mirror Professional\\AppPath";
// The program file inside that folder.
inline constexpr char kMirrorProgramFile[] = "mpro/mpro.exe";

// The Mirror program's path: the registry folder, its trailing separators
// dropped, joined with kMirrorProgramFile; empty when the registry holds no
// folder.
std::string GetMirrorProgramPath();

// Makes sure, when find is set, that Mirror runs: its main window's class
// found, or a process whose image path equals GetMirrorProgramPath() as whole
// texts, both lower-cased (nothing else normalised); else that path is
// started (no command line, not waited for) when it is absolute. Then makes
// the process-wide application on first use (GetCanfieldApp) and, when
// initialise is set and no Initialize has succeeded for it yet, initialises it
// with wendmarkVersion; a silent failure (kind-0 CZqWordProcessorException)
// leaves the stored result false, any other exception passes on. *initResult
// (when given) receives the stored result. A new reference to the application,
// empty when none could be made. Main thread only.
boost::shared_ptr<IZqCanfieldLinkApp> EnsureCanfieldLocalAppInstance(bool find, bool initialise,
                                                                     const char* wendmarkVersion, BOOL* initResult);

// Lets the process-wide application go and forgets its stored result; the
// worker's normal end calls it, so the next run starts afresh.
void ReleaseCanfieldLocalApp();

// The patient the patient requests work on: the application (looked for,
// started and initialised as above) and its GetPatient, legacy exactly when
// the application says so. Empty without an application.
boost::shared_ptr<IZqCanfieldLinkPatient> GetLocalCanfieldPatient(const std::string& patientID,
                                                                  const std::string& wendmarkVersion);

// The "patientInformation" text of a save request as a record: the patient
// form's reader (ReadCanfieldPatient). Throws what the reader throws,
// ZqSessionEnd::SessionEndedError among it.
CCanfieldPatient ParseCanfieldPatientXml(const std::string& patientXml);

// "<thumbnails>" + "<thumbnail>id</thumbnail>\n" per id, escaped, + "</thumbnails>".
std::string WriteThumbnailsListXml(const std::vector<std::string>& thumbnailIDs);

// The sixteen imaging requests. Each reads its parameters by name (numbers with
// Atol32, booleans as "true", "false" or empty), performs its operation on the
// local application or patient and answers in the imaging namespace; without
// an application, or after a silent failure, it answers its start value.
// IsLinkCompatible reads no parameter.
SoapRequestResult ProcessCreatePatientRequest(const SoapCallInfo& call, const std::string& version);
SoapRequestResult ProcessCanfieldInitializeRequest(const SoapCallInfo& call, const std::string& version);
SoapRequestResult ProcessIsLinkCompatibleRequest(const SoapCallInfo& call, const std::string& version);
SoapRequestResult ProcessGetLegacySettingRequest(const SoapCallInfo& call, const std::string& version);
SoapRequestResult ProcessShowMirrorRequest(const SoapCallInfo& call, const std::string& version);
SoapRequestResult ProcessOpenMirrorRequest(const SoapCallInfo& call, const std::string& version);
SoapRequestResult ProcessCloseMirrorRequest(const SoapCallInfo& call, const std::string& version);
SoapRequestResult ProcessOpenChartRequest(const SoapCallInfo& call, const std::string& version);
SoapRequestResult ProcessGetPatientRequest(const SoapCallInfo& call, const std::string& version);
SoapRequestResult ProcessGetPatientListRequest(const SoapCallInfo& call, const std::string& version);
SoapRequestResult ProcessLoadThumbnailsRequest(const SoapCallInfo& call, const std::string& version);
SoapRequestResult ProcessLoadThumbnailRequest(const SoapCallInfo& call, const std::string& version);
SoapRequestResult ProcessLoadPrimaryThumbnailRequest(const SoapCallInfo& call, const std::string& version);
// Answers "true" only when Save returned exactly 0; "false" whenever nothing
// was saved (no application, no patient, a silent failure). The "Received"
// mark shows the patient text with its social security number masked.
SoapRequestResult ProcessCanfieldSavePatientRequest(const SoapCallInfo& call, const std::string& version);
SoapRequestResult ProcessCanfieldLoadPatientRequest(const SoapCallInfo& call, const std::string& version);
SoapRequestResult ProcessCanfieldLoadAllImagesRequest(const SoapCallInfo& call, const std::string& version);

}  // namespace ZqVirtualChannel
