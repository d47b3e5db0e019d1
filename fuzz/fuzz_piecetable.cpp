// Fuzz target: the piece table (the Clx of a table stream) and the merge-field scan over raw bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "libraries/errors/zqexception.h"
#include "libraries/zqwordprocessorlib/mswordparser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first eight bytes say where the Clx lies (fcClx, lcbClx); the rest is the table stream.
  if (size < 8)
    return 0;
  uint32_t fcClx = 0, lcbClx = 0;
  std::memcpy(&fcClx, data, 4);
  std::memcpy(&lcbClx, data + 4, 4);
  const std::string_view table(reinterpret_cast<const char*>(data) + 8, size - 8);
  MSWordParser parser;
  try {
    parser.ReadPieceTable(table, fcClx, lcbClx);
    // A table read whole has one more position than pieces, in order.
    if (!parser.Pieces().empty() && parser.Positions().size() != parser.Pieces().size() + 1)
      abort();
    for (size_t i = 1; i < parser.Positions().size(); ++i)
      if (parser.Positions()[i].cp < parser.Positions()[i - 1].cp)
        abort();
    for (size_t i = 0; i < parser.Pieces().size(); ++i) {
      uint64_t start = 0, end = 0;
      parser.GetPieceRange(static_cast<int32_t>(i), start, end);
      if (end < start)
        abort();
    }
  } catch (const CZqException&) {
  }
  // The raw scan: every token read moves on and stays inside the data.
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  for (size_t at = 0; at < raw.size();) {
    size_t next = at;
    const std::string token = ReadMergeFieldToken(raw, next);
    if (next > raw.size() || next < at || token.size() > next - at)
      abort();
    at = next == at ? at + 1 : next;
  }
  CStringSortedArrayNoCase fields;
  ScanMergeFields(raw, fields);
  for (int i = 0; i < fields.GetSize(); ++i)
    if (fields[i].empty())
      abort();
  return 0;
}
