// Where the channel's socket lives and who may be at either end of it: the checks both ends of the channel share.
#pragma once

#include <string>

#include "platform/wintypes/wintypes.h"

// The channel is a Unix-domain stream socket "${XDG_RUNTIME_DIR}/<name>". The
// caller connects to it, the client-side add-in (or its stand-in) listens on
// it, and both hold it to the same rules, written once here.

// The socket's path for the channel name. ERROR_INVALID_FUNCTION when there
// is no XDG_RUNTIME_DIR (no session to reach), ERROR_FILENAME_EXCED_RANGE when
// the path does not fit a socket address; *folder receives the runtime folder
// whenever the variable is set.
DWORD GetChannelSocketPath(const std::string& channelName, std::string* folder, std::string* path);

// The runtime folder must be ours alone: a real folder (not a link to one),
// owned by us, closed to group and others. ERROR_SUCCESS, ERROR_NOT_SUPPORTED
// when it does not exist, ERROR_ACCESS_DENIED when it is unsafe, else the
// error of the failed look-up.
DWORD CheckChannelRuntimeFolder(const std::string& folder);

// True when the process at the other end of the connected socket fd runs
// under our own uid: another user's process must never read our calls or
// answer them.
bool IsChannelPeerOurs(int fd);

// The uid of the process at the other end of the connected socket fd, or -1
// when it cannot be had (for the log of a refused peer).
long GetChannelPeerUid(int fd);
