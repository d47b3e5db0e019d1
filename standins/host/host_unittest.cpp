// Tests of zq-host run as a process: its exit codes, the connection tests and typed answers from a peer on the socket.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generated/zqbuildversion.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/process/processrunner_testing.h"

namespace {

using ZqTesting::ProcessEnd;

// Expected as the message box's text when the test command runs with XDG_RUNTIME_DIR unset.
const char kNotRemote[] =
    "Pelmora is unable to process your request.\n\nPlease ensure you are running Pelmora over a remote connection and "
    "not on your local machine.";
// Expected when the runtime folder is safe but nothing listens on its socket, both in the message
// box and as the library's text before the host's own cause line.
const char kNoAddin[] =
    "Pelmora is unable to process your request.\n\nPlease ensure that your local machine has the ZqTSAddin installed.";

// A scratch folder with a runtime folder "run" (mode 0700) and a home of its own.
struct HostFolder {
  // Declared first because runtime is computed from it; members are initialized in declaration
  // order.
  ScratchFolder scratch;
  std::string runtime = scratch / "run";
  // Host and Peer copy it when they start a process, so changes made to it before a call apply to
  // that call.
  ZqTesting::ChildEnvironment environment;

  HostFolder() {
    // The modes asked of mkdir are narrowed by the umask; SetRuntime's chmod sets an exact mode
    // where a case needs one.
    mkdir(runtime.c_str(), 0700);
    mkdir((scratch / "home").c_str(), 0700);
    // TMPDIR and HOME point into the scratch folder, so what the host writes there stays inside
    // it.
    environment.Set("XDG_RUNTIME_DIR", runtime).Set("TMPDIR", scratch.Path()).Set("HOME", scratch / "home");
  }

  // A runtime folder of the given mode, or no XDG_RUNTIME_DIR at all.
  void SetRuntime(bool set, mode_t mode) {
    // Only the variable goes; the folder still exists and still gets the mode, so "no runtime
    // folder" cases differ from the others in the variable alone.
    if (!set)
      environment.Unset("XDG_RUNTIME_DIR");
    chmod(runtime.c_str(), mode);
  }

  // Puts the program first as argv[0], runs it in the scratch folder with the current environment
  // and waits for its end; the tests compare the result's exitCode, output and errors.
  ProcessEnd Host(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), ZQ_HOST_PROGRAM);
    ZqTesting::ProcessOptions options;
    options.arguments = std::move(arguments);
    options.environment = environment;
    options.folder = scratch.Path();
    return ZqTesting::RunProgram(std::move(options));
  }
};

// The peer listening on the runtime folder's socket until it is destroyed.
struct Peer {
  // Options is static so it can build the process's options in the member initializer, before
  // process exists.
  explicit Peer(HostFolder& folder) : process(Options(folder)) {}
  static ZqTesting::ProcessOptions Options(HostFolder& folder) {
    ZqTesting::ProcessOptions options;
    // The peer takes the folder's environment as it is at construction, so
    // ZQ_CHANNEL_PEER_ANSWER_AS must be set before the Peer is made.
    options.arguments = {ZQ_PYTHON, ZQ_CHANNEL_PEER, folder.runtime + "/ZQTS"};
    options.environment = folder.environment;
    options.folder = folder.scratch.Path();
    // Its errors are appended to peer.err in the scratch folder.
    options.errors = ZqTesting::Stream::Append(folder.scratch / "peer.err");
    return options;
  }
  // Each test reads its first line, "ready\n", before running the host, so the host does not run
  // before the peer has started.
  ZqTesting::ChildProcess process;
};

// Exit code 2 marks a command line or library the host cannot use, apart from exit 1 for a call
// that fails.
TEST(Host, UnusableLibraryOrCommandLineExitsTwo) {
  HostFolder folder;
  const ProcessEnd usage = folder.Host({"call"});
  EXPECT_EQ(usage.exitCode, 2);
  EXPECT_NE(usage.errors.find("zq-host: no method given\nusage: zq-host test\n"), std::string::npos) << usage.errors;

  // An image operation without the cache's folder is refused before the library is loaded.
  const ProcessEnd noCache = folder.Host({"app", "imaging", "GetPrimaryPatientImage", "mirrorID=1", "quality=1"});
  // Refused before the library is loaded, so the reason comes first and the usage follows.
  EXPECT_EQ(noCache.exitCode, 2);
  EXPECT_EQ(noCache.errors.rfind("zq-host: GetPrimaryPatientImage needs --cache FOLDER\nusage: zq-host test\n", 0), 0u)
      << noCache.errors;

  // ZQ_HOST_LIBRARY names the library the host loads; one lacking the global-channel symbol is
  // reported by name with nothing on the output.
  folder.environment.Set("ZQ_HOST_LIBRARY", ZQ_PARTIAL_LIBRARY);
  const ProcessEnd partial = folder.Host({"test"});
  EXPECT_EQ(partial.exitCode, 2);
  EXPECT_EQ(partial.output, "");
  EXPECT_EQ(partial.errors,
            std::string("zq-host: ") + ZQ_PARTIAL_LIBRARY + " does not export CZqWTSVirtualChannel__GlobalChannel\n");

  // Only the start is compared, since the loader's own reason follows the last ": ".
  folder.environment.Set("ZQ_HOST_LIBRARY", folder.scratch / "missing.so");
  const ProcessEnd missing = folder.Host({"test"});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_EQ(missing.errors.rfind("zq-host: cannot load " + folder.scratch / "missing.so" + ": ", 0), 0u)
      << missing.errors;
}

