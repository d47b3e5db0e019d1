// Sending on a stream socket with MSG_NOSIGNAL, so a closed peer is an error and not a SIGPIPE.
#include "platform/winsock/winsock.h"

#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>

namespace winsock {

int send(SOCKET socket, const char* data, int length, int flags) {
  if (socket == INVALID_SOCKET || length < 0 || (data == nullptr && length > 0)) {
    return SOCKET_ERROR;
  }
  ssize_t sent;
  do {
    sent = ::send(static_cast<int>(socket), data, static_cast<size_t>(length), flags | MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  return sent < 0 ? SOCKET_ERROR : static_cast<int>(sent);
}

}  // namespace winsock
