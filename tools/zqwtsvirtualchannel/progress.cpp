// The progress dialog of slow calls and the user's abort.
#include "libraries/errors/logmask.h"
#include "libraries/errors/zqcatch.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapcallinfo.h"
#include "tools/zqwtsvirtualchannel/channellog.h"
#include "tools/zqwtsvirtualchannel/channelobject.h"

namespace {

// SetTimer takes milliseconds: a call still pending 30000 ms after the start timer is set gets the
// dialog. Once shown, the dialog is polled every 1000 ms for the user's cancel.
constexpr DWORD kProgressDelay = 30000;
constexpr DWORD kProgressPoll = 1000;
// Compared with the method name read from the first pending call's SOAP; a match keeps the dialog
// from showing.
constexpr char kExcludedMethod[] = "ZqCanfieldPatient_LoadAllImages";

}  // namespace

void ChannelCore::SetProgressTimer(UINT id, DWORD interval) {
  // Without a window there is nothing for timer messages to go to, so the timer is not set.
  if (const HWND window = windowHandle.load())
    SetTimer(window, id, interval);
}

void ChannelCore::StartProgressTimer() { SetProgressTimer(TIMER_START_PROGRESS_DIALOG, kProgressDelay); }

void ChannelCore::KillProgressTimers() {
  if (const HWND window = windowHandle.load()) {
    KillTimer(window, TIMER_START_PROGRESS_DIALOG);
    KillTimer(window, TIMER_UPDATE_PROGRESS_DIALOG);
  }
}

void ChannelCore::StopProgressDialog() {
  ChannelLog().Log("StopProgressDialog");
  KillProgressTimers();
  progressDialog.Stop();
}

void ChannelCore::StartProgressDialog() {
  ChannelLog().Log("StartProgressDialog");
  progressDialog.Start(nullptr, PROGDLG_NOTIME | PROGDLG_NOMINIMIZE | PROGDLG_NOPROGRESSBAR, "Please Wait",
                       "Attempting to cancel...");
  progressDialog.SetLine(1, "Please wait for remote application...");
}

// Kills both timers first, so the start timer fires once per StartProgressTimer. It reads the
// method of the first pending call. If that SOAP fails to parse, the method stays empty and the
// dialog still shows. The update timer is set last, so cancel polling begins only once the dialog
// is up.
void ChannelCore::OnTimerStartProgressDialog() {
  const HWND owner = windowHandle.load();
  try {
    KillProgressTimers();
    if (pendingCalls.empty()) {
      ChannelLog().Log("OnTimerStartProgressDialog - No blocking calls for progress dialog!");
      return;
    }
    ChannelLog().Log("OnTimerStartProgressDialog");
    // Copied, since the entry may leave pendingCalls while the dialog is handled.
    const std::string packetId = pendingCalls.begin()->first;
    const std::string soapXml = pendingCalls.begin()->second->soapXml;
    std::string method;
    if (!soapXml.empty()) {
      try {
        method = ZqVirtualChannel::GetSoapCallInfo(ZqVirtualChannel::LoadSoapXml(soapXml, kMaxAnswerSoapLength)).name;
      } catch (...) {
        ZqCatch::HandleCurrentException("CZqWTSMessageWindow::OnTimerStartProgressDialog", __LINE__, __FILE__, 0,
                                        owner);
        ChannelLog().Log(
            "Encountered the following error when trying to retrieve virtual channel function call information: %s",
            ReportForLog(ZqCatch::GetCurrentExceptionText("CZqWTSMessageWindow::OnTimerStartProgressDialog", 0))
                .c_str());
      }
    }
    // Loading all images takes long by nature; the user is not asked to wait.
    if (method == kExcludedMethod)
      return;
    ChannelLog().Log("Delay detected for SOAP call %s, showing progress dialog; SOAP XML len %d", packetId.c_str(),
                     static_cast<int32_t>(soapXml.size()));
    StartProgressDialog();
    SetProgressTimer(TIMER_UPDATE_PROGRESS_DIALOG, kProgressPoll);
  } catch (...) {
    ZqCatch::HandleCurrentException("CZqWTSMessageWindow::OnTimerStartProgressDialog", __LINE__, __FILE__, 6, owner);
  }
}

void ChannelCore::OnTimerUpdateProgressDialog() {
  try {
    ChannelLog().Log("OnTimerUpdateProgressDialog");
    if (progressDialog.HasUserCancelled())
      InitiateAbort();
  } catch (...) {
    ZqCatch::HandleCurrentException("CZqWTSMessageWindow::OnTimerUpdateProgressDialog", __LINE__, __FILE__, 6,
                                    windowHandle.load());
  }
}

// Marks the first pending call aborted and posts its id in a heap string; with no pending call the
// id is empty. The string's ownership goes with a posted message. If no window exists or posting
// fails, it is freed here. The update timer is then killed, so one cancel posts one abort.
void ChannelCore::InitiateAbort() {
  std::string packetId;
  if (!pendingCalls.empty()) {
    packetId = pendingCalls.begin()->first;
    pendingCalls.begin()->second->aborted = 1;
  }
  ChannelLog().Log("Initiating abort on SOAP call %s", packetId.c_str());
  auto* text = new std::string(packetId);
  const HWND window = windowHandle.load();
  if (window == nullptr || !::PostMessage(window, WM_ABORT_SOAP_CALL, reinterpret_cast<WPARAM>(text), 0)) {
    ChannelLog().Log("PostMessage call failed. Failed to post message to virtual channel: %s",
                     FormatLastErrorText(nullptr).c_str());
    delete text;  // nobody else will free it
  }
  if (window != nullptr)
    KillTimer(window, TIMER_UPDATE_PROGRESS_DIALOG);
}
