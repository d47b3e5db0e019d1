// Tests of the document save-back on virtual time: the sends and their contents, the ends of listening, failures and
// clean-up.
#include "nonreleased/zqtsaddin/zqtsaddinstub/saveback.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "libraries/zqwordprocessorlib/mswordapp.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/saveback_testing.h"
#include "platform/clock/clock_testing.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/notifier/notifier_testing.h"
#include "platform/word/word_testing.h"
#include "platform/zqutils/zqutils.h"

namespace {

using Kind = Word::UserAction::Kind;
// Milliseconds, the unit of LoopSchedule::At and of the times in Word user actions. TimedOutput
// divides nanoseconds by 60,000,000,000, so an action at 7 * kMinute falls in minute 7.
constexpr int64_t kMinute = 60000;
const char kRemotePath[] = "C:\\Docs\\note.docx";

// Members are built in declaration order, so scratch exists before local writes "note.docx" into
// it. Word is held in an optional so that each case can set up a new server with its own scenario.
class SaveBackTest : public testing::Test {
 protected:
  SaveBackTest() {
    // The log goes into scratch so that tests can read it back; the destructor clears the path
    // again.
    SetLogFilePathName(scratch / "general.log");
    MsWord::CMSWordApp::ResetInstalledCheck();
    // Nothing of an earlier test waits on this thread's queue.
    MSG msg;
    while (PeekMessage(&msg, PM_REMOVE)) {
    }
  }
  ~SaveBackTest() override { SetLogFilePathName(std::string()); }

  // Word, as the scenario says, showing the local document "first".
  std::shared_ptr<MsWord::CMSWordApp> OpenInWord(Word::Scenario scenario) {
    // emplace replaces any earlier server, so a case never sees the user actions or journal of the
    // case before it.
    word.emplace(std::move(scenario));
    auto app = std::make_shared<MsWord::CMSWordApp>();
    EXPECT_TRUE(app->OpenDocument(local));
    // The journal is cleared after the open, so EventJournal sees only what happens during the
    // listening.
    word->Server().ClearJournal();
    return app;
  }

  // The journal's lines about events and the user.
  std::vector<std::string> EventJournal() const {
    std::vector<std::string> lines;
    for (const std::string& line : word->Journal())
      if (line.find("ApplicationEvents2.") != std::string::npos || line.find(" User.") != std::string::npos)
        lines.push_back(line);
    return lines;
  }

