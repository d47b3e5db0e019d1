// The process's save-file dialog: headless, so every question is answered as cancelled.
#include "platform/filedialog/filedialog.h"

#include <memory>
#include <mutex>
#include <utility>

namespace ZqFileDialog {
namespace {

// No user sits at our programs, so nobody can pick a path.
class HeadlessSaveFileDialog : public ISaveFileDialog {
 public:
  bool Show(const SaveFileDialogRequest&, std::string&) override { return false; }
};

std::mutex g_dialogMutex;
std::shared_ptr<ISaveFileDialog>& Installed() {
  static std::shared_ptr<ISaveFileDialog> dialog;
  return dialog;
}

}  // namespace

std::shared_ptr<ISaveFileDialog> SetSaveFileDialog(std::shared_ptr<ISaveFileDialog> dialog) {
  std::lock_guard<std::mutex> lock(g_dialogMutex);
  std::swap(Installed(), dialog);
  return dialog;
}

bool ShowSaveFileDialog(const SaveFileDialogRequest& request, std::string& chosenPath) {
  std::shared_ptr<ISaveFileDialog> dialog;
  {
    std::lock_guard<std::mutex> lock(g_dialogMutex);
    dialog = Installed();
  }
  if (!dialog) {
    static HeadlessSaveFileDialog headless;
    return headless.Show(request, chosenPath);
  }
  return dialog->Show(request, chosenPath);
}

}  // namespace ZqFileDialog
