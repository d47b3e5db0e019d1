// The stream-socket calls the system makes on a socket an application connected for it.
#pragma once

#include <cstdint>

// A connected stream socket, owned by whoever connected it.
using SOCKET = intptr_t;
inline constexpr SOCKET INVALID_SOCKET = -1;
inline constexpr int SOCKET_ERROR = -1;

namespace winsock {

// Sends up to length bytes once; the number of bytes sent, or SOCKET_ERROR.
// A peer that has gone away is an error, never a signal: the library shares
// its process with programs that keep the default SIGPIPE disposition.
int send(SOCKET socket, const char* data, int length, int flags);

}  // namespace winsock
