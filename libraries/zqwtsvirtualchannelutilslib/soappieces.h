// A SOAP packet body decoded and loaded a piece at a time, its file texts decoded straight into unnamed files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "libraries/errors/logmask.h"
#include "libraries/zqdatautilitieslib/base64.h"
#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"
#include "platform/file/spoolfile.h"
#include "platform/msxml/xmldomdocument.h"

class CFile;

namespace ZqVirtualChannel {

// The bytes that a file element's base64 text decodes to, kept in an unnamed
// file in the user's private temporary folder (it is gone once closed) rather
// than in memory. Writes go out in pieces of kSpoolPieceLength bytes.
//
// In the text form the file keeps the element's text itself (Windows-1252,
// as the tree would read it), for a reader that must see the text as it came
// (compare it, or load it as XML); its bytes are decoded only as they are
// copied out.
class SpooledFile {
 public:
  static constexpr size_t kSpoolPieceLength = 256 * 1024;

  enum class Form { decoded, text };

  // Throws CZqException when the folder is refused or the file cannot be made.
  explicit SpooledFile(Form form = Form::decoded);
  ~SpooledFile();
  SpooledFile(const SpooledFile&) = delete;
  SpooledFile& operator=(const SpooledFile&) = delete;

  // Decodes the next piece of base64 text (as CBase64::Decode decodes the
  // pieces joined) into the file, or in the text form keeps it as it is;
  // false when the file cannot be written.
  bool AppendBase64(std::string_view text);
  // Ends the text: completes its last group and writes what is buffered.
  bool FinishBase64();
  Form GetForm() const { return m_form; }
  // The bytes in the file: the decoded bytes, or the text's characters.
  uint64_t Size() const { return m_size; }
  // Text form: whether the text held nothing but blanks (" ", tab, CR, LF),
  // which a loaded tree drops, so that it reads there as empty.
  bool Blank() const { return m_blank; }
  // Writes the decoded bytes into file at its position, a piece at a time
  // (the text form decodes its text as CBase64::Decode does). Throws the file
  // layer's exception when file cannot be written, and CZqException when the
  // spool cannot be read back.
  void CopyTo(CFile& file) const;
  // Reads up to capacity bytes from offset at into buffer: how many, 0 at the
  // end. Throws CZqException when the spool cannot be read back.
  size_t ReadAt(uint64_t at, char* buffer, size_t capacity) const;

 private:
  bool Flush();
  void MakeRoom(size_t bytes);

  Form m_form;
  ZqFile::SpoolFile m_file;
  CBase64PieceDecoder m_decoder;
  std::vector<BYTE> m_buffer;
  size_t m_used = 0;
  uint64_t m_size = 0;
  bool m_blank = true;
};

// A packet body too long to hold in memory, kept as it arrives in an unnamed
// file in the user's private temporary folder (gone once closed). Its first
// kHeldStartLength characters are also kept in memory, for log excerpts. Where
// the file cannot take the body (a full disk), the body is held whole in
// memory from then on, as a body that is not spooled is.
class SpooledBody {
 public:
  static constexpr size_t kHeldStartLength = 64 * 1024;

  // Throws CZqException when the folder is refused or the file cannot be made.
  SpooledBody();
  ~SpooledBody();
  SpooledBody(const SpooledBody&) = delete;
  SpooledBody& operator=(const SpooledBody&) = delete;

  // Adds the next characters of the body. Once a write failed, what the file
  // took is read back and the body held in memory; where that fails too, the
  // body is lost (Lost()) and later characters are counted, not kept.
  void Append(std::string_view bytes);
  // How many characters were appended.
  size_t Size() const { return m_size; }
  bool Lost() const { return m_lost; }
  // Whether the body is held in memory, its file having failed, and that
  // body (empty when it is not held).
  bool Held() const { return m_held; }
  std::string_view Memory() const { return m_memory; }
  // The body's first characters: at most kHeldStartLength of them.
  std::string_view Start() const { return m_start; }
  // Reads the characters [at, at + length) back, at most kPayloadPieceLength
  // of them; the view lasts until the next call. Empty when they cannot be
  // read. A PacketBodyReader for SoapTextPieces.
  std::string_view Read(size_t at, size_t length);
  // The whole body read back. Throws CZqException when it cannot be, naming
  // the cause of a lost body ("Could not write a spool file of %zu bytes:
  // No space left on device").
  std::string ReadAll() const;

 private:
  void HoldInMemory(std::string_view unwritten);

