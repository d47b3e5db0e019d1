// A compressed SOAP packet body decoded and loaded: a piece at a time where it can be, else whole.
#include "libraries/zqwtsvirtualchannelutilslib/soapdecode.h"

#include <utility>

#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapcallinfo.h"

namespace ZqVirtualChannel {

namespace {

void Call(const std::function<void()>& step) {
  if (step)
    step();
}

// Hands the caller the SOAP text: where it keeps it, or kept, and to decoded.
std::string& GiveText(const SoapDecodeOptions& options, std::string& kept, size_t length, std::string text) {
  std::string& given = options.text != nullptr ? *options.text : kept;
  given = std::move(text);
  if (options.decoded)
    options.decoded(length, given);
  return given;
}

// loadInPieces gives the load in pieces; decodeWhole, the body's whole SOAP
// text.
template <typename LoadInPieces, typename DecodeWhole>
SoapDecodedBody Decode(const SoapDecodeOptions& options, LoadInPieces loadInPieces, DecodeWhole decodeWhole) {
  SoapLoadInPieces pieces = loadInPieces();
  SoapDecodedBody decoded;
  std::string kept;
  if (pieces.document != nullptr) {
    Call(options.bodyRead);
    GiveText(options, kept, pieces.textLength, std::move(pieces.textStart));
    decoded.document = std::move(pieces.document);
    decoded.files = std::move(pieces.files);
    decoded.nested = std::move(pieces.nested);
    decoded.inPieces = true;
    return decoded;
  }
  Call(options.refusedInPieces);
  std::string whole;
  try {
    whole = decodeWhole();
  } catch (...) {
    Call(options.bodyRead);
    throw;
  }
  Call(options.bodyRead);
  const size_t length = whole.size();
  decoded.document = LoadSoapXml(GiveText(options, kept, length, std::move(whole)), options.maxTextLength);
  return decoded;
}

}  // namespace

SoapDecodedBody DecodeSoapBody(std::string_view body, const SoapDecodeOptions& options) {
  return Decode(
      options, [&] { return LoadSoapCallInPieces(body, options); },
      [&] { return DecodeAndDecompressSoapCall(body, options.maxTextLength); });
}

SoapDecodedBody DecodeSoapBody(SpooledBody& body, const SoapDecodeOptions& options) {
  return Decode(
      options,
      [&] {
        return LoadSoapCallInPieces(
            body.Size(), [&body](size_t at, size_t length) { return body.Read(at, length); }, options);
      },
      [&] {
        // A body held in memory is decoded where it lies, as a body never spooled is.
        return body.Held() ? DecodeAndDecompressSoapCall(body.Memory(), options.maxTextLength)
                           : DecodeAndDecompressSoapCall(body.ReadAll(), options.maxTextLength);
      });
}

}  // namespace ZqVirtualChannel
