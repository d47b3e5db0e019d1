// The channel socket's path, the runtime folder check and the peer's uid check.
#include "platform/channel/channelsocket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/winerror/winerror.h"

// *folder is set before the length check, so a caller that gets ERROR_FILENAME_EXCED_RANGE still
// has the folder and can check it. The test uses >= because sun_path must also hold the
// terminating NUL.
DWORD GetChannelSocketPath(const std::string& channelName, std::string* folder, std::string* path) {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0')
    return ERROR_INVALID_FUNCTION;
  *folder = runtime;
  *path = *folder + "/" + channelName;
  if (path->size() >= sizeof(sockaddr_un::sun_path))
    return ERROR_FILENAME_EXCED_RANGE;
  return ERROR_SUCCESS;
}

DWORD CheckChannelRuntimeFolder(const std::string& folder) {
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0)
    return errno == ENOENT ? ERROR_NOT_SUPPORTED : Win32ErrorFromErrno(errno);
  // lstat does not follow a final symbolic link, so a linked folder shows as S_ISLNK here. Mode
  // 0700 passes; 0750 fails on its 050 group bits.
  if (S_ISLNK(info.st_mode) || !S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 077) != 0)
    return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

long GetChannelPeerUid(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  // A short length means the kernel did not fill a whole ucred, so its uid is not trusted as an
  // answer.
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer)
    return -1;
  return static_cast<long>(peer.uid);
}

bool IsChannelPeerOurs(int fd) {
  const long uid = GetChannelPeerUid(fd);
  return uid >= 0 && static_cast<uid_t>(uid) == geteuid();
}
