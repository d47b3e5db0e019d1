// Tests of loading a SOAP packet body in pieces: the same document as the whole load, file texts spooled, refusals,
// and the whole decode that takes over a body refused.
#include "libraries/zqwtsvirtualchannelutilslib/soappieces.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "libraries/errors/zqcatch.h"
#include "libraries/logging/logfile.h"
#include "libraries/logging/logger.h"
#include "libraries/zqwendmarksharedlib/zqxmlutils.h"
#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapcallinfo.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapdecode.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"
#include "platform/file/cfile.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/file/smallfilesystem_testing.h"

namespace {

using namespace ZqVirtualChannel;

// A channel log that keeps its lines in memory.
class RecordingLogFile : public CLogFile {
 public:
  void Write(const std::string& text) override { lines.push_back(text); }
  std::vector<std::string> lines;
};

class SoapPiecesTest : public testing::Test {
 protected:
  SoapPiecesTest() { SetChannelLogger(&logger); }
  ~SoapPiecesTest() override { SetChannelLogger(nullptr); }

  // The bytes a spool holds, read back through a file.
  std::string SpoolBytes(const SpooledFile& spool) {
    const std::string path = scratch.Path() + "/copy.bin";
    {
      CFile file(path, CFile::modeCreate | CFile::modeWrite);
      spool.CopyTo(file);
      file.Close();
    }
    return ScratchFolder::Read(path);
  }

  ScratchFolder scratch;
  RecordingLogFile file;
  CLogger logger{&file, 0};
};

bool FileData(const std::string&, const std::string& name) { return name == "fileData"; }

// An answer's load: its "fileData" spooled, under the packet's limit.
const SoapDecodeOptions kFileData{.maxTextLength = kMaxPacketLength - 1, .fileElements = FileData};

std::string Answer(const std::string& fileData) {
  return BuildSoapEnvelope(WordProcessorListenerNamespace, "MergeResponse", "filePath", "C:\\out.docx", "fileData",
                           fileData.c_str(), "mergeResult", "true", nullptr);
}

// A text element's spool keeps the text as the whole load reads it (line
// ends as the parser leaves them, entities resolved; blanks alone read as
// empty there) and decodes it as CBase64::Decode does when copied out.
TEST_F(SoapPiecesTest, TextElementKeepsItsTextAndDecodesWhenCopied) {
  auto text = [](const std::string&, const std::string& name) { return name == "list" || name == "bytes"; };
  std::string large;
  for (int i = 0; i < 200000; ++i)
    large += "QUJD\r\nRA== ";
  const std::string texts[] = {
      "QUJD",
      "QUJ",            // a group cut short
      "Q U=J\r\nD*==",  // blanks, padding and a character outside the alphabet in the middle
      "<list a=\"1\">QUJD</list>",
      "QU\xe9JD \x80 \xfc",  // characters beyond ASCII
      " \r\n\t",             // blanks alone
      "",
      large,
  };
  for (const std::string& value : texts) {
    SCOPED_TRACE(value.substr(0, 40));
    const std::string soap = BuildSoapEnvelope(WordProcessorStubNamespace, "Merge", "bytes", value.c_str(), "list",
                                               value.c_str(), "other", value.c_str(), nullptr);
    const SoapCallInfo whole = GetSoapCallInfo(LoadSoapXml(soap, kMaxPacketLength - 1));
    SoapLoadInPieces pieces =
        LoadSoapCallInPieces(CompressAndEncodeSoapCall(soap), {.maxTextLength = kMaxPacketLength - 1,
                                                               .fileElements = nullptr,
                                                               .textElements = text,
                                                               .nested = {},
                                                               .startLength = 0});
    ASSERT_NE(pieces.document, nullptr);
    const SoapCallInfo call = GetSoapCallInfo(pieces.document);
    EXPECT_TRUE(call.parameters.at("other") == whole.parameters.at("other"));
    for (const char* name : {"bytes", "list"}) {
      const SpooledFile& spool = *pieces.files.at(name);
      EXPECT_EQ(spool.GetForm(), SpooledFile::Form::text);
      EXPECT_EQ(call.parameters.at(name), "");
      std::string kept(spool.Size(), '\0');
      EXPECT_EQ(spool.ReadAt(0, kept.data(), kept.size() + 10), kept.size());
      EXPECT_EQ(spool.ReadAt(spool.Size(), kept.data(), 10), 0u);
      // The tree drops a text of blanks alone.
      EXPECT_TRUE((spool.Blank() ? std::string() : kept) == whole.parameters.at(name));
      const std::vector<BYTE> decoded = CBase64::Decode(whole.parameters.at(name));
      EXPECT_TRUE(SpoolBytes(spool) == std::string(decoded.begin(), decoded.end()));
    }
  }
}

// A file element's text goes to its spool; every other parameter, the
// document's markup and the log lines are those of the whole load.
TEST_F(SoapPiecesTest, FileTextGoesToItsSpoolAndTheRestLoadsAsWhole) {
  std::mt19937 random(5);
  std::string bytes(700000, '\0');
  for (char& c : bytes)
    c = static_cast<char>(random());
  const std::string data = CBase64::Encode(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), true);
  for (const std::string& fileData : {data, std::string()}) {
    const std::string body = CompressAndEncodeSoapCall(Answer(fileData));
    const size_t before = file.lines.size();
    SoapLoadInPieces pieces = LoadSoapCallInPieces(body, kFileData);
    ASSERT_NE(pieces.document, nullptr);
    const std::vector<std::string> pieceLines(file.lines.begin() + before, file.lines.end());

    const std::string text = DecodeAndDecompressSoapCall(body);
    const std::vector<std::string> wholeLines(file.lines.end() - 2, file.lines.end());
    EXPECT_EQ(pieceLines, wholeLines);
    EXPECT_EQ(pieces.textLength, text.size());
    EXPECT_EQ(pieces.textStart, text.substr(0, 512));

    const SoapCallInfo whole = GetSoapCallInfo(LoadSoapXml(text, kMaxPacketLength - 1));
    SoapCallInfo inPieces = GetSoapCallInfo(pieces.document);
    EXPECT_EQ(inPieces.parameters.at("fileData"), "");
    inPieces.parameters["fileData"] = whole.parameters.at("fileData");
    EXPECT_EQ(inPieces.name, whole.name);
    EXPECT_TRUE(inPieces.parameters == whole.parameters);
    ASSERT_EQ(pieces.files.count("fileData"), 1u);
    EXPECT_TRUE(SpoolBytes(*pieces.files.at("fileData")) == (fileData.empty() ? "" : bytes));
  }
}

