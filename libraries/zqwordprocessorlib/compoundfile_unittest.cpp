// Tests of the compound-file reader: every kind of allocation, the directory tree, damage, and python3-olefile's view.
#include "libraries/zqwordprocessorlib/compoundfile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "libraries/zqwordprocessorlib/compoundfile_testing.h"
#include "platform/com/comerror.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/process/processrunner_testing.h"
#include "platform/sessionend/sessionend_testing.h"

namespace {

using namespace CompoundFileTesting;

// Fills deterministic test bytes. The (i >> 9) term adds one per 512-byte sector, so sectors that
// would otherwise repeat differ: with seed 1, byte 0 is 17 and byte 512 is (67072 + 17 + 1) & 0xFF
// = 18. A sector read twice or out of order therefore shows up.
std::string Pattern(size_t size, unsigned seed) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i)
    out[i] = static_cast<char>((i * 131 + seed * 17 + (i >> 9)) & 0xFF);
  return out;
}

// Reads a file under testdata. The path is rooted at ZQ_SOURCE_DIR, or at the current folder when
// that variable is unset.
std::string Fixture(const std::string& name) {
  const char* source = std::getenv("ZQ_SOURCE_DIR");
  return ScratchFolder::Read(std::string(source ? source : ".") + "/libraries/zqwordprocessorlib/testdata/" + name);
}

// The status a read raises, or 0 when it works.
HRESULT StatusOf(const std::function<void()>& read) {
  // Only _com_error is caught here. Any other exception, such as ZqSessionEnd::SessionEndedError,
  // passes through to the test.
  try {
    read();
  } catch (const _com_error& e) {
    return e.Error();
  }
  return 0;
}

// More than 109 allocation-table sectors: a file of over 13,952 sectors.
constexpr size_t kDifatStreamSize = 14000u * 512u;

