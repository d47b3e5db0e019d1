// Fuzz target: the compound-file reader and the Word 97-2003 text behind it, over a template's bytes.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "libraries/zqwordprocessorlib/compoundfile.h"
#include "libraries/zqwordprocessorlib/mswordparser.h"
#include "platform/com/comerror.h"
#include "platform/notifier/notifier_testing.h"

namespace {

// The parser's reports are shown to nobody.
class SilentNotifier : public INotifier {
 public:
  int Show(const MessageBoxCall&) override { return IDOK; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool silenced = (SetNotifier(std::make_shared<SilentNotifier>()), true);
  (void)silenced;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const CompoundFile::Reader reader(bytes);
    for (const CompoundFile::Entry& entry : reader.ListEntries()) {
      if (!entry.isStream)
        continue;
      try {
        // No stream is longer than the file that holds it.
        if (reader.ReadStreamAt(entry.path).size() > size)
          abort();
      } catch (const _com_error&) {
      }
    }
  } catch (const _com_error&) {
  }
  try {
    MSWordParser parser;
    const std::string text = parser.ReadDocumentTextFromBytes(bytes);
    if (text.size() > kMaxDocumentTextLength)
      abort();
    CStringSortedArrayNoCase fields;
    ScanMergeFields(text, fields);
  } catch (...) {
    // Every failure is a reported parse failure; the raw scan takes over.
  }
  return 0;
}
