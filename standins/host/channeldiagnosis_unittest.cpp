// Tests of the host's look at the runtime folder and the channel's socket: each cause it names, and silence when a
// relay listens.
#include "standins/host/channeldiagnosis.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "platform/file/scratchfolder_testing.h"

namespace {

// Sets XDG_RUNTIME_DIR (or unsets it) for the test and puts it back.
class RuntimeVariable {
 public:
  explicit RuntimeVariable(const std::optional<std::string>& value) {
    // The value is copied into saved before any setenv below, because a later setenv may
    // invalidate the pointer getenv returned.
    if (const char* old = getenv("XDG_RUNTIME_DIR"))
      saved = old;
    if (value)
      setenv("XDG_RUNTIME_DIR", value->c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
  }
  // Puts back the value seen at construction, or unsets the variable if there was none, so each
  // case and later test sees the environment as before.
  ~RuntimeVariable() {
    if (saved)
      setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
    else
      unsetenv("XDG_RUNTIME_DIR");
  }
  // Copying is deleted so only one object restores the variable; a copy would restore it a second
  // time, possibly over a later case's value.
  RuntimeVariable(const RuntimeVariable&) = delete;
  RuntimeVariable& operator=(const RuntimeVariable&) = delete;

 private:
  // Empty when XDG_RUNTIME_DIR was unset at construction.
  std::optional<std::string> saved;
};

// A Unix socket bound at path; listening when asked. Closed (its file left
// behind, as a relay killed outright leaves it) when destroyed.
class BoundSocket {
 public:
  // fd is -1 when socket() fails; bound then stays false, and the build functions return that.
  BoundSocket(const std::string& path, bool listening) : fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // address was zeroed and at most sizeof sun_path - 1 bytes are copied, so sun_path always
    // keeps a final zero byte.
    strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // bound is true only when every step worked: a descriptor, bind, and listen with a backlog of
    // 4 when listening was asked. A socket that is bound but not listening still leaves its file,
    // so DiagnoseChannel finds a socket with nothing accepting on it.
    bound = fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            (!listening || listen(fd, 4) == 0);
  }
  // Only the descriptor is closed; the socket file stays in the scratch folder.
  ~BoundSocket() {
    if (fd >= 0)
      close(fd);
  }
  BoundSocket(const BoundSocket&) = delete;
  BoundSocket& operator=(const BoundSocket&) = delete;
  int fd;
  bool bound = false;
};

// Used only when the test runs as root (euid 0), so it differs from the test's own uid; the
// expected texts name it as "uid 1".
constexpr uid_t kOtherUid = 1;

// Each case gets a fresh scratch folder, points XDG_RUNTIME_DIR at its "run" (or unsets it), and
// compares the whole line DiagnoseChannel returns.
TEST(ChannelDiagnosis, NamesWhyTheChannelCannotBeOpened) {
  struct Case {
    const char* name;
    // Builds the runtime folder "run" and what is in it; false when the
    // case cannot be built here (another user's files need root).
    std::function<bool(const ScratchFolder&, std::optional<BoundSocket>&)> build;
    // False only in the "no variable" case, where the folder is built but the variable is unset.
    bool variableSet;
    std::string expected;  // "@" stands for the runtime folder's path
  };
  // mkdir's mode is narrowed by the umask, so chmod then sets the case's mode exactly, e.g. 0755
  // or 0750.
  const auto folder = [](mode_t mode) {
    return [mode](const ScratchFolder& s, std::optional<BoundSocket>&) {
      return mkdir((s / "run").c_str(), 0700) == 0 && chmod((s / "run").c_str(), mode) == 0;
    };
  };
  // The BoundSocket is put in the case's optional so it stays open until that case's loop
  // iteration ends.
  const auto socketIn = [](bool listening) {
    return [listening](const ScratchFolder& s, std::optional<BoundSocket>& socket) {
      if (mkdir((s / "run").c_str(), 0700) != 0)
        return false;
      socket.emplace(s / "run/ZQTS", listening);
      return socket->bound;
    };
  };
  // The "no socket" and "a socket nobody listens on" cases share this line: a missing socket file
  // and one nobody accepts on are reported alike.
  const std::string noRelay = "no relay is listening on @/ZQTS: start zqtsaddin-relay, see the README's road by hand";
  const Case cases[] = {
      {"no variable", folder(0700), false,
       "XDG_RUNTIME_DIR is not set: the channel's socket lives in that runtime folder; set it as for the relay"},
      {"no folder", [](const ScratchFolder&, std::optional<BoundSocket>&) { return true; }, true,
       "the runtime folder @ (XDG_RUNTIME_DIR) does not exist: make it with mode 0700"},
      {"a file in its place",
       [](const ScratchFolder& s, std::optional<BoundSocket>&) { return !s.Write("run", "x").empty(); }, true,
       "the runtime folder @ (XDG_RUNTIME_DIR) is not a folder"},
      {"a link to a folder",
       [](const ScratchFolder& s, std::optional<BoundSocket>&) {
         // "run" is a symbolic link to a real folder of mode 0700; the link itself is what the
         // expected text refuses.
         return mkdir((s / "real").c_str(), 0700) == 0 && symlink((s / "real").c_str(), (s / "run").c_str()) == 0;
       },
       true, "the runtime folder @ is unsafe: it is a symbolic link; it must be a folder of yours, mode 0700"},
      {"open to everyone", folder(0755), true,
       "the runtime folder @ is unsafe: its mode is 0755, it must be 0700 (chmod 700 @)"},
      {"open to the group", folder(0750), true,
       "the runtime folder @ is unsafe: its mode is 0750, it must be 0700 (chmod 700 @)"},
      {"another user's folder",
       [](const ScratchFolder& s, std::optional<BoundSocket>&) {
         // Only root may chown to another uid; for any other user this returns false at geteuid()
         // and the case is skipped.
         return geteuid() == 0 && mkdir((s / "run").c_str(), 0700) == 0 &&
                chown((s / "run").c_str(), kOtherUid, 0) == 0;
       },
       true,
       "the runtime folder @ is unsafe: it belongs to uid 1, not to you (uid " + std::to_string(geteuid()) +
           "); it must be yours, mode 0700"},
      {"no socket", folder(0700), true, noRelay},
      {"a socket nobody listens on", socketIn(false), true, noRelay},
      {"a file in the socket's place",
       [](const ScratchFolder& s, std::optional<BoundSocket>&) {
         // An empty regular file where the socket belongs, inside a safe folder.
         return mkdir((s / "run").c_str(), 0700) == 0 && !s.Write("run/ZQTS", "").empty();
       },
       true, "@/ZQTS is not a socket, so no relay can listen there: move it away and start zqtsaddin-relay"},
      {"another user's socket",
       [&socketIn](const ScratchFolder& s, std::optional<BoundSocket>& socket) {
         // Reuses socketIn(true) so a listener is there; only the socket's owner differs from the
         // "a relay listening" case.
         return geteuid() == 0 && socketIn(true)(s, socket) && chown((s / "run/ZQTS").c_str(), kOtherUid, 0) == 0;
       },
       true,
       "the socket @/ZQTS belongs to another user (uid 1, you are " + std::to_string(geteuid()) +
           "): only a relay of yours may serve your calls"},
      {"a relay listening", socketIn(true), true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // scratch is declared before socket, so the socket is closed before the scratch folder goes
    // away at the end of each iteration.
    ScratchFolder scratch;
    std::optional<BoundSocket> socket;
    // A case that cannot be built is skipped only when not root; as root every case must build.
    if (!c.build(scratch, socket)) {
      ASSERT_NE(geteuid(), 0u) << "could not build the case";
      continue;  // another user's files: only root can make them
    }
    const std::string runtime = scratch / "run";
    // Set after building, and restored at the end of the iteration.
    const RuntimeVariable variable(c.variableSet ? std::optional<std::string>(runtime) : std::nullopt);
    std::string expected = c.expected;
    // The search resumes after the inserted path, so an "@" inside the path itself is never
    // replaced; e.g. "(chmod 700 @)" with runtime "/s/run" becomes "(chmod 700 /s/run)".
    for (size_t at = expected.find('@'); at != std::string::npos; at = expected.find('@', at + runtime.size()))
      expected.replace(at, 1, runtime);
    EXPECT_EQ(DiagnoseChannel(), expected);
  }
}

TEST(ChannelDiagnosis, NamesASocketPathTooLongForAnAddress) {
  ScratchFolder scratch;
  std::string runtime = scratch.Path();
  // Adds nested folders of 40 'd's (41 bytes each with the slash) until the runtime path alone is
  // at least sizeof sun_path, so runtime + "/ZQTS" cannot fit in an address.
  while (runtime.size() < sizeof(sockaddr_un::sun_path)) {
    runtime += "/" + std::string(40, 'd');
    // Each level really exists with mode 0700, so a missing or unsafe folder cannot be what gets
    // reported.
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
  }
  const RuntimeVariable variable(runtime);
  EXPECT_EQ(DiagnoseChannel(),
            "the socket path " + runtime + "/ZQTS is too long: a socket's path has at most 107 bytes");
}

}  // namespace