// Command lines that are malformed only in what follows --help, in a repeated
// or empty option, or in --ns's value: exit 2 with the reason first, before the
// library is loaded.
TEST(Host, MalformedOptionsExitTwoNamingTheFault) {
  // The library is missing, so a case that got as far as loading it would fail with "cannot load"
  // instead of its own reason.
  HostFolder folder;
  folder.environment.Set("ZQ_HOST_LIBRARY", folder.scratch / "missing.so");
  const struct {
    std::vector<std::string> arguments;
    std::string error;
  } cases[] = {
      {{"--help", "call", "CheckMSWordInstalled"}, "--help takes nothing after it, not \"call\""},
      {{"app", "word", "--wait-for-save", "5", "--wait-for-save", "9", "OpenDocument", "filePath=/a"},
       "--wait-for-save is given twice"},
      {{"app", "word", "--wait-for-save", "5", "OpenDocument", "filePath="},
       "--wait-for-save needs the document's path, but filePath= is empty"},
      {{"call", "--ns", "word", "--ns", "imaging", "CheckMSWordInstalled"}, "--ns is given twice"},
      {{"call", "--ns", "imagng", "ZqCanfieldApp_Initialize"}, "did you mean \"imaging\"?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const ProcessEnd run = folder.Host(c.arguments);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.output, "");
    // The reason is everything before the usage text.
    const size_t usage = run.errors.find("\nusage: zq-host test\n");
    ASSERT_NE(usage, std::string::npos) << run.errors;
    const std::string first = run.errors.substr(0, usage);
    EXPECT_EQ(first.rfind("zq-host: ", 0), 0u) << first;
    EXPECT_NE(first.find(c.error), std::string::npos) << first;
  }
}

TEST(Host, ConnectionTestsPrintTheirResult) {
  struct Case {
    const char* name;
    bool runtimeSet;
    mode_t mode;
    bool peer;
    const char* command;
    int exitCode;
    std::string output;
    std::string errorStart;
  };
  const std::string box = "[message box] zq-host: ";
  // test-silent prints the same 0 or 1 as test with nothing on errors; on an unsafe folder test
  // prints nothing and starts errors with "Error 5: ", while test-silent still prints "0\n".
  const Case cases[] = {
      {"no runtime folder", false, 0700, false, "test", 1, "0\n", box + kNotRemote + "\n"},
      {"no runtime folder, silent", false, 0700, false, "test-silent", 1, "0\n", ""},
      {"folder open to the group", true, 0750, false, "test", 1, "", "Error 5: "},
      {"folder open to the group, silent", true, 0750, false, "test-silent", 1, "0\n", ""},
      {"nobody listening", true, 0700, false, "test", 1, "0\n", box + kNoAddin + "\n"},
      {"a listener", true, 0700, true, "test", 0, "1\n", ""},
      {"a listener, silent", true, 0700, true, "test-silent", 0, "1\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostFolder folder;
    folder.SetRuntime(c.runtimeSet, c.mode);
    // Null when the case has no listener; the unique_ptr keeps the peer alive through the host run
    // and ends it with the iteration.
    std::unique_ptr<Peer> peer;
    if (c.peer) {
      peer = std::make_unique<Peer>(folder);
      ASSERT_EQ(peer->process.ReadLine(), "ready\n");
    }
    const ProcessEnd run = folder.Host({c.command});
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.output, c.output);
    // An empty errorStart demands empty errors, since rfind of "" always matches at 0.
    if (c.errorStart.empty())
      EXPECT_EQ(run.errors, "");
    else
      EXPECT_EQ(run.errors.rfind(c.errorStart, 0), 0u) << run.errors;
  }
}

TEST(Host, CallsCarryTheirPairsAndVersionAndPrintTypedAnswers) {
  HostFolder folder;
  Peer peer(folder);
  ASSERT_EQ(peer.process.ReadLine(), "ready\n");
  // The peer echoes each call as name=value lines; the default namespace is completed with
  // "zqwordprocessorstub" and "--ns imaging" with "zqcanfieldlinkstub", while a namespace such as
  // "urn:other" is sent as given.
  const std::string echoed =
      std::string("version=") + ZQ_BUILD_VERSION_TEXT + "\nnamespace=https://www.pelmora.com/unmanaged.";
  // Pairs p1=1 to p16=16: the expected echo joins them with "\n" and the case adds the last one,
  // so the output ends with a single line end.
  std::vector<std::string> sixteen = {"call", "GetAllDocumentText"};
  std::string sixteenEchoed = echoed + "zqwordprocessorstub\nmethod=GetAllDocumentText\n";
  for (int i = 1; i <= 16; ++i) {
    sixteen.push_back("p" + std::to_string(i) + "=" + std::to_string(i));
    sixteenEchoed += "p" + std::to_string(i) + "=" + std::to_string(i) + (i < 16 ? "\n" : "");
  }
  // CreateNewDocument saves here; the file's text is checked after the loop.
  const std::string newDocument = folder.scratch / "new.doc";

  struct Case {
    std::vector<std::string> arguments;
    std::string output;
  };
  // "path=C:\a=b.doc" shows that only the first "=" splits name from value; "empty=" sends an
  // empty value; list answers print one item per line, and "empty" is what a call answered with no
  // value prints.
  const Case cases[] = {
      {{"call", "GetAllDocumentText", "path=C:\\a=b.doc", "empty="},
       echoed + "zqwordprocessorstub\nmethod=GetAllDocumentText\npath=C:\\a=b.doc\nempty=\n"},
      {{"call", "--ns", "imaging", "GetAllDocumentText"}, echoed + "zqcanfieldlinkstub\nmethod=GetAllDocumentText\n"},
      {{"call", "--ns", "urn:other", "GetAllDocumentText"},
       std::string("version=") + ZQ_BUILD_VERSION_TEXT + "\nnamespace=urn:other\nmethod=GetAllDocumentText\n"},
      {sixteen, sixteenEchoed + "\n"},
      {{"call", "CheckMSWordInstalled"}, "true\n"},
      {{"call", "LoadTemplateMergeFields"}, "City\nLastName\n"},
      {{"call", "--ns", "imaging", "ZqCanfieldPatient_LoadThumbnails"}, "t1\nt<2\n"},
      {{"call", "--ns", "imaging", "ZqCanfieldPatient_LoadThumbnail"}, "Qk0=\n"},
      {{"call", "CreateNewDocument", "saveFilePath=" + newDocument}, "empty\n"},
  };
  for (const Case& c : cases) {
    // Traces the method's name: index 3 after "call --ns NAME", e.g. {"call", "--ns", "imaging",
    // "GetAllDocumentText"}, otherwise index 1.
    SCOPED_TRACE(c.arguments[c.arguments.size() > 3 && c.arguments[1] == "--ns" ? 3 : 1]);
    const ProcessEnd run = folder.Host(c.arguments);
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.output, c.output);
  }
  EXPECT_EQ(ScratchFolder::Read(newDocument), "new");

  // The peer faults on a method it does not know: exit 1, no output, and the fault's text names
  // the method and where the peer raised it.
  const ProcessEnd fault = folder.Host({"call", "Nope"});
  EXPECT_EQ(fault.exitCode, 1);
  EXPECT_EQ(fault.output, "");
  EXPECT_NE(fault.errors.find("unknown method Nope at channelpeer.py"), std::string::npos) << fault.errors;
}

