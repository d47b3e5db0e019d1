// Reading the imaging SDK stand-in's scenario file.
#include "platform/imagingsdk/scenariofile.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/registry/standin.h"

namespace ImagingSdk {

namespace {

// Cap on the length of free text: patient ids, text fields, thumbnail ids and whole open and fail
// values.
constexpr size_t kMaxTextSize = 4096;
// Largest thumbnail width or height, so a side of 20001 is refused.
constexpr LONG kMaxSide = 20000;

// Decimal digits, or "0x" and up to eight hex digits; a leading "-" for
// decimals when negative allows it.
bool ParseNumber(const std::string& text, bool negative, int64_t min, int64_t max, int64_t* value) {
  // Both readings land in a 64-bit result, so the range check sees the true value. "0x80004005"
  // becomes a negative 32-bit value and passes only where min allows negatives. A decimal such as
  // 10000 fails a 9999 limit rather than being cut down.
  int64_t result = 0;
  uint32_t pattern = 0;
  if (ReadScenarioHex(text, &pattern)) {
    // A hex value is a 32-bit pattern: codes and kinds read as signed.
    result = static_cast<int32_t>(pattern);
  } else {
    // What is not a whole hex value is read as decimal, where its "x" fails.
    const bool minus = negative && !text.empty() && text[0] == '-';
    if (!ReadScenarioDigits(std::string_view(text).substr(minus ? 1 : 0), 10, &result))
      return false;
    if (minus)
      result = -result;
  }
  if (result < min || result > max)
    return false;
  *value = result;
  return true;
}

// A decimal minus sign is let through only when the range itself reaches below zero. So
// "nextPatientId=-1" with min 0 is refused, while "thumbnailCount=-1" with min -1 reads as -1.
bool ParseLong(const std::string& text, int64_t min, int64_t max, LONG* value) {
  int64_t result = 0;
  if (!ParseNumber(text, min < 0, min, max, &result))
    return false;
  *value = static_cast<LONG>(result);
  return true;
}

// Never accepts a decimal minus sign. A negative value can only come from hex, which every range
// used with this function then refuses, so a fail line with nth -1 is refused.
bool ParseInt(const std::string& text, int64_t min, int64_t max, int* value) {
  int64_t result = 0;
  if (!ParseNumber(text, false, min, max, &result))
    return false;
  *value = static_cast<int>(result);
  return true;
}

// Codes must be hex, so "open=80004005" and a fail line with E_FAIL are refused. The 32-bit
// pattern is stored as it is: 0x80004005 gives E_FAIL and 0x00000001 gives S_FALSE.
bool ParseCode(const std::string& text, HRESULT* code) {
  uint32_t pattern = 0;
  if (!ReadScenarioHex(text, &pattern))
    return false;
  *code = static_cast<HRESULT>(pattern);
  return true;
}

// "major.minor", each 0 to 9999.
bool ParseVersion(const std::string& text, LONG* major, LONG* minor) {
  // Splits at the first dot. "5.12" gives 5 and 12, "6" has no dot, and in "1.x" the minor part is
  // not a number.
  const size_t dot = text.find('.');
  return dot != std::string::npos && ParseLong(text.substr(0, dot), 0, 9999, major) &&
         ParseLong(text.substr(dot + 1), 0, 9999, minor);
}

// A finite decimal date between -657434 and 2958465 (the years 100 to 9999).
bool ParseDate(const std::string& text, DATE* date) {
  // The length and character checks refuse forms strtod would otherwise take, such as "1e5",
  // infinity or hex. end must also reach the last character, so "1.2.3" stops early and is
  // refused.
  if (text.empty() || text.size() > 32)
    return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-'))
      return false;
  }
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size() || !std::isfinite(value) || value < -657434.0 || value > 2958465.0)
    return false;
  *date = value;
  return true;
}

// Reads up to most+1 words so callers can spot one word too many. Words("T 640 480 32 x", 4)
// returns five, and a caller demanding exactly four refuses it.
std::vector<std::string> Words(const std::string& text, size_t most) {
  std::istringstream in(text);
  std::vector<std::string> words;
  std::string word;
  while (words.size() <= most && in >> word)
    words.push_back(word);
  return words;
}

// Callers must have checked the word count, because words[first] to words[first + 2] are read
// without bounds checks. The 16 to 32 range refuses 8, and the last test narrows what remains to
// 16, 24 or 32, refusing a value such as 20.
bool ParseThumbnail(const std::vector<std::string>& words, size_t first, ThumbnailData* thumbnail) {
  return ParseLong(words[first], 1, kMaxSide, &thumbnail->width) &&
         ParseLong(words[first + 1], 1, kMaxSide, &thumbnail->height) &&
         ParseInt(words[first + 2], 16, 32, &thumbnail->depth) &&
         (thumbnail->depth == 16 || thumbnail->depth == 24 || thumbnail->depth == 32);
}

