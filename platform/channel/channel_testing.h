// The scriptable test form of the virtual channel: scripted incoming pieces and failures, recorded writes, counted
// opens.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/channel/wtsapi.h"

// While it lives, every channel open gets a scripted connection instead of a
// socket. Each connection has a queue of incoming items, each either a piece
// of bytes or a failure. A read takes the next item at once when there is one
// (a piece, up to the read's size, or the failure); otherwise it goes pending
// and the waitable fires once an item arrives, which the completion then
// takes. So pieces delivered together arrive as one completed read followed
// by reads that complete at once. Items go to the newest open connection.
// May be used from any thread.
class ScopedFakeVirtualChannel {
 public:
  ScopedFakeVirtualChannel();
  ~ScopedFakeVirtualChannel();
  ScopedFakeVirtualChannel(const ScopedFakeVirtualChannel&) = delete;
  ScopedFakeVirtualChannel& operator=(const ScopedFakeVirtualChannel&) = delete;

  // The next count opens (every one for count < 0) fail with error.
  void FailOpens(DWORD error, int count = -1);
  // The next count queries fail with error.
  void FailQueries(DWORD error, int count = -1);
  // Every connection opened from now on starts with this failure queued (0: none).
  void FailReadsOfNewConnections(DWORD error);

  // Incoming bytes as one piece, or cut into pieces of pieceSize bytes.
  void Deliver(const std::string& bytes);
  void DeliverInPieces(const std::string& bytes, size_t pieceSize);
  // A failure as the next incoming item (ERROR_BROKEN_PIPE: the peer has gone).
  void DeliverFailure(DWORD error);
  // The next write takes at most bytes bytes and the write after it fails
  // with error.
  void FailWriteAfter(size_t bytes, DWORD error);

  // Called on the writing thread, outside the fake's lock, with the bytes of
  // each write. A peer may Deliver its answers from here.
  void SetPeer(std::function<void(const std::string& bytes)> peer);

  int Opens() const;
  int Closes() const;
  int Queries() const;
  // Reads pending now, over every open connection.
  int PendingReads() const;
  // Every byte written, over all connections, in order.
  std::string Written() const;
  // Blocks until at least bytes bytes have been written in all.
  void WaitForWritten(size_t bytes) const;

  struct State;

 private:
  std::shared_ptr<State> state;
  std::shared_ptr<ChannelTransport> previous;
};
