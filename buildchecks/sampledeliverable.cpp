// A tiny deliverable shared object: one C name and one C++ name are listed for export, everything else is hidden.
#include "libraries/errors/zqformat.h"
#include "platform/winerror/winerror.h"
#include "platform/wintypes/zqexport.h"

namespace ZqSample {

ZQ_EXPORT int Listed() { return 7; }
// Marked, but not listed: stays hidden.
ZQ_EXPORT int NotListed() { return 8; }

}  // namespace ZqSample

extern "C" int ZqSampleHidden() { return ZqSample::NotListed(); }

// Uses the static library linked into it and sets the thread's last error in
// the shared platform library, where the caller reads it back.
extern "C" ZQ_EXPORT int ZqSampleExported(DWORD error) {
  SetLastError(error);
  return static_cast<int>(FormatString("%d", ZqSample::Listed()).size());
}
