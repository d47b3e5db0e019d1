// Tests of the error reports: texts of each kind of caught error, the records, flags and message boxes.
#include "libraries/errors/zqcatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>
#include <thread>

#include "libraries/errors/logmask.h"
#include "platform/debugoutput/debugoutput.h"
#include "platform/debugoutput/debugoutput_testing.h"
#include "platform/mfc/cfileexception.h"
#include "platform/mfc/coledispatchexception.h"
#include "platform/notifier/application.h"
#include "platform/notifier/notifier.h"
#include "platform/notifier/notifier_testing.h"
#include "platform/threading/threadinfo.h"

namespace {

using Thrower = std::function<void()>;

// flags 0 are passed because the text does not depend on the flags. If the thrower returns
// normally, a failure is recorded and an empty string is returned.
std::string TextOf(const Thrower& thrower, const char* context, int32_t line, const char* file) {
  try {
    thrower();
  } catch (...) {
    return ZqCatch::GetCurrentExceptionText(context, line, file, 0);
  }
  ADD_FAILURE() << "nothing thrown";
  return std::string();
}

int32_t Handle(const Thrower& thrower, DWORD flags, HWND owner = nullptr, const char* context = "ctx") {
  try {
    thrower();
  } catch (...) {
    return ZqCatch::HandleCurrentException(context, 7, "src/site.cpp", flags, owner);
  }
  ADD_FAILURE() << "nothing thrown";
  return -1;
}

// A fresh error description with the given description and source, for raising a _com_error.
std::shared_ptr<IErrorInfo> MakeInfo(const char* description, const char* source = "") {
  auto info = std::make_shared<IErrorInfo>();
  info->SetDescription(description);
  info->SetSource(source);
  return info;
}

CZqException ZqError(const char* message) {
  CZqException e(12, "/home/u/zq/thrower.cpp");
  e.Format("%s", message);
  return e;
}

// A fixed handle value, compared only with the owner the notifier recording captures.
const HWND kOwner = reinterpret_cast<HWND>(0x4711);

}  // namespace

// Each case throws, takes the text at its own context, line and file, and compares the whole
// string.
TEST(ErrorReportTest, ReportTexts) {
  struct Case {
    const char* name;
    Thrower thrower;
    const char* context;
    int32_t line;
    const char* file;
    std::string text;
  };
  // Lives on the stack for the whole test because the word-processor case is built with its
  // address as the inner exception.
  CFileException inner(CFileException::fileNotFound, 2, "a.doc");
  const Case cases[] = {
      {"zq with context", [] { ZQ_THROW("Bad %s", "thing"); }, "Saving", 42, "/src/zq/save.cpp",
       "Saving\r\n(CZqException caught in file save.cpp, line 42)\r\nError: Bad thing"},
      {"zq without context", [] { throw ZqError("m"); }, "", 42, "C:\\src\\zq\\save.cpp",
       "(CZqException caught in file save.cpp, line 42)\r\nError: m"},
      {"null context", [] { throw ZqError("m"); }, nullptr, -1, "save.cpp",
       "(CZqException caught in file save.cpp)\r\nError: m"},
      {"no file, no line", [] { throw ZqError("m"); }, "", -1, nullptr, "(CZqException caught)\r\nError: m"},
      {"no file, a line", [] { throw ZqError("m"); }, "", 9, nullptr,
       "(CZqException caught in file unknown, line 9)\r\nError: m"},
      {"folder only", [] { throw ZqError("m"); }, "", 9, "src\\",
       "(CZqException caught in file unknown, line 9)\r\nError: m"},
      {"file exception", [] { throw CFileException(CFileException::fileNotFound, 2, "a.txt"); }, "", -1, "",
       "(CFileException caught)\r\nError: a.txt was not found."},
      {"exception without text", [] { throw CException(); }, "", -1, "",
       "(CException caught)\r\nError: Unable to determine error!"},
      {"std::exception", [] { throw std::runtime_error("boom"); }, "c", 3, "f.cpp",
       "c\r\n(CZqException caught in file f.cpp, line 3)\r\nError: std::exception - boom"},
      {"anything else", [] { throw 5; }, "", 3, "f.cpp", "(Low-Level Error caught in file f.cpp, line 3)\r\n"},
      {"word processor with inner", [&inner] { throw CZqWordProcessorException(&inner, 2, "shown", "w.cpp", 1); }, "",
       -1, "",
       "(CZqWordProcessorException caught)\r\nError: Unspecified ZqException\r\nInner Exception:\r\nError: a.doc was "
       "not found."},
      {"word processor alone", [] { throw CZqWordProcessorException(nullptr, 1, "shown", "w.cpp", 1); }, "", -1, "",
       "(CZqWordProcessorException caught)\r\nError: Unspecified ZqException"},
      {"low-level fault",
       [] {
         // TranslateStructuredException is expected to throw a CZqException; the expected text
         // below shows zero addresses, since the record sets only the parameter count.
         LowLevelExceptionRecord record;
         record.numberParameters = 2;
         TranslateStructuredException(0xC0000005u, &record);
       },
       "", -1, "",
       "(CZqException caught)\r\nError: (ZqException = zqen_LowLevelException; Code = -1073741819) \r\n\r\nLow level "
       "exception 0xC0000005 (EXCEPTION_ACCESS_VIOLATION) thrown at address 0x00000000: attempted read from invalid "
       "address 0x00000000."},
      {"com error", [] { _com_raise_error(E_FAIL, MakeInfo("Disk on fire", "Disk.1")); }, "", -1, "",
       "(_com_error caught)\r\nError: Unspecified error (-2147467259 = 0x80004005)\r\nDescription: Disk on "
       "fire\r\nSource: Disk.1\r\nDetails:\r\n0: Disk on fire (Disk.1)\r\n"},
      {"com error without description", [] { _com_raise_error(E_POINTER); }, "", -1, "",
       "(_com_error caught)\r\nError: Invalid pointer (-2147467261 = 0x80004003)\r\nDescription: \r\nSource: "},
      {"multiple-step com error", [] { _com_raise_error(DB_E_ERRORSOCCURRED, MakeInfo("Step failed.")); }, "", -1, "",
       "(_com_error caught)\r\nError: IDispatch error #3105 (-2147217887 = 0x80040e21)\r\nDescription: Step failed. "
       "One possible cause is that the field is too small to accept the amount of data you attempted to add. Try "
       "inserting or pasting less data.\r\nSource: \r\nDetails:\r\n0: Step failed.\r\n"},
  };
  // A mismatch names the failing case.
  for (const Case& c : cases)
    EXPECT_EQ(TextOf(c.thrower, c.context, c.line, c.file), c.text) << c.name;
}

