// The scripted channel transport behind ScopedFakeVirtualChannel.
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/channel/channel_testing.h"
#include "platform/threading/syncevent.h"
#include "platform/winerror/winerror.h"

namespace {

// Fakes the channel transport for tests. One State, guarded by a single mutex, holds the scripted
// failures, counters, all written bytes and the list of live connections. FakeTransport::Open
// makes Connections that share that State. ScopedFakeVirtualChannel installs the transport when
// built and puts the previous one back when destroyed. Scripted items go onto the newest live
// connection's queue and signal its event; Receive drains them, and Send records bytes and calls
// the peer.
struct Item {
  // A piece of bytes when error is ERROR_SUCCESS. Otherwise it is a failure, and Receive never
  // reads its bytes.
  std::string bytes;
  DWORD error = ERROR_SUCCESS;
};

}  // namespace

// Held by shared_ptr in the fake, in FakeTransport and in every Connection, so it outlives the
// fake while any of these remain.
struct ScopedFakeVirtualChannel::State {
  struct Connection;

  mutable std::mutex mutex;
  mutable std::condition_variable writtenChanged;
  DWORD openError = ERROR_SUCCESS;
  // Countdown for Open: 0 lets opens succeed, a positive count fails that many, and a negative
  // value fails every open.
  int openFailures = 0;
  DWORD queryError = ERROR_SUCCESS;
  int queryFailures = 0;
  DWORD newConnectionError = ERROR_SUCCESS;
  size_t writeLimit = 0;
  DWORD writeError = ERROR_SUCCESS;
  // writeLimited arms one short write. That write sets failNextWrite, so the following Send
  // returns writeError.
  bool writeLimited = false;
  bool failNextWrite = false;
  int opens = 0;
  int closes = 0;
  int queries = 0;
  std::string written;
  std::function<void(const std::string&)> peer;
  // Kept in open order, so back() is the newest. Each Connection removes itself in its destructor,
  // so no entry outlives its object.
  std::vector<Connection*> live;

  // Caller holds the mutex.
  Connection* Newest() const { return live.empty() ? nullptr : live.back(); }
  void Push(Item item);
};

struct ScopedFakeVirtualChannel::State::Connection : ChannelConnection {
  Connection(std::shared_ptr<State> owner) : state(std::move(owner)), ready(true, false) {}
  // The destructor locks the state mutex, so a Connection must never be destroyed by a thread
  // already holding it. Once removed, Newest falls back to an older still-open connection.
  ~Connection() override {
    std::lock_guard<std::mutex> guard(state->mutex);
    ++state->closes;
    std::erase(state->live, this);
  }

  // Counts every query and uses the same countdown as Open: negative fails every query, positive
  // fails that many.
  DWORD Query() override {
    std::lock_guard<std::mutex> guard(state->mutex);
    ++state->queries;
    if (state->queryFailures != 0) {
      if (state->queryFailures > 0)
        --state->queryFailures;
      return state->queryError;
    }
    return ERROR_SUCCESS;
  }

  DWORD Receive(void* buffer, DWORD size, DWORD* read, bool completing) override {
    std::lock_guard<std::mutex> guard(state->mutex);
    // With nothing queued, the read goes pending. A first read gets ERROR_IO_PENDING, and a
    // completion attempt gets ERROR_IO_INCOMPLETE.
    if (incoming.empty()) {
      pending = true;
      return completing ? ERROR_IO_INCOMPLETE : ERROR_IO_PENDING;
    }
    pending = false;
    Item& item = incoming.front();
    DWORD result = ERROR_SUCCESS;
    // A failure is consumed and returned without touching *read.
    if (item.error != ERROR_SUCCESS) {
      result = item.error;
      incoming.pop_front();
    } else {
      // A short buffer takes only part of a piece and leaves the rest at the front. Example: "abc"
      // read with size 2 returns "ab", and "c" stays queued.
      const size_t n = std::min<size_t>(size, item.bytes.size());
      item.bytes.copy(static_cast<char*>(buffer), n);
      item.bytes.erase(0, n);
      *read = static_cast<DWORD>(n);
      if (item.bytes.empty())
        incoming.pop_front();
    }
    // The event stays set only while something is queued, so the waitable means "a read will
    // complete now".
    if (incoming.empty())
      ready.ResetEvent();
    return result;
  }

  DWORD Send(const void* data, DWORD size, DWORD* written) override {
    // The peer and bytes are copied out so the callback runs after the lock is released. A peer
    // may then call Deliver, which locks the same mutex.
    std::function<void(const std::string&)> peer;
    std::string bytes;
    {
      std::lock_guard<std::mutex> guard(state->mutex);
      if (state->failNextWrite) {
        state->failNextWrite = false;
        return state->writeError;
      }
      DWORD n = size;
      if (state->writeLimited) {
        // Example: limit 2 and a 4-byte write record 2 bytes and succeed, and the next write
        // fails. A limit of 0 fails this write at once and arms nothing further.
        n = static_cast<DWORD>(std::min<size_t>(size, state->writeLimit));
        state->writeLimited = false;
        state->failNextWrite = true;
        if (n == 0) {
          state->failNextWrite = false;
          return state->writeError;
        }
      }
      bytes.assign(static_cast<const char*>(data), n);
      state->written += bytes;
      *written = n;
      peer = state->peer;
    }
    // Woken after unlocking; WaitForWritten rechecks the total itself.
    state->writtenChanged.notify_all();
    if (peer)
      peer(bytes);
    return ERROR_SUCCESS;
  }

