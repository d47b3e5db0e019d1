// Tests of the command cache's statement digest against MD5 digests made with Python's hashlib.
#include "libraries/zqadolib/commanddigest.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file/scratchfolder_testing.h"
#include "platform/process/processrunner_testing.h"

namespace {

// Lower-case hex with two digits per byte, the same form hashlib's hexdigest prints; byte has room
// for two digits and the terminator snprintf writes.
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
  // The cases cover an empty text, a text with no shapes, one text with two shape lists that
  // differ only in the first size, and a text holding bytes above 0x7F.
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

// Writes the same little-endian layout that the digest uses and that the script reads back with
// '<I'.
void PutLittleEndian(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Random statements of every byte value and random shapes, digested here and
// by Python's hashlib from one file of records (length, text, count, shapes).
TEST(CommandDigestTest, EqualsPythonHashlibOnRandomStatements) {
  // Skips rather than fails when the interpreter at ZQ_PYTHON is not executable or cannot import
  // hashlib.
  if (access(ZQ_PYTHON, X_OK) != 0 || ZqTesting::RunCommand({ZQ_PYTHON, "-c", "import hashlib"}).Code() != 0)
    GTEST_SKIP() << "python3 is not available";
  ScratchFolder scratch;
  // A fixed seed makes every run build the same 64 statements, so a mismatch can be reproduced.
  std::mt19937 random(1321);
  std::string records;
  std::vector<std::string> expected;
  for (int n = 0; n < 64; ++n) {
    // Lengths from 0 to 299 and any byte value, zero included, so the digest is checked to use the
    // full length rather than stopping at a NUL.
    std::string sql(random() % 300, '\0');
    for (char& c : sql)
      c = static_cast<char>(random() & 0xFF);
    std::vector<CommandParamShape> params(random() % 6);
    for (CommandParamShape& p : params)
      p = CommandParamShape{static_cast<int32_t>(random() % 300), static_cast<int32_t>(random()) - 1000};
    // Each record is length, text, shape count, then 8 bytes per shape; the script takes those 8*k
    // bytes as they are, so it hashes exactly what ComputeCommandDigest feeds MD5.
    PutLittleEndian(records, static_cast<uint32_t>(sql.size()));
    records += sql;
    PutLittleEndian(records, static_cast<uint32_t>(params.size()));
    for (const CommandParamShape& p : params) {
      PutLittleEndian(records, static_cast<uint32_t>(p.type));
      PutLittleEndian(records, static_cast<uint32_t>(p.size));
    }
    expected.push_back(Hex(ComputeCommandDigest(sql, params)));
  }
  const std::string input = scratch.Write("records.bin", records);
  const std::string output = scratch / "digests.txt";
  // One hex digest per line, in record order, which is the order of expected.
  const std::string script =
      "import hashlib,struct,sys\n"
      "d=open(sys.argv[1],'rb').read();o=open(sys.argv[2],'w');i=0\n"
      "while i<len(d):\n"
      " n=struct.unpack_from('<I',d,i)[0];i+=4;sql=d[i:i+n];i+=n\n"
      " k=struct.unpack_from('<I',d,i)[0];i+=4;shapes=d[i:i+8*k];i+=8*k\n"
      " o.write(hashlib.md5(sql+shapes).hexdigest()+'\\n')\n";
  const std::string scriptFile = scratch.Write("digest.py", script);
  const ZqTesting::ProcessEnd digested = ZqTesting::RunCommand({ZQ_PYTHON, scriptFile, input, output});
  ASSERT_EQ(0, digested.Code()) << digested.errors;
  std::ifstream in(output);
  std::vector<std::string> digests;
  for (std::string line; std::getline(in, line);)
    digests.push_back(line);
  // Comparing whole vectors also checks that the script wrote exactly one line per statement.
  EXPECT_EQ(expected, digests);
}

}  // namespace
