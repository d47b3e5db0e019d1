// The Word 97-2003 piece table, the document text it describes, and the merge-field tokenizer and scan.
#include "libraries/zqwordprocessorlib/mswordparser.h"

#include <cstring>
#include <unordered_set>
#include <utility>

#include "libraries/errors/zqcatch.h"
#include "libraries/errors/zqexception.h"
#include "libraries/zqwordprocessorlib/compoundfile.h"
#include "platform/file/cfile.h"
#include "platform/sessionend/sessionend.h"

namespace {

// Reads a little-endian 16-bit value. There is no bounds check, so callers must make sure offset +
// 2 fits: kMinWordDocumentLength does this for the header, and need() does it for the table
// stream.
uint16_t U16(std::string_view bytes, size_t offset) {
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[offset]) |
                               (static_cast<unsigned char>(bytes[offset + 1]) << 8));
}

// Two U16 reads, low half first, so offset + 4 must fit. For example, the lcbClx read at 0x01A6
// ends at 0x1AA, which is exactly kMinWordDocumentLength.
uint32_t U32(std::string_view bytes, size_t offset) {
  return static_cast<uint32_t>(U16(bytes, offset)) | (static_cast<uint32_t>(U16(bytes, offset + 2)) << 16);
}

// All piece-table damage ends here, as a CZqException carrying the caller's line. It never
// returns, so code after a Damaged call can assume the check passed.
[[noreturn]] void Damaged(int32_t line, const char* what) {
  ThrowZqException(CZqException(line, __FILE__), "The document's piece table is damaged: %s.", what);
}

// The tokenizer's character classes, as the C locale has them.
bool IsSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// '"' counts as a token byte so that a quoted name stays one token. ScanMergeFields strips the
// quotes afterwards.
bool IsTokenByte(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '"';
}

// Reads a whole file of at most limit bytes through the file layer; a file
// that cannot be opened throws CFileException.
std::string ReadFileBytes(const std::string& path, uint64_t limit, bool& tooLarge) {
  CFile file(path, CFile::modeRead | CFile::shareDenyNone);
  const uint64_t length = file.GetLength();
  // The size is checked before the buffer is allocated, so an oversized file costs no memory. The
  // caller turns tooLarge into its own error.
  tooLarge = length > limit;
  if (tooLarge)
    return std::string();
  std::string bytes(static_cast<size_t>(length), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    // Reads at most 1 << 24 bytes (16 MiB) per call, so each count fits the UINT that Read takes.
    const UINT chunk = static_cast<UINT>(std::min<size_t>(bytes.size() - done, 1u << 24));
    const UINT read = file.Read(bytes.data() + done, chunk);
    // A zero-byte read ends the loop early. The resize below then trims the buffer to what
    // actually arrived, so the caller never sees trailing zero bytes that were not read.
    if (read == 0)
      break;
    done += read;
  }
  bytes.resize(done);
  return bytes;
}

}  // namespace

// Both failures before parsing become _com_error through RaiseComError: a file that cannot be
// opened gives STG_E_FILENOTFOUND, and one over CompoundFile::kMaxFileSize gives
// STG_E_DOCFILETOOLARGE.
std::string MSWordParser::ReadDocumentText(const std::string& path) {
  std::string bytes;
  bool tooLarge = false;
  try {
    bytes = ReadFileBytes(path, CompoundFile::kMaxFileSize, tooLarge);
  } catch (const CFileException&) {
    RaiseComError(STG_E_FILENOTFOUND, "CompoundFile", "The file " + path + " cannot be opened.", std::string(), 0);
  }
  if (tooLarge)
    RaiseComError(STG_E_DOCFILETOOLARGE, "CompoundFile", "The compound file is too large.", std::string(), 0);
  return ReadDocumentTextFromBytes(bytes);
}

