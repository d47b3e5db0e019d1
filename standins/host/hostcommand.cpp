// The host stand-in's command line, the method-to-answer-type table and the printing of typed answers.
#include "standins/host/hostcommand.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "libraries/errors/zqformat.h"
#include "libraries/zqcanfieldlinklib/canfieldrecords.h"
#include "libraries/zqwendmarksharedlib/stringsortedarraynocase.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"
#include "platform/gdi/gdi.h"
#include "standins/host/hostapp.h"
#include "standins/host/savebackwait.h"

namespace {

std::string Lines(const std::vector<std::string>& entries) {
  std::string text;
  for (const std::string& entry : entries)
    text += entry + "\n";
  return text;
}

}  // namespace

// Writes the eleven text fields first, from a table of field names and pointers into p, in the
// table's fixed order; the date, gender, identifier and count fields follow in one FormatString
// call. The result always ends in "\n", which RecordList counts on when it joins records.
std::string FormatPatientRecord(const CCanfieldPatient& p) {
  const std::pair<const char*, const std::string*> texts[] = {
      {"ID", &p.ID},       {"LastName", &p.LastName}, {"FirstName", &p.FirstName},
      {"MI", &p.MI},       {"Address1", &p.Address1}, {"Address2", &p.Address2},
      {"City", &p.City},   {"State", &p.State},       {"PostalCode", &p.PostalCode},
      {"Phone", &p.Phone}, {"Phone2", &p.Phone2}};
  std::string text;
  // Each field becomes "Name=value\n" with the value as it stands, so an empty field prints as
  // "Name=" followed by the newline.
  for (const auto& [name, value] : texts)
    text += std::string(name) + "=" + *value + "\n";
  // DOB and DateCreated go through %f, so a DOB of 1.5 prints as "DOB=1.500000" and an unset date
  // as "0.000000"; the string fields need c_str() for the printf-style %s.
  text += FormatString("DOB=%f\nGender=%s\nAltID=%s\nSSN=%s\nDateCreated=%f\nThumbnailCount=%d\n", p.DOB,
                       p.Gender.c_str(), p.AltID.c_str(), p.SSN.c_str(), p.DateCreated, p.ThumbnailCount);
  return text;
}

namespace {

// Prints one image as four "name=value" lines; the bitmap line summarises the handle rather than
// its pixels.
std::string ImageLines(const CCanfieldPatientImage& image) {
  std::string bitmap = "none";
  // Zero-initialised so that nothing from earlier stack contents can reach the printed width,
  // height or depth.
  BITMAP info{};
  // GetObject returns 0 when it cannot describe the handle, and then the text stays "none"; a 3x2
  // 24-bit DIB section gives "3x2, 24 bits".
  if (image.GetBitmap() != nullptr && GetObject(image.GetBitmap(), sizeof info, &info) != 0)
    bitmap = FormatString("%dx%d, %d bits", info.bmWidth, info.bmHeight, info.bmBitsPixel);
  return FormatString("patientID=%s\nthumbnailID=%s\nquality=%d\nbitmap=%s\n", image.patientID.c_str(),
                      image.thumbnailID.c_str(), image.quality, bitmap.c_str());
}

// Joins printed records with one "\n" placed before every record but the first. Each printed
// record already ends in "\n", so two records come out as lines, an empty line, then lines. An
// empty vector gives "".
template <typename Record, typename Print>
std::string RecordList(const std::vector<Record>& records, Print print) {
  std::string text;
  for (size_t i = 0; i < records.size(); ++i)
    text += (i > 0 ? "\n" : "") + print(records[i]);
  return text;
}

// --wait-for-save's value: 1 to kMaxSaveBackWaitSeconds, decimal digits only.
bool ParseWaitSeconds(const std::string& text, int* seconds) {
  // Limiting the text to six digits before std::stoi means stoi never meets a sign, a space or a
  // value beyond int, so it cannot throw. "99999999999999999999" fails on length and "1.5" on the
  // digit check, "0" fails on the range. "007" is read as 7. On failure *seconds is left as it
  // was.
  if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const int value = std::stoi(text);
  if (value < 1 || value > kMaxSaveBackWaitSeconds)
    return false;
  *seconds = value;
  return true;
}

// The steps that turn one text into another, each letter changed, added or
// dropped a step.
size_t EditDistance(const std::string& a, const std::string& b) {
  // Levenshtein distance kept in a single row. After pass i, row[j] is the distance from a's first
  // i letters to b's first j letters. Example: "imagng" against "imaging" gives 1, since one
  // letter is added.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j)
    row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // Saves the previous row's column 0 before it is overwritten, because it is the diagonal
    // neighbour of column 1.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      // The three candidates are deleting a letter (the value above, plus one), adding a letter
      // (the value to the left, plus one) and keeping or changing the letter (the diagonal, plus 0
      // on a match, 1 otherwise).
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// A URI with a scheme: letters, digits, "+", "-" or "." after a first
// letter, then ":" and more.
bool HasScheme(const std::string& text) {
  // Only the text before the first ':' is taken as the scheme. "urn:" fails because nothing
  // follows the colon, "1x:a" fails on its first letter, "example.com/ns" fails for want of a
  // colon, and "x-my.ns+1:a" passes.
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size() ||
      !std::isalpha(static_cast<unsigned char>(text[0])))
    return false;
  return std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon),
                     [](unsigned char c) { return std::isalnum(c) || c == '+' || c == '-' || c == '.'; });
}

}  // namespace

