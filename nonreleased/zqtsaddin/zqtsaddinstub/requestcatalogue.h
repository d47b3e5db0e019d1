// The worker's request catalogue: every method it serves and the names of the parameters its handler reads.
#pragma once

#include <string>
#include <vector>

namespace ZqVirtualChannel {

// Which request namespace a method's senders use (the worker reads none).
enum class RequestFamily { Word, Imaging };

struct RequestDescription {
  const char* method;
  RequestFamily family;
  // In the order the senders write them; the worker reads them by name.
  std::vector<const char*> parameters;
};

// The Word methods, then the imaging ones, each family in its catalogue's
// order. The dispatcher's SoapMethodTable holds the same methods (its tests
// compare the two); a host reads this one to name what it may call.
inline const std::vector<RequestDescription>& RequestCatalogue() {
  using F = RequestFamily;
  static const std::vector<RequestDescription> catalogue = {
      {"OpenDocument", F::Word, {"documentFilePath", "documentBytes"}},
      {"OpenTemplate", F::Word, {"templateFilePath", "templateBytes", "mergeInfoBytes"}},
      {"CreateTemplate", F::Word, {"saveFilePath", "baseTemplateBytes", "blankMergeInfoBytes"}},
      {"GetAllDocumentText", F::Word, {"documentBytes"}},
      {"CreateNewDocument", F::Word, {"saveFilePath", "defaultText", "openDocument"}},
      {"Merge",
       F::Word,
       {"templateBytes", "mergeInfoBytes", "saveFilePathName", "mergeTo", "mergeFlags", "emailSubject", "tempFiles"}},
      {"PrintFile", F::Word, {"fileBytes"}},
      {"LoadTemplateMergeFields", F::Word, {"templateBytes", "templateExtension"}},
      {"LaunchUrl", F::Word, {"url"}},
      {"CheckMSWordInstalled", F::Word, {}},
      {"ZqCanfieldApp_CreateCanfieldPatient", F::Imaging, {"wendmarkVersion", "firstName", "middleName", "lastName"}},
      {"ZqCanfieldApp_Initialize", F::Imaging, {"wendmarkVersion"}},
      {"ZqCanfieldApp_IsLinkCompatible", F::Imaging, {}},
      {"ZqCanfieldApp_GetLegacySetting", F::Imaging, {"wendmarkVersion"}},
      {"ZqCanfieldApp_ShowMirror", F::Imaging, {"wendmarkVersion", "showMirror"}},
      {"ZqCanfieldApp_OpenMirror", F::Imaging, {"wendmarkVersion", "showMirror"}},
      {"ZqCanfieldApp_CloseMirror", F::Imaging, {"wendmarkVersion", "alwaysClose"}},
      {"ZqCanfieldApp_OpenChart", F::Imaging, {"wendmarkVersion", "mirrorID"}},
      {"ZqCanfieldApp_GetPatient", F::Imaging, {"wendmarkVersion", "mirrorID", "useLegacy"}},
      {"ZqCanfieldApp_GetPatientList", F::Imaging, {"wendmarkVersion", "lastName", "firstName"}},
      {"ZqCanfieldPatient_LoadThumbnails", F::Imaging, {"wendmarkVersion", "patientID"}},
      {"ZqCanfieldPatient_LoadThumbnail", F::Imaging, {"wendmarkVersion", "patientID", "thumbnailIndex", "quality"}},
      {"ZqCanfieldPatient_LoadPrimaryThumbnail", F::Imaging, {"wendmarkVersion", "patientID", "quality"}},
      {"ZqCanfieldPatient_SavePatient", F::Imaging, {"wendmarkVersion", "patientInformation"}},
      {"ZqCanfieldPatient_LoadPatient", F::Imaging, {"wendmarkVersion", "patientID"}},
      {"ZqCanfieldPatient_LoadAllImages", F::Imaging, {"wendmarkVersion", "patientID"}},
  };
  return catalogue;
}

// The catalogue's row of method (exact, letter case included, as the
// dispatcher matches); null when the worker does not serve it.
inline const RequestDescription* FindRequest(const std::string& method) {
  for (const RequestDescription& request : RequestCatalogue()) {
    if (method == request.method)
      return &request;
  }
  return nullptr;
}

}  // namespace ZqVirtualChannel
