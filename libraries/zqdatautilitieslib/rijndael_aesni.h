// The AES engine on the processor's AES instructions, used by CRijndael only.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ZqAesNi {

// Whether the processor has the AES and SSE4.1 instructions (false on builds
// for other processors).
bool Supported();

// CBC over blocks 16-byte blocks with `rounds` rounds. roundKeys holds
// rounds + 1 16-byte round keys in the order they are applied (for decryption
// the equivalent inverse cipher's keys); chain is the previous cipher block
// and is updated. in and out may be the same buffer. Call only when Supported().
void EncryptCbc(const uint32_t* roundKeys, int rounds, uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blocks);
void DecryptCbc(const uint32_t* roundKeys, int rounds, uint8_t* chain, const uint8_t* in, uint8_t* out, size_t blocks);

}  // namespace ZqAesNi
