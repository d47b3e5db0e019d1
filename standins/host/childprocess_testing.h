// Process tests' helpers: an environment to start programs with, and programs started with their output kept.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

// This process's environment with some variables changed or removed.
class ChildEnvironment {
 public:
  ChildEnvironment() {
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      const size_t equals = text.find('=');
      if (equals != std::string::npos)
        m_values[text.substr(0, equals)] = text.substr(equals + 1);
    }
  }
  ChildEnvironment& Set(const std::string& name, const std::string& value) {
    m_values[name] = value;
    return *this;
  }
  ChildEnvironment& Unset(const std::string& name) {
    m_values.erase(name);
    return *this;
  }
  std::vector<std::string> Entries() const {
    std::vector<std::string> entries;
    for (const auto& [name, value] : m_values)
      entries.push_back(name + "=" + value);
    return entries;
  }

 private:
  std::map<std::string, std::string> m_values;
};

// A program started in folder with the given environment. Its standard input
// reads /dev/null; its standard error goes to a file; its standard output to a
// file, or to a pipe the test reads line by line.
class ChildProcess {
 public:
  ChildProcess(std::vector<std::string> arguments, const ChildEnvironment& environment, const std::string& folder,
               const std::string& errorPath, const std::string& outputPath = "") {
    int fds[2] = {-1, -1};
    if (outputPath.empty() && pipe2(fds, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (outputPath.empty())
      posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    else
      posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errorPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<char*> argv;
    for (std::string& argument : arguments)
      argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> entries = environment.Entries();
    std::vector<char*> envp;
    for (std::string& entry : entries)
      envp.push_back(entry.data());
    envp.push_back(nullptr);
    const int failed = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (fds[1] >= 0)
      close(fds[1]);
    if (failed != 0) {
      if (fds[0] >= 0)
        close(fds[0]);
      m_pid = -1;
      throw std::runtime_error("cannot start " + arguments[0]);
    }
    if (fds[0] >= 0)
      m_output = fdopen(fds[0], "r");
  }
  ~ChildProcess() {
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    if (m_output != nullptr)
      fclose(m_output);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return m_pid; }

  // The next line of a piped standard output, with its "\n"; empty at its end.
  std::string ReadLine() {
    char line[4096];
    return m_output != nullptr && fgets(line, sizeof line, m_output) != nullptr ? std::string(line) : std::string();
  }

  void Signal(int signal) const {
    if (m_pid > 0)
      kill(m_pid, signal);
  }

  // Waits for the end; the exit code, or 128 plus the number of the signal
  // that ended it.
  int Wait() {
    int status = 0;
    if (m_pid <= 0 || waitpid(m_pid, &status, 0) != m_pid)
      return -1;
    m_pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

 private:
  pid_t m_pid = -1;
  FILE* m_output = nullptr;
};

// What a program that ran to its end left.
struct ProgramRun {
  int exitCode = -1;
  std::string output;
  std::string error;
};

// Waits for a program started with its output in files named stem + ".out"
// and stem + ".err"; its exit code and both texts.
inline ProgramRun FinishProgram(ChildProcess& program, const std::string& stem) {
  ProgramRun run;
  run.exitCode = program.Wait();
  for (auto [suffix, text] : {std::pair{".out", &run.output}, std::pair{".err", &run.error}}) {
    std::ifstream in(stem + suffix, std::ios::binary);
    text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return run;
}

// Blocks until the file at path (in folder) holds text at least count times,
// woken by the folder's changes rather than by a timer; the file's text then. A file
// that never gets the text leaves the wait to the test's time-out.
inline std::string WaitForFileText(const std::string& folder, const std::string& path, const std::string& text,
                                   size_t count = 1) {
  const int watcher = inotify_init1(IN_CLOEXEC);
  if (watcher < 0)
    throw std::runtime_error("inotify_init1 failed");
  // Watched before the first look, so no change between look and wait is missed.
  if (inotify_add_watch(watcher, folder.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO) < 0) {
    close(watcher);
    throw std::runtime_error("cannot watch " + folder);
  }
  for (;;) {
    std::ifstream in(path, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t found = 0;
    for (size_t at = content.find(text); at != std::string::npos; at = content.find(text, at + text.size()))
      ++found;
    if (found >= count) {
      close(watcher);
      return content;
    }
    char events[4096];
    if (read(watcher, events, sizeof events) < 0 && errno != EINTR) {
      close(watcher);
      throw std::runtime_error("inotify read failed");
    }
  }
}