// Each case writes its streams and checks how many DIFAT sectors the writer made. It then reads
// every stream back by path; root-level streams are also read by name and as a view.
TEST(CompoundFileReader, ReadsStreamsOfEveryAllocationKind) {
  struct Case {
    const char* what;
    std::vector<Stream> streams;
    size_t difatSectors;
  };
  // 4095 bytes stays in the mini stream and 4096 does not, since the cutoff is 4096. "Empty" has
  // no sectors at all. For "Huge", 14000 data sectors plus the mini stream, mini FAT and directory
  // make 14003; the writer's loop settles at 111 allocation-table sectors, which is past the
  // header's 109 and so needs one DIFAT sector.
  const std::vector<Case> cases = {
      {"mini stream only", {{"A", "small"}, {"B", Pattern(4095, 1)}, {"Empty", ""}}, 0},
      {"regular sectors", {{"Big", Pattern(4096, 2)}, {"Odd", Pattern(5000, 3)}, {"Small", Pattern(100, 4)}}, 0},
      {"DIFAT chain", {{"Huge", Pattern(kDifatStreamSize, 5)}, {"Small", "x"}}, 1},
      {"streams in a storage", {{"Top", "t"}, {"Sub/Inner", Pattern(6000, 6)}, {"Sub/Deeper/Leaf", "leaf"}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Written file = Write(c.streams);
    EXPECT_EQ(file.difatSectors.size(), c.difatSectors);
    const CompoundFile::Reader reader(file.bytes);
    for (const Stream& s : c.streams) {
      EXPECT_EQ(reader.ReadStreamAt(s.path), s.data) << s.path;
      // Only a stream directly under the root can be found by name.
      if (s.path.find('/') == std::string::npos) {
        EXPECT_EQ(reader.ReadRootStream(s.path), s.data) << s.path;
        std::string storage;
        EXPECT_EQ(reader.ViewRootStream(s.path, storage), s.data) << s.path;
      }
    }
  }
}

// Every chain is looked along for the session end, once per 2048 sectors:
// a stream of 8 MiB (16384 sectors) costs at least eight looks, and a session
// end at the first or the last look stops the reading.
TEST(CompoundFileReader, LooksAtTheSessionEndAlongItsChains) {
  // 8 MiB exceeds the mini cutoff, so the stream takes 16384 regular sectors.
  const Written file = Write({{"Big", Pattern(8u << 20, 7)}});
  uint64_t looks = 0;
  {
    const ZqSessionEnd::ScopedSessionEnd never(0);
    const CompoundFile::Reader reader(file.bytes);
    // Taking the count after the constructor leaves only ReadRootStream's looks in the difference.
    const uint64_t opening = never.Looks();
    EXPECT_EQ(reader.ReadRootStream("Big").size(), 8u << 20);
    EXPECT_GE(never.Looks() - opening, 8u);
    // This total, covering opening plus reading, is the number of the last look in the second
    // loop.
    looks = never.Looks();
  }
  for (const uint64_t at : {uint64_t{1}, looks}) {
    SCOPED_TRACE(at);
    const ZqSessionEnd::ScopedSessionEnd ending(at);
    // The reader is built inside the expression, so the looks are counted as in the first block.
    // An end at look 1 or at the last look must escape as SessionEndedError, not as a _com_error.
    EXPECT_THROW(CompoundFile::Reader(file.bytes).ReadRootStream("Big"), ZqSessionEnd::SessionEndedError);
  }
}

TEST(CompoundFileReader, FindsRootStreamsByTreeWalkWithoutRegardToCase) {
  // "worddocument" matches "WordDocument" because ASCII case is ignored. The storage's child of
  // the same name is never a root child.
  const Written file = Write({{"Sub/WordDocument", "inner"}, {"Other", "o"}, {"worddocument", "outer"}});
  const CompoundFile::Reader reader(file.bytes);
  EXPECT_EQ(reader.ReadRootStream("WordDocument"), "outer");
  // A stream inside a storage is not one of the root's.
  const Written nested = Write({{"Sub/WordDocument", "inner"}, {"Other", "o"}});
  const CompoundFile::Reader nestedReader(nested.bytes);
  EXPECT_EQ(StatusOf([&] { nestedReader.ReadRootStream("WordDocument"); }), STG_E_FILENOTFOUND);
  EXPECT_EQ(StatusOf([&] { nestedReader.ReadRootStream("Sub"); }), STG_E_FILENOTFOUND);
  // An entry the tree does not reach is not there, whatever its name.
  Written orphan = Write({{"Other", "o"}, {"WordDocument", "unreachable"}});
  // The root's children hang as right siblings, entry 1 then entry 2. Setting entry 1's right link
  // (0x48) to kFree leaves entry 2 in the directory but out of the tree.
  PutU32(orphan.bytes, orphan.DirEntryOffset(1) + 0x48, kFree);
  const CompoundFile::Reader orphanReader(orphan.bytes);
  EXPECT_EQ(StatusOf([&] { orphanReader.ReadRootStream("WordDocument"); }), STG_E_FILENOTFOUND);
  // A "/" is appended to storages to tell them apart. Depth-first order puts Sub before its child,
  // and Other last.
  std::vector<std::string> paths;
  for (const CompoundFile::Entry& e : nestedReader.ListEntries())
    paths.push_back(e.path + (e.isStream ? "" : "/"));
  EXPECT_EQ(paths, (std::vector<std::string>{"Sub/", "Sub/WordDocument", "Other"}));
}

// Ids are root 0, Big 1 and Small 2. Big (9000 bytes) uses regular sectors; Small (300 bytes) uses
// mini sectors 0 to 4.
TEST(CompoundFileReader, RefusesDamagedFiles) {
  const std::vector<Stream> streams = {{"Big", Pattern(9000, 7)}, {"Small", Pattern(300, 8)}};
  struct Case {
    const char* what;
    std::function<void(Written&)> damage;
    HRESULT open;   // the status opening raises, or 0
    HRESULT big;    // then reading "Big"
    HRESULT small;  // and "Small"
  };
  // Some damage only shows when a stream is read. Pointing Small's right link at Big makes a loop
  // that a lookup of either stream meets. A Small size of 4000 stays under the cutoff but exceeds
  // the 320-byte mini stream. Mini FAT entry 2 pointing back to 0 loops inside Small's chain.
  const std::vector<Case> cases = {
      {"not a compound file", [](Written& f) { f.bytes[0] = 'P'; }, STG_E_FILEALREADYEXISTS, 0, 0},
      {"shorter than a header", [](Written& f) { f.bytes.resize(100); }, STG_E_FILEALREADYEXISTS, 0, 0},
      {"byte order", [](Written& f) { PutU16(f.bytes, 0x1C, 0xFEFF); }, STG_E_DOCFILECORRUPT, 0, 0},
      {"sector size", [](Written& f) { PutU16(f.bytes, 0x1E, 10); }, STG_E_DOCFILECORRUPT, 0, 0},
      {"allocation-table count past the file", [](Written& f) { PutU32(f.bytes, 0x2C, 0x7FFFFFFF); },
       STG_E_DOCFILECORRUPT, 0, 0},
      {"allocation-table sector outside", [](Written& f) { PutU32(f.bytes, 0x4C, 0x00FFFFFF); }, STG_E_DOCFILECORRUPT,
       0, 0},
      {"directory chain in a circle", [](Written& f) { f.SetFat(f.directorySector, f.directorySector); },
       STG_E_DOCFILECORRUPT, 0, 0},
      {"directory tree in a circle", [](Written& f) { PutU32(f.bytes, f.DirEntryOffset(2) + 0x48, 1); }, 0,
       STG_E_DOCFILECORRUPT, STG_E_DOCFILECORRUPT},
      {"stream chain in a circle", [](Written& f) { f.SetFat(f.firstSector["Big"] + 1, f.firstSector["Big"]); }, 0,
       STG_E_DOCFILECORRUPT, 0},
      {"stream chain leaving the file", [](Written& f) { f.SetFat(f.firstSector["Big"], 0x00FFFFFF); }, 0,
       STG_E_DOCFILECORRUPT, 0},
      {"stream chain shorter than its size", [](Written& f) { f.SetFat(f.firstSector["Big"], kEnd); }, 0,
       STG_E_DOCFILECORRUPT, 0},
      {"stream size past the file", [](Written& f) { PutU32(f.bytes, f.DirEntryOffset(1) + 0x78, 0x7FFFFFF0); }, 0,
       STG_E_DOCFILECORRUPT, 0},
      {"small stream past the mini stream", [](Written& f) { PutU32(f.bytes, f.DirEntryOffset(2) + 0x78, 4000); }, 0, 0,
       STG_E_DOCFILECORRUPT},
      {"mini chain in a circle", [](Written& f) { PutU32(f.bytes, f.SectorOffset(f.miniFatSector) + 4 * 2, 0); }, 0, 0,
       STG_E_DOCFILECORRUPT},
      {"mini stream outside the file", [](Written& f) { PutU32(f.bytes, f.DirEntryOffset(0) + 0x74, 0x00FFFFFF); },
       STG_E_DOCFILECORRUPT, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh file per case keeps one case's damage out of the next.
    Written file = Write(streams);
    c.damage(file);
    std::unique_ptr<CompoundFile::Reader> reader;
    EXPECT_EQ(StatusOf([&] { reader = std::make_unique<CompoundFile::Reader>(file.bytes); }), c.open);
    // The reader stays null when the constructor raised, so there is nothing to read.
    if (!reader)
      continue;
    EXPECT_EQ(StatusOf([&] { reader->ReadRootStream("Big"); }), c.big);
    std::string storage;
    // The view must refuse exactly as the copying read does.
    EXPECT_EQ(StatusOf([&] { reader->ViewRootStream("Big", storage); }), c.big);
    EXPECT_EQ(StatusOf([&] { reader->ReadRootStream("Small"); }), c.small);
  }
}

TEST(CompoundFileReader, DifatChainDamageIsCaught) {
  // As traced above, this stream needs one DIFAT sector beside 111 allocation-table sectors.
  const Written good = Write({{"Huge", Pattern(kDifatStreamSize, 9)}});
  ASSERT_EQ(good.difatSectors.size(), 1u);
  struct Case {
    const char* what;
    std::function<void(Written&)> damage;
  };
  // The last case claims 111 allocation-table sectors with no DIFAT sector listed, so the header's
  // 109 slots cannot account for them all.
  const std::vector<Case> cases = {
      {"DIFAT sector outside", [](Written& f) { PutU32(f.bytes, 0x44, 0x00FFFFFF); }},
      {"DIFAT in a circle",
       [](Written& f) {
         // 237 sectors need the 109 header slots, the first DIFAT sector's 127 and one more. The
         // reader must therefore follow the chain to a second DIFAT sector, which the next lines
         // make the first one again.
         PutU32(f.bytes, 0x2C, 109 + 127 + 1);
         PutU32(f.bytes, 0x48, 2);
         PutU32(f.bytes, f.SectorOffset(f.difatSectors[0]) + 4 * 127, f.difatSectors[0]);
       }},
      {"DIFAT lists too few sectors", [](Written& f) { PutU32(f.bytes, 0x48, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case damages its own copy of the good file.
    Written file = good;
    c.damage(file);
    EXPECT_EQ(StatusOf([&] { CompoundFile::Reader reader(file.bytes); }), STG_E_DOCFILECORRUPT);
  }
}

// Our streams against python3-olefile's, for the real word processor's files
// and for generated ones of each allocation kind.
TEST(CompoundFileReader, StreamsEqualOlefiles) {
  // The script writes each stream to a file named by its index. The manifest pairs each index with
  // the stream's path joined by "/" in UTF-8, the same form as Entry::path.
  const std::string script = R"(import os, sys
import olefile
ole = olefile.OleFileIO(sys.argv[1])
with open(os.path.join(sys.argv[2], 'manifest'), 'wb') as manifest:
    for n, path in enumerate(ole.listdir(streams=True, storages=False)):
        with open(os.path.join(sys.argv[2], str(n)), 'wb') as out:
            out.write(ole.openstream(path).read())
        manifest.write(('%d\t%s\n' % (n, '/'.join(path))).encode('utf-8'))
)";
  ScratchFolder scratch;
  const std::string scriptPath = scratch.Write("dump.py", script);
  // The check is skipped when the olefile module cannot be imported.
  const ZqTesting::ProcessEnd probe = ZqTesting::RunCommand({ZQ_PYTHON, "-c", "import olefile"});
  if (probe.Code() != 0)
    GTEST_SKIP() << "python3-olefile is needed for this check: " << probe.errors;

  // Names order the map, so files are visited alphabetically. The 64-byte "Small" fills exactly
  // one mini sector.
  std::map<std::string, std::string> files = {
      {"mergefields.doc", Fixture("mergefields.doc")},
      {"mergefields.dot", Fixture("mergefields.dot")},
      {"letter.doc", Fixture("letter.doc")},
      {"letter.dot", Fixture("letter.dot")},
      {"mini", Write({{"A", "small"}, {"B", Pattern(4095, 1)}}).bytes},
      {"regular", Write({{"Big", Pattern(70000, 2)}, {"Small", Pattern(64, 3)}}).bytes},
      {"difat", Write({{"Huge", Pattern(kDifatStreamSize, 4)}, {"x", "y"}}).bytes},
      {"storage", Write({{"Sub/WordDocument", Pattern(5000, 5)}, {"Sub/More/Leaf", "l"}, {"Top", "t"}}).bytes},
  };
  int n = 0;
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    // Every input must be longer than the 512-byte header.
    ASSERT_GT(bytes.size(), 512u);
    // A separate folder per file keeps the manifests and dumps from mixing.
    const std::string folder = scratch / ("out" + std::to_string(n++));
    ASSERT_EQ(ZqTesting::RunCommand({"/bin/mkdir", folder}).Code(), 0);
    const std::string path = scratch.Write(name + ".bin", bytes);
    const ZqTesting::ProcessEnd dumped = ZqTesting::RunCommand({ZQ_PYTHON, scriptPath, path, folder});
    ASSERT_EQ(dumped.Code(), 0) << dumped.errors;
    std::map<std::string, std::string> theirs;
    std::istringstream manifest(ScratchFolder::Read(folder + "/manifest"));
    for (std::string line; std::getline(manifest, line);)
      theirs[line.substr(line.find('\t') + 1)] = ScratchFolder::Read(folder + "/" + line.substr(0, line.find('\t')));
    const CompoundFile::Reader reader(bytes);
    std::map<std::string, std::string> ours;
    for (const CompoundFile::Entry& e : reader.ListEntries())
      if (e.isStream)
        ours[e.path] = reader.ReadStreamAt(e.path);
    EXPECT_FALSE(ours.empty());
    // Equal sizes plus every one of olefile's paths being present mean both sides list the same
    // streams.
    EXPECT_EQ(ours.size(), theirs.size());
    for (const auto& [streamPath, data] : theirs) {
      ASSERT_EQ(ours.count(streamPath), 1u) << streamPath;
      // Comparing with == under EXPECT_TRUE makes a mismatch print only the two sizes, not
      // megabytes of bytes.
      EXPECT_TRUE(ours[streamPath] == data)
          << streamPath << ": " << ours[streamPath].size() << " bytes against " << data.size();
    }
  }
}

}  // namespace
