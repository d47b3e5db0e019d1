// Tests' access to the private PostgreSQL clusters scripts/pgcluster.sh starts: their connection strings, psql, a
// restart.
#pragma once

#include <optional>
#include <string>

namespace ZqPgTesting {

// The connection string of the cluster every test may share
// (ZQ_TEST_PG_CONNECTION), or nothing outside a run that started one.
std::optional<std::string> SharedCluster();
// The connection string of the cluster one test may stop and start
// (ZQ_TEST_PG_RESTART_CONNECTION), or nothing.
std::optional<std::string> RestartableCluster();

// The message a test skips with when its cluster is missing.
inline constexpr const char* kNoClusterMessage =
    "no PostgreSQL cluster: run the suite through scripts/test.sh (scripts/pgcluster.sh run ctest ...)";

// Runs sql through psql on the cluster of connectionString (UTF-8 in and
// out, unaligned rows, no headers) and answers what it printed; throws
// std::runtime_error when psql fails.
std::string RunPsql(const std::string& connectionString, const std::string& sql);

// Stops the cluster's server and starts it again (scripts/pgcluster.sh
// restart); throws std::runtime_error when that fails.
void RestartCluster(const std::string& connectionString);

// Holds the restartable cluster of connectionString for one test process at a
// time (a lock file in its folder), from construction to destruction.
class ScopedRestartLock {
 public:
  explicit ScopedRestartLock(const std::string& connectionString);
  ~ScopedRestartLock();
  ScopedRestartLock(const ScopedRestartLock&) = delete;
  ScopedRestartLock& operator=(const ScopedRestartLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace ZqPgTesting
