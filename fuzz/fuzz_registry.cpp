// Fuzz target: the registry stand-in reading a root file of any content.
#include <cstdint>
#include <string>

#include "platform/registry/registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const char* key : {"", "SOFTWARE\\Mirror Image\\Mirror Professional", "a", "\\"}) {
    RegistryKey opened;
    if (opened.OpenInText(text, key) != 0)
      continue;
    std::string value;
    opened.QueryValue("AppPath", value);
    opened.QueryValue("", value);
  }
  return 0;
}
