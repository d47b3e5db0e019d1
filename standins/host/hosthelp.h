// zq-host's help text, the list of what it can run, and the hint for a call of a method the worker does not serve.
#pragma once

#include <string>
#include <vector>

// True when the command line asks for help: an argument "--help" or "-h".
bool IsHelpRequest(const std::vector<std::string>& arguments);

// What "zq-host --help" prints: what the program does, its command lines,
// the environment it reads, its exit codes and HostOperationList().
std::string HostHelp();

// Each "app" operation with its parameters (from the operations' table), then
// each method "call" can reach with the parameters its handler reads (from
// the worker's request catalogue), one a line. docs/zq-host.md shows the same
// list.
std::string HostOperationList();

// For a call of a method the worker has no row for: one line saying so and
// naming the served methods whose names contain it, letter case aside, and
// that the call waits. Empty for a served method.
std::string UnservedMethodHint(const std::string& method);
