// The worker's request loop: the reader thread and its time-out, serving one request, faults and the failure line.
#include "nonreleased/zqtsaddin/zqtsaddinstub/zqtsaddinstub.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <system_error>
#include <thread>

#include "libraries/errors/zqcatch.h"
#include "libraries/zqsystemutilitieslib/fileutils.h"
#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapcallinfo.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"
#include "libraries/zqwtsvirtualchannelutilslib/virtualchannelpacket.h"
#include "platform/com/comerror.h"
#include "platform/file/filesystem.h"
#include "platform/mfc/cexception.h"
#include "platform/threading/syncevent.h"
#include "platform/winerror/winerror.h"
#include "platform/zqutils/zqutils.h"

namespace {

// One request's read, shared by the loop and the reader thread, so an
// abandoned reader still writes into live memory.
struct PendingRead {
  explicit PendingRead(std::shared_ptr<CInputStream> from) : input(std::move(from)) {}
  std::shared_ptr<CInputStream> input;
  std::string text;
  Event done{true, false};
};

std::string HeaderValue(const CVirtualChannelPacket& packet, const char* name) {
  const auto found = packet.headers.find(name);
  return found == packet.headers.end() ? std::string() : found->second;
}

// Called in a catch block: the SOAP fault that answers the exception in
// flight, naming line and sourceFile as the catch site; empty for an
// exception of a type the worker does not answer.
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

}  // namespace

void LogWorkerFailure(const std::string& soapXml) {
  Log("Exception in ZqTSAddinStub\r\n%s\r\n\r\nSOAP XML:\r\n%s",
      ZqCatch::GetCurrentExceptionText("Exception in ZqTSAddinStub", __LINE__, __FILE__, ZqCatch::kKeepException)
          .c_str(),
      soapXml.substr(0, kLoggedSoapLength).c_str());
  ZqCatch::HandleCurrentException("", __LINE__, __FILE__, 0, nullptr);
}

WorkerLoop::WorkerLoop(std::shared_ptr<CInputStream> input, COutputStream& output, ZqClock::Clock& clock,
                       DWORD readTimeoutMilliseconds, RequestHandler handler)
    : input(std::move(input)),
      output(output),
      clock(clock),
      readTimeoutMilliseconds(readTimeoutMilliseconds),
      handler(std::move(handler)) {}

int WorkerLoop::Run() {
  try {
    return Serve();
  } catch (...) {
    LogWorkerFailure(soapXml);
    return kExitNormal;
  }
}

int WorkerLoop::Serve() {
  for (;;) {
    auto pending = std::make_shared<PendingRead>(input);
    std::thread([pending] {
      ReadPacket(*pending->input, pending->text);
      pending->done.SetEvent();
    }).detach();
    pollfd wait{pending->done.WaitDescriptor(), POLLIN, 0};
    const int64_t deadline = clock.MonotonicNanoseconds() + int64_t{readTimeoutMilliseconds} * 1000000;
    const int ready = clock.Poll(&wait, 1, deadline);
    if (ready < 0)
      throw std::system_error(errno, std::generic_category(), "waiting for a request");
    if (ready == 0) {
      Log("Timed out waiting to read content. Terminating stub.");
      return kExitTimedOut;
    }
    const std::string& buffer = pending->text;
    if (buffer.empty()) {
      Log("Empty request. Terminating stub.");
      return kExitNormal;
    }
    const size_t length = std::min(buffer.find('\0'), buffer.size());
    const CVirtualChannelPacket packet(buffer.data(), static_cast<int>(length));
    if (!packet.complete) {
      Log("Invalid request. Terminating stub.");
      return kExitNormal;
    }
    const std::string packetId = HeaderValue(packet, "X-ZqPacketID");
    const std::string version = HeaderValue(packet, "X-ZqVersion");
    const bool compressed = HeaderValue(packet, "Content-Encoding") == "deflate";

    try {
      soapXml = compressed ? ZqVirtualChannel::DecodeAndDecompressSoapCall(packet.body) : packet.body;
      const XmlDomDocumentPtr doc = ZqVirtualChannel::LoadSoapXml(soapXml);
      const std::string logId = packetId.size() > 6 ? packetId.substr(packetId.size() - 6) : packetId;
      SoapRequestResult result = handler(logId.c_str(), doc, version);
      if (!result.response.empty())
        WritePacket(output, packetId, result.response);
      // The document save-back joins here, for a result that asks for it.
      if (!result.localFile.empty() && !ZqFile::DeleteFile(result.localFile))
        Log("Error %d attempting to delete file: %s", static_cast<int32_t>(GetLastError()), result.localFile.c_str());
      WriteIdle(output);
    } catch (...) {
      const std::string fault = BuildSoapFaultForCurrentException(__LINE__, __FILE__);
      if (!fault.empty())
        WritePacket(output, packetId, fault);
      throw;
    }
  }
}
