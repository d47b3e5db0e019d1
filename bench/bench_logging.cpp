// Log lines per second through a logger on a thread-safe log file, on one and on eight threads.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "libraries/logging/logfile.h"
#include "libraries/logging/logger.h"

namespace {

struct LogTarget {
  std::string folder;
  std::unique_ptr<CThreadsafeLogFile> file;
  std::unique_ptr<CLogger> logger;
};

LogTarget* g_target = nullptr;

void BM_LoggerLinesThreadsafeFile(benchmark::State& state) {
  if (state.thread_index() == 0) {
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/zq-bench-logging-XXXXXX";
    g_target = new LogTarget;
    if (mkdtemp(pattern.data()) != nullptr)
      g_target->folder = pattern;
    g_target->file = std::make_unique<CThreadsafeLogFile>(g_target->folder + "/bench.log", FALSE);
    // The channel log's flags: thread id, tick count and date-time text.
    g_target->logger = std::make_unique<CLogger>(g_target->file.get(), 0x80010007);
  }
  int i = 0;
  for (auto _ : state) {
    g_target->logger->Log("Received packet %d of %s", ++i, "ZQTS");
  }
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    g_target->logger.reset();
    g_target->file.reset();
    std::filesystem::remove_all(g_target->folder);
    delete g_target;
    g_target = nullptr;
  }
}

BENCHMARK(BM_LoggerLinesThreadsafeFile)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
