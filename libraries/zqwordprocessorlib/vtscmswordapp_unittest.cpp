// Tests of the forwarding Word application over a scripted channel: what each operation sends and what it makes of
// each answer.
#include "libraries/zqwordprocessorlib/vtscmswordapp.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "libraries/errors/zqexception_testing.h"
#include "libraries/zqwtsvirtualchannelutilslib/installedchannel_testing.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"
#include "platform/file/filesystem.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/filedialog/filedialog_testing.h"
#include "platform/notifier/notifier_testing.h"

namespace {

using Parameters = std::vector<std::pair<std::string, std::string>>;

// The scripted channel, with the one thing its answers do on this side
// besides giving a value: the answer decoder writing a file before the call
// returns.
class AnsweringChannel : public ScriptedChannel {
 public:
  // Runs the scripted answer first and only then onAnswer, with the call the base just recorded. A
  // file written there therefore exists before the operation under test reads its result, the way
  // the channel's decoder writes files before InvokeBlockingSoapCall returns.
  SoapCallResult InvokeBlockingSoapCallV(const std::string& namespaceUri, const char* method,
                                         va_list parameters) override {
    SoapCallResult result = ScriptedChannel::InvokeBlockingSoapCallV(namespaceUri, method, parameters);
    if (onAnswer)
      onAnswer(calls.back());
    return result;
  }

  // Empty unless a test sets it, so by default answers write nothing. The CreateNewDocument test
  // sets it per case, capturing that case by reference.
  std::function<void(const Call&)> onAnswer;
};

// The value must really be a std::string, because GetAllDocumentText reads answer.value through
// static_pointer_cast<std::string>. A Bool answer given to it would be read as the wrong type.
ScriptedChannel::Answer Text(const std::string& text) {
  return ScriptedChannel::Answer{std::make_shared<std::string>(text), 0, {}};
}

class ForwardingWordTest : public ::testing::Test {
 protected:
  // The installed answer is cached in process-wide statics. Resetting it on both construction and
  // destruction keeps one test's cached answer from changing CheckMSWordInstalled in the next.
  ForwardingWordTest() { CVTSCMSWordApp::ResetInstalledCheck(); }
  ~ForwardingWordTest() override { CVTSCMSWordApp::ResetInstalledCheck(); }

  // The one call the channel saw, after checking that it went to the word
  // processor's namespace.
  ScriptedChannel::Call OnlyCall() const {
    // EXPECT rather than ASSERT, so the calling test goes on. When no call was seen it returns an
    // empty Call, so later comparisons fail readably instead of indexing past the end.
    EXPECT_EQ(channel->calls.size(), 1u);
    if (channel->calls.empty())
      return {};
    EXPECT_EQ(channel->calls[0].namespaceUri, WordProcessorStubNamespace);
    return channel->calls[0];
  }

  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> texts;
    for (const MessageBoxCall& call : boxes.Calls())
      texts.push_back(call.text);
    return texts;
  }

  // Members are built in this order and destroyed in reverse. The scratch folder, message-box
  // recording and dialog stub all last the whole test, and channel exists before installed makes
  // it the one GetInstalledChannel returns.
  ScratchFolder scratch;
  ScopedNotifierRecording boxes;
  ZqFileDialog::ScopedSaveFileDialog dialog;
  std::shared_ptr<AnsweringChannel> channel = std::make_shared<AnsweringChannel>();
  ScopedInstalledChannel installed{channel};
  CVTSCMSWordApp app;
};

