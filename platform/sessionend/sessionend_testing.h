// The session-end state's test form: a scope in which the session ends at a chosen look.
#pragma once

#include <cstdint>

#include "platform/sessionend/sessionend.h"

namespace ZqSessionEnd {

// What Ended() answers inside a test's scope instead of the process's state.
// Looks are counted; the session has ended from look number endsAtLook on
// (1: at the first look; 0: never).
struct TestState {
  uint64_t endsAtLook = 1;
  uint64_t looks = 0;
};

// Makes state (null: the process's own state) what Ended() reads and answers
// the one it replaces. Tests use ScopedSessionEnd instead.
TestState* ReplaceSessionEndState(TestState* state);

// The session ends at look endsAtLook of this scope (1: it has already
// ended; 0: it never does, to count the looks) and is running again when the
// scope closes. Looks of other threads count too.
class ScopedSessionEnd {
 public:
  explicit ScopedSessionEnd(uint64_t endsAtLook = 1) : m_state{endsAtLook, 0} {
    m_previous = ReplaceSessionEndState(&m_state);
  }
  ~ScopedSessionEnd() { ReplaceSessionEndState(m_previous); }
  ScopedSessionEnd(const ScopedSessionEnd&) = delete;
  ScopedSessionEnd& operator=(const ScopedSessionEnd&) = delete;

  // How many times long work looked during the scope.
  uint64_t Looks() const { return m_state.looks; }

 private:
  TestState m_state;
  TestState* m_previous = nullptr;
};

}  // namespace ZqSessionEnd
