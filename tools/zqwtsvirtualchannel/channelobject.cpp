// The channel object, its thread and window, opening and closing the channel, reads, writes and stream errors.
#include "tools/zqwtsvirtualchannel/channelobject.h"

#include <uuid/uuid.h>

#include <algorithm>
#include <cstring>

#include "libraries/errors/logmask.h"
#include "libraries/errors/zqcatch.h"
#include "libraries/errors/zqexception.h"
#include "libraries/zqsystemutilitieslib/pelmorathread.h"
#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapcallinfo.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"
#include "libraries/zqwtsvirtualchannelutilslib/virtualchannelpacket.h"
#include "platform/threading/threadinfo.h"
#include "platform/winerror/winerror.h"
#include "tools/zqwtsvirtualchannel/channellog.h"
#include "tools/zqwtsvirtualchannel/connectiontest.h"

namespace {

// Each read asks for this many bytes, and PrepareReceive makes room for that much before each one.
constexpr DWORD kReadSize = kReceiveReadSize;
// The destructor waits this many milliseconds in each of its two stages, so it waits up to 10
// seconds before it leaves the thread running.
constexpr DWORD kShutdownWait = 5000;
constexpr char kChannelName[] = "ZQTS";

CLogger& Log() { return ChannelLog(); }

}  // namespace

// uuid_unparse_lower writes 36 characters plus a terminator into text. With removeDashes the four
// dashes go, leaving 32 hex digits; packet ids are made that way.
std::string CreateGuidString(bool removeDashes) {
  // A random id, as the system's GUIDs are. Every random id from libuuid
  // costs the same calls (the random bytes, then its own mixing of process
  // and thread ids); uuid_generate would fall back to a time-based one when
  // no random source is there.
  uuid_t id;
  uuid_generate_random(id);
  char text[37];
  uuid_unparse_lower(id, text);
  std::string guid = text;
  if (removeDashes)
    std::erase(guid, '-');
  return guid;
}

// An event that could not be made is dropped, so doneEvent is null and both the caller and the
// channel thread refuse the call.
CBlockingSoapCall::CBlockingSoapCall(std::string soapXml, std::string packetId, SentFilePaths sentPaths)
    : soapXml(std::move(soapXml)),
      packetId(std::move(packetId)),
      doneEvent(std::make_unique<Event>(true, false)),
      sentPaths(std::move(sentPaths)) {
  if (!doneEvent->IsValid())
    doneEvent.reset();
}

// Each holder releases once. The record deletes itself when the last reference goes, so no field
// may be read after a caller's final Release.
void CBlockingSoapCall::Release() {
  if (--refCount == 0)
    delete this;
}

// The channel's message-only window: timers and private messages reach the
// channel here.
class CZqWTSMessageWindow : public CWnd {
 public:
  explicit CZqWTSMessageWindow(ChannelCore* channel) : channel(channel) {}
  // When the window goes, the progress dialog is stopped too.
  ~CZqWTSMessageWindow() override { channel->StopProgressDialog(); }

  // HWND_MESSAGE makes a message-only window: it is never shown, but it receives timers and posted
  // messages.
  BOOL Create() { return CreateEx(0, AfxRegisterWndClass(0), "", 0, 0, 0, 0, 0, HWND_MESSAGE, 0, nullptr); }

 protected:
  // WM_DESTROY posts the quit message that ends RunThreadLoop. The two progress timers go to the
  // channel, and the channel's private messages go to ProcessMessage; whatever is left takes the
  // default path.
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_DESTROY) {
      PostQuitMessage(0);
      return 0;
    }
    if (message == WM_TIMER && wParam == TIMER_UPDATE_PROGRESS_DIALOG) {
      channel->OnTimerUpdateProgressDialog();
      return 0;
    }
    if (message == WM_TIMER && wParam == TIMER_START_PROGRESS_DIALOG) {
      channel->OnTimerStartProgressDialog();
      return 0;
    }
    if (channel->ProcessMessage(message, wParam))
      return 0;
    return CWnd::WindowProc(message, wParam, lParam);
  }

 private:
  ChannelCore* channel;
};