TEST_F(ForwardingWordTest, EachOperationSendsItsParametersInOrder) {
  // Write creates the file in the scratch folder and returns its full path. That path is what the
  // operations send, and it is the name in the base64 read errors.
  const std::string letter = scratch.Write("letter.doc", "Dear");         // RGVhcg==
  const std::string base = scratch.Write("base.dot", "Base");             // QmFzZQ==
  const std::string blank = scratch.Write("blank.txt", "Name\r\n");       // TmFtZQ0K
  const std::string data = scratch.Write("data.txt", "Name\r\nAnn\r\n");  // TmFtZQ0KQW5uDQo=
  // Nothing is written here. dialog.Answer makes the save dialog return this path, so both
  // CreateTemplate cases send it as saveFilePath and ignore their savePath argument.
  const std::string chosen = scratch / "new.dot";
  dialog.Answer(chosen);
  channel->answers = {ScriptedChannel::Bool(true)};
  std::string text;

  struct Case {
    const char* name;
    std::function<void()> operation;
    std::string method;
    Parameters parameters;
  };
  const std::vector<Case> cases = {
      {"OpenDocument",
       [&] { (void)app.OpenDocument(letter); },
       "OpenDocument",
       {{"documentFilePath", letter}, {"documentBytes", "RGVhcg=="}}},
      {"OpenTemplate",
       [&] { (void)app.OpenTemplate(base, data); },
       "OpenTemplate",
       {{"templateFilePath", base}, {"templateBytes", "QmFzZQ=="}, {"mergeInfoBytes", "TmFtZQ0KQW5uDQo="}}},
      {"CreateTemplate with both files",
       [&] { app.CreateTemplate(base, blank, TRUE, "/ignored/save.dot", nullptr); },
       "CreateTemplate",
       {{"saveFilePath", chosen}, {"baseTemplateBytes", "QmFzZQ=="}, {"blankMergeInfoBytes", "TmFtZQ0K"}}},
      {"CreateTemplate without files",
       [&] { app.CreateTemplate("", "", FALSE, nullptr, nullptr); },
       "CreateTemplate",
       {{"saveFilePath", chosen}, {"baseTemplateBytes", ""}, {"blankMergeInfoBytes", ""}}},
      {"GetAllDocumentText",
       [&] { app.GetAllDocumentText(letter, text); },
       "GetAllDocumentText",
       {{"documentBytes", "RGVhcg=="}}},
      {"CreateNewDocument",
       [&] { (void)app.CreateNewDocument(scratch / "new.doc", "Dear <name>"); },
       "CreateNewDocument",
       {{"saveFilePath", scratch / "new.doc"}, {"defaultText", "Dear <name>"}, {"openDocument", "false"}}},
      {"PrintFile", [&] { app.PrintFile(letter); }, "PrintFile", {{"fileBytes", "RGVhcg=="}}},
  };
  // Clearing calls lets OnlyCall see just this case's call. GetAllDocumentText alone is given a
  // string answer, since its value is cast to std::string while the others expect an int.
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    channel->calls.clear();
    channel->answers = {test.method == "GetAllDocumentText" ? Text("Dear") : ScriptedChannel::Bool(true)};
    test.operation();
    const ScriptedChannel::Call call = OnlyCall();
    EXPECT_EQ(call.method, test.method);
    EXPECT_EQ(call.parameters, test.parameters);
  }
  // On true answers none of these operations shows a message box.
  EXPECT_TRUE(BoxTexts().empty());
}

