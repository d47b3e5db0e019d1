// zqtsaddin-testworker: takes the worker's place in tests, records each packet it reads and answers as told.
//
// ZQ_TESTWORKER_RECORD  a file each packet read is appended to, byte for byte
// ZQ_TESTWORKER_MODE    answer (the default): answer each packet at once with
//                       its own body under its id, then "idle", in the worker's
//                       text-mode line ends; silent: read on, never answer;
//                       exit: end with exit code 3 after the first packet;
//                       breach: answer with a head that has no length;
//                       linger: as silent, but stay when the input ends,
//                       whatever signal comes short of SIGKILL; farewell: as
//                       silent, but at the session end first write a packet of
//                       its own ("farewell", its body 1 MiB of "f"), as the
//                       worker sends a shown document back
// It starts by writing the line "test worker <pid>", and ends when its input
// does or, with exit code 0, at the session end (SIGTERM).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "libraries/zqwtsvirtualchannelutilslib/virtualchannelpacket.h"

namespace {

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void Record(const std::string& wire) {
  const char* path = getenv("ZQ_TESTWORKER_RECORD");
  if (path == nullptr || *path == '\0')
    return;
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0)
    return;
  WriteAll(fd, wire);
  close(fd);
}

// The answer as the worker writes it: "\r\n" after each head line and after the body.
std::string Answer(const std::string& packetId, const std::string& body) {
  std::string text =
      "POST / HTTP/1.1\r\nContent-Encoding: deflate\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nContent-Type: text/xml; charset=utf-8\r\nAccept-Encoding: deflate\r\nX-ZqPacketID: " + packetId +
      "\r\nX-ZqVersion: 1.0.0.1\r\n\r\n";
  return text + body + "\r\nidle\r\n";
}

// What the session end writes before the worker ends; made before the handler is set.
std::string farewell;

void EndSession(int) {
  // write is async-signal-safe; the packet goes out whole or the relay is gone.
  WriteAll(STDOUT_FILENO, farewell);
  _exit(0);
}

}  // namespace

int main() {
  const char* modeText = getenv("ZQ_TESTWORKER_MODE");
  const std::string mode = modeText ? modeText : "answer";
  if (mode == "linger") {
    for (int signal = 1; signal < NSIG; ++signal)
      if (signal != SIGKILL && signal != SIGSTOP)
        ::signal(signal, SIG_IGN);
  } else {
    if (mode == "farewell")
      farewell = Answer("farewell", std::string(1 << 20, 'f'));
    struct sigaction end {};
    end.sa_handler = EndSession;
    sigfillset(&end.sa_mask);
    sigaction(SIGTERM, &end, nullptr);
  }
  WriteAll(STDOUT_FILENO, "test worker " + std::to_string(getpid()) + "\r\n");

  std::string input;
  char buffer[65536];
  for (;;) {
    const size_t headEnd =
        ZqVirtualChannel::FindPacketHeadEnd(std::string_view(input).substr(0, ZqVirtualChannel::kMaxPacketHeadLength));
    if (headEnd > 0) {
      const int64_t length = ZqVirtualChannel::ReadPacketContentLength(std::string_view(input).substr(0, headEnd));
      if (length < 0)
        return 4;
      if (input.size() >= headEnd + static_cast<size_t>(length)) {
        const std::string wire = input.substr(0, headEnd + static_cast<size_t>(length));
        input.erase(0, wire.size());
        Record(wire);
        if (mode == "exit")
          return 3;
        if (mode == "breach" && !WriteAll(STDOUT_FILENO, "POST / HTTP/1.1\r\nX-ZqPacketID: x\r\n\r\n"))
          return 5;
        if (mode == "answer") {
          const CVirtualChannelPacket packet(wire.data(), static_cast<int>(wire.size()));
          const auto id = packet.headers.find("X-ZqPacketID");
          if (!WriteAll(STDOUT_FILENO, Answer(id != packet.headers.end() ? id->second : "", packet.body)))
            return 5;
        }
        continue;
      }
    }
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      if (mode == "linger" || mode == "farewell") {
        // Short sleeps rather than pause(): a sanitizer that runs a signal's
        // handler only at its next intercepted call (ThreadSanitizer does)
        // would lose a session end that came just before the pause.
        for (;;)
          sleep(1);
      }
      return 0;
    }
    input.append(buffer, static_cast<size_t>(n));
  }
}
