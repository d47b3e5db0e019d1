// Tests' access to the private PostgreSQL clusters scripts/pgcluster.sh starts: their connection strings, psql, a
// restart.
#include "platform/ado/postgresql/pgcluster_testing.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/ado/backend/connectionstring.h"
#include "platform/process/processrunner_testing.h"

namespace ZqPgTesting {
namespace {

std::optional<std::string> FromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value)
    return std::nullopt;
  return std::string(value);
}

std::string Value(const std::string& connectionString, const char* key) {
  return FindConnectionStringValue(connectionString, key).value_or("");
}

// The program's path: as given when it names a folder, else the first
// executable of that name on PATH; as given when none is found (its start then
// fails).
std::string OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (program.find('/') != std::string::npos || !path)
    return program;
  const std::string folders(path);
  size_t begin = 0;
  for (;;) {
    const size_t colon = folders.find(':', begin);
    std::string folder = folders.substr(begin, colon == std::string::npos ? std::string::npos : colon - begin);
    if (folder.empty())
      folder = ".";
    const std::string candidate = folder + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string::npos)
      return program;
    begin = colon + 1;
  }
}

// Runs the program (searched on PATH) with extra environment entries and
// answers its standard output; throws when it cannot start or fails.
std::string Run(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment) {
  ZqTesting::ProcessOptions options;
  options.arguments = arguments;
  options.arguments[0] = OnPath(arguments[0]);
  for (const std::string& entry : extraEnvironment)
    options.environment.Apply(entry);
  options.input = ZqTesting::Stream::Inherit();
  options.errors = ZqTesting::Stream::Inherit();
  std::optional<ZqTesting::ChildProcess> process;
  try {
    process.emplace(std::move(options));
  } catch (const std::runtime_error&) {
    throw std::runtime_error("cannot start " + arguments[0]);
  }
  const ZqTesting::ProcessEnd end = process->Wait();
  if (end.Code() != 0)
    throw std::runtime_error(arguments[0] + " failed");
  return end.output;
}

}  // namespace

std::optional<std::string> SharedCluster() { return FromEnvironment("ZQ_TEST_PG_CONNECTION"); }
std::optional<std::string> RestartableCluster() { return FromEnvironment("ZQ_TEST_PG_RESTART_CONNECTION"); }

std::string RunPsql(const std::string& connectionString, const std::string& sql) {
  // The password goes through psql's environment, never its arguments.
  return Run({"psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", Value(connectionString, "Data Source"),
              "-p", Value(connectionString, "Port"), "-U", Value(connectionString, "User ID"), "-d",
              Value(connectionString, "Initial Catalog"), "-c", sql},
             {"PGPASSWORD=" + Value(connectionString, "Password"), "PGCLIENTENCODING=UTF8"});
}

void RestartCluster(const std::string& connectionString) {
  const char* source = std::getenv("ZQ_SOURCE_DIR");
  if (!source)
    throw std::runtime_error("ZQ_SOURCE_DIR is not set");
  Run({std::string(source) + "/scripts/pgcluster.sh", "restart", Value(connectionString, "Data Source")}, {});
}

ScopedRestartLock::ScopedRestartLock(const std::string& connectionString) {
  const std::string path = Value(connectionString, "Data Source") + "/test.lock";
  fd_ = open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ >= 0)
    flock(fd_, LOCK_EX);
}

ScopedRestartLock::~ScopedRestartLock() {
  if (fd_ >= 0)
    close(fd_);
}

}  // namespace ZqPgTesting
