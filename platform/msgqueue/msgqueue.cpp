// The per-thread message queue over an eventfd, the window registry and the poll-based waits.
#include "platform/msgqueue/msgqueue.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/winerror/winerror.h"

namespace {

constexpr DWORD kMaxWaitObjects = 64;

// A thread's queue. Its eventfd is readable exactly while a message (or the
// quit request) is waiting, so polls see it like any other waitable object.
class MessageQueue : public Waitable {
 public:
  MessageQueue() : fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~MessageQueue() override {
    if (fd >= 0)
      close(fd);
  }

  bool IsValid() const { return fd >= 0; }
  int WaitDescriptor() const override { return fd; }
  bool Acquire() override { return true; }

  bool Post(const MSG& msg) {
    std::lock_guard<std::mutex> guard(mutex);
    if (closed)
      return false;
    messages.push_back(msg);
    Signal();
    return true;
  }

  void PostQuit(int exitCode) {
    std::lock_guard<std::mutex> guard(mutex);
    quitPending = true;
    quitCode = exitCode;
    Signal();
  }

  // Takes or looks at the next message; false when there is none.
  bool Peek(MSG* msg, bool remove) {
    std::lock_guard<std::mutex> guard(mutex);
    if (!messages.empty()) {
      *msg = messages.front();
      if (remove)
        messages.pop_front();
    } else if (quitPending) {
      *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(static_cast<intptr_t>(quitCode)), 0};
      if (remove)
        quitPending = false;
    } else {
      return false;
    }
    if (messages.empty() && !quitPending)
      Drain();
    return true;
  }

  // After the owning thread is gone nothing more is accepted.
  void CloseQueue() {
    std::lock_guard<std::mutex> guard(mutex);
    closed = true;
    messages.clear();
  }

 private:
  void Signal() {
    uint64_t one = 1;
    while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
  void Drain() {
    uint64_t value;
    while (read(fd, &value, sizeof value) < 0 && errno == EINTR) {
    }
  }

  int fd;
  std::mutex mutex;
  std::deque<MSG> messages;
  bool quitPending = false;
  int quitCode = 0;
  bool closed = false;
};

struct WindowEntry {
  std::shared_ptr<MessageQueue> queue;
  WindowProcedure* procedure;
};

std::mutex& RegistryMutex() {
  static std::mutex mutex;
  return mutex;
}
std::map<uintptr_t, WindowEntry>& Windows() {
  static std::map<uintptr_t, WindowEntry> windows;
  return windows;
}
uintptr_t g_nextWindowId = 0x1000;

// The calling thread's queue, made on first use; at thread exit the thread's
// windows stop existing and posts to them fail.
struct ThreadQueueHolder {
  std::shared_ptr<MessageQueue> queue;
  ~ThreadQueueHolder() {
    if (!queue)
      return;
    queue->CloseQueue();
    std::lock_guard<std::mutex> guard(RegistryMutex());
    auto& windows = Windows();
    for (auto it = windows.begin(); it != windows.end();) {
      it = it->second.queue == queue ? windows.erase(it) : std::next(it);
    }
  }
};

// The calling thread's queue (made on first use), or null when no eventfd
// could be had.
const std::shared_ptr<MessageQueue>& CurrentQueueShared() {
  thread_local ThreadQueueHolder holder;
  static const std::shared_ptr<MessageQueue> none;
  if (!holder.queue)
    holder.queue = std::make_shared<MessageQueue>();
  return holder.queue->IsValid() ? holder.queue : none;
}

MessageQueue* CurrentQueue() { return CurrentQueueShared().get(); }

uintptr_t IdOf(HWND hwnd) { return reinterpret_cast<uintptr_t>(hwnd); }

// The combined wait; queue may be null.
DWORD WaitAny(DWORD count, Waitable* const* objects, MessageQueue* queue, DWORD timeout) {
  if (count > kMaxWaitObjects || (count > 0 && objects == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<pollfd> fds;
  for (DWORD i = 0; i < count; ++i) {
    if (objects[i] == nullptr || objects[i]->WaitDescriptor() < 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    fds.push_back(pollfd{objects[i]->WaitDescriptor(), POLLIN, 0});
  }
  if (queue != nullptr)
    fds.push_back(pollfd{queue->WaitDescriptor(), POLLIN, 0});

  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout);
  for (;;) {
    int waitMs = -1;
    if (timeout != INFINITE) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      waitMs = left > 0 ? static_cast<int>(std::min<int64_t>(left, 0x7FFFFFFF)) : 0;
    }
    for (auto& p : fds)
      p.revents = 0;
    int ready = poll(fds.data(), fds.size(), waitMs);
    if (ready < 0) {
      if (errno == EINTR)
        continue;
      SetLastError(Win32ErrorFromErrno(errno));
      return WAIT_FAILED;
    }
    for (DWORD i = 0; i < count; ++i) {
      if (fds[i].revents & POLLNVAL) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
      }
      if ((fds[i].revents & POLLIN) && objects[i]->Acquire())
        return WAIT_OBJECT_0 + i;
    }
    if (queue != nullptr && (fds[count].revents & POLLIN))
      return WAIT_OBJECT_0 + count;
    if (ready == 0 && waitMs == 0)
      return WAIT_TIMEOUT;
    // An auto-reset object was taken by another waiter, or the timeout has
    // not fully passed: wait again for the time that is left.
  }
}

}  // namespace

