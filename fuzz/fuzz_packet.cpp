// Fuzz target for the channel packet parser: any bytes, never a crash or a read past the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libraries/zqdatautilitieslib/stringutils.h"
#include "libraries/zqwtsvirtualchannelutilslib/virtualchannelpacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size heap copy, so the sanitizer sees any read beyond its end.
  std::string input(reinterpret_cast<const char*>(data), size);
  char* bytes = static_cast<char*>(std::malloc(size ? size : 1));
  if (size)
    std::memcpy(bytes, data, size);
  const CVirtualChannelPacket packet(bytes, static_cast<int>(size));
  if (packet.complete) {
    // A complete packet is a prefix of its input, split at the head's end.
    const std::string wire = packet.head + packet.body;
    if (wire.size() > size || input.compare(0, wire.size(), wire) != 0)
      std::abort();
    // Only a head with a length line can complete, so it ends with "\n\n".
    if (packet.head.size() < 2 || packet.head.compare(packet.head.size() - 2, 2, "\n\n") != 0)
      std::abort();
    const auto length = packet.headers.find("Content-Length");
    if (length == packet.headers.end() || Atol32(length->second) != static_cast<int32_t>(packet.body.size()))
      std::abort();
  } else if (!packet.head.empty() || !packet.body.empty()) {
    std::abort();
  }
  std::free(bytes);
  return 0;
}
