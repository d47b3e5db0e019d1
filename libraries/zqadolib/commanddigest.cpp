// The digest that identifies a statement in the command cache: its final text and parameter shapes.
#include "libraries/zqadolib/commanddigest.h"

#include <nettle/md5.h>

namespace {

// Feeds the value as four bytes, lowest first, so the digest does not depend on the host's byte
// order; a negative value goes in as its two's-complement bits, e.g. -1 as four 0xFF bytes.
void UpdateLittleEndian(md5_ctx* ctx, int32_t value) {
  const uint32_t bits = static_cast<uint32_t>(value);
  const uint8_t bytes[4] = {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                            static_cast<uint8_t>(bits >> 16), static_cast<uint8_t>(bits >> 24)};
  md5_update(ctx, sizeof bytes, bytes);
}

}  // namespace

CommandDigest ComputeCommandDigest(std::string_view sql, const std::vector<CommandParamShape>& params) {
  md5_ctx ctx;
  md5_init(&ctx);
  // The statement's bytes exactly as held, with no terminator; an empty text adds nothing before
  // the shapes.
  md5_update(&ctx, sql.size(), reinterpret_cast<const uint8_t*>(sql.data()));
  for (const CommandParamShape& param : params) {
    UpdateLittleEndian(&ctx, param.type);
    UpdateLittleEndian(&ctx, param.size);
  }
  CommandDigest digest;
  md5_digest(&ctx, digest.size(), digest.data());
  return digest;
}