  Waitable& ReadWaitable() override { return ready; }

  std::shared_ptr<State> state;
  std::deque<Item> incoming;
  bool pending = false;
  Event ready;
};

void ScopedFakeVirtualChannel::State::Push(Item item) {
  // The caller holds the mutex. With no live connection the item is dropped.
  Connection* connection = Newest();
  if (connection == nullptr)
    return;
  connection->incoming.push_back(std::move(item));
  connection->ready.SetEvent();
}

namespace {

class FakeTransport : public ChannelTransport {
 public:
  explicit FakeTransport(std::shared_ptr<ScopedFakeVirtualChannel::State> state) : state(std::move(state)) {}

  std::unique_ptr<ChannelConnection> Open(const std::string&, DWORD* error) override {
    std::lock_guard<std::mutex> guard(state->mutex);
    // Every attempt is counted, failed ones included. The channel name is ignored.
    ++state->opens;
    if (state->openFailures != 0) {
      if (state->openFailures > 0)
        --state->openFailures;
      *error = state->openError;
      return nullptr;
    }
    auto connection = std::make_unique<ScopedFakeVirtualChannel::State::Connection>(state);
    // The failure is queued before any delivery, so the first read on the new connection fails at
    // once.
    if (state->newConnectionError != ERROR_SUCCESS) {
      connection->incoming.push_back(Item{std::string(), state->newConnectionError});
      connection->ready.SetEvent();
    }
    state->live.push_back(connection.get());
    *error = ERROR_SUCCESS;
    return connection;
  }

 private:
  std::shared_ptr<ScopedFakeVirtualChannel::State> state;
};

}  // namespace

ScopedFakeVirtualChannel::ScopedFakeVirtualChannel() : state(std::make_shared<State>()) {
  // Installs the fake and keeps the transport it replaced.
  previous = SetChannelTransport(std::make_shared<FakeTransport>(state));
}

// Connections still open keep State alive through their shared_ptr after this.
ScopedFakeVirtualChannel::~ScopedFakeVirtualChannel() { SetChannelTransport(previous); }

void ScopedFakeVirtualChannel::FailOpens(DWORD error, int count) {
  std::lock_guard<std::mutex> guard(state->mutex);
  state->openError = error;
  state->openFailures = count;
}

void ScopedFakeVirtualChannel::FailQueries(DWORD error, int count) {
  std::lock_guard<std::mutex> guard(state->mutex);
  state->queryError = error;
  state->queryFailures = count;
}

void ScopedFakeVirtualChannel::FailReadsOfNewConnections(DWORD error) {
  std::lock_guard<std::mutex> guard(state->mutex);
  state->newConnectionError = error;
}

void ScopedFakeVirtualChannel::Deliver(const std::string& bytes) {
  // An empty string queues nothing.
  if (bytes.empty())
    return;
  std::lock_guard<std::mutex> guard(state->mutex);
  state->Push(Item{bytes, ERROR_SUCCESS});
}

void ScopedFakeVirtualChannel::DeliverInPieces(const std::string& bytes, size_t pieceSize) {
  // All pieces are pushed under one lock, so no other delivery can land between them.
  std::lock_guard<std::mutex> guard(state->mutex);
  // A piece size of 0 is treated as 1. Example: "abcdef" with size 4 queues "abcd" then "ef";
  // empty bytes queue nothing.
  if (pieceSize == 0)
    pieceSize = 1;
  for (size_t at = 0; at < bytes.size(); at += pieceSize)
    state->Push(Item{bytes.substr(at, pieceSize), ERROR_SUCCESS});
}

void ScopedFakeVirtualChannel::DeliverFailure(DWORD error) {
  std::lock_guard<std::mutex> guard(state->mutex);
  state->Push(Item{std::string(), error});
}

void ScopedFakeVirtualChannel::FailWriteAfter(size_t bytes, DWORD error) {
  std::lock_guard<std::mutex> guard(state->mutex);
  state->writeLimited = true;
  state->writeLimit = bytes;
  state->writeError = error;
}

void ScopedFakeVirtualChannel::SetPeer(std::function<void(const std::string&)> peer) {
  std::lock_guard<std::mutex> guard(state->mutex);
  state->peer = std::move(peer);
}

int ScopedFakeVirtualChannel::Opens() const {
  std::lock_guard<std::mutex> guard(state->mutex);
  return state->opens;
}

int ScopedFakeVirtualChannel::Closes() const {
  std::lock_guard<std::mutex> guard(state->mutex);
  return state->closes;
}

int ScopedFakeVirtualChannel::Queries() const {
  std::lock_guard<std::mutex> guard(state->mutex);
  return state->queries;
}

int ScopedFakeVirtualChannel::PendingReads() const {
  std::lock_guard<std::mutex> guard(state->mutex);
  int pending = 0;
  // Counts live connections whose last Receive found the queue empty.
  for (const auto* connection : state->live)
    pending += connection->pending ? 1 : 0;
  return pending;
}

std::string ScopedFakeVirtualChannel::Written() const {
  std::lock_guard<std::mutex> guard(state->mutex);
  return state->written;
}

void ScopedFakeVirtualChannel::WaitForWritten(size_t bytes) const {
  std::unique_lock<std::mutex> lock(state->mutex);
  // Returns at once when enough bytes are already written; otherwise it blocks for as long as that
  // count is not reached.
  state->writtenChanged.wait(lock, [&] { return state->written.size() >= bytes; });
}
