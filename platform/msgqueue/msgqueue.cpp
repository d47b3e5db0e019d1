// The per-thread message queue over an eventfd, its timers, the window and thread registries, the
// clock-driven waits and the bridge from termination signals to the main thread's queue.
#include "platform/msgqueue/msgqueue.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock/clock.h"
#include "platform/sessionend/sessionend.h"
#include "platform/winerror/winerror.h"
#include "platform/wintypes/asciitext.h"
#include "platform/wintypes/spinlock.h"

namespace {

constexpr DWORD kMaxWaitObjects = 64;

// Holds a lock that a poster keeps only for the moment after its wake-up call.
class SpinThenLock {
 public:
  explicit SpinThenLock(std::mutex& mutex) : mutex(mutex) { ZqSpin::SpinThenLock(mutex, ZqSpin::kWakeUpSpins); }
  ~SpinThenLock() { mutex.unlock(); }
  SpinThenLock(const SpinThenLock&) = delete;
  SpinThenLock& operator=(const SpinThenLock&) = delete;

 private:
  std::mutex& mutex;
};

// The calling thread's id, asked of the kernel once per thread; a forked
// child's thread (the child's only one, with a new id) forgets its copy.
thread_local DWORD t_callingThreadId = 0;
void ForgetCallingThreadIdInChild() { t_callingThreadId = 0; }
[[maybe_unused]] const int g_forkHandler = pthread_atfork(nullptr, nullptr, ForgetCallingThreadIdInChild);

int64_t PeriodNanoseconds(UINT elapse) {
  const UINT clamped = std::clamp<UINT>(elapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
  return int64_t{clamped} * 1000000;
}

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  int64_t period;
  int64_t due;
};

// A thread's queue. Its eventfd is readable exactly while a message (or the
// quit request) is waiting, so polls see it like any other waitable object.
// Timers are not in the eventfd: a WM_TIMER is made when the queue is read
// and a timer is due, so waits also watch the next timer's deadline.
class MessageQueue : public Waitable {
 public:
  MessageQueue() : fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~MessageQueue() override {
    if (fd >= 0)
      close(fd);
  }

  bool IsValid() const { return fd >= 0; }
  int WaitDescriptor() const override { return fd; }
  // A wait that saw the queue readable is ordered after the post that made
  // it so: the post writes the descriptor while it holds the lock.
  bool Acquire() override {
    SpinThenLock afterThePost(mutex);
    return true;
  }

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
    SpinThenLock guard(mutex);
    if (!messages.empty()) {
      *msg = messages.front();
      if (remove)
        messages.pop_front();
    } else if (quitPending) {
      *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(static_cast<intptr_t>(quitCode)), 0};
      if (remove)
        quitPending = false;
    } else if (!TakeDueTimer(msg, remove)) {
      return false;
    }
    if (messages.empty() && !quitPending)
      Drain();
    return true;
  }

  // The monotonic time at which the next timer is due; kNoDeadline for none.
  int64_t NextTimerDue() {
    std::lock_guard<std::mutex> guard(mutex);
    int64_t next = ZqClock::kNoDeadline;
    for (const Timer& timer : timers)
      next = std::min(next, timer.due);
    return next;
  }

  // Starts or restarts the timer (hwnd, id).
  void StartTimer(HWND hwnd, UINT_PTR id, UINT elapse) {
    const int64_t period = PeriodNanoseconds(elapse);
    const int64_t due = ZqClock::MonotonicNanoseconds() + period;
    std::lock_guard<std::mutex> guard(mutex);
    for (Timer& timer : timers) {
      if (timer.hwnd == hwnd && timer.id == id) {
        timer.period = period;
        timer.due = due;
        return;
      }
    }
    timers.push_back(Timer{hwnd, id, period, due});
  }

  bool HasTimer(HWND hwnd, UINT_PTR id) {
    std::lock_guard<std::mutex> guard(mutex);
    return std::any_of(timers.begin(), timers.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  }

  bool KillTimer(HWND hwnd, UINT_PTR id) {
    std::lock_guard<std::mutex> guard(mutex);
    auto it = std::find_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    if (it == timers.end())
      return false;
    timers.erase(it);
    return true;
  }

  void KillWindowTimers(HWND hwnd) {
    std::lock_guard<std::mutex> guard(mutex);
    std::erase_if(timers, [hwnd](const Timer& t) { return t.hwnd == hwnd; });
  }

  // After the owning thread is gone nothing more is accepted.
  void CloseQueue() {
    std::lock_guard<std::mutex> guard(mutex);
    closed = true;
    messages.clear();
    timers.clear();
  }

  const DWORD threadId = CallingThreadId();

 private:
  // The due timer that has waited longest becomes a WM_TIMER; taking it
  // starts the timer's next period from now, so a timer never has two
  // WM_TIMERs waiting however long nobody reads the queue.
  bool TakeDueTimer(MSG* msg, bool remove) {
    if (timers.empty())
      return false;
    const int64_t now = ZqClock::MonotonicNanoseconds();
    auto due = timers.end();
    for (auto it = timers.begin(); it != timers.end(); ++it) {
      if (it->due <= now && (due == timers.end() || it->due < due->due))
        due = it;
    }
    if (due == timers.end())
      return false;
    *msg = MSG{due->hwnd, WM_TIMER, due->id, 0};
    if (remove)
      due->due = now + due->period;
    return true;
  }

  // Called with the lock held.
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
  std::vector<Timer> timers;
  bool quitPending = false;
  int quitCode = 0;
  bool closed = false;
};

