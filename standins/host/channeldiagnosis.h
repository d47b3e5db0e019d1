// Why the host cannot open the channel, told in the user's terms from a look at the runtime folder and the socket.
#pragma once

#include <string>

// The channel's name; its socket is "${XDG_RUNTIME_DIR}/ZQTS".
inline constexpr char kHostChannelName[] = "ZQTS";

// Looks at what opening the channel named channelName needs: XDG_RUNTIME_DIR
// set, the runtime folder there and safe (a folder of this user, mode 0700),
// a socket of this user at its path and a relay of this user listening on it.
// Returns one line (without its line end) naming the first that fails, with
// what to do; empty when all hold. It may connect to the socket once, as the
// library's connection test does, and sends nothing.
std::string DiagnoseChannel(const char* channelName = kHostChannelName);
