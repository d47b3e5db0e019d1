// Tests of the log files: opening, archiving, per-process names and writers in two processes.
#include "libraries/logging/logfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "libraries/errors/zqformat.h"
#include "platform/file/cfile.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/process/processrunner_testing.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads as an empty string, so a missing archive adds nothing to a
  // concatenation.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class LogFileTest : public testing::Test {
 protected:
  std::string Path(const std::string& name) const { return folder + "/" + name; }

  // Writes numbered 100-byte lines through file; returns all text written.
  static std::string WriteLines(CLogFile& file, int from, int count) {
    std::string all;
    for (int i = from; i < from + count; ++i) {
      std::string line = FormatString("line %06d ", i);
      line.append(100 - 2 - line.size(), '.');
      line += "\r\n";
      file.Write(line);
      all += line;
    }
    return all;
  }

  ScratchFolder scratch;
  std::string folder = scratch.Path();
};

TEST_F(LogFileTest, OpensLazilyInANewFolderPrivateToTheUser) {
  const std::string path = Path("sub/deeper/app.log");
  CLogFile file(path);
  // Nothing is opened until the first write, so the size is still unknown.
  EXPECT_EQ(file.GetSize(), CLogFile::kUnknownSize);
  file.Write("first\r\n");
  file.Close();
  EXPECT_EQ(file.GetSize(), CLogFile::kUnknownSize);
  file.Write("second\r\n");
  // Reopening appends rather than truncates, so the size is 7 + 8 bytes.
  EXPECT_EQ(file.GetSize(), 15u);
  EXPECT_EQ(ReadAll(path), "first\r\nsecond\r\n");
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A file that cannot be opened loses writes silently.
  CLogFile blocked(Path("sub"));
  // The path names an existing folder, so the open fails and the write is dropped.
  blocked.Write("lost");
  EXPECT_EQ(blocked.GetSize(), CLogFile::kUnknownSize);
}

TEST_F(LogFileTest, PassingTheLimitMovesTheOldestBytesToTheArchive) {
  const std::string path = Path("app.log");
  CThreadsafeLogFile file(path, FALSE);
  // 5243 lines of 100 bytes: the last one takes the log past 512 KB.
  std::string written = WriteLines(file, 0, 5242);
  // 5242 lines make 524200 bytes, still within the 524288-byte limit.
  EXPECT_EQ(file.GetSize(), 524200u);
  EXPECT_FALSE(fs::exists(path + ".archive"));
  written += WriteLines(file, 5242, 1);
  // 524300 bytes pass the limit, so the oldest 262156 go to the archive and the newest 262144
  // stay.
  EXPECT_EQ(file.GetSize(), 0x40000u);
  const std::string log = ReadAll(path);
  const std::string archive = ReadAll(path + ".archive");
  EXPECT_EQ(log, written.substr(written.size() - 0x40000));
  EXPECT_EQ(archive, written.substr(0, written.size() - 0x40000));
  // Writing goes on at the end of the kept text.
  written += WriteLines(file, 5243, 1);
  EXPECT_EQ(ReadAll(path), written.substr(written.size() - 0x40000 - 100));
}

TEST_F(LogFileTest, ArchiveIsCutToItsNewestTenMegabytes) {
  const std::string path = Path("app.log");
  {
    std::ofstream archive(path + ".archive", std::ios::binary);
    // Starts the archive 1000 bytes short of 10 MB, so moving 262156 more bytes pushes it past its
    // limit and forces a cut.
    archive << std::string(0xA00000 - 1000, 'a');
  }
  CLogFile file(path);
  const std::string written = WriteLines(file, 0, 5243);
  const std::string moved = written.substr(0, written.size() - 0x40000);
  const std::string archive = ReadAll(path + ".archive");
  ASSERT_EQ(archive.size(), 0xA00000u);
  EXPECT_EQ(archive.substr(archive.size() - moved.size()), moved);
  // The cut drops the oldest 'a' bytes, so the moved log text follows directly after the surviving
  // ones.
  EXPECT_EQ(archive.find_first_not_of('a'), archive.size() - moved.size());
}

TEST_F(LogFileTest, ArchiveHeldByAnotherHandleLeavesTheLogUncutUntilALaterWrite) {
  const std::string path = Path("app.log");
  CLogFile file(path);
  std::string written;
  {
    // The archive is opened exclusively while archiving, so this open handle makes archiving fail
    // and the log stays whole.
    CFile holder(path + ".archive", CFile::modeReadWrite | CFile::modeCreate | CFile::shareDenyNone);
    written = WriteLines(file, 0, 5300);
    EXPECT_EQ(file.GetSize(), 530000u);
    EXPECT_EQ(ReadAll(path), written);
  }
  // Once the holder is closed, the next write archives all 530100 - 262144 older bytes, and no
  // line is lost.
  written += WriteLines(file, 5300, 1);
  EXPECT_EQ(file.GetSize(), 0x40000u);
  EXPECT_EQ(ReadAll(path + ".archive") + ReadAll(path), written);
}

TEST_F(LogFileTest, BoundlessFileIsNeverCut) {
  const std::string path = Path("app.log");
  CBoundlessThreadsafeLogFile file(path, FALSE);
  const std::string written = WriteLines(file, 0, 6000);
  // 6000 lines are 600000 bytes, over the limit, but this class never archives.
  EXPECT_EQ(file.GetSize(), 600000u);
  EXPECT_EQ(ReadAll(path), written);
  EXPECT_FALSE(fs::exists(path + ".archive"));
}