// Whatever the whole load would refuse, or a file element held elsewhere than
// by the method element, is left to the whole load, and nothing is logged.
TEST_F(SoapPiecesTest, WhatIsNotPlainIsLeftToTheWholeLoad) {
  const std::string envelopeStart =
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>";
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"BadPayload", "AbortSoapCall"},
      {"Malformed", CompressAndEncodeSoapCall(envelopeStart + "<m><fileData>QUJD</fileData></m>")},
      {"ElementInFileData",
       CompressAndEncodeSoapCall(envelopeStart + "<m><fileData>QUJD<x/></fileData></m></soap:Body></soap:Envelope>")},
      {"FileDataOfASecondMethod",
       CompressAndEncodeSoapCall(
           envelopeStart +
           "<m><filePath>a</filePath></m><n><fileData>QUJD</fileData></n></soap:Body></soap:Envelope>")},
      {"Doctype", CompressAndEncodeSoapCall("<!DOCTYPE x []>" + Answer("QUJD"))},
      {"TooLong", CompressAndEncodeSoapCall(Answer(std::string(5000, 'Q')))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = file.lines.size();
    EXPECT_EQ(LoadSoapCallInPieces(c.body, {.maxTextLength = 4000, .fileElements = FileData}).document, nullptr);
    EXPECT_EQ(file.lines.size(), before);
  }
  // Deeper down the name is an ordinary element.
  const std::string nested = envelopeStart + "<m><p><fileData>QUJD</fileData></p></m></soap:Body></soap:Envelope>";
  SoapLoadInPieces pieces =
      LoadSoapCallInPieces(CompressAndEncodeSoapCall(nested), {.maxTextLength = 4000, .fileElements = FileData});
  ASSERT_NE(pieces.document, nullptr);
  EXPECT_TRUE(pieces.files.empty());
  EXPECT_EQ(GetSoapCallInfo(pieces.document).parameters.at("p"), "<p><fileData>QUJD</fileData></p>");
}

