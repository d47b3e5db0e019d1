// The digest that identifies a statement in the command cache: its final text and parameter shapes.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

// The parts of a parameter that decide a prepared command's shape; values
// are not part of it, so one prepared command serves every value.
struct CommandParamShape {
  int32_t type;  // the ADO data type
  int32_t size;  // the ADO parameter size, -1 for no limit
};

using CommandDigest = std::array<uint8_t, 16>;

// MD5 over the statement's bytes (no terminator), then each parameter's type
// and size in order, each as 4 bytes, little-endian.
CommandDigest ComputeCommandDigest(std::string_view sql, const std::vector<CommandParamShape>& params);