// A worker that answers a call with another method's answer element must not
// make the host read that answer's value as the type of the method it called.
TEST(Host, AnAnswerOfAnotherMethodGivesNoValue) {
  HostFolder folder;
  Peer peer(folder);
  ASSERT_EQ(peer.process.ReadLine(), "ready\n");
  // The record as the host prints it: one name=value line per field, empty text fields, zero dates
  // as "0.000000" and ThumbnailCount -1.
  const std::string patient =
      "ID=42\nLastName=Doe\nFirstName=\nMI=\nAddress1=\nAddress2=\nCity=\nState=\nPostalCode=\nPhone=\nPhone2=\n"
      "DOB=0.000000\nGender=\nAltID=\nSSN=\nDateCreated=0.000000\nThumbnailCount=-1\n";
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string output;
  };
  // answerAs makes the peer answer with the named method's element; every mismatch prints "empty",
  // and the last three cases show that an answer the host accepts still prints its value.
  const Case cases[] = {
      {"text called, bool answered", {"call", "GetAllDocumentText", "answerAs=OpenDocument"}, "empty\n"},
      {"bool called, text answered", {"call", "OpenDocument", "answerAs=GetAllDocumentText"}, "empty\n"},
      {"record called, text answered",
       {"call", "--ns", "imaging", "ZqCanfieldApp_GetPatient", "answerAs=ZqCanfieldPatient_LoadThumbnail"},
       "empty\n"},
      {"sorted list called, record answered",
       {"call", "LoadTemplateMergeFields", "answerAs=ZqCanfieldApp_GetPatient"},
       "empty\n"},
      {"list called, bool answered",
       {"call", "--ns", "imaging", "ZqCanfieldPatient_LoadThumbnails", "answerAs=CheckMSWordInstalled"},
       "empty\n"},
      {"text called, list answered",
       {"call", "--ns", "imaging", "ZqCanfieldPatient_LoadThumbnail", "answerAs=ZqCanfieldPatient_LoadThumbnails"},
       "empty\n"},
      {"a method the system does not have, bool answered", {"call", "Nope", "answerAs=OpenDocument"}, "empty\n"},
      {"bool, its own answer", {"call", "OpenDocument", "answerAs=OpenDocument"}, "true\n"},
      {"bool under another element name", {"call", "CheckMSWordInstalled"}, "true\n"},
      {"record, its own answer", {"call", "--ns", "imaging", "ZqCanfieldApp_GetPatient"}, patient},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessEnd run = folder.Host(c.arguments);
    // Exit 0 in every case: a mismatched answer gives no value, not a failure.
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.output, c.output);
  }
}

