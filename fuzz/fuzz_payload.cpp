// Fuzz target: decoding compressed SOAP payload bodies, with the channel log on.
#include <cstddef>
#include <cstdint>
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
  // Read in pieces, the body gives what the whole decode gives, or fails
  // where the whole decode fails.
  std::string inPieces;
  ZqVirtualChannel::SoapTextPieces pieces(body, ZqVirtualChannel::kMaxPacketLength - 1);
  char piece[61];
  for (size_t n; (n = pieces.Read(piece, sizeof piece)) > 0;)
    inPieces.append(piece, n);
  try {
    const std::string whole = ZqVirtualChannel::DecodeAndDecompressSoapCall(body);
    if (pieces.Failed() || inPieces != whole)
      __builtin_trap();
  } catch (const CZqException&) {
    // The decoder's specified failures.
    if (!pieces.Failed())
      __builtin_trap();
  }

  // Whatever the text, it comes back without its trailing zero bytes.
  std::string expected = rest;
  while (!expected.empty() && expected.back() == '\0')
    expected.pop_back();
  if (ZqVirtualChannel::DecodeAndDecompressSoapCall(ZqVirtualChannel::CompressAndEncodeSoapCall(rest)) != expected)
    __builtin_trap();
  return 0;
}
