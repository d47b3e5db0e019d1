// Tests of the Word requests' local files: names from the peer's paths, the private folder, deletion.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "libraries/errors/zqexception.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/localfiles.h"
#include "platform/file/scratchfolder_testing.h"

namespace {

using ZqVirtualChannel::CreateEmptyLocalFile;
using ZqVirtualChannel::DeleteLocalFile;
using ZqVirtualChannel::LocalFileFromBase64;
using ZqVirtualChannel::ScopedLocalFile;

// Each test gets its own ScratchFolder, and the tests expect the local files to land in its
// per-user folder.
class LocalFilesTest : public testing::Test {
 protected:
  // Named from the effective user id: a user with id 1000 gets scratch/zq-1000.
  std::string PrivateFolder() const { return scratch / ("zq-" + std::to_string(geteuid())); }
  // The name of a file that must lie directly in the private folder.
  std::string NameInPrivateFolder(const std::string& path) const {
    const std::filesystem::path file(path);
    // EXPECT rather than ASSERT, so a wrong folder is reported and the name is still returned for
    // the caller's own check.
    EXPECT_EQ(file.parent_path().string(), PrivateFolder()) << path;
    return file.filename().string();
  }

  ScratchFolder scratch;
};

TEST_F(LocalFilesTest, NamesComeFromThePeerPathsFileNameAndExtensionOnly) {
  struct Case {
    const char* peerPath;
    const char* first;
    const char* second;
  };
  // The second name of each case shows the numbering: "report.v2.doc" splits into "report.v2" and
  // "doc", giving "report.v21.doc". ".bashrc" has an empty name, so the default "zqtp" takes the
  // extension "bashrc". The dot in "Dir.d" is a folder's, so "plain" gets "tmp".
  const Case cases[] = {
      {"C:\\Docs\\note.docx", "note.docx", "note1.docx"},
      {"\\\\server\\share\\Letters/report.v2.doc", "report.v2.doc", "report.v21.doc"},
      // The peer's folders never lead out of the private folder.
      {"..\\..\\..\\etc\\passwd", "passwd.tmp", "passwd1.tmp"},
      {"/home/someone/.bashrc", "zqtp.bashrc", "zqtp1.bashrc"},
      {"C:\\Dir.d\\plain", "plain.tmp", "plain1.tmp"},
      {"C:\\Docs\\", "zqtp.tmp", "zqtp1.tmp"},
      {"", "zqtp.tmp", "zqtp1.tmp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peerPath);
    // One file is decoded and one is empty, which shows that both ways of making a file draw on
    // the same names.
    const std::string first = LocalFileFromBase64("aGVsbG8=", c.peerPath);
    const std::string second = CreateEmptyLocalFile(c.peerPath);
    EXPECT_EQ(NameInPrivateFolder(first), c.first);
    EXPECT_EQ(NameInPrivateFolder(second), c.second);
    EXPECT_EQ(ScratchFolder::Read(first), "hello");
    EXPECT_EQ(ScratchFolder::Read(second), "");
    struct stat info {};
    ASSERT_EQ(stat(first.c_str(), &info), 0);
    // Only the owner may read and write the file.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Both files must go: the last two cases both expect "zqtp.tmp" again, which works only once
    // the earlier one is deleted.
    EXPECT_TRUE(DeleteLocalFile(first));
    EXPECT_TRUE(DeleteLocalFile(second));
  }
}

TEST_F(LocalFilesTest, AnExistingNameOrALinkPlantedUnderItIsNeverWrittenThrough) {
  const std::string outside = scratch.Write("outside.docx", "keep");
  // Empty base64 still makes a file, one that takes the first name, "note.docx".
  const std::string first = LocalFileFromBase64("", "C:\\note.docx");
  ASSERT_EQ(NameInPrivateFolder(first), "note.docx");
  // A link to a file outside sits on the next free name; the next file must pass over it to
  // "note2.docx", and the outside file must keep its text.
  ASSERT_EQ(symlink(outside.c_str(), (PrivateFolder() + "/note1.docx").c_str()), 0);
  const std::string third = LocalFileFromBase64("bmV3", "C:\\note.docx");
  EXPECT_EQ(NameInPrivateFolder(third), "note2.docx");
  EXPECT_EQ(ScratchFolder::Read(third), "new");
  EXPECT_EQ(ScratchFolder::Read(outside), "keep");
}

TEST_F(LocalFilesTest, AFolderThatIsNotPrivateIsRefused) {
  // chmod follows mkdir because the process umask can narrow mkdir's mode; both makers must then
  // throw and leave the folder empty.
  ASSERT_EQ(mkdir(PrivateFolder().c_str(), 0755), 0);
  ASSERT_EQ(chmod(PrivateFolder().c_str(), 0755), 0);
  EXPECT_THROW(LocalFileFromBase64("aGVsbG8=", "C:\\note.docx"), CZqException);
  EXPECT_THROW(CreateEmptyLocalFile("C:\\note.docx"), CZqException);
  EXPECT_TRUE(std::filesystem::is_empty(PrivateFolder()));
}

TEST_F(LocalFilesTest, AScopedFileIsDeletedAlsoWhenTheScopeFails) {
  std::string path;
  try {
    // The default peer path is used, and the throw below unwinds through the destructor, which
    // deletes the file.
    const ScopedLocalFile file(LocalFileFromBase64("aGVsbG8="));
    path = file.Path();
    ASSERT_TRUE(std::filesystem::exists(path));
    throw std::runtime_error("handler failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(path.empty());
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(LocalFilesTest, DeletingNoFileIsNoFailureButAMissingFileIs) {
  EXPECT_TRUE(DeleteLocalFile(""));
  // A path that names no file gives false, unlike an empty one.
  EXPECT_FALSE(DeleteLocalFile(scratch / "missing.docx"));
}

}  // namespace

namespace {

// A parameter read through LocalFileFromParameter gives the same local file
// whether its bytes were spooled by the request loop or are in the call's
// text; a spool only counts while its request is served.
TEST_F(LocalFilesTest, ParametersComeFromTheirSpoolOrTheirText) {
  using ZqVirtualChannel::SpooledFile;
  SoapCallInfo call;
  call.name = "GetAllDocumentText";
  call.parameters["documentBytes"] = "aGVsbG8=";  // "hello"
  call.parameters["spooled"] = "";
  std::map<std::string, std::unique_ptr<SpooledFile>> files;
  files["spooled"] = std::make_unique<SpooledFile>();
  // Built from two base64 pieces and then finished, so it checks the spool's piecewise appending;
  // the expected text is given below.
  ASSERT_TRUE(files["spooled"]->AppendBase64("c3Bvb2xl"));
  ASSERT_TRUE(files["spooled"]->AppendBase64("ZA=="));
  ASSERT_TRUE(files["spooled"]->FinishBase64());
  {
    const ZqVirtualChannel::ScopedRequestFiles scoped(&files);
    const std::string fromText = ZqVirtualChannel::LocalFileFromParameter(call, "documentBytes", "C:\\a\\doc.docx");
    const std::string fromSpool = ZqVirtualChannel::LocalFileFromParameter(call, "spooled", "C:\\a\\doc.docx");
    EXPECT_EQ(NameInPrivateFolder(fromText), "doc.docx");
    // Both files come from the same peer path, so the spooled one takes the next number.
    EXPECT_EQ(NameInPrivateFolder(fromSpool), "doc1.docx");
    EXPECT_EQ(ScratchFolder::Read(fromText), "hello");
    EXPECT_EQ(ScratchFolder::Read(fromSpool), "spooled");
  }
  // Outside the scope the spool is no longer seen, so the empty call text gives an empty file.
  EXPECT_EQ(ScratchFolder::Read(ZqVirtualChannel::LocalFileFromParameter(call, "spooled")), "");

  EXPECT_TRUE(ZqVirtualChannel::IsRequestFileElement("OpenTemplate", "mergeInfoBytes"));
  EXPECT_FALSE(ZqVirtualChannel::IsRequestFileElement("OpenTemplate", "documentBytes"));
  // A template's base is not spooled, so its handler still sees its text.
  EXPECT_FALSE(ZqVirtualChannel::IsRequestFileElement("CreateTemplate", "baseTemplateBytes"));
}

}  // namespace