// Known names are matched exactly and with letter case, before any URI test; a URI with a scheme
// is returned unchanged. On failure error gets a message naming the value, plus at most one
// suggestion.
std::optional<std::string> NamespaceUriOf(const std::string& ns, std::string& error) {
  static const std::pair<const char*, const char*> names[] = {
      {"word", WordProcessorStubNamespace},
      {"imaging", CanfieldLinkStubNamespace},
  };
  for (const auto& [name, uri] : names) {
    if (ns == name)
      return std::string(uri);
  }
  if (HasScheme(ns))
    return ns;
  // error is written only once no known name and no scheme has matched, so a successful lookup
  // leaves the caller's error untouched.
  error =
      "--ns takes word, imaging or a namespace URI with a scheme (such as urn:... or http://...), not \"" + ns + "\"";
  for (const auto& [name, uri] : names) {
    std::string lowered = ns;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(), [](unsigned char c) { return std::tolower(c); });
    // Letter case is dropped before comparing, so "Word" is 0 away from "word" and gets a
    // suggestion even though the exact match refused it. The break keeps the suggestion to the
    // first close name in table order. An empty value is 4 away from "word" and gets none.
    if (EditDistance(lowered, name) <= 2) {
      error += "; did you mean \"" + std::string(name) + "\"?";
      break;
    }
  }
  return std::nullopt;
}

namespace {

// "app word|imaging [options] OPERATION [name=value ...]".
std::optional<HostCommand> ParseAppCommand(const std::vector<std::string>& arguments, std::string& error) {
  // The order is: the application name at index 1, then option/value pairs for as long as
  // arguments start with "--", then the operation, then name=value pairs, then whole-command
  // checks. The kind is set now, but the command is returned only if every step passes.
  HostCommand command;
  command.kind = HostCommand::Kind::App;
  if (arguments.size() < 2 || (arguments[1] != "word" && arguments[1] != "imaging")) {
    error = "\"app\" needs word or imaging";
    return std::nullopt;
  }
  command.app = arguments[1] == "word" ? HostCommand::App::Word : HostCommand::App::Imaging;
  size_t at = 2;
  struct Option {
    const char* name;
    HostCommand::App app;
  };
  // Each option belongs to one application, so an option of the other application gets the same
  // refusal as an unknown name, as "--cache" under word does.
  static const Option options[] = {
      {"--save-as", HostCommand::App::Word},
      {"--wait-for-save", HostCommand::App::Word},
      {"--cache", HostCommand::App::Imaging},
      {"--database", HostCommand::App::Imaging},
  };
  std::set<std::string> given;
  while (at < arguments.size() && arguments[at].rfind("--", 0) == 0) {
    const std::string& name = arguments[at];
    const Option* option = nullptr;
    for (const Option& o : options) {
      if (name == o.name)
        option = &o;
    }
    if (option == nullptr || option->app != command.app) {
      error = "\"" + name + "\" is no option of \"app " + arguments[1] + "\"";
      return std::nullopt;
    }
    // The set rejects a second use of an option even when both values are the same, and it is
    // checked before the value is read. "--save-as /a --save-as /b" is therefore refused as given
    // twice.
    if (!given.insert(name).second) {
      error = name + " is given twice";
      return std::nullopt;
    }
    // An empty value is refused here, so a saveAs, database or cacheFolder that comes from an
    // option is never empty.
    if (at + 1 >= arguments.size() || arguments[at + 1].empty()) {
      error = name + " needs a value";
      return std::nullopt;
    }
    const std::string& value = arguments[at + 1];
    if (name == "--wait-for-save") {
      if (!ParseWaitSeconds(value, &command.waitForSaveSeconds)) {
        error = FormatString("--wait-for-save needs whole seconds from 1 to %d, not \"%s\"", kMaxSaveBackWaitSeconds,
                             value.c_str());
        return std::nullopt;
      }
    } else if (name == "--save-as")
      command.saveAs = value;
    else if (name == "--cache")
      command.cacheFolder = value;
    else
      command.database = value;
    // Each option uses up two arguments, its name and its value. The loop ends at the first
    // argument not starting with "--", so an option written after the operation is later read as a
    // malformed pair.
    at += 2;
  }
  if (at >= arguments.size()) {
    error = "no operation given";
    return std::nullopt;
  }
  command.operation = arguments[at++];
  const AppOperation* operation = FindAppOperation(command.app, command.operation);
  if (operation == nullptr) {
    error = "\"" + arguments[1] + "\" has no operation \"" + command.operation + "\"";
    return std::nullopt;
  }
  // The text is split at the first '=', so "tempFile=a=1" keeps the value "a=1". Repeated names
  // are kept in order, and whether a repeat is allowed is left to CheckAppParameters.
  for (; at < arguments.size(); ++at) {
    const std::string& pair = arguments[at];
    const size_t equals = pair.find('=');
    if (equals == std::string::npos || equals == 0) {
      error = "\"" + pair + "\" is not name=value";
      return std::nullopt;
    }
    command.parameters.emplace_back(pair.substr(0, equals), pair.substr(equals + 1));
  }
  // An empty string from CheckAppParameters means the parameters passed. The --cache requirement
  // is tested only after that, so a missing required parameter is reported before a missing cache
  // folder.
  error = CheckAppParameters(*operation, command.parameters);
  if (error.empty() && operation->needsCache && command.cacheFolder.empty())
    error = command.operation + " needs --cache FOLDER";
  if (!error.empty())
    return std::nullopt;
  // This runs last because SavedBackPath reads the finished command, including its operation,
  // parameters and saveAs. No value means the operation has no file to watch, and an empty one
  // means its path parameter was given empty.
  if (command.waitForSaveSeconds != 0) {
    const std::optional<std::string> watched = SavedBackPath(command);
    if (!watched) {
      error = "--wait-for-save needs OpenDocument, OpenTemplate or CreateTemplate with --save-as";
      return std::nullopt;
    }
    // The save-back is written to the path sent: with none, there is no file to wait for.
    if (watched->empty()) {
      // The message names templatePath= for OpenTemplate and filePath= for every other operation.
      error = "--wait-for-save needs the document's path, but " +
              std::string(command.operation == "OpenTemplate" ? "templatePath=" : "filePath=") + " is empty";
      return std::nullopt;
    }
  }
  return command;
}

}  // namespace

// The "at most 16 pairs" in this text is written out by hand, so it has to follow any change to
// kMaxCallParameters.
std::string HostUsage() {
  return "usage: zq-host test\n"
         "       zq-host test-silent\n"
         "       zq-host call [--ns word|imaging|URI] METHOD [name=value ...]   (at most 16 pairs)\n"
         "       zq-host app word [--save-as PATH] [--wait-for-save SECONDS] OPERATION [name=value ...]\n"
         "       zq-host app imaging [--cache FOLDER] [--database CONNECTION] OPERATION [name=value ...]\n";
}

