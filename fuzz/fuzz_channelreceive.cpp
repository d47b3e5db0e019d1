// Fuzz target: the call client's receive path, any bytes in any pieces, through framing, payload, SOAP and the decoder.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/channel/channel_testing.h"
#include "platform/notifier/notifier.h"
#include "platform/notifier/notifier_testing.h"
#include "tools/zqwtsvirtualchannel/channellog_testing.h"
#include "tools/zqwtsvirtualchannel/channelobject.h"

namespace {

// The id of the one pending call; seeds answer under it.
constexpr char kPacketId[] = "0123456789abcdef0123456789abcdef";

// Each piece is one read and its log lines: a long input in 1-byte pieces
// would spend the run on reads, not on the receive path. Pieces grow so that
// no input takes more reads than this; short inputs keep the split asked for.
constexpr size_t kMaxPieces = 64;

constexpr size_t kSpooledFromLength = 64;

}  // namespace

// Input: one byte, then the incoming bytes. The byte's low seven bits are
// the piece size (0 means 1; raised so that there are at most kMaxPieces
// pieces); its high bit spools bodies from kSpooledFromLength on, so both ways
// a body is kept are reached, while most inputs do not pay for a spool file
// each (the seeds take both). The pending call sent no path and nothing was
// sent by this process, so no answer may write a file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1)
    return 0;
  static ScopedSilentChannelLog silentLog;
  const std::string incoming(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t pieceSize =
      std::max<size_t>(std::max(data[0] & 0x7F, 1), (incoming.size() + kMaxPieces - 1) / kMaxPieces);

  // Message boxes are recorded per input: a recorder kept for the whole run
  // would hold every box's text, growing with each input that shows one.
  ScopedNotifierRecording boxes;
  ScopedFakeVirtualChannel fake;
  CZqVTSCListener listener;
  ChannelCore core;  // this thread stands in for the channel thread
  // Bodies that arrive apart from their heads are spooled from a short
  // length on when the input asks.
  if (data[0] & 0x80)
    core.minSpooledBodyLength = kSpooledFromLength;
  core.ProcessMessage(WM_REGISTER_LISTENER, reinterpret_cast<WPARAM>(&listener));
  auto* record = new CBlockingSoapCall("<x/>", kPacketId, SentFilePaths());
  record->AddRef();
  core.ProcessMessage(WM_SUBMIT_BLOCKING_SOAP_CALL, reinterpret_cast<WPARAM>(record));
  fake.DeliverInPieces(incoming, pieceSize);
  // Every delivered piece is read; a stream error closes the channel.
  while (core.IsOpen() && core.ReadOutstanding() && WaitForSingleObject(*core.ReadWaitable(), 0) == WAIT_OBJECT_0)
    core.ReadOverlappedComplete();
  core.EnsureNotVirtualFileHandle(true, "");
  record->Release();
  return 0;
}