// "fail=<Class.Member or *> <nth> <code> <exception or -> [<description>]".
bool ParseFailure(const std::string& value, InjectedFailure* failure) {
  // All four leading words are required, so "Patient.Save 1 0x1" stops after three and is refused.
  std::istringstream in(value);
  std::string member, nth, code, exception;
  if (!(in >> member >> nth >> code >> exception))
    return false;
  std::string description;
  // The rest of the line, with its leading blanks dropped, is the optional description: "...
  // CZqException Disk full" gives "Disk full".
  std::getline(in, description);
  const size_t start = description.find_first_not_of(' ');
  description = start == std::string::npos ? std::string() : description.substr(start);
  // "*" and "-" are stored as empty strings, the form the server matches as any member and no
  // exception.
  failure->member = member == "*" ? std::string() : member;
  failure->exception = exception == "-" ? std::string() : exception;
  failure->description = description;
  // Every failure read from a file reports ImagingSdk as its source.
  failure->source = "ImagingSdk";
  // Fields are filled before these checks, so a false return leaves a half-filled failure, which
  // the caller discards along with the rest of the parse.
  return member.size() <= 128 && exception.size() <= 128 && ParseInt(nth, 0, 1000000, &failure->nth) &&
         ParseCode(code, &failure->code);
}

bool ParseReturn(const std::string& value, ReturnRule* rule) {
  // Asking for at most three words returns four when there is an extra one, so size 3 means
  // exactly three. "PatientList.Item" on its own gives one word and is refused.
  const std::vector<std::string> words = Words(value, 3);
  if (words.size() != 3 || words[0].size() > 128 || !ParseInt(words[1], 0, 1000000, &rule->nth))
    return false;
  rule->member = words[0];
  if (words[2] == "object")
    rule->form = ReturnForm::Object;
  else if (words[2] == "none")
    rule->form = ReturnForm::None;
  else if (words[2] == "stranger")
    rule->form = ReturnForm::Stranger;
  else
    return false;
  return true;
}

// A text field of the latest patient, or null for a name that is none.
std::string* TextField(PatientData& patient, const std::string& name) {
  if (name == "lastName")
    return &patient.lastName;
  if (name == "firstName")
    return &patient.firstName;
  if (name == "mi")
    return &patient.mi;
  if (name == "address1")
    return &patient.address1;
  if (name == "address2")
    return &patient.address2;
  if (name == "city")
    return &patient.city;
  if (name == "state")
    return &patient.state;
  if (name == "postalCode")
    return &patient.postalCode;
  if (name == "phone")
    return &patient.phone;
  if (name == "phone2")
    return &patient.phone2;
  if (name == "gender")
    return &patient.gender;
  if (name == "altId")
    return &patient.altId;
  if (name == "ssn")
    return &patient.ssn;
  if (name == "primaryThumbnail")
    return &patient.primaryThumbnailId;
  return nullptr;
}

// Patient-level names that are not text fields. Together with TextField's names they are every
// name refused before the first patient.
bool IsPatientField(const std::string& name) {
  return name == "dob" || name == "dateCreated" || name == "thumbnailCount" || name == "save" || name == "thumbnail" ||
         name == "thumbnails";
}

}  // namespace

