// The command cache: prepared commands per thread and connection, keyed by the digest of a statement's text and
// parameter shapes.
#include "libraries/zqadolib/commandcache.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/ado/backend/adodef.h"

namespace {

using Entry = std::pair<CommandDigest, CommandCache::QueryInfoPtr>;

// True when a was used more recently than b; two times of which either is
// not valid count as equally recent.
bool MoreRecent(const COleDateTime& a, const COleDateTime& b) {
  // Two times count as equally recent when either one is not valid, so the stable sort in
  // OrderForDrop leaves such entries in their snapshot order.
  if (a.GetStatus() != COleDateTime::valid || b.GetStatus() != COleDateTime::valid)
    return false;
  // DATE holds days as a double, so the larger value is the later use.
  return static_cast<DATE>(a) > static_cast<DATE>(b);
}

// Sorts more uses first and breaks ties by later use, so the tail that OrderForDrop drops holds
// the least used entries and, among equals, the oldest.
bool ByUse(const Entry& a, const Entry& b) {
  if (a.second->useCount != b.second->useCount)
    return a.second->useCount > b.second->useCount;
  return MoreRecent(a.second->lastUsed, b.second->lastUsed);
}

// Puts the latest use first, so the tail holds the entries used longest ago.
bool ByRecency(const Entry& a, const Entry& b) { return MoreRecent(a.second->lastUsed, b.second->lastUsed); }

// Sorts longer SQL text first and breaks ties with ByUse, so the tail holds the shortest
// statements.
bool ByLength(const Entry& a, const Entry& b) {
  if (a.second->sqlLength != b.second->sqlLength)
    return a.second->sqlLength > b.second->sqlLength;
  return ByUse(a, b);
}

// Orders the snapshot (a stable sort, which stays sound even where the
// recency order cannot tell two times apart) and answers how many of its
// tail to drop.
template <typename Less>
size_t OrderForDrop(std::vector<Entry>& snapshot, Less less, LONG count) {
  std::stable_sort(snapshot.begin(), snapshot.end(), less);
  // The count is clamped to the range 0 to snapshot.size(). For example, a count of 7 on 5 entries
  // drops all 5, and a negative count drops none.
  return std::min(snapshot.size(), static_cast<size_t>(std::max<LONG>(count, 0)));
}

}  // namespace

CommandCache& CommandCache::Instance() {
  // A function-local static, so there is one cache per process, and C++ makes its first
  // initialization thread-safe.
  static CommandCache cache;
  return cache;
}

void CommandCache::CreateCommand(AdoCommandPtr& out, const AdoConnectionPtr& connection, const std::string& sql,
                                 bool prepared) {
  // Each call builds a new text command. The timeout is copied only when a connection is given,
  // and Prepared is set only when asked for. The result replaces whatever out held.
  auto command = std::make_shared<AdoCommand>();
  command->PutActiveConnection(connection);
  command->PutCommandType(adCmdText);
  command->PutCommandText(sql);
  if (connection)
    command->PutCommandTimeout(connection->GetCommandTimeout());
  if (prepared)
    command->PutPrepared(true);
  out = std::move(command);
}

void CommandCache::SetEnabled(bool enabled) {
  std::lock_guard<std::mutex> guard(lock_);
  enabled_ = enabled;
}

bool CommandCache::IsEnabled() const {
  std::lock_guard<std::mutex> guard(lock_);
  return enabled_;
}

void CommandCache::RegisterConnection(const AdoConnection* connection, const Limits& limits) {
  std::lock_guard<std::mutex> guard(lock_);
  // The cache is keyed by the calling thread and then by the connection pointer, so only the
  // registering thread finds it. Registering again wipes the tracked and prepared entries and
  // installs the new limits.
  ConnectionCache& cache = threads_[std::this_thread::get_id()][connection];
  cache = ConnectionCache();
  cache.limits = limits;
}

void CommandCache::ForgetConnection(const AdoConnection* connection) {
  std::lock_guard<std::mutex> guard(lock_);
  // The entry is looked up only under the calling thread. The thread's map is removed once its
  // last connection is forgotten.
  auto thread = threads_.find(std::this_thread::get_id());
  if (thread == threads_.end())
    return;
  thread->second.erase(connection);
  if (thread->second.empty())
    threads_.erase(thread);
}

// Takes no lock itself: TrackedCount and PreparedCount hold lock_ around the call and read the
// result before releasing it.
const CommandCache::ConnectionCache* CommandCache::Find(const AdoConnection* connection) const {
  auto thread = threads_.find(std::this_thread::get_id());
  if (thread == threads_.end())
    return nullptr;
  auto found = thread->second.find(connection);
  return found == thread->second.end() ? nullptr : &found->second;
}

size_t CommandCache::TrackedCount(const AdoConnection* connection) const {
  std::lock_guard<std::mutex> guard(lock_);
  const ConnectionCache* cache = Find(connection);
  return cache ? cache->tracked.size() : 0;
}

size_t CommandCache::PreparedCount(const AdoConnection* connection) const {
  std::lock_guard<std::mutex> guard(lock_);
  const ConnectionCache* cache = Find(connection);
  return cache ? cache->prepared.size() : 0;
}

