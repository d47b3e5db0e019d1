// The Word 97-2003 document text through the piece table, and the merge-field scan over text or raw bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "libraries/zqwendmarksharedlib/stringsortedarraynocase.h"

// A document's text longer than this many characters is taken for damage:
// pieces may overlap, so a small file could otherwise claim a text many
// times its own size.
inline constexpr size_t kMaxDocumentTextLength = 32u * 1024u * 1024u;

// The shortest WordDocument stream whose piece-table fields can be read.
inline constexpr size_t kMinWordDocumentLength = 0x1AA;

// The text of a Word 97-2003 binary file (a compound file holding the
// streams "WordDocument" and "0Table" or "1Table").
class MSWordParser {
 public:
  // A piece descriptor as stored: two flag bytes, where its text starts in
  // WordDocument (bit 30 set: 8-bit text at half that offset) and prm.
  struct PieceDescriptor {
    uint16_t flags = 0;
    uint32_t fc = 0;
    uint16_t prm = 0;
  };
  // One character position.
  struct FileOffset {
    uint32_t cp = 0;
  };

  virtual ~MSWordParser() = default;

  // The document's text as 8-bit characters (16-bit characters keep their low
  // byte), piece by piece in order. Throws _com_error for a file that is not a
  // compound file or whose structure is damaged, and, after reporting it with
  // the text "Error parsing word piece table!", any failure from the
  // document's streams on: a missing stream, a WordDocument shorter than
  // kMinWordDocumentLength, a damaged piece table, a piece outside
  // WordDocument or a text over kMaxDocumentTextLength. CFileException when
  // the file cannot be read.
  std::string ReadDocumentText(const std::string& path);
  // The same over a file's bytes.
  std::string ReadDocumentTextFromBytes(std::string_view fileBytes);

  // The byte range [start, end) of piece i in WordDocument; true when the
  // piece holds 16-bit characters. Throws CZqException for an i outside the
  // table.
  bool GetPieceRange(int32_t i, uint64_t& start, uint64_t& end) const;

  // Fills the tables from the Clx at fcClx (lcbClx bytes) of the table
  // stream. Throws CZqException when the Clx does not lie inside the stream,
  // a step would leave the Clx, a Prc's size is negative, a Pcdt's lcb is
  // below 4 or its character positions decrease.
  void ReadPieceTable(std::string_view table, uint32_t fcClx, uint32_t lcbClx);

  const std::vector<PieceDescriptor>& Pieces() const { return m_pieces; }
  const std::vector<FileOffset>& Positions() const { return m_positions; }

 private:
  std::vector<PieceDescriptor> m_pieces;
  std::vector<FileOffset> m_positions;
};

// The next token of data from position, which it moves to just after the last
// byte taken: bytes 0 and white space are skipped, then letters, digits, '_'
// and '"' are collected; a single 0 byte is passed over (so 16-bit text reads
// like 8-bit), a second 0 in a row or any other byte ends the token and is
// left for the next read.
std::string ReadMergeFieldToken(std::string_view data, size_t& position);

// Scans data for field instructions (a 0x13 field-begin mark, then the token
// "MERGEFIELD", then the name) and adds each name, its enclosing double
// quotes removed, to fields; empty names are skipped.
void ScanMergeFields(std::string_view data, CStringSortedArrayNoCase& fields);
