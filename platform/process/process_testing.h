// The process layer's test forms: made-up running processes and a record of the programs started.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process/process.h"

namespace ZqProcess {

// Makes ListRunningProcesses answer processes (nullopt: the real ones) and
// answers the setting it replaces. ScopedRunningProcesses is the usual way.
std::optional<std::vector<RunningProcess>> SetRunningProcesses(std::optional<std::vector<RunningProcess>> processes);

// Takes StartProgram's calls in place of starting anything.
class StartRecorder {
 public:
  struct Call {
    std::string program;
    std::vector<std::string> arguments;
    bool operator==(const Call&) const = default;
  };

  // succeed: what StartProgram answers.
  explicit StartRecorder(bool succeed = true) : m_succeed(succeed) {}
  virtual ~StartRecorder() = default;

  virtual bool Start(const std::string& program, const std::vector<std::string>& arguments) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_calls.push_back(Call{program, arguments});
    return m_succeed;
  }
  std::vector<Call> Calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<Call> m_calls;
  bool m_succeed;
};

// Installs recorder for StartProgram (null: programs are started again) and
// answers the one it replaces. ScopedStartRecording is the usual way.
std::shared_ptr<StartRecorder> SetStartRecorder(std::shared_ptr<StartRecorder> recorder);

}  // namespace ZqProcess

// ListRunningProcesses answers the made-up processes while it lives; then the
// previous setting is back.
class ScopedRunningProcesses {
 public:
  explicit ScopedRunningProcesses(std::vector<ZqProcess::RunningProcess> processes)
      : m_previous(ZqProcess::SetRunningProcesses(std::move(processes))) {}
  ~ScopedRunningProcesses() { ZqProcess::SetRunningProcesses(std::move(m_previous)); }
  ScopedRunningProcesses(const ScopedRunningProcesses&) = delete;
  ScopedRunningProcesses& operator=(const ScopedRunningProcesses&) = delete;

  // Replaces the made-up list (a program "started" meanwhile, say).
  void Set(std::vector<ZqProcess::RunningProcess> processes) { ZqProcess::SetRunningProcesses(std::move(processes)); }

 private:
  std::optional<std::vector<ZqProcess::RunningProcess>> m_previous;
};

// StartProgram records its calls, starting nothing, while it lives and answers
// succeed; then the previous setting is back.
class ScopedStartRecording {
 public:
  explicit ScopedStartRecording(bool succeed = true)
      : m_recorder(std::make_shared<ZqProcess::StartRecorder>(succeed)),
        m_previous(ZqProcess::SetStartRecorder(m_recorder)) {}
  ~ScopedStartRecording() { ZqProcess::SetStartRecorder(std::move(m_previous)); }
  ScopedStartRecording(const ScopedStartRecording&) = delete;
  ScopedStartRecording& operator=(const ScopedStartRecording&) = delete;

  std::vector<ZqProcess::StartRecorder::Call> Calls() const { return m_recorder->Calls(); }

 private:
  std::shared_ptr<ZqProcess::StartRecorder> m_recorder;
  std::shared_ptr<ZqProcess::StartRecorder> m_previous;
};