// Expected order follows byte order, so "A.rtf" comes before "a.rtf" and both are kept, while the
// second "a.rtf" is dropped. Only the filePath attribute is XML-escaped; emailSubject and the
// base64 bodies go as they are. The progress lambda fails the test if Merge ever calls it.
TEST_F(ForwardingWordTest, MergeSendsEachFileOnceInTextOrderWithTheTargetAndFlagsAsText) {
  const std::string templatePath = scratch.Write("letter.dot", "Base");  // QmFzZQ==
  const std::string data = scratch.Write("data.txt", "Name");            // TmFtZQ==
  const std::string lower = scratch.Write("a.rtf", "a");                 // YQ==
  const std::string upper = scratch.Write("A.rtf", "A");                 // QQ==
  const std::string other = scratch.Write("b.rtf", "bb");                // YmI=
  const std::string awkward = scratch.Write("x&y'<z>.rtf", "\"");        // Ig==
  const std::string save = scratch / "merged.doc";
  channel->answers = {ScriptedChannel::Bool(true)};

  ASSERT_TRUE(app.Merge(templatePath, data, {other, lower, awkward, upper, lower}, save, mtEMail, 21, "Hello & bye",
                        [](const char*, LONG) { FAIL() << "the forwarding merge reports no progress"; }));
  // filePath carries each file's full path, so the expected text is built from the scratch
  // folder's path.
  const std::string folder = scratch.Path() + "/";
  // Each entry ends in "\r\n" inside a single tempFiles wrapper, including the last one before the
  // closing tag.
  const std::string tempFiles =
      "<tempFiles><tempFile filePath=\"" + folder + "A.rtf\">QQ==</tempFile>\r\n" + "<tempFile filePath=\"" + folder +
      "a.rtf\">YQ==</tempFile>\r\n" + "<tempFile filePath=\"" + folder + "b.rtf\">YmI=</tempFile>\r\n" +
      "<tempFile filePath=\"" + folder + "x&amp;y&apos;&lt;z&gt;.rtf\">Ig==</tempFile>\r\n" + "</tempFiles>";
  const ScriptedChannel::Call call = OnlyCall();
  EXPECT_EQ(call.method, "Merge");
  EXPECT_EQ(call.parameters, (Parameters{{"templateBytes", "QmFzZQ=="},
                                         {"mergeInfoBytes", "TmFtZQ=="},
                                         {"saveFilePathName", save},
                                         {"mergeTo", "mtEMail"},
                                         {"mergeFlags", "21"},
                                         {"emailSubject", "Hello & bye"},
                                         {"tempFiles", tempFiles}}));

  // Every target but e-mail goes to a new document; the flags travel unsigned.
  struct Case {
    MergeTarget target;
    LONG flags;
    const char* mergeTo;
    const char* mergeFlags;
  };
  // Only mtEMail yields "mtEMail", so the out-of-range target 7 goes to mtNewDocument. Flags pass
  // through a VT_UI4 VARIANT: -1 as LONG becomes ULONG 4294967295, that is 2^32 - 1.
  for (const Case& test : {Case{mtNewDocument, 0, "mtNewDocument", "0"},
                           Case{static_cast<MergeTarget>(7), mfSaveDocument, "mtNewDocument", "4"},
                           Case{mtEMail, -1, "mtEMail", "4294967295"}}) {
    SCOPED_TRACE(test.mergeTo + std::string(" ") + test.mergeFlags);
    channel->calls.clear();
    app.Merge(templatePath, data, {}, save, test.target, test.flags, "", nullptr);
    const ScriptedChannel::Call sent = OnlyCall();
    // The indexes follow the order of the first call's parameters: 3 is mergeTo, 4 is mergeFlags
    // and 6 is tempFiles. An empty tempFiles list still sends the bare wrapper.
    ASSERT_EQ(sent.parameters.size(), 7u);
    EXPECT_EQ(sent.parameters[3].second, test.mergeTo);
    EXPECT_EQ(sent.parameters[4].second, test.mergeFlags);
    EXPECT_EQ(sent.parameters[6].second, "<tempFiles></tempFiles>");
  }
}

