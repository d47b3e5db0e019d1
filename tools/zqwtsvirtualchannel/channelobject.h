// The process's channel object: the channel thread with its message-only window, the pending calls and the receive
// path.
#pragma once

#include <atomic>
#include <cstdarg>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "libraries/zqsystemutilitieslib/shellprogressdialog.h"
#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"
#include "libraries/zqwtsvirtualchannelutilslib/soappieces.h"
#include "libraries/zqwtsvirtualchannelutilslib/virtualchannelpacket.h"
#include "platform/channel/wtsapi.h"
#include "platform/msgqueue/msgqueue.h"
#include "platform/threading/cwnd.h"
#include "platform/threading/syncevent.h"
#include "tools/zqwtsvirtualchannel/vtsclistener.h"
#include "tools/zqwtsvirtualchannel/zqwtsvirtualchannel.h"

class CVirtualChannelPacket;

// Private messages of the channel window.
enum : UINT {
  WM_SUBMIT_BLOCKING_SOAP_CALL = WM_APP + 1001,  // wParam: CBlockingSoapCall*
  WM_REGISTER_LISTENER = WM_APP + 1002,          // wParam: CZqWTSVirtualChannelListener*
  WM_UNREGISTER_LISTENER = WM_APP + 1003,        // wParam: CZqWTSVirtualChannelListener*
  WM_ABORT_SOAP_CALL = WM_APP + 1004,            // wParam: std::string* packet id, freed by the handler
};

// The channel-window timers of the progress dialog.
enum : UINT { TIMER_START_PROGRESS_DIALOG = 66, TIMER_UPDATE_PROGRESS_DIALOG = 67 };

// 32 lower-case hexadecimal digits of a new GUID (with dashes when removeDashes is false).
std::string CreateGuidString(bool removeDashes);

// One pending call, shared by its caller and the pending-call map.
class CBlockingSoapCall {
 public:
  CBlockingSoapCall(std::string soapXml, std::string packetId, SentFilePaths sentPaths);
  LONG AddRef() { return ++refCount; }
  // The release that reaches 0 frees the record.
  void Release();

  std::string soapXml;
  std::string packetId;
  std::unique_ptr<Event> doneEvent;  // null when it could not be made
  std::shared_ptr<void> result;
  int aborted = 0;
  std::string errorText;
  SentFilePaths sentPaths;
  std::string method;  // only its answer element's value becomes the result

 private:
  ~CBlockingSoapCall() = default;
  std::atomic<LONG> refCount{1};
};

// The receive buffer's storage. Its characters are not zeroed when it is
// made or grows: only bytes a read wrote are ever read.
class ReceiveStorage {
 public:
  ReceiveStorage() = default;
  explicit ReceiveStorage(size_t size) : m_bytes(new char[size]), m_size(size) {}
  char* data() { return m_bytes.get(); }
  const char* data() const { return m_bytes.get(); }
  size_t size() const { return m_size; }
  void swap(ReceiveStorage& other) noexcept {
    m_bytes.swap(other.m_bytes);
    std::swap(m_size, other.m_size);
  }

 private:
  std::unique_ptr<char[]> m_bytes;
  size_t m_size = 0;
};

// How many times in a row the channel is reopened after stream errors while
// no byte arrives; then it stays closed until the next submitted call, so a
// peer that fails at once cannot keep the channel thread busy forever.
inline constexpr int kMaxReopensWithoutData = 3;
// A packet head must end within this many bytes (the limit every reader of
// the channel shares).
inline constexpr size_t kMaxPacketHeadLength = ZqVirtualChannel::kMaxPacketHeadLength;
// The longest SOAP text an answer may carry: anything the packet maximum
// holds, so the worker's largest answers (a LoadAllImages answer at its image
// cap is about 143 MB of text) always load.
inline constexpr size_t kMaxAnswerSoapLength = ZqVirtualChannel::kMaxPacketLength - 1;
// The size of each read from the channel.
inline constexpr DWORD kReceiveReadSize = 16384;
// A packet body at least this long that has not arrived whole when its head
// has is taken out of the receive buffer into a spool file as it arrives, so
// the buffer never holds more than a head and a few reads.
inline constexpr size_t kMinSpooledBodyLength = 4 * ZqVirtualChannel::kPayloadPieceLength;

// Test seams of the channel thread.
struct ChannelThreadHooks {
  // Called on the channel thread before its window is made; may throw.
  std::function<void()> beforeWindow;
};

class ChannelCore;

// The channel: one per process through GlobalChannel; tests make their own.
// Everything that touches the channel happens on the channel thread; callers
// post messages to its window and wait on events.
class CZqWTSVirtualChannel : public IZqWTSVirtualChannel {
 public:
  // Starts the channel thread and returns once its window exists (or once it
  // failed: every call then fails with that text).
  explicit CZqWTSVirtualChannel(ChannelThreadHooks hooks = {});
  // Asks the thread to end and waits for it (5000 ms, then WM_QUIT and 5000 ms
  // more); a thread that still runs is left to end on its own.
  virtual ~CZqWTSVirtualChannel();
  CZqWTSVirtualChannel(const CZqWTSVirtualChannel&) = delete;
  CZqWTSVirtualChannel& operator=(const CZqWTSVirtualChannel&) = delete;

  static CZqWTSVirtualChannel& GlobalChannel();

  SoapCallResult InvokeBlockingSoapCallV(const std::string& namespaceUri, const char* method,
                                         va_list parameters) override;
  void InvokeBlockingSoapCall(SoapCallResult* result, const std::string& namespaceUri, const char* method,
                              ...) override;

