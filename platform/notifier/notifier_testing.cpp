// The message-box layer's recording test form.
#include "platform/notifier/notifier_testing.h"

int RecordingNotifier::Show(const MessageBoxCall& call) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_calls.push_back(call);
  return IDOK;
}

std::vector<MessageBoxCall> RecordingNotifier::Calls() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_calls;
}

// m_recorder is declared before m_previous, so it is built first and exists when SetNotifier
// installs it.
ScopedNotifierRecording::ScopedNotifierRecording()
    : m_recorder(std::make_shared<RecordingNotifier>()), m_previous(SetNotifier(m_recorder)) {}

// A null previous lets the logging form be rebuilt on next use.
ScopedNotifierRecording::~ScopedNotifierRecording() { SetNotifier(std::move(m_previous)); }
