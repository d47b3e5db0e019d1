// Tests of decoding a SOAP packet body: in pieces where it loads so, else whole with the whole decode's errors and log.
#include "libraries/zqwtsvirtualchannelutilslib/soapdecode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "libraries/errors/zqcatch.h"
#include "libraries/logging/logfile.h"
#include "libraries/logging/logger.h"
#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapcallinfo.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"

namespace {

using namespace ZqVirtualChannel;

// A channel log that keeps its lines in memory.
class RecordingLogFile : public CLogFile {
 public:
  void Write(const std::string& text) override { lines.push_back(text); }
  std::vector<std::string> lines;
};

// What a decode gave: its document's call or its failure's text, the log
// lines it wrote and the steps it took, in order.
struct Outcome {
  std::string failure;
  SoapCallInfo call;
  std::vector<std::string> lines;
  std::vector<std::string> steps;
  std::string text;  // as the caller kept it
};

class SoapDecodeTest : public testing::Test {
 protected:
  SoapDecodeTest() { SetChannelLogger(&logger); }
  ~SoapDecodeTest() override { SetChannelLogger(nullptr); }

  static constexpr size_t kMaxTextLength = 4000;

  // The body decoded whole as callers did before they loaded in pieces.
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
    SoapDecodeOptions options{
        .maxTextLength = kMaxTextLength,
        .fileElements = [](const std::string&, const std::string& name) { return name == "fileData"; }};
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

  RecordingLogFile file;
  CLogger logger{&file, 0};
};

std::string Answer(const std::string& fileData) {
  return BuildSoapEnvelope(WordProcessorListenerNamespace, "MergeResponse", "filePath", "C:\\out.docx", "fileData",
                           fileData.c_str(), "mergeResult", "true", nullptr);
}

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
