// zq-host's help: the text of --help, built from the operations' table and the worker's request catalogue.
#include "standins/host/hosthelp.h"

#include <algorithm>
#include <cctype>

#include "nonreleased/zqtsaddin/zqtsaddinstub/requestcatalogue.h"
#include "standins/host/hostapp.h"
#include "standins/host/hostcommand.h"

namespace {

using ZqVirtualChannel::RequestCatalogue;
using ZqVirtualChannel::RequestDescription;
using ZqVirtualChannel::RequestFamily;

// Gives the placeholder written after "=" for a parameter's value type. Text gets nothing, so a
// text parameter reads "name=". The return after the switch covers a value outside the listed
// cases.
const char* ValueForm(AppValue value) {
  switch (value) {
    case AppValue::Text:
      return "";
    case AppValue::Bool:
      return "true|false";
    case AppValue::Number:
      return "N";
    case AppValue::Real:
      return "X.Y";
    case AppValue::Target:
      return "mtNewDocument|mtEMail";
  }
  return "";
}

// "name=FORM", bracketed when it may be left out, "..." when it repeats.
std::string ParameterForm(const AppParameter& parameter) {
  // " ..." is added before the brackets, so it sits inside them. For example, an optional
  // repeatable text parameter tempFile becomes "[tempFile= ...]", and an optional Number flags
  // becomes "[flags=N]".
  std::string form = std::string(parameter.name) + "=" + ValueForm(parameter.value);
  if (parameter.repeatable)
    form += " ...";
  return parameter.required ? form : "[" + form + "]";
}

// The first skipped parameters are left out of the line. Patient operations drop the patient's
// two, which their section heading already shows. An operation that needs the cache gets a note
// after its parameters.
std::string OperationLine(const AppOperation& operation, size_t skipped) {
  std::string line = "  " + operation.name;
  for (size_t i = skipped; i < operation.parameters.size(); ++i)
    line += " " + ParameterForm(operation.parameters[i]);
  if (operation.needsCache)
    line += "   (needs --cache)";
  return line + "\n";
}

// Every patient operation starts with the same two parameters.
constexpr size_t kPatientParameters = 2;

// Walks the whole operations' table in its own order and keeps each operation of the given app and
// patient kind, one line each.
std::string OperationsOf(HostCommand::App app, bool onPatient) {
  std::string text;
  for (const AppOperation& operation : AppOperations()) {
    if (operation.app == app && operation.onPatient == onPatient)
      text += OperationLine(operation, onPatient ? kPatientParameters : 0);
  }
  return text;
}

// Gives one line for each catalogue row of the family, in catalogue order. Each parameter is
// written bare as "name=", because the catalogue gives only names and no value types. For example:
// "  OpenDocument documentFilePath= documentBytes=".
std::string MethodsOf(RequestFamily family) {
  std::string text;
  for (const RequestDescription& request : RequestCatalogue()) {
    if (request.family != family)
      continue;
    text += std::string("  ") + request.method;
    for (const char* parameter : request.parameters)
      text += std::string(" ") + parameter + "=";
    text += "\n";
  }
  return text;
}

// Takes a copy and lowers it byte by byte. The unsigned char lambda keeps tolower's argument in
// range for bytes above 127.
std::string Lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

// error is cleared first, so None and Help leave it empty. Only the first "--help" or "-h" counts,
// and only when it is the last argument. For {"--help", "--help"}, the first one has a successor,
// so the result is Malformed. Arguments are compared whole, so "-help" or "text=--help" asks for
// nothing.
HelpRequest FindHelpRequest(const std::vector<std::string>& arguments, std::string& error) {
  error.clear();
  const auto help = std::find_if(arguments.begin(), arguments.end(),
                                 [](const std::string& argument) { return argument == "--help" || argument == "-h"; });
  if (help == arguments.end())
    return HelpRequest::None;
  if (help + 1 == arguments.end())
    return HelpRequest::Help;
  error = *help + " takes nothing after it, not \"" + *(help + 1) + "\" (zq-host --help alone prints the help)";
  return HelpRequest::Malformed;
}

// The order of sections is fixed here. hosthelp_unittest checks that docs/zq-host.md holds this
// exact text, so any change to the table, the catalogue or these headings must be copied there.
std::string HostOperationList() {
  return "app word OPERATION:\n" + OperationsOf(HostCommand::App::Word, false) + "app imaging OPERATION:\n" +
         OperationsOf(HostCommand::App::Imaging, false) +
         "app imaging OPERATION patient=ID [useLegacy=true|false], on the patient GetPatient gives:\n" +
         OperationsOf(HostCommand::App::Imaging, true) +
         "call METHOD, Word methods (--ns word, the default; every parameter may be left out):\n" +
         MethodsOf(RequestFamily::Word) + "call --ns imaging METHOD, imaging methods:\n" +
         MethodsOf(RequestFamily::Imaging);
}

// The adjacent literals join into one. Adding HostUsage()'s std::string makes each later + a
// string append. The list comes last, so the whole of HostOperationList() appears inside the help.
std::string HostHelp() {
  return "zq-host: a stand-in for the host application. It loads the call client library\n"
         "(libZqWTSVirtualChannel.so) as the host does and makes one connection test, one call\n"
         "or one Word or imaging operation over the channel to zqtsaddin-relay and its worker.\n"
         "\n" +
         HostUsage() +
         "       zq-host --help | -h\n"
         "\n"
         "  test, test-silent   the library's connection tests; print 1 or 0\n"
         "  call                one call of METHOD with its name=value pairs; prints the typed answer\n"
         "  app word|imaging    one operation of the forwarding Word or imaging application\n"
         "  --ns                the request's namespace: word (the default), imaging or a URI with a scheme\n"
         "  --save-as PATH      the user's answer to CreateTemplate's save-file dialog (none: cancel)\n"
         "  --wait-for-save S   after OpenDocument, OpenTemplate or CreateTemplate, wait up to S seconds\n"
         "                      for the document's save-back to the path sent; print its path and size\n"
         "  --cache FOLDER      the thumbnail cache's folder, needed by the two image operations\n"
         "  --database TEXT     the ADO connection text of the database holding the caching switch\n"
         "\n"
         "Environment:\n"
         "  XDG_RUNTIME_DIR     the runtime folder (yours, mode 0700) holding the channel's socket ZQTS\n"
         "  ZQ_HOST_LIBRARY     another call client library to load\n"
         "  TMPDIR              the user's private temporary folder is ${TMPDIR:-/tmp}/zq-<uid>/\n"
         "  XDG_DATA_HOME, HOME the application-data folder of the default database\n"
         "  XDG_CONFIG_HOME     the user's registry values (default $HOME/.config)\n"
         "\n"
         "Exit codes:\n"
         "  0  the test gave 1, the call or the operation returned\n"
         "  1  the test gave 0, the call or the operation failed (its error on standard error), or no\n"
         "     save-back came within --wait-for-save's time\n"
         "  2  a malformed command line, or a library that cannot be loaded or lacks an export\n"
         "\n"
         "A method the worker does not serve gets a fault or no answer; without one its call waits until Ctrl-C.\n"
         "\n" +
         HostOperationList();
}

// Returns empty as soon as FindRequest finds a row. Otherwise the lowered name is searched for
// inside each lowered catalogue method, never the reverse. For example, "GetPatient" becomes
// "getpatient", which is inside both ZqCanfieldApp_GetPatient and ZqCanfieldApp_GetPatientList, so
// both are named in catalogue order. "Fax" matches none and points to --help instead.
std::string UnservedMethodHint(const std::string& method) {
  if (ZqVirtualChannel::FindRequest(method) != nullptr)
    return std::string();
  const std::string wanted = Lowered(method);
  std::string similar;
  for (const RequestDescription& request : RequestCatalogue()) {
    if (Lowered(request.method).find(wanted) != std::string::npos)
      similar += (similar.empty() ? "" : ", ") + std::string(request.method);
  }
  std::string hint = "zq-host: the worker serves no method \"" + method + "\"";
  hint += similar.empty() ? " (zq-host --help lists those it serves)" : "; it serves " + similar;
  return hint +
         ". The call is sent as given: the worker may answer it with a fault, or not at all, and then the call "
         "waits (Ctrl-C ends it).\n";
}

// An unserved method returns empty here, since UnservedMethodHint already speaks for it. Names are
// compared exactly, with letter case counting, so "documentbytes" is not "documentBytes".
std::string UnknownParameterHint(const std::string& method,
                                 const std::vector<std::pair<std::string, std::string>>& parameters) {
  const RequestDescription* request = ZqVirtualChannel::FindRequest(method);
  if (request == nullptr)
    return std::string();
  std::string unknown;
  for (const auto& pair : parameters) {
    const std::string& name = pair.first;
    const bool taken = std::any_of(request->parameters.begin(), request->parameters.end(),
                                   [&name](const char* parameter) { return name == parameter; });
    const std::string quoted = "\"" + name + "\"";
    // A name repeated in the call is named once, because its quoted form is looked for in what has
    // been gathered. For OpenDocument given bytes, path and bytes, the result is "\"bytes\",
    // \"path\"".
    if (!taken && unknown.find(quoted) == std::string::npos)
      unknown += (unknown.empty() ? "" : ", ") + quoted;
  }
  if (unknown.empty())
    return std::string();
  // The row's own parameter names are listed in catalogue order. A row with none yields "it takes
  // none".
  std::string takes;
  for (const char* parameter : request->parameters)
    takes += (takes.empty() ? "" : ", ") + std::string(parameter);
  return "zq-host: " + method + " takes no parameter " + unknown +
         (takes.empty() ? "; it takes none" : "; it takes " + takes) +
         " (letter case counts). The call is sent as given; its handler reads the parameters it takes and no other.\n";
}