// A body spooled as it arrives reads back as it came, whole or a piece at a
// time, and loads through its reader as the body held in memory does; a body
// whose reading fails part of the way is left to the whole load.
TEST_F(SoapPiecesTest, SpooledBodyReadsBackAndLoadsAsTheHeldOne) {
  std::mt19937 random(9);
  std::string bytes(3 * kPayloadPieceLength, '\0');
  for (char& c : bytes)
    c = static_cast<char>(random());
  const std::string body = CompressAndEncodeSoapCall(
      Answer(CBase64::Encode(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), false)));
  ASSERT_GT(body.size(), 2 * kPayloadPieceLength);

  SpooledBody spool;
  // Appended in uneven pieces, as reads come.
  for (size_t at = 0, step = 1; at < body.size(); at += step, step = step * 3 + 1)
    spool.Append(std::string_view(body).substr(at, step));
  EXPECT_EQ(spool.Size(), body.size());
  EXPECT_FALSE(spool.Lost());
  EXPECT_EQ(spool.Start(), std::string_view(body).substr(0, SpooledBody::kHeldStartLength));
  EXPECT_TRUE(spool.ReadAll() == body);
  EXPECT_EQ(spool.Read(body.size() - 5, 100), std::string_view(body).substr(body.size() - 5));
  EXPECT_EQ(spool.Read(body.size(), 100), "");

  SoapLoadInPieces held = LoadSoapCallInPieces(body, kFileData);
  const size_t before = file.lines.size();
  SoapLoadInPieces spooled = LoadSoapCallInPieces(
      spool.Size(), [&spool](size_t at, size_t length) { return spool.Read(at, length); }, kFileData);
  ASSERT_NE(held.document, nullptr);
  ASSERT_NE(spooled.document, nullptr);
  EXPECT_EQ(std::vector<std::string>(file.lines.begin() + before, file.lines.end()),
            std::vector<std::string>(file.lines.begin() + before - 2, file.lines.begin() + before));
  EXPECT_TRUE(GetSoapCallInfo(spooled.document).parameters == GetSoapCallInfo(held.document).parameters);
  EXPECT_EQ(spooled.textLength, held.textLength);
  EXPECT_TRUE(SpoolBytes(*spooled.files.at("fileData")) == bytes);

  int calls = 0;
  const size_t beforeFailure = file.lines.size();
  SoapLoadInPieces failed = LoadSoapCallInPieces(
      spool.Size(),
      [&](size_t at, size_t length) { return ++calls == 2 ? std::string_view() : spool.Read(at, length); }, kFileData);
  EXPECT_EQ(failed.document, nullptr);
  EXPECT_EQ(file.lines.size(), beforeFailure);
}

// A body that the full private temporary folder cannot take is held in
// memory from the failed write on, reads back as it came and is decoded whole
// there, its file element's text in the tree as before spooling.
TEST_F(SoapPiecesTest, SpooledBodyThatFindsTheDiskFullIsHeldInMemory) {
  const std::string folder = scratch.Path() + "/zq-" + std::to_string(geteuid());
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  SmallFileSystem disk(folder, 512 * 1024, 16);
  if (!disk.Mounted())
    GTEST_SKIP() << "no file system can be mounted here";
  ASSERT_TRUE(disk.Fill("filler", 64 * 1024));
  std::mt19937 random(5);
  std::string bytes(kPayloadPieceLength, '\0');
  for (char& c : bytes)
    c = static_cast<char>(random());
  const std::string fileData = CBase64::Encode(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), false);
  const std::string body = CompressAndEncodeSoapCall(Answer(fileData));
  ASSERT_GT(body.size(), 2 * 64 * 1024u);

  SpooledBody spool;
  for (size_t at = 0, step = 1000; at < body.size(); at += step)
    spool.Append(std::string_view(body).substr(at, step));
  EXPECT_TRUE(spool.Held());
  EXPECT_FALSE(spool.Lost());
  EXPECT_EQ(spool.Size(), body.size());
  EXPECT_TRUE(spool.ReadAll() == body);
  EXPECT_EQ(spool.Read(body.size() - 5, 100), std::string_view(body).substr(body.size() - 5));

  const SoapDecodedBody decoded = DecodeSoapBody(spool, kFileData);
  ASSERT_NE(decoded.document, nullptr);
  EXPECT_FALSE(decoded.inPieces);
  EXPECT_TRUE(GetSoapCallInfo(decoded.document).parameters.at("fileData") == fileData);
}

