// Tests of "zq-host app" over the whole road as processes: the forwarding Word and imaging applications in zq-host,
// the relay, and the worker with the Word and imaging stand-ins registered from scenarios; the thumbnail cache.
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/shared_ptr.hpp>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "libraries/zqcanfieldlinklib/genericcanfieldmanager.h"
#include "libraries/zqdatautilitieslib/variantutils.h"
#include "libraries/zqwendmarksharedlib/sharedpropmanager.h"
#include "platform/clock/clock.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/file/smallfilesystem_testing.h"
#include "platform/imagingsdk/imagingsdk_testing.h"
#include "platform/imagingsdk/scenariofile.h"
#include "platform/process/processrunner_testing.h"
#include "platform/word/documentfile.h"
#include "platform/word/word.h"
#include "standins/host/hostapp.h"
#include "standins/relay/relay_testing.h"

namespace {

using ZqTesting::ProcessEnd;

// Two patients, one with a large thumbnail and one with many.
const char kImagingScenario[] = R"(readyKinds=1
patient=42
lastName=Doe
firstName=Jane
ssn=123-45-6789
dob=30000.5
city=Springfield
thumbnail=big 640 480 32
thumbnail=t<2 30 20 32
primaryThumbnail=big
patient=7
lastName=Many
thumbnails=12 img 64 48 24
)";

const char kImagingClsid[] = "{97AC77E3-7D4A-420A-8F77-07A8041329C9}";

// The relay with the real worker behind it, the Word and imaging stand-ins
// registered for the worker's user, and zq-host run against it with a home
// (and so a default database) of its own.
class HostAppRoad : public testing::Test {
 protected:
  HostAppRoad() : relay(scratch.Path()) {
    const std::string registry = scratch / "config/zqtsaddin/registry";
    std::filesystem::create_directories(registry);
    std::filesystem::create_directories(scratch / "data");
    std::filesystem::create_directories(scratch / "files");
    WriteWordScenario("");
    scratch.Write("imaging.txt", kImagingScenario);
    const std::string reg = registry + "/HKEY_CURRENT_USER.reg";
    scratch.Write(reg.substr(scratch.Path().size() + 1),
                  std::string("[Software\\Classes\\Word.Application\\CLSID]\n@=") + Word::kApplicationClsid +
                      "\n[Software\\Classes\\Word.Application\\StandIn]\nScenario=" + (scratch / "word.txt") +
                      "\nJournal=" + WordJournalPath() + "\n[Software\\Classes\\CLSID\\" + kImagingClsid +
                      "\\StandIn]\nScenario=" + (scratch / "imaging.txt") + "\nJournal=" + ImagingJournalPath() + "\n");
    chmod(reg.c_str(), 0600);
    environment.Set("XDG_RUNTIME_DIR", relay.runtimeFolder)
        .Set("TMPDIR", relay.tmpFolder)
        .Set("HOME", relay.homeFolder)
        .Unset("XDG_CONFIG_HOME")
        .Unset("XDG_DATA_HOME");
  }

  void SetUp() override {
    ASSERT_TRUE(relay.Start(ZQ_RELAY_PROGRAM, {"--worker", ZQ_WORKER_PROGRAM},
                            {"XDG_CONFIG_HOME=" + (scratch / "config"), "XDG_DATA_HOME=" + (scratch / "data")}))
        << relay.Output();
  }

  void WriteWordScenario(const std::string& text) const { scratch.Write("word.txt", text); }
  std::string WordJournalPath() const { return scratch / "word-journal.txt"; }
  std::string ImagingJournalPath() const { return scratch / "imaging-journal.txt"; }
  std::string WordJournal() const { return ScratchFolder::Read(WordJournalPath()); }
  std::string ImagingJournal() const { return ScratchFolder::Read(ImagingJournalPath()); }
  std::string File(const std::string& name) const { return scratch / ("files/" + name); }

  // "zq-host app" with the arguments given; with fileSizeLimit, zq-host can
  // write no file beyond that many bytes.
  ProcessEnd App(std::vector<std::string> arguments, uint64_t fileSizeLimit = 0) {
    arguments.insert(arguments.begin(), {ZQ_HOST_PROGRAM, "app"});
    ZqTesting::ProcessOptions options;
    options.arguments = std::move(arguments);
    options.environment = environment;
    options.folder = scratch.Path();
    options.fileSizeLimit = fileSizeLimit;
    return ZqTesting::ChildProcess(std::move(options)).Wait();
  }

