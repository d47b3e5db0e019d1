// Tests of the SOAP envelope and fault writers, checked also by an independent XML parser.
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <utility>
#include <vector>

#include "libraries/errors/zqexception.h"
#include "libraries/zqdatautilitieslib/base64.h"
#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"
#include "platform/com/hresult.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/process/processrunner_testing.h"

namespace {

// Parses text (8-bit Windows-1252, as the system writes it) with Python's own
// XML parser and gives every element as a pair of its namespace-qualified tag
// ("{uri}local") and, for an element without child elements, its text.
std::vector<std::pair<std::string, std::string>> ParseWithPython(const std::string& text) {
  ScratchFolder scratch;
  const std::string in = scratch / "soap_python_in.xml";
  const std::string out = scratch / "soap_python_out.txt";
  const std::string script = scratch / "soap_python_check.py";
  // The text goes out in binary so its CR LF line ends and bytes above 127 reach the script
  // unchanged, and the script decodes those bytes as cp1252 itself before parsing.
  std::ofstream(in, std::ios::binary) << text;
  // The script writes tags and texts alternately, joined by the 0x1F unit separator, so a text
  // holding tabs, line ends or quotes comes back whole; an element with child elements gives an
  // empty text.
  std::ofstream(script) << "import sys, xml.etree.ElementTree as ET\n"
                           "root = ET.fromstring(open(sys.argv[1], 'rb').read().decode('cp1252'))\n"
                           "fields = []\n"
                           "for e in root.iter():\n"
                           "    fields += [e.tag, (e.text or '') if len(e) == 0 else '']\n"
                           "open(sys.argv[2], 'wb').write('\\x1f'.join(fields).encode('cp1252'))\n";
  // An output file left from an earlier run is removed first, so a script that fails leaves an
  // empty dump rather than old results.
  std::remove(out.c_str());
  const ZqTesting::ProcessEnd parsed = ZqTesting::RunCommand({ZQ_PYTHON, script, in, out});
  // A nonzero exit is reported with the script's error output, but whatever output exists is still
  // read.
  EXPECT_EQ(parsed.Code(), 0) << parsed.errors;
  std::ifstream result(out, std::ios::binary);
  const std::string dump((std::istreambuf_iterator<char>(result)), std::istreambuf_iterator<char>());
  std::vector<std::pair<std::string, std::string>> elements;
  size_t start = 0;
  // The dump alternates tag and text. For example, "t1\x1fv1\x1ft2\x1f" (size 9) gives tagEnd 2
  // and textEnd 5, so ("t1","v1"), and start becomes 6. Then tagEnd is 8 and no separator follows,
  // so textEnd is 9 and the pair is ("t2",""). Start becomes 10 and the loop ends.
  while (start < dump.size()) {
    const size_t tagEnd = dump.find('\x1f', start);
    // A tag with no separator after it means the dump is not in tag/text pairs, so reading stops
    // with a failure.
    if (tagEnd == std::string::npos) {
      ADD_FAILURE() << "unexpected dump: " << dump;
      break;
    }
    size_t textEnd = dump.find('\x1f', tagEnd + 1);
    // The last text has no separator after it, so it ends where the dump ends.
    textEnd = textEnd == std::string::npos ? dump.size() : textEnd;
    elements.emplace_back(dump.substr(start, tagEnd - start), dump.substr(tagEnd + 1, textEnd - tagEnd - 1));
    start = textEnd + 1;
  }
  return elements;
}

bool HavePython() {
  // The check runs once, on the first call, and later calls reuse its answer.
  static const bool available = access(ZQ_PYTHON, X_OK) == 0;
  return available;
}

// The prefix the parser gives a tag in the soap namespace, in its "{uri}local" form.
const std::string kSoap = "{http://schemas.xmlsoap.org/soap/envelope/}";

// The fixed start every envelope shares: CR LF line ends, and the body element indented two
// spaces.
const std::string kPrologue =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
    "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\r\n"
    "  <soap:Body>\r\n";
// Nothing follows the closing Envelope tag, as the header promises for the last line.
const std::string kEpilogue = "  </soap:Body>\r\n</soap:Envelope>";

// The expected fault text. Its lines end in "\n" and are indented with tabs, and "\n\t\t\t" sits
// inside faultstring. The arguments go in as given, so cases pass them already escaped.
std::string Fault(const std::string& faultstring, const std::string& faultactor) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
         "\t<soap:Body>\n\t\t<soap:Fault>\n\t\t\t<faultcode>soap:Server</faultcode>\n\t\t\t<faultstring>" +
         faultstring + "\n\t\t\t</faultstring>\n\t\t\t<faultactor>" + faultactor +
         "</faultactor>\n\t\t\t<detail />\n\t\t</soap:Fault>\n\t</soap:Body>\n</soap:Envelope>\n";
}

