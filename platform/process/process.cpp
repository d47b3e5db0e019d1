// Starting other programs: an argument vector handed to the program directly, never through a shell.
#include "platform/process/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "platform/file/filesystem.h"
#include "platform/winerror/winerror.h"

extern char** environ;

namespace ZqProcess {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
  std::vector<std::string> arguments;
  size_t i = 0;
  const size_t n = commandLine.size();
  while (i < n && IsBlank(commandLine[i]))
    ++i;
  if (i >= n)
    return arguments;

  std::string program;
  for (bool quoted = false; i < n && (quoted || !IsBlank(commandLine[i])); ++i) {
    if (commandLine[i] == '"')
      quoted = !quoted;
    else
      program += commandLine[i];
  }
  arguments.push_back(program);

  while (true) {
    while (i < n && IsBlank(commandLine[i]))
      ++i;
    if (i >= n)
      break;
    std::string argument;
    bool quoted = false;
    while (i < n && (quoted || !IsBlank(commandLine[i]))) {
      if (commandLine[i] == '\\') {
        size_t backslashes = 0;
        while (i < n && commandLine[i] == '\\') {
          ++backslashes;
          ++i;
        }
        if (i < n && commandLine[i] == '"') {
          argument.append(backslashes / 2, '\\');
          if (backslashes % 2 == 1) {
            argument += '"';
            ++i;
          }
        } else {
          argument.append(backslashes, '\\');
        }
      } else if (commandLine[i] == '"') {
        if (quoted && i + 1 < n && commandLine[i + 1] == '"') {
          argument += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        argument += commandLine[i++];
      }
    }
    arguments.push_back(argument);
  }
  return arguments;
}

bool StartProgram(const std::string& program, const std::vector<std::string>& arguments) {
  const std::string path = ZqFile::ToSystemPath(program);
  if (path.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  std::vector<std::string> argv = arguments;
  if (argv.empty())
    argv.push_back(path);
  std::vector<char*> pointers;
  for (std::string& argument : argv)
    pointers.push_back(argument.data());
  pointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  // The worker's standard output carries its packets: the new program must
  // never write into it, nor read the worker's input.
  int result = 0;
  for (int stream = 0; stream < 3 && result == 0; ++stream)
    result = posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", stream == 0 ? O_RDONLY : O_WRONLY, 0);
  pid_t pid = 0;
  if (result == 0)
    result = posix_spawn(&pid, path.c_str(), &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) {
    SetLastError(Win32ErrorFromErrno(result));
    return false;
  }
  // Nobody waits for the program; this thread collects its exit so it leaves no zombie.
  try {
    std::thread([pid] {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // The program runs all the same; only its exit status is left uncollected.
  }
  return true;
}

}  // namespace ZqProcess
