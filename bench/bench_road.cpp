// Benchmarks: a small call over the whole road (call client → socket → relay → pipe → worker → back) beside the
// same bytes through a bare socket hop and pipe hop, with the system calls each call costs across its processes, and
// the two interleaved call by call for their ratio.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <linux/perf_event.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/benchsupport.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"
#include "libraries/zqwtsvirtualchannelutilslib/virtualchannelpacket.h"
#include "standins/relay/relay_testing.h"
#include "tools/zqwtsvirtualchannel/channellog_testing.h"
#include "tools/zqwtsvirtualchannel/channelobject.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts an event over a set of processes: one counter per thread present
// when counting starts, each also counting the threads and processes that
// thread starts afterwards. Syscalls() counts the system calls they enter,
// through the kernel's raw_syscalls:sys_enter tracepoint; CpuTime() the
// nanoseconds they run. Without the event (no tracefs, no permission) it
// counts nothing and says so.
class ProcessCounter {
 public:
  static ProcessCounter Syscalls(const std::vector<pid_t>& processes) {
    const long id = TracepointId();
    return id < 0 ? ProcessCounter() : ProcessCounter(processes, PERF_TYPE_TRACEPOINT, static_cast<uint64_t>(id));
  }
  static ProcessCounter CpuTime(const std::vector<pid_t>& processes) {
    return ProcessCounter(processes, PERF_TYPE_SOFTWARE, PERF_COUNT_SW_TASK_CLOCK);
  }

  ProcessCounter(ProcessCounter&& other) noexcept : counters(std::move(other.counters)) { other.counters.clear(); }
  ~ProcessCounter() {
    for (int fd : counters)
      close(fd);
  }
  ProcessCounter(const ProcessCounter&) = delete;
  ProcessCounter& operator=(const ProcessCounter&) = delete;

  bool Available() const { return !counters.empty(); }
  void Start() {
    for (int fd : counters) {
      ioctl(fd, PERF_EVENT_IOC_RESET, 0);
      ioctl(fd, PERF_EVENT_IOC_ENABLE, 0);
    }
  }
  uint64_t Stop() {
    uint64_t total = 0;
    for (int fd : counters) {
      ioctl(fd, PERF_EVENT_IOC_DISABLE, 0);
      uint64_t value = 0;
      if (read(fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value))
        total += value;
    }
    return total;
  }

 private:
  ProcessCounter() = default;
  ProcessCounter(const std::vector<pid_t>& processes, uint32_t type, uint64_t config) {
    for (pid_t process : processes) {
      const std::string tasks = "/proc/" + std::to_string(process) + "/task";
      DIR* folder = opendir(tasks.c_str());
      if (!folder)
        continue;
      while (const dirent* entry = readdir(folder)) {
        const pid_t thread = static_cast<pid_t>(atoi(entry->d_name));
        if (thread <= 0)
          continue;
        perf_event_attr attr{};
        attr.size = sizeof attr;
        attr.type = type;
        attr.config = config;
        attr.inherit = 1;
        attr.disabled = 1;
        const int fd = static_cast<int>(syscall(SYS_perf_event_open, &attr, thread, -1, -1, PERF_FLAG_FD_CLOEXEC));
        if (fd >= 0)
          counters.push_back(fd);
      }
      closedir(folder);
    }
  }

  static long TracepointId() {
    for (const char* path : {"/sys/kernel/tracing/events/raw_syscalls/sys_enter/id",
                             "/sys/kernel/debug/tracing/events/raw_syscalls/sys_enter/id"}) {
      std::ifstream file(path);
      long id = -1;
      if (file >> id)
        return id;
    }
    return -1;
  }

  std::vector<int> counters;
};

// Every child process of parent, by the parent field of /proc/<pid>/stat.
std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const pid_t pid = static_cast<pid_t>(atoi(entry.path().filename().c_str()));
    if (pid <= 0)
      continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line))
      continue;
    // "pid (name) state ppid ...": the name may hold blanks, so read after its ")".
    const size_t close = line.rfind(')');
    if (close == std::string::npos)
      continue;
    char state = 0;
    int ppid = 0;
    if (sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent)
      children.push_back(pid);
  }
  return children;
}

// What a run counted besides the samples: system calls and CPU nanoseconds
// across its processes, each when the machine let it count.
struct Counted {
  std::optional<uint64_t> syscalls;
  std::optional<uint64_t> cpuNanoseconds;
};

// p50 and p99 of the samples, the system calls per call and the CPU time per
// call across the processes, as counters. The CPU time is steadier than the
// latency on a busy machine: it does not count the time a woken process waits
// for a processor.
void Report(benchmark::State& state, std::vector<double>& samples, const Counted& counted) {
  if (samples.empty())
    return;
  std::sort(samples.begin(), samples.end());
  const double calls = static_cast<double>(samples.size());
  state.counters["p50_us"] = samples[samples.size() / 2];
  state.counters["p99_us"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
  if (counted.syscalls)
    state.counters["syscalls_per_call"] = static_cast<double>(*counted.syscalls) / calls;
  if (counted.cpuNanoseconds)
    state.counters["cpu_us_per_call"] = static_cast<double>(*counted.cpuNanoseconds) / 1000 / calls;
}

// This thread's CPU time in nanoseconds.
uint64_t ThreadCpuNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000 + static_cast<uint64_t>(now.tv_nsec);
}

