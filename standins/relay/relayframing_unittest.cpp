// Tests of the relay's readers: request packets out of channel bytes, answers out of the worker's text-mode output.
#include "standins/relay/relayframing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"
#include "libraries/zqwtsvirtualchannelutilslib/virtualchannelpacket.h"

namespace ZqAddinRelay {
namespace {

// Builds a head in the field order the tests expect, with lineEnd after each line and one more
// after the last to end the head. Content-Length is whatever length says, so a case can announce
// more or fewer bytes than it appends. Passing false for acceptEncoding leaves out the line that
// tells an abort packet from a compressed call carrying the same body.
std::string Head(const std::string& id, size_t length, const char* lineEnd, bool acceptEncoding = true) {
  const std::string e = lineEnd;
  return "POST / HTTP/1.1" + e + "Content-Encoding: deflate" + e + "Content-Length: " + std::to_string(length) + e +
         "Content-Type: text/xml; charset=utf-8" + e + (acceptEncoding ? "Accept-Encoding: deflate" + e : "") +
         "X-ZqPacketID: " + id + e + "X-ZqVersion: 1.0.0.1" + e + e;
}

// What the reader makes of output, fed whole or one byte at a time.
std::string Describe(const std::string& output, bool byteByByte) {
  // Feeding one byte at a time must give the same text as one Feed. That shows partial lines,
  // heads and bodies carry over between calls.
  WorkerOutputReader reader;
  std::vector<WorkerOutputEvent> events;
  if (byteByByte)
    for (char c : output)
      reader.Feed(std::string_view(&c, 1), events);
  else
    reader.Feed(output, events);
  // Finish turns an unfinished last line into a stray line, or reports an answer cut short.
  reader.Finish(events);
  std::string text;
  for (const WorkerOutputEvent& event : events) {
    switch (event.kind) {
      case WorkerOutputEvent::kStrayLine:
        text += "stray[" + event.text + "]";
        break;
      case WorkerOutputEvent::kAnswer:
        text += "answer<" + event.packetId + ">[" + event.text + "]";
        break;
      case WorkerOutputEvent::kIdle:
        text += "idle";
        break;
      case WorkerOutputEvent::kBreach:
        text += "breach[" + event.text + "]";
        break;
    }
  }
  return text;
}

TEST(WorkerOutputReader, ReadsOutputAsTheAddinDoes) {
  // crlfHead is what the worker writes in text mode. lfHead is the same head after one "\r" is
  // dropped from each line, the form the answer must take.
  const std::string crlfHead = Head("a1", 6, "\r\n");
  const std::string lfHead = Head("a1", 6, "\n");
  // One byte over the head limit, so it breaches whether it sits in a head or in a stray line.
  const std::string tooLong(ZqVirtualChannel::kMaxPacketHeadLength + 1, 'x');
  const struct {
    const char* name;
    std::string output;
    std::string expected;
  } cases[] = {
      {"text-mode answer and idle", crlfHead + "x\r\ny\nz\r\nidle\r\n", "answer<a1>[" + lfHead + "x\r\ny\nz\n]idle"},
      {"head already in line feeds", lfHead + "x\r\ny\nz\nidle\n", "answer<a1>[" + lfHead + "x\r\ny\nz\n]idle"},
      {"no line end after the body", crlfHead + "x\r\ny\nzidle\r\n", "answer<a1>[" + lfHead + "x\r\ny\nz\n]idle"},
      {"lines before the head are stray", "Fatal Error: x\r\n\r\nPOST / HTTP/1.0\r\n" + crlfHead + "123456\r\n",
       "stray[Fatal Error: x]stray[]stray[POST / HTTP/1.0]answer<a1>[" + lfHead + "123456\n]"},
      {"only one carriage return is dropped", "odd\r\r\nidle\r\n", "stray[odd\r]idle"},
      {"idle alone, twice", "idle\r\nidle\n", "idleidle"},
      {"idle with blanks is stray", "idle \r\n", "stray[idle ]"},
      {"answer without an id", Head("", 2, "\r\n") + "ok\r\n", "answer<>[" + Head("", 2, "\n") + "ok\n]"},
      {"empty body", Head("e", 0, "\r\n") + "\r\nidle\r\n", "answer<e>[" + Head("e", 0, "\n") + "\n]idle"},
      {"body that looks like a head", Head("b", 15, "\r\n") + "POST / HTTP/1.1\r\n",
       "answer<b>[" + Head("b", 15, "\n") + "POST / HTTP/1.1\n]"},
      {"unfinished last line", "idle\r\nbye", "idlestray[bye]"},
      {"output ends inside a body", crlfHead + "xy",
       "stray[(output ended inside an answer; " + std::to_string(lfHead.size() + 2) + " bytes dropped)]"},
      {"head without a length", "POST / HTTP/1.1\r\nX-ZqPacketID: a\r\n\r\nidle\r\n",
       "breach[answer head without a usable Content-Length]"},
      {"length beyond the packet maximum",
       "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(uint64_t{ZqVirtualChannel::kMaxPacketLength} + 1) +
           "\r\n\r\n",
       "breach[answer head without a usable Content-Length]"},
      {"negative length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
       "breach[answer head without a usable Content-Length]"},
      {"length that is no number", "POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\nidle\r\n",
       "breach[answer head without a usable Content-Length]"},
      {"head beyond the limit", "POST / HTTP/1.1\r\nX: " + tooLong + "\r\n\r\n",
       "breach[answer head longer than the limit]"},
      {"stray line beyond the limit", tooLong + "\r\nidle\r\n", "breach[line longer than the limit]"},
  };
  // Notes on a few cases. The 6-byte body "x\r\ny\nz" passes with its inner "\r\n" intact, and
  // only the line end after it becomes "\n". In "zidle", the state after the body sees no line
  // end, consumes nothing and still reads "idle". A body of 15 bytes is taken by count even when
  // it reads like a request line. The dropped count is lfHead's size plus the 2 body bytes,
  // because the head is held with "\n" line ends.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Describe(c.output, false), c.expected);
    EXPECT_EQ(Describe(c.output, true), c.expected);
  }
}

TEST(WorkerOutputReader, ReadsNothingAfterABreach) {
  WorkerOutputReader reader;
  std::vector<WorkerOutputEvent> events;
  // The head has no Content-Length, so the blank line breaches, and the "idle" in the same bytes
  // gives no event.
  reader.Feed("POST / HTTP/1.1\r\n\r\nidle\r\n", events);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(reader.Breached());
  // Neither Feed nor Finish adds an event once the reader is breached.
  reader.Feed("idle\r\n", events);
  reader.Finish(events);
  EXPECT_EQ(events.size(), 1u);
}

// Feeds bytes in slices of piece bytes and stops after the first false. Any bytes still held show
// as "waiting n" when there is no breach.
std::string DescribePackets(const std::string& bytes, size_t piece) {
  ChannelPacketReader reader;
  std::vector<ChannelPacket> packets;
  bool intact = true;
  for (size_t at = 0; at < bytes.size() && intact; at += piece)
    intact = reader.Feed(std::string_view(bytes).substr(at, piece), packets);
  std::string text;
  for (const ChannelPacket& packet : packets)
    text += (packet.abort ? "abort<" : "packet<") + packet.packetId + "," + std::to_string(packet.bodyLength) + ">[" +
            packet.wire + "]";
  if (!intact)
    text += "breach[" + reader.BreachReason() + "]";
  else if (reader.Buffered() > 0)
    text += "waiting " + std::to_string(reader.Buffered());
  return text;
}

TEST(ChannelPacketReader, CutsPacketsWithTheChannelLimits) {
  // abort and abortText have the same body, but only abort lacks "Accept-Encoding", so abortText
  // stays a call.
  const std::string call = Head("c1", 4, "\n") + "body";
  const std::string abort = Head("c1", 13, "\n", false) + "AbortSoapCall";
  const std::string abortText = Head("c2", 13, "\n", true) + "AbortSoapCall";
  // Exactly the head limit. After the request line and "X: " the unfinished head is past the
  // limit, so it breaches and does not wait.
  const std::string tooLong(ZqVirtualChannel::kMaxPacketHeadLength, 'x');
  const struct {
    const char* name;
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"two calls at once", call + call, "packet<c1,4>[" + call + "]packet<c1,4>[" + call + "]"},
      {"abort packet", abort + call, "abort<c1,13>[" + abort + "]packet<c1,4>[" + call + "]"},
      {"the abort text in a compressed call is a call", abortText, "packet<c2,13>[" + abortText + "]"},
      {"line feeds between packets", "\n" + call + "\n", "packet<c1,4>[" + call + "]"},
      {"a head in carriage returns never ends", "POST / HTTP/1.1\r\nContent-Length: 1\r\n\r\nx", "waiting 39"},
      {"packet not finished", call.substr(0, call.size() - 1), "waiting " + std::to_string(call.size() - 1)},
      {"no length", "POST / HTTP/1.1\n\n", "breach[packet head without a usable Content-Length]"},
      {"two different lengths", "POST / HTTP/1.1\nContent-Length: 1\nContent-Length: 2\n\nxx",
       "breach[packet head without a usable Content-Length]"},
      {"length that is no number", "POST / HTTP/1.1\nContent-Length: abc\n\n",
       "breach[packet head without a usable Content-Length]"},
      {"empty length", "POST / HTTP/1.1\nContent-Length: \n\n", "breach[packet head without a usable Content-Length]"},
      {"length with letters after its digits", "POST / HTTP/1.1\nContent-Length: 1x\n\nx",
       "breach[packet head without a usable Content-Length]"},
      {"length with a sign", "POST / HTTP/1.1\nContent-Length: +1\n\nx",
       "breach[packet head without a usable Content-Length]"},
      {"head beyond the limit", "POST / HTTP/1.1\nX: " + tooLong, "breach[packet head longer than the limit]"},
  };
  // Two notes on cases. A head whose lines end in "\r\n" is never found to end, so all 39 bytes
  // (17 + 19 + 2 + 1) stay buffered. Two all-digit lengths pass the digit check, and the breach
  // for them is expected from the library's length reader.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DescribePackets(c.bytes, c.bytes.size()), c.expected);
    // One-byte pieces must cut the same packets and meet the same breach as the whole buffer.
    EXPECT_EQ(DescribePackets(c.bytes, 1), c.expected);
  }
}

}  // namespace
}  // namespace ZqAddinRelay
