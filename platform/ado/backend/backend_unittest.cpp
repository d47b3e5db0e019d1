// The cancel signal: its wait descriptor is readable exactly when Cancel has been called, whenever it was made.
#include "platform/ado/backend/backend.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

namespace {

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

TEST(AdoCancelSignalTest, DescriptorIsReadableOnlyAfterCancel) {
  struct Case {
    const char* name;
    bool cancelBeforeAsking;
    bool cancelAfterAsking;
  };
  const Case cases[] = {
      {"never cancelled", false, false},
      {"cancelled before the descriptor is made", true, false},
      {"cancelled while a wait holds the descriptor", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AdoCancelSignal signal;
    if (c.cancelBeforeAsking)
      signal.Cancel();
    const int fd = signal.WaitDescriptor();
    ASSERT_GE(fd, 0);
    EXPECT_EQ(signal.WaitDescriptor(), fd);
    if (c.cancelAfterAsking)
      signal.Cancel();
    const bool cancelled = c.cancelBeforeAsking || c.cancelAfterAsking;
    EXPECT_EQ(signal.IsCancelled(), cancelled);
    EXPECT_EQ(Readable(fd), cancelled);
  }
}

// A cancel from another thread racing the first wait is never lost.
TEST(AdoCancelSignalTest, CancelRacingTheFirstWaitIsSeen) {
  for (int round = 0; round < 200; ++round) {
    AdoCancelSignal signal;
    std::thread canceller([&] { signal.Cancel(); });
    const int fd = signal.WaitDescriptor();
    canceller.join();
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(Readable(fd));
  }
}

}  // namespace
