// The Word stand-in's events: the Quit event, the application's event interface and the user's own actions.
#include <algorithm>

#include "platform/word/word_internal.h"

namespace Word {

// Creates a message-only window for this schedule and sets one timer per action. Each timer id is
// kFirstTimerId plus the action's index, which is how HandleMessage finds the action again. If the
// window cannot be made, no timer is set and no action ever runs.
UserActionSchedule::UserActionSchedule(std::weak_ptr<Instance> instance, std::vector<UserAction> actions)
    : m_instance(std::move(instance)), m_actions(std::move(actions)) {
  m_window = CreateMessageWindow(this);
  for (size_t i = 0; m_window && i < m_actions.size(); ++i) {
    // Negative delays become 0, and delays above USER_TIMER_MAXIMUM are capped, so the cast to
    // UINT cannot wrap. For example, -5 ms fires at once.
    const int64_t after = std::clamp<int64_t>(m_actions[i].afterMilliseconds, 0, USER_TIMER_MAXIMUM);
    SetTimer(m_window, kFirstTimerId + i, static_cast<UINT>(after));
  }
}

UserActionSchedule::~UserActionSchedule() {
  if (m_window)
    DestroyWindow(m_window);
}

LRESULT UserActionSchedule::HandleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM) {
  // Other messages, and timer ids outside kFirstTimerId to kFirstTimerId+size-1, are ignored. The
  // lower-bound check comes first, so the unsigned subtraction cannot wrap.
  if (message != WM_TIMER || wParam < kFirstTimerId || wParam - kFirstTimerId >= m_actions.size())
    return 0;
  // Window timers repeat until killed, so killing the timer first makes each action run once.
  KillTimer(hwnd, wParam);
  // The schedule holds the instance weakly; once the instance is destroyed, a due action is
  // dropped.
  if (auto instance = m_instance.lock())
    Run(*instance, m_actions[wParam - kFirstTimerId]);
  return 0;
}

void Instance::Leave() {
  // Leave runs at most once, so the Quit event fires once even if both a user Quit and a scripted
  // close reach it.
  if (gone)
    return;
  // gone is set before the event fires, so any call into the instance made while the event is
  // delivered already finds it gone.
  gone = true;
  events->Fire(kQuitEventDispid, {});
}

void UserActionSchedule::Run(Instance& instance, const UserAction& action) {
  if (instance.gone)
    return;
  if (action.kind == UserAction::Kind::Quit) {
    instance.server->Note(instance.number, "User", "Quit");
    instance.Leave();
    return;
  }
  const bool saveText = action.kind == UserAction::Kind::SaveText;
  instance.server->Note(instance.number, "User", saveText ? "SaveText" : "WriteFile");
  // Documents are walked from the back, so the action applies to the most recently added open
  // document that has a path. If none qualifies, only the journal note remains.
  for (auto it = instance.documents.rbegin(); it != instance.documents.rend(); ++it) {
    DocumentData& doc = **it;
    if (doc.closed || doc.path.empty())
      continue;
    // WriteFile overwrites the file with the raw bytes and leaves the document's own state
    // untouched.
    if (!saveText) {
      WriteFile(doc.path, action.bytes);
      return;
    }
    // SaveText turns the bytes into the main text. The main story's fields and font runs are
    // dropped because their offsets belonged to the old text, while header and footer records
    // stay. The document is then reloaded from the edited contents.
    DocumentFile contents = doc.Contents();
    contents.text = action.bytes;
    const auto inMain = [](const auto& record) { return record.story == kMainStory; };
    std::erase_if(contents.fields, inMain);
    std::erase_if(contents.fonts, inMain);
    doc.Load(contents);
    // saved records whether the write succeeded.
    doc.saved = WriteFile(doc.path, SerializeDocumentFile(contents));
    return;
  }
}

HRESULT Application::FindConnectionPoint(std::shared_ptr<IConnectionPoint>* point) {
  // The out pointer is cleared first, so on CONNECT_E_NOCONNECTION the caller holds null. The
  // scenario's connectionPoint flag decides whether events can be reached.
  point->reset();
  if (!m_instance->server->GetScenario().connectionPoint)
    return CONNECT_E_NOCONNECTION;
  *point = m_instance->events;
  return S_OK;
}

int Application::InstanceNumber() const { return m_instance->number; }

}  // namespace Word
