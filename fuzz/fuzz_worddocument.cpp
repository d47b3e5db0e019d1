// Fuzz target: the Word stand-in reading a document file or a merge data source of any content, as peer files reach it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/word/documentfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > Word::kMaxDocumentFileSize)
    return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // The same bytes as a mail merge's data source.
  Word::MergeData merge;
  if (Word::ParseMergeData(bytes, &merge))
    for (const auto& record : merge.records)
      if (record.size() != merge.names.size())
        abort();
  Word::DocumentFile file;
  if (!Word::ReadDocumentBytes(bytes, &file))
    return 0;
  // Whatever was read saves and reads back the same.
  Word::DocumentFile again;
  if (!Word::ParseDocumentFile(Word::SerializeDocumentFile(file), &again) || !(again == file))
    abort();
  return 0;
}
