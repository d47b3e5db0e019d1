// The recording progress-dialog fake.
#include "platform/progress/progress_testing.h"

#include <cstdio>

// FakeProgressDialogs, its factory and every fake share one State through shared_ptr, so a fake
// that outlives the FakeProgressDialogs still has somewhere to record. mutex guards every field,
// live and calls included.
struct FakeProgressDialogs::State {
  mutable std::mutex mutex;
  std::vector<std::string> calls;
  bool cancelled = false;
  bool createFails = false;
  HRESULT startResult = S_OK;
  int live = 0;

  // Record takes the lock itself, and std::mutex is not recursive, so callers must not hold mutex
  // when they call it.
  void Record(const std::string& call) {
    std::lock_guard<std::mutex> guard(mutex);
    calls.push_back(call);
  }
};

namespace {

// Formats a value as lowercase hex without padding, e.g. 44 becomes "0x2c", the form the recorded
// StartProgressDialog calls use.
std::string Hex(DWORD value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", value);
  return text;
}

class FakeProgressDialog : public ProgressDialog {
 public:
  // The count rises here and falls in the destructor, so LiveDialogs shows how many fakes exist,
  // for instance whether code under test freed its dialog.
  explicit FakeProgressDialog(std::shared_ptr<FakeProgressDialogs::State> state) : state(std::move(state)) {
    std::lock_guard<std::mutex> guard(this->state->mutex);
    ++this->state->live;
  }
  ~FakeProgressDialog() override {
    std::lock_guard<std::mutex> guard(state->mutex);
    --state->live;
  }

  HRESULT StartProgressDialog(HWND, DWORD flags) override {
    state->Record("StartProgressDialog " + Hex(flags));
    // Record has released its lock before this one is taken, since both guard the same mutex.
    std::lock_guard<std::mutex> guard(state->mutex);
    return state->startResult;
  }
  HRESULT StopProgressDialog() override {
    state->Record("StopProgressDialog");
    return S_OK;
  }
  HRESULT SetTitle(const std::string& title) override {
    state->Record("SetTitle " + title);
    return S_OK;
  }
  HRESULT SetAnimation(UINT resourceId) override {
    state->Record("SetAnimation " + std::to_string(resourceId));
    return S_OK;
  }
  HRESULT SetCancelMsg(const std::string& text) override {
    state->Record("SetCancelMsg " + text);
    return S_OK;
  }
  HRESULT SetLine(DWORD line, const std::string& text, BOOL compactPath) override {
    // compactPath is recorded as a number, e.g. "SetLine 2 text 0".
    state->Record("SetLine " + std::to_string(line) + " " + text + " " + std::to_string(compactPath));
    return S_OK;
  }
  BOOL HasUserCancelled() override {
    std::lock_guard<std::mutex> guard(state->mutex);
    return state->cancelled ? TRUE : FALSE;
  }

 private:
  std::shared_ptr<FakeProgressDialogs::State> state;
};

}  // namespace

// The constructor installs the new source and keeps the one it replaced, and the destructor puts
// that one back. Nested scopes therefore restore in reverse order.
ScopedProgressDialogFactory::ScopedProgressDialogFactory(ProgressDialogFactory factory, int shellMajorVersion)
    : m_previous(ReplaceProgressDialogSource({std::move(factory), shellMajorVersion})) {}

ScopedProgressDialogFactory::~ScopedProgressDialogFactory() { ReplaceProgressDialogSource(std::move(m_previous)); }

namespace {

ProgressDialogFactory FakeFactory(std::shared_ptr<FakeProgressDialogs::State> shared) {
  // The lambda holds a copy of the shared_ptr, so State lives as long as the factory or any fake
  // does. The lock is released before the fake is made, because the fake's constructor locks the
  // same mutex.
  return [shared]() -> std::unique_ptr<ProgressDialog> {
    {
      std::lock_guard<std::mutex> guard(shared->mutex);
      if (shared->createFails)
        return nullptr;
    }
    return std::make_unique<FakeProgressDialog>(shared);
  };
}

}  // namespace

// state is declared before m_override, so it already exists when FakeFactory copies it into the
// factory.
FakeProgressDialogs::FakeProgressDialogs(int shellMajorVersion)
    : state(std::make_shared<State>()), m_override(FakeFactory(state), shellMajorVersion) {}

FakeProgressDialogs::~FakeProgressDialogs() = default;

std::vector<std::string> FakeProgressDialogs::Calls() const {
  std::lock_guard<std::mutex> guard(state->mutex);
  return state->calls;
}

void FakeProgressDialogs::ClearCalls() {
  std::lock_guard<std::mutex> guard(state->mutex);
  state->calls.clear();
}

void FakeProgressDialogs::PressCancel() {
  std::lock_guard<std::mutex> guard(state->mutex);
  state->cancelled = true;
}

void FakeProgressDialogs::SetCreateFails(bool fails) {
  std::lock_guard<std::mutex> guard(state->mutex);
  state->createFails = fails;
}

void FakeProgressDialogs::SetStartResult(HRESULT result) {
  std::lock_guard<std::mutex> guard(state->mutex);
  state->startResult = result;
}

int FakeProgressDialogs::LiveDialogs() const {
  std::lock_guard<std::mutex> guard(state->mutex);
  return state->live;
}
