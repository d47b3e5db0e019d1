// The headless production progress dialog and the replaceable dialog factory.
#include "platform/progress/progressdialog.h"

#include "platform/progress/progress_testing.h"

#include <mutex>

namespace {

// The version used whenever none has been set; a stored version of 0 means unset, so a source can
// never select version 0 itself.
constexpr int kProductionShellVersion = 10;

// Every call succeeds and nothing is shown, so production code can drive a dialog without any
// display.
class HeadlessProgressDialog : public ProgressDialog {
 public:
  HRESULT StartProgressDialog(HWND, DWORD) override { return S_OK; }
  HRESULT StopProgressDialog() override { return S_OK; }
  HRESULT SetTitle(const std::string&) override { return S_OK; }
  HRESULT SetAnimation(UINT) override { return S_OK; }
  HRESULT SetCancelMsg(const std::string&) override { return S_OK; }
  HRESULT SetLine(DWORD, const std::string&, BOOL) override { return S_OK; }
  BOOL HasUserCancelled() override { return FALSE; }
};

std::mutex g_mutex;
// An empty factory makes CreateProgressDialog return the headless dialog.
ProgressDialogFactory g_factory;
int g_shellVersion = 0;

}  // namespace

std::unique_ptr<ProgressDialog> CreateProgressDialog() {
  // The factory is copied under the lock and called after it is released, so a factory that calls
  // GetShellMajorVersion or ReplaceProgressDialogSource does not lock the non-recursive mutex
  // twice.
  ProgressDialogFactory factory;
  {
    std::lock_guard<std::mutex> guard(g_mutex);
    factory = g_factory;
  }
  if (factory)
    return factory();
  return std::make_unique<HeadlessProgressDialog>();
}

int GetShellMajorVersion() {
  std::lock_guard<std::mutex> guard(g_mutex);
  return g_shellVersion != 0 ? g_shellVersion : kProductionShellVersion;
}

ProgressDialogSource ReplaceProgressDialogSource(ProgressDialogSource source) {
  std::lock_guard<std::mutex> guard(g_mutex);
  // The source in place is handed back so a scoped override can restore it, which lets overrides
  // nest.
  ProgressDialogSource previous{std::move(g_factory), g_shellVersion};
  g_factory = std::move(source.factory);
  g_shellVersion = source.shellMajorVersion;
  return previous;
}