// The full text of each namespace is pinned, since both ends must carry the same values.
TEST(SoapEnvelopeTest, NamespacesShareOneHost) {
  EXPECT_STREQ(WordProcessorListenerNamespace,
               "https://www.pelmora.com/unmanaged.libraries.zqwordprocessorlib.ZqVTSCMSWordListener");
  EXPECT_STREQ(WordProcessorStubNamespace, "https://www.pelmora.com/unmanaged.zqwordprocessorstub");
  EXPECT_STREQ(CanfieldLinkStubNamespace, "https://www.pelmora.com/unmanaged.zqcanfieldlinkstub");
}

TEST(SoapEnvelopeTest, EnvelopeTexts) {
  struct Case {
    std::string label;
    std::function<std::string()> build;
    std::string expected;
  };
  // These cases show several rules. Parameter lines are not indented while the method element is.
  // A value has all five markup characters escaped, and bytes above 127 pass unchanged. A ready
  // body goes in unescaped, with no line end added before the closing tag.
  const Case cases[] = {
      {"one pair", [] { return BuildSoapEnvelope("N", "m", "p", "a&b", nullptr); },
       kPrologue + "    <m xmlns=\"N\">\r\n<p>a&amp;b</p>\r\n    </m>\r\n" + kEpilogue},
      {"no pairs", [] { return BuildSoapEnvelope("N", "m", nullptr); },
       kPrologue + "    <m xmlns=\"N\">\r\n    </m>\r\n" + kEpilogue},
      {"null value and markup",
       [] {
         // This null sits in a value position, so it is read as an empty value rather than as the
         // ending name.
         return BuildSoapEnvelope(CanfieldLinkStubNamespace, "Call", "a", static_cast<const char*>(nullptr), "b",
                                  "<x y='1'>\"z\"</x>", "c", "caf\xE9 \x80", nullptr);
       },
       kPrologue + "    <Call xmlns=\"https://www.pelmora.com/unmanaged.zqcanfieldlinkstub\">\r\n<a></a>\r\n" +
           "<b>&lt;x y=&apos;1&apos;&gt;&quot;z&quot;&lt;/x&gt;</b>\r\n<c>caf\xE9 \x80</c>\r\n    </Call>\r\n" +
           kEpilogue},
      {"ready body", [] { return BuildSoapEnvelopeWithBody("N", "LoadTemplateMergeFields", "<raw><x/></raw>"); },
       kPrologue + "    <LoadTemplateMergeFields xmlns=\"N\">\r\n<raw><x/></raw>    </LoadTemplateMergeFields>\r\n" +
           kEpilogue},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.build(), c.expected) << c.label;
  }
}

