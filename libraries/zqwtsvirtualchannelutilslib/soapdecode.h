// A compressed SOAP packet body decoded and loaded: a piece at a time where it can be, else whole.
//
// Decoding in pieces
// - The body is base64-decoded and inflated in pieces of kPayloadPieceLength
//   (256 KiB) straight into the XML loader, so neither the payload nor the
//   SOAP text is ever held whole. Every check and limit of the whole decode
//   holds (maxTextLength among them), the text must be read to its end, and a
//   load that succeeds writes the channel log lines the whole decode writes.
// - The base64 text of a file element (a child of the method element that
//   fileElements names: an answer's "fileData", the documents of the requests
//   that IsRequestFileElement lists) goes, SpooledFile::kSpoolPieceLength
//   (256 KiB) at a time, decoded straight into an unnamed file in the user's
//   private temporary folder instead of the tree, where the element stays
//   empty. A text beyond ASCII leaves the body to the whole decode.
// - The text of a text element (textElements: a Merge request's template,
//   merge data and tempFiles list) is spooled the same way as it came, in
//   Windows-1252 as the tree would read it (SpooledFile::Form::text), for a
//   handler that must compare or load the texts as texts (texts that differ in
//   line breaks, padding or stray characters decode alike); it may go beyond
//   ASCII. Its bytes are decoded only as they are copied out.
// - The text of a nested document (nested: the image list that answers
//   LoadAllImages) is loaded as it arrives by a second loader on a thread of
//   its own, which the first hands the text in pieces of 64 KiB (at most four
//   waiting), its own diversion taking its elements' texts on the way; the
//   element stays empty in the tree. A list that comes as markup rather than as
//   escaped text, holds characters beyond ASCII or does not load as a document
//   is decoded whole.
// - A body too long to hold in memory may be kept as it arrives in a
//   SpooledBody (an unnamed file in the private temporary folder; the call
//   client does so from kMinSpooledBodyLength, 1 MiB, on when the body has not
//   arrived whole with its head) and is decoded from there a piece at a time;
//   its first 64 KiB stay in memory for the log's excerpts.
// - The load looks at the session end before each piece and then stops with
//   ZqSessionEnd::SessionEndedError; no whole decode follows.
//
// When the whole decode takes over
// - A body that does not load in pieces (any error of the decode or the load, a
//   file element holding more than text or held elsewhere than by the method
//   element, a nested text that is no document, a spooled body that cannot be
//   read back) is decoded whole as before (DecodeAndDecompressSoapCall, then
//   LoadSoapXml), which reports the same error texts and log lines; the failed
//   load in pieces logged nothing, and a spooled body is read back whole for
//   it. Such a body costs at most the whole decode's time and memory once
//   more. The whole decode spools nothing: every text stays in the tree.
//
// What the caller gets
// - The loaded document; after a load in pieces also the spools by element
//   name and the nested documents by element name, which live as long as the
//   result. Along the way (SoapDecodeOptions) the caller is told when the body
//   was read for the last time, so it can let it go, and is given the SOAP
//   text's length with its first characters (the whole text after a whole
//   decode), before a whole load that may still throw.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "libraries/zqwtsvirtualchannelutilslib/soappieces.h"
#include "platform/msxml/xmldomdocument.h"

namespace ZqVirtualChannel {

struct SoapDecodedBody {
  XmlDomDocumentPtr document;
  // Empty after a whole decode.
  std::map<std::string, std::unique_ptr<SpooledFile>> files;  // by element name
  std::map<std::string, XmlDomDocumentPtr> nested;            // by element name, each loaded
  bool inPieces = false;
};

// Loads body in pieces, else decodes and loads it whole, taking the steps of
// options in this order: the load in pieces; when it fails, refusedInPieces,
// the whole decode and bodyRead (bodyRead also when the decode throws); after a
// load in pieces, bodyRead; then text is set, decoded is called, and a whole
// decode's text is loaded. Throws what the whole decode and load throw, and
// ZqSessionEnd::SessionEndedError from the load in pieces (no step follows).
[[nodiscard]] SoapDecodedBody DecodeSoapBody(std::string_view body, const SoapDecodeOptions& options);
// The same for a body spooled as it arrived: read a piece at a time, or read
// back whole for the whole decode (which throws what SpooledBody::ReadAll
// throws); a body held in memory (its spool failed) is read where it lies.
[[nodiscard]] SoapDecodedBody DecodeSoapBody(SpooledBody& body, const SoapDecodeOptions& options);

}  // namespace ZqVirtualChannel
