// Tests of the worker's request handlers: one application-data folder for a whole test program.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/file/scratchfolder_testing.h"

// The performance log is prepared once per process, so a test program shares
// one application-data folder of its own (XDG_DATA_HOME in a scratch folder).
// A test program registers it once: AddGlobalTestEnvironment(new AppDataEnvironment).
class AppDataEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    folder.emplace();
    setenv("XDG_DATA_HOME", (*folder / "data").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XDG_DATA_HOME");
    folder.reset();
  }
  // Where the worker keeps its logs, and its performance log.
  static std::string LogFolder() { return *folder / "data/Pelmora/ZqTSAddin"; }
  static std::string PerformanceLogPath() { return LogFolder() + "/MirrorPerformanceTimes.log"; }

 private:
  static inline std::optional<ScratchFolder> folder;
};
