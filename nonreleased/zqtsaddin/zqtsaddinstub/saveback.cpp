// The document save-back: the event connection, the five-minute timer, the message loop and the "SaveDocument" packet.
#include "nonreleased/zqtsaddin/zqtsaddinstub/saveback.h"

#include <stdexcept>

#include "libraries/errors/logmask.h"
#include "libraries/errors/zqcatch.h"
#include "libraries/errors/zqexception.h"
#include "libraries/zqsystemutilitieslib/fileutils.h"
#include "libraries/zqwordprocessorlib/mswordapp.h"
#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/appeventlistener.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/zqtsaddinstubutils.h"
#include "platform/debugoutput/debugoutput.h"
#include "platform/msgqueue/msgqueue.h"
#include "platform/notifier/notifier.h"
#include "platform/zqutils/zqutils.h"

// The base64 of the file and the envelope around it must stay below the packet
// maximum; 64 KB is room for the envelope and the remote path.
const uint64_t kMaxSavedDocumentSize = (ZqVirtualChannel::kMaxPacketLength - 64 * 1024) / 4 * 3;

namespace {

constexpr UINT kErrorBoxStyle = 0x1010;  // a hand icon, system-modal

// Sends the file as it is now. The size is checked first, so a file that no
// packet can carry is never read into memory.
void SendSaveDocument(COutputStream& output, const std::string& remoteFilePath, const std::string& localFile) {
  if (FileUtils::GetFileSize(localFile) > kMaxSavedDocumentSize)
    ZQ_THROW("%s is too large to send back", localFile.c_str());
  SoapEnvelopeWriter envelope(WordProcessorListenerNamespace, "SaveDocument");
  envelope.Parameter("filePath", remoteFilePath.c_str());
  envelope.Base64FileParameter("fileData", localFile);
  WritePacket(output, std::string(), envelope.Finish());
}

}  // namespace

bool ListenForDocumentSave(COutputStream& output, const std::string& remoteFilePath, const std::string& localFile,
                           std::shared_ptr<CGenericWordProcessorApp> app) {
  std::shared_ptr<MsWord::CMSWordApp> wordApp;
  std::shared_ptr<Word::Application> automation;
  std::shared_ptr<IConnectionPoint> point;
  std::shared_ptr<CAppEventListener> listener;
  DWORD cookie = 0;
  UINT_PTR timer = 0;
  bool sessionEnds = false;
  try {
    wordApp = std::dynamic_pointer_cast<MsWord::CMSWordApp>(app);
    automation = wordApp ? wordApp->App() : nullptr;
    // Without the event interface the timer alone keeps sending.
    if (automation && SUCCEEDED(automation->FindConnectionPoint(&point))) {
      listener = std::make_shared<CAppEventListener>();
      point->Advise(listener, &cookie);
    } else {
      point.reset();
    }
    timer = SetTimer(nullptr, 0, kSaveBackIntervalMilliseconds);
    MSG msg;
    for (;;) {
      const BOOL got = GetMessage(&msg);
      if (got == 0)
        break;
      // A queue that cannot be read would otherwise spin here for ever.
      if (got < 0)
        throw std::runtime_error("the message queue cannot be read");
      TranslateMessage(&msg);
      DispatchMessage(&msg);
      if (msg.message == WM_WORD_APP_EVENT) {
        if (msg.wParam == static_cast<WPARAM>(Word::kQuitEventDispid)) {
          SendSaveDocument(output, remoteFilePath, localFile);
          break;
        }
      } else if (msg.message == WM_DESTROY || msg.message == WM_QUERYENDSESSION) {
        sessionEnds = msg.message == WM_QUERYENDSESSION;
        SendSaveDocument(output, remoteFilePath, localFile);
        break;
      } else if (msg.message == WM_TIMER && msg.wParam == timer) {
        SendSaveDocument(output, remoteFilePath, localFile);
      }
    }
  } catch (...) {
    Log("Error '%s' while listening to Word app events: %s",
        ReportForLog(ZqCatch::GetCurrentExceptionText("", __LINE__, __FILE__, 0)).c_str(), localFile.c_str());
    MessageBoxA(nullptr,
                "Pelmora failed to save the document. To continue editing the document, please close and re-open it "
                "from Pelmora.",
                "Pelmora", kErrorBoxStyle);
  }
  if (point) {
    point->Unadvise(cookie);
    point.reset();
  }
  listener.reset();
  // The worker lets go of Word's application object here, so releasing the
  // application later neither quits Word nor calls a Word the user has quit.
  automation.reset();
  if (wordApp)
    wordApp->ReleaseDispatch();
  if (timer)
    KillTimer(nullptr, timer);
  wordApp.reset();
  app.reset();
  return sessionEnds;
}
