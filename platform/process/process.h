// Starting other programs: an argument vector handed to the program directly, never through a shell.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace ZqProcess {

// Splits a Windows command line into its arguments, the way a Windows program's
// start-up code does:
// - arguments are separated by blanks and tabs outside double quotes;
// - in the first argument (the program) double quotes start and end quoted
//   stretches and are dropped; backslashes in it are plain characters;
// - in later arguments a double quote starts or ends a quoted stretch in which
//   blanks and tabs are plain characters; inside a quoted stretch two double
//   quotes give one literal double quote;
// - 2n backslashes before a double quote give n backslashes (the quote then
//   acts as above), 2n+1 give n backslashes and a literal double quote;
//   backslashes before anything else are plain characters.
// No character has any other meaning: there are no variables, globs, pipes or
// redirections.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

// Starts program (a path, "\" or "/" separated; no search of PATH) with the
// argument vector (its first entry is what the program sees as its name; the
// program's path when empty). The new program inherits the environment and the
// current folder, no open files, and reads and writes /dev/null on its
// standard streams. Nothing waits for it; the process is reaped when it ends.
// False, with the thread's last error set, when it could not be started. While
// the test form records starts (process_testing.h), nothing is started.
bool StartProgram(const std::string& program, const std::vector<std::string>& arguments);

// A running process: its id and the full path of its program file.
struct RunningProcess {
  pid_t id = 0;
  std::string imagePath;
  bool operator==(const RunningProcess&) const = default;
};

// Every running process whose program file can be read, in the order of
// /proc: each numeric entry of /proc with the target of its "exe" link
// (readlink). A process that cannot be read (another user's, a kernel thread,
// one that ended meanwhile) is skipped. The test form (process_testing.h) can
// list made-up processes instead.
std::vector<RunningProcess> ListRunningProcesses();

}  // namespace ZqProcess