// The thread that runs the channel: it holds the channel's state through a
// shared pointer, so a thread that outlives the channel object at exit still
// owns everything it touches.
class ChannelThread : public CPelmoraThread {
 public:
  ChannelThread(std::shared_ptr<ChannelCore> core, ChannelThreadHooks hooks)
      : core(std::move(core)), hooks(std::move(hooks)) {}

  // An exception becomes the exit code: the COM error's own code, or E_FAIL for anything else. The
  // core reference is dropped before ExitInstance, so the channel state is freed here when the
  // channel object has already let go of its reference.
  int Run() override {
    try {
      exitCode = core->ChannelThreadProc(hooks);
    } catch (const _com_error& e) {
      exitCode = e.Error();
      ZqCatch::HandleCurrentException("CPelmoraFnThreadImpl::Run", __LINE__, __FILE__, 6);
    } catch (...) {
      exitCode = static_cast<LONG>(E_FAIL);
      ZqCatch::HandleCurrentException("CPelmoraFnThreadImpl::Run", __LINE__, __FILE__, 6);
    }
    core.reset();
    return ExitInstance();
  }

 private:
  std::shared_ptr<ChannelCore> core;
  ChannelThreadHooks hooks;
};

// ---------------------------------------------------------------------------
// The channel object (callers' side)

CZqWTSVirtualChannel::CZqWTSVirtualChannel(ChannelThreadHooks hooks) : core(std::make_shared<ChannelCore>()) {
  // The thread gets its own reference to the state.
  thread = new ChannelThread(core, std::move(hooks));
  // When the thread cannot start, the constructor does not wait. Every later blocking call throws
  // threadFailure instead.
  if (!thread->Start()) {
    core->threadFailure = "The virtual channel thread could not be started";
    return;
  }
  // ChannelThreadProc sets readyEvent either once the window handle is stored or after it records
  // threadFailure, so this wait ends in both cases.
  core->readyEvent.Wait(INFINITE);
}

// Shutdown runs in stages. The stop event is set, then WM_CLOSE destroys the window; WM_DESTROY
// then posts the quit that ends the loop. If that takes too long, WM_QUIT is posted directly and
// the thread is waited for again.
CZqWTSVirtualChannel::~CZqWTSVirtualChannel() {
  if (thread == nullptr)
    return;
  if (thread->HasThread()) {
    if (Event* stop = thread->GetStopEvent())
      stop->SetEvent();
    const HWND window = core->windowHandle.load();
    if (window != nullptr)
      ::PostMessage(window, WM_CLOSE, 0, 0);
    if (!thread->Wait(kShutdownWait)) {
      if (window != nullptr)
        ::PostMessage(window, WM_QUIT, 0, 0);
      if (!thread->Wait(kShutdownWait)) {
        // Nothing is ended by force: the thread keeps its own reference to
        // the channel state and its object, and ends when it can.
        Log().Log("The virtual channel thread did not end; it is left running");
        return;
      }
    }
  }
  // The thread object is released only once its thread has ended, or when it never started one.
  thread->InternalRelease();
}

// Statics are destroyed in reverse order of their construction, so the log, first used here before
// the channel exists, is destroyed after the channel.
CZqWTSVirtualChannel& CZqWTSVirtualChannel::GlobalChannel() {
  // The log and everything a log line uses are made before the channel, so
  // they outlive it at exit, when its thread still writes its last lines.
  ChannelLog().Log("GlobalChannel");
  // The host's version goes into every packet's head; it is read once, before the first.
  static const bool hostVersionRead = RegisterHostProgramVersionFromSymbol();
  (void)hostVersionRead;
  static CZqWTSVirtualChannel channel;
  return channel;
}

HWND CZqWTSVirtualChannel::GetWindowHandle() const { return core->windowHandle.load(); }

