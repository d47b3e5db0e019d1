// ZqTSAddinStub, the console worker: start-up, the request loop and the exit code.
#include <time.h>
#include <unistd.h>

#include <boost/shared_ptr.hpp>
#include <boost/thread/thread.hpp>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "libraries/errors/zqcatch.h"
#include "libraries/errors/zqformat.h"
#include "libraries/logging/logfile.h"
#include "libraries/logging/logger.h"
#include "libraries/zqsystemutilitieslib/fileutils.h"
#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"
#include "libraries/zqwtsvirtualchannelutilslib/virtualchannelpacket.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/requeststeps.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/zqtsaddinstubutils.h"
#include "platform/console/appinit.h"
#include "platform/console/consolestreams.h"
#include "platform/file/filesystem.h"
#include "platform/winerror/winerror.h"
#include "platform/zqutils/zqutils.h"

// How long the worker waits for a request before it gives up. Test builds of
// the program define a shorter wait; the shipped program always waits this.
#ifndef ZQ_READ_TIMEOUT_SECONDS
#define ZQ_READ_TIMEOUT_SECONDS 600
#endif

// The program's log objects, made before main and destroyed after it. The
// channel log is opened at its first line, once main has made the working
// folder the current folder, so it lands there under its per-process name.
CBoundlessThreadsafeLogFile g_channelLogFile("ZqWTSVirtualChannel.log", TRUE);
CLogger g_channelLogger(&g_channelLogFile, 0x80010007);
// The request dispatcher gives the performance log its path on its first call.
CMultiProcessLogFile g_performanceLogFile;
CLogger g_performanceLogger(&g_performanceLogFile, 0x80010017);
// Handed to the imaging code, which must not delete the logger.
boost::shared_ptr<CLogger> g_performanceLoggerPtr(&g_performanceLogger, [](CLogger*) {});

