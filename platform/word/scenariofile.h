// The Word stand-in's scenario file: how a registered stand-in Word behaves in a process test of the worker.
#pragma once

#include <cstddef>
#include <string>

#include "platform/registry/standin.h"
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
//   user=<instance> <milliseconds> save <text>
//   user=<instance> <milliseconds> quit
// Codes are "0x" and up to eight hex digits. Unknown names are ignored.
// A "user" line scripts the user of each Word made (instance 0) or of the
// instance-th one: that many milliseconds (0 to kMaxUserActionDelay) after
// Word is made, on the thread's message loop, they make the text after
// "save " (to the line's end, blanks included) the main text of the latest
// document open in it and save it to its file, or quit Word (UserAction).
constexpr size_t kMaxScenarioFileSize = 64 * 1024;
constexpr size_t kMaxScenarioFailures = 100;
constexpr size_t kMaxScenarioUserActions = 100;
constexpr int kMaxUserActionDelay = 86400000;  // a day

// False (and *scenario untouched) for a file that is too large, a line
// without "=", a value out of range or a rule that does not parse; then
// *refusal, when given, holds the line and the reason.
[[nodiscard]] bool ParseScenarioFile(const std::string& text, Scenario* scenario, ScenarioRefusal* refusal = nullptr);

}  // namespace Word
