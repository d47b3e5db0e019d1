// Tests of the session-end state's test form: where in a run of looks the session ends, and that it ends only in scope.
#include "platform/sessionend/sessionend.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/sessionend/sessionend_testing.h"

namespace {

using namespace ZqSessionEnd;

// Counts the looks of up to limit steps before ThrowIfEnded throws.
uint64_t StepsBeforeEnd(uint64_t limit) {
  uint64_t steps = 0;
  try {
    for (; steps < limit; ++steps)
      ThrowIfEnded();
  } catch (const SessionEndedError& e) {
    EXPECT_EQ(std::string(e.what()), kSessionEndedText);
  }
  return steps;
}

TEST(ScopedSessionEnd, EndsAtItsLookAndOnlyInsideTheScope) {
  const struct {
    uint64_t endsAtLook;
    uint64_t steps;  // completed of 10
  } cases[] = {{1, 0}, {4, 3}, {10, 9}, {11, 10}, {0, 10}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endsAtLook);
    {
      const ScopedSessionEnd ending(c.endsAtLook);
      EXPECT_EQ(StepsBeforeEnd(10), c.steps);
      EXPECT_EQ(ending.Looks(), c.endsAtLook == 0 || c.endsAtLook > 10 ? 10u : c.endsAtLook);
    }
    // The process's own state: no signal came.
    EXPECT_FALSE(Ended());
  }
}

TEST(ScopedSessionEnd, NestedScopesRestoreTheOuterOne) {
  const ScopedSessionEnd outer(0);
  {
    const ScopedSessionEnd inner;
    EXPECT_TRUE(Ended());
  }
  EXPECT_FALSE(Ended());
  EXPECT_EQ(outer.Looks(), 1u);
}

}  // namespace