TEST(SoapEnvelopeTest, FaultTexts) {
  // The exception thrown and caught here carries the formatted message, whose "<", ">" and "&" the
  // faults below must escape.
  CZqException zq(__LINE__, __FILE__);
  try {
    ThrowZqException(CZqException(12, "x.cpp"), "Template <%s> & not found", "a.dot");
  } catch (const CZqException& e) {
    zq = e;
  }
  // The first wraps zq as its inner exception, so its fault text adds the inner text; the second
  // has none and shows only its own.
  const CZqWordProcessorException word(&zq, CZqWordProcessorException::kindReportInner, "shown", "w.cpp", 7);
  const CZqWordProcessorException wordAlone(nullptr, CZqWordProcessorException::kindShowMessage, "shown", "w.cpp", 7);
  const CException plain;
  struct Case {
    std::string label;
    std::string fault;
    std::string faultstring;
    std::string faultactor;
  };
  // The type name, message and source file are all escaped. A null source file leaves only " line
  // -1". A CException without text reads differently from a null one. The COM error shows
  // E_POINTER as the signed decimal -2147467261.
  const Case cases[] = {
      {"plain", BuildSoapFault("T<1>", "it's \"bad\" & worse", 42, "dir\\a&b.cpp"),
       "T&lt;1&gt;: it&apos;s &quot;bad&quot; &amp; worse", "dir\\a&amp;b.cpp line 42"},
      {"no source file", BuildSoapFault("T", "", -1, nullptr), "T: ", " line -1"},
      {"CZqException", BuildSoapFaultFromCException(&zq, 9, "worker.cpp"),
       "CZqException: Template &lt;a.dot&gt; &amp; not found", "worker.cpp line 9"},
      {"null CException", BuildSoapFaultFromCException(nullptr, 9, "worker.cpp"), "CException: Unknown error",
       "worker.cpp line 9"},
      {"CException without text", BuildSoapFaultFromCException(&plain, 9, "worker.cpp"),
       "CException: Unknown CException", "worker.cpp line 9"},
      {"word exception with inner", BuildSoapFaultFromCException(&word, 9, "worker.cpp"),
       "CZqWordProcessorException: Unspecified ZqException\r\nInner exception:\r\nTemplate &lt;a.dot&gt; &amp; not "
       "found",
       "worker.cpp line 9"},
      {"word exception alone", BuildSoapFaultFromCException(&wordAlone, 9, "worker.cpp"),
       "CZqWordProcessorException: Unspecified ZqException", "worker.cpp line 9"},
      {"COM error", BuildSoapFaultFromComError(_com_error(E_POINTER), 5, "w.cpp"),
       "_com_error: COM ERROR -2147467261: Invalid pointer ()", "w.cpp line 5"},
      {"std::exception", BuildSoapFaultFromStdException(std::runtime_error("bad <x> & y"), 3, "w.cpp"),
       "std::exception: bad &lt;x&gt; &amp; y", "w.cpp line 3"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.fault, Fault(c.faultstring, c.faultactor)) << c.label;
  }
}

// A third-party parser must accept the output as XML and return every value as it went in,
// including cp1252 bytes, markup, "]]>", quotes and a tab.
TEST(SoapEnvelopeTest, AnIndependentParserReadsEnvelopesAndFaults) {
  // Without an executable interpreter the test is skipped, not failed.
  if (!HavePython()) {
    GTEST_SKIP() << "python3 is not available";
  }
  // The literal "&amp;" must come back as those five characters, so it is escaped again rather
  // than passed through.
  const std::string awkward = "caf\xE9 \x80 <b>&amp; ]]> 'q' \"d\"\ttab";
  using Elements = std::vector<std::pair<std::string, std::string>>;
  // The parameters inherit the method element's default namespace, so every one is qualified with
  // it.
  const std::string ns = std::string("{") + WordProcessorStubNamespace + "}";
  EXPECT_EQ(ParseWithPython(BuildSoapEnvelope(WordProcessorStubNamespace, "OpenDocument", "path", awkward.c_str(),
                                              "empty", static_cast<const char*>(nullptr), "flag", "true", nullptr)),
            (Elements{{kSoap + "Envelope", ""},
                      {kSoap + "Body", ""},
                      {ns + "OpenDocument", ""},
                      {ns + "path", awkward},
                      {ns + "empty", ""},
                      {ns + "flag", "true"}}));

  CZqException e(1, "f.cpp");
  // Passing awkward as an argument to "%s" keeps its characters from being read as format
  // directives.
  e.Format("%s", awkward.c_str());
  // The fault's children carry no namespace because none is declared for them. faultstring keeps
  // its trailing "\n\t\t\t", since the parser does not trim text.
  EXPECT_EQ(ParseWithPython(BuildSoapFaultFromCException(&e, 77, "src\\w\xE9.cpp")),
            (Elements{{kSoap + "Envelope", ""},
                      {kSoap + "Body", ""},
                      {kSoap + "Fault", ""},
                      {"faultcode", "soap:Server"},
                      {"faultstring", "CZqException: " + awkward + "\n\t\t\t"},
                      {"faultactor", "src\\w\xE9.cpp line 77"},
                      {"detail", ""}}));
}

}  // namespace

