// The channel functions over the process's transport: the Unix-domain socket unless a test replaced it.
#include "platform/channel/wtsapi.h"

#include <mutex>

#include "platform/winerror/winerror.h"

std::shared_ptr<ChannelTransport> MakeUnixSocketChannelTransport();

namespace {

// The transports are never destroyed: a caller's channel thread may still
// open the channel while the process runs its exit-time destructors (it
// reopens at once after a stream error), and must not meet a dead transport.
struct Transports {
  std::mutex mutex;
  std::shared_ptr<ChannelTransport> replacement;
};

Transports& Installed() {
  static Transports* const transports = new Transports;
  return *transports;
}

// A test's replacement wins. Otherwise the production transport is built on first use and never
// freed. The returned copy keeps a replacement alive through an Open in progress, even if
// SetChannelTransport swaps it out meanwhile.
std::shared_ptr<ChannelTransport> CurrentTransport() {
  Transports& transports = Installed();
  {
    std::lock_guard<std::mutex> guard(transports.mutex);
    if (transports.replacement)
      return transports.replacement;
  }
  static const std::shared_ptr<ChannelTransport>* const production =
      new std::shared_ptr<ChannelTransport>(MakeUnixSocketChannelTransport());
  return *production;
}

// The memory a query hands out: the file handle at its start, as the caller reads it.
struct QueryBuffer {
  HCHANNELFILE file;
};

}  // namespace

std::shared_ptr<ChannelTransport> SetChannelTransport(std::shared_ptr<ChannelTransport> transport) {
  Transports& transports = Installed();
  std::lock_guard<std::mutex> guard(transports.mutex);
  // After the swap, transport holds the previous replacement, which is returned. Passing null
  // restores production, because CurrentTransport falls back to it.
  std::swap(transports.replacement, transport);
  return transport;
}

HVIRTUALCHANNEL WTSVirtualChannelOpen(const char* channelName) {
  const std::string name = channelName ? channelName : "";
  // A null name counts as empty. A '/' would reach beyond the runtime folder, and "." and ".."
  // would name the folder itself or its parent.
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  DWORD error = ERROR_SUCCESS;
  std::unique_ptr<ChannelConnection> connection = CurrentTransport()->Open(name, &error);
  if (!connection) {
    SetLastError(error);
    return nullptr;
  }
  // The raw connection is the handle. The caller owns it until WTSVirtualChannelClose deletes it.
  return connection.release();
}

BOOL WTSVirtualChannelQuery(HVIRTUALCHANNEL channel, WTS_VIRTUAL_CLASS what, void** buffer, DWORD* length) {
  if (channel == nullptr || buffer == nullptr || length == nullptr || what != WTSVirtualFileHandle) {
    // A null channel is reported as an invalid handle even when other arguments are bad too.
    SetLastError(channel == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Query lets a connection refuse the handle. On success, the file handle is the channel pointer
  // itself, boxed in a heap QueryBuffer.
  const DWORD error = channel->Query();
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  *buffer = new QueryBuffer{channel};
  *length = sizeof(QueryBuffer);
  return TRUE;
}

// Takes only memory from WTSVirtualChannelQuery. It deletes the QueryBuffer, never the channel it
// names.
void WTSFreeMemory(void* memory) { delete static_cast<QueryBuffer*>(memory); }

BOOL WTSVirtualChannelClose(HVIRTUALCHANNEL channel) {
  if (channel == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Deleting the connection closes its socket. Every HCHANNELFILE queried from it points at the
  // same object and is dangling after this.
  delete channel;
  return TRUE;
}

BOOL ReadChannelFile(HCHANNELFILE file, void* buffer, DWORD size, DWORD* read, ChannelOverlapped* overlapped) {
  if (file == nullptr || buffer == nullptr || size == 0 || read == nullptr || overlapped == nullptr) {
    SetLastError(file == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *read = 0;
  // completing is false, so an empty socket gives ERROR_IO_PENDING. Only in that case is the
  // buffer recorded for GetChannelOverlappedResult.
  const DWORD error = file->Receive(buffer, size, read, false);
  if (error == ERROR_SUCCESS && *read > 0)
    return TRUE;
  if (error == ERROR_IO_PENDING) {
    overlapped->buffer = buffer;
    overlapped->size = size;
  }
  *read = 0;
  // A success with 0 bytes is reported as ERROR_BROKEN_PIPE, so callers never see an empty
  // successful read.
  SetLastError(error == ERROR_SUCCESS ? ERROR_BROKEN_PIPE : error);
  return FALSE;
}

BOOL GetChannelOverlappedResult(HCHANNELFILE file, ChannelOverlapped* overlapped, DWORD* read) {
  if (file == nullptr || overlapped == nullptr || read == nullptr || overlapped->buffer == nullptr) {
    SetLastError(file == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *read = 0;
  DWORD error = file->Receive(overlapped->buffer, overlapped->size, read, true);
  if (error == ERROR_SUCCESS && *read > 0)
    return TRUE;
  // A transport that still answers pending here is mapped to ERROR_IO_INCOMPLETE, the code a
  // completion gives.
  if (error == ERROR_IO_PENDING)
    error = ERROR_IO_INCOMPLETE;
  *read = 0;
  SetLastError(error == ERROR_SUCCESS ? ERROR_BROKEN_PIPE : error);
  return FALSE;
}

Waitable* GetChannelReadWaitable(HCHANNELFILE file) { return file ? &file->ReadWaitable() : nullptr; }

BOOL WriteChannelFile(HCHANNELFILE file, const void* data, DWORD size, DWORD* written) {
  // data may be null only for an empty write. That write succeeds at once with *written 0 and
  // never reaches the connection.
  if (file == nullptr || written == nullptr || (data == nullptr && size > 0)) {
    SetLastError(file == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *written = 0;
  if (size == 0)
    return TRUE;
  const DWORD error = file->Send(data, size, written);
  if (error == ERROR_SUCCESS && *written > 0)
    return TRUE;
  *written = 0;
  SetLastError(error == ERROR_SUCCESS ? ERROR_BROKEN_PIPE : error);
  return FALSE;
}
