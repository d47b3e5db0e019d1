// The listener on Word's application events: interface lookup, the debugger texts and the posted messages.
#include "nonreleased/zqtsaddin/zqtsaddinstub/appeventlistener.h"

#include "platform/debugoutput/debugoutput.h"
#include "platform/word/word.h"

namespace {

// The debugger texts of the events, by dispatch id (1 to 14).
const char* const kEventTexts[] = {
    "Startup\n",
    "Quit\n",
    "DocumentChange\n",
    "DocumentOpen\n",
    "No dispID yields 00005. This is wierd!\n",
    "DocumentBeforeClose\n",
    "DocumentBeforePrint\n",
    "DocumentBeforeSave\n",
    "New Document\n",
    "WindowActivate\n",
    "WindowDeactivate\n",
    "WindowSelectionChange\n",
    "WindowBeforeRightClick\n",
    "WindowBeforeDoubleClick\n",
};

}  // namespace

// shared_from_this requires that a shared pointer already owns this listener; the tests create it
// with make_shared.
HRESULT CAppEventListener::QueryInterface(const IID& riid, std::shared_ptr<IDispatchSink>* object) {
  if (riid == IID_IUnknown || riid == IID_IDispatch || riid == Word::DIID_ApplicationEvents2) {
    *object = shared_from_this();
    return S_OK;
  }
  // On refusal *object is reset, so whatever it held before is dropped and the caller gets null.
  object->reset();
  return E_NOINTERFACE;
}

HRESULT CAppEventListener::Invoke(DISPID dispid, const IID& riid) {
  if (!(riid == IID_NULL))
    return E_INVALIDARG;
  // kTexts is the table's count, 14: dispatch ids 1 to 14 pick entry dispid - 1, and 0, negative
  // ids and ids above 14 get the fallback text.
  constexpr DISPID kTexts = static_cast<DISPID>(sizeof kEventTexts / sizeof kEventTexts[0]);
  OutputDebugStringA(dispid >= 1 && dispid <= kTexts ? kEventTexts[dispid - 1] : "An event with a dispID above 000e\n");
  // With no window, the message goes to the queue of the thread that received the event.
  PostMessage(nullptr, WM_WORD_APP_EVENT, static_cast<WPARAM>(dispid), 0);
  return S_OK;
}

// The connection-point form ignores the arguments and answers as a direct call with IID_NULL.
HRESULT CAppEventListener::Invoke(DISPID dispid, const std::vector<VARIANT>&) { return Invoke(dispid, IID_NULL); }