// flags 1 do not change the text, and the short overload gives no location.
TEST(ErrorReportTest, ShortOverloadHasNoLocation) {
  try {
    throw ZqError("m");
  } catch (...) {
    EXPECT_EQ(ZqCatch::GetCurrentExceptionText("Reading", 1), "Reading\r\n(CZqException caught)\r\nError: m");
  }
}

// Flags 6 would send the report to the debugger and a box, so the empty capture shows that nothing
// ran outside a catch block.
TEST(ErrorReportTest, OutsideACatchBlockNothingHappens) {
  EXPECT_EQ(ZqCatch::GetCurrentExceptionText("x", 6), "");
  ScopedDebugOutputCapture debug;
  EXPECT_EQ(ZqCatch::HandleCurrentException("x", 1, "f.cpp", 6, nullptr), 0);
  EXPECT_TRUE(debug.Texts().empty());
}

// A local subclass with an empty runtime name checks the fallback name. A null exception gives the
// low-level name and an empty description.
TEST(ErrorReportTest, TypeNames) {
  struct Nameless : CException {
    const char* GetRuntimeClassName() const override { return ""; }
  };
  Nameless nameless;
  EXPECT_STREQ(ZqCatch::CExceptionErrorInfo(&nameless, "", -1, "", 0, nullptr).GetTypeName(), "Unknown CException");
  EXPECT_STREQ(ZqCatch::CExceptionErrorInfo(nullptr, "", -1, "", 0, nullptr).GetTypeName(), "Low-Level Error");
  EXPECT_EQ(ZqCatch::CExceptionErrorInfo(nullptr, "", -1, "", 0, nullptr).GetDescription(), "");
}

// An error description with OLE DB records, one of which leads to a nested description.
class ErrorRecordsTest : public testing::Test {
 protected:
  // Runs over every description made through Info, so after it the vector's shared pointers no
  // longer reach one another through records.
  void TearDown() override {
    // Records may point back at their own description; break those cycles.
    for (auto& info : m_all)
      info->ClearErrorRecords();
  }

