// The worker's request loop: the reader thread and its time-out, serving one request, faults and the failure line.
#include "nonreleased/zqtsaddin/zqtsaddinstub/zqtsaddinstub.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "libraries/errors/logmask.h"
#include "libraries/errors/zqcatch.h"
#include "libraries/errors/zqformat.h"
#include "libraries/zqcanfieldlinklib/canfieldrecords.h"
#include "libraries/zqsystemutilitieslib/fileutils.h"
#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapcallinfo.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapdecode.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"
#include "libraries/zqwtsvirtualchannelutilslib/virtualchannelpacket.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/localfiles.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/saveback.h"
#include "platform/com/comerror.h"
#include "platform/file/filesystem.h"
#include "platform/mfc/cexception.h"
#include "platform/msgqueue/msgqueue.h"
#include "platform/sessionend/sessionend.h"
#include "platform/threading/syncevent.h"
#include "platform/winerror/winerror.h"
#include "platform/zqutils/zqutils.h"

// The worker's reader: one thread for the worker's life that reads a packet
// each time the loop asks for one and hands it over. It never reads ahead, so
// what is read, and when, is what the loop asks for. The thread shares this
// with the loop, so a reader the loop gave up on (after the read time-out or
// a session-end signal) still writes into live memory. Once the loop has
// stopped it, a reader still inside a read touches nothing else when the read
// returns: the clock its log line would read, and the process's statics, may
// be gone by then.
struct PacketReader {
  explicit PacketReader(std::shared_ptr<CInputStream> from) : input(std::move(from)) {}

  // The thread's body: waits for an ask (or the stop), reads one packet,
  // signals done, and waits again.
  void Run() {
    for (;;) {
      asked.Wait(INFINITE);
      if (stopping.load())
        return;
      std::string read;
      const std::exception_ptr failure = ReadPacketOrFailure(*input, read);
      {
        // The stop is taken under the same lock: a failure is logged before
        // Stop returns, or never.
        std::lock_guard<std::mutex> hold(lock);
        if (stopping.load())
          return;
        LogReadFailure(failure);
        text = std::move(read);
      }
      done.SetEvent();
    }
  }

  // Asks the thread for the next packet; done is signalled once it is read.
  void Ask() { asked.SetEvent(); }

  // Called once done was signalled for the latest ask.
  std::string Take() {
    std::lock_guard<std::mutex> hold(lock);
    return std::move(text);
  }

  // Lets a waiting thread end; one inside a read ends when the read returns,
  // without a word. A log line of the thread's that has begun is written
  // before this returns.
  void Stop() {
    {
      std::lock_guard<std::mutex> hold(lock);
      stopping.store(true);
    }
    asked.SetEvent();
  }

  std::shared_ptr<CInputStream> input;
  // Auto-reset: the loop's wait takes each signal once.
  Event done{false, false};
  // Auto-reset, waited on by the thread alone: an ask wakes it with one call.
  Event asked{false, false};
  std::atomic<bool> stopping{false};
  std::mutex lock;
  std::string text;
};

namespace {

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

// Takes every message waiting on the thread's queue; true when one of them
// was WM_QUERYENDSESSION.
bool TakeSessionEnd() {
  bool ends = false;
  MSG msg;
  while (PeekMessage(&msg, PM_REMOVE)) {
    DispatchMessage(&msg);
    ends = ends || msg.message == WM_QUERYENDSESSION;
  }
  return ends;
}

}  // namespace

bool CompleteRequest(COutputStream& output, const std::string& packetId, const SoapRequestResult& result) {
  // With nothing to do between the answer and "idle", both leave in one write.
  const bool nothingBetween = !result.listenForSave && result.localFile.empty();
  if (result.codedResponse)
    WritePacket(output, packetId, *result.codedResponse, !nothingBetween);
  else if (!result.response.empty())
    WritePacket(output, packetId, result.response, !nothingBetween);
  bool sessionEnds = false;
  if (result.listenForSave)
    sessionEnds = ListenForDocumentSave(output, result.remoteFilePath, result.localFile, result.wordProcessorApp);
  if (!result.localFile.empty() && !ZqFile::DeleteFile(result.localFile))
    Log("Error %d attempting to delete file: %s", static_cast<int32_t>(GetLastError()), result.localFile.c_str());
  WriteIdle(output);
  return sessionEnds;
}

void LogWorkerFailure(const std::string& soapXml) {
  // A report can quote the request (a parameter that did not read): it is
  // masked and bounded like the excerpt, with room for the report's own lines.
  const std::string report =
      ZqCatch::GetCurrentExceptionText("Exception in ZqTSAddinStub", __LINE__, __FILE__, ZqCatch::kKeepException);
  Log("Exception in ZqTSAddinStub\r\n%s\r\n\r\nSOAP XML:\r\n%s", ReportForLog(report).c_str(),
      MaskSsnForLog(soapXml, kLoggedExcerptLength).c_str());
}

WorkerLoop::WorkerLoop(std::shared_ptr<CInputStream> input, COutputStream& output, ZqClock::Clock& clock,
                       DWORD readTimeoutMilliseconds, RequestHandler handler)
    : input(std::move(input)),
      output(output),
      clock(clock),
      readTimeoutMilliseconds(readTimeoutMilliseconds),
      handler(std::move(handler)) {}

