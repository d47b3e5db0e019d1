// Tests' helper for the Word code: a scripted Word, recorded boxes and the general log in a scratch folder.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "libraries/errors/zqexception.h"
#include "libraries/zqwordprocessorlib/mswordapp.h"
#include "platform/clock/clock_testing.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/notifier/notifier.h"
#include "platform/notifier/notifier_testing.h"
#include "platform/word/word_testing.h"
#include "platform/zqutils/zqutils.h"

// Moves a manual clock on by step whenever the code under test waits on it,
// so the Word code's waits pass without real time passing.
class ClockDriver {
 public:
  ClockDriver(ZqClock::ManualClock& clock, int64_t step)
      : m_thread([this, &clock, step] {
          while (!m_stop) {
            if (clock.Waiters() > 0)
              clock.Advance(step);
            else
              std::this_thread::yield();
          }
        }) {}
  ~ClockDriver() {
    m_stop = true;
    m_thread.join();
  }
  ClockDriver(const ClockDriver&) = delete;
  ClockDriver& operator=(const ClockDriver&) = delete;

 private:
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

class WordTest : public ::testing::Test {
 protected:
  WordTest() {
    SetLogFilePathName(scratch / "general.log");
    MsWord::CMSWordApp::ResetInstalledCheck();
  }
  ~WordTest() override { SetLogFilePathName(std::string()); }

  // Starts the scripted Word; a test may start another to replace it.
  ScopedWordServer& Start(Word::Scenario scenario = Word::Scenario(), bool registered = true) {
    word.reset();
    word.emplace(std::move(scenario), registered);
    return *word;
  }
  std::vector<std::string> Journal() const { return word->Journal(); }
  void ClearJournal() { word->Server().ClearJournal(); }

  // The general log's lines without their date and time.
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    std::istringstream in(ScratchFolder::Read(scratch / "general.log"));
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r')
        line.pop_back();
      const size_t stamp = line.find("] ");
      lines.push_back(stamp == std::string::npos ? line : line.substr(stamp + 2));
    }
    return lines;
  }

  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> texts;
    for (const MessageBoxCall& call : boxes.Calls())
      texts.push_back(call.text);
    return texts;
  }

  // A fixture file made by a real word processor, copied into the scratch folder under name.
  std::string Fixture(const std::string& fixture, const std::string& name) const {
    const char* source = getenv("ZQ_SOURCE_DIR");
    const std::string from = std::string(source ? source : ".") + "/libraries/zqwordprocessorlib/testdata/" + fixture;
    return scratch.Write(name, ScratchFolder::Read(from));
  }

  ZqClock::ScopedManualClock clock;
  ScratchFolder scratch;
  ScopedNotifierRecording boxes;
  std::optional<ScopedWordServer> word;
};

// How an operation ended: "ok", or the class and the parts of the exception
// that the catch sites tell apart.
template <class Action>
std::string Outcome(Action&& action) {
  try {
    action();
  } catch (const CZqWordProcessorException& e) {
    return "CZqWordProcessorException kind " + std::to_string(e.kind) + " line " + std::to_string(e.line) + ": " +
           e.message;
  } catch (const CZqException& e) {
    return "CZqException line " + std::to_string(e.line) + ": " + e.message;
  } catch (const COleDispatchException& e) {
    return "COleDispatchException " + std::to_string(e.m_scError);
  } catch (const COleException& e) {
    return "COleException " + std::to_string(e.m_sc);
  } catch (const _com_error& e) {
    return "_com_error " + std::to_string(e.Error());
  }
  return "ok";
}

inline Word::InjectedFailure Inject(const std::string& member, FailureForm form, uint32_t code, int nth = 1) {
  return Word::InjectedFailure{0, member, nth, form, MakeHResult(code), "scripted failure"};
}
