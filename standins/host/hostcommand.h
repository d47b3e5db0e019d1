// The host stand-in's command line and how it shows the typed answer of a call.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// What one run of the host does.
struct HostCommand {
  enum class Kind { Test, TestSilent, Call, App };
  Kind kind = Kind::Test;
  // For a call: the namespace of the method element, the method and its
  // name/value pairs in the order given.
  std::string namespaceUri;
  std::string method;
  std::vector<std::pair<std::string, std::string>> parameters;

  // For "app": which application, the operation (method stays empty) and
  // the options. parameters holds the operation's name/value pairs.
  enum class App { Word, Imaging };
  App app = App::Word;
  std::string operation;
  // The save-file dialog's answer: a path, or nothing for a cancelled dialog.
  std::optional<std::string> saveAs;
  std::string cacheFolder;
  std::optional<std::string> database;  // nothing: the default shared-property database
  // --wait-for-save: how long an operation that leaves Word open waits for
  // the document's save-back (savebackwait.h); 0: it does not wait.
  int waitForSaveSeconds = 0;
};

// The most name/value pairs one call passes: the call takes them as a fixed
// list of arguments, padded with nulls after the last.
inline constexpr size_t kMaxCallParameters = 16;

// Reads "test", "test-silent", "call [--ns word|imaging|URI] METHOD
// [name=value ...]" or "app word|imaging [options] OPERATION [name=value ...]"
// (arguments without the program's name); an "app" operation's names and
// values are checked against its table (hostapp.h), and each option is given
// once. On a malformed line, nothing and the reason in error.
std::optional<HostCommand> ParseHostCommand(const std::vector<std::string>& arguments, std::string& error);

// --ns's value: "word" and "imaging" name the system's two request
// namespaces, a URI with a scheme ("urn:x", "http://...") is used as it
// stands. Anything else gives nothing and the reason in error, with the
// close name suggested (letter case aside, at most two letters off).
std::optional<std::string> NamespaceUriOf(const std::string& ns, std::string& error);

// The usage text shown with a malformed line.
std::string HostUsage();

// The type of the value the call client builds for a method's answer element.
enum class AnswerType {
  Unknown,        // a method the system does not have: its answer is not decoded
  None,           // the answer only writes a file (CreateNewDocument)
  Bool,           // int, 1 or 0
  Text,           // std::string
  SortedStrings,  // CStringSortedArrayNoCase
  Strings,        // std::vector<std::string>
  Patient,        // CCanfieldPatient
  Patients,       // std::vector<CCanfieldPatient>
  Images,         // std::vector<CCanfieldPatientImage>
  LinkInfo,       // LegacyReturnInfo
};

// The answer type of method's answer element, by the system's catalogue of
// Word and imaging methods.
AnswerType AnswerTypeOfMethod(const std::string& method);

// The value as the host prints it, each line ending in "\n": "aborted" for an
// aborted call, "empty" for no value; a bool as "true" or "false"; a text as
// it is; lists one entry a line; records one "Field=value" line per field,
// records of a list separated by an empty line. A value of a method the host
// does not know is described, not read.
std::string FormatAnswer(AnswerType type, const std::shared_ptr<void>& value, bool aborted);

// A patient's record as FormatAnswer prints it: one "Field=value" line per field.
struct CCanfieldPatient;
std::string FormatPatientRecord(const CCanfieldPatient& patient);
