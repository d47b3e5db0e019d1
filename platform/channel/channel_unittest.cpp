// Tests of the virtual channel layer: the socket's open checks, reads, writes and end of stream, and the scripted form.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/channel/channel_testing.h"
#include "platform/channel/wtsapi.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/process/processrunner_testing.h"
#include "platform/winerror/winerror.h"

namespace {

// Points XDG_RUNTIME_DIR at a private folder of the scratch folder while it lives.
class RuntimeFolder {
 public:
  // Tests the socket-backed channel against a listener in a scratch runtime folder, then the
  // scripted fake. RuntimeFolder sets up the folder and the environment variable. OpenedChannel
  // opens a channel and queries its file handle. The socket tests cover refused opens, pending and
  // immediate reads, writes, the end of the stream and a listener of another uid. The fake test
  // checks scripted pieces, failures, counts and a short write.
  RuntimeFolder() : path(scratch / "run") {
    // Owner-only mode 0700, which the cases opening it to 0755 or 0710 loosen to get
    // ERROR_ACCESS_DENIED.
    mkdir(path.c_str(), 0700);
    if (const char* old = getenv("XDG_RUNTIME_DIR"))
      previous = old;
    setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
  }
  ~RuntimeFolder() {
    if (previous)
      setenv("XDG_RUNTIME_DIR", previous->c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
  }

  // A listening socket named name in the folder; -1 on failure.
  int Listen(const std::string& name = "ZQTS") const {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string file = path + "/" + name;
    // The zeroed address and the size minus one keep sun_path terminated; a longer path is cut
    // short.
    strncpy(address.sun_path, file.c_str(), sizeof address.sun_path - 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  ScratchFolder scratch;
  std::string path;

 private:
  std::optional<std::string> previous;
};

// Opens the channel and queries its file handle; the error when either fails.
struct OpenedChannel {
  HVIRTUALCHANNEL channel = nullptr;
  HCHANNELFILE file = nullptr;
  DWORD error = ERROR_SUCCESS;

  OpenedChannel() {
    channel = WTSVirtualChannelOpen("ZQTS");
    if (!channel) {
      error = GetLastError();
      return;
    }
    void* buffer = nullptr;
    DWORD length = 0;
    if (!WTSVirtualChannelQuery(channel, WTSVirtualFileHandle, &buffer, &length)) {
      error = GetLastError();
      return;
    }
    // The handle is borrowed from the channel, so only the query buffer is freed here.
    file = *static_cast<HCHANNELFILE*>(buffer);
    WTSFreeMemory(buffer);
  }
  ~OpenedChannel() {
    // Only a successful open is closed; the borrowed file needs no close of its own.
    if (channel)
      WTSVirtualChannelClose(channel);
  }
};

TEST(ChannelSocket, OpenRefusesWhatIsNotOursAndMapsConnectErrors) {
  struct Case {
    const char* name;
    std::function<void(RuntimeFolder&)> arrange;
    DWORD expected;
  };
  // Each case gets a fresh RuntimeFolder, so chmod and environment changes never leak into the
  // next case.
  const Case cases[] = {
      {"no runtime folder variable", [](RuntimeFolder&) { unsetenv("XDG_RUNTIME_DIR"); }, ERROR_INVALID_FUNCTION},
      {"empty runtime folder variable", [](RuntimeFolder&) { setenv("XDG_RUNTIME_DIR", "", 1); },
       ERROR_INVALID_FUNCTION},
      {"nobody listens", [](RuntimeFolder&) {}, ERROR_NOT_SUPPORTED},
      {"folder missing", [](RuntimeFolder& f) { setenv("XDG_RUNTIME_DIR", (f.path + "/gone").c_str(), 1); },
       ERROR_NOT_SUPPORTED},
      {"folder open to others", [](RuntimeFolder& f) { chmod(f.path.c_str(), 0755); }, ERROR_ACCESS_DENIED},
      {"folder open to group", [](RuntimeFolder& f) { chmod(f.path.c_str(), 0710); }, ERROR_ACCESS_DENIED},
      {"folder is a link",
       [](RuntimeFolder& f) {
         const std::string link = f.scratch / "link";
         symlink(f.path.c_str(), link.c_str());
         setenv("XDG_RUNTIME_DIR", link.c_str(), 1);
       },
       ERROR_ACCESS_DENIED},
      {"stale socket file",
       [](RuntimeFolder& f) {
         const int fd = f.Listen();
         // Stale socket file: closing the listener leaves the socket file in place, so the connect
         // is refused. It maps to ERROR_NOT_SUPPORTED, like no file at all.
         close(fd);  // the file stays, nobody listens: refused
       },
       ERROR_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RuntimeFolder folder;
    c.arrange(folder);
    // Cleared first so an error left by an earlier call cannot satisfy the check.
    SetLastError(0);
    EXPECT_EQ(WTSVirtualChannelOpen("ZQTS"), nullptr);
    EXPECT_EQ(GetLastError(), c.expected);
  }
}

TEST(ChannelSocket, ReadsWritesAndTheEndOfTheStream) {
  RuntimeFolder folder;
  const int listener = folder.Listen();
  ASSERT_GE(listener, 0);
  OpenedChannel opened;
  ASSERT_EQ(opened.error, ERROR_SUCCESS);
  const int peer = accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);

  char buffer[16];
  // Starts at 99 to show that a pending read sets n to 0.
  DWORD n = 99;
  ChannelOverlapped overlapped;
  // Nothing there: pending, with the socket to wait for.
  EXPECT_FALSE(ReadChannelFile(opened.file, buffer, sizeof buffer, &n, &overlapped));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_EQ(n, 0u);
  Waitable* waitable = GetChannelReadWaitable(opened.file);
  ASSERT_NE(waitable, nullptr);
  EXPECT_EQ(WaitForSingleObject(*waitable, 0), WAIT_TIMEOUT);
  // Completing before anything arrived.
  EXPECT_FALSE(GetChannelOverlappedResult(opened.file, &overlapped, &n));
  EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);

  ASSERT_EQ(write(peer, "hello", 5), 5);
  EXPECT_EQ(WaitForSingleObject(*waitable, INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(GetChannelOverlappedResult(opened.file, &overlapped, &n));
  EXPECT_EQ(std::string(buffer, n), "hello");

  // Data already waiting makes the read complete at once, returning TRUE.
  ASSERT_EQ(write(peer, "abc", 3), 3);
  ASSERT_TRUE(ReadChannelFile(opened.file, buffer, sizeof buffer, &n, &overlapped));
  EXPECT_EQ(std::string(buffer, n), "abc");

  DWORD written = 0;
  ASSERT_TRUE(WriteChannelFile(opened.file, "packet", 6, &written));
  EXPECT_EQ(written, 6u);
  char received[8] = {};
  // The peer receives exactly the six bytes, with nothing added.
  EXPECT_EQ(read(peer, received, sizeof received), 6);

  // The peer goes: the end of the stream is an error, never 0 bytes read, and
  // writing to it neither raises a signal nor succeeds.
  close(peer);
  EXPECT_FALSE(ReadChannelFile(opened.file, buffer, sizeof buffer, &n, &overlapped));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  BOOL wrote = TRUE;
  // A write right after the peer closes may still be accepted by the kernel, so up to four tries
  // are allowed before expecting the failure.
  for (int i = 0; i < 4 && wrote; ++i)
    wrote = WriteChannelFile(opened.file, "x", 1, &written);
  EXPECT_FALSE(wrote);
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  close(listener);
}

TEST(ChannelSocket, QueriedHandleIsBorrowedFromTheChannel) {
  RuntimeFolder folder;
  const int listener = folder.Listen();
  ASSERT_GE(listener, 0);
  HVIRTUALCHANNEL channel = WTSVirtualChannelOpen("ZQTS");
  ASSERT_NE(channel, nullptr);
  void* buffer = nullptr;
  DWORD length = 0;
  ASSERT_TRUE(WTSVirtualChannelQuery(channel, WTSVirtualFileHandle, &buffer, &length));
  EXPECT_EQ(length, sizeof(HCHANNELFILE));
  // The queried file handle is the channel itself.
  EXPECT_EQ(*static_cast<HCHANNELFILE*>(buffer), channel);
  WTSFreeMemory(buffer);
  // Only WTSVirtualFileHandle is answered; other query classes are refused.
  EXPECT_FALSE(WTSVirtualChannelQuery(channel, WTSVirtualClientData, &buffer, &length));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(WTSVirtualChannelClose(channel));
  // A name that could leave the runtime folder is refused as an invalid parameter.
  EXPECT_EQ(WTSVirtualChannelOpen("../ZQTS"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  close(listener);
}

TEST(ChannelSocket, ListenerOfAnotherUidIsRefused) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to run a listener under another uid";
  RuntimeFolder folder;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  ZqTesting::ForkedChild child([&]() -> int {
    // Bound as root inside our folder, listening as nobody: the listener's
    // credentials are those in effect at listen.
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string file = folder.path + "/ZQTS";
    strncpy(address.sun_path, file.c_str(), sizeof address.sun_path - 1);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      return 2;
    // The gid is dropped first, because after setuid to nobody the process can no longer change
    // it.
    if (setgid(65534) != 0 || setuid(65534) != 0)
      return 3;
    if (listen(fd, 4) != 0)
      return 4;
    close(ready[0]);
    char c = 'r';
    (void)!write(ready[1], &c, 1);
    for (;;)
      pause();  // until the parent ends it
  });
  // The parent closes its write end, so read sees end of file rather than blocking if the child
  // exits before signalling.
  close(ready[1]);
  char c = 0;
  if (read(ready[0], &c, 1) != 1) {
    close(ready[0]);
    // The exit code is 2, 3 or 4 for the failing bind, setuid or setgid, or listen step.
    FAIL() << "listener did not start: " << child.Wait().exitCode;
  }
  SetLastError(0);
  EXPECT_EQ(WTSVirtualChannelOpen("ZQTS"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  child.Stop(SIGTERM);
  close(ready[0]);
}

TEST(ChannelFake, ScriptsPiecesFailuresAndCounts) {
  ScopedFakeVirtualChannel fake;
  // First open fails. The second opens but its query fails, and its destructor closes it. The
  // third succeeds: 3 opens, 1 close.
  fake.FailOpens(ERROR_NOT_SUPPORTED, 1);
  EXPECT_EQ(WTSVirtualChannelOpen("ZQTS"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  fake.FailQueries(ERROR_ACCESS_DENIED, 1);
  {
    OpenedChannel failed;
    EXPECT_EQ(failed.error, ERROR_ACCESS_DENIED);
  }
  OpenedChannel opened;
  ASSERT_EQ(opened.error, ERROR_SUCCESS);
  EXPECT_EQ(fake.Opens(), 3);
  EXPECT_EQ(fake.Closes(), 1);

  char buffer[4];
  DWORD n = 0;
  ChannelOverlapped overlapped;
  EXPECT_FALSE(ReadChannelFile(opened.file, buffer, sizeof buffer, &n, &overlapped));
  EXPECT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_EQ(fake.PendingReads(), 1);
  // Queues "abc" and "def", then a broken-pipe failure, all after the read went pending.
  fake.DeliverInPieces("abcdef", 3);
  fake.DeliverFailure(ERROR_BROKEN_PIPE);
  ASSERT_EQ(WaitForSingleObject(*GetChannelReadWaitable(opened.file), 0), WAIT_OBJECT_0);
  // The completion takes the first whole piece. A 2-byte read then takes "de" and leaves "f"
  // queued.
  ASSERT_TRUE(GetChannelOverlappedResult(opened.file, &overlapped, &n));
  EXPECT_EQ(std::string(buffer, n), "abc");
  ASSERT_TRUE(ReadChannelFile(opened.file, buffer, 2, &n, &overlapped));
  EXPECT_EQ(std::string(buffer, n), "de");
  ASSERT_TRUE(ReadChannelFile(opened.file, buffer, sizeof buffer, &n, &overlapped));
  EXPECT_EQ(std::string(buffer, n), "f");
  EXPECT_FALSE(ReadChannelFile(opened.file, buffer, sizeof buffer, &n, &overlapped));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);

  // The first write records 2 of its 4 bytes and succeeds. The next one fails, so only "wx" is
  // recorded.
  fake.FailWriteAfter(2, ERROR_BROKEN_PIPE);
  DWORD written = 0;
  ASSERT_TRUE(WriteChannelFile(opened.file, "wxyz", 4, &written));
  EXPECT_EQ(written, 2u);
  EXPECT_FALSE(WriteChannelFile(opened.file, "yz", 2, &written));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  EXPECT_EQ(fake.Written(), "wx");
}

}  // namespace
