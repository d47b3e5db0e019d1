// The message-box layer's test forms: the recording notifier, its scoped installation and the scoped user interface.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "platform/notifier/notifier.h"

// Installs a notifier for the whole process and returns the previous one;
// null puts back the production form, which writes each box to the standard
// error stream and answers IDOK.
std::shared_ptr<INotifier> SetNotifier(std::shared_ptr<INotifier> notifier);

// The test form: records every box and answers IDOK.
class RecordingNotifier : public INotifier {
 public:
  int Show(const MessageBoxCall& call) override;
  std::vector<MessageBoxCall> Calls() const;

 private:
  mutable std::mutex m_mutex;
  std::vector<MessageBoxCall> m_calls;
};

// Installs a RecordingNotifier while it lives, then puts the previous notifier back.
class ScopedNotifierRecording {
 public:
  ScopedNotifierRecording();
  ~ScopedNotifierRecording();
  ScopedNotifierRecording(const ScopedNotifierRecording&) = delete;
  ScopedNotifierRecording& operator=(const ScopedNotifierRecording&) = delete;

  std::vector<MessageBoxCall> Calls() const { return m_recorder->Calls(); }

 private:
  std::shared_ptr<RecordingNotifier> m_recorder;
  std::shared_ptr<INotifier> m_previous;
};

// Makes IsUserInterfaceAvailable answer available for the whole process and
// answers what it answered before. Tests use ScopedUserInterfaceAvailable instead.
bool ReplaceUserInterfaceAvailable(bool available);

// While it lives the process can show a user interface, so code that runs
// only then (a window the user answers) can be tested; then the answer it
// replaced is put back.
class ScopedUserInterfaceAvailable {
 public:
  ScopedUserInterfaceAvailable() : m_previous(ReplaceUserInterfaceAvailable(true)) {}
  ~ScopedUserInterfaceAvailable() { ReplaceUserInterfaceAvailable(m_previous); }
  ScopedUserInterfaceAvailable(const ScopedUserInterfaceAvailable&) = delete;
  ScopedUserInterfaceAvailable& operator=(const ScopedUserInterfaceAvailable&) = delete;

 private:
  bool m_previous;
};