  // Every description is kept in m_all so that TearDown can reach it.
  std::shared_ptr<IErrorInfo> Info(const char* description, const char* source = "") {
    m_all.push_back(MakeInfo(description, source));
    return m_all.back();
  }

  std::vector<std::shared_ptr<IErrorInfo>> m_all;
};

// Record 0 prints its ERRORINFO and SQL Server lines and then the nested description at depth 1
// with label "*1". Record 1 points back at top, so it is skipped and, having no other data, adds
// nothing. Record 2 prints only its ERRORINFO line. The output is appended after "before".
TEST_F(ErrorRecordsTest, RecordTexts) {
  auto top = Info("Top failed.", "Microsoft OLE DB Provider");
  auto nested = Info("Nested text");
  IErrorRecords& records = top->AddErrorRecords();
  records.records.resize(3);
  records.records[0].basic = ERRORINFO{DB_E_ERRORSOCCURRED, 5};
  records.records[0].sqlServer = SSERRORINFO{"Bad value", "SRV1", "sp_x", 8152, 1, 16, 12};
  records.records[0].errorInfo = nested;
  records.records[1].errorInfo = top;  // a record that hands back its own description
  records.records[2].basic = ERRORINFO{E_FAIL, 0};
  nested->AddErrorRecords().records.resize(1);
  nested->GetErrorRecords()->records[0].basic = ERRORINFO{E_POINTER, 1};

  std::string text = "before\r\n";
  ZqCatch::ErrorRecordsToText(top.get(), text, 0);
  EXPECT_EQ(text,
            "before\r\n"
            "0: Top failed. (Microsoft OLE DB Provider)\r\n"
            "0: - Record 1 / 3 - ERRORINFO hr(0x80040e21), dwMinor(5)\r\n"
            "0: - Record 1 / 3 - ISQLServerErrorInfo native(8152), class(16), state(1), line number(12), "
            "server(SRV1), procedure(sp_x); message: Bad value\r\n"
            "*1: Nested text\r\n"
            "*1: - Record 1 / 1 - ERRORINFO hr(0x80004003), dwMinor(1)\r\n"
            "0: - Record 3 / 3 - ERRORINFO hr(0x80004005), dwMinor(0)\r\n");

  // An empty description prints no line of its own; called at depth 2, the record line gets label
  // "**2".
  std::string labels;
  auto silent = Info("");
  silent->AddErrorRecords().records.push_back(ErrorRecord{ERRORINFO{E_FAIL, 0}, std::nullopt, nullptr});
  ZqCatch::ErrorRecordsToText(silent.get(), labels, 2);
  EXPECT_EQ(labels, "**2: - Record 1 / 1 - ERRORINFO hr(0x80004005), dwMinor(0)\r\n");

  // A null description appends nothing.
  std::string none;
  ZqCatch::ErrorRecordsToText(nullptr, none, 0);
  EXPECT_EQ(none, "");
}

// Twelve levels, with recursion only while depth < 10. Level 10 is printed with label
// "**********10", and level 11 never appears.
TEST_F(ErrorRecordsTest, ChainsStopAtDepthTen) {
  // Twelve distinct descriptions, each record leading to the next.
  std::vector<std::shared_ptr<IErrorInfo>> chain;
  for (int i = 0; i < 12; ++i)
    chain.push_back(Info(("level " + std::to_string(i)).c_str()));
  for (int i = 0; i + 1 < 12; ++i)
    chain[i]->AddErrorRecords().records.push_back(ErrorRecord{std::nullopt, std::nullopt, chain[i + 1]});
  std::string text;
  ZqCatch::ErrorRecordsToText(chain[0].get(), text, 0);
  EXPECT_NE(text.find("\r\n**********10: level 10\r\n"), std::string::npos);
  EXPECT_EQ(text.find("level 11"), std::string::npos);

  // Two descriptions that point at each other alternate until the same limit.
  auto a = Info("A");
  // A and B alternate A, B, A...; depth 10 is even, so the last line is A's and there is no depth
  // 11.
  auto b = Info("B");
  a->AddErrorRecords().records.push_back(ErrorRecord{std::nullopt, std::nullopt, b});
  b->AddErrorRecords().records.push_back(ErrorRecord{std::nullopt, std::nullopt, a});
  std::string cycle;
  ZqCatch::ErrorRecordsToText(a.get(), cycle, 0);
  EXPECT_NE(cycle.find("**********10: A\r\n"), std::string::npos);
  EXPECT_EQ(cycle.find("11:"), std::string::npos);
}

