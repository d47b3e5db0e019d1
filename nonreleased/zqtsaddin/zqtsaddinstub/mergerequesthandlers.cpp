// The handlers of the requests that need the mail-merge and merge-field machinery.
#include "nonreleased/zqtsaddin/zqtsaddinstub/mergerequesthandlers.h"

#include "libraries/errors/zqformat.h"
#include "libraries/zqwendmarksharedlib/stringsortedarraynocase.h"
#include "libraries/zqwendmarksharedlib/zqxmlutils.h"
#include "libraries/zqwordprocessorlib/templatemergefields.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/localfiles.h"

namespace ZqVirtualChannel {

SoapRequestResult ProcessLoadTemplateMergeFieldsRequest(const SoapCallInfo& call, const std::string&) {
  const ScopedLocalFile templateFile(LocalFileFromBase64(GetSoapParameter(call.parameters, "templateBytes")));
  CStringSortedArrayNoCase fields;
  GetWordTemplateMergeFields(templateFile.Path(), fields, GetSoapParameter(call.parameters, "templateExtension"));
  std::string items;
  for (int i = 0; i < fields.GetSize(); ++i)
    items += FormatString("<%s>%s</%s>\n", "field", EscapeXml(fields[i].c_str()).c_str(), "field");
  SoapRequestResult result;
  result.response = BuildSoapEnvelopeWithBody(WordProcessorListenerNamespace, "LoadTemplateMergeFieldsResponse",
                                              FormatString("<fields>%s</fields>", items.c_str()));
  return result;
}

}  // namespace ZqVirtualChannel
