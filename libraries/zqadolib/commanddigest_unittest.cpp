// Tests of the command cache's statement digest against MD5 digests made with Python's hashlib.
#include "libraries/zqadolib/commanddigest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Hex(const CommandDigest& digest) {
  std::string text;
  char byte[3];
  for (uint8_t b : digest) {
    std::snprintf(byte, sizeof byte, "%02x", b);
    text += byte;
  }
  return text;
}

// Expected values: hashlib.md5(sql_bytes + b"".join(struct.pack("<ii", type, size) ...)).hexdigest()
TEST(CommandDigestTest, EqualsMd5OfTextAndLittleEndianShapes) {
  const std::string configRead = "SELECT * FROM ConfigRT WHERE Username = ? AND Name = ? AND Number = ?";
  struct Case {
    std::string sql;
    std::vector<CommandParamShape> params;
    const char* md5;
  };
  const Case cases[] = {
      {"", {}, "d41d8cd98f00b204e9800998ecf8427e"},
      {"SELECT 1", {}, "b1698e52a0f16203489454196a0c6307"},
      {configRead, {{202, 4000}, {202, 4000}, {3, 4}}, "6acdcf8c4093d96cf0b80d5fdf0aead6"},
      // A long string parameter (size -1) makes another prepared command.
      {configRead, {{202, -1}, {202, 4000}, {3, 4}}, "0c2957dfded747d91016ee3c8c40f4a1"},
      {"SELECT ? -- caf\xe9 \x80", {{20, 8}}, "45543cf830528e3cefa974441c94d02b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(Hex(ComputeCommandDigest(c.sql, c.params)), c.md5);
  }
}

}  // namespace