  // Posts to the channel window; 0 (logged) on failure. Never throws.
  BOOL PostChannelMessage(UINT message, WPARAM wParam);

  HWND GetWindowHandle() const;
  // Runs action on the channel thread and waits for it (tests' view of the
  // thread's state); false when the thread is not there.
  bool RunOnChannelThread(const std::function<void(ChannelCore&)>& action);

 private:
  std::shared_ptr<ChannelCore> core;
  class ChannelThread* thread = nullptr;
};

// The channel thread's state and operations.
class ChannelCore {
 public:
  ChannelCore();
  ~ChannelCore();

  // Channel-thread operations.
  int ChannelThreadProc(const ChannelThreadHooks& hooks);
  void RunThreadLoop();
  bool ProcessMessage(UINT message, WPARAM wParam);
  void EnsureVirtualFileHandle();
  void EnsureNotVirtualFileHandle(bool signalAll, const std::string& reason);
  void BeginRead();
  void ReadOverlappedComplete();
  void OnStreamError(const char* where, DWORD error);
  void SendString(const std::string& text);
  void SendPacket(const std::string& packetId, const std::string& soapXml);
  void ProcessReceivedData();
  void SignalBlockingSoapCall(const std::string& packetId);
  void InitiateAbort();
  void StartProgressDialog();
  void StopProgressDialog();
  void OnTimerStartProgressDialog();
  void OnTimerUpdateProgressDialog();

  bool IsOpen() const { return fileHandle != nullptr; }
  size_t PendingCallCount() const { return pendingCalls.size(); }
  // The bytes received and not yet taken out, a spooled body's among them.
  size_t BufferedBytes() const { return receiveEnd - receiveStart + (receiveSpool ? receiveSpool->Size() : 0); }
  size_t ReceiveCapacity() const { return receiveBuffer.size(); }
  bool ReadOutstanding() const { return readPending; }
  // What the outstanding read waits for; null while closed.
  Waitable* ReadWaitable() const { return fileHandle ? GetChannelReadWaitable(fileHandle) : nullptr; }
  CZqWTSVirtualChannelListener* Listener() const { return listener; }
  CShellProgressDialog& ProgressDialog() { return progressDialog; }

  Event readyEvent{true, false};
  // Bodies from this length on are spooled (kMinSpooledBodyLength); tests
  // move it to send a body either way.
  size_t minSpooledBodyLength = kMinSpooledBodyLength;
  // Set when the thread failed before its window existed.
  std::string threadFailure;
  std::atomic<HWND> windowHandle{nullptr};
  std::atomic<DWORD> threadId{0};

 private:
  friend class CZqWTSMessageWindow;
  // A complete packet's body: in the receive buffer, or in the spool its
  // bytes were taken into as they arrived.
  struct PacketBody {
    std::string_view held;  // empty for a spooled body
    std::unique_ptr<ZqVirtualChannel::SpooledBody> spool;
    size_t size() const { return spool ? spool->Size() : held.size(); }
    // For log excerpts: a spooled body keeps only its start in memory.
    std::string_view substr(size_t at, size_t length) const {
      return spool ? spool->Start().substr(std::min(at, spool->Start().size()), length) : held.substr(at, length);
    }
  };
  // Handles the packet whose head's headers are given; consumed counts its
  // bytes in the receive buffer and its spool. The packet's consumed bytes
  // leave the buffer as soon as its body is decoded (or refused), before the
  // answer is read.
  void ProcessPacket(const std::map<std::string, std::string>& headers, PacketBody body, size_t consumed,
                     size_t buffered);
  // Moves the arrived body bytes of a long packet whose head starts the
  // receive buffer into the spool; makes no log line and changes nothing
  // else that can be seen. A spool that cannot be made leaves the body in
  // the buffer.
  void SpoolArrivingBody();
  void SubmitBlockingSoapCall(CBlockingSoapCall* record);
  void SignalAllBlockingSoapCalls(const std::string& reason);
  void ReopenIfAsked();
  // Every send (re)starts the delay after which the progress dialog shows.
  void StartProgressTimer();
  void KillProgressTimers();
  void SetProgressTimer(UINT id, DWORD interval);
  // The receive buffer: bytes [receiveStart, receiveEnd) are readable. Room
  // for size more bytes; a buffer that must grow doubles, but not past
  // receiveWanted when a packet's head has said how long it is.
  char* PrepareReceive(size_t size);
  // Gives back the storage of a large packet once it has been taken out.
  void ShrinkReceive();
  void ConsumeReceived(size_t count);

  HVIRTUALCHANNEL channelHandle = nullptr;
  HCHANNELFILE fileHandle = nullptr;
  ChannelOverlapped readOverlapped;
  bool readPending = false;
  ReceiveStorage receiveBuffer;
  size_t receiveStart = 0;
  size_t receiveEnd = 0;
  // Room the packet whose head is buffered needs (with one read), 0 when no
  // head is: a bound on growth, never a size to allocate at once.
  size_t receiveWanted = 0;
  // The body bytes of the packet whose head starts the buffer, taken out of
  // it; null while no long body is arriving.
  std::unique_ptr<ZqVirtualChannel::SpooledBody> receiveSpool;
  size_t receiveSpoolLength = 0;  // the length its head claims
  CZqWTSVirtualChannelListener* listener = nullptr;
  std::map<std::string, CBlockingSoapCall*> pendingCalls;
  std::unique_ptr<CWnd> window;
  CShellProgressDialog progressDialog;
  bool reopenAsked = false;
  int reopensWithoutData = 0;
};