// The forwarding patient's thumbnail behind a worker that answers it with
// another method's element: no bitmap, whatever the element's type, even when
// its text is no value of that type (a patient record not in its XML form).
TEST(Host, AThumbnailAnsweredWithAnotherMethodsElementIsNoBitmap) {
  // A patient record, another method's record and a thumbnail's text answer: the same result is
  // expected whatever the element's type.
  const char* const answers[] = {"ZqCanfieldPatient_LoadPatient", "ZqCanfieldApp_GetPatient",
                                 "ZqCanfieldPatient_LoadThumbnail"};
  for (const char* answer : answers) {
    SCOPED_TRACE(answer);
    HostFolder folder;
    // Maps the method the peer receives for this app command to the element it answers with; it is
    // set before the Peer is made so the peer's environment carries it.
    folder.environment.Set("ZQ_CHANNEL_PEER_ANSWER_AS",
                           std::string("ZqCanfieldPatient_LoadPrimaryThumbnail=") + answer);
    Peer peer(folder);
    ASSERT_EQ(peer.process.ReadLine(), "ready\n");
    const ProcessEnd run = folder.Host({"app", "imaging", "LoadPrimaryThumbnail", "patient=42", "quality=1"});
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    // The mismatched element gives no bitmap and still exit 0, rather than an error or a decoded
    // value.
    EXPECT_EQ(run.output, "bitmap=none\n");
  }
}

TEST(Host, HelpExitsZeroWithoutLoadingTheLibrary) {
  HostFolder folder;
  // The library is missing, so exit 0 with empty errors shows the host never tried to load it.
  folder.environment.Set("ZQ_HOST_LIBRARY", folder.scratch / "missing.so");
  // Help alone, its short form, and --help after a command.
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"call", "--help"}}) {
    SCOPED_TRACE(arguments.back());
    const ProcessEnd run = folder.Host(arguments);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(run.output.rfind("zq-host: a stand-in for the host application.", 0), 0u) << run.output;
    // The help lists methods with their parameters, one line each, e.g.
    // ZqCanfieldApp_GetPatient's.
    EXPECT_NE(run.output.find("\n  ZqCanfieldApp_GetPatient wendmarkVersion= mirrorID= useLegacy=\n"),
              std::string::npos);
  }
}

