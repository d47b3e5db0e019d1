// Manual- and auto-reset events that the waits of the message-queue layer can watch.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/msgqueue/msgqueue.h"
#include "platform/wintypes/wintypes.h"

// An event kernel object. A manual-reset event stays signalled until reset;
// an auto-reset one releases a single waiter and resets itself.
//
// The state lives in memory. An event waited on alone without a time-out
// sleeps on that memory, so a set costs at most one wake-up call and the
// event no descriptor at all; the descriptor that the combined waits watch
// is made at the first such wait and from then on follows the state.
class Event : public Waitable {
 public:
  Event(bool manualReset, bool initialState);
  ~Event() override;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Always true: an event needs no system resource until a combined wait
  // watches it, and a descriptor that cannot be made then fails that wait.
  bool IsValid() const { return true; }
  BOOL SetEvent();
  BOOL ResetEvent();
  // WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
  DWORD Wait(DWORD timeout);

  int WaitDescriptor() const override;
  bool Acquire() override;

 private:
  // Under setting: takes the signal (an auto-reset event resets), or false.
  bool TakeLocked();

  bool manualReset;
  // 1 while signalled; changed only under setting, read by sleepers.
  std::atomic<uint32_t> state;
  // Threads sleeping on state (or about to).
  std::atomic<uint32_t> sleepers{0};
  // Held while the state changes; a waiter takes the signal under it, so
  // what the setter wrote before SetEvent comes before what the waiter does
  // next. Polling the descriptor alone orders nothing between the two
  // threads' memory.
  mutable std::mutex setting;
  // The combined waits' descriptor: readable while signalled; -1 until the
  // first combined wait (and after a failure to make it).
  mutable int fd = -1;
  mutable bool descriptorTried = false;
};