// Every bool operation meets every answer kind. A missing value or an aborted call gives false
// through BoolResult, while a fault's text is thrown out of the operation.
TEST_F(ForwardingWordTest, BoolOperationsAnswerTrueOnlyForAnAnswerOfTrue) {
  const std::string letter = scratch.Write("letter.doc", "Dear");
  const std::string data = scratch.Write("data.txt", "Name");
  const std::vector<std::pair<const char*, std::function<bool()>>> operations = {
      {"OpenDocument", [&] { return app.OpenDocument(letter); }},
      {"OpenTemplate", [&] { return app.OpenTemplate(letter, data); }},
      {"Merge", [&] { return app.Merge(letter, data, {}, scratch / "merged.doc", mtNewDocument, 0, "", nullptr); }},
      {"PrintFile", [&] { return app.PrintFile(letter); }},
  };
  struct Case {
    const char* name;
    ScriptedChannel::Answer answer;
    std::string outcome;  // "true", "false" or the thrown text
  };
  const std::vector<Case> cases = {
      {"true", ScriptedChannel::Bool(true), "true"},
      {"false", ScriptedChannel::Bool(false), "false"},
      {"no value", ScriptedChannel::Empty(), "false"},
      {"aborted", ScriptedChannel::Aborted(), "false"},
      {"fault", ScriptedChannel::Failing("Word failed at Merge"), "Word failed at Merge"},
  };
  for (const auto& [name, operation] : operations) {
    // A named reference gives the inner lambda a plain variable to capture; a structured binding
    // cannot be captured before C++20.
    const std::function<bool()>& run = operation;
    for (const Case& test : cases) {
      SCOPED_TRACE(std::string(name) + ", answer " + test.name);
      channel->answers = {test.answer};
      std::string outcome;
      // outcome is set only when run returns. When ExceptionText reports "<no exception>" the
      // result is compared, otherwise the thrown text is.
      const std::string thrown = ExceptionText([&] { outcome = run() ? "true" : "false"; });
      EXPECT_EQ(thrown == "<no exception>" ? outcome : thrown, test.outcome);
    }
  }
  EXPECT_TRUE(BoxTexts().empty());
}