void CommandCache::Trim(ConnectionCache& cache) {
  const Limits& limits = cache.limits;
  // The tracked set is trimmed first. Over trackedLimit, a third of the limit (at least 1) of the
  // least used entries is dropped. For example, a limit of 30 with 31 entries drops 10. A dropped
  // entry that held a command also leaves the prepared map.
  if (static_cast<LONG>(cache.tracked.size()) > limits.trackedLimit) {
    std::vector<Entry> snapshot(cache.tracked.begin(), cache.tracked.end());
    const size_t drop = OrderForDrop(snapshot, ByUse, std::max<LONG>(limits.trackedLimit / 3, 1));
    for (size_t i = snapshot.size() - drop; i < snapshot.size(); ++i) {
      cache.tracked.erase(snapshot[i].first);
      if (snapshot[i].second->command) {
        snapshot[i].second->command.reset();
        cache.prepared.erase(snapshot[i].first);
      }
    }
  }
  const LONG preparedCount = static_cast<LONG>(cache.prepared.size());
  // Prepared commands are dropped only past target plus slack, and then the aim is target. For
  // example, with target 10, slack 5 and 22 commands, excess is 12. The three rounds drop n1 = 4
  // by recency, then n2 = 2 by use, then n3 = 2 by length, each taking the tail of the snapshot
  // after it is sorted again.
  if (preparedCount <= limits.preparedSlack + limits.preparedTarget)
    return;
  const LONG excess = preparedCount - limits.preparedTarget;
  std::vector<Entry> snapshot(cache.prepared.begin(), cache.prepared.end());
  auto dropTail = [&](size_t count) {
    for (size_t i = snapshot.size() - count; i < snapshot.size(); ++i) {
      snapshot[i].second->command.reset();
      cache.prepared.erase(snapshot[i].first);
    }
  };
  const LONG n1 = std::max<LONG>(excess / 3, 1);
  dropTail(OrderForDrop(snapshot, ByRecency, n1));
  if (excess - n1 == 0)
    return;
  const LONG n2 = std::max<LONG>((excess - n1) / 3, 1);
  dropTail(OrderForDrop(snapshot, ByUse, n2));
  if (excess - n1 - n2 == 0)
    return;
  const LONG n3 = std::max<LONG>((excess - n1 - n2) / 3, 1);
  dropTail(OrderForDrop(snapshot, ByLength, n3));
}

void CommandCache::GetCommand(AdoCommandPtr& out, const AdoConnectionPtr& connection, const std::string& sql,
                              const CZqParamSqlArray& params, bool* reused, LONG mode) {
  // reused is reset before any return, so every path that does not hand back a cached command
  // reports false.
  if (reused != nullptr)
    *reused = false;
  // When the cache is off, in bypass mode, or when the text contains '#', a new unprepared command
  // is built and nothing is tracked. IsEnabled takes lock_ itself, so it runs before the guard
  // below.
  if (!IsEnabled() || mode == kCommandCacheBypass || sql.find('#') != std::string::npos) {
    CreateCommand(out, connection, sql, false);
    return;
  }
  std::lock_guard<std::mutex> guard(lock_);
  auto thread = threads_.find(std::this_thread::get_id());
  // A connection that this thread never registered gets a new command and leaves no trace.
  if (thread == threads_.end() || thread->second.count(connection.get()) == 0) {
    CreateCommand(out, connection, sql, false);
    return;
  }
  ConnectionCache& cache = thread->second.at(connection.get());
  // Trimming runs under the lock before the lookup on every cached call, so the limits are applied
  // before a new entry is added.
  Trim(cache);

  std::vector<CommandParamShape> shapes;
  shapes.reserve(params.size());
  for (const CZqParamSql& param : params)
    shapes.push_back(CommandParamShape{param.type, param.size});
  // Parameter type and size are part of the digest, so the same text with other parameter shapes
  // is tracked as a separate statement.
  const CommandDigest digest = ComputeCommandDigest(sql, shapes);

  auto tracked = cache.tracked.find(digest);
  if (tracked == cache.tracked.end()) {
    // A prepareAfterUses of -1 stops new statements from being tracked unless the caller asks for
    // PrepareNow.
    if (cache.limits.prepareAfterUses == -1 && mode != kCommandCachePrepareNow) {
      CreateCommand(out, connection, sql, false);
      return;
    }
    auto info = std::make_shared<QueryInfo>();
    info->sqlLength = static_cast<LONG>(sql.size());
    tracked = cache.tracked.emplace(digest, std::move(info)).first;
  }
  QueryInfo& info = *tracked->second;
  // The use count and time are updated before the command check, so reuse also counts for ByUse
  // and ByRecency.
  ++info.useCount;
  info.lastUsed = COleDateTime::GetCurrentTime();

  // Every caller on this thread and connection that has the same digest gets the same command. It
  // is moved to the caller's connection when that differs, and it is marked prepared again if that
  // flag was cleared.
  if (info.command) {
    if (reused != nullptr)
      *reused = true;
    if (info.command->GetActiveConnection() != connection)
      info.command->PutActiveConnection(connection);
    if (!info.command->GetPrepared())
      info.command->PutPrepared(true);
    out = info.command;
    return;
  }
  // For example, with prepareAfterUses 3, uses 1 and 2 get plain commands. The third use builds a
  // prepared command that is kept in the QueryInfo shared with the prepared map, and later calls
  // reuse it.
  if (mode == kCommandCachePrepareNow || info.useCount >= cache.limits.prepareAfterUses) {
    cache.prepared[digest] = tracked->second;
    CreateCommand(info.command, connection, sql, true);
    out = info.command;
    return;
  }
  // Below the threshold the statement stays tracked, but the caller gets a new unprepared command.
  CreateCommand(out, connection, sql, false);
}