std::optional<HostCommand> ParseHostCommand(const std::vector<std::string>& arguments, std::string& error) {
  // error is cleared first, so after a successful parse it is empty whichever branch returned.
  error.clear();
  HostCommand command;
  if (arguments.empty()) {
    error = "no command given";
    return std::nullopt;
  }
  const std::string& verb = arguments[0];
  if (verb == "test" || verb == "test-silent") {
    if (arguments.size() != 1) {
      error = "\"" + verb + "\" takes no arguments";
      return std::nullopt;
    }
    command.kind = verb == "test" ? HostCommand::Kind::Test : HostCommand::Kind::TestSilent;
    return command;
  }
  if (verb == "app")
    return ParseAppCommand(arguments, error);
  if (verb != "call") {
    error = "unknown command \"" + verb + "\"";
    return std::nullopt;
  }
  command.kind = HostCommand::Kind::Call;
  // Without --ns a call goes to the Word namespace; test commands leave namespaceUri empty.
  command.namespaceUri = WordProcessorStubNamespace;
  size_t at = 1;
  if (at < arguments.size() && arguments[at] == "--ns") {
    if (at + 1 >= arguments.size()) {
      error = "--ns needs word, imaging or a namespace URI";
      return std::nullopt;
    }
    const std::optional<std::string> uri = NamespaceUriOf(arguments[at + 1], error);
    if (!uri)
      return std::nullopt;
    command.namespaceUri = *uri;
    at += 2;
  }
  // Only one --ns is read, at index 1, so a second one straight after it is caught here rather
  // than taken as the method.
  if (at < arguments.size() && arguments[at] == "--ns") {
    error = "--ns is given twice";
    return std::nullopt;
  }
  if (at >= arguments.size() || arguments[at].empty()) {
    error = "no method given";
    return std::nullopt;
  }
  // Any dashed word in the method's place is refused, so a misspelt option such as "--nss" or "-v"
  // is not sent as a method name.
  if (arguments[at][0] == '-') {
    error = "\"" + arguments[at] + "\" is no option of \"call\" (it takes --ns before the method)";
    return std::nullopt;
  }
  command.method = arguments[at++];
  for (; at < arguments.size(); ++at) {
    const std::string& pair = arguments[at];
    if (pair == "--ns") {
      error = "--ns goes before the method";
      return std::nullopt;
    }
    // The text is split at the first '=', so "documentFilePath=C:\a=b.doc" keeps "C:\a=b.doc" as
    // its value, and "documentBytes=" gives an empty value, which is allowed.
    const size_t equals = pair.find('=');
    // An empty name would end the call's list of pairs early.
    if (equals == std::string::npos || equals == 0) {
      error = "\"" + pair + "\" is not name=value";
      return std::nullopt;
    }
    command.parameters.emplace_back(pair.substr(0, equals), pair.substr(equals + 1));
  }
  // The count is checked after every pair has been read, so a malformed pair anywhere is reported
  // before an over-long list; 16 pairs pass and 17 do not.
  if (command.parameters.size() > kMaxCallParameters) {
    error = FormatString("at most %zu name=value pairs", kMaxCallParameters);
    return std::nullopt;
  }
  return command;
}