TEST_F(ForwardingWordTest, DocumentTextComesFromTheAnswerAndAnEmptyAnswerThrows) {
  const std::string letter = scratch.Write("letter.doc", "Dear");
  struct Case {
    const char* name;
    ScriptedChannel::Answer answer;
    std::string outcome;  // the result and text, or the thrown text
  };
  const std::vector<Case> cases = {
      {"text", Text("Dear Ann"), "true Dear Ann"},
      {"empty text", Text(""), "true "},
      {"aborted: text unchanged", ScriptedChannel::Aborted(), "false before"},
      {"no value", ScriptedChannel::Empty(), "CVTSCMSWordApp::GetAllDocumentText - null return value"},
      {"fault", ScriptedChannel::Failing("no Word at GetAllDocumentText"), "no Word at GetAllDocumentText"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    channel->answers = {test.answer};
    // Starting from "before" shows that an aborted call leaves text alone. An empty string value
    // still returns true, unlike a missing value, which throws.
    std::string text = "before";
    std::string outcome;
    const std::string thrown =
        ExceptionText([&] { outcome = std::string(app.GetAllDocumentText(letter, text) ? "true " : "false ") + text; });
    EXPECT_EQ(thrown == "<no exception>" ? outcome : thrown, test.outcome);
  }
}

// No dialog answer is queued yet, which the test treats as a cancel. An empty scratch folder, with
// FindFiles finding nothing for "*", shows nothing was written either.
TEST_F(ForwardingWordTest, CreateTemplateAsksForThePathAndSendsNothingWhenCancelled) {
  // Cancelled: nothing sent, nothing written.
  app.CreateTemplate("", "", TRUE, nullptr, "/srv/templates");
  EXPECT_TRUE(channel->calls.empty());
  std::vector<ZqFile::FoundFile> found;
  EXPECT_FALSE(ZqFile::FindFiles(scratch / "*", found));

  // Confirmed, without an initial folder; the answer, whatever it is, is not read.
  dialog.Answer(scratch / "new.dot");
  // Each of these answers is sent, yet none makes CreateTemplate throw or return anything, because
  // it never reads the answer. Only the fault below throws.
  for (const ScriptedChannel::Answer& answer :
       {ScriptedChannel::Bool(false), ScriptedChannel::Empty(), ScriptedChannel::Aborted()}) {
    channel->answers = {answer};
    app.CreateTemplate("", "", FALSE, "/ignored.dot", nullptr);
  }
  EXPECT_EQ(channel->calls.size(), 3u);
  channel->answers = {ScriptedChannel::Failing("Word failed at CreateTemplate")};
  EXPECT_EQ(ExceptionText([&] { app.CreateTemplate("", "", FALSE, nullptr, nullptr); }),
            "Word failed at CreateTemplate");

  const std::vector<ZqFileDialog::SaveFileDialogRequest> requests = dialog.Requests();
  // There are five dialog requests: the cancelled one, the three confirmed loop calls and the
  // faulting call. Each call opens the dialog, and a null initialFolder arrives as "".
  ASSERT_EQ(requests.size(), 5u);
  for (const ZqFileDialog::SaveFileDialogRequest& request : requests) {
    EXPECT_EQ(request.defaultExtension, "dot");
    EXPECT_EQ(request.flags, static_cast<DWORD>(OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT));
    EXPECT_EQ(request.filter, "Microsoft Word Templates|*.dot;*.dotx;*.dotm||");
    EXPECT_EQ(request.title, "Create a New Template");
  }
  EXPECT_EQ(requests[0].initialFolder, "/srv/templates");
  EXPECT_EQ(requests[1].initialFolder, "");
}

// Every answer here is Empty, because CreateNewDocument judges only by the file. With "OLD" then
// "DOC", both 3 bytes, only the changed last write time tells them apart, which gives true. A
// 0-byte file gives false, and an abort gives false even though "DOC" was written.
TEST_F(ForwardingWordTest, CreateNewDocumentIsTrueOnlyForAFileThisCallWrote) {
  const std::string save = scratch / "new.doc";
  // A time long before the test, so a rewrite of the same size shows.
  const FILETIME longAgo{0xC89DC000u, 0x01C07385u};  // 2001-01-01
  struct Case {
    const char* name;
    const char* before;   // the file already at the path, or null
    const char* written;  // what the answer writes there, or null
    ScriptedChannel::Answer answer;
    bool result;
  };
  const std::vector<Case> cases = {
      {"new file", nullptr, "DOC", ScriptedChannel::Empty(), true},
      {"nothing written", nullptr, nullptr, ScriptedChannel::Empty(), false},
      {"empty file written", nullptr, "", ScriptedChannel::Empty(), false},
      {"old file left alone", "OLD", nullptr, ScriptedChannel::Empty(), false},
      {"old file rewritten, same size", "OLD", "DOC", ScriptedChannel::Empty(), true},
      {"old file rewritten, other size", "OLD", "DOCUMENT", ScriptedChannel::Empty(), true},
      {"old file emptied", "OLD", "", ScriptedChannel::Empty(), false},
      {"aborted", nullptr, "DOC", ScriptedChannel::Aborted(), false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    // Each case starts with no file at save, so one case's leftover cannot pass for the next
    // case's "before".
    ASSERT_TRUE(scratch.Remove(save));
    if (test.before) {
      scratch.Write("new.doc", test.before);
      // Pushing the old file's time back far enough means any rewrite during the call changes the
      // mark, even at the same size.
      ASSERT_TRUE(ZqFile::SetFileLastWriteTime(save, longAgo));
    }
    channel->answers = {test.answer};
    // Runs inside the call, after CreateNewDocument has taken its before-mark and before it takes
    // the after-mark.
    channel->onAnswer = [&](const ScriptedChannel::Call&) {
      if (test.written)
        scratch.Write("new.doc", test.written);
    };
    EXPECT_EQ(app.CreateNewDocument(save, ""), test.result);
    // The user's file is never removed.
    if (test.before) {
      // The file is left as the answer wrote it, or as it was before; CreateNewDocument never
      // deletes it.
      EXPECT_EQ(ScratchFolder::Read(save), test.written ? test.written : test.before);
    }
  }

  // A fault throws rather than returning false, and no file check happens.
  channel->answers = {ScriptedChannel::Failing("Word failed at CreateNewDocument")};
  EXPECT_EQ(ExceptionText([&] { (void)app.CreateNewDocument(save, ""); }), "Word failed at CreateNewDocument");
}

TEST_F(ForwardingWordTest, PrintFileTestsTheChannelAndRegistersTheListenerFirst) {
  const std::string letter = scratch.Write("letter.doc", "Dear");
  channel->answers = {ScriptedChannel::Bool(true)};
  EXPECT_TRUE(app.PrintFile(letter));
  // Events record the order: the connection test, then listener registration, then the call.
  EXPECT_EQ(channel->events, (std::vector<std::string>{"test", "listener", "call PrintFile"}));

  // A failing test (the interactive one, which shows its own box) ends it:
  // no listener, no call, no box of ours.
  channel->events.clear();
  // Makes the scripted connection test fail.
  channel->connected = false;
  EXPECT_FALSE(app.PrintFile(letter));
  EXPECT_EQ(channel->events, (std::vector<std::string>{"test"}));
  EXPECT_TRUE(BoxTexts().empty());
}

// The message comes from reading the file's size during base64 encoding. Every operation encodes
// all its files before invoking, so nothing reaches the channel. The dialog answer lets
// CreateTemplate get past the dialog to its encoding.
TEST_F(ForwardingWordTest, UnreadableFilesThrowBeforeAnythingIsSent) {
  const std::string letter = scratch.Write("letter.doc", "Dear");
  const std::string missing = scratch / "missing.doc";
  std::string text;
  dialog.Answer(scratch / "new.dot");
  const std::vector<std::pair<const char*, std::function<void()>>> operations = {
      {"OpenDocument", [&] { (void)app.OpenDocument(missing); }},
      {"OpenTemplate", [&] { (void)app.OpenTemplate(letter, missing); }},
      {"CreateTemplate", [&] { app.CreateTemplate(letter, missing, FALSE, nullptr, nullptr); }},
      {"GetAllDocumentText", [&] { app.GetAllDocumentText(missing, text); }},
      {"Merge",
       [&] {
         app.Merge(letter, letter, {letter, missing}, scratch / "m.doc", mtEMail, 0, "", nullptr);
       }},
      {"PrintFile", [&] { app.PrintFile(missing); }},
  };
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ExceptionText(operation), "FileUtils::GetFileSize: File '" + missing + "' could not be found!");
  }
  EXPECT_TRUE(channel->calls.empty());
}

