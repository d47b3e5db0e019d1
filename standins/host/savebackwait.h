// zq-host's wait for a save-back: after an operation that leaves Word open for the user, it stays connected until
// the document's file on this side changes or its time passes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "standins/host/hostcommand.h"

// The most seconds --wait-for-save takes (a day).
inline constexpr int kMaxSaveBackWaitSeconds = 86400;

// The file at the path a Word operation sent, whose save-back zq-host waits
// for: OpenDocument's filePath, OpenTemplate's templatePath, CreateTemplate's
// --save-as; nothing for an operation that leaves no Word open.
std::optional<std::string> SavedBackPath(const HostCommand& command);

// What tells one state of a file from another: the library writes a
// save-back beside the file and renames it over it, so a new file (device,
// inode), size or modification time.
struct WatchedFileState {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modifiedNanoseconds = 0;
  bool operator==(const WatchedFileState&) const = default;
};
WatchedFileState ReadWatchedFileState(const std::string& path);

// Looks at the file every kSaveBackPollMilliseconds through the process's
// clock until its state is no longer before or timeoutMilliseconds passed.
// The new state, or nothing when the time passed first or stopFd (if not -1)
// became readable.
inline constexpr int64_t kSaveBackPollMilliseconds = 100;
std::optional<WatchedFileState> WaitForFileChange(const std::string& path, const WatchedFileState& before,
                                                  int64_t timeoutMilliseconds, int stopFd = -1);

// What zq-host says when it stops waiting before the save-back came (its
// time passed, or Ctrl-C): the worker may still be listening for the user's
// save, what a later call then does, and how to end it.
std::string AbandonedSaveBackNote();

// The wait of one "app word --wait-for-save" run: made before the operation
// runs, so that a save-back that comes at once is not missed (CreateTemplate,
// whose answer itself writes the file, looks at it only after the answer).
class SaveBackWait {
 public:
  explicit SaveBackWait(const HostCommand& command);
  // After the operation printed operationOutput: nothing to do without
  // --wait-for-save or when the operation answered "false" (Word shows
  // nothing); else waits and prints "saved back: <path>, <size> bytes".
  // False, having said so on standard error with AbandonedSaveBackNote(),
  // when the time passed first. SIGINT or SIGTERM during the wait ends the
  // process by that signal, as it would without the wait, once the same is
  // said.
  bool Finish(const std::string& operationOutput);

 private:
  const HostCommand& m_command;
  std::optional<std::string> m_path;
  std::optional<WatchedFileState> m_before;
};
