// Tests of merge-field discovery: real templates, the piece table and its damage, the raw scan and Office packages.
#include "libraries/zqwordprocessorlib/templatemergefields.h"

#include <zip.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "libraries/errors/zqexception.h"
#include "libraries/zqwordprocessorlib/compoundfile_testing.h"
#include "libraries/zqwordprocessorlib/mswordparser.h"
#include "libraries/zqwordprocessorlib/officepackage_testing.h"
#include "platform/debugoutput/debugoutput_testing.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/mfc/cfileexception.h"
#include "platform/notifier/notifier_testing.h"
#include "platform/sessionend/sessionend_testing.h"

namespace {

using namespace CompoundFileTesting;
using Names = std::vector<std::string>;

// First lines of the two reports the binary route can show, and the prefix of every package
// failure.
constexpr char kPieceTableReport[] = "Error parsing word piece table!";
constexpr char kFallbackReport[] = "Error parsing word merge fields! Trying alternative method...";
constexpr char kFailed[] = "ZqUncompressWordTemplateFieldsToMap: File decompression failed - ";

// Test data is taken from under ZQ_SOURCE_DIR, or from the current directory when that is unset.
std::string FixturePath(const std::string& name) {
  const char* source = std::getenv("ZQ_SOURCE_DIR");
  return std::string(source ? source : ".") + "/libraries/zqwordprocessorlib/testdata/" + name;
}

Names NamesOf(const CStringSortedArrayNoCase& fields) {
  Names out;
  for (int i = 0; i < fields.GetSize(); ++i)
    out.push_back(fields[i]);
  return out;
}

// Which of the two reports were shown, in order, as their first lines.
Names Reports(const ScopedNotifierRecording& boxes) {
  // Keeps each message box's text up to its first '\r', so reports compare against the constants
  // whatever detail follows.
  Names out;
  for (const MessageBoxCall& call : boxes.Calls())
    out.push_back(call.text.substr(0, call.text.find('\r')));
  return out;
}

// A zip package of these members, written with libzip.
std::string WriteZip(const ScratchFolder& scratch, const std::string& name,
                     const std::vector<std::pair<std::string, std::string>>& members, bool stored = false) {
  // libzip writes the file only at zip_close; the sources are made with freep 0 over members'
  // strings, which stay alive until then.
  const std::string path = scratch / name;
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr) << error;
  // The path is returned even on failure, so the expectation above reports the error and the test
  // still goes on.
  if (archive == nullptr)
    return path;
  for (const auto& [member, data] : members) {
    zip_source_t* source = zip_source_buffer(archive, data.data(), data.size(), 0);
    const zip_int64_t index = zip_file_add(archive, member.c_str(), source, ZIP_FL_ENC_UTF_8);
    EXPECT_GE(index, 0) << member;
    // Stored members keep their bytes uncompressed, which sends the reader down its copy path
    // instead of inflate.
    if (stored) {
      EXPECT_EQ(zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0), 0);
    }
  }
  EXPECT_EQ(zip_close(archive), 0);
  return path;
}

// The first 57 bytes of a part, as an XML declaration fills them.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n";

// Each test gets a fresh scratch folder, recorded message boxes and captured debugger output.
class TemplateMergeFieldsTest : public ::testing::Test {
 protected:
  Names Discover(const std::string& path, const std::string& extension) {
    CStringSortedArrayNoCase fields;
    // Seeding a stale entry makes every Discover also check that fields is emptied first.
    fields.Add("left over");
    GetWordTemplateMergeFields(path, fields, extension);
    return NamesOf(fields);
  }

  ScratchFolder scratch;
  ScopedNotifierRecording boxes;
  ScopedDebugOutputCapture debugger;
};

