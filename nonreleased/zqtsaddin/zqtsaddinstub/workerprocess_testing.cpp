// The worker's process tests' common ground: the worker run through the process runner, its output read back.
#include "nonreleased/zqtsaddin/zqtsaddinstub/workerprocess_testing.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "libraries/zqwtsvirtualchannelutilslib/soapcallinfo.h"
#include "platform/clock/clock.h"
#include "platform/word/documentfile.h"
#include "platform/word/word.h"

namespace WorkerProcessTesting {

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// One request as the add-in sends it, optionally with "\r\n" head lines.
std::string Request(const std::string& soap, const std::string& packetId, bool crlf) {
  const CVirtualChannelPacket packet(packetId, soap, TRUE);
  std::string head = packet.head;
  if (crlf)
    for (size_t at = 0; (at = head.find('\n', at)) != std::string::npos; at += 2)
      head.replace(at, 1, "\r\n");
  return head + packet.body;
}

// The packet the worker wrote, its head's text-mode line ends undone; the
// text must hold exactly one packet and its closing line end.
CVirtualChannelPacket ParseWrittenPacket(const std::string& written) {
  const size_t headEnd = written.find("\r\n\r\n");
  if (headEnd == std::string::npos || written.size() < headEnd + 6)
    return CVirtualChannelPacket(nullptr, 0);
  std::string head = written.substr(0, headEnd + 4);
  for (size_t at; (at = head.find("\r\n")) != std::string::npos;)
    head.replace(at, 2, "\n");
  const std::string wire = head + written.substr(headEnd + 4, written.size() - headEnd - 6);
  CVirtualChannelPacket packet(wire.data(), static_cast<int>(wire.size()));
  if (packet.head.size() + packet.body.size() != wire.size() || written.substr(written.size() - 2) != "\r\n")
    return CVirtualChannelPacket(nullptr, 0);
  return packet;
}

// A packet head with the test's fixed packet id.
std::string Head(const std::string& encoding, size_t length) {
  return "POST / HTTP/1.1\nContent-Encoding: " + encoding + "\nContent-Length: " + std::to_string(length) +
         "\nX-ZqPacketID: f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0\nX-ZqVersion: 1.0.0.1\n\n";
}

// A deflated request whose payload claims a text of textLength bytes over
// enough compressed bytes to make the claim plausible.
std::string DeflatedRequestClaiming(size_t textLength) {
  const uint32_t u = static_cast<uint32_t>(textLength + 1);
  const uint32_t c = u / 1000;
  std::string payload = {static_cast<char>(c),       static_cast<char>(c >> 8), static_cast<char>(c >> 16),
                         static_cast<char>(c >> 24), static_cast<char>(u),      static_cast<char>(u >> 8),
                         static_cast<char>(u >> 16), static_cast<char>(u >> 24)};
  payload.append(c, 'x');
  const std::string body = CBase64::Encode(reinterpret_cast<const BYTE*>(payload.data()), payload.size(), false);
  return Head("deflate", body.size()) + body;
}

std::string Base64Of(const std::string& bytes) {
  return CBase64::Encode(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), false);
}

std::string StandInDocumentOf(const std::string& text) {
  Word::DocumentFile file;
  file.text = text;
  return Word::SerializeDocumentFile(file);
}

// What the worker wrote, in order: "idle" for each idle line, and for each
// packet "<packet id>|<SOAP text>"; "<garbage>" where neither can be read.
std::vector<std::string> Outputs(const std::string& written) {
  std::vector<std::string> items;
  size_t at = 0;
  while (at < written.size()) {
    if (written.compare(at, 6, "idle\r\n") == 0) {
      items.push_back("idle");
      at += 6;
      continue;
    }
    const size_t headEnd = written.find("\r\n\r\n", at);
    const size_t lengthAt = written.find("Content-Length: ", at);
    if (headEnd == std::string::npos || lengthAt == std::string::npos || lengthAt > headEnd) {
      items.push_back("<garbage>");
      break;
    }
    const size_t length = std::stoul(written.substr(lengthAt + 16));
    const size_t next = headEnd + 4 + length + 2;
    const CVirtualChannelPacket packet = ParseWrittenPacket(written.substr(at, next - at));
    if (!packet.complete) {
      items.push_back("<garbage>");
      break;
    }
    items.push_back(packet.headers.at("X-ZqPacketID") + "|" +
                    ZqVirtualChannel::DecodeAndDecompressSoapCall(packet.body));
    at = next;
  }
  return items;
}

