// Tests of the Word event listener: the event table, the posted messages and the interfaces it answers for.
#include "nonreleased/zqtsaddin/zqtsaddinstub/appeventlistener.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/debugoutput/debugoutput_testing.h"
#include "platform/word/word.h"

namespace {

// Takes every message waiting on this thread's queue.
std::vector<MSG> TakeMessages() {
  // Drains the queue with PM_REMOVE until PeekMessage finds nothing, keeping the messages in the
  // order they were taken.
  std::vector<MSG> messages;
  MSG msg;
  while (PeekMessage(&msg, PM_REMOVE))
    messages.push_back(msg);
  return messages;
}

TEST(AppEventListener, EachEventIsNamedToTheDebuggerAndPostedToTheCallingThread) {
  struct Case {
    DISPID dispid;
    const char* text;
  };
  // Every table entry plus 15, 0 and -1, which must all fall through to the fallback text.
  const Case cases[] = {
      {1, "Startup\n"},
      {2, "Quit\n"},
      {3, "DocumentChange\n"},
      {4, "DocumentOpen\n"},
      {5, "No dispID yields 00005. This is wierd!\n"},
      {6, "DocumentBeforeClose\n"},
      {7, "DocumentBeforePrint\n"},
      {8, "DocumentBeforeSave\n"},
      {9, "New Document\n"},
      {10, "WindowActivate\n"},
      {11, "WindowDeactivate\n"},
      {12, "WindowSelectionChange\n"},
      {13, "WindowBeforeRightClick\n"},
      {14, "WindowBeforeDoubleClick\n"},
      {15, "An event with a dispID above 000e\n"},
      {0, "An event with a dispID above 000e\n"},
      {-1, "An event with a dispID above 000e\n"},
  };
  auto listener = std::make_shared<CAppEventListener>();
  // Drained first, so messages posted before the test are not counted against the first case.
  TakeMessages();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dispid);
    // One capture per case, so each case sees only the texts of its own two calls.
    ScopedDebugOutputCapture debug;
    // Through the connection-point form, as Word calls it, and directly.
    EXPECT_EQ(static_cast<IDispatchSink&>(*listener).Invoke(c.dispid, std::vector<VARIANT>{}), S_OK);
    EXPECT_EQ(listener->Invoke(c.dispid, IID_NULL), S_OK);
    // Both call forms each write one text and post one message, hence two of each.
    EXPECT_EQ(debug.Texts(), (std::vector<std::string>{c.text, c.text}));
    const std::vector<MSG> posted = TakeMessages();
    ASSERT_EQ(posted.size(), 2u);
    for (const MSG& msg : posted) {
      EXPECT_EQ(msg.hwnd, nullptr);
      EXPECT_EQ(msg.message, WM_WORD_APP_EVENT);
      // -1 becomes an all-ones WPARAM; the expectation applies the same cast, so the values still
      // match.
      EXPECT_EQ(msg.wParam, static_cast<WPARAM>(c.dispid));
      EXPECT_EQ(msg.lParam, 0);
    }
  }
}

TEST(AppEventListener, AnotherInterfaceIdInInvokeIsRefusedWithoutEffect) {
  auto listener = std::make_shared<CAppEventListener>();
  TakeMessages();
  ScopedDebugOutputCapture debug;
  // Even the interfaces QueryInterface answers for are refused in Invoke, which accepts IID_NULL
  // alone, and nothing is written or posted.
  for (const IID& riid : {IID_IDispatch, Word::DIID_ApplicationEvents2})
    EXPECT_EQ(listener->Invoke(Word::kQuitEventDispid, riid), E_INVALIDARG);
  EXPECT_TRUE(debug.Texts().empty());
  EXPECT_TRUE(TakeMessages().empty());
}

TEST(AppEventListener, AnswersForItsThreeInterfacesOnly) {
  struct Case {
    const char* name;
    IID riid;
    HRESULT hr;
  };
  const IID unrelated{0x00020401, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
  const Case cases[] = {
      {"IUnknown", IID_IUnknown, S_OK},
      {"IDispatch", IID_IDispatch, S_OK},
      {"ApplicationEvents2", Word::DIID_ApplicationEvents2, S_OK},
      {"IID_NULL", IID_NULL, E_NOINTERFACE},
      {"another", unrelated, E_NOINTERFACE},
  };
  auto listener = std::make_shared<CAppEventListener>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // object starts out holding another listener, so the check shows it is either replaced by this
    // listener or reset to null.
    std::shared_ptr<IDispatchSink> object = std::make_shared<CAppEventListener>();
    EXPECT_EQ(listener->QueryInterface(c.riid, &object), c.hr);
    EXPECT_EQ(object.get(), c.hr == S_OK ? listener.get() : nullptr);
  }
}

}  // namespace
