// The receive side of the channel: cutting packets out of the receive buffer, faults, decoding and releasing callers.
#include <cstring>
#include <memory>
#include <string_view>

#include "libraries/errors/logmask.h"
#include "libraries/errors/zqcatch.h"
#include "libraries/errors/zqexception.h"
#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapcallinfo.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapdecode.h"
#include "libraries/zqwtsvirtualchannelutilslib/virtualchannelpacket.h"
#include "platform/winerror/winerror.h"
#include "tools/zqwtsvirtualchannel/channellog.h"
#include "tools/zqwtsvirtualchannel/channelobject.h"
#include "tools/zqwtsvirtualchannel/vtsclistener.h"

namespace {

// "%s at %s" of the fault's faultstring and faultactor (each empty when
// missing); false when the document holds no fault.
bool GetSoapFault(const XmlDomDocumentPtr& document, std::string& text) {
  if (!document)
    return false;
  XmlDomNodePtr fault = document->selectSingleNode("//soap:Envelope/soap:Body/soap:Fault");
  if (!fault)
    return false;
  XmlDomNodePtr faultString = fault->selectSingleNode("faultstring");
  XmlDomNodePtr faultActor = fault->selectSingleNode("faultactor");
  text = FormatString("%s at %s", faultString ? faultString->text().c_str() : "",
                      faultActor ? faultActor->text().c_str() : "");
  return true;
}

// An answer's file text is "fileData", whatever the answer.
bool IsAnswerFileElement(const std::string&, const std::string& name) { return name == "fileData"; }

// The image list that answers LoadAllImages is a document of its own, escaped
// as the result's text.
bool IsAnswerImageList(const std::string& method, const std::string& name) {
  return method == "LoadAllImagesResponse" && name == "loadAllImagesResult";
}

}  // namespace

void ChannelCore::SpoolArrivingBody() {
  if (fileHandle == nullptr)
    return;
  const std::string_view data(receiveBuffer.data() + receiveStart, receiveEnd - receiveStart);
  // Line feeds before the head are left where they are, for the packet loop.
  const size_t offset = data.find_first_not_of('\n');
  if (offset == std::string_view::npos)
    return;
  const std::string_view packet = data.substr(offset);
  const size_t headEnd = ZqVirtualChannel::FindPacketHeadEnd(packet.substr(0, kMaxPacketHeadLength));
  if (headEnd == 0)
    return;
  if (receiveSpool == nullptr) {
    const int64_t length = ZqVirtualChannel::ReadPacketContentLength(packet.substr(0, headEnd));
    if (length < 0 || static_cast<size_t>(length) < minSpooledBodyLength ||
        packet.size() - headEnd >= static_cast<size_t>(length))
      return;
    try {
      receiveSpool = std::make_unique<ZqVirtualChannel::SpooledBody>();
    } catch (...) {
      return;  // held in the buffer, as a shorter body is
    }
    receiveSpoolLength = static_cast<size_t>(length);
  }
  // The head stays; the body's bytes go, and what follows the body (once it
  // has all come) moves up behind the head.
  const size_t bodyStart = receiveStart + offset + headEnd;
  const size_t arrived = receiveEnd - bodyStart;
  const size_t take = std::min(arrived, receiveSpoolLength - receiveSpool->Size());
  if (take == 0)
    return;
  receiveSpool->Append(std::string_view(receiveBuffer.data() + bodyStart, take));
  memmove(receiveBuffer.data() + bodyStart, receiveBuffer.data() + bodyStart + take, arrived - take);
  receiveEnd -= take;
}

void ChannelCore::ProcessReceivedData() {
  while (fileHandle != nullptr && receiveEnd > receiveStart) {
    SpoolArrivingBody();
    const std::string_view data(receiveBuffer.data() + receiveStart, receiveEnd - receiveStart);
    // A line feed after a packet that arrived apart from it.
    if (data[0] == '\n') {
      ConsumeReceived(1);
      continue;
    }
    // The head is looked for within its limit only, and the bytes are read
    // where they lie; nothing is copied until a packet is complete.
    const size_t headEnd = ZqVirtualChannel::FindPacketHeadEnd(data.substr(0, kMaxPacketHeadLength));
    if (headEnd == 0) {
      if (data.size() >= kMaxPacketHeadLength)
        OnStreamError("CZqWTSVirtualChannel::ProcessReceivedData", ERROR_INVALID_DATA);
      return;
    }
    const int64_t length = ZqVirtualChannel::ReadPacketContentLength(data.substr(0, headEnd));
    if (length < 0) {
      OnStreamError("CZqWTSVirtualChannel::ProcessReceivedData", ERROR_INVALID_DATA);
      return;
    }
    const size_t total = headEnd + static_cast<size_t>(length);
    // A spooled body's bytes have left the buffer; they count as buffered.
    const size_t spooled = receiveSpool ? receiveSpool->Size() : 0;
    if (data.size() + spooled < total) {
      // The buffer grows as the body arrives, never past the packet and one
      // read: the length is only the peer's claim until the bytes are here.
      receiveWanted = total - spooled + kReceiveReadSize;
      return;
    }
    // The head alone is parsed for its headers; the body is decoded where it
    // lies, so a large answer is never copied out of the buffer.
    const CVirtualChannelPacket head(data.data(), static_cast<int>(headEnd));
    size_t consumed = total;
    const size_t after = total - spooled;  // in the buffer
    if (data.size() > after && data[after] == '\n')
      ++consumed;
    PacketBody body;
    body.held = data.substr(headEnd, static_cast<size_t>(length) - spooled);
    body.spool = std::move(receiveSpool);
    ProcessPacket(head.headers, std::move(body), consumed, data.size() + spooled);
  }
}