  ZqFile::SpoolFile m_file;
  size_t m_size = 0;
  bool m_lost = false;
  bool m_held = false;
  std::string m_memory;  // the whole body, once held
  std::string m_cause;   // why a lost body was lost
  std::string m_start;
  std::vector<char> m_piece;
};

// By the method element's and a child's qualified names: whether the child's
// text leaves the tree.
using SoapElementFilter = std::function<bool(const std::string& method, const std::string& name)>;

// Children of the method element whose text is an XML document of its own
// (the image list that answers LoadAllImages). Such a text is loaded as a
// document as it arrives, under every rule of LoadXmlDocument(text,
// maxTextLength), on a thread of its own that the outer load hands the text
// to in pieces; it is never held whole, and the child stays empty in the tree.
struct SoapNestedDocuments {
  // Empty: no child is a document.
  SoapElementFilter wants{};
  size_t maxTextLength = 0;
  // The nested documents' own diversion, or null. Its callbacks run on the
  // loading thread, never after the load in pieces has returned.
  const XmlDomTextDiversion* diversion = nullptr;
};

// How a SOAP packet body is decoded and loaded (soapdecode.h tells the rules).
struct SoapDecodeOptions {
  // The longest SOAP text taken, by the load in pieces and the whole decode
  // alike.
  size_t maxTextLength = kMaxPacketLength - 1;
  // Children whose base64 texts are file bytes, decoded into spools
  // (SpooledFile::Form::decoded).
  SoapElementFilter fileElements{};
  // Further children whose texts are spooled as they came
  // (SpooledFile::Form::text).
  SoapElementFilter textElements{};
  // Children whose texts are documents of their own.
  SoapNestedDocuments nested{};
  // How many of the SOAP text's first characters a load in pieces keeps.
  size_t startLength = kLoggedExcerptLength;

  // The steps DecodeSoapBody lets its caller take part in; the load in pieces
  // alone (LoadSoapCallInPieces) uses none of them. Each is optional.
  // Called when the body did not load in pieces, before it is decoded whole:
  // lets go of what the nested diversion took.
  std::function<void()> refusedInPieces{};
  // Called once the body has been read for the last time: after the load in
  // pieces, or after the whole decode, also when that one throws. The body is
  // not touched afterwards, so the step may let it go.
  std::function<void()> bodyRead{};
  // Where the SOAP text is kept for the caller: its first startLength
  // characters after a load in pieces, the whole text after a whole decode
  // (set before that text is loaded, so a load that throws leaves it there).
  // Untouched when the decode throws. Null: the text is not kept.
  std::string* text = nullptr;
  // Called after bodyRead and before a whole load, with the SOAP text's length
  // and the text as text above holds it.
  std::function<void(size_t length, const std::string& text)> decoded{};
};

// A SOAP text loaded from a packet body in pieces: the body is base64-decoded
// and inflated a piece at a time (kPayloadPieceLength) into the XML loader,
// and the base64 texts of the method element's children named as file
// elements go to SpooledFiles instead of the tree, where those children stay
// empty. No whole copy of the payload, the SOAP text or a file's text is made.
struct SoapLoadInPieces {
  // Null when the body did not load this way: the caller then decodes and
  // loads it whole (DecodeAndDecompressSoapCall, LoadSoapXml), which gives
  // every failure with its own text and log lines. Nothing was logged then.
  XmlDomDocumentPtr document;
  std::map<std::string, std::unique_ptr<SpooledFile>> files;  // by element name
  std::map<std::string, XmlDomDocumentPtr> nested;            // by element name, each loaded
  size_t textLength = 0;                                      // the SOAP text's length
  std::string textStart;                                      // its first startLength characters
};

// The load in pieces alone, with no whole decode to fall back on (callers
// decode a body with DecodeSoapBody, soapdecode.h). Loads body as
// LoadSoapXml(DecodeAndDecompressSoapCall(body, maxTextLength), maxTextLength)
// would, with the same limits, and on success writes the channel log lines
// that DecodeAndDecompressSoapCall writes. A nested text that does not load as
// a document fails the whole load (document null).
[[nodiscard]] SoapLoadInPieces LoadSoapCallInPieces(std::string_view body, const SoapDecodeOptions& options);
// The same for a body of bodyLength characters that is read through reader.
[[nodiscard]] SoapLoadInPieces LoadSoapCallInPieces(size_t bodyLength, const PacketBodyReader& reader,
                                                    const SoapDecodeOptions& options);

}  // namespace ZqVirtualChannel
