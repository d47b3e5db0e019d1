// Manual- and auto-reset events that the waits of the message-queue layer can watch.
#pragma once

#include <mutex>

#include "platform/msgqueue/msgqueue.h"
#include "platform/wintypes/wintypes.h"

// An event kernel object. A manual-reset event stays signalled until reset;
// an auto-reset one releases a single waiter and resets itself.
class Event : public Waitable {
 public:
  Event(bool manualReset, bool initialState);
  ~Event() override;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // False when the system had no resource for the event; such an event is
  // never signalled and waits on it fail.
  bool IsValid() const { return fd >= 0; }
  BOOL SetEvent();
  BOOL ResetEvent();
  // WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
  DWORD Wait(DWORD timeout);

  int WaitDescriptor() const override { return fd; }
  bool Acquire() override;

 private:
  int fd;
  bool manualReset;
  // Held while a set writes the descriptor; a waiter that saw the event
  // signalled takes it once, so what the setter wrote before SetEvent (and
  // the write itself) comes before what the waiter does next. Polling the
  // descriptor alone orders nothing between the two threads' memory.
  std::mutex setting;
};