// One child of an answer's method element, or "<missing>".
std::string Value(const std::string& soap, const std::string& name) {
  const SoapCallInfo call =
      ZqVirtualChannel::GetSoapCallInfo(ZqVirtualChannel::LoadSoapXml(soap, kMaxRequestSoapLength));
  const auto found = call.parameters.find(name);
  return found == call.parameters.end() ? "<missing>" : found->second;
}

// The worker with the Word stand-in registered for the user alone, as a

void WorkerProcessTest::TearDown() { chmod(PrivateFolder().c_str(), 0700); }

RunResult WorkerProcessTest::Run(const std::string& input, const RunOptions& options) {
  RunResult result;
  ZqTesting::ProcessOptions process;
  process.arguments = {options.program};
  // The performance log goes to the application-data folder and the user's
  // registry to the configuration folder: keep both in the scratch folder too.
  process.environment.Set("TMPDIR", tmpdir)
      .Set("HOME", tmpdir)
      .Set("XDG_DATA_HOME", AppDataFolder())
      .Set("XDG_CONFIG_HOME", ConfigFolder());
  if (!options.pathPrefix.empty()) {
    const char* path = getenv("PATH");
    process.environment.Set("PATH", options.pathPrefix + ":" + (path ? path : "/usr/bin:/bin"));
  }
  if (options.closeInput) {
    process.input = ZqTesting::Stream::Closed();
  } else if (options.signal) {
    // Open after the input, so the worker waits for more.
    process.input = ZqTesting::Stream::Text(input, true);
  } else {
    const std::string inputPath = tmpdir + "/input";
    WriteFile(inputPath, input);
    process.input = ZqTesting::Stream::File(inputPath);
  }
  if (options.outputReaderGone)
    process.output = ZqTesting::Stream::Unread();
  if (options.limitAddressSpace)
    process.addressSpaceLimit = 256u << 20;  // far below what allocating a claimed length would take
  process.fileSizeLimit = options.fileSizeLimit;

  ZqTesting::ChildProcess worker(process);
  const pid_t pid = worker.Pid();
  bool signalled = false;
  int64_t signalledAt = 0;
  if (options.signal && options.signalWhen(worker)) {
    worker.Signal(options.signal);
    signalled = true;
    signalledAt = ZqClock::MonotonicMilliseconds();
  }
  // A worker that hangs is killed so the suite can report it; normal runs end
  // long before the bound.
  const ZqTesting::ProcessEnd end = worker.Wait(ZqTesting::BoundForBuild(options.boundMilliseconds));
  EXPECT_FALSE(end.timedOut) << "the worker did not end";
  EXPECT_EQ(signalled, options.signal != 0) << "the worker ended before the signal";
  if (signalled)
    result.afterSignalMilliseconds = ZqClock::MonotonicMilliseconds() - signalledAt;
  result.exitCode = end.Code();
  result.peakBytes = end.peakBytes;
  result.output = end.output;
  result.errors = end.errors;

  result.logPath = FindInWorkingFolder("ZqLog_*_" + std::to_string(pid) + ".log");
  if (!result.logPath.empty())
    result.log = ScratchFolder::Read(result.logPath);
  return result;
}

std::string WorkerProcessTest::FindInWorkingFolder(const std::string& pattern) const {
  std::string path;
  if (DIR* folder = opendir(WorkingFolder().c_str())) {
    while (dirent* entry = readdir(folder))
      if (fnmatch(pattern.c_str(), entry->d_name, 0) == 0)
        path = WorkingFolder() + "/" + entry->d_name;
    closedir(folder);
  }
  return path;
}

void WordProcessTest::RegisterWord(const std::string& scenario) {
  const std::string folder = ConfigFolder() + "/zqtsaddin/registry";
  std::filesystem::create_directories(folder);
  WriteFile(tmpdir + "/scenario.txt", scenario);
  WriteFile(folder + "/HKEY_CURRENT_USER.reg",
            std::string("[Software\\Classes\\Word.Application\\CLSID]\n@=") + Word::kApplicationClsid +
                "\n[Software\\Classes\\Word.Application\\StandIn]\nScenario=" + tmpdir +
                "/scenario.txt\nJournal=" + JournalPath() + "\n");
  chmod((folder + "/HKEY_CURRENT_USER.reg").c_str(), 0600);
}

std::vector<std::string> WorkerProcessTest::LeftFiles() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(PrivateFolder()))
    if (entry.path().filename() != "ZqTSAddin")
      names.push_back(entry.path().filename().string());
  return names;
}

std::vector<std::string> WorkerProcessTest::LeftFilesDeep() const {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(PrivateFolder())) {
    const std::string path = entry.path().string();
    if (path.rfind(WorkingFolder(), 0) != 0 && !entry.is_directory())
      files.push_back(path);
  }
  return files;
}

}  // namespace WorkerProcessTesting
