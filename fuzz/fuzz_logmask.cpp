// Fuzz target: the log mask on patient texts whose SSN element the readers accept, alone and inside a SOAP text.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "libraries/errors/logmask.h"
#include "libraries/errors/zqexception.h"
#include "libraries/zqcanfieldlinklib/canfieldrecords.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapcallinfo.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"
#include "platform/com/comerror.h"
#include "platform/mfc/cexception.h"

namespace {

// The canary: characters that nothing else in the generated texts holds.
constexpr char kCanary[] = "~|";

// The input's bytes as a series of choices; an input used up chooses 0.
class Choices {
 public:
  Choices(const uint8_t* data, size_t size) : data(data), size(size) {}
  size_t Next(size_t among) { return at < size ? data[at++] % among : 0; }
  // A choice among more than a byte tells apart: two bytes, low one first.
  size_t NextWide(size_t among) {
    const size_t low = Next(256);
    return (low + 256 * Next(256)) % among;
  }
  bool More() const { return at < size; }

 private:
  const uint8_t* data;
  size_t size;
  size_t at = 0;
};

// "SSN" in a letter case the input picks, with a prefix or none.
std::string SsnName(Choices& choices, bool prefixed) {
  std::string name = prefixed ? "p:" : "";
  for (const char c : std::string("SSN"))
    name += choices.Next(2) ? c : static_cast<char>(c + 32);
  return name;
}

// Attributes and blanks an opening tag may hold after its name.
std::string Attributes(Choices& choices) {
  static const char* const kPieces[] = {" a=\"/>\"", " b='>'", "\n", " c=\"&gt;&lt;/SSN&gt;\"", "\t", " d=''"};
  std::string text;
  for (size_t n = choices.Next(3); n > 0; --n)
    text += kPieces[choices.Next(std::size(kPieces))];
  return text;
}

// The content of an SSN element: the canary between the pieces the input picks.
std::string Content(Choices& choices, const std::string& name, int depth) {
  std::string text = kCanary;
  for (size_t n = choices.Next(5); n > 0; --n) {
    switch (choices.Next(9)) {
      case 0:
        text += "<!-- </" + name + "> -->";
        break;
      case 1:
        text += "<![CDATA[</" + name + ">" + kCanary + "]]>";
        break;
      case 2:
        text += "<?pi </" + name + ">?>";
        break;
      case 3:
        text += "&lt;/" + name + "&gt;";
        break;
      case 4:
        text += "&#60;/" + name + "&#x3e;";
        break;
      case 5:
        text += "<b>" + std::string(kCanary) + "</b>";
        break;
      case 6:
        if (depth < 2)
          text += "<" + name + ">" + Content(choices, name, depth + 1) + "</" + name + ">";
        break;
      case 7:
        text += "&amp;lt;/" + name + "&amp;gt;";
        break;
      default:
        break;
    }
    text += kCanary;
  }
  return text;
}

// A patient text with one SSN element among other fields.
std::string PatientText(Choices& choices) {
  const bool prefixed = choices.Next(3) == 0;
  const std::string name = SsnName(choices, prefixed);
  std::string text = prefixed ? "<patient xmlns:p=\"urn:p\">" : "<patient>";
  text += "<ID>" + std::string(choices.Next(40), '4') + "</ID>";
  if (choices.Next(2))
    text += "<LastName>" + std::string(choices.Next(200), 'x') + "</LastName>";
  text += "<" + name + Attributes(choices) + ">" + Content(choices, name, 0) + "</" + name +
          std::string(choices.Next(2), ' ') + ">";
  if (choices.Next(2))
    text += "<City>Hill</City>";
  return text + "</patient>";
}

// The SOAP text of a save request carrying patient, spelled as the input
// picks: escaped by the envelope writer, with '<' and '>' re-spelled by
// character references or '>' raw, or whole inside a CDATA section.
std::string SoapText(Choices& choices, const std::string& patient) {
  std::string soap = BuildSoapEnvelope(CanfieldLinkStubNamespace, "ZqCanfieldPatient_SavePatient", "patientInformation",
                                       "\x01", nullptr);
  const size_t at = soap.find('\x01');
  std::string value;
  if (choices.Next(4) == 0 && patient.find("]]>") == std::string::npos) {
    value = "<![CDATA[" + patient + "]]>";
  } else {
    for (const char c : patient) {
      if (c == '<') {
        static const char* const kLess[] = {"&lt;", "&#60;", "&#x3c;", "&#x003C;"};
        value += kLess[choices.Next(std::size(kLess))];
      } else if (c == '>') {
        static const char* const kGreater[] = {"&gt;", ">", "&#62;", "&#x3E;"};
        value += kGreater[choices.Next(std::size(kGreater))];
      } else if (c == '&') {
        value += choices.Next(2) ? "&amp;" : "&#38;";
      } else if (c == '"') {
        value += "&quot;";
      } else {
        value += c;
      }
    }
  }
  return soap.replace(at, 1, value);
}

// The canary shows in none of the text's excerpts: at one cut, which the
// input picks from just before the canary's first character to well past its
// last (where the SSN element's markup is), one of two ways, as the input
// picks: the text masked whole shows no canary and the text masked and cut
// there is that mask cut there, or the text cut first (as a text someone else
// cut) shows no canary. Inputs that differ only in their picks try every cut
// around the element both ways; the first costs two masks, the second one.
void CheckMasked(Choices& choices, const std::string& text) {
  const size_t first = text.find_first_of(kCanary);
  const size_t last = std::min(text.find_last_of(kCanary) + 64, text.size());
  const size_t at = first + choices.NextWide(last - first + 1);
  if (choices.Next(2) == 0) {
    const std::string masked = MaskSsnForLog(text);
    if (masked.find_first_of(kCanary) != std::string::npos || MaskSsnForLog(text, at) != masked.substr(0, at))
      abort();
  } else if (MaskSsnForLog(text.substr(0, at)).find_first_of(kCanary) != std::string::npos) {
    abort();
  }
}

}  // namespace

// Input: choices that build a patient text and the SOAP text of its save
// request. Only a patient text the reader takes with the canary in its SSN
// counts, and only a SOAP text whose parameter reads back as that text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Choices choices(data, size);
  const std::string patient = PatientText(choices);
  try {
    if (ReadCanfieldPatient(patient).SSN.find_first_of(kCanary) == std::string::npos)
      return 0;
  } catch (const CException&) {
    return 0;
  } catch (const _com_error&) {
    return 0;
  }
  // The SOAP text that carries the patient text (also where the input is used
  // up), or the patient text itself, as the input picks.
  if (choices.Next(2) == 1) {
    CheckMasked(choices, patient);
    return 0;
  }
  const std::string soap = SoapText(choices, patient);
  try {
    const SoapCallInfo call = ZqVirtualChannel::GetSoapCallInfo(ZqVirtualChannel::LoadSoapXml(soap, 1u << 20));
    if (ZqVirtualChannel::GetSoapParameter(call.parameters, "patientInformation") != patient)
      return 0;
  } catch (const CException&) {
    return 0;
  } catch (const _com_error&) {
    return 0;
  }
  CheckMasked(choices, soap);
  return 0;
}
