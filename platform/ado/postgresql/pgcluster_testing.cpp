// Tests' access to the private PostgreSQL clusters scripts/pgcluster.sh starts: their connection strings, psql, a
// restart.
#include "platform/ado/postgresql/pgcluster_testing.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "platform/ado/backend/connectionstring.h"

extern char** environ;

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

// Runs the program (searched on PATH) with extra environment entries and
// answers its standard output; throws when it cannot start or fails.
std::string Run(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment) {
  int pipeFds[2];
  // Close-on-exec: a server the program starts must not hold our end open.
  if (pipe2(pipeFds, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  std::vector<char*> argv;
  for (const std::string& a : arguments)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> environment(extraEnvironment);
  for (char** e = environ; *e; ++e)
    environment.push_back(*e);
  std::vector<char*> envp;
  for (std::string& e : environment)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  if (spawned != 0) {
    close(pipeFds[0]);
    throw std::runtime_error("cannot start " + arguments[0]);
  }
  std::string output;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
    if (got > 0)
      output.append(buffer, static_cast<size_t>(got));
    else if (got == 0 || errno != EINTR)
      break;
  }
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(arguments[0] + " failed");
  return output;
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

}  // namespace ZqPgTesting
