// The production channel transport: one Unix-domain stream socket connection per open, the listener's uid checked.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/channel/channelsocket.h"
#include "platform/channel/wtsapi.h"
#include "platform/winerror/winerror.h"

namespace {

// The socket polls readable while a read can complete: data, the end of the
// stream or an error.
class SocketWaitable : public Waitable {
 public:
  explicit SocketWaitable(int fd) : fd(fd) {}
  int WaitDescriptor() const override { return fd; }
  // There is nothing to take. A waiter that wakes still has to call Receive, which reads with
  // MSG_DONTWAIT and may find nothing.
  bool Acquire() override { return true; }

 private:
  int fd;
};

class SocketConnection : public ChannelConnection {
 public:
  explicit SocketConnection(int fd) : fd(fd), waitable(fd) {}
  ~SocketConnection() override { close(fd); }

  // Never blocks. completing picks the code for an empty socket: ERROR_IO_PENDING for a fresh
  // read, ERROR_IO_INCOMPLETE when a pending one is being completed. ReadChannelFile rejects size
  // 0, so a 0 from recv only means the peer closed its end.
  DWORD Receive(void* buffer, DWORD size, DWORD* read, bool completing) override {
    for (;;) {
      const ssize_t n = recv(fd, buffer, size, MSG_DONTWAIT);
      if (n > 0) {
        *read = static_cast<DWORD>(n);
        return ERROR_SUCCESS;
      }
      if (n == 0)
        return ERROR_BROKEN_PIPE;
      if (errno == EINTR)
        continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK)
        return completing ? ERROR_IO_INCOMPLETE : ERROR_IO_PENDING;
      if (errno == ECONNRESET || errno == EPIPE || errno == ENOTCONN)
        return ERROR_BROKEN_PIPE;
      return Win32ErrorFromErrno(errno);
    }
  }

  DWORD Send(const void* data, DWORD size, DWORD* written) override {
    for (;;) {
      // MSG_NOSIGNAL turns a write to a closed peer into EPIPE, mapped to ERROR_BROKEN_PIPE below,
      // instead of raising SIGPIPE.
      const ssize_t n = send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        *written = static_cast<DWORD>(n);
        return ERROR_SUCCESS;
      }
      if (n < 0 && errno == EINTR)
        continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // The peer reads slowly: wait until it has taken some, as a pending
        // write would.
        pollfd p{fd, POLLOUT, 0};
        // The poll has no timeout, so a send blocks until the peer takes bytes or the connection
        // fails. An interrupted poll just retries the send.
        if (poll(&p, 1, -1) < 0 && errno != EINTR)
          return Win32ErrorFromErrno(errno);
        continue;
      }
      if (n == 0 || errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN)
        return ERROR_BROKEN_PIPE;
      return Win32ErrorFromErrno(errno);
    }
  }

  Waitable& ReadWaitable() override { return waitable; }

 private:
  int fd;
  SocketWaitable waitable;
};

class UnixSocketTransport : public ChannelTransport {
 public:
  std::unique_ptr<ChannelConnection> Open(const std::string& channelName, DWORD* error) override {
    std::string folder;
    std::string path;
    const DWORD pathError = GetChannelSocketPath(channelName, &folder, &path);
    // With no runtime folder there is nothing to check, so that error comes first. A too-long path
    // is reported only after the folder passes, so an unsafe folder is reported as
    // ERROR_ACCESS_DENIED even then.
    if (pathError == ERROR_INVALID_FUNCTION) {
      *error = pathError;
      return nullptr;
    }
    if ((*error = CheckChannelRuntimeFolder(folder)) != ERROR_SUCCESS)
      return nullptr;
    if (pathError != ERROR_SUCCESS) {
      *error = pathError;
      return nullptr;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies the terminating NUL too. GetChannelSocketPath has already made sure the path fits
    // sun_path with room for it.
    memcpy(address.sun_path, path.c_str(), path.size() + 1);

    // SOCK_CLOEXEC keeps the descriptor out of programs this process execs.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      *error = Win32ErrorFromErrno(errno);
      return nullptr;
    }
    int result;
    do {
      result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
      // errno is saved before close, which could overwrite it.
      const int connectError = errno;
      close(fd);
      *error = connectError == ENOENT || connectError == ECONNREFUSED ? ERROR_NOT_SUPPORTED
                                                                      : Win32ErrorFromErrno(connectError);
      return nullptr;
    }
    // Whoever listens must be us: another user's listener would read every
    // document and answer with files of its choosing.
    if (!IsChannelPeerOurs(fd)) {
      close(fd);
      *error = ERROR_ACCESS_DENIED;
      return nullptr;
    }
    // O_NONBLOCK is set only after connect, so connect itself completes before returning. Receive
    // and Send also pass MSG_DONTWAIT on each call.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
      *error = Win32ErrorFromErrno(errno);
      close(fd);
      return nullptr;
    }
    *error = ERROR_SUCCESS;
    // From here the connection owns fd and closes it in its destructor.
    return std::make_unique<SocketConnection>(fd);
  }
};

}  // namespace

std::shared_ptr<ChannelTransport> MakeUnixSocketChannelTransport() { return std::make_shared<UnixSocketTransport>(); }