  ZqClock::ScopedVirtualTimeClock clock;
  ScratchFolder scratch;
  ScopedNotifierRecording boxes;
  std::optional<ScopedWordServer> word;
  // Written again at the start of each case, because a case's WriteFile action leaves "second" in
  // it.
  const std::string local = scratch.Write("note.docx", "first");
  TimedOutput output;
};

TEST_F(SaveBackTest, SendsEveryFiveMinutesAndOnceMoreAtTheEnd) {
  enum class Event { None, QuitMessage, QueryEndSession, Destroy };
  struct Case {
    const char* name;
    std::vector<Word::UserAction> user;
    bool connectionPoint;
    Event event;
    int64_t eventAt;
    std::vector<std::string> sends;
    bool sessionEnds;
    std::vector<std::string> events;
  };
  // "id=" is followed by nothing because the save packets carry an empty X-ZqPacketID, as checked
  // after each case.
  const std::string path = std::string(" filePath=") + kRemotePath + " fileData=";
  const std::string first = "SaveDocument id=" + path + "first";
  const std::string second = "SaveDocument id=" + path + "second";
  const std::vector<std::string> advised = {"1 ApplicationEvents2.Advise call"};
  // In the first case, sends fall at 5 ("first") and at 10 ("second", written at 7), and a last
  // one goes at the quit at 12. Without a connection point the quit at 8 is never heard, so only
  // the timer sends at 5 and 10 happen until WM_QUIT at 11, with no last send and no Advise in the
  // journal. Only the session-end case returns true.
  const Case cases[] = {
      {"user writes at 7 and quits at 12",
       {{0, 7 * kMinute, Kind::WriteFile, "second"}, {0, 12 * kMinute, Kind::Quit, ""}},
       true,
       Event::None,
       0,
       {"5 " + first, "10 " + second, "12 " + second},
       false,
       {"1 ApplicationEvents2.Advise call", "1 User.WriteFile call", "1 User.Quit call",
        "1 ApplicationEvents2.Unadvise call"}},
      {"user quits at 2",
       {{0, 2 * kMinute, Kind::Quit, ""}},
       true,
       Event::None,
       0,
       {"2 " + first},
       false,
       {"1 ApplicationEvents2.Advise call", "1 User.Quit call", "1 ApplicationEvents2.Unadvise call"}},
      {"no connection point, WM_QUIT at 11, the quit at 8 unheard",
       {{0, 8 * kMinute, Kind::Quit, ""}},
       false,
       Event::QuitMessage,
       11 * kMinute,
       {"5 " + first, "10 " + first},
       false,
       {"1 User.Quit call"}},
      {"session ends at 6",
       {},
       true,
       Event::QueryEndSession,
       6 * kMinute,
       {"5 " + first, "6 " + first},
       true,
       {"1 ApplicationEvents2.Advise call", "1 ApplicationEvents2.Unadvise call"}},
      {"a window is destroyed at 6",
       {},
       true,
       Event::Destroy,
       6 * kMinute,
       {"5 " + first, "6 " + first},
       false,
       {"1 ApplicationEvents2.Advise call", "1 ApplicationEvents2.Unadvise call"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new TimedOutput, so that minutes count from this case's start; m_start is taken at
    // construction.
    output = TimedOutput();
    scratch.Write("note.docx", "first");
    Word::Scenario scenario;
    scenario.userActions = c.user;
    scenario.connectionPoint = c.connectionPoint;
    auto app = OpenInWord(scenario);
    // The schedule is made per case, and its window and timers go when the iteration ends.
    LoopSchedule schedule;
    if (c.event != Event::None) {
      // c is captured by reference; the timer fires inside ListenForDocumentSave, while c still
      // lives.
      schedule.At(c.eventAt, [&] {
        if (c.event == Event::QuitMessage)
          PostQuitMessage(0);
        else
          PostMessage(nullptr, c.event == Event::Destroy ? WM_DESTROY : WM_QUERYENDSESSION, 0, 0);
      });
    }
    EXPECT_EQ(ListenForDocumentSave(output, kRemotePath, local, app), c.sessionEnds);
    EXPECT_EQ(output.Summary(), c.sends);
    EXPECT_EQ(EventJournal(), c.events);
    // Listening let go of every reference it took to Word, and the dispatch pointer is released.
    EXPECT_EQ(app.use_count(), 1);
    EXPECT_FALSE(app->m_lpDispatch);
    // Every packet, timer or final, carries the header with an empty value.
    for (const auto& piece : output.pieces)
      EXPECT_NE(piece.bytes.find("X-ZqPacketID: \r\n"), std::string::npos);
    // The five-minute timer is gone with the listening.
    clock.Advance(60 * kMinute);
    // After an hour of virtual time nothing is queued, so no timer survived the listening.
    MSG msg;
    EXPECT_FALSE(PeekMessage(&msg, PM_REMOVE));
    app.reset();
    EXPECT_TRUE(boxes.Calls().empty());
  }
}

TEST_F(SaveBackTest, ASendThatFailsIsLoggedShownAndEndsTheListening) {
  struct Case {
    const char* name;
    // Runs between the sends at 5 and 10, so the send at 10 is the one that fails.
    std::function<void()> at7;
    std::string logged;
  };
  const Case cases[] = {
      {"file removed", [&] { std::filesystem::remove(local); }, "could not be found"},
      {"file too large for a packet", [&] { std::filesystem::resize_file(local, kMaxSavedDocumentSize + 1); },
       "is too large to send back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    output = TimedOutput();
    // A recording for this case alone, so that the count of boxes is exactly the one this failure
    // shows.
    ScopedNotifierRecording caseBoxes;
    scratch.Write("note.docx", "first");
    // A log per case, so that the single-entry check cannot see the entry of the other case.
    const std::string logPath = scratch / (std::string(c.name) + ".log");
    SetLogFilePathName(logPath);
    auto app = OpenInWord(Word::Scenario());
    LoopSchedule schedule;
    schedule.At(7 * kMinute, c.at7);
    // False, because a failed send ends the listening without a session end.
    EXPECT_FALSE(ListenForDocumentSave(output, kRemotePath, local, app));
    // Only the send at 5, made before the action at 7, got out.
    EXPECT_EQ(output.Summary(),
              std::vector<std::string>{"5 SaveDocument id= filePath=" + std::string(kRemotePath) + " fileData=first"});
    // One entry; the exception's report text spans lines of its own.
    const std::string log = ScratchFolder::Read(logPath);
    const size_t entry = log.find("] Error '(CZqException caught in file saveback.cpp");
    EXPECT_NE(entry, std::string::npos) << log;
    // Searching again from just after the first entry finds no second error entry.
    EXPECT_EQ(log.find("] Error '", entry + 1), std::string::npos) << log;
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    // The entry ends with the local file's path and a CRLF line end.
    EXPECT_NE(log.find("' while listening to Word app events: " + local + "\r\n"), std::string::npos) << log;
    ASSERT_EQ(caseBoxes.Calls().size(), 1u);
    EXPECT_EQ(caseBoxes.Calls()[0].text,
              "Pelmora failed to save the document. To continue editing the document, please close and re-open it "
              "from Pelmora.");
    EXPECT_EQ(caseBoxes.Calls()[0].caption, "Pelmora");
    EXPECT_EQ(caseBoxes.Calls()[0].style, 0x1010u);
    // The box has no owner window.
    EXPECT_EQ(caseBoxes.Calls()[0].owner, nullptr);
    // Events are unadvised even when listening ends by failure.
    EXPECT_EQ(EventJournal(),
              (std::vector<std::string>{"1 ApplicationEvents2.Advise call", "1 ApplicationEvents2.Unadvise call"}));
    EXPECT_EQ(app.use_count(), 1);
  }
}

}  // namespace
