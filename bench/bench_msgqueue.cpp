// Benchmarks: message round trips between two threads' queues and timer dispatch, beside a bare eventfd round trip.
#include <benchmark/benchmark.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/clock/clock_testing.h"
#include "platform/msgqueue/msgqueue.h"

namespace {

DWORD ThisThreadId() { return static_cast<DWORD>(syscall(SYS_gettid)); }

void Put(int fd) {
  uint64_t one = 1;
  benchmark::DoNotOptimize(write(fd, &one, sizeof one));
}
void Take(int fd) {
  uint64_t value;
  benchmark::DoNotOptimize(read(fd, &value, sizeof value));
}

// The floor: one eventfd each way between the same two threads, blocking reads.
void BM_EventfdRoundTrip(benchmark::State& state) {
  const int ping = eventfd(0, EFD_CLOEXEC);
  const int pong = eventfd(0, EFD_CLOEXEC);
  std::thread echo([&] {
    for (;;) {
      uint64_t value;
      if (read(ping, &value, sizeof value) != sizeof value || value > 1)
        return;
      Put(pong);
    }
  });
  for (auto _ : state) {
    Put(ping);
    Take(pong);
  }
  uint64_t stop = 2;
  benchmark::DoNotOptimize(write(ping, &stop, sizeof stop));
  echo.join();
  close(ping);
  close(pong);
}
BENCHMARK(BM_EventfdRoundTrip)->UseRealTime();

// A thread message to another thread's loop and its answer back, each taken with GetMessage.
void BM_ThreadMessageRoundTrip(benchmark::State& state) {
  const DWORD self = ThisThreadId();
  MSG msg;
  PeekMessage(&msg, PM_NOREMOVE);  // makes this thread's queue
  std::atomic<DWORD> echoId{0};
  std::thread echo([&] {
    MSG in;
    PeekMessage(&in, PM_NOREMOVE);
    echoId = ThisThreadId();
    while (GetMessage(&in) == TRUE)
      PostThreadMessage(self, WM_APP, in.wParam, 0);
  });
  while (echoId.load() == 0)
    std::this_thread::yield();
  for (auto _ : state) {
    PostThreadMessage(echoId, WM_APP, 1, 0);
    GetMessage(&msg);
  }
  PostThreadMessage(echoId, WM_QUIT, 0, 0);
  echo.join();
}
BENCHMARK(BM_ThreadMessageRoundTrip)->UseRealTime();

// A message posted to a window owned by another thread, dispatched to its
// procedure, which answers with a message to the poster's window.
void BM_WindowMessageRoundTrip(benchmark::State& state) {
  class Echo : public WindowProcedure {
   public:
    LRESULT HandleMessage(HWND, UINT message, WPARAM, LPARAM) override {
      if (message == WM_APP)
        PostMessage(replyTo, WM_APP + 1, 0, 0);
      return 0;
    }
    HWND replyTo = nullptr;
  };
  class Sink : public WindowProcedure {
   public:
    LRESULT HandleMessage(HWND, UINT, WPARAM, LPARAM) override { return 0; }
  } sink;
  Echo procedure;
  procedure.replyTo = CreateMessageWindow(&sink);
  std::atomic<HWND> echoWindow{nullptr};
  std::thread echo([&] {
    HWND hwnd = CreateMessageWindow(&procedure);
    echoWindow = hwnd;
    MSG in;
    while (GetMessage(&in) == TRUE)
      DispatchMessage(&in);
    DestroyWindow(hwnd);
  });
  while (echoWindow.load() == nullptr)
    std::this_thread::yield();
  MSG msg;
  for (auto _ : state) {
    PostMessage(echoWindow, WM_APP, 0, 0);
    GetMessage(&msg);
    DispatchMessage(&msg);
  }
  PostMessage(echoWindow, WM_QUIT, 0, 0);
  echo.join();
  DestroyWindow(procedure.replyTo);
}
BENCHMARK(BM_WindowMessageRoundTrip)->UseRealTime();

// One period of a thread timer on the manual clock: the advance, then the WM_TIMER taken.
void BM_TimerDispatch(benchmark::State& state) {
  ZqClock::ScopedManualClock clock;
  const UINT_PTR id = SetTimer(nullptr, 0, 30000);
  MSG msg;
  for (auto _ : state) {
    clock.Advance(30000);
    GetMessage(&msg);
    benchmark::DoNotOptimize(msg.wParam);
  }
  KillTimer(nullptr, id);
}
BENCHMARK(BM_TimerDispatch);

}  // namespace
