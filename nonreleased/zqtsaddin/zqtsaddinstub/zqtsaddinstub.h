// The worker's request loop: reading each request with a time-out, serving it, answering, and the exit code.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "nonreleased/zqtsaddin/zqtsaddinstub/zqtsaddinstubutils.h"
#include "platform/clock/clock.h"
#include "platform/console/consolestreams.h"
#include "platform/msxml/xmldomdocument.h"
#include "platform/wintypes/wintypes.h"

enum WorkerExitCode { kExitNormal = 0, kExitStartupFailed = 1, kExitTimedOut = 2 };

// How long the worker waits for a request before it gives up: its idle limit.
constexpr DWORD kReadTimeoutMilliseconds = 600 * 1000;

// Writes the general log's line for an exception that ended the worker (called
// in a catch block) and discards the exception.
void LogWorkerFailure(const std::string& soapXml);

// What follows a request's handler: writes the answer packet (none for an
// empty response), runs the document save-back when the result asks for it,
// deletes the result's local file (a failure is logged) and prints "idle".
// True when the session ends during the save-back: the worker then stops
// instead of reading another request. Throws what writing the answer throws.
bool CompleteRequest(COutputStream& output, const std::string& packetId, const SoapRequestResult& result);

// Serves requests one after another until the input stops, a request is
// unusable, or a request fails. Requests are read on a reader thread that
// lives as long as the worker, one when the loop asks, so the wait for one can
// end after the read time-out; a reader the loop gave up on keeps the input
// alive through its shared pointer, and one left waiting for an ask ends with
// the loop, which joins it.
struct PacketReader;
class WorkerLoop {
 public:
  using RequestHandler =
      std::function<SoapRequestResult(const char* logId, XmlDomDocumentPtr doc, const std::string& version)>;

  // clock must be the process's clock (ZqClock::Current()): the wait for a
  // request, which also watches the thread's queue, reads that one.
  WorkerLoop(std::shared_ptr<CInputStream> input, COutputStream& output, ZqClock::Clock& clock,
             DWORD readTimeoutMilliseconds, RequestHandler handler);
  ~WorkerLoop();
  WorkerLoop(const WorkerLoop&) = delete;
  WorkerLoop& operator=(const WorkerLoop&) = delete;

  // Runs the loop: 2 after the read time-out, 0 when the input stopped or a
  // request was unusable; a request that failed is answered with a fault,
  // logged with the SOAP text, and ends the loop with 0. A WM_QUERYENDSESSION
  // on the thread's queue (the session-end signals) ends it with 0: during
  // the save-back after its last send, otherwise at the wait for a request. A
  // session-end signal during a request (SessionEndSignalled) ends it with 0
  // once that request is answered and "idle" is printed; a request whose long
  // work stopped at the session end (ZqSessionEnd::SessionEndedError) is
  // answered with a fault of ZqSessionEnd::kSessionEndedText before "idle".
  int Run();

 private:
  int Serve();

  std::shared_ptr<CInputStream> input;
  COutputStream& output;
  ZqClock::Clock& clock;
  DWORD readTimeoutMilliseconds;
  RequestHandler handler;
  // Started at the first wait for a request.
  std::shared_ptr<PacketReader> reader;
  std::thread readerThread;
  // Between an ask and the wait seeing its packet.
  bool readerBusy = false;
  // The latest request's SOAP text, for the failure line; kept from request
  // to request.
  std::string soapXml;
};
