// The progress-dialog test forms: the scoped dialog factory and the recording fake whose Cancel a test presses.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/progress/progressdialog.h"

using ProgressDialogFactory = std::function<std::unique_ptr<ProgressDialog>()>;

// Where dialogs come from and the shell version the process answers; an empty
// factory and a version of 0 are the production forms.
struct ProgressDialogSource {
  ProgressDialogFactory factory;
  int shellMajorVersion = 0;
};

// Makes source the process's and answers the one it replaces. Tests use
// ScopedProgressDialogFactory or FakeProgressDialogs instead.
ProgressDialogSource ReplaceProgressDialogSource(ProgressDialogSource source);

// While it lives, dialogs come from factory and the shell has the given major
// version; then the source it replaced is put back.
class ScopedProgressDialogFactory {
 public:
  ScopedProgressDialogFactory(ProgressDialogFactory factory, int shellMajorVersion);
  ~ScopedProgressDialogFactory();
  ScopedProgressDialogFactory(const ScopedProgressDialogFactory&) = delete;
  ScopedProgressDialogFactory& operator=(const ScopedProgressDialogFactory&) = delete;

 private:
  ProgressDialogSource m_previous;
};

// While it lives, every dialog made is a fake that records its calls here
// (as "StartProgressDialog 0x2c", "SetTitle Pelmora", "SetLine 2 text 0",
// ...), and the shell has the given major version. Tests press Cancel with
// PressCancel; the fakes may be used from any thread.
class FakeProgressDialogs {
 public:
  explicit FakeProgressDialogs(int shellMajorVersion = 10);
  ~FakeProgressDialogs();
  FakeProgressDialogs(const FakeProgressDialogs&) = delete;
  FakeProgressDialogs& operator=(const FakeProgressDialogs&) = delete;

  std::vector<std::string> Calls() const;
  void ClearCalls();
  // The user presses Cancel: every running dialog reports it from now on.
  void PressCancel();
  // Dialogs cannot be made (the factory answers null).
  void SetCreateFails(bool fails);
  // What StartProgressDialog answers.
  void SetStartResult(HRESULT result);
  // How many fakes exist now.
  int LiveDialogs() const;

  struct State;

 private:
  std::shared_ptr<State> state;
  ScopedProgressDialogFactory m_override;  // after state, which its factory shares
};
