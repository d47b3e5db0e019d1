// A stand-in registered under the classes root, and the scenario file that scripts its behaviour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The values of a stand-in's registry key: "Scenario", the path of its
// scenario file, and "Journal", where it records its calls.
struct StandInRegistration {
  std::string scenarioPath;
  std::string journalPath;
};

// Reads the classes root's key keyPath; a value the key lacks reads as empty.
// False when the key does not exist.
[[nodiscard]] bool ReadStandInRegistration(const std::string& keyPath, StandInRegistration* registration);

// Why a scenario file was refused: the line (counted from 1; 0 when the file
// as a whole is refused) and what is wrong with it.
struct ScenarioRefusal {
  size_t line = 0;
  std::string reason;
};

// Reads the whole scenario file at path through the file layer; false when it
// cannot be opened or read, or is larger than maxSize bytes, with the reason
// in *refusal when one is given.
[[nodiscard]] bool ReadScenarioText(const std::string& path, size_t maxSize, std::string* text,
                                    ScenarioRefusal* refusal = nullptr);

// Calls setting(name, value) for each setting of a scenario text, in order:
// one "name=value" a line, the name up to the first "="; a "\r" before the
// line end is dropped, and empty lines and lines beginning with "#" are
// skipped. False when the text is larger than maxSize, when a line has no
// "=", or when setting returns false (reading stops there); then *refusal,
// when given, holds the line and a reason naming the setting, which a parser
// that knows better may replace.
using ScenarioSetting = std::function<bool(const std::string& name, const std::string& value)>;
[[nodiscard]] bool ReadScenarioSettings(std::string_view text, size_t maxSize, const ScenarioSetting& setting,
                                        ScenarioRefusal* refusal = nullptr);

// Says that the stand-in of application refused the scenario file at path, and
// why: one line "<application> stand-in: the scenario file <path> is refused
// (line <n>: <reason>); <application> is not started" on
// standard error and in the general log (platform/zqutils), where the worker
// looks for its failures; "line <n>: " is left out for a refusal of the whole
// file.
void ReportRefusedScenario(const char* application, const std::string& path, const ScenarioRefusal& refusal);

// The numbers of a scenario text. ReadScenarioDigits: one to maxDigits decimal
// digits (maxDigits at most 18), no sign and nothing else. ReadScenarioHex:
// "0x" or "0X" and one to eight hex digits, read as a 32-bit pattern. Both are
// false, leaving value as it was, for any other text.
[[nodiscard]] bool ReadScenarioDigits(std::string_view text, size_t maxDigits, int64_t* value);
[[nodiscard]] bool ReadScenarioHex(std::string_view text, uint32_t* value);
