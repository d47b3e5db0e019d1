// Tests of the worker's request loop run in-process on a manual clock: time-out, request streams and failing requests.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "libraries/errors/zqexception.h"
#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapcallinfo.h"
#include "libraries/zqwtsvirtualchannelutilslib/virtualchannelpacket.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/zqtsaddinstub.h"
#include "platform/clock/clock_testing.h"
#include "platform/com/comerror.h"
#include "platform/console/console_testing.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/msgqueue/msgqueue.h"
#include "platform/sessionend/sessionend_testing.h"
#include "platform/threading/syncevent.h"
#include "platform/threading/threadinfo.h"
#include "platform/zqutils/zqutils.h"

namespace {

const std::string kOpenDocument =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<soap:Envelope "
    "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\r\n  <soap:Body>\r\n    <OpenDocument "
    "xmlns=\"https://www.pelmora.com/unmanaged.zqwordprocessorstub\">\r\n<documentFilePath>C:\\a.doc</"
    "documentFilePath>\r\n    </OpenDocument>\r\n  </soap:Body>\r\n</soap:Envelope>";

std::string Request(const std::string& soap, const std::string& packetId) {
  const CVirtualChannelPacket packet(packetId, soap, TRUE);
  return packet.head + packet.body;
}

// What a handler saw of one request.
struct Seen {
  std::string logId;
  std::string method;
  std::string version;
};

// Runs loops with the general log in a scratch folder and the manual clock as the process's clock.
class WorkerLoopTest : public testing::Test {
 protected:
  WorkerLoopTest() { SetLogFilePathName(logPath); }
  ~WorkerLoopTest() override { SetLogFilePathName(""); }

  std::string GeneralLog() const { return ScratchFolder::Read(logPath); }

  int Run(std::shared_ptr<CInputStream> input, WorkerLoop::RequestHandler handler) {
    WorkerLoop loop(std::move(input), output, clock, kReadTimeoutMilliseconds, std::move(handler));
    return loop.Run();
  }
  int Run(const std::string& input, WorkerLoop::RequestHandler handler) {
    return Run(std::make_shared<CMemoryInputStream>(input), std::move(handler));
  }

  // A handler that records each request and answers none.
  WorkerLoop::RequestHandler Recorder() {
    return [this](const char* logId, const XmlDomDocumentPtr& doc, const std::string& version) {
      seen.push_back(Seen{logId, ZqVirtualChannel::GetSoapCallInfo(doc).name, version});
      return SoapRequestResult();
    };
  }

  ScratchFolder scratch;
  const std::string logPath = scratch.Path() + "/general.log";
  ZqClock::ScopedManualClock clock;
  CMemoryOutputStream output;
  std::vector<Seen> seen;
};

TEST_F(WorkerLoopTest, TenMinutesWithoutARequestEndWithTwoAndNothingPrinted) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  std::thread advancer([this] {
    clock.AwaitWaiters(1);
    clock.Advance(kReadTimeoutMilliseconds - 1);
    clock.AwaitWaiters(1);
    clock.Advance(1);
  });
  EXPECT_EQ(Run(std::make_shared<CFileDescriptorInputStream>(pipeFds[0]), Recorder()), kExitTimedOut);
  advancer.join();
  EXPECT_EQ(output.flushed, "");
  EXPECT_NE(GeneralLog().find("Timed out waiting to read content. Terminating stub."), std::string::npos);
  // The abandoned reader sees the end of its input and lets go of it.
  close(pipeFds[1]);
}

// A session end waiting on the thread's queue ends the wait for a request at
// once with 0; the other messages there are taken and do not.
TEST_F(WorkerLoopTest, SessionEndEndsTheWaitForARequest) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  PostMessage(nullptr, WM_APP, 0, 0);
  PostMessage(nullptr, WM_QUERYENDSESSION, 0, 0);
  EXPECT_EQ(Run(std::make_shared<CFileDescriptorInputStream>(pipeFds[0]), Recorder()), kExitNormal);
  EXPECT_EQ(output.flushed, "");
  MSG msg;
  EXPECT_FALSE(PeekMessage(&msg, PM_REMOVE));
  close(pipeFds[1]);
}

// An input whose read sends the loop's thread the session end, then waits
// until the test lets it go and fails; its end tells that the reader that
// held it has let go of it.
class HeldInput : public CInputStream {
 public:
  HeldInput(DWORD loopThread, std::shared_ptr<Event> released, std::shared_ptr<Event> gone)
      : loopThread(loopThread), released(std::move(released)), gone(std::move(gone)) {}
  ~HeldInput() override { gone->SetEvent(); }
  bool ReadLine(std::string& line, size_t) override {
    EXPECT_TRUE(PostThreadMessage(loopThread, WM_QUERYENDSESSION, 0, 0));
    released->Wait(INFINITE);
    line.clear();
    throw std::runtime_error("the input broke");
  }
  size_t Read(char*, size_t) override { throw std::runtime_error("the input broke"); }