// A scratch folder, the relay with the real worker behind it (the Word
// stand-in registered, so that the worker's "installed" answer is cached
// after the first call), and a call client on the relay's socket.
struct Road {
  Road() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zqbench-road-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
      throw std::runtime_error("cannot make a scratch folder");
    folder = pattern;
    const std::string config = folder + "/config";
    std::ofstream(folder + "/scenario.txt");
    RegisterWordStandIn(config, "Scenario=" + folder + "/scenario.txt\nJournal=" + folder + "/journal.txt\n");

    relay = std::make_unique<RelayProcess>(folder);
    if (!relay->Start(ZQ_RELAY_PROGRAM, {"--worker", ZQ_STUB_PROGRAM}, {"XDG_CONFIG_HOME=" + config}))
      throw std::runtime_error("the relay did not start: " + relay->Output());
    setenv("XDG_RUNTIME_DIR", relay->runtimeFolder.c_str(), 1);
    channel = std::make_unique<CZqWTSVirtualChannel>();
    channel->PostChannelMessage(WM_REGISTER_LISTENER, reinterpret_cast<WPARAM>(&listener));
  }
  ~Road() {
    channel.reset();
    if (relay)
      relay->Stop();
    relay.reset();
    // Only the folder made above, never an empty or outside path.
    if (folder.find("zqbench-road-") != std::string::npos) {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  }

  // One small call; false when it did not come back as the worker answers it.
  bool Call() {
    SoapCallResult result;
    channel->InvokeBlockingSoapCall(&result, WordProcessorStubNamespace, "CheckMSWordInstalled",
                                    static_cast<const char*>(nullptr));
    return !result.aborted && result.value && *std::static_pointer_cast<int>(result.value) != 0;
  }

  // This process, the relay and the worker.
  std::vector<pid_t> Processes() const {
    std::vector<pid_t> processes{getpid()};
    for (pid_t relayPid : ChildrenOf(getpid())) {
      processes.push_back(relayPid);
      for (pid_t worker : ChildrenOf(relayPid))
        processes.push_back(worker);
    }
    return processes;
  }

  ScopedSilentChannelLog silentLog;
  std::string folder;
  std::unique_ptr<RelayProcess> relay;
  CZqVTSCListener listener;
  std::unique_ptr<CZqWTSVirtualChannel> channel;
};

void BM_RoadSmallCall(benchmark::State& state) {
  std::unique_ptr<Road> road;
  try {
    road = std::make_unique<Road>();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  // The first call starts the worker's Word check; later ones are answered from its cache.
  for (int i = 0; i < 3; ++i) {
    if (!road->Call()) {
      state.SkipWithError("the worker did not answer CheckMSWordInstalled with true");
      return;
    }
  }
  const std::vector<pid_t> processes = road->Processes();
  ProcessCounter syscalls = ProcessCounter::Syscalls(processes);
  ProcessCounter cpu = ProcessCounter::CpuTime(processes);
  std::vector<double> samples;
  syscalls.Start();
  cpu.Start();
  for (auto _ : state) {
    const auto start = Clock::now();
    const bool answered = road->Call();
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!answered) {
      state.SkipWithError("a call was not answered");
      break;
    }
  }
  Counted counted;
  if (cpu.Available())
    counted.cpuNanoseconds = cpu.Stop();
  if (syscalls.Available())
    counted.syscalls = syscalls.Stop();
  Report(state, samples, counted);
}
BENCHMARK(BM_RoadSmallCall)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The packets the road's small call carries, for the floor to move the same bytes.
std::string RequestPacket() {
  const std::string soap = BuildSoapEnvelope(WordProcessorStubNamespace, "CheckMSWordInstalled", nullptr);
  const CVirtualChannelPacket packet(CreateGuidString(true), soap, TRUE);
  return packet.head + packet.body;
}
std::string AnswerPacket() {
  const std::string soap =
      BuildSoapEnvelope(WordProcessorListenerNamespace, "MSWordInstalledResponse", "isInstalled", "true", nullptr);
  const CVirtualChannelPacket packet(CreateGuidString(true), soap, TRUE);
  return packet.head + packet.body + "\r\nidle\r\n";
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n <= 0)
      return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}
