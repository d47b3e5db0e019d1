// ZqTSAddinStub, the console worker: start-up, then the request loop on the process's standard streams.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "libraries/errors/zqcatch.h"
#include "libraries/errors/zqformat.h"
#include "libraries/zqsystemutilitieslib/fileutils.h"
#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/imagingrequesthandlers.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/requestdispatcher.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/zqtsaddinstub.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/zqtsaddinstublogs.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/zqtsaddinstubutils.h"
#include "platform/clock/clock.h"
#include "platform/console/appinit.h"
#include "platform/console/consolestreams.h"
#include "platform/file/filesystem.h"
#include "platform/msgqueue/msgqueue.h"
#include "platform/threading/threadinfo.h"
#include "platform/zqutils/zqutils.h"

namespace {

// General logs older than three days are deleted at start-up.
constexpr int64_t kOldLogAgeSeconds = 259200;

void DeleteOldGeneralLogs(const std::string& workingFolder) {
  try {
    const int64_t now = ZqClock::WallSeconds();
    std::vector<ZqFile::FoundFile> found;
    if (!ZqFile::FindFiles(FileUtils::CombinePaths(workingFolder, "ZqLog_*.log"), found))
      return;
    for (const ZqFile::FoundFile& file : found) {
      if (file.attributes & FILE_ATTRIBUTE_DIRECTORY)
        continue;
      if (now - ZqFile::FileTimeToTime(file.lastWriteTime) >= kOldLogAgeSeconds)
        ZqFile::DeleteFile(FileUtils::CombinePaths(workingFolder, file.name));
    }
  } catch (...) {
    ZqCatch::HandleCurrentException("", __LINE__, __FILE__, 0, nullptr);
  }
}

std::string GeneralLogName() {
  struct tm local {};
  ZqClock::ToLocalTime(ZqClock::WallSeconds(), local);
  return FormatString("ZqLog_%04u%02u%02uT%02u%02u%02u_%u.log", static_cast<uint32_t>(local.tm_year + 1900),
                      static_cast<uint32_t>(local.tm_mon + 1), static_cast<uint32_t>(local.tm_mday),
                      static_cast<uint32_t>(local.tm_hour), static_cast<uint32_t>(local.tm_min),
                      static_cast<uint32_t>(local.tm_sec), GetCurrentProcessId());
}

}  // namespace

int main() {
  try {
    COutputStream& output = GetStandardOutput();
    if (!GetProgramModule()) {
      output.WriteText("Fatal Error: GetModuleHandle failed\n");
      output.Flush();
      return kExitStartupFailed;
    }
    if (!InitializeApplication()) {
      output.WriteText("Fatal Error: MFC initialization failed\n");
      output.Flush();
      return kExitStartupFailed;
    }
    // SIGTERM and SIGHUP end the session politely from here on: they reach
    // the main thread's queue as WM_QUERYENDSESSION (see WorkerLoop::Run).
    // Only now, so that the standard streams were checked before the signal
    // bridge took descriptors of its own.
    EnableSessionEndSignals();

    const std::string workingFolder = FileUtils::CombinePaths(FileUtils::GetTempFolderPath(), "ZqTSAddin");
    (void)FileUtils::CreatePath(workingFolder);  // a folder that cannot be made fails the first file made in it
    SetWendPath(WendPath::WorkingFolder, workingFolder);
    ZqFile::SetCurrentDirectory(workingFolder);
    DeleteOldGeneralLogs(workingFolder);
    SetLogFilePathName(FileUtils::CombinePaths(workingFolder, GeneralLogName()));
    ZqVirtualChannel::SetChannelLogger(&g_channelLogger);

    // Standard input lives as long as the process, abandoned readers included.
    std::shared_ptr<CInputStream> input(&GetStandardInput(), [](CInputStream*) {});
    WorkerLoop loop(input, output, ZqClock::Current(), kReadTimeoutMilliseconds, ZqVirtualChannel::ProcessSoapRequest);
    const int exitCode = loop.Run();
    // The imaging SDK's objects are let go at the normal end; Mirror stays open.
    ZqVirtualChannel::ReleaseCanfieldLocalApp();
    return exitCode;
  } catch (...) {
    LogWorkerFailure(std::string());
    return kExitNormal;
  }
}
