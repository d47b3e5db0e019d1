// Tests of the spin-count critical section.
#include "libraries/zqsystemutilitieslib/spinningcriticalsection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(CSpinningCriticalSection, SameThreadReentersThroughSingleLocks) {
  CSpinningCriticalSection section;
  ASSERT_TRUE(section.Init(4095));
  EXPECT_STREQ(section.GetRuntimeClassName(), "CSpinningCriticalSection");
  CSingleLock outer(&section, TRUE);
  {
    CSingleLock inner(&section, TRUE);
    EXPECT_TRUE(inner.IsLocked());
  }
  // Still held once by the outer lock: another thread cannot get in.
  std::atomic<bool> otherEntered{false};
  std::thread other([&] {
    CSingleLock lock(&section, TRUE);
    otherEntered = true;
  });
  EXPECT_FALSE(otherEntered);
  outer.Unlock();
  other.join();
  EXPECT_TRUE(otherEntered);
}

TEST(CSpinningCriticalSection, ExcludesOtherThreads) {
  CSpinningCriticalSection section;
  ASSERT_TRUE(section.Init(4095));
  long counter = 0;  // deliberately not atomic: only the section protects it
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        CSingleLock lock(&section, TRUE);
        ++counter;
      }
    });
  }
  for (auto& thread : threads)
    thread.join();
  EXPECT_EQ(counter, 80000);
}

}  // namespace