// A child whose text is a document of its own loads as its text would, however
// many pieces pass between the loads, its own diversion taking its elements'
// texts; a nested text that does not load, or an empty one, fails the load in
// pieces however early the nested load ends.
TEST_F(SoapPiecesTest, NestedDocumentLoadsAsItsText) {
  std::string list = "<list>\n";
  std::string data;
  for (int i = 0; i < 40; ++i) {
    const std::string text = std::string(30000, static_cast<char>('A' + i % 26));
    list += "<item><id>" + std::to_string(i) + "</id><data>" + text + "</data></item>\n";
    data += text + "|";
  }
  list += "</list>";
  std::string received;
  XmlDomTextDiversion inner;
  inner.depth = 3;
  inner.repeats = true;
  inner.wants = [](const std::string&, const std::string& name) { return name == "data"; };
  inner.sink = [&](const std::string&, std::string_view text) {
    received += text;
    return true;
  };
  inner.ends = [&](const std::string&) {
    received += "|";
    return true;
  };
  SoapDecodeOptions nested = kFileData;
  nested.nested.wants = [](const std::string& method, const std::string& name) {
    return method == "ListResponse" && name == "list";
  };
  nested.nested.maxTextLength = kMaxPacketLength - 1;
  nested.nested.diversion = &inner;
  auto body = [](const std::string& children) {
    return CompressAndEncodeSoapCall(
        BuildSoapEnvelopeWithBody(WordProcessorListenerNamespace, "ListResponse", children + "<other>x</other>"));
  };
  auto escaped = [](const std::string& text) { return "<list>" + EscapeXml(text.c_str()) + "</list>"; };

  const std::string good = body(escaped(list));
  SoapLoadInPieces pieces = LoadSoapCallInPieces(good, nested);
  ASSERT_NE(pieces.document, nullptr);
  EXPECT_TRUE(received == data);
  const SoapCallInfo info = GetSoapCallInfo(pieces.document);
  EXPECT_EQ(info.parameters.at("list"), "");
  EXPECT_EQ(info.parameters.at("other"), "x");
  ASSERT_EQ(pieces.nested.count("list"), 1u);
  const XmlDomDocumentPtr& document = pieces.nested.at("list");
  ASSERT_EQ(document->divertedElements().size(), 40u);
  const std::vector<XmlDomNodePtr> items = document->documentElement()->childNodes();
  ASSERT_EQ(items.size(), 40u);
  EXPECT_EQ(items[39]->xml(), "<item><id>39</id><data/></item>");
  // Without nested documents the text stays in the tree.
  EXPECT_TRUE(GetSoapCallInfo(LoadSoapCallInPieces(good, kFileData).document).parameters.at("list") == list);

  const struct {
    const char* name;
    std::string children;
  } refused[] = {
      {"DoctypeFirst", escaped("<!DOCTYPE list []>" + list)},
      {"Cut", escaped(list.substr(0, list.size() - 3))},
      {"MoreAfterTheDocument", escaped(list + "<list/>")},
      {"Empty", "<list></list>"},
      {"Blank", "<list>\n </list>"},
      {"Twice", escaped("<a/>") + escaped("<a/>")},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(LoadSoapCallInPieces(body(r.children), nested).document, nullptr);
  }
}

// What a decode gave: its document's call or its failure's text, the log
// lines it wrote and the steps it took, in order.
struct Outcome {
  std::string failure;
  SoapCallInfo call;
  std::vector<std::string> lines;
  std::vector<std::string> steps;
  std::string text;  // as the caller kept it
};

class SoapDecodeTest : public SoapPiecesTest {
 protected:
  static constexpr size_t kMaxTextLength = 4000;

  // The body decoded and loaded whole, with nothing in pieces.
  Outcome Whole(const std::string& body) {
    Outcome outcome;
    const size_t before = file.lines.size();
    try {
      outcome.call = GetSoapCallInfo(LoadSoapXml(DecodeAndDecompressSoapCall(body, kMaxTextLength), kMaxTextLength));
    } catch (...) {
      outcome.failure = ZqCatch::GetCurrentExceptionText("decode", 0);
    }
    outcome.lines.assign(file.lines.begin() + static_cast<std::ptrdiff_t>(before), file.lines.end());
    return outcome;
  }