TEST_F(TemplateMergeFieldsTest, RealTemplatesGiveTheNamesPutIn) {
  const Names put = {"Appointment_Date", "City", "LastName", "Person_First"};
  struct Case {
    const char* file;
    const char* extension;
    Names expected;
  };
  // "DotM" checks that the extension is matched without regard to case; an empty extension takes
  // the binary route; the letter templates hold no fields.
  const std::vector<Case> cases = {
      {"mergefields.doc", "doc", put},   {"mergefields.dot", "dot", put}, {"mergefields.dotx", "dotx", put},
      {"mergefields.dotx", "DotM", put}, {"letter.dot", "dot", {}},       {"letter.dotx", "dotx", {}},
      {"mergefields.doc", "", put},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " as " + c.extension);
    EXPECT_EQ(Discover(FixturePath(c.file), c.extension), c.expected);
  }
  EXPECT_TRUE(boxes.Calls().empty());
}

TEST_F(TemplateMergeFieldsTest, WrongExtensions) {
  // A Word 97-2003 template named .dotx: the package reader tells what it is.
  try {
    // The package reader fails, and sniffing the first two bytes finds a compound file.
    Discover(FixturePath("mergefields.dot"), "dotx");
    ADD_FAILURE() << "no exception";
  } catch (const CZqException& e) {
    EXPECT_EQ(e.message, std::string(kFailed) +
                             "The template appears to be a legacy Word template (.dot) with an incorrect extension of "
                             "(.dotx). Please correct this and try again.");
    // The line number passed to CZqException for the compound-file case.
    EXPECT_EQ(e.line, 1536);
  }
  EXPECT_TRUE(boxes.Calls().empty());
  // An Office 2007 package named .dot: no piece table, so the raw scan of
  // its compressed bytes, which holds no field.
  EXPECT_EQ(Discover(FixturePath("mergefields.dotx"), "dot"), Names{});
  EXPECT_EQ(Reports(boxes), Names{kFallbackReport});
}