namespace {

// The bytes encoded straight into the envelope give the envelope of their
// base64 text, for every padding form and for nothing at all.
TEST(SoapEnvelopeTest, Base64ValueEncodedInPlaceEqualsTheEnvelopeOfItsText) {
  std::vector<unsigned char> bytes(1000);
  // i * 37 + 11 wraps modulo 256, so the bytes vary across all values.
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<unsigned char>(i * 37 + 11);
  // Lengths 0 to 4 give an empty text, then two, one and no "=" of padding, then a new group. 1000
  // is 333 groups and one byte left over, so it ends in "==".
  for (const size_t length : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{1000}}) {
    const std::string text = CBase64::Encode(bytes.data(), length, false);
    EXPECT_EQ(
        BuildSoapEnvelopeWithBase64("urn:n", "LoadThumbnailResponse", "loadThumbnailResult", bytes.data(), length),
        BuildSoapEnvelope("urn:n", "LoadThumbnailResponse", "loadThumbnailResult", text.c_str(), nullptr))
        << length;
  }
  // A null pointer with zero length is accepted and gives the same empty element as an empty
  // string.
  EXPECT_EQ(BuildSoapEnvelopeWithBase64("urn:n", "M", "r", nullptr, 0),
            BuildSoapEnvelope("urn:n", "M", "r", "", nullptr));
}

// The envelope written a parameter at a time, values from bytes and from a
// file among them, is coded into the body of the text BuildSoapEnvelope makes
// of the same pairs.
TEST(SoapEnvelopeTest, WriterCodesTheBodyOfTheWholeEnvelope) {
  ScratchFolder scratch;
  std::string document(700000, '\0');
  // Adding i / 7 keeps the pattern from repeating every 256 bytes.
  for (size_t i = 0; i < document.size(); ++i)
    document[i] = static_cast<char>(i * 131 + i / 7);
  const struct {
    const char* name;
    std::string file;
  } files[] = {{"empty file", ""}, {"one byte", "x"}, {"two bytes", "xy"}, {"document", document}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const std::string path = scratch.Write("document.bin", f.file);
    const std::string fileText = CBase64::Encode(reinterpret_cast<const BYTE*>(f.file.data()), f.file.size(), false);
    // 1001 bytes leave two over a whole group, so the text ends in one "=".
    const std::string bytesText = CBase64::Encode(reinterpret_cast<const BYTE*>(document.data()), 1001, false);
    SoapEnvelopeWriter writer("urn:n", "MergeResponse");
    writer.Parameter("mergeResult", "true");
    writer.Parameter("filePath", "C:\\a & <b>.docx");
    writer.Parameter("none", nullptr);
    writer.Base64Parameter("bytes", reinterpret_cast<const BYTE*>(document.data()), 1001);
    writer.Base64FileParameter("fileData", path);
    const std::string whole =
        BuildSoapEnvelope("urn:n", "MergeResponse", "mergeResult", "true", "filePath", "C:\\a & <b>.docx", "none",
                          nullptr, "bytes", bytesText.c_str(), "fileData", fileText.c_str(), nullptr);
    // The writer yields the packet body, not the text, so it is compared with the body coded from
    // the whole envelope.
    EXPECT_EQ(writer.Finish().Text(), ZqVirtualChannel::CompressAndEncodeSoapCall(whole));
  }
  SoapEnvelopeWriter missing("urn:n", "M");
  // A file that does not exist makes Base64FileParameter throw a CZqException.
  EXPECT_THROW(missing.Base64FileParameter("fileData", scratch / "missing.bin"), CZqException);
}

}  // namespace