// With no window the last error is set by hand, so the logged text gives the reason. Any failure,
// including a thrown one, returns FALSE.
BOOL CZqWTSVirtualChannel::PostChannelMessage(UINT message, WPARAM wParam) {
  try {
    const HWND window = core->windowHandle.load();
    if (window != nullptr && ::PostMessage(window, message, wParam, 0))
      return TRUE;
    if (window == nullptr)
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    Log().Log("PostMessage call failed. Failed to post message to virtual channel: %s",
              FormatLastErrorText(nullptr).c_str());
  } catch (...) {
    ZqCatch::HandleCurrentException("CZqWTSVirtualChannel::PostChannelMessage", __LINE__, __FILE__, 0);
  }
  return FALSE;
}

namespace {

// A call of the channel thread's own, run through its queue.
struct ThreadAction {
  // Points at the caller's function, which stays alive because the caller waits on done.
  const std::function<void(ChannelCore&)>* action;
  Event done{true, false};
};
constexpr UINT WM_RUN_ON_CHANNEL_THREAD = WM_APP + 1100;

}  // namespace

// The request lives on the caller's stack and is valid until done is set, after the action has
// run. The caller must not be the channel thread, because that thread would be waiting instead of
// handling the message.
bool CZqWTSVirtualChannel::RunOnChannelThread(const std::function<void(ChannelCore&)>& action) {
  ThreadAction request{&action};
  if (!PostChannelMessage(WM_RUN_ON_CHANNEL_THREAD, reinterpret_cast<WPARAM>(&request)))
    return false;
  request.done.Wait(INFINITE);
  return true;
}

SoapCallResult CZqWTSVirtualChannel::InvokeBlockingSoapCallV(const std::string& namespaceUri, const char* method,
                                                             va_list parameters) {
  // A thread that failed at startup has no window, so every call fails at once with its text.
  if (!core->threadFailure.empty())
    ZQ_THROW("%s", core->threadFailure.c_str());
  // Only the channel thread could answer; it would wait for itself.
  if (GetCurrentThreadId() == core->threadId.load())
    ZQ_THROW("A blocking SOAP call cannot be made on the virtual channel thread");

  // The parameters are name/value string pairs ended by a null name. A copy of the list is scanned
  // for sent file paths because BuildSoapEnvelopeV consumes the original.
  SentFilePaths sentPaths;
  {
    va_list pairs;
    va_copy(pairs, parameters);
    while (const char* name = va_arg(pairs, const char*)) {
      const char* value = va_arg(pairs, const char*);
      sentPaths.Consider(name, value);
    }
    va_end(pairs);
  }
  std::string soapXml = BuildSoapEnvelopeV(namespaceUri, method, parameters);
  RememberSentFilePaths(sentPaths);

  // The record starts with the caller's reference; the AddRef below adds the channel thread's
  // reference.
  auto* record = new CBlockingSoapCall(std::move(soapXml), CreateGuidString(true), std::move(sentPaths));
  record->method = method != nullptr ? method : "";
  if (!record->doneEvent) {
    // Without its event the caller could not wait for the answer.
    record->Release();
    ZQ_THROW("Blocking SOAP is missing the blocking event handle");
  }
  record->AddRef();  // the channel thread's
  if (!PostChannelMessage(WM_SUBMIT_BLOCKING_SOAP_CALL, reinterpret_cast<WPARAM>(record))) {
    const std::string text = FormatString("PostMessage call failed. Failed to post message to virtual channel: %s",
                                          FormatLastErrorText(nullptr).c_str());
    // Both references are dropped, because the channel thread never received the record.
    record->Release();
    record->Release();
    ZQ_THROW("%s", text.c_str());
  }
  // Ends when the thread answers, aborts or refuses the call, or fails every call when the channel
  // closes.
  record->doneEvent->Wait(INFINITE);
  SoapCallResult result{record->result, record->aborted};
  // Copied before the caller's Release, which may delete the record.
  const std::string errorText = record->errorText;
  record->Release();
  if (!errorText.empty())
    ZQ_THROW("%s", errorText.c_str());
  return result;
}

