// The save-file dialog's test forms: a scripted dialog that answers a path or cancel and records each request.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/filedialog/filedialog.h"

namespace ZqFileDialog {

// Records every request and answers each with the scripted answer: a path
// (the user confirmed it) or nothing (the user cancelled).
class ScriptedSaveFileDialog : public ISaveFileDialog {
 public:
  bool Show(const SaveFileDialogRequest& request, std::string& chosenPath) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back(request);
    if (!m_answer)
      return false;
    chosenPath = *m_answer;
    return true;
  }
  void Answer(std::optional<std::string> path) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answer = std::move(path);
  }
  std::vector<SaveFileDialogRequest> Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
  }

 private:
  mutable std::mutex m_mutex;
  std::optional<std::string> m_answer;
  std::vector<SaveFileDialogRequest> m_requests;
};

// Installs a ScriptedSaveFileDialog (cancelling until told a path) while it
// lives, then puts the previous dialog back.
class ScopedSaveFileDialog {
 public:
  explicit ScopedSaveFileDialog(std::optional<std::string> answer = std::nullopt)
      : m_dialog(std::make_shared<ScriptedSaveFileDialog>()) {
    m_dialog->Answer(std::move(answer));
    m_previous = SetSaveFileDialog(m_dialog);
  }
  ~ScopedSaveFileDialog() { SetSaveFileDialog(std::move(m_previous)); }
  ScopedSaveFileDialog(const ScopedSaveFileDialog&) = delete;
  ScopedSaveFileDialog& operator=(const ScopedSaveFileDialog&) = delete;

  // The next answers: a path the user confirms, or nothing for cancel.
  void Answer(std::optional<std::string> path) { m_dialog->Answer(std::move(path)); }
  std::vector<SaveFileDialogRequest> Requests() const { return m_dialog->Requests(); }

 private:
  std::shared_ptr<ScriptedSaveFileDialog> m_dialog;
  std::shared_ptr<ISaveFileDialog> m_previous;
};

}  // namespace ZqFileDialog