  // "zq-host app" started with the arguments given, left running.
  std::unique_ptr<ZqTesting::ChildProcess> StartApp(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {ZQ_HOST_PROGRAM, "app"});
    ZqTesting::ProcessOptions options;
    options.arguments = std::move(arguments);
    options.environment = environment;
    options.folder = scratch.Path();
    return std::make_unique<ZqTesting::ChildProcess>(std::move(options));
  }

  // The files named name below the worker's temporary folder: its local copies.
  std::vector<std::string> LocalCopies(const std::string& name) const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(relay.tmpFolder))
      if (entry.path().filename() == name)
        found.push_back(entry.path().string());
    return found;
  }

  // The names in the files folder: an answer's file leaves nothing beside it.
  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(scratch / "files"))
      names.insert(entry.path().filename().string());
    return names;
  }

  // How many request packets the relay has passed on.
  size_t Packets() const {
    const std::string log = relay.Log();
    const std::regex packet(": packet [0-9a-fA-F-]+, [0-9]+ bytes");
    return static_cast<size_t>(
        std::distance(std::sregex_iterator(log.begin(), log.end(), packet), std::sregex_iterator()));
  }

  // A document in the Word stand-in's file form.
  std::string Document(const std::string& name, const std::string& text) const {
    Word::DocumentFile file;
    file.text = text;
    return scratch.Write("files/" + name, Word::SerializeDocumentFile(file));
  }

  ScratchFolder scratch;
  RelayProcess relay;
  ZqTesting::ChildEnvironment environment;
};

// The bitmaps the imaging stand-in gives for the scenario, read in this
// process through the direct application, as zq-host prints them.
struct DirectBitmaps {
  DirectBitmaps() {
    ImagingSdk::Scenario scenario;
    EXPECT_TRUE(ImagingSdk::ParseScenarioFile(kImagingScenario, &scenario));
    ScopedImagingServer server(std::move(scenario));
    const boost::shared_ptr<IZqCanfieldLinkApp> app = GetCanfieldApp();
    EXPECT_TRUE(app->Initialize("1.0"));
    const boost::shared_ptr<IZqCanfieldLinkPatient> doe = app->GetPatient("42", FALSE);
    const boost::shared_ptr<IZqCanfieldLinkPatient> many = app->GetPatient("7", FALSE);
    if (!doe || !many) {
      ADD_FAILURE() << "the direct application has no patient 42 or 7";
      return;
    }
    const auto form = [](HBITMAP bitmap) {
      const std::string text = BitmapForm(bitmap);
      if (bitmap != nullptr)
        DeleteObject(bitmap);
      return text;
    };
    thumbnail0 = form(doe->LoadThumbnail(0, tqFullColor));
    thumbnail1 = form(doe->LoadThumbnail(1, tqFullColor));
    primary = form(doe->LoadPrimaryThumbnail(tqFullColor));
    for (const CCanfieldPatientImage& image : many->LoadAllImages())
      allImages.push_back(BitmapForm(image.GetBitmap()));
  }
  std::string thumbnail0, thumbnail1, primary;
  std::vector<std::string> allImages;
};

// The lines of text that start with prefix, the prefix cut off.
std::vector<std::string> LinesAfter(const std::string& text, const std::string& prefix) {
  std::vector<std::string> values;
  size_t at = 0;
  while ((at = text.find(prefix, at)) != std::string::npos) {
    if (at == 0 || text[at - 1] == '\n') {
      const size_t end = text.find('\n', at);
      values.push_back(text.substr(at + prefix.size(), end - at - prefix.size()));
    }
    at += prefix.size();
  }
  return values;
}

const std::string kDoe =
    "ID=42\nLastName=Doe\nFirstName=Jane\nMI=\nAddress1=\nAddress2=\nCity=Springfield\nState=\nPostalCode=\n"
    "Phone=\nPhone2=\nDOB=30000.500000\nGender=\nAltID=\nSSN=123-45-6789\n";