void CZqWTSVirtualChannel::InvokeBlockingSoapCall(SoapCallResult* result, const std::string& namespaceUri,
                                                  const char* method, ...) {
  // va_end runs on both the normal path and the thrown path.
  va_list parameters;
  va_start(parameters, method);
  try {
    SoapCallResult value = InvokeBlockingSoapCallV(namespaceUri, method, parameters);
    va_end(parameters);
    if (result)
      *result = std::move(value);
  } catch (...) {
    va_end(parameters);
    throw;
  }
}

// ---------------------------------------------------------------------------
// The channel thread

ChannelCore::ChannelCore() : receiveBuffer(128) {}

ChannelCore::~ChannelCore() {
  if (channelHandle != nullptr)
    WTSVirtualChannelClose(channelHandle);
}

// The window handle is published before readyEvent is set, so the constructor returns with a
// window that PostChannelMessage can use.
int ChannelCore::ChannelThreadProc(const ChannelThreadHooks& hooks) {
  try {
    threadId = GetCurrentThreadId();
    MSG msg;
    PeekMessage(&msg, PM_NOREMOVE);
    if (hooks.beforeWindow)
      hooks.beforeWindow();
    auto messageWindow = std::make_unique<CZqWTSMessageWindow>(this);
    if (!messageWindow->Create())
      ZQ_THROW("The virtual channel window could not be created: %s", FormatLastErrorText(nullptr).c_str());
    windowHandle = messageWindow->GetSafeHwnd();
    window = std::move(messageWindow);
    readyEvent.SetEvent();
    RunThreadLoop();
    window.reset();
    windowHandle = nullptr;
    return 0;
  } catch (...) {
    const std::string text = ZqCatch::GetCurrentExceptionText("Unexpected exception in ZqWTSVirtualChannel", 0);
    Log().Log("Thread entry-level error: %s", ReportForLog(text).c_str());
    // Nobody may wait for a window that will never exist: callers fail at
    // once with this text.
    if (readyEvent.Wait(0) != WAIT_OBJECT_0) {
      threadFailure = "Thread entry-level error: " + text;
      readyEvent.SetEvent();
    }
    window.reset();
    windowHandle = nullptr;
    return 1;
  }
}

// The loop waits on the pending read only while a read is outstanding on an open file. A result of
// WAIT_OBJECT_0 + count means messages are waiting: with count 0 that is WAIT_OBJECT_0 itself.
void ChannelCore::RunThreadLoop() {
  bool quit = false;
  while (!quit) {
    try {
      Waitable* objects[1] = {nullptr};
      DWORD count = 0;
      if (readPending && fileHandle != nullptr)
        objects[count++] = GetChannelReadWaitable(fileHandle);
      const DWORD result = MsgWaitForMultipleObjects(count, objects, INFINITE);
      if (count == 1 && result == WAIT_OBJECT_0) {
        ReadOverlappedComplete();
        ReopenIfAsked();
      } else if (result == WAIT_OBJECT_0 + count) {
        MSG msg;
        while (PeekMessage(&msg, PM_REMOVE)) {
          if (msg.message == WM_QUIT) {
            quit = true;
            continue;
          }
          if (msg.message == WM_RUN_ON_CHANNEL_THREAD) {
            // wParam points at the caller's ThreadAction. done is set only after the action
            // returns, so the caller's stack object is still alive while the action runs.
            auto* request = reinterpret_cast<ThreadAction*>(msg.wParam);
            (*request->action)(*this);
            request->done.SetEvent();
            continue;
          }
          TranslateMessage(&msg);
          DispatchMessage(&msg);
          // Settled before the next message is looked at.
          ReopenIfAsked();
        }
      } else if (result == WAIT_FAILED) {
        Log().Log("WAIT_FAILED with error 0x%08x", GetLastError());
        Sleep(500);
      } else {
        Log().Log("Unexpected result %u with error 0x%08x", result, GetLastError());
        Sleep(500);
      }
    } catch (...) {
      const std::string text =
          ZqCatch::GetCurrentExceptionText("Unexpected exception in CZqWTSVirtualChannel::RunThreadLoop", 0);
      Log().Log("%s", ReportForLog(text).c_str());
      // With calls waiting, the channel closes and each waiting caller receives the exception's
      // text. With no calls waiting, the exception is reported and the channel closes without
      // waking anyone.
      if (!pendingCalls.empty()) {
        EnsureNotVirtualFileHandle(true, text);
      } else {
        ZqCatch::HandleCurrentException("Unexpected exception in CZqWTSVirtualChannel::RunThreadLoop", __LINE__,
                                        __FILE__, 14);
        EnsureNotVirtualFileHandle(false, "");
      }
    }
  }
  // On quit every waiting caller is released, with an empty reason.
  EnsureNotVirtualFileHandle(true, "");
  readOverlapped = ChannelOverlapped{};
  readPending = false;
}