TEST_F(ForwardingWordTest, WithoutAnInstalledChannelNothingIsSent) {
  const std::string letter = scratch.Write("letter.doc", "Dear");
  // Installs no channel in place of the fixture's one for the rest of this test.
  ScopedInstalledChannel none(nullptr);
  std::string text;
  dialog.Answer(scratch / "new.dot");
  const std::vector<std::pair<std::string, std::function<void()>>> operations = {
      {"OpenDocument", [&] { (void)app.OpenDocument(letter); }},
      {"OpenTemplate", [&] { (void)app.OpenTemplate(letter, letter); }},
      {"CreateTemplate", [&] { app.CreateTemplate("", "", FALSE, nullptr, nullptr); }},
      {"GetAllDocumentText", [&] { app.GetAllDocumentText(letter, text); }},
      {"Merge", [&] { app.Merge(letter, letter, {}, scratch / "m.doc", mtEMail, 0, "", nullptr); }},
      {"CreateNewDocument", [&] { (void)app.CreateNewDocument(scratch / "new.doc", ""); }},
  };
  for (const auto& [name, operation] : operations)
    EXPECT_EQ(ExceptionText(operation), "CVTSCMSWordApp::" + name + " - no channel is installed");
  // These two return false instead of throwing, and EnsureAccess does nothing. Empty events show
  // the fixture's channel was never touched. There is no box because CheckMSWordInstalled returns
  // before reaching its message.
  EXPECT_FALSE(app.PrintFile(letter));
  EXPECT_FALSE(CVTSCMSWordApp::CheckMSWordInstalled());
  app.EnsureAccess();
  EXPECT_TRUE(channel->events.empty());
  EXPECT_TRUE(BoxTexts().empty());
}

}  // namespace
