// Starting other programs: an argument vector handed to the program directly, never through a shell.
#include "platform/process/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/file/filesystem.h"
#include "platform/process/process_testing.h"
#include "platform/winerror/winerror.h"

// Starts programs with posix_spawn and lists running processes. A start hands the program an
// argument vector directly; the listing reads the exe link of each numeric /proc entry.
// SplitCommandLine turns a single command-line string into such a vector by its quoting rules. Two
// globals guarded by one mutex let tests replace the process list and intercept starts.
// SetRunningProcesses and SetStartRecorder swap a replacement in and return the previous one, and
// ListRunningProcesses and StartProgram check them before touching the system. Failures of a start
// are reported through SetLastError.
extern char** environ;

namespace ZqProcess {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The test form's replacements.
std::mutex g_mutex;
// When set, ListRunningProcesses returns a copy of this list instead of reading /proc.
std::optional<std::vector<RunningProcess>> g_processes;
// When set, StartProgram passes each start to it and returns its answer.
std::shared_ptr<StartRecorder> g_recorder;

// The target of a link, however long; false when it cannot be read. A target
// fits the stack buffer but for rare long paths: the answer gets just its own
// size, which keeps a listing of every process cheap.
bool ReadLink(const std::string& path, std::string* target) {
  char buffer[PATH_MAX];
  ssize_t length = readlink(path.c_str(), buffer, sizeof buffer);
  if (length < 0)
    return false;
  if (static_cast<size_t>(length) < sizeof buffer) {
    target->assign(buffer, static_cast<size_t>(length));
    return true;
  }
  // A result that fills the buffer may be cut short, so only a shorter one is accepted; the buffer
  // doubles from twice PATH_MAX, and the loop gives up with false past 1 MiB.
  std::string longer(2 * sizeof buffer, '\0');
  while (longer.size() <= 1024 * 1024) {
    length = readlink(path.c_str(), longer.data(), longer.size());
    if (length < 0)
      return false;
    if (static_cast<size_t>(length) < longer.size()) {
      longer.resize(static_cast<size_t>(length));
      *target = std::move(longer);
      return true;
    }
    longer.resize(longer.size() * 2);
  }
  return false;
}

bool IsProcessId(const char* name, pid_t* id) {
  // Empty names and leading zeros are refused, so "0" and "012" are not ids; "." and ".." fail the
  // digit test.
  if (*name == '\0' || *name == '0')
    return false;
  long long value = 0;
  for (const char* c = name; *c; ++c) {
    // The loop stops once the value passes 0x7FFFFFFF, so long digit strings cannot overflow; the
    // check after the loop catches the last digit.
    if (*c < '0' || *c > '9' || value > 0x7FFFFFFF)
      return false;
    value = value * 10 + (*c - '0');
  }
  if (value > 0x7FFFFFFF)
    return false;
  *id = static_cast<pid_t>(value);
  return true;
}

}  // namespace

std::optional<std::vector<RunningProcess>> SetRunningProcesses(std::optional<std::vector<RunningProcess>> processes) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Passing std::nullopt restores the real listing; the previous replacement is handed back.
  std::swap(g_processes, processes);
  return processes;
}

std::shared_ptr<StartRecorder> SetStartRecorder(std::shared_ptr<StartRecorder> recorder) {
  std::lock_guard<std::mutex> lock(g_mutex);
  std::swap(g_recorder, recorder);
  return recorder;
}

std::vector<RunningProcess> ListRunningProcesses() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_processes)
      return *g_processes;
  }
  std::vector<RunningProcess> processes;
  std::unique_ptr<DIR, int (*)(DIR*)> folder(opendir("/proc"), closedir);
  if (!folder)
    return processes;
  while (const dirent* entry = readdir(folder.get())) {
    RunningProcess process;
    if (!IsProcessId(entry->d_name, &process.id))
      continue;
    // Entries whose link cannot be read, such as processes that exit meanwhile, are left out.
    if (ReadLink(std::string("/proc/") + entry->d_name + "/exe", &process.imagePath))
      processes.push_back(std::move(process));
  }
  return processes;
}

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
  std::vector<std::string> arguments;
  size_t i = 0;
  const size_t n = commandLine.size();
  while (i < n && IsBlank(commandLine[i]))
    ++i;
  if (i >= n)
    return arguments;

  std::string program;
  // In the program name, quotes only decide whether blanks end it, and backslashes are kept as
  // written.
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
      // Backslashes are literal unless a quote follows them. Then 2n backslashes give n
      // backslashes, and the quote toggles quoting; 2n+1 give n backslashes and a literal quote,
      // so \\\" becomes \".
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
        // Inside quotes, "" gives one literal quote, and quoting stays on.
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
    // A quoted empty argument ("") is kept as an empty string.
    arguments.push_back(argument);
  }
  return arguments;
}

bool StartProgram(const std::string& program, const std::vector<std::string>& arguments) {
  std::shared_ptr<StartRecorder> recorder;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    recorder = g_recorder;
  }
  if (recorder)
    return recorder->Start(program, arguments);
  const std::string path = ZqFile::ToSystemPath(program);
  if (path.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  std::vector<std::string> argv = arguments;
  // With no arguments, the system path of the program serves as argv[0].
  if (argv.empty())
    argv.push_back(path);
  // The pointers point into argv's strings, so argv must outlive the posix_spawn call.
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
  // Standard input is opened read-only and output and error write-only on /dev/null; the loop
  // stops at the first failure.
  for (int stream = 0; stream < 3 && result == 0; ++stream)
    result = posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", stream == 0 ? O_RDONLY : O_WRONLY, 0);
  pid_t pid = 0;
  if (result == 0)
    result = posix_spawn(&pid, path.c_str(), &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (result != 0) {
    // posix_spawn returns its error number instead of setting errno.
    SetLastError(Win32ErrorFromErrno(result));
    return false;
  }
  // Nobody waits for the program; this thread collects its exit so it leaves no zombie.
  try {
    std::thread([pid] {
      // waitpid is repeated when a signal interrupts it.
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // The program runs all the same; only its exit status is left uncollected.
  }
  return true;
}

}  // namespace ZqProcess
