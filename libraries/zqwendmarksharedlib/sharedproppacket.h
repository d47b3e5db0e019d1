// The shared-property server packet: its header, the table-changed payload of a changed property, and its sending.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/oleaut/oleauto.h"
#include "platform/winsock/winsock.h"
#include "platform/wintypes/wintypes.h"

// The value type of a shared property; also the value column it is kept in.
enum PropertyType : LONG {
  ptText = 0,
  ptMemo = 1,
  ptInt = 2,
  ptFloat = 3,
  ptDateTime = 4,
  ptImage = 5,
};

// The header is 14 bytes and its length field a u16, which bounds the payload.
inline constexpr size_t kServerPacketHeaderSize = 14;
inline constexpr LONG kServerPacketMaxPayload = 0xFFFF - kServerPacketHeaderSize;
// The packet type that tells ZqServer a ConfigRT row changed.
inline constexpr ULONG kServerPacketTableChanged = 61;
// Image values whose u16 element type and data exceed this travel without them.
inline constexpr size_t kServerPacketMaxImageValue = 512;

// The whole packet for a payload: eight zero bytes, the u16 total length, the
// u32 type (little-endian) and the payload. A payload above
// kServerPacketMaxPayload (or a negative length) throws CZqException "Packet
// overflow in CSharedPropManager::SendToZqServer()".
std::vector<BYTE> BuildServerPacket(ULONG type, const void* payload, LONG length);

// Sends one packet on a connected stream socket, once; nothing when socket is
// INVALID_SOCKET. A failed or partial send is not noticed, as ZqServer's
// announcements are best effort.
void SendServerPacket(SOCKET socket, ULONG type, const void* payload, LONG length);

class CSharedPropManager;

// One changed property, made only to be announced to ZqServer.
class CObProperty {
 public:
  CObProperty(std::string username, std::string name, PropertyType type, LONG number, VARIANT value)
      : username(std::move(username)), name(std::move(name)), type(type), number(number), value(std::move(value)) {}
  virtual ~CObProperty() = default;

  // The table-changed payload: user name and name zero-terminated, u32 number,
  // u32 type, then the value by type (texts zero-terminated, i32, float,
  // double OLE date, or u16 element type and array bytes). An empty or null
  // value, or an image over kServerPacketMaxImageValue, ends after the type.
  // A type outside 0-5 throws CZqException; a value of another VARTYPE than
  // its type needs raises DISP_E_BADVARTYPE as a _com_error.
  std::vector<BYTE> BuildTableChangedPayload() const;

  // Announces the property on socket (nothing when it is INVALID_SOCKET).
  void RefreshTable(SOCKET socket) const;
  // Announces the property through the manager's server connection (nothing without one).
  void RefreshTable(CSharedPropManager* manager) const;

  std::string username;
  std::string name;
  PropertyType type;
  LONG number;
  VARIANT value;
};