bool ReadAll(int fd, char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = read(fd, data, size);
    if (n <= 0)
      return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The floor: this process writes the request's bytes into a Unix socket; a
// middle process passes them through a pipe to an echo process, which answers
// with the answer's bytes through a pipe; the middle passes those back through
// the socket. Each hop reads whole messages of known size and nothing else.
class Floor {
 public:
  Floor() : request(RequestPacket()), answer(AnswerPacket()), back(answer.size()) {
    int sockets[2];
    int down[2];
    int up[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
      throw std::runtime_error("cannot make the floor's socket");
    if (pipe(down) != 0 || pipe(up) != 0)
      throw std::runtime_error("cannot make the floor's pipes");
    echo = fork();
    if (echo == 0) {
      for (int fd : {sockets[0], sockets[1], down[1], up[0]})
        close(fd);
      std::vector<char> buffer(request.size());
      while (ReadAll(down[0], buffer.data(), buffer.size()) && WriteAll(up[1], answer.data(), answer.size())) {
      }
      _exit(0);
    }
    middle = fork();
    if (middle == 0) {
      for (int fd : {sockets[0], down[0], up[1]})
        close(fd);
      std::vector<char> in(request.size());
      std::vector<char> out(answer.size());
      while (ReadAll(sockets[1], in.data(), in.size()) && WriteAll(down[1], in.data(), in.size()) &&
             ReadAll(up[0], out.data(), out.size()) && WriteAll(sockets[1], out.data(), out.size())) {
      }
      _exit(0);
    }
    for (int fd : {sockets[1], down[0], down[1], up[0], up[1]})
      close(fd);
    socket = sockets[0];
  }
  ~Floor() {
    close(socket);
    waitpid(middle, nullptr, 0);
    waitpid(echo, nullptr, 0);
  }
  Floor(const Floor&) = delete;
  Floor& operator=(const Floor&) = delete;

  // One round trip; false when a peer went away.
  bool Call() { return WriteAll(socket, request.data(), request.size()) && ReadAll(socket, back.data(), back.size()); }
  std::vector<pid_t> Processes() const { return {middle, echo}; }
  size_t Bytes() const { return request.size() + answer.size(); }

 private:
  const std::string request;
  const std::string answer;
  std::vector<char> back;
  int socket = -1;
  pid_t echo = -1;
  pid_t middle = -1;
};

void BM_RoadFloor(benchmark::State& state) {
  std::optional<Floor> floor;
  try {
    floor.emplace();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  ProcessCounter syscalls = ProcessCounter::Syscalls(floor->Processes());
  ProcessCounter cpu = ProcessCounter::CpuTime(floor->Processes());
  std::vector<double> samples;
  syscalls.Start();
  cpu.Start();
  const uint64_t ownCpuStart = ThreadCpuNanoseconds();
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!floor->Call()) {
      state.SkipWithError("the floor's peer went away");
      break;
    }
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  // This process's own write and read per call: two calls, counted by hand
  // (its counters would also count the benchmark library's own calls); its
  // CPU time is this thread's, as the road's counts its calling thread.
  const uint64_t ownCpu = ThreadCpuNanoseconds() - ownCpuStart;
  Counted counted;
  if (cpu.Available())
    counted.cpuNanoseconds = cpu.Stop() + ownCpu;
  if (syscalls.Available())
    counted.syscalls = syscalls.Stop() + 2 * samples.size();
  state.counters["bytes"] = static_cast<double>(floor->Bytes());
  Report(state, samples, counted);
}
BENCHMARK(BM_RoadFloor)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The road and its floor call by call, each pair in turn road first and floor
// first, so that the machine's load at any moment weighs on both: the ratio
// of each pair's road to its floor, and its median, p10 and p90, beside each
// side's p50. Time per iteration is one pair.
void BM_RoadOverFloor(benchmark::State& state) {
  std::unique_ptr<Road> road;
  std::optional<Floor> floor;
  try {
    // The floor's processes are forked before the road's threads start.
    floor.emplace();
    road = std::make_unique<Road>();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  for (int i = 0; i < 3; ++i) {
    if (!road->Call() || !floor->Call()) {
      state.SkipWithError("the worker did not answer CheckMSWordInstalled with true");
      return;
    }
  }
  std::vector<double> roadSamples, floorSamples, ratios;
  auto timed = [](auto&& call, std::vector<double>& samples) {
    const auto start = Clock::now();
    const bool answered = call();
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    return answered;
  };
  bool roadFirst = true;
  for (auto _ : state) {
    bool answered = true;
    if (roadFirst) {
      answered = timed([&] { return road->Call(); }, roadSamples) && timed([&] { return floor->Call(); }, floorSamples);
    } else {
      answered = timed([&] { return floor->Call(); }, floorSamples) && timed([&] { return road->Call(); }, roadSamples);
    }
    roadFirst = !roadFirst;
    if (!answered) {
      state.SkipWithError("a call was not answered");
      break;
    }
    ratios.push_back(roadSamples.back() / floorSamples.back());
  }
  if (ratios.empty())
    return;
  state.counters["road_p50_us"] = Percentile(roadSamples, 50);
  state.counters["floor_p50_us"] = Percentile(floorSamples, 50);
  state.counters["ratio_p10"] = Percentile(ratios, 10);
  state.counters["ratio_median"] = Percentile(ratios, 50);
  state.counters["ratio_p90"] = Percentile(ratios, 90);
}
BENCHMARK(BM_RoadOverFloor)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