// The record points back at its own description and so adds only its ERRORINFO line. The .NET text
// loses its trailing blank lines and gets one "\r\n".
TEST_F(ErrorRecordsTest, ComErrorDetails) {
  auto info = Info("Top failed.", "Provider");
  info->AddErrorRecords().records.push_back(ErrorRecord{ERRORINFO{E_FAIL, 3}, std::nullopt, info});
  info->SetDotNetExceptionText("System.Exception: broken\r\n   at X.Y()\r\n\r\n");
  ZqCatch::ComErrorInfo report(_com_error(E_FAIL, info), "Ctx", 5, "a/b.cpp", 0, nullptr);
  EXPECT_EQ(report.GetFullText(),
            "Ctx\r\n(_com_error caught in file b.cpp, line 5)\r\n"
            "Error: Unspecified error (-2147467259 = 0x80004005)\r\nDescription: Top failed.\r\nSource: Provider\r\n"
            "Details:\r\n0: Top failed. (Provider)\r\n0: - Record 1 / 1 - ERRORINFO hr(0x80004005), dwMinor(3)\r\n"
            "DotNetError:\r\nSystem.Exception: broken\r\n   at X.Y()\r\n");

  // Blank texts add nothing; a description without records still gives its own line.
  auto plain = Info("Only text");
  // Whitespace-only .NET text adds no block. A _com_error without any description gives empty
  // details.
  plain->SetDotNetExceptionText(" \r\n");
  EXPECT_EQ(ZqCatch::ComErrorInfo(_com_error(E_FAIL, plain), "", -1, "", 0, nullptr).GetDetails(),
            "Details:\r\n0: Only text\r\n");
  EXPECT_EQ(ZqCatch::ComErrorInfo(_com_error(E_FAIL), "", -1, "", 0, nullptr).GetDetails(), "");
}

// Runs every flag combination against four kinds of thrown object. Flags 1 or 8 alone show
// nothing. 12 with an owner gives a plain box without the owner. The application box's caption is
// not checked because no caption is passed to it.
TEST(ErrorReportFlagsTest, WhereTheReportGoes) {
  struct Case {
    DWORD flags;
    HWND owner;
    bool debugger;
    std::optional<MessageBoxKind> box;
    HWND boxOwner;
  };
  const Case cases[] = {
      {0, kOwner, false, std::nullopt, nullptr},
      {1, kOwner, false, std::nullopt, nullptr},
      {2, kOwner, true, std::nullopt, nullptr},
      {4, nullptr, false, MessageBoxKind::Application, nullptr},
      {4, kOwner, false, MessageBoxKind::Owned, kOwner},
      {6, kOwner, true, MessageBoxKind::Owned, kOwner},
      {7, nullptr, true, MessageBoxKind::Application, nullptr},
      {8, kOwner, false, std::nullopt, nullptr},
      {12, kOwner, false, MessageBoxKind::Plain, nullptr},
      {14, kOwner, true, MessageBoxKind::Plain, nullptr},
  };
  // Computed once and compared against the caption of every plain and owned box.
  const std::string caption = ZqCatch::GetCaption();
  const Thrower throwers[] = {
      [] { throw ZqError("m"); },
      [] { _com_raise_error(E_FAIL, MakeInfo("d")); },
      [] { throw std::logic_error("l"); },
      [] { throw 1.5; },
  };
  for (const Thrower& thrower : throwers) {
    // Taken with flags 0 at the site Handle uses. The debugger and box texts are expected to equal
    // it, so masking is expected to leave these short texts unchanged.
    std::string text = TextOf(thrower, "ctx", 7, "src/site.cpp");
    for (const Case& c : cases) {
      ScopedDebugOutputCapture debug;
      ScopedNotifierRecording boxes;
      EXPECT_EQ(Handle(thrower, c.flags, c.owner), 0);
      EXPECT_EQ(debug.Texts(), c.debugger ? std::vector<std::string>{text + "\r\n"} : std::vector<std::string>{})
          << "flags " << c.flags;
      std::vector<MessageBoxCall> calls = boxes.Calls();
      ASSERT_EQ(calls.size(), c.box ? 1u : 0u) << "flags " << c.flags;
      if (!c.box)
        continue;
      EXPECT_EQ(calls[0].kind, *c.box) << "flags " << c.flags;
      EXPECT_EQ(calls[0].owner, c.boxOwner);
      EXPECT_EQ(calls[0].text, text);
      // The same style for every box kind, the one kReportStyle gives.
      EXPECT_EQ(calls[0].style, 0x52010u);
      if (*c.box != MessageBoxKind::Application) {
        EXPECT_EQ(calls[0].caption, caption);
      }
    }
  }
}

