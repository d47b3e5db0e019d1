// Tests of the relay's command line and where the worker's standard error goes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "standins/relay/relay.h"

namespace ZqAddinRelay {
namespace {

// Each case gives an argument list and either the exact error text or, when that is empty, the
// options expected. The second case shows the order of options does not matter. An option left out
// gives an empty log and a chunk of 0. The chunk cases bracket the accepted range: 1 up to
// 2147483647, the largest 32-bit signed int, while 0, a sign, a suffix, one past that maximum, and
// a value far past any integer width are all refused with the same text.
TEST(RelayCommandLine, TakesItsThreeOptionsAndRefusesTheRest) {
  const struct {
    std::vector<std::string> arguments;
    std::string worker;
    std::string log;
    size_t chunk;
    std::string error;
  } cases[] = {
      {{"--worker", "/w"}, "/w", "", 0, ""},
      {{"--chunk", "1", "--log", "/l", "--worker", "w"}, "w", "/l", 1, ""},
      {{"--worker", "/w", "--chunk", "2147483647"}, "/w", "", 2147483647, ""},
      {{}, "", "", 0, "--worker PATH is required"},
      {{"--worker"}, "", "", 0, "--worker needs a value"},
      {{"--worker", ""}, "", "", 0, "--worker needs a value"},
      {{"--worker", "/w", "--chunk", "0"}, "", "", 0, "--chunk needs a number of bytes from 1"},
      {{"--worker", "/w", "--chunk", "-1"}, "", "", 0, "--chunk needs a number of bytes from 1"},
      {{"--worker", "/w", "--chunk", "1k"}, "", "", 0, "--chunk needs a number of bytes from 1"},
      {{"--worker", "/w", "--chunk", "2147483648"}, "", "", 0, "--chunk needs a number of bytes from 1"},
      {{"--worker", "/w", "--chunk", "99999999999999999999999"}, "", "", 0, "--chunk needs a number of bytes from 1"},
      {{"--worker", "/w", "extra"}, "", "", 0, "unknown argument: extra"},
  };
  for (const auto& c : cases) {
    // Names the failing argument list in the gtest output, since all cases share one loop.
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    const CommandLine line = ParseCommandLine(c.arguments);
    EXPECT_EQ(line.error, c.error);
    // A refused line leaves its options unchecked; only the error text is compared.
    if (c.error.empty()) {
      EXPECT_EQ(line.options.worker, c.worker);
      EXPECT_EQ(line.options.logPath, c.log);
      EXPECT_EQ(line.options.chunk, c.chunk);
    }
  }
}

// Help wins over everything else on the line, even a malformed rest.
TEST(RelayCommandLine, HelpIsAskedWithEitherSpellingAnywhere) {
  // The last list would be a chunk error without "-h", so help must be found before the error is
  // set and leave the error empty.
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"--worker", "/w", "--help"}, {"--chunk", "0", "-h"}}) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    const CommandLine line = ParseCommandLine(arguments);
    EXPECT_TRUE(line.help);
    EXPECT_EQ(line.error, "");
  }
  EXPECT_FALSE(ParseCommandLine({"--worker", "/w"}).help);
  // Only the two listed spellings are help; a single-dash "-help" falls through to the
  // unknown-argument error.
  EXPECT_EQ(ParseCommandLine({"--worker", "/w", "-help"}).error, "unknown argument: -help");
}

// The worker's error log replaces a trailing ".log" with "-worker-stderr.log", or appends it when
// the name has none. The dot in "t.d" and the leading dot of ".relay" are not taken as an
// extension.
TEST(RelayCommandLine, WorkerErrorsGoBesideTheLog) {
  EXPECT_EQ(WorkerErrorPath("/t/zq-0/zqtsaddin-relay.log"), "/t/zq-0/zqtsaddin-relay-worker-stderr.log");
  EXPECT_EQ(WorkerErrorPath("/t/relay"), "/t/relay-worker-stderr.log");
  EXPECT_EQ(WorkerErrorPath("/t.d/.relay"), "/t.d/.relay-worker-stderr.log");
}

}  // namespace
}  // namespace ZqAddinRelay