// This is a loop because a reopen runs BeginRead, and a stream error there asks for another
// reopen. After kMaxReopensWithoutData reopens in a row, the request is dropped; data read in
// BeginRead and ReadOverlappedComplete, or a new submitted call, resets the count.
void ChannelCore::ReopenIfAsked() {
  // Reopening after a stream error happens here, between passes, rather than
  // inside the failing operation, so failures never nest.
  while (reopenAsked) {
    reopenAsked = false;
    if (reopensWithoutData >= kMaxReopensWithoutData) {
      Log().Log("The virtual channel failed %d times in a row without data; it stays closed until the next call",
                reopensWithoutData);
      return;
    }
    ++reopensWithoutData;
    EnsureVirtualFileHandle();
  }
}

bool ChannelCore::ProcessMessage(UINT message, WPARAM wParam) {
  try {
    switch (message) {
      case WM_SUBMIT_BLOCKING_SOAP_CALL:
        SubmitBlockingSoapCall(reinterpret_cast<CBlockingSoapCall*>(wParam));
        return true;
      case WM_REGISTER_LISTENER:
        // Only one listener at a time. Unregistering must name the same pointer.
        if (listener != nullptr)
          ZQ_THROW("The virtual channel always has a registered listener");
        listener = reinterpret_cast<CZqWTSVirtualChannelListener*>(wParam);
        return true;
      case WM_UNREGISTER_LISTENER:
        if (reinterpret_cast<CZqWTSVirtualChannelListener*>(wParam) != listener)
          ZQ_THROW("The specified listener was not registered");
        listener = nullptr;
        return true;
      case WM_ABORT_SOAP_CALL: {
        // The poster's heap string is owned from here and freed on every path; a null pointer
        // gives an empty id.
        std::unique_ptr<std::string> id(reinterpret_cast<std::string*>(wParam));
        const std::string packetId = id ? *id : std::string();
        id.reset();
        Log().Log("Aborting SOAP call %s", packetId.c_str());
        try {
          // The abort packet is sent only while the channel is open. The waiting caller is woken
          // whether or not the send worked.
          const CVirtualChannelPacket packet(packetId, "AbortSoapCall", FALSE);
          if (fileHandle != nullptr)
            SendString(packet.head + packet.body);
        } catch (...) {
          Log().Log("Error: %s",
                    ReportForLog(ZqCatch::GetCurrentExceptionText("Failed to send abort SOAP call", 0)).c_str());
          SignalBlockingSoapCall(packetId);
          throw;
        }
        Log().Log("Unblocking SOAP call %s", packetId.c_str());
        SignalBlockingSoapCall(packetId);
        return true;
      }
      default:
        return false;
    }
  } catch (...) {
    ZqCatch::HandleCurrentException("CZqWTSVirtualChannel::ProcessMessage", __LINE__, __FILE__, 6);
    return false;
  }
}

