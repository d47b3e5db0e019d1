// Tests of the shared-property server packet: header, table-changed payload per type, limits and sending.
#include "libraries/zqwendmarksharedlib/sharedproppacket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "libraries/errors/zqexception.h"
#include "platform/com/comerror.h"

namespace {

// A connected pair of stream sockets; the test writes on one end and reads the other.
class SocketPair {
 public:
  // Each end of an AF_UNIX stream pair is connected to the other, so what RefreshTable writes on
  // fds_[0] can be read back from fds_[1]; EXPECT is used because a constructor cannot stop the
  // test with ASSERT.
  SocketPair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
  ~SocketPair() {
    // CloseReader first, as it may already have run; it leaves fds_[1] at -1, so the reader end is
    // closed only once.
    CloseReader();
    close(fds_[0]);
  }
  SOCKET writer() const { return fds_[0]; }
  // Closing the reader leaves the writer with a peer that is gone; the SIGPIPE test relies on
  // this.
  void CloseReader() {
    if (fds_[1] >= 0) {
      close(fds_[1]);
      fds_[1] = -1;
    }
  }
  // Everything sent so far (the writer end stays open).
  std::vector<BYTE> ReadAvailable() {
    std::vector<BYTE> out;
    BYTE buffer[4096];
    for (;;) {
      // MSG_DONTWAIT makes recv return -1 at once when nothing is left instead of blocking on the
      // still-open writer, and n <= 0 ends the loop on that as well as on end of stream.
      const ssize_t n = recv(fds_[1], buffer, sizeof buffer, MSG_DONTWAIT);
      if (n <= 0) {
        return out;
      }
      out.insert(out.end(), buffer, buffer + n);
    }
  }

 private:
  // -1 marks an end that is not open, both before socketpair fills the array and after
  // CloseReader.
  int fds_[2] = {-1, -1};
};

// Each int is narrowed to a BYTE, so the tables can mix character literals, VARTYPE constants and
// hex bytes.
std::vector<BYTE> Bytes(std::initializer_list<int> values) { return std::vector<BYTE>(values.begin(), values.end()); }

// Only CZqException is caught, so any other exception still fails the test; a call that throws
// nothing yields "(nothing thrown)", which can never equal an expected message.
std::string CaughtZqMessage(const std::function<void()>& action) {
  try {
    action();
  } catch (const CZqException& e) {
    return e.message;
  }
  return "(nothing thrown)";
}

// size bytes counting up from 1.
VARIANT ByteArray(size_t size) {
  // Byte i holds i + 1 cut to 8 bits, so from 256 bytes on the values wrap: byte 255 is 0 and byte
  // 256 is 1.
  std::vector<BYTE> bytes(size);
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<BYTE>(i + 1);
  }
  return MakeVariantBytes(bytes.data(), bytes.size());
}

TEST(SharedPropPacketTest, IntPropertyArrivesByteForByteAtThePeer) {
  SocketPair pair;
  // The temporary property announces itself on the writer end, and the whole packet is then read
  // back at the peer and compared byte for byte, so both the header layout and the payload layout
  // are fixed.
  CObProperty("<None>", "Color", ptInt, 0, MakeVariantLong(7)).RefreshTable(pair.writer());
  EXPECT_EQ(pair.ReadAvailable(),
            Bytes({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x27, 0x00, 0x3D, 0x00, 0x00,
                   0x00, 0x3C, 0x4E, 0x6F, 0x6E, 0x65, 0x3E, 0x00, 0x43, 0x6F, 0x6C, 0x6F, 0x72,
                   0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00}));
}

TEST(SharedPropPacketTest, ValueBytesByType) {
  VARIANT text = MakeVariantText("a\x80");
  VARIANT real = MakeVariantFloat(1.5f);  // 0x3FC00000
  VARIANT date = MakeVariantDate(2.5);    // 0x4004000000000000
  VARIANT null = MakeVariantNull();
  struct Case {
    const char* what;
    PropertyType type;
    VARIANT value;
    std::vector<BYTE> valueBytes;
  } cases[] = {
      {"text", ptText, text, Bytes({'a', 0x80, 0})},
      {"memo", ptMemo, text, Bytes({'a', 0x80, 0})},
      {"negative int", ptInt, MakeVariantLong(-2), Bytes({0xFE, 0xFF, 0xFF, 0xFF})},
      {"float", ptFloat, real, Bytes({0x00, 0x00, 0xC0, 0x3F})},
      {"date", ptDateTime, date, Bytes({0, 0, 0, 0, 0, 0, 0x04, 0x40})},
      {"image of 3 bytes", ptImage, ByteArray(3), Bytes({VT_UI1, 0x00, 1, 2, 3})},
      {"image of 510 bytes still fits", ptImage, ByteArray(510), {}},
      {"image of 511 bytes is left out", ptImage, ByteArray(511), {}},
      {"image of 600 bytes is left out", ptImage, ByteArray(600), {}},
      {"empty value", ptInt, VARIANT(), {}},
      {"null value", ptText, null, {}},
  };
  // Case 6 is completed here because its 510 bytes are too many for the table: the u16 element
  // type plus 510 bytes is 512 bytes, exactly kServerPacketMaxImageValue, so the value still
  // travels. With 511 bytes the value reaches 513 bytes and is left out.
  cases[6].valueBytes = Bytes({VT_UI1, 0x00});
  for (int i = 0; i < 510; ++i) {
    cases[6].valueBytes.push_back(static_cast<BYTE>(i + 1));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<BYTE> payload = CObProperty("u", "n", c.type, 3, c.value).BuildTableChangedPayload();
    // Every case shares this prefix: "u" and "n", each zero-terminated, the number 3 as a
    // little-endian u32, and the type as a u32. Only the value bytes after it differ.
    std::vector<BYTE> expected = Bytes({'u', 0, 'n', 0, 3, 0, 0, 0, static_cast<BYTE>(c.type), 0, 0, 0});
    expected.insert(expected.end(), c.valueBytes.begin(), c.valueBytes.end());
    EXPECT_EQ(payload, expected);
  }
}