struct WindowEntry {
  std::shared_ptr<MessageQueue> queue;
  WindowProcedure* procedure;
};

// The registries are never destroyed: a thread that ends while the process
// exits (a library's worker still finishing) may reach them after the exit
// handlers ran.
std::mutex& RegistryMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::map<uintptr_t, WindowEntry>& Windows() {
  static auto* windows = new std::map<uintptr_t, WindowEntry>;
  return *windows;
}
// Apart from the window registry's lock: a thread's first use of its queue
// may come while that lock is held.
std::mutex& ThreadsMutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}
std::map<DWORD, std::shared_ptr<MessageQueue>>& Threads() {
  static auto* threads = new std::map<DWORD, std::shared_ptr<MessageQueue>>;
  return *threads;
}
uintptr_t g_nextWindowId = 0x1000;
UINT_PTR g_nextThreadTimerId = 0x7FF0;

// The calling thread's queue, made on first use; at thread exit the thread's
// windows and timers stop existing and posts to them fail.
struct ThreadQueueHolder {
  std::shared_ptr<MessageQueue> queue;
  ~ThreadQueueHolder() {
    if (!queue)
      return;
    queue->CloseQueue();
    {
      std::lock_guard<std::mutex> guard(RegistryMutex());
      auto& windows = Windows();
      for (auto it = windows.begin(); it != windows.end();) {
        it = it->second.queue == queue ? windows.erase(it) : std::next(it);
      }
    }
    std::lock_guard<std::mutex> guard(ThreadsMutex());
    auto thread = Threads().find(queue->threadId);
    if (thread != Threads().end() && thread->second == queue)
      Threads().erase(thread);
  }
};