// The record arrives with the thread's reference, which is either moved into pendingCalls or given
// up through refuse.
void ChannelCore::SubmitBlockingSoapCall(CBlockingSoapCall* record) {
  if (record == nullptr)
    ZQ_THROW("Blocking SOAP call is missing its data payload");
  // A record that cannot go on is released at once with the reason, so its
  // caller never waits for an answer that cannot come.
  auto refuse = [&](const std::string& text) {
    record->errorText = text;
    if (record->doneEvent)
      record->doneEvent->SetEvent();
    record->Release();
  };
  try {
    if (record->packetId.empty())
      ZQ_THROW("Blocking SOAP call is missing the ID");
    if (!record->doneEvent)
      ZQ_THROW("Blocking SOAP is missing the blocking event handle");
    // A duplicate id is refused, unless it is this very record posted again, which keeps its place
    // and the map's reference.
    if (pendingCalls.count(record->packetId) != 0)
      ZQ_THROW("Blocking SOAP call failed because %s was already in the map", record->packetId.c_str());
  } catch (const CZqException& e) {
    // The very record posted twice keeps its place (and the map's reference).
    const auto stored = pendingCalls.find(record->packetId);
    if (stored == pendingCalls.end() || stored->second != record)
      refuse(e.message);
    throw;
  }
  pendingCalls[record->packetId] = record;
  // Held while it is submitted: opening the channel may fail with a stream
  // error that releases the map's reference and wakes the caller.
  record->AddRef();
  const std::string packetId = record->packetId;
  try {
    reopensWithoutData = 0;
    if (!IsOpen())
      EnsureVirtualFileHandle();
    // Opening starts reading, and a stream error in that read can fail every call, this one
    // included. The packet is sent only if the call is still waiting.
    if (pendingCalls.count(packetId) != 0)
      SendPacket(packetId, record->soapXml);
  } catch (...) {
    std::string text;
    try {
      throw;
    } catch (const CZqException& e) {
      text = e.message;
    } catch (...) {
      text = ZqCatch::GetCurrentExceptionText("CZqWTSVirtualChannel::ProcessMessage", 0);
    }
    // The stream error path may already have released it.
    const auto found = pendingCalls.find(packetId);
    if (found != pendingCalls.end()) {
      pendingCalls.erase(found);
      refuse(text);
    }
    record->Release();
    throw;
  }
  // The progress timer starts only if the call survived the send.
  if (pendingCalls.count(packetId) != 0)
    StartProgressTimer();
  record->Release();
}

// Does nothing while the file is open. The query returns a buffer holding the file handle; the
// handle is copied out before the buffer is freed. The receive state is reset, then the first read
// starts.
void ChannelCore::EnsureVirtualFileHandle() {
  if (fileHandle != nullptr)
    return;
  Log().Log("EnsureVirtualFileHandle");
  channelHandle = WTSVirtualChannelOpen(kChannelName);
  if (channelHandle == nullptr)
    ZQ_THROW("Error opening virtual channel: %s", FormatLastErrorText(nullptr).c_str());
  void* buffer = nullptr;
  DWORD length = 0;
  if (!WTSVirtualChannelQuery(channelHandle, WTSVirtualFileHandle, &buffer, &length)) {
    const std::string text = FormatLastErrorText(nullptr);
    WTSVirtualChannelClose(channelHandle);
    channelHandle = nullptr;
    ZQ_THROW("Error querying virtual channel capabilities: %s", text.c_str());
  }
  fileHandle = *static_cast<HCHANNELFILE*>(buffer);
  WTSFreeMemory(buffer);
  receiveStart = receiveEnd = 0;
  receiveWanted = 0;
  receiveSpool.reset();
  BeginRead();
}