TEST(SharedPropPacketTest, PayloadErrors) {
  EXPECT_EQ(CaughtZqMessage([] {
              CObProperty("u", "n", static_cast<PropertyType>(6), 0, MakeVariantLong(1)).BuildTableChangedPayload();
            }),
            "CObProperty::RefreshTable: Failed to process a valid property type");
  // Type -1 throws even with an empty value, so the type is checked before the empty-value
  // shortcut ends the payload.
  EXPECT_EQ(CaughtZqMessage(
                [] { CObProperty("u", "n", static_cast<PropertyType>(-1), 0, VARIANT()).BuildTableChangedPayload(); }),
            "CObProperty::RefreshTable: Failed to process a valid property type");
  const struct {
    PropertyType type;
    VARIANT value;
  } mismatches[] = {{ptInt, MakeVariantText("7")},
                    {ptText, MakeVariantLong(7)},
                    {ptFloat, MakeVariantLong(7)},
                    {ptDateTime, MakeVariantLong(7)},
                    {ptImage, MakeVariantLong(7)}};
  // Each value has a VARTYPE that its type cannot take, so each must raise a _com_error with
  // DISP_E_BADVARTYPE; ADD_FAILURE catches a call that returns normally.
  for (const auto& m : mismatches) {
    SCOPED_TRACE(m.type);
    try {
      CObProperty("u", "n", m.type, 0, m.value).BuildTableChangedPayload();
      ADD_FAILURE() << "no error";
    } catch (const _com_error& e) {
      EXPECT_EQ(e.Error(), DISP_E_BADVARTYPE);
    }
  }
}

TEST(SharedPropPacketTest, PayloadLimit) {
  const std::vector<BYTE> largest(kServerPacketMaxPayload, 0xAB);
  // 65521 is 0xFFFF minus the 14-byte header, so the largest packet is 65535 bytes and its length
  // bytes at offsets 8 and 9 are both 0xFF.
  EXPECT_EQ(kServerPacketMaxPayload, 65521);
  const std::vector<BYTE> packet = BuildServerPacket(61, largest.data(), 65521);
  ASSERT_EQ(packet.size(), 65535u);
  EXPECT_EQ(packet[8], 0xFF);
  EXPECT_EQ(packet[9], 0xFF);
  EXPECT_EQ(packet.back(), 0xAB);

  const std::vector<BYTE> tooLarge(65522, 0);
  // 65522 is one byte over the limit; -1 checks that a negative length is refused rather than read
  // as a huge size.
  for (LONG length : {65522, -1}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(CaughtZqMessage([&] { BuildServerPacket(61, tooLarge.data(), length); }),
              "Packet overflow in CSharedPropManager::SendToZqServer()");
  }
  // A property whose texts alone overflow the packet is refused before anything is sent.
  SocketPair pair;
  EXPECT_EQ(CaughtZqMessage([&] {
              CObProperty(std::string(65600, 'x'), "n", ptInt, 0, MakeVariantLong(1)).RefreshTable(pair.writer());
            }),
            "Packet overflow in CSharedPropManager::SendToZqServer()");
  EXPECT_TRUE(pair.ReadAvailable().empty());
}

TEST(SharedPropPacketTest, NoSocketSendsNothingAndClosedPeerRaisesNoSignal) {
  CObProperty property("<None>", "Color", ptInt, 0, MakeVariantLong(7));
  // With INVALID_SOCKET both calls must return without doing anything.
  property.RefreshTable(INVALID_SOCKET);
  SendServerPacket(INVALID_SOCKET, 61, "x", 1);

  SocketPair pair;
  pair.CloseReader();
  // With the default SIGPIPE disposition, a signal here would end the test program.
  property.RefreshTable(pair.writer());
  // Both the property path and the direct send must survive a peer that is gone; SUCCEED only
  // records that the test got this far.
  SendServerPacket(pair.writer(), 61, "x", 1);
  SUCCEED();
}

}  // namespace