TEST_F(LogFileTest, PerProcessNameCarriesTheOpenTimeAndProcessId) {
  // Formatted as the naming code does, as at least four hex digits.
  const std::string pid = FormatString("%04x", static_cast<unsigned>(getpid()));
  const std::string stamp = R"(\.\d{4}-\d\d-\d\d_\d\d\.\d\d\.\d\d\.)";
  struct Case {
    std::string path;
    std::string pattern;
  };
  const Case cases[] = {
      {Path("app.log"),
       std::regex_replace(Path("app"), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + stamp + pid + R"(\.log)"},
      // Without an extension the name ends in the process id and one dot.
      {Path("app"),
       std::regex_replace(Path("app"), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + stamp + pid + R"(\.)"},
      // A parent folder in the path keeps its meaning.
      {Path("sub/../other.log"),
       std::regex_replace(Path("sub/../other"), std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") + stamp + pid +
           R"(\.log)"},
  };
  for (const Case& c : cases) {
    CBoundlessThreadsafeLogFile file(c.path, TRUE);
    // The name changes at the first open, not at construction.
    EXPECT_EQ(file.GetFilePath(), c.path) << "named at the first open only";
    file.Write("x");
    EXPECT_TRUE(std::regex_match(file.GetFilePath(), std::regex(c.pattern))) << file.GetFilePath();
    EXPECT_EQ(ReadAll(file.GetFilePath()), "x");
    const std::string named = file.GetFilePath();
    file.Close();
    // After the first open the per-process flag is cleared, so reopening keeps the same name.
    file.Write("y");
    EXPECT_EQ(file.GetFilePath(), named);
  }
}

// Two processes writing one log keep every line whole: the multi-process file
// under its lock (and archived on the way), the channel log's boundless file by
// appending (two workers of one process id in one second share its name).
TEST_F(LogFileTest, TwoProcessesShareOneFileWithoutLosingOrMixingLines) {
  constexpr int kLines = 3000;  // 2 x 3000 lines of 100 bytes
  for (const bool multiProcess : {true, false}) {
    SCOPED_TRACE(multiProcess ? "multi-process file" : "boundless file");
    const std::string path = Path(multiProcess ? "perf/shared.log" : "channel.log");
    // Both open the file before either writes, as two workers started together do.
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    std::vector<std::unique_ptr<ZqTesting::ForkedChild>> children;
    for (int c = 0; c < 2; ++c) {
      children.push_back(std::make_unique<ZqTesting::ForkedChild>([&, c] {
        std::unique_ptr<CLogFile> file;
        if (multiProcess) {
          auto shared = std::make_unique<CMultiProcessLogFile>();
          shared->SetFilePath(path);
          file = std::move(shared);
        } else {
          file = std::make_unique<CBoundlessThreadsafeLogFile>(path, FALSE);
        }
        file->Open();
        char byte = 0;
        // Each child drops its copy of go's write end, because read returns 0 only when every
        // write end is closed.
        close(go[1]);
        if (write(ready[1], &byte, 1) != 1 || read(go[0], &byte, 1) != 0)
          return 1;
        for (int i = 0; i < kLines; ++i) {
          std::string line = FormatString("process %d line %06d ", c, i);
          line.append(100 - 2 - line.size(), static_cast<char>('a' + c));
          file->Write(line + "\r\n");
        }
        return 0;
      }));
    }
    close(ready[1]);
    close(go[0]);
    char bytes[2];
    // Both children must have opened the file before either one may write.
    EXPECT_EQ(read(ready[0], bytes, 1) + read(ready[0], bytes + 1, 1), 2);
    // With all write ends of go closed, each child's read returns 0 and its writes start.
    close(go[1]);  // the children read the end: go
    close(ready[0]);
    for (const auto& child : children) {
      const ZqTesting::ProcessEnd end = child->Wait();
      ASSERT_TRUE(end.signal == 0 && end.exitCode == 0) << end.Code();
    }
    // The archive and the log together hold every line, each one whole.
    const std::string all = ReadAll(path + ".archive") + ReadAll(path);
    // 2 × 3000 × 100 = 600000 bytes in all; the boundless file has no archive, so its log must
    // hold them all.
    ASSERT_EQ(all.size(), 2u * kLines * 100);
    std::istringstream lines(all);
    int next[2] = {0, 0};
    // getline splits at '\n' and leaves the '\r', which is why the expected line ends in "\r".
    for (std::string line; std::getline(lines, line);) {
      int process = -1, number = -1;
      ASSERT_EQ(sscanf(line.c_str(), "process %d line %d ", &process, &number), 2) << line;
      ASSERT_TRUE(process == 0 || process == 1);
      // Each process's numbers must follow one another without gaps, so no line was lost or moved
      // out of order.
      EXPECT_EQ(number, next[process]++);
      const std::string expected = FormatString("process %d line %06d ", process, number);
      EXPECT_EQ(line, expected + std::string(100 - 2 - expected.size(), static_cast<char>('a' + process)) + "\r");
    }
    EXPECT_EQ(next[0], kLines);
    EXPECT_EQ(next[1], kLines);
    if (multiProcess) {
      // Every write of the multi-process file archives under the lock, so the log ends no larger
      // than the limit.
      EXPECT_LE(ReadAll(path).size(), 0x80000u);
    }
  }
}

}  // namespace
