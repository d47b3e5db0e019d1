// Building and sending the shared-property server packet and its table-changed payload.
#include "libraries/zqwendmarksharedlib/sharedproppacket.h"

#include <cstring>
#include <new>

#include "libraries/errors/zqexception.h"
#include "platform/com/comerror.h"

namespace {

// Appends size raw bytes to the end of out.
void AppendBytes(std::vector<BYTE>& out, const void* data, size_t size) {
  const BYTE* bytes = static_cast<const BYTE*>(data);
  out.insert(out.end(), bytes, bytes + size);
}

// Integers are written little-endian, low byte first; for example, 0x1234 becomes 34 12.
void AppendU16(std::vector<BYTE>& out, uint16_t value) {
  const BYTE bytes[2] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8)};
  AppendBytes(out, bytes, sizeof bytes);
}

void AppendU32(std::vector<BYTE>& out, uint32_t value) {
  const BYTE bytes[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                         static_cast<BYTE>(value >> 24)};
  AppendBytes(out, bytes, sizeof bytes);
}

// The low 32 bits come first, then the high 32 bits.
void AppendU64(std::vector<BYTE>& out, uint64_t value) {
  AppendU32(out, static_cast<uint32_t>(value));
  AppendU32(out, static_cast<uint32_t>(value >> 32));
}

// The field is zero-terminated on the wire, so it ends at the text's first zero byte.
void AppendText(std::vector<BYTE>& out, const std::string& text) {
  AppendBytes(out, text.c_str(), std::strlen(text.c_str()) + 1);
}

void RequireType(const VARIANT& value, VARTYPE vt) {
  if (value.vt != vt) {
    throw _com_error(DISP_E_BADVARTYPE);
  }
}

// The byte count of the array's data (element count times element size).
uint64_t ArrayDataSize(const VARIANT& value) {
  if ((value.vt & VT_ARRAY) == 0 || value.parray == nullptr) {
    throw _com_error(DISP_E_BADVARTYPE);
  }
  const SAFEARRAY* array = value.parray;
  uint64_t count = array->rgsabound.empty() ? 0 : 1;
  for (const SAFEARRAYBOUND& bound : array->rgsabound) {
    count *= bound.cElements;
  }
  return count * array->cbElements;
}

}  // namespace

std::vector<BYTE> BuildServerPacket(ULONG type, const void* payload, LONG length) {
  // Negative or oversized lengths throw before any memory is allocated, which also keeps the
  // 16-bit length field in range.
  if (length < 0 || length > kServerPacketMaxPayload) {
    ZQ_THROW("Packet overflow in CSharedPropManager::SendToZqServer()");
  }
  std::vector<BYTE> packet;
  try {
    // An allocation failure is rethrown as a ZQ exception rather than as std::bad_alloc.
    packet.reserve(kServerPacketHeaderSize + static_cast<size_t>(length));
  } catch (const std::bad_alloc&) {
    ZQ_THROW("ZqSocketUtils (Send): Failed to allocate data for broadcast packet");
  }
  // The header is 8 zero bytes, then the 16-bit packet length (payload plus header), then the
  // 32-bit type, 14 bytes in all; the payload follows.
  packet.resize(8, 0);
  AppendU16(packet, static_cast<uint16_t>(length + kServerPacketHeaderSize));
  AppendU32(packet, type);
  if (length > 0) {
    AppendBytes(packet, payload, static_cast<size_t>(length));
  }
  return packet;
}

void SendServerPacket(SOCKET socket, ULONG type, const void* payload, LONG length) {
  if (socket == INVALID_SOCKET) {
    return;
  }
  // Building the packet may throw on an oversized payload; nothing is sent when there is no
  // socket.
  const std::vector<BYTE> packet = BuildServerPacket(type, payload, length);
  winsock::send(socket, reinterpret_cast<const char*>(packet.data()), static_cast<int>(packet.size()), 0);
}

// Throws for a type outside ptText..ptImage. The payload is the username and name, each
// zero-terminated, then the number and type as 32-bit values; an empty or null value ends it
// there.
std::vector<BYTE> CObProperty::BuildTableChangedPayload() const {
  if (type < ptText || type > ptImage) {
    ZQ_THROW("CObProperty::RefreshTable: Failed to process a valid property type");
  }
  std::vector<BYTE> payload;
  AppendText(payload, username);
  AppendText(payload, name);
  AppendU32(payload, static_cast<uint32_t>(number));
  AppendU32(payload, static_cast<uint32_t>(type));
  if (value.vt == VT_EMPTY || value.vt == VT_NULL) {
    return payload;
  }
  switch (type) {
    case ptText:
    case ptMemo:
      // RequireType throws DISP_E_BADVARTYPE whenever the VARIANT does not hold the type the
      // property type expects.
      RequireType(value, VT_BSTR);
      AppendText(payload, value.bstrVal);
      break;
    case ptInt:
      RequireType(value, VT_I4);
      AppendU32(payload, static_cast<uint32_t>(value.lVal));
      break;
    // The float's raw bits are copied with memcpy and sent little-endian, as are the date's 64
    // bits.
    case ptFloat: {
      RequireType(value, VT_R4);
      uint32_t bits;
      std::memcpy(&bits, &value.fltVal, sizeof bits);
      AppendU32(payload, bits);
      break;
    }
    case ptDateTime: {
      RequireType(value, VT_DATE);
      uint64_t bits;
      std::memcpy(&bits, &value.date, sizeof bits);
      AppendU64(payload, bits);
      break;
    }
    case ptImage: {
      const uint64_t size = ArrayDataSize(value);
      // The 2 counts the 16-bit element type written ahead of the data. An image that does not fit
      // appends nothing, so the payload ends after the type, just as for an empty value.
      if (size + 2 <= kServerPacketMaxImageValue) {
        AppendU16(payload, static_cast<uint16_t>(value.vt & ~VT_ARRAY));
        if (size > 0) {
          AppendBytes(payload, value.parray->pvData, static_cast<size_t>(size));
        }
      }
      break;
    }
  }
  return payload;
}

// The payload is built before sending, so a bad type or value type throws without anything being
// sent.
void CObProperty::RefreshTable(SOCKET socket) const {
  if (socket == INVALID_SOCKET) {
    return;
  }
  const std::vector<BYTE> payload = BuildTableChangedPayload();
  SendServerPacket(socket, kServerPacketTableChanged, payload.data(), static_cast<LONG>(payload.size()));
}