// Closes the channel only when it is open; callers are woken only when signalAll is set, whether
// the channel was open or not.
void ChannelCore::EnsureNotVirtualFileHandle(bool signalAll, const std::string& reason) {
  if (fileHandle != nullptr) {
    Log().Log("EnsureNotVirtualFileHandle");
    WTSVirtualChannelClose(channelHandle);
    channelHandle = nullptr;
    fileHandle = nullptr;
    readOverlapped = ChannelOverlapped{};
    readPending = false;
    receiveStart = receiveEnd = 0;
    receiveWanted = 0;
    receiveSpool.reset();
    // A large answer's storage is not kept once the channel is closed.
    if (receiveBuffer.size() > kMaxPacketHeadLength)
      ReceiveStorage(128).swap(receiveBuffer);
  }
  if (signalAll)
    SignalAllBlockingSoapCalls(reason);
}

void ChannelCore::SignalAllBlockingSoapCalls(const std::string& reason) {
  Log().Log("SignalAllBlockingSoapCalls %s", reason.c_str());
  std::map<std::string, CBlockingSoapCall*> calls;
  // The map is emptied first, so pendingCalls is already empty while the records are woken and
  // released.
  calls.swap(pendingCalls);
  for (auto& [id, record] : calls) {
    record->errorText = reason;
    if (record->doneEvent)
      record->doneEvent->SetEvent();
    record->Release();
  }
  StopProgressDialog();
}

// Returns size bytes of free space after receiveEnd. Example: a buffer of 128 bytes with start 100
// and end 120, and size 64, gets its 20 unread bytes moved to the front, giving start 0 and end
// 20. With size 4096 the buffer would instead grow to max(256, 20 + 4096) = 4116 bytes, or only to
// receiveWanted when that is enough.
char* ChannelCore::PrepareReceive(size_t size) {
  if (receiveStart == receiveEnd)
    receiveStart = receiveEnd = 0;
  if (receiveBuffer.size() - receiveEnd < size) {
    const size_t readable = receiveEnd - receiveStart;
    if (receiveStart > 0 && receiveBuffer.size() - readable >= size) {
      memmove(receiveBuffer.data(), receiveBuffer.data() + receiveStart, readable);
    } else {
      size_t capacity = std::max(receiveBuffer.size() * 2, readable + size);
      if (receiveWanted >= readable + size)
        capacity = std::min(capacity, receiveWanted);
      ReceiveStorage larger(capacity);
      memcpy(larger.data(), receiveBuffer.data() + receiveStart, readable);
      receiveBuffer.swap(larger);
    }
    receiveStart = 0;
    receiveEnd = readable;
  }
  return receiveBuffer.data() + receiveEnd;
}

// Shrinks only a buffer larger than kMaxPacketHeadLength whose unread bytes fit that limit. The
// new size is never below 128.
void ChannelCore::ShrinkReceive() {
  const size_t readable = receiveEnd - receiveStart;
  if (receiveBuffer.size() <= kMaxPacketHeadLength || readable > kMaxPacketHeadLength)
    return;
  ReceiveStorage smaller(std::max<size_t>(128, readable));
  memcpy(smaller.data(), receiveBuffer.data() + receiveStart, readable);
  receiveBuffer.swap(smaller);
  receiveStart = 0;
  receiveEnd = readable;
}

void ChannelCore::ConsumeReceived(size_t count) {
  receiveWanted = 0;
  // count is clamped to the unread bytes, so an overlong count just empties the buffer.
  receiveStart += std::min(count, receiveEnd - receiveStart);
  if (receiveStart == receiveEnd)
    receiveStart = receiveEnd = 0;
}

