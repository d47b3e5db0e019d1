// Cutting request packets out of the channel and reading the worker's text-mode output.
#include "standins/relay/relayframing.h"

#include <map>

#include "libraries/zqwtsvirtualchannelutilslib/virtualchannelpacket.h"

namespace ZqAddinRelay {

namespace {

const char kPacketStart[] = "POST / HTTP/1.1";
const char kAbortBody[] = "AbortSoapCall";

// The body length a head announces, or -1 when it has no usable one. On top
// of the packet reader's rules every "Content-Length" value must be decimal
// digits (a "\r" may end the line), as every packet the system makes has it:
// the reader would take "abc" or "12abc" by its leading digits, and a head
// the relay cannot frame is not passed on.
int64_t UsableContentLength(std::string_view head) {
  const std::string_view name = "Content-Length: ";
  size_t lineStart = 0;
  while (lineStart < head.size()) {
    size_t lineEnd = head.find('\n', lineStart);
    if (lineEnd == std::string_view::npos)
      lineEnd = head.size();
    std::string_view line = head.substr(lineStart, lineEnd - lineStart);
    lineStart = lineEnd + 1;
    if (line.substr(0, name.size()) != name)
      continue;
    std::string_view value = line.substr(name.size());
    if (!value.empty() && value.back() == '\r')
      value.remove_suffix(1);
    if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos)
      return -1;
  }
  return ZqVirtualChannel::ReadPacketContentLength(head);
}

}  // namespace

std::string HeadValue(const std::string& head, const std::string& name) {
  // The head alone never completes a packet, but its headers are read all the same.
  CVirtualChannelPacket packet(head.data(), static_cast<int>(head.size()));
  const auto found = packet.headers.find(name);
  return found == packet.headers.end() ? std::string() : found->second;
}

bool ChannelPacketReader::Feed(std::string_view bytes, std::vector<ChannelPacket>& packets) {
  if (!reason.empty())
    return false;
  buffer.append(bytes);
  for (;;) {
    std::string_view data(buffer.data() + start, buffer.size() - start);
    // A line feed after a packet, as the call client also tolerates.
    if (!data.empty() && data[0] == '\n') {
      ++start;
      continue;
    }
    if (data.empty())
      break;
    const size_t headEnd = ZqVirtualChannel::FindPacketHeadEnd(data.substr(0, ZqVirtualChannel::kMaxPacketHeadLength));
    if (headEnd == 0) {
      if (data.size() >= ZqVirtualChannel::kMaxPacketHeadLength) {
        reason = "packet head longer than the limit";
        return false;
      }
      break;
    }
    const int64_t length = UsableContentLength(data.substr(0, headEnd));
    if (length < 0) {
      reason = "packet head without a usable Content-Length";
      return false;
    }
    const size_t total = headEnd + static_cast<size_t>(length);
    if (data.size() < total) {
      // Room for the whole packet at once, as the call client makes it,
      // instead of doubling past it while the body arrives.
      if (buffer.capacity() < start + total) {
        buffer.erase(0, start);
        start = 0;
        buffer.reserve(total);
      }
      break;
    }
    ChannelPacket packet;
    if (start == 0 && buffer.size() == total) {
      packet.wire = std::move(buffer);
      buffer.clear();
    } else {
      packet.wire.assign(data.substr(0, total));
    }
    packet.bodyLength = static_cast<size_t>(length);
    const std::string_view wire(packet.wire);
    CVirtualChannelPacket parsed(packet.wire.data(), static_cast<int>(headEnd));
    const auto id = parsed.headers.find("X-ZqPacketID");
    if (id != parsed.headers.end())
      packet.packetId = id->second;
    packet.abort = parsed.headers.find("Accept-Encoding") == parsed.headers.end() && wire.substr(headEnd) == kAbortBody;
    start = buffer.empty() ? 0 : start + total;
    packets.push_back(std::move(packet));
  }
  // Consumed bytes are dropped once they are the larger part, so a large
  // body is not moved for every read.
  if (start > 0 && start >= buffer.size() / 2) {
    buffer.erase(0, start);
    start = 0;
  }
  return true;
}