WorkerLoop::~WorkerLoop() {
  if (!readerThread.joinable())
    return;
  reader->Stop();
  // A reader waiting for an ask ends at once; one still inside a read the
  // loop gave up on is left to end on its own.
  if (readerBusy)
    readerThread.detach();
  else
    readerThread.join();
}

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
    if (!reader) {
      auto started = std::make_shared<PacketReader>(input);
      readerThread = std::thread([started] { started->Run(); });
      reader = std::move(started);
    }
    reader->Ask();
    readerBusy = true;
    // The wait also watches the thread's queue, where the session-end
    // signals arrive.
    Waitable* objects[] = {&reader->done};
    const int64_t deadline = clock.MonotonicNanoseconds() + int64_t{readTimeoutMilliseconds} * 1000000;
    for (;;) {
      const int64_t left = std::max<int64_t>(deadline - clock.MonotonicNanoseconds(), 0);
      const DWORD waited = MsgWaitForMultipleObjects(1, objects, static_cast<DWORD>((left + 999999) / 1000000));
      if (waited == WAIT_OBJECT_0) {
        readerBusy = false;
        break;
      }
      if (waited == WAIT_FAILED)
        throw std::runtime_error(FormatString("waiting for a request failed with error %u", GetLastError()));
      if (waited == WAIT_TIMEOUT) {
        Log("Timed out waiting to read content. Terminating stub.");
        return kExitTimedOut;
      }
      if (TakeSessionEnd())
        return kExitNormal;
    }
    std::string buffer = reader->Take();
    if (buffer.empty()) {
      Log("Empty request. Terminating stub.");
      return kExitNormal;
    }
    const size_t length = std::min(buffer.find('\0'), buffer.size());
    CVirtualChannelPacket packet(std::move(buffer), static_cast<int>(length));
    // A request too long to take is answered, like any failed request.
    const bool tooLong = !packet.complete && IsRequestTooLong(buffer);
    if (!packet.complete && !tooLong) {
      Log("Invalid request. Terminating stub.");
      return kExitNormal;
    }
    const std::string head = tooLong ? buffer : std::string();
    // Each stage of a request's text is freed as the next one begins.
    std::string().swap(buffer);
    const std::string packetId = HeaderValue(packet, "X-ZqPacketID");
    const std::string version = HeaderValue(packet, "X-ZqVersion");
    const bool compressed = HeaderValue(packet, "Content-Encoding") == "deflate";

    try {
      if (tooLong)
        ThrowRequestTooLong(head);
      // A compressed request is decoded and loaded a piece at a time, its
      // documents' texts straight into spool files (Merge's as they came, for
      // its handler to compare and load them); one that does not load so
      // is decoded whole, which reports why with its own texts.
      ZqVirtualChannel::SoapDecodedBody request;
      if (compressed) {
        ZqVirtualChannel::SoapDecodeOptions options;
        options.maxTextLength = kMaxRequestSoapLength;
        options.fileElements = ZqVirtualChannel::IsRequestFileElement;
        options.textElements = ZqVirtualChannel::IsRequestTextElement;
        options.bodyRead = [&packet] { std::string().swap(packet.body); };
        options.text = &soapXml;
        request = ZqVirtualChannel::DecodeSoapBody(packet.body, options);
      } else {
        soapXml = std::move(packet.body);
        std::string().swap(packet.body);
        request.document = ZqVirtualChannel::LoadSoapXml(soapXml, kMaxRequestSoapLength);
      }
      // Only the part the failure line shows is kept for it, masked before it is cut.
      MaskSsnForLog(soapXml, kLoggedExcerptLength).swap(soapXml);
      const std::string logId = packetId.size() > 6 ? packetId.substr(packetId.size() - 6) : packetId;
      const ZqVirtualChannel::ScopedRequestFiles requestFiles(&request.files);
      // The handler gets the only reference to the tree, so that it goes once
      // the request's parameters were read from it.
      SoapRequestResult result = handler(logId.c_str(), std::move(request.document), version);
      // A session-end signal during the request cut its long waits short (the
      // print poll, the URL handler's wait): it is answered, then the worker ends.
      if (CompleteRequest(output, packetId, result) || SessionEndSignalled())
        return kExitNormal;
    } catch (const ZqSessionEnd::SessionEndedError&) {
      // The session end stopped the request's long work: like a request whose
      // waits it cut short, it is answered (with the fault that says so),
      // "idle" is printed and the worker ends.
      WritePacket(output, packetId, BuildSoapFaultForCurrentException(__LINE__, __FILE__), false);
      WriteIdle(output);
      Log("The session ended during a request; its work stopped and it was answered with a fault.");
      return kExitNormal;
    } catch (...) {
      const std::string fault = BuildSoapFaultForCurrentException(__LINE__, __FILE__);
      if (!fault.empty())
        WritePacket(output, packetId, fault);
      // Logged here rather than where Run catches it: the same line, one
      // throw fewer.
      LogWorkerFailure(soapXml);
      return kExitNormal;
    }
  }
}