namespace {

constexpr int kReadTimeoutSeconds = ZQ_READ_TIMEOUT_SECONDS;
// General logs older than three days are deleted at start-up.
constexpr int64_t kOldLogAgeSeconds = 259200;
// The SOAP text in a failure line is cut here: patient records travel in it.
constexpr size_t kLoggedSoapLength = 512;

enum ExitCode { kExitNormal = 0, kExitStartupFailed = 1, kExitTimedOut = 2 };

void DeleteOldGeneralLogs(const std::string& workingFolder) {
  try {
    const int64_t now = time(nullptr);
    std::vector<ZqFile::FoundFile> found;
    if (!ZqFile::FindFiles(FileUtils::CombinePaths(workingFolder, "ZqLog_*.log"), found))
      return;
    for (const ZqFile::FoundFile& file : found) {
      if (file.attributes & FILE_ATTRIBUTE_DIRECTORY)
        continue;
      if (now - ZqFile::FileTimeToTime(file.lastWriteTime) >= kOldLogAgeSeconds)
        ZqFile::DeleteFile(FileUtils::CombinePaths(workingFolder, file.name));
    }
  } catch (...) {
    ZqCatch::HandleCurrentException("", __LINE__, __FILE__, 0, nullptr);
  }
}

std::string GeneralLogName() {
  const time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  return FormatString("ZqLog_%04u%02u%02uT%02u%02u%02u_%u.log", static_cast<uint32_t>(local.tm_year + 1900),
                      static_cast<uint32_t>(local.tm_mon + 1), static_cast<uint32_t>(local.tm_mday),
                      static_cast<uint32_t>(local.tm_hour), static_cast<uint32_t>(local.tm_min),
                      static_cast<uint32_t>(local.tm_sec), static_cast<uint32_t>(getpid()));
}

std::string HeaderValue(const CVirtualChannelPacket& packet, const char* name) {
  const auto found = packet.headers.find(name);
  return found == packet.headers.end() ? std::string() : found->second;
}

// Serves requests until the input stops, a request is unusable or one fails.
int ServeRequests(std::string& soapXml) {
  COutputStream& output = GetStandardOutput();
  for (;;) {
    auto buffer = std::make_shared<std::string>();
    boost::thread reader(ReadPacketThreadProc, buffer);
    if (!reader.try_join_for(boost::chrono::seconds(kReadTimeoutSeconds))) {
      Log("Timed out waiting to read content. Terminating stub.");
      // The reader stays blocked on standard input until the process ends;
      // it shares the buffer, so what it may still write lands in live memory.
      reader.detach();
      return kExitTimedOut;
    }
    if (buffer->empty()) {
      Log("Empty request. Terminating stub.");
      return kExitNormal;
    }
    const size_t length = std::min(buffer->find('\0'), buffer->size());
    CVirtualChannelPacket packet(buffer->data(), static_cast<int>(length));
    // A request too long to take is answered, like any failed request.
    const bool tooLong = !packet.complete && IsRequestTooLong(*buffer);
    if (!packet.complete && !tooLong) {
      Log("Invalid request. Terminating stub.");
      return kExitNormal;
    }
    const std::string head = tooLong ? *buffer : std::string();
    // Each stage of a request's text is freed as the next one begins.
    std::string().swap(*buffer);
    const std::string packetId = HeaderValue(packet, "X-ZqPacketID");
    const std::string version = HeaderValue(packet, "X-ZqVersion");
    const bool compressed = HeaderValue(packet, "Content-Encoding") == "deflate";

    try {
      if (tooLong)
        ThrowRequestTooLong(head);
      soapXml = compressed ? RequestSteps::DecodeAndDecompressSoapCall(packet.body) : std::move(packet.body);
      std::string().swap(packet.body);
      const RequestSteps::SoapDocumentPtr doc = RequestSteps::LoadSoapXml(soapXml);
      // Only the part the failure line shows is kept for it.
      if (soapXml.size() > kLoggedSoapLength)
        std::string(soapXml, 0, kLoggedSoapLength).swap(soapXml);
      const std::string logId = packetId.size() > 6 ? packetId.substr(packetId.size() - 6) : packetId;
      SoapRequestResult result = ZqVirtualChannel::ProcessSoapRequest(logId.c_str(), doc, version);
      if (!result.response.empty())
        WritePacket(output, packetId, result.response);
      if (result.listenForSave)
        RequestSteps::ListenForDocumentSave(result.remoteFilePath, result.localFile, result.wordProcessorApp);
      if (!result.localFile.empty() && !ZqFile::DeleteFile(result.localFile))
        Log("Error %d attempting to delete file: %s", static_cast<int32_t>(GetLastError()), result.localFile.c_str());
      WriteIdle(output);
    } catch (...) {
      const std::string fault = RequestSteps::BuildSoapFaultForCurrentException(__LINE__, __FILE__);
      if (!fault.empty())
        WritePacket(output, packetId, fault);
      throw;
    }
  }
}

}  // namespace

int main() {
  std::string soapXml;  // the latest request's SOAP text, for the failure line
  try {
    COutputStream& output = GetStandardOutput();
    if (!GetProgramModule()) {
      output.WriteText("Fatal Error: GetModuleHandle failed\n");
      output.Flush();
      return kExitStartupFailed;
    }
    if (!InitializeApplication()) {
      output.WriteText("Fatal Error: MFC initialization failed\n");
      output.Flush();
      return kExitStartupFailed;
    }

    const std::string workingFolder = FileUtils::CombinePaths(FileUtils::GetTempFolderPath(), "ZqTSAddin");
    FileUtils::CreatePath(workingFolder);
    SetWendPath(WendPath::WorkingFolder, workingFolder);
    ZqFile::SetCurrentDirectory(workingFolder);
    DeleteOldGeneralLogs(workingFolder);
    SetLogFilePathName(FileUtils::CombinePaths(workingFolder, GeneralLogName()));
    ZqVirtualChannel::SetChannelLogger(&g_channelLogger);

    const int exitCode = ServeRequests(soapXml);
    RequestSteps::ReleaseLocalImagingApp();
    return exitCode;
  } catch (...) {
    Log("Exception in ZqTSAddinStub\r\n%s\r\n\r\nSOAP XML:\r\n%s",
        ZqCatch::GetCurrentExceptionText("Exception in ZqTSAddinStub", __LINE__, __FILE__, ZqCatch::kKeepException)
            .c_str(),
        soapXml.substr(0, kLoggedSoapLength).c_str());
    ZqCatch::HandleCurrentException("", __LINE__, __FILE__, 0, nullptr);
    return kExitNormal;
  }
}
