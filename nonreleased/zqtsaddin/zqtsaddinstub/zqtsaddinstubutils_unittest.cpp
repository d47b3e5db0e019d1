// Tests of the worker's request reader and packet writer over in-memory streams.
#include "nonreleased/zqtsaddin/zqtsaddinstub/zqtsaddinstubutils.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "generated/zqbuildversion.h"
#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"
#include "libraries/zqwtsvirtualchannelutilslib/virtualchannelpacket.h"
#include "platform/console/console_testing.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/zqutils/zqutils.h"

namespace {

const char kFailedLength[] = "Failed to get HTTP content length";

// Sends the general log to a fresh file for each test and reads it back.
class GeneralLogTest : public testing::Test {
 protected:
  void SetUp() override { SetLogFilePathName(folder + "/general.log"); }
  void TearDown() override { SetLogFilePathName(""); }
  std::string LogText() const {
    std::ifstream in(folder + "/general.log", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  ScratchFolder scratch;
  std::string folder = scratch.Path();
};

struct ReadCase {
  const char* name;
  std::string input;
  std::string text;       // what ReadPacket appends
  std::string remaining;  // what stays in the stream for the next request
  const char* logged;     // a text the general log must hold, or null for an empty log
};

class ReadPacketTest : public GeneralLogTest, public testing::WithParamInterface<ReadCase> {};

TEST_P(ReadPacketTest, ReadsOnePacket) {
  const ReadCase& c = GetParam();
  CMemoryInputStream input(c.input);
  std::string text;
  ReadPacket(input, text);
  EXPECT_EQ(text, c.text);
  EXPECT_EQ(input.Remaining(), c.remaining);
  if (c.logged)
    EXPECT_NE(LogText().find(c.logged), std::string::npos) << LogText();
  else
    EXPECT_EQ(LogText(), "");
}

const std::string kHead10 = "POST / HTTP/1.1\nContent-Length: 10\nX-ZqPacketID: a\n\n";

// A body of length bytes, none of them zero, in an order a misplaced piece shows.
std::string Body(size_t length) {
  std::string body(length, ' ');
  for (size_t i = 0; i < length; ++i)
    body[i] = static_cast<char>(1 + i % 251);
  return body;
}
std::string HeadOf(size_t length) { return "Content-Length: " + std::to_string(length) + "\n\n"; }

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadPacketTest,
    testing::Values(
        ReadCase{"ExactlyTheLengthIsRead", kHead10 + "0123456789NEXT", kHead10 + "0123456789", "NEXT", nullptr},
        ReadCase{"CrLfHeadReadsLikeLf", "POST / HTTP/1.1\r\nContent-Length: 4\r\n\r\na\r\nb",
                 "POST / HTTP/1.1\nContent-Length: 4\n\na\r\nb", "", nullptr},
        ReadCase{"EndedInputGivesLineFeeds", "", "\n\n", "", kFailedLength},
        ReadCase{"GarbageWithoutLineFeed", "garbage", "garbage\n\n", "", kFailedLength},
        ReadCase{"BodyCutShortByEndOfInput", kHead10 + "0123", kHead10 + "0123", "", nullptr},
        ReadCase{"BodyIsCutAtAZeroByteButFullyConsumed", kHead10 + std::string("01\0003456789NEXT", 14), kHead10 + "01",
                 "NEXT", nullptr},
        // Bodies longer than one read's chunk, which grows as they arrive.
        ReadCase{"LongBodyIsReadWhole", HeadOf(200000) + Body(200000) + "NEXT", HeadOf(200000) + Body(200000), "NEXT",
                 nullptr},
        ReadCase{"LongBodyIsCutAtALateZeroByteButFullyConsumed",
                 HeadOf(100000) + Body(70000) + std::string(1, '\0') + Body(29999) + "NEXT",
                 HeadOf(100000) + Body(70000), "NEXT", nullptr},
        ReadCase{"NoContentLength", "POST / HTTP/1.1\n\nbody", "POST / HTTP/1.1\n\n", "body", kFailedLength},
        ReadCase{"NegativeLength", "Content-Length: -5\n\nbody", "Content-Length: -5\n\n", "body", kFailedLength},
        ReadCase{"MinusOneLength", "Content-Length: -1\n\nbody", "Content-Length: -1\n\n", "body", kFailedLength},
        ReadCase{"LengthAtThe32BitLimit", "Content-Length: 2147483647\n\nbody", "Content-Length: 2147483647\n\n",
                 "body", kFailedLength},
        ReadCase{"LengthBeyond32Bits", "Content-Length: 99999999999\n\nbody", "Content-Length: 99999999999\n\n", "body",
                 kFailedLength},
        ReadCase{"LengthAboveTheMaximum", "Content-Length: 268435457\n\nbody", "Content-Length: 268435457\n\n", "body",
                 kFailedLength},
        // Nothing is allocated from the claim: the short body is all it costs.
        ReadCase{"LengthAtTheRequestLimitTakesWhatArrives",
                 "Content-Length: " + std::to_string(kMaxRequestBodyLength) + "\n\nbody",
                 "Content-Length: " + std::to_string(kMaxRequestBodyLength) + "\n\nbody", "", nullptr},
        // Longer than a request may carry, yet within the packet maximum: the
        // body is read to its end and dropped.
        ReadCase{"LengthAboveTheRequestLimitIsDropped", "Content-Length: 268435456\n\nbody",
                 "Content-Length: 268435456\n\n", "", nullptr},
        ReadCase{"IdenticalRepeatedLengths", "Content-Length: 2\nContent-Length: 2\n\nxyz",
                 "Content-Length: 2\nContent-Length: 2\n\nxy", "z", nullptr},
        ReadCase{"DifferingLengths", "Content-Length: 2\nContent-Length: 3\n\nxyz",
                 "Content-Length: 2\nContent-Length: 3\n\n", "xyz", kFailedLength}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

TEST_F(GeneralLogTest, OverlongHeadIsRefusedWithoutReadingItAll) {
  const std::string line(kMaxRequestHeadLength + 10, 'a');
  CMemoryInputStream input(line + "\nContent-Length: 0\n\n");
  std::string text;
  ReadPacket(input, text);
  EXPECT_EQ(text, "");
  EXPECT_NE(LogText().find("The request head is longer than 65536 bytes"), std::string::npos) << LogText();

  // Many short lines add up the same way.
  std::string lines;
  while (lines.size() <= kMaxRequestHeadLength)
    lines += "X-Filler: 0123456789\n";
  CMemoryInputStream manyLines(lines + "Content-Length: 0\n\n");
  text.clear();
  ReadPacket(manyLines, text);
  EXPECT_FALSE(CVirtualChannelPacket(text.data(), static_cast<int>(text.size())).complete);
}

TEST(WritePacketTest, WritesTheCompressedPacketWithCrLfHeadAndFlushes) {
  CMemoryOutputStream output;
  const std::string soap = "<soap:Envelope>\r\n<x>1</x>\r\n</soap:Envelope>";
  WritePacket(output, "0123456789abcdef0123456789abcdef", soap);
  EXPECT_EQ(output.pending, "");
  const std::string& written = output.flushed;
  ASSERT_GE(written.size(), 2u);
  EXPECT_EQ(written.substr(written.size() - 2), "\r\n");

  // Undo the text-mode translation of the head; the body is base64 and has no line ends.
  const size_t headEnd = written.find("\r\n\r\n");
  ASSERT_NE(headEnd, std::string::npos);
  std::string head = written.substr(0, headEnd + 4);
  for (size_t at; (at = head.find("\r\n")) != std::string::npos;)
    head.replace(at, 2, "\n");
  const std::string wire = head + written.substr(headEnd + 4, written.size() - headEnd - 6);
  const CVirtualChannelPacket packet(wire.data(), static_cast<int>(wire.size()));
  ASSERT_TRUE(packet.complete);
  EXPECT_EQ(packet.body.size(), wire.size() - head.size());
  EXPECT_EQ(packet.headers.at("X-ZqPacketID"), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(packet.headers.at("X-ZqVersion"), ZQ_BUILD_VERSION_TEXT);
  EXPECT_EQ(packet.headers.at("Content-Encoding"), "deflate");
  EXPECT_EQ(ZqVirtualChannel::DecodeAndDecompressSoapCall(packet.body), soap);
}

// An answer coded as it was written leaves as the packet of its whole text,
// byte for byte, its body handed on about a mebibyte at a time.
TEST(WritePacketTest, ACodedAnswerIsWrittenAsThePacketOfItsWholeText) {
  // Remembers the most bytes held between two flushes.
  class HoldingStream : public CMemoryOutputStream {
   public:
    void Flush() override {
      largest = std::max(largest, pending.size());
      CMemoryOutputStream::Flush();
    }
    size_t largest = 0;
  };
  std::string noise(3u << 20, '\0');
  uint32_t seed = 7;
  for (char& c : noise) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>('!' + (seed >> 24) % 90);
  }
  const std::string id = "0123456789abcdef0123456789abcdef";
  for (const std::string& soap : {std::string("<a>&amp;</a>"), noise}) {
    const CVirtualChannelPacket whole(id, soap, TRUE);
    std::string expected = whole.head + whole.body + "\n";
    for (size_t at = 0; (at = expected.find('\n', at)) != std::string::npos; at += 2)
      expected.replace(at, 1, "\r\n");

    ZqVirtualChannel::SoapPayloadWriter writer;
    for (size_t at = 0; at < soap.size(); at += 100000)
      writer.Append(std::string_view(soap).substr(at, 100000));
    HoldingStream output;
    WritePacket(output, id, writer.Finish(), false);
    EXPECT_TRUE(output.flushed + output.pending == expected) << soap.size();
    EXPECT_LE(std::max(output.largest, output.pending.size()), whole.head.size() + (2u << 20));
  }
}

TEST(WritePacketTest, EmptySoapTextWritesNothing) {
  CMemoryOutputStream output;
  WritePacket(output, "id", "");
  EXPECT_EQ(output.flushed, "");
  EXPECT_EQ(output.pending, "");
}

TEST(WritePacketTest, IdleIsACrLfLineFlushedAtOnce) {
  CMemoryOutputStream output;
  WriteIdle(output);
  EXPECT_EQ(output.flushed, "idle\r\n");
  EXPECT_EQ(output.pending, "");
}

}  // namespace