  // The body decoded by DecodeSoapBody, held in memory or spooled.
  Outcome Decode(const std::string& body, bool spooled, SoapDecodedBody& decoded) {
    Outcome outcome;
    outcome.text = "before";
    SoapDecodeOptions options{.maxTextLength = kMaxTextLength, .fileElements = FileData};
    options.refusedInPieces = [&] { outcome.steps.push_back("refused"); };
    options.bodyRead = [&] { outcome.steps.push_back("bodyRead"); };
    options.text = &outcome.text;
    options.decoded = [&](size_t length, const std::string& text) {
      outcome.steps.push_back("decoded " + std::to_string(length));
      EXPECT_EQ(&text, &outcome.text);
    };
    const size_t before = file.lines.size();
    try {
      if (spooled) {
        SpooledBody spool;
        spool.Append(body);
        decoded = DecodeSoapBody(spool, options);
      } else {
        decoded = DecodeSoapBody(body, options);
      }
      outcome.call = GetSoapCallInfo(decoded.document);
    } catch (...) {
      outcome.failure = ZqCatch::GetCurrentExceptionText("decode", 0);
    }
    outcome.lines.assign(file.lines.begin() + static_cast<std::ptrdiff_t>(before), file.lines.end());
    return outcome;
  }
};

// A body that loads in pieces gives its file's text as a spool; any other is
// decoded whole, giving the whole decode's document, error text and log
// lines. The body is let go once read, before the caller is handed the text
// (its start, or all of it before it is loaded whole), whether it was held
// or spooled.
TEST_F(SoapDecodeTest, ABodyThatDoesNotLoadInPiecesIsDecodedWhole) {
  const std::string envelopeStart =
      "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>";
  const std::string fileData(1200, 'Q');
  const struct {
    const char* name;
    std::string soap;  // empty: body is no payload
    std::string body;
    bool inPieces;
    std::vector<std::string> steps;  // "decoded" stands for "decoded <text length>"
  } cases[] = {
      {"Plain", Answer(fileData), "", true, {"bodyRead", "decoded"}},
      {"ElementInFileData",
       envelopeStart + "<m><fileData>QUJD<x/></fileData></m></soap:Body></soap:Envelope>",
       "",
       false,
       {"refused", "bodyRead", "decoded"}},
      {"Malformed", envelopeStart + "<m><fileData>QUJD</fileData></m>", "", false, {"refused", "bodyRead", "decoded"}},
      {"BadPayload", "", "AbortSoapCall", false, {"refused", "bodyRead"}},
      {"TooLong", Answer(std::string(5000, 'Q')), "", false, {"refused", "bodyRead"}},
  };
  for (const auto& c : cases) {
    const std::string body = c.soap.empty() ? c.body : CompressAndEncodeSoapCall(c.soap);
    const Outcome whole = Whole(body);
    for (const bool spooled : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (spooled ? " spooled" : " held"));
      SoapDecodedBody decoded;
      const Outcome outcome = Decode(body, spooled, decoded);
      EXPECT_EQ(decoded.inPieces, c.inPieces);
      EXPECT_EQ(outcome.failure, whole.failure);
      EXPECT_EQ(outcome.lines, whole.lines);
      std::vector<std::string> steps = c.steps;
      for (std::string& step : steps) {
        if (step == "decoded")
          step += " " + std::to_string(c.soap.size());
      }
      EXPECT_EQ(outcome.steps, steps);
      const bool decodedText = steps.back() != "bodyRead";
      EXPECT_EQ(outcome.text, !decodedText ? "before" : c.inPieces ? c.soap.substr(0, kLoggedExcerptLength) : c.soap);
      if (!whole.failure.empty())
        continue;
      EXPECT_EQ(outcome.call.name, whole.call.name);
      if (c.inPieces) {
        EXPECT_EQ(outcome.call.parameters.at("fileData"), "");
        ASSERT_EQ(decoded.files.count("fileData"), 1u);
        EXPECT_EQ(decoded.files.at("fileData")->Size(), fileData.size() / 4 * 3);
      } else {
        EXPECT_TRUE(outcome.call.parameters == whole.call.parameters);
        EXPECT_TRUE(decoded.files.empty());
      }
    }
  }
}

}  // namespace