AnswerType AnswerTypeOfMethod(const std::string& method) {
  // A function-local static, built on first use, that maps each method name to the type of value
  // its answer is decoded into.
  static const std::map<std::string, AnswerType> table = {
      // Word: OpenDocumentResponse, OpenTemplateResponse, CreateTemplateResponse, ...
      {"OpenDocument", AnswerType::Bool},
      {"OpenTemplate", AnswerType::Bool},
      {"CreateTemplate", AnswerType::Bool},
      {"GetAllDocumentText", AnswerType::Text},
      {"CreateNewDocument", AnswerType::None},
      {"Merge", AnswerType::Bool},
      {"PrintFile", AnswerType::Bool},
      {"LoadTemplateMergeFields", AnswerType::SortedStrings},
      {"LaunchUrl", AnswerType::Bool},
      {"CheckMSWordInstalled", AnswerType::Bool},  // answered as MSWordInstalledResponse
      // Imaging: the answer element drops the "ZqCanfieldApp_" or "ZqCanfieldPatient_" prefix.
      {"ZqCanfieldApp_CreateCanfieldPatient", AnswerType::Patient},
      {"ZqCanfieldApp_Initialize", AnswerType::Bool},
      {"ZqCanfieldApp_IsLinkCompatible", AnswerType::LinkInfo},
      {"ZqCanfieldApp_GetLegacySetting", AnswerType::Bool},
      {"ZqCanfieldApp_ShowMirror", AnswerType::Bool},
      {"ZqCanfieldApp_OpenMirror", AnswerType::Bool},
      {"ZqCanfieldApp_CloseMirror", AnswerType::Bool},
      {"ZqCanfieldApp_OpenChart", AnswerType::Bool},
      {"ZqCanfieldApp_GetPatient", AnswerType::Patient},
      {"ZqCanfieldApp_GetPatientList", AnswerType::Patients},
      {"ZqCanfieldPatient_LoadThumbnails", AnswerType::Strings},
      {"ZqCanfieldPatient_LoadThumbnail", AnswerType::Text},
      {"ZqCanfieldPatient_LoadPrimaryThumbnail", AnswerType::Text},
      {"ZqCanfieldPatient_SavePatient", AnswerType::Bool},
      {"ZqCanfieldPatient_LoadPatient", AnswerType::Patient},
      {"ZqCanfieldPatient_LoadAllImages", AnswerType::Images},
  };
  const auto found = table.find(method);
  // The lookup is exact and keeps letter case, so "opendocument" or any method not listed gives
  // Unknown.
  return found != table.end() ? found->second : AnswerType::Unknown;
}

std::string FormatAnswer(AnswerType type, const std::shared_ptr<void>& value, bool aborted) {
  // An aborted call prints "aborted" even when a value came with it, and this test comes before
  // the test for a missing value.
  if (aborted)
    return "aborted\n";
  if (!value)
    return "empty\n";
  // The casts assume that value points at the C++ type AnswerType names, as listed in the header,
  // and nothing here checks it.
  switch (type) {
    case AnswerType::Bool:
      // A Bool answer is held as an int, and any value other than 0 prints as true.
      return *std::static_pointer_cast<int>(value) != 0 ? "true\n" : "false\n";
    case AnswerType::Text:
      return *std::static_pointer_cast<std::string>(value) + "\n";
    case AnswerType::SortedStrings: {
      // The entries are printed in the order the array holds them.
      const auto& set = *std::static_pointer_cast<CStringSortedArrayNoCase>(value);
      std::vector<std::string> entries;
      for (int i = 0; i < set.GetSize(); ++i)
        entries.push_back(set[i]);
      return Lines(entries);
    }
    case AnswerType::Strings:
      // List entries are printed in the order given, without sorting: {"b", "a"} gives "b\na\n",
      // and an empty list gives "".
      return Lines(*std::static_pointer_cast<std::vector<std::string>>(value));
    case AnswerType::Patient:
      return FormatPatientRecord(*std::static_pointer_cast<CCanfieldPatient>(value));
    case AnswerType::Patients:
      return RecordList(*std::static_pointer_cast<std::vector<CCanfieldPatient>>(value), FormatPatientRecord);
    case AnswerType::Images:
      return RecordList(*std::static_pointer_cast<std::vector<CCanfieldPatientImage>>(value), ImageLines);
    case AnswerType::LinkInfo: {
      const auto& info = *std::static_pointer_cast<LegacyReturnInfo>(value);
      return FormatString("Message=%s\nMajorVersion=%d\nMinorVersion=%d\nIsCompatible=%s\n", info.Message.c_str(),
                          info.MajorVersion, info.MinorVersion, info.IsCompatible ? "true" : "false");
    }
    // None lands here together with Unknown, so a value given for a None method is described, not
    // printed.
    case AnswerType::None:
    case AnswerType::Unknown:
      break;
  }
  // The value's type is not known here, so it is not read.
  return "a value of a type this host does not read\n";
}
