// Tests of the standard streams' line reading, raw reads and line-end translation.
#include "platform/console/consolestreams.h"
#include "platform/console/console_testing.h"

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The production stream over a pipe holding data, its writing end closed.
class PipeInput {
 public:
  // All of data is written before anything reads, so each case must fit in the pipe at once; the
  // closed writing end makes later reads see the end of input.
  explicit PipeInput(const std::string& data) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    EXPECT_EQ(write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(fds[1]);
    readEnd = fds[0];
    stream = std::make_unique<CFileDescriptorInputStream>(readEnd);
  }
  ~PipeInput() { close(readEnd); }
  CInputStream& operator*() { return *stream; }

 private:
  int readEnd = -1;
  std::unique_ptr<CFileDescriptorInputStream> stream;
};

// results[i] goes with lines[i]; the test indexes results by the size of lines, so both need the
// same length.
struct LineCase {
  const char* name;
  std::string data;
  size_t maxLength;
  std::vector<std::string> lines;  // what successive ReadLine calls give
  std::vector<bool> results;
};

class ReadLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(ReadLineTest, FileDescriptorAndMemoryFormsAgree) {
  const LineCase& c = GetParam();
  PipeInput pipeInput(c.data);
  CMemoryInputStream memoryInput(c.data);
  // The same reads and expectations run on both forms, so the memory form must behave as the pipe
  // form does.
  for (CInputStream* input : {&*pipeInput, static_cast<CInputStream*>(&memoryInput)}) {
    for (size_t i = 0; i < c.lines.size(); ++i) {
      // "stale" shows that ReadLine replaces the line, on a false result and at the end too.
      std::string line = "stale";
      EXPECT_EQ(input->ReadLine(line, c.maxLength), c.results[i]) << c.name << " line " << i;
      EXPECT_EQ(line, c.lines[i]) << c.name << " line " << i;
    }
  }
}

// Only one "\r" before a "\n" goes, so "b\r\r\n" reads as "b\r"; with maxLength 4, "abcdef" gives
// "abcd" and false, then "ef", then "x".
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadLineTest,
    testing::Values(LineCase{"BareLineFeeds", "a\nb\n", 100, {"a", "b", ""}, {true, true, true}},
                    LineCase{"CarriageReturnBeforeLineFeedIsDropped", "a\r\nb\r\r\n", 100, {"a", "b\r"}, {true, true}},
                    LineCase{"LoneCarriageReturnStays", "a\rb\n", 100, {"a\rb"}, {true}},
                    LineCase{"EndOfInputGivesEmptyLines", "", 100, {"", "", ""}, {true, true, true}},
                    LineCase{"LastLineWithoutLineFeed", "head", 100, {"head", ""}, {true, true}},
                    LineCase{
                        "OverlongLineIsCutAndReported", "abcdef\nx\n", 4, {"abcd", "ef", "x"}, {false, true, true}}),
    [](const testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(ConsoleInputTest, RawReadsContinueAfterBufferedLines) {
  // The line reader buffers ahead; the body bytes it already took must still
  // reach the raw reads, and the rest must stay for the next request.
  PipeInput input("Content-Length: 3\n\nabcNEXT");
  // The 65536-byte buffer takes all of this input in one read, so the body bytes below must come
  // out of that buffer.
  std::string line;
  ASSERT_TRUE((*input).ReadLine(line, 100));
  ASSERT_TRUE((*input).ReadLine(line, 100));
  char body[3];
  ASSERT_EQ((*input).Read(body, 3), 3u);
  EXPECT_EQ(std::string(body, 3), "abc");
  // "NEXT" has no line feed, so it comes back as the last line, and the raw read after it sees the
  // end.
  ASSERT_TRUE((*input).ReadLine(line, 100));
  EXPECT_EQ(line, "NEXT");
  EXPECT_EQ((*input).Read(body, 3), 0u);
}

TEST(ConsoleOutputTest, TextGetsCrLfBytesStayAndFlushHandsOn) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  CFileDescriptorOutputStream pipeOutput(fds[1]);
  CMemoryOutputStream memoryOutput;
  for (COutputStream* output : {static_cast<COutputStream*>(&pipeOutput), static_cast<COutputStream*>(&memoryOutput)}) {
    output->WriteText("a\nb\n");
    output->WriteBytes("c\nd");
    output->WriteText("\n");
  }
  // Nothing reaches flushed before Flush, so the writes are only held.
  EXPECT_EQ(memoryOutput.flushed, "");
  pipeOutput.Flush();
  memoryOutput.Flush();
  close(fds[1]);
  char buffer[64];
  const ssize_t got = read(fds[0], buffer, sizeof buffer);
  close(fds[0]);
  // WriteBytes' "c\nd" keeps its bare line feed; only WriteText's line feeds gain a "\r". A failed
  // read yields an empty string rather than a negative length.
  EXPECT_EQ(std::string(buffer, got > 0 ? got : 0), "a\r\nb\r\nc\nd\r\n");
  EXPECT_EQ(memoryOutput.flushed, "a\r\nb\r\nc\nd\r\n");
  EXPECT_EQ(memoryOutput.pending, "");
}

}  // namespace