void WorkerOutputReader::Breach(std::string why, std::vector<WorkerOutputEvent>& events) {
  state = State::kBreached;
  std::string().swap(buffer);
  std::string().swap(packet);
  start = 0;
  events.push_back({WorkerOutputEvent::kBreach, std::move(why), {}});
}

void WorkerOutputReader::Compact() {
  if (start > 0 && start >= buffer.size() / 2) {
    buffer.erase(0, start);
    start = 0;
  }
}

void WorkerOutputReader::Feed(std::string_view bytes, std::vector<WorkerOutputEvent>& events) {
  if (state == State::kBreached)
    return;
  buffer.append(bytes);
  for (;;) {
    const std::string_view data(buffer.data() + start, buffer.size() - start);
    if (state == State::kBody) {
      const size_t n = std::min(bodyLeft, data.size());
      packet.append(data.substr(0, n));
      start += n;
      bodyLeft -= n;
      if (bodyLeft > 0)
        break;
      std::string packetId = HeadValue(packet.substr(0, headLength), "X-ZqPacketID");
      std::string answer = std::move(packet);
      answer += '\n';
      packet.clear();
      state = State::kLineEnd;
      events.push_back({WorkerOutputEvent::kAnswer, std::move(answer), std::move(packetId)});
      continue;
    }
    if (state == State::kLineEnd) {
      // The line end the worker writes after a body, "\r\n" in text mode.
      if (data.empty() || data == "\r")
        break;
      if (data[0] == '\n')
        start += 1;
      else if (data.substr(0, 2) == "\r\n")
        start += 2;
      state = State::kLine;
      continue;
    }
    const size_t lineEnd = data.find('\n');
    if (lineEnd == std::string_view::npos) {
      const size_t held = data.size() + (state == State::kHead ? packet.size() : 0);
      if (held > ZqVirtualChannel::kMaxPacketHeadLength)
        return Breach(state == State::kHead ? "answer head longer than the limit" : "line longer than the limit",
                      events);
      break;
    }
    std::string_view line = data.substr(0, lineEnd);
    start += lineEnd + 1;
    if (!line.empty() && line.back() == '\r')
      line.remove_suffix(1);
    if (state == State::kLine) {
      if (line.size() > ZqVirtualChannel::kMaxPacketHeadLength)
        return Breach("line longer than the limit", events);
      if (line == kPacketStart) {
        packet.assign(line);
        packet += '\n';
        state = State::kHead;
      } else if (line == "idle") {
        events.push_back({WorkerOutputEvent::kIdle, {}, {}});
      } else {
        events.push_back({WorkerOutputEvent::kStrayLine, std::string(line), {}});
      }
      continue;
    }
    // A head line.
    packet.append(line);
    packet += '\n';
    if (packet.size() > ZqVirtualChannel::kMaxPacketHeadLength)
      return Breach("answer head longer than the limit", events);
    if (!line.empty())
      continue;
    const int64_t length = UsableContentLength(packet);
    if (length < 0)
      return Breach("answer head without a usable Content-Length", events);
    // The answer is made in one piece of the announced size, which the
    // packet maximum bounds, as the call client makes room for it.
    headLength = packet.size();
    bodyLeft = static_cast<size_t>(length);
    packet.reserve(headLength + bodyLeft + 1);
    state = State::kBody;
  }
  Compact();
}

void WorkerOutputReader::Finish(std::vector<WorkerOutputEvent>& events) {
  if (state == State::kBreached)
    return;
  const std::string_view rest(buffer.data() + start, buffer.size() - start);
  if (state == State::kHead || state == State::kBody) {
    events.push_back(
        {WorkerOutputEvent::kStrayLine,
         "(output ended inside an answer; " + std::to_string(packet.size() + rest.size()) + " bytes dropped)",
         {}});
  } else if (state == State::kLine && !rest.empty()) {
    std::string line(rest);
    if (line.back() == '\r')
      line.pop_back();
    events.push_back({WorkerOutputEvent::kStrayLine, std::move(line), {}});
  }
  buffer.clear();
  packet.clear();
  start = 0;
  state = State::kLine;
}

}  // namespace ZqAddinRelay
