// The save-file dialog: asking the user where to save a new file.
#pragma once

#include <memory>
#include <string>

#include "platform/wintypes/wintypes.h"

// Option bits of the dialog, as the system passes them.
enum : DWORD {
  OFN_OVERWRITEPROMPT = 0x00000002,  // ask before choosing a file that exists
  OFN_HIDEREADONLY = 0x00000004,     // no "open as read-only" box
};

namespace ZqFileDialog {

// What a save-file dialog is asked to show.
struct SaveFileDialogRequest {
  std::string defaultExtension;  // added to a chosen name without one, without its dot ("dot")
  DWORD flags = 0;               // OFN_* bits
  std::string filter;            // "Description|patterns|...||"
  std::string title;
  std::string initialFolder;  // empty: the dialog's own choice
};

// A dialog that asks the user. Show answers true with the chosen path when
// the user confirmed, false when the user cancelled (chosenPath untouched).
class ISaveFileDialog {
 public:
  virtual ~ISaveFileDialog() = default;
  virtual bool Show(const SaveFileDialogRequest& request, std::string& chosenPath) = 0;
};

// Shows the process's save-file dialog. Our programs run without a user
// interface: the production dialog shows nothing and answers as a user who
// cancels, so callers go their cancel way. Tests put in a scripted dialog
// with filedialog_testing.h. Any thread may call.
bool ShowSaveFileDialog(const SaveFileDialogRequest& request, std::string& chosenPath);

// Installs a dialog for the whole process and returns the previous one; null
// puts back the headless form. A program that takes the user's answer from
// elsewhere (the host stand-in's command line) installs it here; tests use
// ScopedSaveFileDialog instead.
std::shared_ptr<ISaveFileDialog> SetSaveFileDialog(std::shared_ptr<ISaveFileDialog> dialog);

}  // namespace ZqFileDialog