// Everything is read into a local Scenario and moved to *scenario only after the whole text is
// accepted, so a refusal leaves the caller's scenario untouched.
bool ParseScenarioFile(const std::string& text, Scenario* scenario, ScenarioRefusal* refusal) {
  Scenario parsed;
  size_t thumbnailTotal = 0;
  std::string why;  // a better reason than the reader's, when there is one
  // Called for each setting; a false return refuses the file at that line.
  const auto setting = [&](const std::string& name, const std::string& value) {
    PatientData probe;
    // probe is a throwaway patient, used only to ask TextField whether name is a patient field.
    // This guard is what keeps patient non-null in every branch below that writes through it.
    if ((TextField(probe, name) || IsPatientField(name)) && parsed.patients.empty()) {
      why = "\"" + name + "\" comes before any \"patient=\" line";
      return false;
    }
    PatientData* patient = parsed.patients.empty() ? nullptr : &parsed.patients.back();
    bool ok = true;
    if (name == "mirrorVersion") {
      ok = ParseVersion(value, &parsed.mirrorMajorVersion, &parsed.mirrorMinorVersion);
    } else if (name == "sdkVersion") {
      ok = ParseVersion(value, &parsed.sdkMajorVersion, &parsed.sdkMinorVersion);
    } else if (name == "readyKinds") {
      const std::vector<std::string> words = Words(value, 64);
      // Cleared first, so a later readyKinds line replaces an earlier one and an empty value
      // leaves the list empty.
      parsed.readyKinds.clear();
      // For a list that is too long, Words returns 65 words, which fails this check.
      ok = words.size() <= 64;
      for (size_t i = 0; ok && i < words.size(); ++i) {
        LONG kind = 0;
        ok = ParseLong(words[i], INT32_MIN, INT32_MAX, &kind);
        parsed.readyKinds.push_back(kind);
      }
    } else if (name == "open") {
      const size_t blank = value.find(' ');
      // Without a blank the whole value is the code and the description stays empty, since
      // substr(0, npos) is the whole string.
      ok = ParseCode(value.substr(0, blank), &parsed.openResult) && value.size() <= kMaxTextSize;
      parsed.openDescription = blank == std::string::npos ? std::string() : value.substr(blank + 1);
    } else if (name == "nextPatientId") {
      ok = ParseLong(value, 0, 2000000000, &parsed.nextPatientId);
    } else if (name == "today") {
      ok = ParseDate(value, &parsed.today);
    } else if (name == "patient") {
      // The limit is checked before the push. The value becomes the id even when empty, so
      // "patient=" starts a patient whose id is "".
      ok = parsed.patients.size() < kMaxScenarioPatients && value.size() <= kMaxTextSize;
      PatientData added;
      added.id = value;
      parsed.patients.push_back(std::move(added));
    } else if (std::string* field = patient ? TextField(*patient, name) : nullptr) {
      ok = value.size() <= kMaxTextSize;
      *field = value;
    } else if (name == "dob") {
      ok = ParseDate(value, &patient->dob);
    } else if (name == "dateCreated") {
      ok = ParseDate(value, &patient->dateCreated);
    } else if (name == "thumbnailCount") {
      ok = ParseLong(value, -1, 1000000, &patient->thumbnailCount);
    } else if (name == "save") {
      ok = ParseCode(value, &patient->saveResult);
    } else if (name == "thumbnail") {
      const std::vector<std::string> words = Words(value, 4);
      ThumbnailData thumbnail;
      // thumbnailTotal counts across all patients and grows only when the earlier tests pass, so
      // the whole file shares one kMaxScenarioThumbnails limit.
      ok = words.size() == 4 && words[0].size() <= kMaxTextSize && ++thumbnailTotal <= kMaxScenarioThumbnails &&
           ParseThumbnail(words, 1, &thumbnail);
      thumbnail.id = ok ? words[0] : std::string();
      patient->thumbnails.push_back(std::move(thumbnail));
    } else if (name == "thumbnails") {
      const std::vector<std::string> words = Words(value, 5);
      int count = 0;
      ThumbnailData thumbnail;
      // The count is added to the shared total only after the words and sizes pass. A count of 0
      // is allowed and adds nothing.
      ok = words.size() == 5 && words[1].size() <= 256 && ParseInt(words[0], 0, 1000, &count) &&
           ParseThumbnail(words, 2, &thumbnail) &&
           (thumbnailTotal += static_cast<size_t>(count)) <= kMaxScenarioThumbnails;
      for (int i = 0; ok && i < count; ++i) {
        char number[16];
        // Ids are the prefix plus a three-digit index, so prefix IMG with count 2 gives IMG000 and
        // IMG001. The cap of 1000 keeps the index within three digits.
        snprintf(number, sizeof number, "%03d", i);
        thumbnail.id = words[1] + number;
        patient->thumbnails.push_back(thumbnail);
      }
    } else if (name == "fail") {
      InjectedFailure failure;
      // The rule limit is checked before the push, so at most kMaxScenarioRules failures are
      // accepted.
      ok = parsed.failures.size() < kMaxScenarioRules && value.size() <= kMaxTextSize && ParseFailure(value, &failure);
      parsed.failures.push_back(std::move(failure));
    } else if (name == "return") {
      ReturnRule rule;
      ok = parsed.returns.size() < kMaxScenarioRules && ParseReturn(value, &rule);
      parsed.returns.push_back(std::move(rule));
    }
    // A name that matched no branch, such as "unknown", keeps ok true and is ignored.
    return ok;
  };
  if (!ReadScenarioSettings(text, kMaxScenarioFileSize, setting, refusal)) {
    // why is set only by the before-any-patient refusal, so other refusals keep the reader's own
    // reason. refusal may be null when the caller does not want one.
    if (refusal != nullptr && !why.empty())
      refusal->reason = why;
    return false;
  }
  *scenario = std::move(parsed);
  return true;
}

}  // namespace ImagingSdk
