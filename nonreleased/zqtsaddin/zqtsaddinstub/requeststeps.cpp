// The request loop's calls into the pieces that serve a request: payload decoding, SOAP reading, faults and the
// save-back.
#include "nonreleased/zqtsaddin/zqtsaddinstub/requeststeps.h"

#include <exception>

#include "libraries/zqsystemutilitieslib/fileutils.h"
#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapcallinfo.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/zqtsaddinstubutils.h"
#include "platform/com/comerror.h"
#include "platform/mfc/cexception.h"

namespace RequestSteps {

std::string DecodeAndDecompressSoapCall(const std::string& body) {
  return ZqVirtualChannel::DecodeAndDecompressSoapCall(body, kMaxRequestSoapLength);
}

SoapDocumentPtr LoadSoapXml(const std::string& soapXml) {
  return ZqVirtualChannel::LoadSoapXml(soapXml, kMaxRequestSoapLength);
}

std::string BuildSoapFaultForCurrentException(int32_t line, const char* sourceFile) {
  // The peer sees the catch site by file name only, as reports name it.
  const std::string fileName = FileUtils::GetFileName(sourceFile ? sourceFile : "");
  sourceFile = fileName.c_str();
  try {
    throw;
  } catch (const CException& e) {
    return BuildSoapFaultFromCException(&e, line, sourceFile);
  } catch (const _com_error& e) {
    return BuildSoapFaultFromComError(e, line, sourceFile);
  } catch (const std::exception& e) {
    return BuildSoapFaultFromStdException(e, line, sourceFile);
  } catch (...) {
    return std::string();
  }
}

void ListenForDocumentSave(const std::string& /*remoteFilePath*/, const std::string& /*localFile*/,
                           const std::shared_ptr<CGenericWordProcessorApp>& /*wordProcessorApp*/) {}

void ReleaseLocalImagingApp() {}

}  // namespace RequestSteps
