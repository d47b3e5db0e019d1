// Benchmark-only helpers: the in-process channel peer and the worker program over pipes.
#include "bench/benchsupport.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "libraries/zqwtsvirtualchannelutilslib/virtualchannelpacket.h"
#include "platform/word/word.h"

// The benchmark's own environment, copied into the worker's except for the three folder variables
// that the worker gets from its scratch folder.
extern char** environ;

// Takes the samples by value so that nth_element can reorder the copy. For example, 10 samples at
// 50 give index min(9, 5) = 5, the sixth smallest, and at 100 they give min(9, 10) = 9, the
// largest.
double Percentile(std::vector<double> samples, size_t percent) {
  if (samples.empty())
    return 0;
  const size_t at = std::min(samples.size() - 1, samples.size() * percent / 100);
  std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(at), samples.end());
  return samples[at];
}

// Reads status lines such as "VmHWM:   2048 kB". stoull skips the blanks and stops at " kB", so
// this one yields 2048 * 1024. A status file that does not open leaves the loop with no lines, and
// the result is 0.
size_t ProcessStatusBytes(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  const std::string name = std::string(field) + ":";
  for (std::string line; std::getline(status, line);)
    if (line.rfind(name, 0) == 0)
      return static_cast<size_t>(std::stoull(line.substr(name.size()))) * 1024;
  return 0;
}

// The write goes to an unopened stream and does nothing when the process is gone.
void ResetPeakResident(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

// send may take only part of the buffer, so the pointer and count advance until all is sent. A
// return of 0 also counts as failure.
bool SendAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0)
      return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// answerBody starts as an empty string rather than null, so Serve can answer before any SetAnswer.
// The thread starts only after listen, so its first accept finds a listening socket.
Peer::Peer(const std::string& folder) : answerBody(std::make_shared<const std::string>()) {
  listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = folder + "/ZQTS";
  strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(listener, 8);
  thread = std::thread([this] { Serve(); });
}

// shutdown makes the blocked accept fail, and Serve returns. Only accept watches the listener,
// though, so join still waits for any connection that is open to close.
Peer::~Peer() {
  shutdown(listener, SHUT_RDWR);
  close(listener);
  thread.join();
}

// The lock guards only the pointer swap. An answer being sent holds its own shared_ptr and keeps
// the old body alive.
void Peer::SetAnswerBody(std::shared_ptr<const std::string> body) {
  std::lock_guard<std::mutex> guard(mutex);
  answerBody = std::move(body);
}

void Peer::SetAnswer(const std::string& soapXml) {
  SetAnswerBody(std::make_shared<const std::string>(CVirtualChannelPacket("", soapXml, TRUE).body));
}

// Serves one connection at a time. Bytes collect in pending, and every complete packet in it is
// answered and erased. A partial packet stays for the next recv.
void Peer::Serve() {
  for (;;) {
    const int connection = accept(listener, nullptr, nullptr);
    if (connection < 0)
      return;
    std::string pending;
    std::vector<char> buffer(1 << 16);
    bool open = true;
    while (open) {
      const ssize_t n = recv(connection, buffer.data(), buffer.size(), 0);
      if (n <= 0)
        break;
      pending.append(buffer.data(), static_cast<size_t>(n));
      for (;;) {
        CVirtualChannelPacket request(pending.data(), static_cast<int>(pending.size()));
        if (!request.complete)
          break;
        pending.erase(0, request.head.size() + request.body.size());
        std::shared_ptr<const std::string> body;
        {
          std::lock_guard<std::mutex> guard(mutex);
          // The pointer is copied under the lock, and the send runs outside it, so SetAnswerBody
          // never waits for a send.
          body = answerBody;
        }
        // The head announces an empty body; announce the real one.
        std::string head =
            CVirtualChannelPacket::FromBody(request.headers["X-ZqPacketID"], std::string(), TRUE, "1.0.0.1").head;
        // "Content-Length: 0\n" is 16 + 1 + 1 = 18 characters. For a 1234-byte body it becomes
        // "Content-Length: 1234\n".
        const size_t at = head.find("Content-Length: 0\n");
        head.replace(at, 18, "Content-Length: " + std::to_string(body->size()) + "\n");
        // A failed send ends only this connection. The outer loop then accepts the next one.
        if (!SendAll(connection, head.data(), head.size()) || !SendAll(connection, body->data(), body->size())) {
          open = false;
          break;
        }
      }
    }
    close(connection);
  }
}