std::string MSWordParser::ReadDocumentTextFromBytes(std::string_view fileBytes) {
  // Opening the storage: its failures are the caller's to report.
  const CompoundFile::Reader storage(fileBytes);
  // From here on, every failure is reported through ZqCatch and then rethrown, except a session
  // end.
  try {
    // copy is declared before the view and stays in scope for the whole block in which
    // wordDocument is read.
    std::string copy;
    const std::string_view wordDocument = storage.ViewRootStream("WordDocument", copy);
    if (wordDocument.size() < kMinWordDocumentLength)
      Damaged(__LINE__, "the WordDocument stream is too short for its header");
    // This header flag bit chooses which of the two table streams holds the Clx.
    const bool table1 = (U16(wordDocument, 10) & 0x0200) != 0;
    const uint32_t fcClx = U32(wordDocument, 0x01A2);
    const uint32_t lcbClx = U32(wordDocument, 0x01A6);
    {
      // The table stream is only needed by ReadPieceTable. The braces free it before the text
      // buffer is reserved.
      const std::string table = storage.ReadRootStream(table1 ? "1Table" : "0Table");
      ReadPieceTable(table, fcClx, lcbClx);
    }
    // First pass: every piece range is checked and the total length summed before anything is
    // allocated, so a damaged table fails without building a huge string.
    uint64_t length = 0;
    std::vector<std::pair<uint64_t, uint64_t>> ranges(m_pieces.size());
    std::vector<bool> wide(m_pieces.size());
    for (size_t i = 0; i < m_pieces.size(); ++i) {
      wide[i] = GetPieceRange(static_cast<int32_t>(i), ranges[i].first, ranges[i].second);
      // start never exceeds end, so checking end alone keeps the whole piece inside the stream.
      if (ranges[i].second > wordDocument.size())
        Damaged(__LINE__, "a piece lies outside the WordDocument stream");
      // Example: a 16-bit piece over bytes [1000, 1020) adds 10 characters, and an 8-bit piece
      // over [1024, 1034) also adds 10.
      length += (ranges[i].second - ranges[i].first) / (wide[i] ? 2 : 1);
      // The limit is checked after each piece, so the running sum stays far from the top of
      // uint64_t.
      if (length > kMaxDocumentTextLength)
        Damaged(__LINE__, "the text is longer than any template's");
    }
    std::string text;
    text.reserve(static_cast<size_t>(length));
    for (size_t i = 0; i < m_pieces.size(); ++i) {
      // Session end is polled once per piece, so a long document can be abandoned between pieces.
      ZqSessionEnd::ThrowIfEnded();
      const auto [start, end] = ranges[i];
      if (!wide[i]) {
        text.append(wordDocument.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
      } else {
        // Each 16-bit character keeps its low byte.
        const size_t count = static_cast<size_t>((end - start) / 2);
        // The string is grown first and the new tail is then written through a raw pointer.
        const size_t from = text.size();
        text.resize(from + count);
        const char* source = wordDocument.data() + start;
        char* target = text.data() + from;
        // source[2 * k] is the first byte of each little-endian pair, which is the low byte. For
        // example, the pair 0x41 0x00 becomes 'A'.
        for (size_t k = 0; k < count; ++k)
          target[k] = source[2 * k];
      }
    }
    return text;
  } catch (const ZqSessionEnd::SessionEndedError&) {
    throw;  // no damage to report
  } catch (...) {
    // The failure is reported with the text documented in the header and then rethrown unchanged.
    ZqCatch::HandleCurrentException("Error parsing word piece table!", 101, __FILE__, 7);
    throw;
  }
}

bool MSWordParser::GetPieceRange(int32_t i, uint64_t& start, uint64_t& end) const {
  // Piece i needs positions i and i + 1, so positions must have one more entry than the pieces
  // used.
  if (i < 0 || static_cast<size_t>(i) >= m_pieces.size() || static_cast<size_t>(i) + 1 >= m_positions.size())
    ThrowZqException(CZqException(__LINE__, __FILE__), "MSWordParser::GetPieceRange: piece %d does not exist", i);
  const uint32_t fc = m_pieces[static_cast<size_t>(i)].fc;
  // ReadPieceTable rejects decreasing positions, so this difference cannot wrap; it is the piece's
  // character count.
  const uint64_t characters = m_positions[static_cast<size_t>(i) + 1].cp - m_positions[static_cast<size_t>(i)].cp;
  // Example: fc 0x40000800 with 10 characters gives [0x400, 0x40A) and returns false. fc 0x800
  // with 10 characters gives [0x800, 0x814) and returns true.
  if ((fc & 0x40000000u) != 0) {
    start = (fc & ~0x40000000u) / 2;
    end = start + characters;
    return false;
  }
  start = fc;
  end = start + 2 * characters;
  return true;
}

// Walks the Clx as steps, each starting with a type byte. Type 2 is a piece table that replaces
// both tables. Type 1 is a block skipped by its signed 16-bit size. Type 0 skips one more byte.
// Any other type byte is passed over on its own.
void MSWordParser::ReadPieceTable(std::string_view table, uint32_t fcClx, uint32_t lcbClx) {
  // The sum is taken in 64 bits so that fcClx + lcbClx cannot wrap past the check.
  if (static_cast<uint64_t>(fcClx) + lcbClx > table.size())
    Damaged(__LINE__, "the Clx lies outside the table stream");
  const size_t end = static_cast<size_t>(fcClx) + lcbClx;
  size_t at = fcClx;
  // need compares against end - at rather than computing at + bytes. This cannot overflow, because
  // at never passes end.
  auto need = [&](size_t bytes) {
    if (bytes > end - at)
      Damaged(__LINE__, "a step leaves the Clx");
  };
  while (at < end) {
    const unsigned char type = static_cast<unsigned char>(table[at++]);
    if (type == 2) {
      need(4);
      const uint32_t lcb = U32(table, at);
      at += 4;
      if (lcb < 4)
        Damaged(__LINE__, "a piece table is shorter than its first position");
      // n + 1 positions of 4 bytes and n descriptors of 8 bytes make 12n + 4 bytes. For example,
      // lcb 28 gives n = 2: three positions and two descriptors.
      const size_t n = (lcb - 4) / 12;
      // This one check covers every read in both loops below, so their U32 and U16 calls need no
      // checks of their own.
      need(4 * (n + 1) + 8 * n);
      std::vector<FileOffset> positions(n + 1);
      for (size_t k = 0; k <= n; ++k, at += 4) {
        positions[k].cp = U32(table, at);
        // Equal neighbouring positions (empty pieces) are allowed; only a decrease counts as
        // damage.
        if (k > 0 && positions[k].cp < positions[k - 1].cp)
          Damaged(__LINE__, "the character positions decrease");
      }
      std::vector<PieceDescriptor> pieces(n);
      for (size_t k = 0; k < n; ++k, at += 8) {
        // Descriptor layout: flags at +0, fc at +2, prm at +6, eight bytes in all.
        pieces[k].flags = U16(table, at);
        pieces[k].fc = U32(table, at + 2);
        pieces[k].prm = U16(table, at + 6);
      }
      // The members are assigned only after both arrays are read whole, so a failure inside this
      // step leaves the earlier tables. A later type-2 step in the same Clx replaces them.
      m_positions = std::move(positions);
      m_pieces = std::move(pieces);
    } else if (type == 1) {
      need(2);
      // Read as signed, so a size with the high bit set is rejected instead of being used to skip
      // up to 64K bytes.
      const int16_t size = static_cast<int16_t>(U16(table, at));
      at += 2;
      if (size < 0)
        Damaged(__LINE__, "a Prc has a negative size");
      need(static_cast<size_t>(size));
      at += static_cast<size_t>(size);
    } else if (type == 0) {
      need(1);
      ++at;
    }
  }
}

namespace {

// ReadMergeFieldToken into a string the caller keeps, so the scan allocates nothing per field.
void ReadTokenInto(std::string_view data, size_t& position, std::string& token) {
  // The token is cleared first, so a read that finds nothing leaves it empty.
  token.clear();
  size_t at = position;
  // Leading 0 bytes and white space are skipped together, so a 16-bit space before a name is
  // passed over.
  while (at < data.size() && (data[at] == 0 || IsSpace(static_cast<unsigned char>(data[at]))))
    ++at;
  // zero records that the byte just taken was a 0. Example: "M\0E\0R\0G\0E\0" collects "MERGE",
  // while "A\0\0B" stops at the second 0 with the token "A".
  bool zero = false;
  while (at < data.size()) {
    const unsigned char c = static_cast<unsigned char>(data[at]);
    if (IsTokenByte(c)) {
      token += static_cast<char>(c);
      zero = false;
    } else if (c == 0) {
      if (zero)
        break;
      zero = true;
    } else {
      break;
    }
    ++at;
  }
  // position is left at the byte that ended the token, or at the end of the data.
  position = at;
}

}  // namespace

std::string ReadMergeFieldToken(std::string_view data, size_t& position) {
  std::string token;
  ReadTokenInto(data, position, token);
  return token;
}

void ScanMergeFields(std::string_view data, CStringSortedArrayNoCase& fields) {
  // Each spelling once, in the order met; the set sorts them all at the end.
  std::unordered_set<std::string> added;
  std::vector<std::string> collected;
  std::string token, name;
  size_t at = 0;
  // Each turn searches for the next field-begin mark from at. at only moves forward, so the scan
  // ends.
  while (at < data.size()) {
    ZqSessionEnd::ThrowIfEnded();
    const void* mark = std::memchr(data.data() + at, 0x13, data.size() - at);
    if (mark == nullptr)
      break;
    at = static_cast<size_t>(static_cast<const char*>(mark) - data.data()) + 1;
    // A 16-bit field-begin mark's high byte goes with it.
    if (at < data.size() && data[at] == 0)
      ++at;
    // Any token other than MERGEFIELD (exact case) is dropped, and the search resumes just after
    // that token.
    ReadTokenInto(data, at, token);
    if (token != "MERGEFIELD")
      continue;
    ReadTokenInto(data, at, name);
    // Nested quote pairs all come off, so "\"\"Name\"\"" becomes Name. A lone '"' becomes empty
    // and is skipped.
    while (!name.empty() && name.front() == '"' && name.back() == '"') {
      name.erase(0, 1);
      if (!name.empty())
        name.pop_back();
    }
    // added is keyed by exact spelling, so names that differ only in letter case are both passed
    // on.
    if (!name.empty() && added.insert(name).second)
      collected.push_back(name);
  }
  // collected is handed to AddAll once, after the whole scan.
  fields.AddAll(std::move(collected));
}