DWORD WaitForMultipleObjects(DWORD count, Waitable* const* objects, DWORD timeout) {
  return WaitAny(count, objects, nullptr, timeout);
}

DWORD WaitForSingleObject(Waitable& object, DWORD timeout) {
  Waitable* objects[] = {&object};
  return WaitAny(1, objects, nullptr, timeout);
}

DWORD MsgWaitForMultipleObjects(DWORD count, Waitable* const* objects, DWORD timeout) {
  MessageQueue* queue = CurrentQueue();
  if (queue == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return WAIT_FAILED;
  }
  return WaitAny(count, objects, queue, timeout);
}

BOOL GetMessage(MSG* msg) {
  MessageQueue* queue = CurrentQueue();
  if (queue == nullptr || msg == nullptr) {
    SetLastError(queue == nullptr ? ERROR_NOT_ENOUGH_MEMORY : ERROR_INVALID_PARAMETER);
    return -1;
  }
  while (!queue->Peek(msg, true)) {
    pollfd p{queue->WaitDescriptor(), POLLIN, 0};
    if (poll(&p, 1, -1) < 0 && errno != EINTR) {
      SetLastError(Win32ErrorFromErrno(errno));
      return -1;
    }
  }
  return msg->message == WM_QUIT ? FALSE : TRUE;
}

BOOL PeekMessage(MSG* msg, UINT removeFlag) {
  MessageQueue* queue = CurrentQueue();
  if (queue == nullptr || msg == nullptr)
    return FALSE;
  return queue->Peek(msg, (removeFlag & PM_REMOVE) != 0) ? TRUE : FALSE;
}

void PostQuitMessage(int exitCode) {
  if (MessageQueue* queue = CurrentQueue())
    queue->PostQuit(exitCode);
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessage(const MSG* msg) {
  if (msg == nullptr || msg->hwnd == nullptr)
    return 0;
  WindowProcedure* procedure = nullptr;
  {
    std::lock_guard<std::mutex> guard(RegistryMutex());
    auto it = Windows().find(IdOf(msg->hwnd));
    if (it == Windows().end() || it->second.queue.get() != CurrentQueue())
      return 0;
    procedure = it->second.procedure;
  }
  // Only the owning thread destroys its windows, so the procedure stays valid.
  return procedure->HandleMessage(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

HWND CreateMessageWindow(WindowProcedure* procedure) {
  const std::shared_ptr<MessageQueue>& queue = CurrentQueueShared();
  if (procedure == nullptr || !queue) {
    SetLastError(procedure == nullptr ? ERROR_INVALID_PARAMETER : ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HWND hwnd;
  {
    std::lock_guard<std::mutex> guard(RegistryMutex());
    hwnd = reinterpret_cast<HWND>(g_nextWindowId);
    g_nextWindowId += 4;
    Windows()[IdOf(hwnd)] = WindowEntry{queue, procedure};
  }
  if (procedure->HandleMessage(hwnd, WM_CREATE, 0, 0) == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  return hwnd;
}

BOOL DestroyWindow(HWND hwnd) {
  WindowProcedure* procedure = nullptr;
  {
    std::lock_guard<std::mutex> guard(RegistryMutex());
    auto it = Windows().find(IdOf(hwnd));
    if (it == Windows().end()) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (it->second.queue.get() != CurrentQueue()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    procedure = it->second.procedure;
  }
  procedure->HandleMessage(hwnd, WM_DESTROY, 0, 0);
  // The handle is void before WM_NCDESTROY, so a window that deletes itself
  // there leaves nothing behind.
  {
    std::lock_guard<std::mutex> guard(RegistryMutex());
    Windows().erase(IdOf(hwnd));
  }
  procedure->HandleMessage(hwnd, WM_NCDESTROY, 0, 0);
  return TRUE;
}

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<MessageQueue> queue;
  {
    std::lock_guard<std::mutex> guard(RegistryMutex());
    auto it = Windows().find(IdOf(hwnd));
    if (it != Windows().end())
      queue = it->second.queue;
  }
  if (!queue || !queue->Post(MSG{hwnd, message, wParam, lParam})) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  std::lock_guard<std::mutex> guard(RegistryMutex());
  return Windows().count(IdOf(hwnd)) != 0 ? TRUE : FALSE;
}