// The calling thread's queue (made on first use), or null when no eventfd
// could be had.
const std::shared_ptr<MessageQueue>& CurrentQueueShared() {
  thread_local ThreadQueueHolder holder;
  static const std::shared_ptr<MessageQueue> none;
  if (!holder.queue) {
    holder.queue = std::make_shared<MessageQueue>();
    if (holder.queue->IsValid()) {
      std::lock_guard<std::mutex> guard(ThreadsMutex());
      Threads()[holder.queue->threadId] = holder.queue;
    }
  }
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

  const int64_t deadline =
      timeout == INFINITE ? ZqClock::kNoDeadline : ZqClock::DeadlineAfterMilliseconds(int64_t{timeout});
  for (;;) {
    const int64_t timerDue = queue != nullptr ? queue->NextTimerDue() : ZqClock::kNoDeadline;
    for (auto& p : fds)
      p.revents = 0;
    const int ready = ZqClock::Poll(fds.data(), fds.size(), std::min(deadline, timerDue));
    if (ready < 0) {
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
    if (queue != nullptr && (fds[count].revents & POLLIN) && queue->Acquire())
      return WAIT_OBJECT_0 + count;
    const int64_t now = ZqClock::MonotonicNanoseconds();
    if (timerDue <= now)
      return WAIT_OBJECT_0 + count;
    if (deadline <= now)
      return WAIT_TIMEOUT;
    // An auto-reset object was taken by another waiter, or the clock moved
    // without reaching a deadline: wait again for the time that is left.
  }
}

}  // namespace

DWORD CallingThreadId() {
  if (t_callingThreadId == 0)
    t_callingThreadId = static_cast<DWORD>(syscall(SYS_gettid));
  return t_callingThreadId;
}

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
    if (ZqClock::Poll(&p, 1, queue->NextTimerDue()) < 0) {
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
  std::shared_ptr<MessageQueue> queue;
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
    queue = it->second.queue;
  }
  procedure->HandleMessage(hwnd, WM_DESTROY, 0, 0);
  // The handle is void before WM_NCDESTROY, so a window that deletes itself
  // there leaves nothing behind; its timers go with it.
  {
    std::lock_guard<std::mutex> guard(RegistryMutex());
    Windows().erase(IdOf(hwnd));
  }
  queue->KillWindowTimers(hwnd);
  procedure->HandleMessage(hwnd, WM_NCDESTROY, 0, 0);
  return TRUE;
}

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (hwnd == nullptr)
    return PostThreadMessage(CallingThreadId(), message, wParam, lParam);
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

BOOL PostThreadMessage(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  std::shared_ptr<MessageQueue> queue;
  if (threadId == CallingThreadId()) {
    queue = CurrentQueueShared();
  } else {
    std::lock_guard<std::mutex> guard(ThreadsMutex());
    auto it = Threads().find(threadId);
    if (it != Threads().end())
      queue = it->second;
  }
  if (!queue || !queue->Post(MSG{nullptr, message, wParam, lParam})) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return TRUE;
}

namespace {

// Windows of other programs that the test form placed, in the order they came.
struct ForeignWindow {
  uintptr_t id;
  std::string className;
  std::string title;
};
std::vector<ForeignWindow>& ForeignWindows() {
  static auto* windows = new std::vector<ForeignWindow>;
  return *windows;
}

}  // namespace

HWND PlaceForeignWindow(const std::string& className, const std::string& title) {
  std::lock_guard<std::mutex> guard(RegistryMutex());
  const uintptr_t id = g_nextWindowId;
  g_nextWindowId += 4;
  ForeignWindows().push_back(ForeignWindow{id, className, title});
  return reinterpret_cast<HWND>(id);
}

void RemoveForeignWindow(HWND hwnd) {
  std::lock_guard<std::mutex> guard(RegistryMutex());
  auto& windows = ForeignWindows();
  windows.erase(std::remove_if(windows.begin(), windows.end(),
                               [&](const ForeignWindow& window) { return window.id == IdOf(hwnd); }),
                windows.end());
}

HWND FindWindowExA(HWND parent, HWND childAfter, const char* className, const char* windowName) {
  if (parent != nullptr)
    return nullptr;
  std::lock_guard<std::mutex> guard(RegistryMutex());
  const auto& windows = ForeignWindows();
  auto it = windows.begin();
  if (childAfter != nullptr) {
    it = std::find_if(windows.begin(), windows.end(),
                      [&](const ForeignWindow& window) { return window.id == IdOf(childAfter); });
    if (it == windows.end())
      return nullptr;
    ++it;
  }
  for (; it != windows.end(); ++it) {
    if ((className == nullptr || ZqAscii::EqualsNoCase(it->className, className)) &&
        (windowName == nullptr || ZqAscii::EqualsNoCase(it->title, windowName)))
      return reinterpret_cast<HWND>(it->id);
  }
  return nullptr;
}