// The debugger and the box show an exception's text masked and cut; the text
// handed back and the exception itself stay whole.
TEST(ErrorReportFlagsTest, ReportsMaskSocialSecurityNumbers) {
  const std::string ssn = "987-65-4321";
  // The SSN appears as a bare element, as an element whose attribute holds escaped and tag-like
  // characters, and after 3000 characters of padding.
  const std::string records[] = {
      "<patient><SSN>" + ssn + "</SSN></patient>",
      "<patient><ID>42</ID><SSN a=\"&gt;</SSN>\">" + ssn + "</SSN></patient>",
      std::string(3000, 'x') + "<SSN>" + ssn + "</SSN>",
  };
  struct Kind {
    const char* name;
    std::function<void(const std::string&)> thrower;
  };
  // The "word box" kind uses the show-message path, which produces only one box. "word inner"
  // reports its inner CZqException through the debugger and a box.
  const Kind kinds[] = {
      {"zq", [](const std::string& r) { throw ZqError(r.c_str()); }},
      {"std", [](const std::string& r) { throw std::runtime_error(r); }},
      {"com", [](const std::string& r) { _com_raise_error(E_FAIL, MakeInfo(r.c_str())); }},
      {"word box", [](const std::string& r) { throw CZqWordProcessorException(nullptr, 1, r, "w.cpp", 3); }},
      {"word inner",
       [](const std::string& r) {
         throw CZqWordProcessorException(std::make_shared<CZqException>(ZqError(r.c_str())), 2, "", "w.cpp", 3);
       }},
  };
  for (const std::string& record : records) {
    for (const Kind& kind : kinds) {
      // The trace shows at most the last 60 characters of the record.
      SCOPED_TRACE(std::string(kind.name) + ": " + record.substr(record.size() - std::min<size_t>(record.size(), 60)));
      ScopedDebugOutputCapture debug;
      ScopedNotifierRecording boxes;
      std::string handedBack;
      try {
        kind.thrower(record);
      } catch (...) {
        // Reported with debugger and box output, then fetched again with flags 0, which gives the
        // unmasked text.
        ZqCatch::HandleCurrentException("ctx", 7, "site.cpp", ZqCatch::kDebugger | ZqCatch::kMessageBox);
        handedBack = ZqCatch::GetCurrentExceptionText("ctx", 7, "site.cpp", 0);
        // Rethrowing checks that reporting left the exception's own message unchanged.
        try {
          throw;
        } catch (const CZqWordProcessorException& e) {
          auto inner = dynamic_cast<const CZqException*>(e.inner.get());
          EXPECT_EQ(inner ? inner->message : e.message, record);
        } catch (const CZqException& e) {
          EXPECT_EQ(e.message, record);
        } catch (const std::exception& e) {
          EXPECT_EQ(e.what(), record);
        } catch (const _com_error& e) {
          EXPECT_EQ(e.Description(), record);
        }
      }
      // A show-message exception's text is its type and description, which do not contain the
      // record.
      if (std::string(kind.name) != "word box") {
        EXPECT_NE(handedBack.find(record), std::string::npos);
      }
      std::vector<std::string> shown = debug.Texts();
      for (const MessageBoxCall& call : boxes.Calls())
        shown.push_back(call.text);
      // Two outputs, one debugger line and one box, except for the show-message kind, which has
      // only its box.
      ASSERT_EQ(shown.size(), std::string(kind.name) == "word box" ? 1u : 2u);
      for (const std::string& text : shown) {
        EXPECT_EQ(text.find(ssn), std::string::npos) << text;
        // The extra 2 allows for the "\r\n" appended to debugger output.
        EXPECT_LE(text.size(), kLoggedReportLength + 2);
      }
    }
  }
}

// On a worker thread the box is plain and has no owner, even though kOwner is passed.
TEST(ErrorReportFlagsTest, BoxesOnOtherThreadsHaveNoOwner) {
  ScopedNotifierRecording boxes;
  std::thread([] { Handle([] { throw ZqError("m"); }, 4, kOwner); }).join();
  std::vector<MessageBoxCall> calls = boxes.Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, MessageBoxKind::Plain);
  EXPECT_EQ(calls[0].owner, nullptr);
  EXPECT_EQ(calls[0].caption, ZqCatch::GetCaption());
}

