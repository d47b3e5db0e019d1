// The session-end state: a flag the signal handler sets, and a test state that can stand in for it.
#include "platform/sessionend/sessionend.h"

#include <atomic>
#include <mutex>

#include "platform/sessionend/sessionend_testing.h"

namespace ZqSessionEnd {

namespace {

// Set from a signal handler, so it must be lock-free.
std::atomic<bool> g_ended{false};
static_assert(std::atomic<bool>::is_always_lock_free);

std::atomic<TestState*> g_testState{nullptr};
// Only looks inside a test's scope take it.
std::mutex g_testLooks;

}  // namespace

void MarkEnded() noexcept { g_ended.store(true, std::memory_order_relaxed); }

bool Ended() noexcept {
  TestState* state = g_testState.load(std::memory_order_acquire);
  if (state == nullptr)
    return g_ended.load(std::memory_order_relaxed);
  std::lock_guard<std::mutex> hold(g_testLooks);
  ++state->looks;
  return state->endsAtLook != 0 && state->looks >= state->endsAtLook;
}

const char* SessionEndedError::what() const noexcept { return kSessionEndedText; }

void ThrowIfEnded() {
  if (Ended())
    throw SessionEndedError();
}

TestState* ReplaceSessionEndState(TestState* state) {
  std::lock_guard<std::mutex> hold(g_testLooks);
  return g_testState.exchange(state, std::memory_order_acq_rel);
}

}  // namespace ZqSessionEnd
