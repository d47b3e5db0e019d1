// The command cache: prepared commands per thread and connection, keyed by the digest of a statement's text and
// parameter shapes.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "libraries/zqadolib/commanddigest.h"
#include "libraries/zqadolib/paramsql.h"
#include "platform/ado/command.h"
#include "platform/ado/connection.h"
#include "platform/oleaut/oledatetime.h"

// The cacheMode argument of a parameterised statement.
enum CommandCacheMode : LONG {
  kCommandCacheNormal = 0,
  kCommandCachePrepareNow = 1,  // record and prepare even on the first use
  kCommandCacheBypass = 2,
};

class CommandCache {
 public:
  // One recorded statement; shared by the tracked and prepared maps.
  struct QueryInfo {
    AdoCommandPtr command;  // null until prepared
    LONG useCount = 0;
    LONG sqlLength = 0;
    COleDateTime lastUsed;  // local time of the last use
  };
  using QueryInfoPtr = std::shared_ptr<QueryInfo>;

  // The limits of one connection's cache.
  struct Limits {
    LONG prepareAfterUses = -1;  // -1: neither record nor prepare (but for kCommandCachePrepareNow)
    LONG preparedSlack = 0;      // prepared commands allowed above the target before trimming
    LONG preparedTarget = 0;     // what trimming works towards
    LONG trackedLimit = 0;       // recorded statements above which the least used are dropped
  };

  // The process's cache; off until switched on.
  static CommandCache& Instance();

  // The command to run sql with params on connection. *reused (may be null)
  // becomes true only when out already carries the statement's parameters
  // from an earlier run. Disabled, mode kCommandCacheBypass, a text holding
  // "#" (temporary tables) or a connection the calling thread has not
  // registered: a fresh unprepared command.
  void GetCommand(AdoCommandPtr& out, const AdoConnectionPtr& connection, const std::string& sql,
                  const CZqParamSqlArray& params, bool* reused, LONG mode);
  // A new text command on connection with its command time-out, prepared when asked.
  static void CreateCommand(AdoCommandPtr& out, const AdoConnectionPtr& connection, const std::string& sql,
                            bool prepared);

  void SetEnabled(bool enabled);
  bool IsEnabled() const;
  // Gives connection a cache with limits on the calling thread (an earlier one is dropped).
  void RegisterConnection(const AdoConnection* connection, const Limits& limits);
  // Drops the calling thread's cache of connection and its prepared commands.
  void ForgetConnection(const AdoConnection* connection);
  // Sizes of the calling thread's cache of connection (0 when it has none).
  size_t TrackedCount(const AdoConnection* connection) const;
  size_t PreparedCount(const AdoConnection* connection) const;

 private:
  struct ConnectionCache {
    Limits limits;
    std::map<CommandDigest, QueryInfoPtr> tracked;
    std::map<CommandDigest, QueryInfoPtr> prepared;
  };
  static void Trim(ConnectionCache& cache);
  [[nodiscard]] const ConnectionCache* Find(const AdoConnection* connection) const;

  mutable std::mutex lock_;
  std::map<std::thread::id, std::map<const AdoConnection*, ConnectionCache>> threads_;
  bool enabled_ = false;
};
