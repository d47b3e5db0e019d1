// The host stand-in's "app" verb: the Word and imaging operations it drives through the managers' channel types, and
// how it prints their results.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "standins/host/hostcommand.h"

// What a parameter's value must be.
enum class AppValue {
  Text,
  Bool,    // "true" or "false"
  Number,  // a decimal 32-bit integer
  Real,    // a decimal number (an OLE date for DOB)
  Target,  // "mtNewDocument" or "mtEMail"
};

struct AppParameter {
  const char* name;
  AppValue value;
  bool required;
  bool repeatable;  // given once per entry (Merge's tempFile)
};

// What an operation runs against: its command and arguments, the
// application and, for a patient operation, the patient.
struct AppCall;

struct AppOperation {
  HostCommand::App app;
  std::string name;
  // Run on the patient that the application's GetPatient gives for the
  // parameter "patient" (with "useLegacy", false unless given).
  bool onPatient;
  std::vector<AppParameter> parameters;
  // Runs the operation; what it returns is what the host prints.
  std::function<std::string(const AppCall&)> run;
  // Needs the thumbnail cache's folder (--cache): a line without it is malformed.
  bool needsCache = false;
};

// The operation of app named name; null when there is none.
[[nodiscard]] const AppOperation* FindAppOperation(HostCommand::App app, const std::string& name);
// Every operation, in the order the usage text lists them.
const std::vector<AppOperation>& AppOperations();

// Checks the pairs of an "app" command against its operation's table: known
// names, no name twice unless repeatable, required ones present, values of
// their kind. Empty when they fit, else the reason.
std::string CheckAppParameters(const AppOperation& operation,
                               const std::vector<std::pair<std::string, std::string>>& parameters);

// A bitmap as the host prints it: "WIDTHxHEIGHT, DEPTH bits, crc32 XXXXXXXX"
// (the CRC-32 of its packed form, eight lower-case hex digits), "none" for
// null, "unreadable" for a handle that is no bitmap.
std::string BitmapForm(HBITMAP bitmap);

// Runs an "app" command: gets the application from its manager (Word type 2,
// imaging cltTsAddin, over the installed channel), runs the operation and
// returns what it prints. Throws what the operation throws; throws
// CZqException when the manager gives no application or GetPatient no patient.
std::string RunAppCommand(const HostCommand& command);
