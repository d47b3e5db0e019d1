// The listener on Word's application events: each event becomes a message on the listening thread's queue.
#pragma once

#include <memory>
#include <vector>

#include "platform/comobjects/dispatch.h"
#include "platform/msgqueue/msgqueue.h"

// Posted with no window to the thread that receives a Word event; wParam is
// the event's dispatch id, lParam 0.
constexpr UINT WM_WORD_APP_EVENT = WM_APP + 0x42;

// Connected to Word's ApplicationEvents2 interface by the document save-back.
// Its owners share it through shared pointers, in place of COM's reference count.
class CAppEventListener : public IDispatchSink, public std::enable_shared_from_this<CAppEventListener> {
 public:
  // For IUnknown, IDispatch and ApplicationEvents2: *object is this listener,
  // S_OK. Otherwise *object is null and the answer E_NOINTERFACE.
  HRESULT QueryInterface(const IID& riid, std::shared_ptr<IDispatchSink>* object);
  // E_INVALIDARG unless riid is IID_NULL. Otherwise writes the event's name to
  // the debugger output, posts WM_WORD_APP_EVENT for it to the calling thread
  // and answers S_OK; the event's arguments are not looked at.
  HRESULT Invoke(DISPID dispid, const IID& riid);
  // An event from a connection point, which calls with IID_NULL.
  HRESULT Invoke(DISPID dispid, const std::vector<VARIANT>& args) override;
};
