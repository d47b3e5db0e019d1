// Tests' helper for the direct imaging link: a scripted imaging SDK, the system's own exceptions by name, the general
// and performance logs and the message boxes in a scratch folder.
#pragma once

#include <gtest/gtest.h>

#include <boost/shared_ptr.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "libraries/errors/zqexception.h"
#include "libraries/logging/logfile.h"
#include "libraries/logging/logger.h"
#include "platform/clock/clock_testing.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/gdi/gdi.h"
#include "platform/imagingsdk/imagingsdk_testing.h"
#include "platform/notifier/notifier_testing.h"
#include "platform/registry/registry_testing.h"
#include "platform/zqutils/zqutils.h"

// Throws the system's exception a scripted failure names: "silent" a
// CZqWordProcessorException of kind 0, "shown" one of kind 1, "CZqException"
// a CZqException with the failure's description.
inline void ThrowScriptedException(const ImagingSdk::InjectedFailure& failure) {
  // Any other name, including an empty one, returns without throwing.
  if (failure.exception == "silent" || failure.exception == "shown") {
    throw CZqWordProcessorException(nullptr,
                                    failure.exception == "silent" ? CZqWordProcessorException::kindSilent
                                                                  : CZqWordProcessorException::kindShowMessage,
                                    failure.description, "imagingsdk", 1);
  }
  if (failure.exception == "CZqException") {
    CZqException e(1, "imagingsdk");
    e.message = failure.description;
    throw e;
  }
}

inline ImagingSdk::InjectedFailure Fail(const std::string& member, uint32_t code, int nth = 1,
                                        const std::string& exception = std::string()) {
  ImagingSdk::InjectedFailure failure;
  failure.member = member;
  failure.nth = nth;
  // The description "scripted " plus the member lets tests match messages; for example,
  // Fail("Save", 5) describes "scripted Save".
  failure.code = MakeHResult(code);
  failure.description = "scripted " + member;
  failure.source = "ImagingSdk";
  failure.exception = exception;
  return failure;
}

inline ImagingSdk::ThumbnailData Thumb(const std::string& id, LONG width = 64, LONG height = 48, int depth = 32) {
  ImagingSdk::ThumbnailData t;
  t.id = id;
  t.width = width;
  t.height = height;
  t.depth = depth;
  return t;
}

inline ImagingSdk::PatientData PatientWith(const std::string& id,
                                           std::vector<ImagingSdk::ThumbnailData> thumbnails = {}) {
  ImagingSdk::PatientData p;
  p.id = id;
  p.lastName = "Doe";
  p.firstName = "Jane";
  p.ssn = "123-45-6789";
  p.dob = 30000;
  p.dateCreated = 45000;
  // Read before the vector is moved into the record: the first thumbnail's ID, or empty when there
  // are none.
  p.primaryThumbnailId = thumbnails.empty() ? std::string() : thumbnails.front().id;
  p.thumbnails = std::move(thumbnails);
  return p;
}

// The width, height and depth of a bitmap, "none" for null.
inline std::string BitmapForm(HBITMAP bitmap) {
  BITMAP description{};
  // A null handle, or one GetObject does not accept, gives "none"; otherwise a form such as
  // "64x48x32".
  if (!bitmap || !GetObject(bitmap, sizeof description, &description))
    return "none";
  return std::to_string(description.bmWidth) + "x" + std::to_string(description.bmHeight) + "x" +
         std::to_string(description.bmBitsPixel);
}

class CanfieldDirectTest : public testing::Test {
 protected:
  CanfieldDirectTest() {
    SetLogFilePathName(scratch / "general.log");
    performanceFile.SetFilePath(scratch / "performance.log");
    // The live GDI handle count at the start, for tests to compare against later.
    liveBitmaps = GdiLiveHandleCount();
  }
  ~CanfieldDirectTest() override {
    // The destructor body runs before the members are destroyed, so both logs are let go while the
    // scratch folder still exists.
    SetLogFilePathName(std::string());
    performanceFile.Close();
  }

  ImagingSdk::Server& Start(ImagingSdk::Scenario scenario = ImagingSdk::Scenario()) {
    // The previous scripted server is destroyed before the new one is built, so two never exist at
    // once.
    sdk.reset();
    sdk.emplace(std::move(scenario));
    return sdk->Server();
  }
  std::vector<std::string> Journal() const { return sdk->Journal(); }
  void ClearJournal() { sdk->Server().ClearJournal(); }

  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      // Dropping a trailing '\r' makes files with CRLF and LF line endings give the same lines.
      if (!line.empty() && line.back() == '\r')
        line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }
  // The general log's lines without their date and time.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    for (const std::string& line : Lines(ScratchFolder::Read(scratch / "general.log"))) {
      // The text after the first "] " is kept: "[stamp] Opened" becomes "Opened"; a line without
      // "] " is kept whole.
      const size_t stamp = line.find("] ");
      lines.push_back(stamp == std::string::npos ? line : line.substr(stamp + 2));
    }
    return lines;
  }
  std::string PerformanceLog() {
    // The file is closed before it is read, so the read sees what was written so far.
    performanceFile.Close();
    return ScratchFolder::Read(scratch / "performance.log");
  }
  // The texts of the performance log's mark lines, in order.
  std::vector<std::string> Marks() {
    std::vector<std::string> marks;
    for (const std::string& line : Lines(PerformanceLog())) {
      // Mark lines hold a tab followed by "--", or start with "--"; the text after the last "]\t"
      // is kept.
      if (line.find("\t--") == std::string::npos && line.rfind("--", 0) != 0)
        continue;
      const size_t text = line.rfind("]\t");
      marks.push_back(text == std::string::npos ? line : line.substr(text + 2));
    }
    return marks;
  }
  bool HasMark(const std::string& mark) {
    for (const std::string& m : Marks())
      if (m == mark)
        return true;
    return false;
  }

  ZqClock::ScopedManualClock clock;
  ScratchFolder scratch;
  ScopedRegistryFolder registry{scratch.Path()};  // nothing registered unless a test says so
  ScopedNotifierRecording boxes;
  ScopedImagingThrower thrower{ThrowScriptedException};
  CLogFile performanceFile;
  // Declared after performanceFile, so it is built after the file and destroyed before it.
  boost::shared_ptr<CLogger> performanceLogger = boost::shared_ptr<CLogger>(new CLogger(&performanceFile, 0));
  // Empty until Start; Journal and ClearJournal need Start first.
  std::optional<ScopedImagingServer> sdk;
  size_t liveBitmaps = 0;
};