TEST_F(HostAppRoad, EveryImagingOperationAnswersAsTheScenarioSays) {
  const DirectBitmaps direct;
  struct Case {
    std::vector<std::string> arguments;
    std::string output;    // exact, or a part of it when partial
    bool partial = false;  // records whose other fields the stand-in fills
    int packets = 1;       // requests the operation sends
  };
  const Case cases[] = {
      {{"imaging", "IsLinkCompatible"}, "Message=\nMajorVersion=1\nMinorVersion=9\nIsCompatible=true\n"},
      {{"imaging", "Initialize", "wendmarkVersion=17.5"}, "true\n"},
      {{"imaging", "GetIsLegacy"}, "false\n"},
      {{"imaging", "OpenMirror", "show=true"}, "done\n"},
      {{"imaging", "ShowMirror", "show=false"}, "done\n"},
      {{"imaging", "OpenChart", "mirrorID=42"}, "0\n"},
      {{"imaging", "OpenChart", "mirrorID=999"}, "-2147483648\n"},
      {{"imaging", "GetPatient", "mirrorID=42"}, kDoe, true},
      {{"imaging", "GetPatient", "mirrorID=999"}, "empty\n"},
      {{"imaging", "CreatePatient", "firstName=Ann", "middleName=B", "lastName=Cole"},
       "ID=1000\nLastName=Cole\nFirstName=Ann\nMI=B\n",
       true},
      // The list in the order of its IDs as texts: "1000" < "42" < "7".
      {{"imaging", "GetPatientList", "id=7"}, "ID=7\nLastName=Many\n", true},
      {{"imaging", "GetPatientList", "id=8"}, "empty\n"},
      {{"imaging", "GetLastName", "patient=42"}, "Doe\n", false, 1},
      {{"imaging", "GetSSN", "patient=42"}, "123-45-6789\n", false, 1},
      {{"imaging", "GetDOB", "patient=42"}, "30000.500000\n", false, 1},
      {{"imaging", "GetThumbnailCount", "patient=42"}, "2\n", false, 1},
      {{"imaging", "HasData", "patient=42"}, "true\n", false, 1},
      // Setters change the fetched copy only: one request, GetPatient's.
      {{"imaging", "SetLastName", "patient=42", "value=Smith"}, "ID=42\nLastName=Smith\nFirstName=Jane\n", true, 1},
      {{"imaging", "SetDOB", "patient=42", "value=1.25"}, "\nDOB=1.250000\n", true, 1},
      {{"imaging", "SetFromRecord", "patient=42", "FirstName=Joan", "City=Shelbyville"},
       "ID=42\nLastName=Doe\nFirstName=Joan\nMI=\nAddress1=\nAddress2=\nCity=Shelbyville\n",
       true,
       1},
      {{"imaging", "Load", "patient=42"}, kDoe, true, 2},
      {{"imaging", "LoadThumbnails", "patient=42"}, "big\nt<2\n", false, 2},
      {{"imaging", "LoadThumbnail", "patient=42", "index=1", "quality=1"},
       "bitmap=" + direct.thumbnail1 + "\n",
       false,
       2},
      {{"imaging", "LoadPrimaryThumbnail", "patient=42", "quality=1"}, "bitmap=" + direct.primary + "\n", false, 2},
      {{"imaging", "Save", "patient=42"}, "0\n", false, 2},
      {{"imaging", "CloseMirror", "alwaysClose=true"}, "done\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[1] + " " + (c.arguments.size() > 2 ? c.arguments[2] : ""));
    const size_t before = Packets();
    const ProcessEnd end = App(c.arguments);
    EXPECT_EQ(end.exitCode, 0) << end.errors;
    if (c.partial)
      EXPECT_NE(end.output.find(c.output), std::string::npos) << end.output;
    else
      EXPECT_EQ(end.output, c.output);
    EXPECT_EQ(Packets() - before, static_cast<size_t>(c.packets)) << relay.Log();
  }

  // The whole list, in its order.
  const ProcessEnd list = App({"imaging", "GetPatientList"});
  EXPECT_EQ(list.exitCode, 0) << list.errors;
  EXPECT_EQ(LinesAfter(list.output, "ID="), (std::vector<std::string>{"1000", "42", "7"})) << list.output;

  // What the imaging application on the user's side was asked to do.
  const std::string journal = ImagingJournal();
  for (const char* call : {"Application.Open call", "Patient.Save call"})
    EXPECT_NE(journal.find(call), std::string::npos) << call << "\n" << journal;
}

TEST_F(HostAppRoad, AllImagesAreTheStandInsBitmapsAndAMissingPatientIsAnError) {
  const DirectBitmaps direct;
  ASSERT_EQ(direct.allImages.size(), 12u);
  ASSERT_EQ(App({"imaging", "Initialize", "wendmarkVersion=1.0"}).output, "true\n");
  const ProcessEnd all = App({"imaging", "LoadAllImages", "patient=7"});
  EXPECT_EQ(all.exitCode, 0) << all.errors;
  EXPECT_EQ(LinesAfter(all.output, "bitmap="), direct.allImages);
  EXPECT_EQ(LinesAfter(all.output, "thumbnailID=").front(), "img000");

  const ProcessEnd missing = App({"imaging", "LoadThumbnails", "patient=999"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.output, "");
  EXPECT_NE(missing.errors.find("GetPatient gave no patient 999"), std::string::npos) << missing.errors;
}

TEST_F(HostAppRoad, ASecondImageComesFromTheCacheWithoutAPacket) {
  const DirectBitmaps direct;
  ASSERT_EQ(App({"imaging", "Initialize", "wendmarkVersion=1.0"}).output, "true\n");
  const std::string cache = scratch / "cache";
  const std::vector<std::string> primary = {"imaging",     "--cache",  cache, "GetPrimaryPatientImage",
                                            "mirrorID=42", "quality=1"};
  size_t before = Packets();
  const ProcessEnd fetched = App(primary);
  EXPECT_EQ(fetched.exitCode, 0) << fetched.errors;
  EXPECT_EQ(fetched.output, "bitmap=" + direct.primary + "\n");
  EXPECT_EQ(Packets() - before, 2u);  // the patient, then its thumbnail
  const std::string entry = ScratchFolder::Read(cache + "/42_-2_1.dat");
  EXPECT_FALSE(entry.empty());

  before = Packets();
  const ProcessEnd cached = App(primary);
  EXPECT_EQ(cached.exitCode, 0) << cached.errors;
  EXPECT_EQ(cached.output, fetched.output);
  EXPECT_EQ(Packets(), before) << relay.Log();

  // A thumbnail by index is cached under the id the caller gives for it.
  const std::vector<std::string> byIndex = {"imaging",     "--cache", cache,       "GetPatientImage",
                                            "mirrorID=42", "index=0", "quality=1", "imageID=big"};
  before = Packets();
  EXPECT_EQ(App(byIndex).output, "bitmap=" + direct.thumbnail0 + "\n");
  EXPECT_EQ(Packets() - before, 2u);
  EXPECT_TRUE(std::filesystem::exists(cache + "/42_big_1.dat"));
  before = Packets();
  EXPECT_EQ(App(byIndex).output, "bitmap=" + direct.thumbnail0 + "\n");
  EXPECT_EQ(Packets(), before);
}

// A database that cannot be opened fails the image before anything is
// fetched, without showing its connection text (it may hold a password).
TEST_F(HostAppRoad, AnUnusableDatabaseFailsAnImageWithoutShowingItsText) {
  const size_t before = Packets();
  const ProcessEnd end = App({"imaging", "--cache", scratch / "cache", "--database",
                              "Provider=SQLite;Data Source=" + (scratch / "missing/host.db") + ";Password=hunter2",
                              "GetPrimaryPatientImage", "mirrorID=42", "quality=1"});
  EXPECT_EQ(end.exitCode, 1) << end.errors;
  EXPECT_EQ(end.output, "");
  EXPECT_NE(end.errors, "");
  EXPECT_EQ(end.errors.find("hunter2"), std::string::npos) << end.errors;
  EXPECT_EQ(Packets(), before);
}

TEST_F(HostAppRoad, WithCachingOffImagesAreFetchedAndTheEntryRewritten) {
  const DirectBitmaps direct;
  ASSERT_EQ(App({"imaging", "Initialize", "wendmarkVersion=1.0"}).output, "true\n");
  const std::string database = "Provider=SQLite;Data Source=" + (scratch / "host.db");
  {
    auto connection = std::make_shared<AdoConnection>();
    connection->PutConnectionString(database);
    EnsureConfigRTTable(connection);
    connection->Close();
    CSharedPropManager manager;
    manager.SetConnection(connection);
    manager.SetRemoteProperty("DisableMirrorCaching", ptInt, MakeVariantLong(1), 0, "<None>");
  }
  const std::string cache = scratch / "cache";
  const std::vector<std::string> primary = {
      "imaging", "--cache", cache, "--database", database, "GetPrimaryPatientImage", "mirrorID=42", "quality=1"};
  ASSERT_EQ(App(primary).output, "bitmap=" + direct.primary + "\n");
  const std::string entry = ScratchFolder::Read(cache + "/42_-2_1.dat");
  ASSERT_FALSE(entry.empty());
  // An entry that differs from what a fetch writes: the next call fetches
  // anyway and writes the entry anew.
  scratch.Write("cache/42_-2_1.dat", "stale");
  const size_t before = Packets();
  const ProcessEnd again = App(primary);
  EXPECT_EQ(again.exitCode, 0) << again.errors;
  EXPECT_EQ(again.output, "bitmap=" + direct.primary + "\n");
  EXPECT_EQ(Packets() - before, 2u);
  // Written anew: the same length (its padding's filler bytes may differ).
  const std::string rewritten = ScratchFolder::Read(cache + "/42_-2_1.dat");
  EXPECT_EQ(rewritten.size(), entry.size());
  EXPECT_TRUE(rewritten.compare(0, 64, entry, 0, 64) == 0);
}

// An image answer of more than a mebibyte is spooled as it arrives; where the
// host's private temporary folder is full, it is decoded in memory instead.
TEST_F(HostAppRoad, AnImageAnswerThatTheFullTemporaryFolderCannotTakeIsDecodedInMemory) {
  const std::string hostTemp = scratch / "host-tmp";
  const std::string privateFolder = hostTemp + "/zq-" + std::to_string(geteuid());
  ASSERT_EQ(mkdir(hostTemp.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(privateFolder.c_str(), 0700), 0);
  SmallFileSystem disk(privateFolder, 64 * 1024, 16);
  if (!disk.Mounted())
    GTEST_SKIP() << "no file system can be mounted here";
  ASSERT_TRUE(disk.Fill("filler", 0));
  const DirectBitmaps direct;
  environment.Set("TMPDIR", hostTemp);
  ASSERT_EQ(App({"imaging", "Initialize", "wendmarkVersion=1.0"}).output, "true\n");
  const ProcessEnd end = App({"imaging", "--cache", scratch / "cache", "GetPatientImage", "mirrorID=42", "index=0",
                              "quality=1", "imageID=big"});
  EXPECT_EQ(end.exitCode, 0) << end.errors;
  EXPECT_EQ(end.output, "bitmap=" + direct.thumbnail0 + "\n");
  // The host's channel logs tell the answers' lengths.
  const std::regex answer("DecodeAndDecompressing ([0-9]+) character content");
  size_t largest = 0;
  for (const auto& entry : std::filesystem::directory_iterator(scratch.Path())) {
    if (entry.path().filename().string().rfind("ZqWTSVirtualChannel.", 0) != 0)
      continue;
    const std::string log = ScratchFolder::Read(entry.path().string());
    for (auto match = std::sregex_iterator(log.begin(), log.end(), answer); match != std::sregex_iterator(); ++match)
      largest = std::max<size_t>(largest, std::stoul((*match)[1]));
  }
  EXPECT_GT(largest, size_t{1} << 20) << "the answer was too short to be spooled";
}

// The Word stand-in's files of the Word tests: a letter, a template with one
// merge field and its merge data.
class WordRoad : public HostAppRoad {
 protected:
  WordRoad() {
    letter = Document("letter.doc", "Hello there");
    Word::DocumentFile templateFile;
    templateFile.text = "Dear \xABName\xBB.";
    templateFile.fields = {{"main", Word::kFieldMergeField, 5, 6, "MERGEFIELD Name"}};
    dot = scratch.Write("files/letter.dot", Word::SerializeDocumentFile(templateFile));
    data = scratch.Write("files/data.csv", "Name\r\nAnn\r\n");
  }

  // Runs the operation: its output, and how many requests it sent.
  void Expect(const std::vector<std::string>& arguments, const std::string& output, size_t packets) {
    SCOPED_TRACE(arguments[1] + " " + (arguments.size() > 2 ? arguments[2] : ""));
    const size_t before = Packets();
    const ProcessEnd end = App(arguments);
    EXPECT_EQ(end.exitCode, 0) << end.errors;
    EXPECT_EQ(end.output, output);
    EXPECT_EQ(Packets() - before, packets) << relay.Log();
  }

  void ExpectAnInterruptedWait(int signal, const std::string& name);

  std::string letter, dot, data;
};

TEST_F(WordRoad, EveryWordOperationReachesTheStandIn) {
  const std::string merged = File("merged.doc");
  const std::string created = File("created.doc");
  Expect({"word", "EnsureAccess"}, "done\n", 0);
  Expect({"word", "GetAllDocumentText", "documentPath=" + letter}, "true\nHello there\n", 1);
  Expect({"word", "PrintFile", "filePath=" + letter}, "true\n", 1);
  Expect({"word", "Merge", "templatePath=" + dot, "mergeInfoPath=" + data, "savePath=" + merged, "flags=21"}, "true\n",
         1);
  Expect({"word", "CreateNewDocument", "savePath=" + created, "defaultText=Fresh"}, "true\n", 1);
  // Cancelled in the dialog: nothing is sent and nothing written.
  Expect({"word", "CreateTemplate", "baseTemplatePath=" + dot}, "done\n", 0);

  Word::DocumentFile file;
  ASSERT_TRUE(Word::ParseDocumentFile(ScratchFolder::Read(merged), &file));
  EXPECT_EQ(file.text.substr(0, 9), "Dear Ann.") << file.text;
  ASSERT_TRUE(Word::ParseDocumentFile(ScratchFolder::Read(created), &file));
  EXPECT_EQ(file.text.substr(0, 5), "Fresh");
  const std::string journal = WordJournal();
  for (const char* call : {"Dialog.Show call", "MailMerge.Execute call", "Documents.Add call"})
    EXPECT_NE(journal.find(call), std::string::npos) << call << "\n" << journal;
}

// Operations that leave Word with the user: the worker then listens for the
// document's saves and serves nothing else, so each runs on a road of its own.
TEST_F(WordRoad, ADocumentIsOpenedForTheUser) {
  Expect({"word", "OpenDocument", "filePath=" + letter}, "true\n", 1);
  EXPECT_NE(WordJournal().find("Documents.Open call"), std::string::npos) << WordJournal();
}

// With --wait-for-save zq-host stays connected after OpenDocument until the
// worker's save-back has replaced the document's file: the scenario's user
// changes its text, saves it and quits Word, the worker sends the file back,
// and the call after it is served.
TEST_F(WordRoad, ADocumentSavedByTheUserComesBackBeforeTheNextCall) {
  WriteWordScenario("user=0 300 save Changed by the user\nuser=0 600 quit\n");
  const ProcessEnd end = App({"word", "--wait-for-save", "60", "OpenDocument", "filePath=" + letter});
  EXPECT_EQ(end.exitCode, 0) << end.errors;
  const std::string saved = ScratchFolder::Read(letter);
  EXPECT_EQ(end.output, "true\nsaved back: " + letter + ", " + std::to_string(saved.size()) + " bytes\n");
  Word::DocumentFile file;
  ASSERT_TRUE(Word::ParseDocumentFile(saved, &file)) << saved;
  EXPECT_EQ(file.text, "Changed by the user");
  Expect({"word", "GetAllDocumentText", "documentPath=" + letter}, "true\nChanged by the user\n", 1);
  const std::string journal = WordJournal();
  EXPECT_LT(journal.find("User.SaveText call"), journal.find("User.Quit call")) << journal;
}

// What zq-host says of the worker when it stops waiting before the save-back came.
const char kStillListening[] =
    "zq-host: the worker may still be listening for the user's save (Word open): it reads no request until Word quits "
    "or the session ends, and a later call waits until then without a word. To end it, stop the relay: the session "
    "then ends, and the worker sends its final save-back and ends.\n";

// Without a user who saves, the wait ends at its time: the operation's answer
// stands, the file is as it was, and zq-host says so, and that the worker may
// still be listening, and exits with 1.
TEST_F(WordRoad, AWaitForASaveBackEndsAtItsTime) {
  const std::string before = ScratchFolder::Read(letter);
  const ProcessEnd end = App({"word", "--wait-for-save", "1", "OpenDocument", "filePath=" + letter});
  EXPECT_EQ(end.exitCode, 1);
  EXPECT_EQ(end.output, "true\n");
  EXPECT_EQ(end.errors, "zq-host: " + letter +
                            " did not change within 1 s: Word is still open, or the save-back failed\n" +
                            kStillListening);
  EXPECT_EQ(ScratchFolder::Read(letter), before);
}

// The relay's stop is the session's end: the worker listening for the
// save-back of a document opened for the user sends it once more, with what
// the user saved, removes its local copy and ends with 0; zq-host, still
// waiting, receives it. Nothing is killed.
TEST_F(WordRoad, ADocumentOpenedForTheUserComesBackWhenTheRelayStops) {
  WriteWordScenario("user=0 300 save Saved before the session ended\n");
  const std::unique_ptr<ZqTesting::ChildProcess> host =
      StartApp({"word", "--wait-for-save", "600", "OpenDocument", "filePath=" + letter});
  ASSERT_TRUE(host->WaitForOutput("true\n")) << host->Errors();
  ASSERT_TRUE(host->WaitForFileText(WordJournalPath(), "User.SaveText call")) << WordJournal();
  EXPECT_EQ(LocalCopies("letter.doc").size(), 1u) << "the worker's copy, while Word is open";
  const int64_t stopped = ZqClock::MonotonicMilliseconds();
  relay.Signal(SIGTERM);
  const ProcessEnd end = host->Wait();
  const int64_t hostEnded = ZqClock::MonotonicMilliseconds();
  EXPECT_EQ(relay.Wait(), 0);
  std::printf("[ times    ] the host had the save-back %lld ms after the relay's stop, the relay ended after %lld ms\n",
              static_cast<long long>(hostEnded - stopped),
              static_cast<long long>(ZqClock::MonotonicMilliseconds() - stopped));
  const std::string saved = ScratchFolder::Read(letter);
  EXPECT_EQ(end.exitCode, 0) << end.errors;
  EXPECT_EQ(end.output, "true\nsaved back: " + letter + ", " + std::to_string(saved.size()) + " bytes\n");
  Word::DocumentFile file;
  ASSERT_TRUE(Word::ParseDocumentFile(saved, &file)) << saved;
  EXPECT_EQ(file.text, "Saved before the session ended");
  const std::string log = relay.Log();
  EXPECT_NE(log.find("session end sent"), std::string::npos) << log;
  EXPECT_NE(log.find(" ended: exit code 0"), std::string::npos) << log;
  EXPECT_EQ(log.find("killing it"), std::string::npos) << log;
  EXPECT_TRUE(LocalCopies("letter.doc").empty()) << LocalCopies("letter.doc").front();
}

// A relay killed outright ends its worker's session too: the worker, which
// reads no input while Word is open, ends and leaves no local copy.
TEST_F(WordRoad, AWorkerListeningForASaveBackEndsWithItsKilledRelay) {
  const std::unique_ptr<ZqTesting::ChildProcess> host =
      StartApp({"word", "--wait-for-save", "600", "OpenDocument", "filePath=" + letter});
  ASSERT_TRUE(host->WaitForOutput("true\n")) << host->Errors();
  const std::string log = relay.Log();
  const size_t started = log.rfind(" started: ");
  ASSERT_NE(started, std::string::npos) << log;
  const pid_t worker = static_cast<pid_t>(std::atoi(log.c_str() + log.rfind("worker ", started) + 7));
  ASSERT_GT(worker, 0) << log;
  // Opened while the relay holds it unreaped, so the pid is the worker's.
  const int workerEnd = static_cast<int>(syscall(SYS_pidfd_open, worker, 0));
  ASSERT_GE(workerEnd, 0) << std::strerror(errno);
  ASSERT_EQ(LocalCopies("letter.doc").size(), 1u);
  const int64_t killed = ZqClock::MonotonicMilliseconds();
  EXPECT_EQ(relay.Stop(SIGKILL), -SIGKILL);
  pollfd ended = {workerEnd, POLLIN, 0};
  const int ready = ZqClock::Poll(&ended, 1, ZqClock::DeadlineAfterMilliseconds(ZqTesting::kDefaultBoundMilliseconds));
  std::printf("[ times    ] the worker ended %lld ms after its relay was killed\n",
              static_cast<long long>(ZqClock::MonotonicMilliseconds() - killed));
  EXPECT_EQ(ready, 1) << "the worker outlived its relay";
  if (ready != 1)
    syscall(SYS_pidfd_send_signal, workerEnd, SIGKILL, nullptr, 0);
  close(workerEnd);
  EXPECT_TRUE(LocalCopies("letter.doc").empty()) << LocalCopies("letter.doc").front();
}

// Ctrl-C (or SIGTERM) during the wait: zq-host says that it was interrupted and
// that the worker may still be listening, then ends by that signal as it would
// without the wait. The worker listens on, so each signal has a road of its own.
void WordRoad::ExpectAnInterruptedWait(int signal, const std::string& name) {
  const std::string before = ScratchFolder::Read(letter);
  ZqTesting::ProcessOptions options;
  options.arguments = {ZQ_HOST_PROGRAM, "app", "word", "--wait-for-save", "600", "OpenDocument", "filePath=" + letter};
  options.environment = environment;
  options.folder = scratch.Path();
  ZqTesting::ChildProcess host(std::move(options));
  // The answer shows once the wait is ready for the signal.
  ASSERT_TRUE(host.WaitForOutput("true\n")) << host.Errors();
  const ProcessEnd end = host.Stop(signal);
  EXPECT_EQ(end.signal, signal);
  EXPECT_EQ(end.output, "true\n");
  EXPECT_EQ(end.errors,
            "zq-host: the wait for the save-back of " + letter + " was interrupted (" + name + ")\n" + kStillListening);
  EXPECT_EQ(ScratchFolder::Read(letter), before);
}

TEST_F(WordRoad, AWaitForASaveBackInterruptedByCtrlCSaysSoBeforeItEnds) { ExpectAnInterruptedWait(SIGINT, "Ctrl-C"); }

TEST_F(WordRoad, AWaitForASaveBackEndedBySigtermSaysSoBeforeItEnds) { ExpectAnInterruptedWait(SIGTERM, "SIGTERM"); }

TEST_F(WordRoad, ATemplateIsOpenedForTheUser) {
  Expect({"word", "OpenTemplate", "templatePath=" + dot, "mergeInfoPath=" + data}, "true\n", 1);
}

TEST_F(WordRoad, ATemplateIsCreatedWhereTheDialogSays) {
  const std::string newTemplate = File("new.dot");
  Expect({"word", "--save-as", newTemplate, "CreateTemplate", "baseTemplatePath=" + dot}, "done\n", 1);
  EXPECT_FALSE(ScratchFolder::Read(newTemplate).empty());
}

// Word gives the new document no content range: it reports no error and
// saves nothing, and the worker answers with an empty file. The operation is
// false; a file the user already had at the path stays byte for byte (its
// mode too), and where none was the empty file is made.
TEST_F(HostAppRoad, ANewDocumentThatWordFailedSilentlyToMakeIsFalseAndKeepsTheFileThere) {
  WriteWordScenario("contentRange=0\n");
  const std::string old("the user's own letter\r\n\0\xff", 25);
  struct Case {
    const char* name;
    bool existing;
    std::string after;
  };
  const Case cases[] = {{"kept.doc", true, old}, {"made.doc", false, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = File(c.name);
    if (c.existing) {
      scratch.Write(std::string("files/") + c.name, old);
      chmod(path.c_str(), 0640);
    }
    const ProcessEnd end = App({"word", "CreateNewDocument", "savePath=" + path, "defaultText=x"});
    EXPECT_EQ(end.exitCode, 0) << end.errors;
    EXPECT_EQ(end.output, "false\n");
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(ScratchFolder::Read(path), c.after);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, c.existing ? 0640u : 0600u);
  }
  EXPECT_EQ(Files(), (std::set<std::string>{"kept.doc", "made.doc"}));
  EXPECT_NE(WordJournal().find("Documents.Add call"), std::string::npos) << WordJournal();
  EXPECT_EQ(WordJournal().find("Document.SaveAs"), std::string::npos) << WordJournal();
}

// The new document's bytes cannot all be written on the calling side (zq-host
// may write no file beyond 64 KiB, with SIGXFSZ at its default: zq-host's own
// set-up makes it a full disk): the call fails with the disk-full error, and
// the file already at the path stays as it was, with nothing left beside it.
TEST_F(HostAppRoad, ANewDocumentWrittenOnlyHalfWayLeavesTheFileThere) {
  const std::string old = "the user's own letter";
  const std::string path = scratch.Write("files/letter.doc", old);
  const ProcessEnd end =
      App({"word", "CreateNewDocument", "savePath=" + path, "defaultText=" + std::string(100000, 'x')}, 64 * 1024);
  EXPECT_EQ(end.exitCode, 1) << end.errors;
  EXPECT_EQ(end.output, "");
  EXPECT_NE(end.errors.find("CFileException"), std::string::npos) << end.errors;
  EXPECT_NE(end.errors.find("Disk full while accessing"), std::string::npos) << end.errors;
  EXPECT_EQ(ScratchFolder::Read(path), old);
  EXPECT_EQ(Files(), std::set<std::string>{"letter.doc"});
  // Without the bound the same call replaces it.
  const ProcessEnd whole =
      App({"word", "CreateNewDocument", "savePath=" + path, "defaultText=" + std::string(100000, 'x')});
  EXPECT_EQ(whole.exitCode, 0) << whole.errors;
  EXPECT_EQ(whole.output, "true\n");
  EXPECT_GT(ScratchFolder::Read(path).size(), 100000u);
}

}  // namespace