 private:
  DWORD loopThread;
  std::shared_ptr<Event> released;
  std::shared_ptr<Event> gone;
};

// A reader still inside a read when the loop ends (here at a session end that
// came during the read) neither logs nor reads the clock once the loop is
// gone, whatever its read brings: the clock and the log may be gone with the
// loop's owner.
TEST_F(WorkerLoopTest, AReaderLeftInsideAReadTouchesNothingOnceTheLoopIsGone) {
  const auto released = std::make_shared<Event>(true, false);
  const auto gone = std::make_shared<Event>(true, false);
  // The loop's thread has its queue before the reader can post to it: a post
  // to a thread without one is lost, and the loop would wait for ever.
  MSG msg;
  PeekMessage(&msg, PM_NOREMOVE);
  EXPECT_EQ(Run(std::make_shared<HeldInput>(GetCurrentThreadId(), released, gone), Recorder()), kExitNormal);
  released->SetEvent();
  // The manual clock does not move: this wait is bounded by the test's own time-out.
  ASSERT_EQ(gone->Wait(INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(ScratchFolder::Read(logPath).find("Exception reading data from standard input"), std::string::npos)
      << ScratchFolder::Read(logPath);
}

// A session end that comes while a request is served, whose document is then
// sent back: one more send, the local file deleted, "idle", and the loop ends
// without reading the next request.
TEST_F(WorkerLoopTest, SessionEndWhileListeningEndsAfterTheLastSend) {
  const std::string local = scratch.Write("note.docx", "the document");
  auto handler = [&](const char* logId, const XmlDomDocumentPtr& doc, const std::string& version) {
    Recorder()(logId, doc, version);
    SoapRequestResult result;
    result.listenForSave = TRUE;
    result.localFile = local;
    result.remoteFilePath = "C:\\Docs\\note.docx";
    PostMessage(nullptr, WM_QUERYENDSESSION, 0, 0);
    return result;
  };
  EXPECT_EQ(Run(Request(kOpenDocument, "0123456789abcdef0123456789abcdef") +
                    Request(kOpenDocument, "fedcba9876543210fedcba9876543210"),
                handler),
            kExitNormal);
  EXPECT_EQ(seen.size(), 1u);
  EXPECT_EQ(output.flushed.find("X-ZqPacketID: \r\n"), output.flushed.find("X-ZqPacketID"));
  EXPECT_EQ(output.flushed.substr(output.flushed.size() - 6), "idle\r\n");
  EXPECT_EQ(output.flushed.find("idle"), output.flushed.size() - 6);
  EXPECT_NE(access(local.c_str(), F_OK), 0);
}

// Long work that the session end stopped, in the handler or in the load of
// the request's text: the request is answered with the fault that says so,
// then "idle", and the loop ends without reading the next request or logging
// a failure.
TEST_F(WorkerLoopTest, WorkStoppedByTheSessionEndIsAnsweredWithItsFaultThenIdle) {
  const struct {
    const char* what;
    uint64_t endsAtLook;  // of the scope around the whole run
    size_t handled;
  } cases[] = {{"in the handler", 0, 1}, {"in the load in pieces", 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    seen.clear();
    output.flushed.clear();
    const ZqSessionEnd::ScopedSessionEnd ending(c.endsAtLook);
    auto handler = [&](const char* logId, const XmlDomDocumentPtr& doc, const std::string& version) {
      Recorder()(logId, doc, version);
      throw ZqSessionEnd::SessionEndedError();
      return SoapRequestResult();
    };
    EXPECT_EQ(Run(Request(kOpenDocument, "0123456789abcdef0123456789abcdef") +
                      Request(kOpenDocument, "fedcba9876543210fedcba9876543210"),
                  handler),
              kExitNormal);
    EXPECT_EQ(seen.size(), c.handled);
    const std::string& out = output.flushed;
    ASSERT_GE(out.size(), 6u);
    EXPECT_EQ(out.find("idle"), out.size() - 6) << out;
    const size_t headEnd = out.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos) << out;
    EXPECT_NE(out.find("X-ZqPacketID: 0123456789abcdef0123456789abcdef"), std::string::npos);
    const std::string soap =
        ZqVirtualChannel::DecodeAndDecompressSoapCall(out.substr(headEnd + 4, out.size() - 6 - headEnd - 4 - 2));
    EXPECT_NE(soap.find(std::string("<faultstring>std::exception: ") + ZqSessionEnd::kSessionEndedText),
              std::string::npos)
        << soap;
  }
  EXPECT_EQ(GeneralLog().find("Exception in ZqTSAddinStub"), std::string::npos);
}

TEST_F(WorkerLoopTest, ServesAStreamOfRequestsAndEndsWhenTheInputStops) {
  const std::string input = Request(kOpenDocument, "0123456789abcdef0123456789abcdef") +
                            Request(kOpenDocument, "fedcba9876543210fedcba9876543210");
  int served = 0;
  auto handler = [&](const char* logId, const XmlDomDocumentPtr& doc, const std::string& version) {
    Recorder()(logId, doc, version);
    SoapRequestResult result;
    if (++served == 2)
      result.response = "<answer/>";
    return result;
  };
  EXPECT_EQ(Run(input, handler), kExitNormal);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].logId, "abcdef");
  EXPECT_EQ(seen[1].logId, "543210");
  EXPECT_EQ(seen[0].method, "OpenDocument");
  EXPECT_FALSE(seen[0].version.empty());

  // "idle", then the answer packet and "idle" again.
  ASSERT_EQ(output.flushed.rfind("idle\r\n", 0), 0u) << output.flushed;
  const std::string rest = output.flushed.substr(6);
  ASSERT_GE(rest.size(), 8u);
  EXPECT_EQ(rest.substr(rest.size() - 8), "\r\nidle\r\n");
  const size_t headEnd = rest.find("\r\n\r\n");
  ASSERT_NE(headEnd, std::string::npos);
  EXPECT_NE(rest.find("X-ZqPacketID: fedcba9876543210fedcba9876543210"), std::string::npos);
  const std::string body = rest.substr(headEnd + 4, rest.size() - headEnd - 4 - 8);
  EXPECT_EQ(ZqVirtualChannel::DecodeAndDecompressSoapCall(body), "<answer/>");
  EXPECT_NE(GeneralLog().find("Invalid request. Terminating stub."), std::string::npos);
}