// Reads synchronously as long as data is ready, then parses everything at once. A pending read
// ends the loop; any other error is a stream error.
void ChannelCore::BeginRead() {
  DWORD total = 0;
  readPending = false;
  while (fileHandle != nullptr) {
    char* space = PrepareReceive(kReadSize);
    DWORD n = 0;
    if (ReadChannelFile(fileHandle, space, kReadSize, &n, &readOverlapped)) {
      receiveEnd += n;
      total += n;
      reopensWithoutData = 0;
      SpoolArrivingBody();
      Log().Log("Read %u bytes sync of %u sync; buffer size is %u", n, total, static_cast<DWORD>(BufferedBytes()));
      continue;
    }
    const DWORD error = GetLastError();
    readPending = error == ERROR_IO_PENDING;
    if (total > 0) {
      Log().Log("Processing %u bytes", static_cast<DWORD>(BufferedBytes()));
      // The pending read's space must not move while the buffer is parsed:
      // it is prepared again below before the read is waited for.
      ProcessReceivedData();
    }
    if (error == ERROR_IO_PENDING) {
      if (fileHandle != nullptr) {
        // Parsing may have moved the buffer; the pending read lands here.
        readOverlapped.buffer = PrepareReceive(kReadSize);
        readOverlapped.size = kReadSize;
      }
      return;
    }
    OnStreamError("CZqWTSVirtualChannel::BeginRead", error);
    return;
  }
}

void ChannelCore::ReadOverlappedComplete() {
  DWORD n = 0;
  // On success the data is parsed, and reading starts again if parsing left the channel open.
  if (GetChannelOverlappedResult(fileHandle, &readOverlapped, &n)) {
    readPending = false;
    receiveEnd += n;
    reopensWithoutData = 0;
    // Processing spools what arrived before anything else; the count logged
    // here takes in the spool either way.
    Log().Log("Read %u bytes async; buffer size is %u", n, static_cast<DWORD>(BufferedBytes()));
    ProcessReceivedData();
    if (fileHandle != nullptr)
      BeginRead();
    return;
  }
  const DWORD error = GetLastError();
  // Failure, even ERROR_IO_INCOMPLETE, is treated as a stream error.
  if (error == ERROR_IO_INCOMPLETE)
    Log().Log("ERROR_IO_INCOMPLETE in completion routine!");
  readPending = false;
  OnStreamError("CZqWTSVirtualChannel::ReadOverlappedComplete", error);
}

// The reopen is not done here. reopenAsked is picked up by ReopenIfAsked in the thread loop, after
// the current operation has unwound.
void ChannelCore::OnStreamError(const char* where, DWORD error) {
  const std::string text = FormatString("CZqWTSVirtualChannel: stream error 0x%08x %s", error, where);
  Log().Log("%s", text.c_str());
  EnsureNotVirtualFileHandle(true, text);
  reopenAsked = true;
}

// Partial writes are continued from where they stopped, and sending stops if a stream error closes
// the channel midway. A write failure never throws: it fails every waiting call through
// OnStreamError.
void ChannelCore::SendString(const std::string& text) {
  Log().Log("Send string %d bytes", static_cast<int32_t>(text.size()));
  size_t at = 0;
  while (at < text.size() && fileHandle != nullptr) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(text.size() - at, 0x40000000));
    if (!WriteChannelFile(fileHandle, text.data() + at, chunk, &written)) {
      OnStreamError("CZqWTSVirtualChannel::SendString", GetLastError());
      return;
    }
    at += written;
  }
}

void ChannelCore::SendPacket(const std::string& packetId, const std::string& soapXml) {
  const CVirtualChannelPacket packet(packetId, soapXml, TRUE);
  SendString(packet.head + packet.body);
}

// An unknown id is only logged; the progress dialog is stopped either way.
void ChannelCore::SignalBlockingSoapCall(const std::string& packetId) {
  const auto found = pendingCalls.find(packetId);
  if (found != pendingCalls.end()) {
    CBlockingSoapCall* record = found->second;
    pendingCalls.erase(found);
    if (record->doneEvent)
      record->doneEvent->SetEvent();
    record->Release();
    Log().Log("SignalBlockingSoapCall %s", packetId.c_str());
  } else {
    Log().Log("SignalBlockingSoapCall %s not found", packetId.c_str());
  }
  StopProgressDialog();
}