// With no registered name, the test program's file name without extension is used. The test
// unregisters at the end so later tests see that default again.
TEST(ErrorReportFlagsTest, Caption) {
  const std::string pid = " (pid " + std::to_string(GetCurrentProcessId()) + ")";
  UnregisterApplication();
  EXPECT_EQ(ZqCatch::GetCaption(), "zq_errors_zqcatch_unittest" + pid);
  RegisterApplicationName("ZqTSAddinStub");
  EXPECT_EQ(ZqCatch::GetCaption(), "ZqTSAddinStub" + pid);
  UnregisterApplication();
}

// Kinds 0 and 3 report nothing, even with flags 6. Kind 1 shows its box with flags 2, which hold
// no box bit, and has an owner only on the start-up thread. Kind 2 with flags 2 sends the inner
// file exception's report to the debugger only; with flags 1 nothing is reported.
TEST(WordProcessorReportTest, ByKind) {
  CFileException inner(CFileException::diskFull, 112, "b.doc");
  struct Case {
    int32_t kind;
    DWORD flags;
    bool onOtherThread;
    std::vector<std::string> debug;
    std::optional<MessageBoxCall> box;
  };
  const Case cases[] = {
      {0, 6, false, {}, std::nullopt},
      {1, 2, false, {}, MessageBoxCall{MessageBoxKind::Plain, kOwner, "Please close Word.", "Word Processor", 0x40}},
      {1, 2, true, {}, MessageBoxCall{MessageBoxKind::Plain, nullptr, "Please close Word.", "Word Processor", 0x40}},
      {2,
       2,
       false,
       {"ctx\r\n(CFileException caught in file site.cpp, line 7)\r\nError: Disk full while accessing b.doc.\r\n"},
       std::nullopt},
      {2, 1, false, {}, std::nullopt},
      {3, 6, false, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    ScopedDebugOutputCapture debug;
    ScopedNotifierRecording boxes;
    // Each thread is joined before the iteration ends, so the by-reference captures of c and inner
    // stay valid.
    auto thrower = [&] { throw CZqWordProcessorException(&inner, c.kind, "Please close Word.", "w.cpp", 3); };
    if (c.onOtherThread)
      std::thread([&] { Handle(thrower, c.flags, kOwner); }).join();
    else
      Handle(thrower, c.flags, kOwner);
    EXPECT_EQ(debug.Texts(), c.debug) << "kind " << c.kind;
    std::vector<MessageBoxCall> calls = boxes.Calls();
    ASSERT_EQ(calls.size(), c.box ? 1u : 0u) << "kind " << c.kind;
    if (c.box) {
      EXPECT_EQ(calls[0].kind, c.box->kind);
      EXPECT_EQ(calls[0].owner, c.box->owner);
      EXPECT_EQ(calls[0].text, c.box->text);
      EXPECT_EQ(calls[0].caption, c.box->caption);
      EXPECT_EQ(calls[0].style, c.box->style);
    }
  }
}

// The empty context makes the description start with a space, and the file name keeps only its
// last part.
TEST(DispatchExceptionTest, ComErrorBecomesADispatchException) {
  try {
    ThrowComErrorAsDispatchException(_com_error(E_FAIL, MakeInfo("Word died")), "", "C:\\zq\\mswordapp.cpp", 120);
    FAIL();
  } catch (const COleDispatchException& e) {
    EXPECT_EQ(e.m_wCode, 0xDEAD);
    EXPECT_EQ(
        e.m_strDescription,
        " (COM Error: Word died (Unspecified error) - error(0x80004005) caught at line 120, file: mswordapp.cpp)");
    std::string text;
    EXPECT_TRUE(GetExceptionText(e, text));
    EXPECT_EQ(text, e.m_strDescription);
  }
  try {
    // A 3000-character description pushes the text past the limit, so it is cut to exactly 1023
    // characters.
    ThrowComErrorAsDispatchException(_com_error(E_FAIL, MakeInfo(std::string(3000, 'd').c_str())), "", "f.cpp", 1);
    FAIL();
  } catch (const COleDispatchException& e) {
    EXPECT_EQ(e.m_strDescription.size(), 1023u);
    EXPECT_EQ(e.m_strDescription.substr(0, 14), " (COM Error: d");
  }
}
