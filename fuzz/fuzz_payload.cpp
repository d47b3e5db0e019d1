// Fuzz target: decoding compressed SOAP payload bodies, with the channel log on.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "libraries/errors/zqexception.h"
#include "libraries/logging/logfile.h"
#include "libraries/logging/logger.h"
#include "libraries/zqdatautilitieslib/base64.h"
#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"

namespace {

// Lines are built in full and then dropped, so the logging path runs too.
class DiscardingLogFile : public CLogFile {
 public:
  void Write(const std::string&) override {}
};

// The longest text an input may decode to, passed to both decoders as a
// caller's cap, so a claim above it is refused before inflating as the
// callers' caps refuse theirs: 64 KiB, or 16 bytes for each byte of a larger
// input. Ordinary SOAP text inflates to well under that ratio even from a
// base64 body, and a small input meets a fixed cap it can learn to claim just
// above and below; a run of one byte that inflates a thousandfold (a megabyte
// from a kilobyte) takes an input large enough to hold it, which the seeds
// and the large-input runs give. Without it such kilobyte inputs spend
// milliseconds each inflating, and crowd the small-input runs.
constexpr size_t kSmallInputTextCap = 64 * 1024;
constexpr size_t kTextPerInputByte = 16;

}  // namespace

// The first byte chooses how the rest reaches the decoder: 0 as the body text
// itself; anything else as the payload bytes, base64-coded first, so that the
// fuzzer reaches the length checks and zlib directly.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static DiscardingLogFile file;
  static CLogger logger(&file, 0x80010007);
  static const bool registered = (ZqVirtualChannel::SetChannelLogger(&logger), true);
  (void)registered;

  if (size == 0)
    return 0;
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string body = data[0] == 0 ? rest : CBase64::Encode(data + 1, size - 1, false);
  const size_t maxTextLength =
      std::min<size_t>(ZqVirtualChannel::kMaxPacketLength - 1, std::max(kSmallInputTextCap, kTextPerInputByte * size));

  std::string whole;
  bool wholeFailed = false;
  try {
    whole = ZqVirtualChannel::DecodeAndDecompressSoapCall(body, maxTextLength);
  } catch (const CZqException&) {
    // The decoder's specified failures.
    wholeFailed = true;
  }
  // Read in pieces, the body gives what the whole decode gives, or fails
  // where the whole decode fails. Each piece is compared where it falls.
  ZqVirtualChannel::SoapTextPieces pieces(body, maxTextLength);
  size_t at = 0;
  char piece[61];
  for (size_t n; (n = pieces.Read(piece, sizeof piece)) > 0; at += n) {
    if (!wholeFailed && (n > whole.size() - at || memcmp(piece, whole.data() + at, n) != 0))
      __builtin_trap();
  }
  if (pieces.Failed() != wholeFailed)
    __builtin_trap();
  if (!wholeFailed &&
      (at != whole.size() || pieces.TextLength() != whole.size() || pieces.TextStart() != whole.substr(0, 512)))
    __builtin_trap();

  // Whatever the text, it comes back without its trailing zero bytes.
  std::string expected = rest;
  while (!expected.empty() && expected.back() == '\0')
    expected.pop_back();
  if (ZqVirtualChannel::DecodeAndDecompressSoapCall(ZqVirtualChannel::CompressAndEncodeSoapCall(rest)) != expected)
    __builtin_trap();
  return 0;
}
