// The host's look at the runtime folder and the channel's socket when the channel cannot be opened.
#include "standins/host/channeldiagnosis.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "libraries/errors/zqformat.h"
#include "platform/channel/channelsocket.h"
#include "platform/winerror/winerror.h"

namespace {

// Message for when nothing listens on the socket path.
std::string NoRelay(const std::string& path) {
  return "no relay is listening on " + path + ": start zqtsaddin-relay, see the README's road by hand";
}

std::string CannotLook(const std::string& what, int error) { return "cannot look at " + what + ": " + strerror(error); }

// The folder must be ours alone, as the channel's own check wants it.
std::string CheckFolder(const std::string& folder) {
  // lstat rather than stat, so a symbolic link is reported as a link and not followed. The checks
  // run in order: exists, link, folder, owner, mode. An empty string means the folder passed.
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0) {
    if (errno == ENOENT)
      return "the runtime folder " + folder + " (XDG_RUNTIME_DIR) does not exist: make it with mode 0700";
    return CannotLook("the runtime folder " + folder, errno);
  }
  if (S_ISLNK(info.st_mode))
    return "the runtime folder " + folder +
           " is unsafe: it is a symbolic link; it must be a folder of yours, mode 0700";
  if (!S_ISDIR(info.st_mode))
    return "the runtime folder " + folder + " (XDG_RUNTIME_DIR) is not a folder";
  if (info.st_uid != geteuid()) {
    return FormatString(
        "the runtime folder %s is unsafe: it belongs to uid %u, not to you (uid %u); it must be yours, "
        "mode 0700",
        folder.c_str(), static_cast<unsigned>(info.st_uid), static_cast<unsigned>(geteuid()));
  }
  // Any permission bit for group or others fails; for example, mode 0755 is reported as 0755.
  if ((info.st_mode & 077) != 0) {
    return FormatString("the runtime folder %s is unsafe: its mode is %04o, it must be 0700 (chmod 700 %s)",
                        folder.c_str(), static_cast<unsigned>(info.st_mode & 07777), folder.c_str());
  }
  return std::string();
}

// Connects once, without waiting, to learn whether a relay of ours listens.
std::string ProbeRelay(const std::string& path) {
  // Non-blocking, so connect never waits on a busy relay.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0)
    return std::string("cannot make a socket: ") + strerror(errno);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The copy includes the terminating NUL. DiagnoseChannel reaches this only after the path-length
  // check has passed.
  memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int result;
  do {
    result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (result != 0 && errno == EINTR);
  const int connectError = result == 0 ? 0 : errno;
  std::string line;
  // Either error means no listener: the socket refuses, or it is missing.
  if (connectError == ECONNREFUSED || connectError == ENOENT) {
    line = NoRelay(path);
  } else if (connectError == 0) {
    // A negative uid means the peer's uid is unknown, which gives no line. A relay of the caller's
    // own uid also gives an empty string, meaning nothing was found.
    const long uid = GetChannelPeerUid(fd);
    if (uid >= 0 && static_cast<uid_t>(uid) != geteuid()) {
      line = FormatString(
          "the relay on %s runs as another user (uid %ld, you are %u): it may not serve your calls; "
          "start your own zqtsaddin-relay in a runtime folder of yours",
          path.c_str(), uid, static_cast<unsigned>(geteuid()));
    }
  } else if (connectError != EAGAIN) {
    // EAGAIN: a relay listens but its queue of connections is full.
    line = "cannot reach " + path + ": " + strerror(connectError);
  }
  close(fd);
  return line;
}

}  // namespace

// Returns one line describing the first problem found, checked in order: environment variable,
// folder, path length, socket file, socket owner, live probe. An empty result means no problem was
// found.
std::string DiagnoseChannel(const char* channelName) {
  std::string folder;
  std::string path;
  const DWORD pathError = GetChannelSocketPath(channelName, &folder, &path);
  if (pathError == ERROR_INVALID_FUNCTION)
    return "XDG_RUNTIME_DIR is not set: the channel's socket lives in that runtime folder; set it as for the relay";
  // The folder is checked before the path-length error, so a bad folder is reported even when the
  // path is also too long.
  std::string line = CheckFolder(folder);
  if (!line.empty())
    return line;
  if (pathError != ERROR_SUCCESS)
    return FormatString("the socket path %s is too long: a socket's path has at most %zu bytes", path.c_str(),
                        sizeof(sockaddr_un::sun_path) - 1);
  struct stat info {};
  // ENOENT means no socket was ever made there, which means no relay. Any other error reports why
  // the path could not be examined.
  if (lstat(path.c_str(), &info) != 0)
    return errno == ENOENT ? NoRelay(path) : CannotLook(path, errno);
  if (!S_ISSOCK(info.st_mode))
    return path + " is not a socket, so no relay can listen there: move it away and start zqtsaddin-relay";
  // Ownership of the socket file is checked before connecting to it.
  if (info.st_uid != geteuid()) {
    return FormatString(
        "the socket %s belongs to another user (uid %u, you are %u): only a relay of yours may serve "
        "your calls",
        path.c_str(), static_cast<unsigned>(info.st_uid), static_cast<unsigned>(geteuid()));
  }
  return ProbeRelay(path);
}
