// The remote-desktop virtual channel as the call client uses it: open, query, close, and overlapped reads and writes.
#pragma once

#include <memory>
#include <string>

#include "platform/msgqueue/msgqueue.h"
#include "platform/winerror/winerror.h"
#include "platform/wintypes/wintypes.h"

// The channel is a Unix-domain stream socket "${XDG_RUNTIME_DIR}/<name>"
// that the client-side add-in (or its stand-in) listens on; each open is one
// connection. The folder must be a real folder of ours that nobody else may
// enter, and the listener must run under our own uid.

class ChannelConnection;
// What an open gives; only WTSVirtualChannelClose releases it.
using HVIRTUALCHANNEL = ChannelConnection*;
// What a query gives: borrowed from its channel, never closed on its own.
using HCHANNELFILE = ChannelConnection*;

enum WTS_VIRTUAL_CLASS { WTSVirtualClientData = 0, WTSVirtualFileHandle = 1 };

// Opens a connection to the named channel. Null on failure, with the last
// error: ERROR_INVALID_FUNCTION when there is no XDG_RUNTIME_DIR (no session
// to reach), ERROR_ACCESS_DENIED when that folder is a symbolic link, not
// ours or open to group or others, or when the listener runs under another
// uid, ERROR_NOT_SUPPORTED when nobody listens, else the error of the failed
// system call.
[[nodiscard]] HVIRTUALCHANNEL WTSVirtualChannelOpen(const char* channelName);
// For WTSVirtualFileHandle: *buffer receives memory holding the channel's
// file handle (HCHANNELFILE), *length its size; free it with WTSFreeMemory.
// FALSE with the last error otherwise.
[[nodiscard]] BOOL WTSVirtualChannelQuery(HVIRTUALCHANNEL channel, WTS_VIRTUAL_CLASS what, void** buffer,
                                          DWORD* length);
void WTSFreeMemory(void* memory);
// Closes the connection; its file handle is void from then on.
BOOL WTSVirtualChannelClose(HVIRTUALCHANNEL channel);

// The state of a read that went pending: where its bytes go once the channel
// is readable (the caller keeps that space alive).
struct ChannelOverlapped {
  void* buffer = nullptr;
  DWORD size = 0;
};

// Reads up to size bytes. TRUE with *read > 0 when data was there. FALSE with
// the last error: ERROR_IO_PENDING when nothing was there yet (overlapped
// then holds the read; wait for GetChannelReadWaitable and take the bytes
// with GetChannelOverlappedResult), ERROR_BROKEN_PIPE at the end of the
// stream or a reset, never a successful read of 0 bytes.
[[nodiscard]] BOOL ReadChannelFile(HCHANNELFILE file, void* buffer, DWORD size, DWORD* read,
                                   ChannelOverlapped* overlapped);
// Completes a pending read once its waitable fired: TRUE with *read > 0, or
// FALSE with ERROR_IO_INCOMPLETE (still nothing there) or ERROR_BROKEN_PIPE.
[[nodiscard]] BOOL GetChannelOverlappedResult(HCHANNELFILE file, ChannelOverlapped* overlapped, DWORD* read);
// Signalled while a pending read can complete. Lives as long as the file.
Waitable* GetChannelReadWaitable(HCHANNELFILE file);
// Writes some of size bytes, waiting until at least one byte went out: TRUE
// with *written > 0. FALSE with the last error, ERROR_BROKEN_PIPE when the
// peer has gone. Never raises a signal.
[[nodiscard]] BOOL WriteChannelFile(HCHANNELFILE file, const void* data, DWORD size, DWORD* written);

// One connection as a transport gives it. The production transport is the
// Unix-domain socket; the test form (channel_testing.h) scripts one.
class ChannelConnection {
 public:
  virtual ~ChannelConnection() = default;
  // ERROR_SUCCESS or why the file handle cannot be had.
  virtual DWORD Query() { return ERROR_SUCCESS; }
  // ERROR_SUCCESS with *read > 0, ERROR_IO_PENDING (ERROR_IO_INCOMPLETE when
  // completing) when nothing is there, or the failure.
  virtual DWORD Receive(void* buffer, DWORD size, DWORD* read, bool completing) = 0;
  // ERROR_SUCCESS with *written > 0, or the failure.
  virtual DWORD Send(const void* data, DWORD size, DWORD* written) = 0;
  virtual Waitable& ReadWaitable() = 0;
};

// Where connections come from.
class ChannelTransport {
 public:
  virtual ~ChannelTransport() = default;
  // A connection, or null with *error set.
  [[nodiscard]] virtual std::unique_ptr<ChannelConnection> Open(const std::string& channelName, DWORD* error) = 0;
};

// Replaces the transport for the whole process (null: the production one)
// and returns the previous replacement. Tests use ScopedFakeVirtualChannel.
std::shared_ptr<ChannelTransport> SetChannelTransport(std::shared_ptr<ChannelTransport> transport);