struct FailingCase {
  const char* name;
  std::string request;
  std::function<void()> fail;  // what the handler does; null: the request fails before it
  const char* faultString;     // how the fault's faultstring begins; null: no fault is sent
};

class FailingRequestTest : public WorkerLoopTest, public testing::WithParamInterface<FailingCase> {};

TEST_P(FailingRequestTest, IsAnsweredWithAFaultLoggedAndEndsTheLoop) {
  const FailingCase& c = GetParam();
  auto handler = [&](const char* logId, const XmlDomDocumentPtr& doc, const std::string& version) {
    Recorder()(logId, doc, version);
    c.fail();
    return SoapRequestResult();
  };
  // The request after the failing one is never read.
  EXPECT_EQ(Run(c.request + Request(kOpenDocument, "fedcba9876543210fedcba9876543210"), handler), kExitNormal);
  EXPECT_LE(seen.size(), 1u);
  EXPECT_EQ(output.flushed.find("idle"), std::string::npos) << output.flushed;
  if (c.faultString == nullptr) {
    EXPECT_EQ(output.flushed, "");
  } else {
    const size_t headEnd = output.flushed.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos) << output.flushed;
    const std::string body = output.flushed.substr(headEnd + 4, output.flushed.size() - headEnd - 6);
    const std::string soap = ZqVirtualChannel::DecodeAndDecompressSoapCall(body);
    EXPECT_NE(soap.find(std::string("<faultstring>") + c.faultString), std::string::npos) << soap;
    EXPECT_NE(soap.find("<faultactor>zqtsaddinstub.cpp line "), std::string::npos) << soap;
  }
  const std::string log = GeneralLog();
  EXPECT_NE(log.find("Exception in ZqTSAddinStub\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("SOAP XML:\r\n"), std::string::npos) << log;
}

std::string Head(const std::string& encoding, size_t length) {
  return "POST / HTTP/1.1\nContent-Encoding: " + encoding + "\nContent-Length: " + std::to_string(length) +
         "\nX-ZqPacketID: f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0\nX-ZqVersion: 1.0.0.1\n\n";
}

const std::string kGood = Request(kOpenDocument, "f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0");

INSTANTIATE_TEST_SUITE_P(
    Cases, FailingRequestTest,
    testing::Values(
        FailingCase{"HandlerThrowsZqException", kGood, [] { ZQ_THROW("Word is gone"); }, "CZqException: Word is gone"},
        FailingCase{"HandlerThrowsComError", kGood, [] { throw _com_error(static_cast<HRESULT>(0x80004005)); },
                    "_com_error: COM ERROR -2147467259: "},
        FailingCase{"HandlerThrowsStdException", kGood, [] { throw std::runtime_error("bad"); }, "std::exception: bad"},
        FailingCase{"HandlerThrowsSomethingElse", kGood, [] { throw 42; }, nullptr},
        FailingCase{"CorruptDeflatedBody", Head("deflate", 4) + "!!!!", [] {},
                    "CZqException: Compressed payload of 3 bytes is shorter than its 8-byte header"},
        FailingCase{"NotXml", Head("none", 9) + "<a><b></a", [] {}, "CZqException: The document could not be loaded"}),
    [](const testing::TestParamInfo<FailingCase>& info) { return std::string(info.param.name); });

}  // namespace
