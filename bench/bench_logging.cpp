// Log lines per second through a logger on a thread-safe log file, on one and on eight threads.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "libraries/logging/logfile.h"
#include "libraries/logging/logger.h"
#include "platform/file/scratchfolder_testing.h"

namespace {

struct LogTarget {
  ScratchFolder scratch;
  std::string folder = scratch.Path();
  std::unique_ptr<CThreadsafeLogFile> file;
  std::unique_ptr<CLogger> logger;
};

LogTarget* g_target = nullptr;

void BM_LoggerLinesThreadsafeFile(benchmark::State& state) {
  if (state.thread_index() == 0) {
    g_target = new LogTarget;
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
    delete g_target;
    g_target = nullptr;
  }
}

BENCHMARK(BM_LoggerLinesThreadsafeFile)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace
