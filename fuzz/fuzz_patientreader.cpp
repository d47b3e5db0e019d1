// Fuzz target: the patient form's reader on the text a save request carries, and the masking of that text for logs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "libraries/zqcanfieldlinklib/canfieldrecords.h"
#include "libraries/zqwendmarksharedlib/zqxmlutils.h"
#include "platform/com/comerror.h"
#include "platform/mfc/cexception.h"

namespace {

// Whether again is masked as it was, up to stars: again's other bytes are, in
// order, bytes of masked (matching the earliest byte each time is optimal).
bool HidesOnlyMore(const std::string& masked, const std::string& again) {
  size_t at = 0;
  for (const char c : again) {
    while (at < masked.size() && masked[at] != c && c != '*')
      ++at;
    if (at < masked.size() && masked[at] == c)
      ++at;
    else if (c != '*')
      return false;
  }
  return true;
}

// The written record that read gives, or the kind of its failure.
template <typename Read>
std::string Outcome(Read read) {
  try {
    return WritePatientRecordXml(read());
  } catch (const CException&) {
    return "CException";
  } catch (const _com_error& e) {
    return "_com_error " + std::to_string(e.Error());
  }
}

}  // namespace

// Input: the "patientInformation" text as the peer sent it. A text that does
// not read throws (CZqException or _com_error); nothing else may escape, and
// the reader in pieces and the tree's reader agree.
// The mask must be safe to apply again: masking the masked text may hide more
// (raw markup inside a masked content can have kept an earlier opener from
// counting) but never shows a byte the first mask hid; and a cut excerpt is the
// start of the whole masked text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // The text is read as it loads; the record, or the kind of failure, must be
  // the one the reader of the loaded tree gives.
  const std::string read = Outcome([&] { return ReadCanfieldPatient(text); });
  if (!text.empty()) {
    const std::string fromTree = Outcome([&] {
      const XmlDomNodePtr root = LoadXmlDocument(text)->documentElement();
      return root ? ReadCanfieldPatient(*root) : CCanfieldPatient();
    });
    if (read != fromTree)
      abort();
  }
  const std::string masked = MaskSsnForLog(text);
  if (!HidesOnlyMore(masked, MaskSsnForLog(masked)))
    abort();
  for (const size_t cut : {size_t{0}, size / 2, size_t{512}}) {
    if (MaskSsnForLog(text, cut) != masked.substr(0, cut))
      abort();
  }
  return 0;
}