TEST_F(TemplateMergeFieldsTest, PieceTableText) {
  // One whole field as Word stores it: begin mark, instruction with a switch, separator, result
  // and end mark.
  const std::string f1 = "\x13 MERGEFIELD Person_First \\* MERGEFORMAT \x14\xABPerson_First\xBB\x15";
  struct Case {
    const char* what;
    std::vector<Piece> pieces;
    Names expected;
    // Bytes the Clx holds before its Pcdt.
    std::string clxPrefix = std::string();
    // false puts the table in the 0Table stream instead of 1Table.
    bool table1 = true;
  };
  const std::vector<Case> cases = {
      {"8-bit", {{"Dear " + f1 + " and \x13MERGEFIELD person_first\x15"}}, {"Person_First"}},
      {"16-bit", {{"Dear " + f1, true}}, {"Person_First"}},
      {"pieces in order, mixed widths",
       {{"a \x13 MERGEFIELD  City \x15", true}, {"\x13MERGEFIELD Zip\x15"}, {"\x13 MERGEFIELD Age\x15", true}},
       {"Age", "City", "Zip"}},
      {"a field split across pieces", {{"\x13 MERGE"}, {"FIELD Split_Name\x15", true}}, {"Split_Name"}},
      {"first spelling wins", {{"\x13MERGEFIELD lastName\x15 \x13MERGEFIELD LASTNAME\x15"}}, {"lastName"}},
      {"quotes",
       {{"\x13MERGEFIELD \"City\"\x15\x13MERGEFIELD \"Last Name\"\x15\x13MERGEFIELD \"\"\x15"}},
       {"\"Last", "City"}},
      {"case-sensitive keyword and field mark",
       {{"\x13 mergefield Low\x15 MERGEFIELD NoMark \x13 XMERGEFIELD No\x15"}},
       {}},
      {"the 0Table stream", {{"\x13MERGEFIELD FromZero\x15"}}, {"FromZero"}, std::string(), false},
      {"Prc and padding before the Pcdt",
       {{"\x13MERGEFIELD AfterPrc\x15"}},
       {"AfterPrc"},
       std::string("\x01\x03\x00xyz\x00\x00\x05", 9)},
      {"no pieces", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case is written as its own compound file and discovered as a .dot.
    const Written file = MakeWordFile(MakeWordStreams(c.pieces, c.clxPrefix, c.table1));
    EXPECT_EQ(Discover(scratch.Write("t.dot", file.bytes), "dot"), c.expected);
  }
  EXPECT_TRUE(boxes.Calls().empty());
}

TEST_F(TemplateMergeFieldsTest, DamagedPieceTableFallsToTheRawScan) {
  // The document's own text holds one field; the raw scan finds it too.
  const std::vector<Piece> pieces = {{"Hello \x13 MERGEFIELD Raw_Name \x14\x15 there"}};
  struct Case {
    const char* what;
    std::function<void(WordStreams&)> damage;
  };
  // Reads the Clx offset that WordDocument's header stores at 0x1A2.
  auto clxAt = [](WordStreams& w) { return static_cast<size_t>(GetU32(w.wordDocument, 0x1A2)); };
  const std::vector<Case> cases = {
      {"negative Prc size",
       [&](WordStreams& w) {
         w.table.insert(clxAt(w), std::string("\x01\xFE\xFF", 3));
         // The stored Clx length grows by the 3 inserted bytes, so the Clx bounds still agree.
         PutU32(w.wordDocument, 0x1A6, GetU32(w.wordDocument, 0x1A6) + 3);
       }},
      {"a step past the Clx", [&](WordStreams& w) { PutU32(w.wordDocument, 0x1A6, 6); }},
      {"lcb below 4", [&](WordStreams& w) { PutU32(w.table, clxAt(w) + 1, 3); }},
      {"decreasing character positions", [&](WordStreams& w) { PutU32(w.table, clxAt(w) + 5, 0x7FFFFFFF); }},
      {"a piece outside WordDocument", [&](WordStreams& w) { PutU32(w.table, clxAt(w) + 5 + 8 + 2, 0x00100000); }},
      {"WordDocument shorter than its header", [&](WordStreams& w) { w.wordDocument.resize(0x1A9); }},
      {"the Clx outside the table stream", [&](WordStreams& w) { PutU32(w.wordDocument, 0x1A2, 0x00FFFFFF); }},
      {"no table stream", [&](WordStreams& w) { w.tableName = "2Table"; }},
      {"a text over the maximum",
       [&](WordStreams& w) {
         // 40 pieces that each cover the same megabyte of WordDocument.
         const size_t start = w.wordDocument.size();
         // One megabyte appended to WordDocument, which all 40 pieces point at.
         w.wordDocument.append(1u << 20, 'x');
         std::string clx = "\x02";
         std::string number(4, '\0');
         // The Pcdt length: 41 character positions of 4 bytes each plus 40 piece descriptors of 8
         // bytes each, 164 + 320 = 484.
         PutU32(number, 0, 4 * 41 + 8 * 40);
         clx += number;
         for (uint32_t k = 0; k <= 40; ++k) {
           // Character positions 0, 1 MiB, ..., 40 MiB, so the text totals 40 MiB.
           PutU32(number, 0, k << 20);
           clx += number;
         }
         for (int k = 0; k < 40; ++k) {
           std::string pcd(8, '\0');
           PutU32(pcd, 2, static_cast<uint32_t>(start * 2) | 0x40000000u);
           clx += pcd;
         }
         w.table = clx;
         PutU32(w.wordDocument, 0x1A2, 0);
         PutU32(w.wordDocument, 0x1A6, static_cast<uint32_t>(clx.size()));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WordStreams streams = MakeWordStreams(pieces);
    c.damage(streams);
    // Only the reports shown for this case are compared.
    const size_t before = boxes.Calls().size();
    // The field's text also lies in a stream of its own, so the raw scan finds
    // it whatever the damage took away.
    const Written file = MakeWordFile(streams, {{"Data", "\x13 MERGEFIELD Raw_Name \x15"}});
    // The extra "Data" stream holds the field whatever the damage removed from the document text.
    EXPECT_EQ(Discover(scratch.Write("d.dot", file.bytes), "dot"), Names{"Raw_Name"});
    const Names reports = Reports(boxes);
    // Each damage gives exactly two reports, the piece table's and then the fallback's.
    EXPECT_EQ(Names(reports.begin() + static_cast<long>(before), reports.end()),
              (Names{kPieceTableReport, kFallbackReport}));
  }
  // Each report also went to the debugger output.
  EXPECT_EQ(debugger.Texts().size(), 2 * cases.size());
}

TEST_F(TemplateMergeFieldsTest, RawScanOfFilesThatAreNoCompoundFile) {
  struct Case {
    const char* what;
    std::string bytes;
    Names expected;
    size_t reports;
  };
  // Every case shows exactly one report, the fallback's, even the empty file that yields no names.
  const std::vector<Case> cases = {
      {"plain text", "x\x13 MERGEFIELD Plain\x15 \x13MERGEFIELD \"Quoted\" \\* Upper", {"Plain", "Quoted"}, 1},
      {"16-bit text", std::string("\x13\0 \0M\0E\0R\0G\0E\0F\0I\0E\0L\0D\0 \0W\0i\0d\0e\0 \0\x14\0", 38), {"Wide"}, 1},
      {"a storage whose structure is damaged",
       [] {
         Written file = MakeWordFile(MakeWordStreams({{"\x13MERGEFIELD InDamaged\x15"}}));
         // Zeroes a compound-file header field so the storage cannot be opened, while its bytes
         // still hold the field for the raw scan.
         PutU16(file.bytes, 0x1C, 0);
         return file.bytes;
       }(),
       {"InDamaged"},
       1},
      {"an empty file", "", {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t before = boxes.Calls().size();
    EXPECT_EQ(Discover(scratch.Write("r.dot", c.bytes), "dot"), c.expected);
    EXPECT_EQ(boxes.Calls().size() - before, c.reports);
    EXPECT_EQ(Reports(boxes).back(), kFallbackReport);
  }
  // A file that cannot be opened for the raw scan either.
  EXPECT_THROW(Discover(scratch / "missing.dot", "dot"), CFileException);
}

// Every reader and scan of discovery looks at the session end as it goes (the
// looks grow with the fields), and a session end at any look stops the
// discovery with SessionEndedError: no parser report, no second scan.
TEST_F(TemplateMergeFieldsTest, TheSessionEndStopsEveryScanUnreported) {
  constexpr int kFields = 200;
  std::string raw;
  // The same 200 fields, once as binary field text and once as XML instruction text.
  std::string part = kDeclaration + "<w:body>";
  for (int i = 0; i < kFields; ++i) {
    raw += "\x13MERGEFIELD F" + std::to_string(i) + "\x15 ";
    part += "<w:instrText> MERGEFIELD F" + std::to_string(i) + " </w:instrText>";
  }
  struct Case {
    const char* what;
    std::string path;
    const char* extension;
    uint64_t fewestLooks;
    size_t reports;  // of the run, whether it ends or not
  };
  // For the package, each part's scan looks 201 times (200 fields and a final failed search), plus
  // one look per member in the reader's loop: 2 × 201 + 2 ≥ 402.
  const std::vector<Case> cases = {
      // A text of three megabytes, so its stream's chain is looked along too.
      {"the piece table of a compound file",
       scratch.Write("p.dot", MakeWordFile(MakeWordStreams({{raw + std::string(3u << 20, ' ')}})).bytes), "dot",
       kFields + 1 + 3, 0},
      // The parser's refusal is reported as ever; the raw scan then stops.
      {"the raw bytes", scratch.Write("r.dot", raw), "dot", kFields, 1},
      {"the parts of a package", WriteZip(scratch, "p.dotx", {{"word/document.xml", part}, {"word/footer1.xml", part}}),
       "dotx", 2 * kFields + 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uint64_t looks = 0;
    size_t before = boxes.Calls().size();
    {
      // This session never ends; the run counts the looks that the ending runs below then aim at.
      const ZqSessionEnd::ScopedSessionEnd never(0);
      EXPECT_EQ(Discover(c.path, c.extension).size(), static_cast<size_t>(kFields));
      looks = never.Looks();
    }
    EXPECT_GE(looks, c.fewestLooks);
    // Only the raw-bytes case shows a report, the parser's refusal, which comes before its scan.
    EXPECT_EQ(boxes.Calls().size() - before, c.reports);
    // Ending at the first look, the middle one and the last one must each throw.
    for (const uint64_t at : {uint64_t{1}, looks / 2, looks}) {
      SCOPED_TRACE(at);
      before = boxes.Calls().size();
      const ZqSessionEnd::ScopedSessionEnd ending(at);
      EXPECT_THROW(Discover(c.path, c.extension), ZqSessionEnd::SessionEndedError);
      // The report count matches the full run's, so the session end itself is never reported.
      EXPECT_EQ(boxes.Calls().size() - before, c.reports);
    }
  }
}

TEST(MergeFieldToken, ReadsAsTheTemplateScanNeeds) {
  struct Case {
    std::string data;
    size_t from;
    std::string token;
    size_t position;
  };
  // Each case fixes both the token and the position where reading stops; for example, the 16-bit
  // "N\0a\0m\0e\0 \0" gives "Name" with the position at 8.
  const std::vector<Case> cases = {
      {"  MERGEFIELD Name", 0, "MERGEFIELD", 12},
      {"\t\r\n Name_2\x14", 0, "Name_2", 10},
      {std::string("N\0a\0m\0e\0 \0", 10), 0, "Name", 8},
      {std::string("ab\0\0cd", 6), 0, "ab", 3},
      {std::string("\0\0\0ab", 5), 0, "ab", 5},
      {"\"Last Name\"", 0, "\"Last", 5},
      {"x-y", 0, "x", 1},
      {"\xC4quivalent", 0, "", 0},
      {"   ", 0, "", 3},
      {"abc", 3, "", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.data));
    size_t position = c.from;
    EXPECT_EQ(ReadMergeFieldToken(c.data, position), c.token);
    EXPECT_EQ(position, c.position);
  }
}

TEST(OfficePartScan, FindsNamesAsThePackageReaderDoes) {
  const std::string pad(kOfficePartSkippedBytes, ' ');
  struct Case {
    const char* what;
    std::string part;
    std::vector<std::pair<std::string, int32_t>> expected;
  };
  // These cases are the reference for ScanOfficePart's rules: the skipped prefix, the end bytes,
  // the 127-byte cut, quote removal and counting by exact spelling.
  const std::vector<Case> cases = {
      {"instruction text",
       pad + "<w:instrText> MERGEFIELD Person_First \\* MERGEFORMAT </w:instrText>",
       {{"Person_First", 1}}},
      {"&quot; and quotes removed, blanks kept inside",
       pad + "MERGEFIELD &quot;Last Name&quot;</w:instrText> MERGEFIELD \"City\"<",
       {{"Last Name", 1}, {"City", 1}}},
      {"the first 57 bytes are not searched", std::string(kOfficePartSkippedBytes - 1, ' ') + "MERGEFIELD Early<", {}},
      {"a match starting at byte 57", pad + "MERGEFIELD OnTime<", {{"OnTime", 1}}},
      {"at most 127 bytes", pad + "MERGEFIELD " + std::string(130, 'n') + "<", {{std::string(127, 'n'), 1}}},
      {"ends at a backslash", pad + "MERGEFIELD Age\\* x", {{"Age", 1}}},
      {"ends at the end", pad + "MERGEFIELD  Tail  ", {{"Tail", 1}}},
      {"counted by exact spelling, in first-met order",
       pad + "MERGEFIELD b<MERGEFIELD a<MERGEFIELD b<MERGEFIELD B<",
       {{"b", 2}, {"a", 1}, {"B", 1}}},
      {"case-sensitive, with its blank", pad + "mergefield x< MERGEFIELDy< MERGEFIELD\tz<", {}},
      {"empty names skipped", pad + "MERGEFIELD &quot;&quot;< MERGEFIELD \"\" >", {}},
      {"shorter than the skipped bytes", "MERGEFIELD x<", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MergeFieldCounts names;
    ScanOfficePart(c.part, names);
    EXPECT_EQ(names.Entries(), c.expected);
  }
}

TEST(OfficePartScan, SearchedParts) {
  struct Case {
    const char* name;
    bool searched;
  };
  // Folder and extension match in any case, but deeper folders, the excluded parts, rels files and
  // names outside word/ are not searched.
  const std::vector<Case> cases = {
      {"word/document.xml", true},
      {"word/header1.xml", true},
      {"WORD/Footer2.XML", true},
      {"word\\document.xml", true},
      {"word/glossary/document.xml", false},
      {"word/styles.xml", false},
      {"word/webSettings.xml", false},
      {"word/fontTable.xml", false},
      {"word/settings.xml", false},
      {"word/SETTINGS.xml", false},
      {"word/_rels/document.xml.rels", false},
      {"docProps/app.xml", false},
      {"document.xml", false},
      {"word/document.xml.bak", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsSearchedOfficePart(c.name), c.searched) << c.name;
}

TEST_F(TemplateMergeFieldsTest, OfficePackages) {
  auto part = [](const std::string& text) { return kDeclaration + text; };
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> members;
    Names expected;
  };
  // Expected names come back in the array's order; "Alpha", met first in document.xml, wins over
  // header1.xml's "ALPHA".
  const std::vector<Case> cases = {
      {"parts directly under word/ only",
       {{"word/document.xml", part("MERGEFIELD Doc<")},
        {"word/glossary/document.xml", part("MERGEFIELD Glossary<")},
        {"word/styles.xml", part("MERGEFIELD Styles<")},
        {"word/footer1.xml", part("MERGEFIELD Foot<")},
        {"customXml/item1.xml", part("MERGEFIELD Custom<")}},
       {"Doc", "Foot"}},
      {"the first spelling met wins",
       {{"word/document.xml", part("MERGEFIELD zeta< MERGEFIELD Alpha<")},
        {"word/header1.xml", part("MERGEFIELD ALPHA<")}},
       {"Alpha", "zeta"}},
      {"no matching part", {{"docProps/app.xml", part("MERGEFIELD App<")}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Discover(WriteZip(scratch, "p.dotx", c.members), "dotx"), c.expected);
  }
  // Stored parts are read as they are.
  EXPECT_EQ(Discover(WriteZip(scratch, "s.dotx", {{"word/document.xml", part("MERGEFIELD Stored<")}}, true), "dotx"),
            Names{"Stored"});
  // A part whose deflated data is damaged fails with the inflater's word.
  std::string damaged = ScratchFolder::Read(
      WriteZip(scratch, "d.dotx", {{"word/document.xml", part("MERGEFIELD X<" + std::string(4000, ' '))}}));
  // The low 16 bits at offset 8 of the first local header are its compression method, and 8 means
  // deflate.
  ASSERT_EQ(GetU32(damaged, 8) & 0xFFFF, 8u);  // deflated
  // Offset 30 plus the name length plus the extra length (the low 16 bits at 28) is the first data
  // byte; 0xFF there sets the reserved block type, so inflate fails with "invalid block type".
  damaged[30 + std::string("word/document.xml").size() + GetU32(damaged, 28) % 65536] = '\xFF';
  try {
    Discover(scratch.Write("d.dotx", damaged), "dotx");
    ADD_FAILURE() << "no exception";
  } catch (const CZqException& e) {
    EXPECT_EQ(e.message, std::string(kFailed) + "The part's compressed data is damaged: invalid block type.");
  }
  // A part that inflates past the cap fails the reading like any reader error.
  const std::string big = WriteZip(scratch, "big.dotx",
                                   {{"word/document.xml", part("MERGEFIELD Early<")},
                                    {"word/header1.xml", std::string(kMaxTemplatePartSize + 1, ' ')}});
  MergeFieldCounts names;
  try {
    // document.xml is scanned before header1.xml fails, so the emptiness check below shows that
    // the names it gave are cleared.
    ZqUncompressWordTemplateFieldsToMap(big, names);
    ADD_FAILURE() << "no exception";
  } catch (const CZqException& e) {
    EXPECT_EQ(e.message, std::string(kFailed) + "The part word/header1.xml is larger than " +
                             std::to_string(kMaxTemplatePartSize) + " bytes.");
    // The line number passed for a file that begins with "PK".
    EXPECT_EQ(e.line, 1546);
  }
  EXPECT_TRUE(names.Entries().empty());
  // Package failures are thrown, never shown as a box.
  EXPECT_TRUE(boxes.Calls().empty());
}

TEST_F(TemplateMergeFieldsTest, PackageFailuresSayWhatTheFileIs) {
  struct Case {
    const char* what;
    std::string bytes;  // none: no file at all
    bool exists;
    std::string message;
    int32_t line;
  };
  // "PK" alone is two bytes, so libzip does read it and fails; one byte and the empty file never
  // reach libzip.
  const std::vector<Case> cases = {
      {"no file", "", false, std::string(kFailed) + "Could not open template : Error 2: ", 1543},
      {"empty", "", true, std::string(kFailed) + "Template has an invalid size!", 1528},
      {"one byte", "P", true, std::string(kFailed) + "Template has an invalid size!", 1528},
      {"two bytes of a zip", "PK", true, std::string(kFailed) + "Not a zip archive", 1546},
      {"21 bytes of an end record", std::string("PK\x05\x06", 4) + std::string(17, '\0'), true,
       std::string(kFailed) + "Not a zip archive", 1546},
      {"two bytes of a compound file", "\xD0\xCF", true,
       std::string(kFailed) + "The template appears to be a legacy Word template", 1536},
      {"21 bytes of anything else", std::string(21, 'x'), true,
       std::string(kFailed) + "The template is not a valid Office 2007 OpenXML template!", 1538},
      {"damaged zip", "PK\x03\x04 and then nothing", true, std::string(kFailed) + "Not a zip archive", 1546},
      {"compound file", "\xD0\xCF\x11\xE0 rest", true,
       std::string(kFailed) + "The template appears to be a legacy Word template", 1536},
      {"anything else", "hello", true,
       std::string(kFailed) + "The template is not a valid Office 2007 OpenXML template!", 1538},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = c.exists ? scratch.Write("f.dotx", c.bytes) : scratch / "none.dotx";
    MergeFieldCounts names;
    // The stale entry must be gone after the failure.
    names.Add("stale");
    try {
      ZqUncompressWordTemplateFieldsToMap(path, names);
      ADD_FAILURE() << "no exception";
    } catch (const CZqException& e) {
      // Only the prefix is compared, so the system's error text after "Error 2: " is free.
      EXPECT_EQ(e.message.substr(0, c.message.size()), c.message) << e.message;
      EXPECT_EQ(e.line, c.line);
    }
    EXPECT_TRUE(names.Entries().empty());
  }
}

// The searched parts together may inflate to kMaxTemplatePartsTotal bytes,
// counted per read: a member that several directory entries share counts
// once for each.
TEST_F(TemplateMergeFieldsTest, PartsTogetherCountEveryByteInflated) {
  const std::string together = std::string(kFailed) + "The template's parts are larger than " +
                               std::to_string(kMaxTemplatePartsTotal) + " bytes together.";
  struct Case {
    const char* what;
    int entries;
    uint64_t partSize;
    bool shared;
    std::string message;  // empty: read
  };
  // Unshared, four reads of 32 MiB - 1 leave 4 bytes of room, so the fifth fails; shared entries
  // fail the same way after four reads; four shared reads of exactly 32 MiB fill the 128 MiB total
  // to the byte.
  const std::vector<Case> cases = {
      {"five parts just under the part cap", 5, kMaxTemplatePartSize - 1, false, together},
      {"400 entries sharing one member", 400, kMaxTemplatePartSize - 1, true, together},
      {"four shared reads of the part cap fill the total exactly", 4, kMaxTemplatePartSize, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string text = kDeclaration + "MERGEFIELD Shared<";
    // Padding with spaces keeps the deflated data tiny, however large the part inflates.
    text.resize(c.partSize, ' ');
    const std::string path = scratch.Write(
        "cap.dotx", OfficePackageTesting::DeflatedPackage(OfficePackageTesting::PartNames(c.entries), text, c.shared));
    MergeFieldCounts names;
    try {
      ZqUncompressWordTemplateFieldsToMap(path, names);
      EXPECT_EQ(c.message, "");
      // Each directory entry is scanned separately, even when it shares its data with others, so
      // the name is counted once per entry.
      EXPECT_EQ(names.Count("Shared"), c.entries);
    } catch (const CZqException& e) {
      EXPECT_EQ(e.message, c.message);
      EXPECT_EQ(e.line, 1546);
      // A failed read leaves no names behind.
      EXPECT_TRUE(names.Entries().empty());
    }
  }
}

}  // namespace
