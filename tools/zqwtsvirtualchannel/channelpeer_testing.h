// Tests' peer on the far side of the channel: reads the call packets written to it and builds answer packets.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapcallinfo.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"
#include "libraries/zqwtsvirtualchannelutilslib/virtualchannelpacket.h"

// One call as the peer read it.
struct PeerRequest {
  std::string packetId;
  std::string version;
  std::string body;   // the packet body as sent
  SoapCallInfo call;  // empty name for a body that is not a SOAP payload (the abort)
};

// The packet text for an answer under packetId (compressed as the worker writes).
inline std::string AnswerPacket(const std::string& packetId, const std::string& soapXml) {
  const CVirtualChannelPacket packet(packetId, soapXml, TRUE);
  return packet.head + packet.body;
}

// An answer envelope of element with name/value pairs.
inline std::string AnswerSoap(const char* element, const std::vector<std::pair<std::string, std::string>>& values) {
  std::string body;
  for (const auto& [name, value] : values)
    body += "<" + name + ">" + value + "</" + name + ">\r\n";
  return BuildSoapEnvelopeWithBody(WordProcessorListenerNamespace, element, body);
}

// Collects the bytes written to the channel and cuts them into requests.
class PeerReader {
 public:
  // Feeds written bytes; returns the requests completed by them.
  std::vector<PeerRequest> Feed(const std::string& bytes) {
    std::lock_guard<std::mutex> guard(mutex);
    pending += bytes;
    std::vector<PeerRequest> requests;
    for (;;) {
      CVirtualChannelPacket packet(pending.data(), static_cast<int>(pending.size()));
      if (!packet.complete)
        break;
      pending.erase(0, packet.head.size() + packet.body.size());
      PeerRequest request;
      request.packetId = packet.headers["X-ZqPacketID"];
      request.version = packet.headers["X-ZqVersion"];
      request.body = packet.body;
      if (packet.headers.count("Accept-Encoding") != 0) {
        request.call = ZqVirtualChannel::GetSoapCallInfo(ZqVirtualChannel::LoadSoapXml(
            ZqVirtualChannel::DecodeAndDecompressSoapCall(packet.body), ZqVirtualChannel::kMaxPacketLength - 1));
      }
      requests.push_back(std::move(request));
    }
    return requests;
  }

 private:
  std::mutex mutex;
  std::string pending;
};
