// Fuzz target: the host stand-in's command line, arguments split at NUL bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "standins/host/hostcommand.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> arguments(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\0')
      arguments.emplace_back();
    else
      arguments.back() += static_cast<char>(data[i]);
  }
  std::string error;
  const std::optional<HostCommand> command = ParseHostCommand(arguments, error);
  // Either a command or a reason, never both; a call never carries more pairs
  // than its fixed argument list holds, nor a pair with an empty name.
  if (command.has_value() == !error.empty())
    __builtin_trap();
  if (command && command->kind == HostCommand::Kind::Call) {
    if (command->method.empty() || command->parameters.size() > kMaxCallParameters)
      __builtin_trap();
    for (const auto& [name, value] : command->parameters)
      if (name.empty())
        __builtin_trap();
  }
  return 0;
}