PeerChannel::PeerChannel() {
  // mkdtemp rewrites the XXXXXX in place, so it needs the string's writable buffer. The folder is
  // then limited to its owner.
  std::string pattern = (std::filesystem::temp_directory_path() / "zqbench-XXXXXX").string();
  folder = mkdtemp(pattern.data());
  chmod(folder.c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  peer = std::make_unique<Peer>(folder);
  channel = std::make_unique<CZqWTSVirtualChannel>();
  // The listener's address is handed to the channel, so the channel must be reset before the
  // listener is destroyed.
  channel->PostChannelMessage(WM_REGISTER_LISTENER, reinterpret_cast<WPARAM>(&listener));
}

PeerChannel::~PeerChannel() {
  // The order is the channel first, then the peer and its thread, then the folder with its socket
  // file. A failed removal is ignored.
  channel.reset();
  peer.reset();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// The .reg file sets the Word CLSID as the default value (@) and appends standInValues under the
// StandIn key.
void RegisterWordStandIn(const std::string& configFolder, const std::string& standInValues) {
  const std::string registry = configFolder + "/zqtsaddin/registry";
  std::filesystem::create_directories(registry);
  std::ofstream(registry + "/HKEY_CURRENT_USER.reg")
      << "[Software\\Classes\\Word.Application\\CLSID]\n@=" << Word::kApplicationClsid
      << "\n[Software\\Classes\\Word.Application\\StandIn]\n"
      << standInValues;
  chmod((registry + "/HKEY_CURRENT_USER.reg").c_str(), 0600);
}

// The scratch folder variables come first, and the parent's copies of them are dropped, so each
// name appears once. envp points into environment, which no longer changes after this point.
WorkerProcess::WorkerProcess(const char* program, const ScratchFolder& scratch) {
  std::vector<std::string> environment = {"TMPDIR=" + scratch.Path(), "XDG_DATA_HOME=" + scratch / "data",
                                          "XDG_CONFIG_HOME=" + scratch / "config"};
  for (char** entry = environ; *entry; ++entry) {
    const std::string variable = *entry;
    if (variable.rfind("TMPDIR=", 0) != 0 && variable.rfind("XDG_DATA_HOME=", 0) != 0 &&
        variable.rfind("XDG_CONFIG_HOME=", 0) != 0)
      environment.push_back(variable);
  }
  std::vector<char*> envp;
  for (std::string& entry : environment)
    envp.push_back(entry.data());
  envp.push_back(nullptr);

  int input[2], output[2];
  if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0)
    std::abort();
  // dup2 onto stdin and stdout clears close-on-exec for those copies only, so every other pipe end
  // closes at execve. If execve fails, the child exits with 127.
  pid = fork();
  if (pid == 0) {
    dup2(input[0], STDIN_FILENO);
    dup2(output[1], STDOUT_FILENO);
    char* argv[] = {const_cast<char*>(program), nullptr};
    execve(program, argv, envp.data());
    _exit(127);
  }
  // The parent closes the child's ends so that the ends of input and output can be seen: the
  // worker reads EOF once toWorker closes, and ReadSome returns false once the worker exits.
  close(input[0]);
  close(output[1]);
  toWorker = input[1];
  fromWorker = output[0];
}

WorkerProcess::~WorkerProcess() {
  // Closing the input comes first so the worker ends. Only then does waitpid reap it.
  close(toWorker);
  int status = 0;
  waitpid(pid, &status, 0);
  close(fromWorker);
}

void WorkerProcess::Send(const std::string& bytes) {
  // write may be partial, so the loop resumes at done.
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(toWorker, bytes.data() + done, bytes.size() - done);
    if (n <= 0)
      std::abort();
    done += static_cast<size_t>(n);
  }
}

bool WorkerProcess::ReadSome(std::string& into) {
  char chunk[65536];
  // A single read of up to 64 KiB; a return of 0 means EOF.
  const ssize_t n = read(fromWorker, chunk, sizeof chunk);
  if (n <= 0)
    return false;
  into.append(chunk, static_cast<size_t>(n));
  return true;
}

size_t WorkerProcess::PeakResident() const { return ProcessStatusBytes(pid, "VmHWM"); }