BOOL IsWindow(HWND hwnd) {
  std::lock_guard<std::mutex> guard(RegistryMutex());
  return Windows().count(IdOf(hwnd)) != 0 ? TRUE : FALSE;
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse) {
  MessageQueue* queue = CurrentQueue();
  if (queue == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  if (hwnd != nullptr) {
    std::lock_guard<std::mutex> guard(RegistryMutex());
    auto it = Windows().find(IdOf(hwnd));
    if (it == Windows().end() || it->second.queue.get() != queue) {
      SetLastError(it == Windows().end() ? ERROR_INVALID_WINDOW_HANDLE : ERROR_ACCESS_DENIED);
      return 0;
    }
    queue->StartTimer(hwnd, id, elapse);
    return id != 0 ? id : 1;
  }
  if (id == 0 || !queue->HasTimer(nullptr, id)) {
    std::lock_guard<std::mutex> guard(RegistryMutex());
    id = g_nextThreadTimerId++;
    if (g_nextThreadTimerId == 0)
      g_nextThreadTimerId = 1;
  }
  queue->StartTimer(nullptr, id, elapse);
  return id;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  MessageQueue* queue = CurrentQueue();
  if (queue == nullptr || !queue->KillTimer(hwnd, id)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

namespace {

// The signal handler only writes a byte to this pipe; a thread of ours turns
// each byte into a posted message, so no work happens inside the handler.
int g_signalPipeWrite = -1;
// Set by the bridge's thread after it posted a session end; never reset.
std::atomic<bool> g_sessionEndSignalled{false};
std::atomic<int> g_sessionEndEvent{-1};

extern "C" void OnSessionEndSignal(int) {
  const int saved = errno;
  // Long work looks at this flag, so it is set here rather than by the
  // bridge's thread: a busy process may not run that thread soon.
  ZqSessionEnd::MarkEnded();
  const char byte = 1;
  if (g_signalPipeWrite >= 0) {
    [[maybe_unused]] ssize_t written = write(g_signalPipeWrite, &byte, 1);
  }
  errno = saved;
}

}  // namespace

bool EnableSessionEndSignals() {
  static std::mutex mutex;
  static bool enabled = false;
  std::lock_guard<std::mutex> guard(mutex);
  if (enabled)
    return true;
  std::shared_ptr<MessageQueue> queue = CurrentQueueShared();
  int pipeFds[2];
  if (!queue || pipe2(pipeFds, O_CLOEXEC) != 0)
    return false;
  const int ended = eventfd(0, EFD_CLOEXEC);
  if (ended < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    return false;
  }
  fcntl(pipeFds[1], F_SETFL, O_NONBLOCK);
  std::thread([queue, readFd = pipeFds[0], ended] {
    char bytes[16];
    for (;;) {
      const ssize_t got = read(readFd, bytes, sizeof bytes);
      if (got < 0 && errno == EINTR)
        continue;
      if (got <= 0)
        return;
      for (ssize_t i = 0; i < got; ++i)
        queue->Post(MSG{nullptr, WM_QUERYENDSESSION, 0, 0});
      // Nobody reads the event, so it stays readable.
      if (!g_sessionEndSignalled.exchange(true)) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(ended, &one, sizeof one);
      }
    }
  }).detach();
  g_sessionEndEvent = ended;
  g_signalPipeWrite = pipeFds[1];
  struct sigaction action {};
  action.sa_handler = OnSessionEndSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  enabled = true;
  return true;
}

bool SessionEndSignalled() { return g_sessionEndSignalled.load(); }

int SessionEndDescriptor() { return g_sessionEndEvent.load(); }
