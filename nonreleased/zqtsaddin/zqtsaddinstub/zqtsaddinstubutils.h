// The worker's framing on its standard streams and the record that every request handler returns.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapcallinfo.h"
#include "platform/console/consolestreams.h"
#include "platform/msxml/xmldomdocument.h"
#include "platform/wintypes/wintypes.h"

class CGenericWordProcessorApp;

// What a request handler hands back to the request loop.
struct SoapRequestResult {
  // The answer's SOAP text; empty: no answer packet is written, unless
  // codedResponse holds one.
  std::string response;
  // A large answer, coded into its packet body as it was written (its text is
  // never held whole); it takes the place of response.
  std::optional<ZqVirtualChannel::SoapPayloadBody> codedResponse;
  // Set: the loop sends the document back while Word shows it.
  BOOL listenForSave = FALSE;
  // A local file the loop deletes after the request; empty: none.
  std::string localFile;
  // The document's path on the calling side, sent back with the document.
  std::string remoteFilePath;
  // The Word application that must stay alive for the save-back; may be empty.
  std::shared_ptr<CGenericWordProcessorApp> wordProcessorApp;
};

// A request head (its lines up to the empty line) longer than this is refused
// before it can fill the memory; real heads are a few hundred bytes.
constexpr size_t kMaxRequestHeadLength = 64 * 1024;

// The longest SOAP text a request may carry (128 MiB). The payload decoder
// checks a compressed body's claimed length against it before inflating and
// the loader checks the text, so transport and loader agree.
constexpr size_t kMaxRequestSoapLength = 128u * 1024 * 1024;

// The longest request body that can carry such a text: the text itself, or the
// base64 of the payload header and zlib's largest output for the text and its
// zero byte (zlib's compressBound).
constexpr size_t MaxCompressedBodyLength(size_t textLength) {
  const size_t u = textLength + 1;
  const size_t payload = 8 + u + (u >> 12) + (u >> 14) + (u >> 25) + 13;
  return (payload + 2) / 3 * 4;
}
constexpr size_t kMaxRequestBodyLength =
    std::max(kMaxRequestSoapLength, MaxCompressedBodyLength(kMaxRequestSoapLength));

// Appends one request packet read from input to text: the head lines (each
// ended with "\n"), up to the empty line, then the Content-Length bytes of the
// body, cut at its first zero byte. A missing, negative, contradictory or too
// large Content-Length, or an overlong head, is logged to the general log and
// leaves text holding the head alone. A body longer than
// kMaxRequestBodyLength (yet within the packet maximum) is read and dropped,
// so text holds the head alone and IsRequestTooLong tells why. Never throws.
void ReadPacket(CInputStream& input, std::string& text);
// ReadPacket without the log line: the failure it would log is handed back
// (null when there was none), for LogReadFailure. Touches nothing but input
// and text, so a reader thread can run it while the process's statics go.
std::exception_ptr ReadPacketOrFailure(CInputStream& input, std::string& text);
// Logs a failure of ReadPacketOrFailure as ReadPacket does; nothing when null.
void LogReadFailure(const std::exception_ptr& failure);

// Writes the compressed packet for soapXml under packetId, then a line end,
// and flushes unless told not to (the caller then flushes it with what it
// writes next); writes nothing when soapXml is empty. Throws what the packet
// writer throws.
void WritePacket(COutputStream& output, const std::string& packetId, const std::string& soapXml, bool flush = true);
// The same on the process's standard output.
void WritePacket(const std::string& packetId, const std::string& soapXml);
// The same for an answer already coded into its body: throws what the coding
// failed with, before anything is written. The body is handed on a piece at a
// time, so the stream never holds a copy of all of it.
void WritePacket(COutputStream& output, const std::string& packetId, const ZqVirtualChannel::SoapPayloadBody& body,
                 bool flush = true);

// Whether text, as ReadPacket left it, is the head of a request whose body it
// dropped for its length.
bool IsRequestTooLong(const std::string& text);

// Throws the CZqException that answers such a request.
[[noreturn]] void ThrowRequestTooLong(const std::string& text);

// Prints "idle": the worker is ready for the next request.
void WriteIdle(COutputStream& output);
