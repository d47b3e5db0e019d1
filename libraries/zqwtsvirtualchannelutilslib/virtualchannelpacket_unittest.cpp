// Tests of the channel packet's writer and parser.
#include "libraries/zqwtsvirtualchannelutilslib/virtualchannelpacket.h"

#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "generated/zqbuildversion.h"
#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"

namespace {

// Goes through the copying reader with the string's full size as its int length, so every byte of
// text, including any after the body, is offered to the parser.
CVirtualChannelPacket ParseText(const std::string& text) {
  return CVirtualChannelPacket(text.data(), static_cast<int>(text.size()));
}

TEST(VirtualChannelPacketTest, WrittenPacketHasTheFixedHeadAndParsesBack) {
  const CVirtualChannelPacket plain = CVirtualChannelPacket::FromBody("abc", "x", FALSE, "");
  // With compressedBody FALSE no Accept-Encoding line is written, and the empty version leaves
  // "X-ZqVersion: " with nothing after its blank; Content-Length 1 is the size of the body "x".
  EXPECT_EQ(plain.head,
            "POST / HTTP/1.1\nContent-Encoding: deflate\nContent-Length: 1\n"
            "Content-Type: text/xml; charset=utf-8\nX-ZqPacketID: abc\nX-ZqVersion: \n\n");
  EXPECT_EQ(plain.body, "x");
  EXPECT_TRUE(plain.complete);
  // The request line "POST / HTTP/1.1" holds no ": ", so it is no header, and the map has five
  // entries; the empty version is stored as an empty value.
  const std::map<std::string, std::string> plainHeaders = {{"Content-Encoding", "deflate"},
                                                           {"Content-Length", "1"},
                                                           {"Content-Type", "text/xml; charset=utf-8"},
                                                           {"X-ZqPacketID", "abc"},
                                                           {"X-ZqVersion", ""}};
  EXPECT_EQ(plain.headers, plainHeaders);

  // FromBody puts the body in as given even with compressedBody TRUE, so "QUJD" stays four bytes,
  // and the flag only adds "Accept-Encoding: deflate" after Content-Type.
  const CVirtualChannelPacket compressed = CVirtualChannelPacket::FromBody("", "QUJD", TRUE, "1.2.3.4");
  EXPECT_EQ(compressed.head,
            "POST / HTTP/1.1\nContent-Encoding: deflate\nContent-Length: 4\n"
            "Content-Type: text/xml; charset=utf-8\nAccept-Encoding: deflate\nX-ZqPacketID: \n"
            "X-ZqVersion: 1.2.3.4\n\n");
  // The five headers of the plain packet plus Accept-Encoding.
  EXPECT_EQ(compressed.headers.size(), 6u);
  EXPECT_EQ(compressed.headers.at("Accept-Encoding"), "deflate");
}

TEST(VirtualChannelPacketTest, BodyMayHoldZeroBytes) {
  // The string is built with an explicit size, so the zero byte and the "b" after it are part of
  // the 3-byte body, and Content-Length announces 3.
  const std::string body("a\0b", 3);
  const CVirtualChannelPacket packet = CVirtualChannelPacket::FromBody("id", body, FALSE, "1.0.0.1");
  EXPECT_TRUE(packet.complete);
  EXPECT_EQ(packet.body, body);
}

TEST(VirtualChannelPacketTest, WriterCompressesWithTheBuildVersion) {
  const std::string soap = "<soap:Envelope>\r\n  <a>&amp;</a>\r\n</soap:Envelope>";
  // The writer compresses and codes the text itself; with no host version registered,
  // "X-ZqVersion" carries the test program's own file version, which is expected to equal the
  // build's version text.
  const CVirtualChannelPacket packet("0123456789abcdef0123456789abcdef", soap, TRUE);
  ASSERT_TRUE(packet.complete);
  EXPECT_EQ(packet.headers.at("X-ZqVersion"), ZQ_BUILD_VERSION_TEXT);
  EXPECT_EQ(packet.headers.at("Accept-Encoding"), "deflate");
  // The coded body holds no line feed, so it cannot add head-like lines after the empty line.
  EXPECT_EQ(packet.body.find('\n'), std::string::npos);
  EXPECT_EQ(ZqVirtualChannel::DecodeAndDecompressSoapCall(packet.body), soap);

  // Uncompressed, the body goes in unchanged: "AbortSoapCall" is 13 bytes, and no Accept-Encoding
  // line is written.
  const CVirtualChannelPacket abort("0123456789abcdef0123456789abcdef", "AbortSoapCall", FALSE);
  EXPECT_EQ(abort.body, "AbortSoapCall");
  EXPECT_EQ(abort.headers.at("Content-Length"), "13");
  EXPECT_EQ(abort.headers.count("Accept-Encoding"), 0u);
}

// One parse case: the raw bytes, whether they make a complete packet, the body then expected, and
// the Content-Length value stored in headers.
struct ParseCase {
  const char* name;
  std::string data;
  bool complete;
  std::string body;          // when complete
  const char* lengthHeader;  // the stored Content-Length value, or null for none
};

class PacketParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(PacketParseTest, Parses) {
  const ParseCase& c = GetParam();
  const CVirtualChannelPacket packet = ParseText(c.data);
  EXPECT_EQ(packet.complete, c.complete ? TRUE : FALSE);
  if (c.complete) {
    EXPECT_EQ(packet.body, c.body);
    // A complete packet's head and body are exactly the start of the data; bytes after the body,
    // as in ExtraBytesAfterBody, belong to neither.
    EXPECT_EQ(packet.head + packet.body, c.data.substr(0, packet.head.size() + packet.body.size()));
  } else {
    // An incomplete packet keeps head and body empty, although headers may already hold the lines
    // read.
    EXPECT_EQ(packet.head, "");
    EXPECT_EQ(packet.body, "");
  }
  // The stored value is checked even when it gave no usable length: with differing lengths the
  // later line's "2" is the one kept.
  if (c.lengthHeader)
    EXPECT_EQ(packet.headers.at("Content-Length"), c.lengthHeader);
  else
    EXPECT_EQ(packet.headers.count("Content-Length"), 0u);
}

// The reader that takes its data over parses every case alike, and leaves
// the data as it was when the packet is not complete.
TEST_P(PacketParseTest, TakingTheDataParsesAlike) {
  const ParseCase& c = GetParam();
  const CVirtualChannelPacket copied = ParseText(c.data);
  std::string data = c.data;
  // The length is taken from the case, since data is emptied by the move when the packet is
  // complete.
  const CVirtualChannelPacket taken(std::move(data), static_cast<int>(c.data.size()));
  EXPECT_EQ(taken.complete, copied.complete);
  EXPECT_EQ(taken.head, copied.head);
  EXPECT_EQ(taken.body, copied.body);
  EXPECT_EQ(taken.headers, copied.headers);
  // Only an incomplete parse leaves the moved-in string untouched, so it still equals the case's
  // data.
  if (!c.complete) {
    EXPECT_EQ(data, c.data);
  }
}

// Example "TwoBlanksStillANumber": the value after the first ": " is " 2", read as 2; the head
// "Content-Length:  2\n\n" is 20 bytes and 22 are there, so the body is "xy". In
// "CrLfHeadNeverEnds" the line "\r" is not empty, so the head never ends, yet "1\r" was already
// stored. 4294967297 is 2^32+1: cut to 32 bits it would read as 1 and pass with body "x", and the
// case expects it refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, PacketParseTest,
    testing::Values(
        ParseCase{"Empty", "", false, "", nullptr}, ParseCase{"NoLineFeed", "POST / HTTP/1.1", false, "", nullptr},
        ParseCase{"HeadWithoutEmptyLine", "Content-Length: 0\nX: y\nabcdefghijklmnop", false, "", "0"},
        ParseCase{"NoContentLength", "POST / HTTP/1.1\n\nbody", false, "", nullptr},
        ParseCase{"LowerCaseNameIsNoLength", "content-length: 1\n\nx", false, "", nullptr},
        ParseCase{"NoBlankAfterColonIsNoHeader", "Content-Length:1\n\nx", false, "", nullptr},
        ParseCase{"TwoBlanksStillANumber", "Content-Length:  2\n\nxy", true, "xy", " 2"},
        ParseCase{"NotANumberReadsAsZero", "Content-Length: many\n\nxy", true, "", "many"},
        ParseCase{"ZeroLength", "POST / HTTP/1.1\nContent-Length: 0\n\n", true, "", "0"},
        ParseCase{"ExtraBytesAfterBody", "Content-Length: 2\n\nxyPOST", true, "xy", "2"},
        ParseCase{"BodyNotAllThere", "Content-Length: 5\n\nxy", false, "", "5"},
        ParseCase{"IdenticalRepeatedLengthsAreFine", "Content-Length: 2\nContent-Length: 2\n\nxy", true, "xy", "2"},
        ParseCase{"DifferingLengthsAreNoLength", "Content-Length: 1\nContent-Length: 2\n\nxy", false, "", "2"},
        ParseCase{"DifferingThenSameAgainStillNoLength",
                  "Content-Length: 2\nContent-Length: 1\nContent-Length: 2\n\nxy", false, "", "2"},
        ParseCase{"NegativeLength", "Content-Length: -5\n\nxyz", false, "", "-5"},
        ParseCase{"LengthAtThe32BitLimit", "Content-Length: 2147483647\n\nxyz", false, "", "2147483647"},
        ParseCase{"LengthBeyond32BitsIsClampedNotWrapped", "Content-Length: 4294967297\n\nxyz", false, "",
                  "4294967297"},
        ParseCase{"LengthFarBeyond32Bits", "Content-Length: 99999999999\n\nxyz", false, "", "99999999999"},
        ParseCase{"LengthAboveTheMaximum", "Content-Length: 268435457\n\nxyz", false, "", "268435457"},
        ParseCase{"CarriageReturnStaysInValue", "Content-Length: 1\r\n\nx", true, "x", "1\r"},
        ParseCase{"CrLfHeadNeverEnds", "Content-Length: 1\r\n\r\nx", false, "", "1\r"}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// Each line splits at its first ": ": "X-A: b: c " keeps "b: c " with its trailing blank, a later
// X-A line replaces the earlier one, and ": e" splits at offset 0, giving an empty name.
TEST(VirtualChannelPacketTest, HeaderSplitsAtTheFirstSeparatorAndKeepsTheRest) {
  const CVirtualChannelPacket packet = ParseText("POST / HTTP/1.1\nX-A: b: c \nX-A: d\n: e\nContent-Length: 0\n\n");
  ASSERT_TRUE(packet.complete);
  EXPECT_EQ(packet.headers.at("X-A"), "d");  // the later line replaces the earlier
  EXPECT_EQ(packet.headers.at(""), "e");
  EXPECT_EQ(ParseText("X-A: b: c \n\n").headers.at("X-A"), "b: c ");
  // A head alone gives its headers although its body is not there.
  const CVirtualChannelPacket head = ParseText("X-ZqPacketID: 7\nContent-Length: 9\n\n");
  EXPECT_FALSE(head.complete);
  EXPECT_EQ(head.headers.at("X-ZqPacketID"), "7");
}

// A negative length or a null pointer is read as empty input, so the parser stops before reading
// any header and never copies a body.
TEST(VirtualChannelPacketTest, NegativeLengthArgumentIsEmptyInput) {
  const std::string text = "Content-Length: 0\n\n";
  EXPECT_FALSE(CVirtualChannelPacket(text.data(), -1).complete);
  EXPECT_FALSE(CVirtualChannelPacket(nullptr, 10).complete);
}

}  // namespace