// A channel that cannot be opened: after the library's text, one line of the
// host's saying why.
TEST(Host, AChannelThatCannotBeOpenedIsExplainedLast) {
  struct Case {
    const char* name;
    bool runtimeSet;
    mode_t mode;
    const char* command;
    std::string libraryText;
    std::string cause;  // "@" stands for the runtime folder
  };
  // Ends in "\n" because it must be the last line of errors.
  const std::string noRelay =
      "zq-host: no relay is listening on @/ZQTS: start zqtsaddin-relay, see the README's road "
      "by hand\n";
  // "call" shows the library's open error with its number, test and app show kNoAddin, and an
  // unsafe folder gives "Error 5: ".
  const Case cases[] = {
      {"call, no relay", true, 0700, "call", "Error opening virtual channel: Error 50: ", noRelay},
      {"test, no relay", true, 0700, "test", kNoAddin, noRelay},
      {"app, no relay", true, 0700, "app", kNoAddin, noRelay},
      {"call, no runtime folder", false, 0700, "call", "Error opening virtual channel: Error 1: ",
       "zq-host: XDG_RUNTIME_DIR is not set: the channel's socket lives in that runtime folder; set it as for the "
       "relay\n"},
      {"app, a folder open to others", true, 0755, "app",
       "Error 5: ", "zq-host: the runtime folder @ is unsafe: its mode is 0755, it must be 0700 (chmod 700 @)\n"},
      {"test, a folder open to others", true, 0755, "test",
       "Error 5: ", "zq-host: the runtime folder @ is unsafe: its mode is 0755, it must be 0700 (chmod 700 @)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostFolder folder;
    folder.SetRuntime(c.runtimeSet, c.mode);
    const std::string command = c.command;
    const ProcessEnd run = folder.Host(command == "call"  ? std::vector<std::string>{"call", "CheckMSWordInstalled"}
                                       : command == "app" ? std::vector<std::string>{"app", "imaging", "GetIsLegacy"}
                                                          : std::vector<std::string>{"test"});
    EXPECT_EQ(run.exitCode, 1);
    std::string cause = c.cause;
    // The same "@" replacement as the expected texts elsewhere: the search resumes after each
    // inserted path.
    for (size_t at = cause.find('@'); at != std::string::npos; at = cause.find('@', at + folder.runtime.size()))
      cause.replace(at, 1, folder.runtime);
    // Keeps the subtraction below from wrapping around; substr would throw on a start beyond the
    // end.
    ASSERT_GE(run.errors.size(), cause.size()) << run.errors;
    // The cause must be the very end of errors.
    EXPECT_EQ(run.errors.substr(run.errors.size() - cause.size()), cause) << run.errors;
    const size_t library = run.errors.find(c.libraryText);
    EXPECT_NE(library, std::string::npos) << run.errors;
    // The library's text must start before the cause, so the host's line comes last.
    EXPECT_LT(library, run.errors.size() - cause.size());
  }
}

// A method the worker has no row for: the host says so first, then sends it as given.
TEST(Host, AnUnservedMethodIsNamedBeforeItIsSent) {
  HostFolder folder;
  Peer peer(folder);
  ASSERT_EQ(peer.process.ReadLine(), "ready\n");
  // "GetPatient" has no row; the note lists served methods it could mean, then the call still goes
  // out.
  const ProcessEnd run = folder.Host({"call", "GetPatient", "mirrorID=42"});
  // Exit 1 comes from the peer's fault on the unknown name, since the note does not stop the call.
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.errors.rfind("zq-host: the worker serves no method \"GetPatient\"; it serves ZqCanfieldApp_GetPatient, "
                             "ZqCanfieldApp_GetPatientList. ",
                             0),
            0u)
      << run.errors;
  // The peer answers any method it does not know with a fault: the call went out under its own name.
  EXPECT_NE(run.errors.find("unknown method GetPatient at channelpeer.py"), std::string::npos) << run.errors;
}

// A parameter the served method does not take: the host names it and those the method takes first, then sends the
// call as given.
TEST(Host, AParameterTheMethodDoesNotTakeIsNamedBeforeItIsSent) {
  HostFolder folder;
  Peer peer(folder);
  ASSERT_EQ(peer.process.ReadLine(), "ready\n");
  // "documentbytes" differs from the method's "documentBytes" only in letter case.
  const ProcessEnd run = folder.Host({"call", "GetAllDocumentText", "documentbytes=QQ=="});
  EXPECT_EQ(run.errors.rfind("zq-host: GetAllDocumentText takes no parameter \"documentbytes\"; it takes "
                             "documentBytes (letter case counts). The call is sent as given",
                             0),
            0u)
      << run.errors;
  // Exactly one note: no other "zq-host:" appears after the first at the start.
  EXPECT_EQ(run.errors.find("zq-host:", 1), std::string::npos) << run.errors;
  // The peer echoes the call as it read it: the misspelt name went out.
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  // The call succeeds and the echo holds the misspelt name, so it was sent unchanged.
  EXPECT_NE(run.output.find("documentbytes"), std::string::npos) << run.output;
}

}  // namespace
