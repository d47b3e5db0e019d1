// The URL launcher's test forms: a recording launcher with a scripted outcome, and its scoped installation.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/launcher/launcher.h"

namespace ZqLauncher {

// Installs a launcher for the whole process and returns the previous one;
// null puts back the production form (xdg-open). Tests use
// ScopedUrlLauncherRecording instead.
std::shared_ptr<IUrlLauncher> SetUrlLauncher(std::shared_ptr<IUrlLauncher> launcher);

// Records each URL and its wait, starts nothing and answers outcome.
class RecordingUrlLauncher : public IUrlLauncher {
 public:
  struct Call {
    std::string url;
    uint32_t waitMilliseconds;
  };

  UrlLaunch Open(const std::string& utf8Url, uint32_t waitMilliseconds) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back({utf8Url, waitMilliseconds});
    return outcome;
  }
  std::vector<Call> Calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }

  UrlLaunch outcome = UrlLaunch::Opened;

 private:
  mutable std::mutex m_mutex;
  std::vector<Call> m_calls;
};

// Installs a RecordingUrlLauncher while it lives, then puts the previous one back.
class ScopedUrlLauncherRecording {
 public:
  ScopedUrlLauncherRecording()
      : m_recorder(std::make_shared<RecordingUrlLauncher>()), m_previous(SetUrlLauncher(m_recorder)) {}
  ~ScopedUrlLauncherRecording() { SetUrlLauncher(m_previous); }
  ScopedUrlLauncherRecording(const ScopedUrlLauncherRecording&) = delete;
  ScopedUrlLauncherRecording& operator=(const ScopedUrlLauncherRecording&) = delete;

  RecordingUrlLauncher& Recorder() { return *m_recorder; }

 private:
  std::shared_ptr<RecordingUrlLauncher> m_recorder;
  std::shared_ptr<IUrlLauncher> m_previous;
};

}  // namespace ZqLauncher
