// The Word stand-in's scenario file: how a registered stand-in Word behaves in a process test of the worker.
#pragma once

#include <cstddef>
#include <string>

#include "platform/word/word.h"

namespace Word {

// A scenario file is text, one setting a line ("\r" before the line end and
// lines beginning with "#" ignored):
//   build=14.0.7015.1000
//   failingProbes=2            (0 to 1000)
//   printingStatus=3           (0 to 1000)
//   connectionPoint=0|1
//   factoryFails=0|1
//   contentRange=0|1
//   goneCode=0x800706BA
//   fail=<instance> <member or *> <nth> <natural|dispatch|ole|com> <code>
//   close=<instance> <member or *> <nth> <code>
// Codes are "0x" and up to eight hex digits. Unknown names are ignored.
constexpr size_t kMaxScenarioFileSize = 64 * 1024;
constexpr size_t kMaxScenarioFailures = 100;

// False (and *scenario untouched) for a file that is too large, a line
// without "=", a value out of range or a rule that does not parse.
[[nodiscard]] bool ParseScenarioFile(const std::string& text, Scenario* scenario);

}  // namespace Word
