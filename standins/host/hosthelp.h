// zq-host's help text, the list of what it can run, and the hint for a call of a method the worker does not serve.
#pragma once

#include <string>
#include <utility>
#include <vector>

// Whether the command line asks for help: "--help" or "-h" as its last
// argument. Followed by anything, it is a malformed line; error then says so.
enum class HelpRequest { None, Help, Malformed };
HelpRequest FindHelpRequest(const std::vector<std::string>& arguments, std::string& error);

// What "zq-host --help" prints: what the program does, its command lines,
// the environment it reads, its exit codes and HostOperationList().
std::string HostHelp();

// Each "app" operation with its parameters (from the operations' table), then
// each method "call" can reach with the parameters its handler reads (from
// the worker's request catalogue), one a line. docs/zq-host.md shows the same
// list.
std::string HostOperationList();

// For a call of a method the worker has no row for: one line saying so,
// naming the served methods whose names contain it, letter case aside, and
// what may happen (a fault, or no answer: the call waits). Empty for a
// served method.
std::string UnservedMethodHint(const std::string& method);

// For a call of a served method with names its handler does not read: one
// line naming them and the parameters it takes; the call is still sent as
// given. Empty when every name is one it takes, or for a method not served.
std::string UnknownParameterHint(const std::string& method,
                                 const std::vector<std::pair<std::string, std::string>>& parameters);
