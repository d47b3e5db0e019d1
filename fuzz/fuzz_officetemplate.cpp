// Fuzz target: an Office 2007 template package read into memory and its parts scanned for merge fields.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "libraries/zqwordprocessorlib/templatemergefields.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  MergeFieldCounts names;
  std::string description;
  if (!ReadOfficeTemplateFields(bytes, names, description) && description.empty())
    abort();
  // The bytes as one part, too.
  ScanOfficePart(bytes, names);
  for (const auto& [name, count] : names.Entries())
    if (name.empty() || name.size() > kOfficeNameMaxBytes || count < 1)
      abort();
  return 0;
}