namespace {

// Called in a catch block: the report of a packet that no call took.
void ReportUnprocessedPacket() {
  ZqCatch::HandleCurrentException("CZqWTSVirtualChannel::ProcessReceivedData failed to process an incoming SOAP packet",
                                  __LINE__, __FILE__, 6);
}

}  // namespace

void ChannelCore::ProcessPacket(const std::map<std::string, std::string>& headers, PacketBody body, size_t consumed,
                                size_t buffered) {
  // The body lives in the receive buffer (or its spool) until it leaves it
  // here, once.
  const size_t spooled = body.spool ? body.spool->Size() : 0;
  bool bodyReleased = false;
  auto releaseBody = [&] {
    if (!bodyReleased) {
      bodyReleased = true;
      ConsumeReceived(consumed - spooled);
      ShrinkReceive();
      body.spool.reset();
    }
  };
  const auto idHeader = headers.find("X-ZqPacketID");
  std::string packetId = idHeader != headers.end() ? idHeader->second : std::string();
  CLogger& log = ChannelLog();
  log.Log("DecodeAndDecompressing %u character content: `%s`...", static_cast<DWORD>(body.size()),
          MaskSsnForLog(body.substr(0, std::string_view::npos), kLoggedExcerptLength).c_str());

  CBlockingSoapCall* record = nullptr;
  if (!packetId.empty()) {
    const auto found = pendingCalls.find(packetId);
    if (found == pendingCalls.end()) {
      log.Log("%s could not find the SOAP call object for packet %s. The packet will be ignored.",
              "CZqWTSVirtualChannel::ProcessReceivedData", packetId.c_str());
      releaseBody();
      return;
    }
    record = found->second;
  }

  try {
    try {
      // Decoded and loaded a piece at a time, the file's text straight into a
      // spool; a body that does not load so is decoded whole, which reports
      // why with its own texts.
      // The image list, when there is a listener to read it, is loaded as it
      // arrives, its bitmaps' texts decoded on the way; the reader's limit on
      // its text is the packet's.
      auto imageBitmaps = std::make_unique<ImageListBitmaps>();
      ZqVirtualChannel::SoapDecodeOptions options;
      options.maxTextLength = kMaxAnswerSoapLength;
      options.fileElements = IsAnswerFileElement;
      if (listener != nullptr) {
        options.nested.wants = IsAnswerImageList;
        options.nested.maxTextLength = ZqVirtualChannel::kMaxPacketLength - 1;
        options.nested.diversion = imageBitmaps->Diversion();
      }
      options.refusedInPieces = [&imageBitmaps] { imageBitmaps.reset(); };  // what a load that failed decoded
      // A large answer is held once at a time.
      options.bodyRead = releaseBody;
      options.decoded = [&](size_t length, const std::string& text) {
        log.Log("Consumed %u of %u bytes from input buffer -> %u bytes XML: `%s`...", static_cast<DWORD>(consumed),
                static_cast<DWORD>(buffered), static_cast<DWORD>(length),
                MaskSsnForLog(text, kLoggedExcerptLength).c_str());
      };
      // A spooled body is read back whole for the whole decode, as it would
      // have been held whole in the buffer.
      ZqVirtualChannel::SoapDecodedBody decoded = body.spool ? ZqVirtualChannel::DecodeSoapBody(*body.spool, options)
                                                             : ZqVirtualChannel::DecodeSoapBody(body.held, options);
      XmlDomDocumentPtr document = std::move(decoded.document);
      std::string faultText;
      if (GetSoapFault(document, faultText)) {
        // The caller gets the peer's text whole; the log shows it masked.
        log.Log("SOAPFault: %s", ReportForLog(faultText).c_str());
        ZQ_THROW("%s", faultText.c_str());
      }
      if (listener != nullptr) {
        SoapCallInfo info = ZqVirtualChannel::GetSoapCallInfo(document);
        document.reset();
        std::shared_ptr<void> answer;
        const auto fileData = decoded.files.find("fileData");
        const ScopedAnswerFileData spooled(fileData != decoded.files.end() ? fileData->second.get() : nullptr);
        const auto images = decoded.nested.find("loadAllImagesResult");
        const ScopedAnswerImageList imagesLoaded(images != decoded.nested.end() ? images->second.get() : nullptr,
                                                 imageBitmaps.get());
        if (record != nullptr) {
          const AnsweredCall call{record->method, record->sentPaths};
          listener->DecodeSoapMessage(answer, info.name, info.parameters, &call);
        } else {
          listener->DecodeSoapMessage(answer, info.name, info.parameters, nullptr);
        }
        if (record != nullptr && IsAnswerElementOfMethod(record->method, info.name))
          record->result = std::move(answer);
      }
    } catch (...) {
      if (record == nullptr && pendingCalls.size() == 1) {
        record = pendingCalls.begin()->second;
        packetId = pendingCalls.begin()->first;
      }
      if (record == nullptr)
        throw;
      record->errorText = ZqCatch::GetCurrentExceptionText("Error processing virtual channel message", 0);
      log.Log("Processing virtual channel message: %s", ReportForLog(record->errorText).c_str());
    }
  } catch (const CZqException& e) {
    // Nobody waits for this text: the box shows a peer's text as the log does.
    CZqException shown(e);
    shown.message = ReportForLog(e.message);
    try {
      throw shown;
    } catch (...) {
      ReportUnprocessedPacket();
    }
  } catch (...) {
    ReportUnprocessedPacket();
  }
  releaseBody();
  if (!packetId.empty())
    SignalBlockingSoapCall(packetId);
}
