// Fuzz target: the patient form's reader on the text a save request carries, and the masking of that text for logs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "libraries/zqcanfieldlinklib/canfieldrecords.h"
#include "platform/com/comerror.h"
#include "platform/mfc/cexception.h"

// Input: the "patientInformation" text as the peer sent it. A text that does
// not read throws (CZqException or _com_error); nothing else may escape.
// The mask must be stable: masking again changes nothing, and a cut excerpt is
// the start of the whole masked text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    const CCanfieldPatient patient = ReadCanfieldPatient(text);
    (void)WritePatientRecordXml(patient);
  } catch (const CException&) {
  } catch (const _com_error&) {
  }
  const std::string masked = MaskSsnForLog(text);
  if (MaskSsnForLog(masked) != masked)
    abort();
  for (const size_t cut : {size_t{0}, size / 2, size_t{512}}) {
    if (MaskSsnForLog(text, cut) != masked.substr(0, cut))
      abort();
  }
  return 0;
}
