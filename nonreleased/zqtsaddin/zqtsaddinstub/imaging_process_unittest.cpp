// Tests of the worker run as a process with the imaging SDK stand-in registered from a scenario: every imaging request
// answered as the scenario says (answers decoded by Python), the start values, a bad boolean and the masked logs.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libraries/zqwendmarksharedlib/zqxmlutils.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/workerprocess_testing.h"
#include "platform/sessionend/sessionend.h"

namespace {

using namespace WorkerProcessTesting;

// Reads the worker's standard output and prints one line per item: "idle", or
// "<packet id> <answer element> <child>=<value>", the value described: a
// bitmap as width x height x bits from its packed header, an image list as
// its count and its first bitmap, a patient by some fields, anything else as
// it is. Decoding uses only Python's own modules.
const char kDecoder[] = R"(import base64, re, struct, sys, zlib
import xml.etree.ElementTree as ET
data = open(sys.argv[1], 'rb').read()
def bitmap(text):
    raw = base64.b64decode(text, validate=True)
    version, size, width, height, planes, bits = struct.unpack_from('<IIiiHH', raw)
    return '%dx%dx%d' % (width, height, bits)
def describe(child, value):
    if child in ('loadThumbnailResult', 'loadPrimaryThumbnailResult'):
        return bitmap(value) if value else 'none'
    if child == 'loadAllImagesResult':
        images = [i for i in ET.fromstring(value) if len(i)]
        total = sum(len(base64.b64decode(i.find('bitmap').text)) for i in images)
        first = bitmap(images[0].find('bitmap').text) if images else 'none'
        return 'images=%d bytes=%d first=%s' % (len(images), total, first)
    if child in ('createPatientResult', 'getPatientResult', 'loadPatientResult') and value:
        p = ET.fromstring(value)
        return ';'.join('%s:%s' % (f, p.find(f).text or '') for f in ('ID', 'LastName', 'FirstName', 'ThumbnailCount'))
    if child == 'getPatientListResult' and value:
        return 'patients=' + ','.join(p.find('ID').text for p in ET.fromstring(value))
    return value.replace('\n', '|')
pos = 0
while pos < len(data):
    if data.startswith(b'idle\r\n', pos):
        print('idle')
        pos += 6
        continue
    end = data.index(b'\r\n\r\n', pos)
    head = data[pos:end].decode('latin-1')
    length = int(re.search(r'Content-Length: (\d+)', head).group(1))
    packet = re.search(r'X-ZqPacketID: (\S*)', head).group(1)
    body = base64.b64decode(data[end + 4:end + 4 + length], validate=True)
    pos = end + 4 + length + 2
    packed, text_length = struct.unpack_from('<II', body)
    text = zlib.decompress(body[8:8 + packed])
    assert len(text) == text_length and text.endswith(b'\0')
    envelope = ET.fromstring(text[:-1])
    answer = envelope.find('{http://schemas.xmlsoap.org/soap/envelope/}Body')[0]
    name = answer.tag.split('}')[-1]
    for child in answer:
        tag = child.tag.split('}')[-1]
        print('%s %s %s=%s' % (packet, name, tag, describe(tag, child.text or '')))
)";

const char kScenario[] = R"(# two patients, one with a large thumbnail and one with a hundred
readyKinds=1
patient=42
lastName=Doe
firstName=Jane
ssn=123-45-6789
thumbnail=big 4000 3000 32
thumbnail=t<2 30 20 32
primaryThumbnail=t<2
patient=7
lastName=Many
thumbnails=100 img 640 480 32
)";

class ImagingProcessTest : public WorkerProcessTest {
 protected:
  void RegisterImaging(const std::string& scenario) {
    const std::string folder = ConfigFolder() + "/zqtsaddin/registry";
    std::filesystem::create_directories(folder);
    WriteFile(tmpdir + "/imaging.txt", scenario);
    WriteFile(folder + "/HKEY_CURRENT_USER.reg",
              "[Software\\Classes\\CLSID\\{97AC77E3-7D4A-420A-8F77-07A8041329C9}\\StandIn]\nScenario=" + tmpdir +
                  "/imaging.txt\nJournal=" + JournalPath() + "\n");
    chmod((folder + "/HKEY_CURRENT_USER.reg").c_str(), 0600);
  }
  std::string JournalPath() const { return tmpdir + "/imaging-journal.txt"; }

  // The decoder's lines for what the worker wrote; empty without python3.
  std::vector<std::string> Decoded(const std::string& output) {
    if (access(ZQ_PYTHON, X_OK) != 0)
      return {};
    WriteFile(tmpdir + "/decode.py", kDecoder);
    WriteFile(tmpdir + "/output", output);
    const ZqTesting::ProcessEnd end = ZqTesting::RunCommand({ZQ_PYTHON, tmpdir + "/decode.py", tmpdir + "/output"});
    EXPECT_EQ(end.Code(), 0) << end.errors;
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t next; (next = end.output.find('\n', at)) != std::string::npos; at = next + 1)
      lines.push_back(end.output.substr(at, next - at));
    return lines;
  }

  // The SOAP text of an imaging request whose children are the name/value pairs, in order.
  static std::string ImagingSoap(const std::string& method, const std::vector<std::string>& pairs) {
    std::string body;
    for (size_t i = 0; i + 1 < pairs.size(); i += 2)
      body += "<" + pairs[i] + ">" + EscapeXml(pairs[i + 1].c_str()) + "</" + pairs[i] + ">\r\n";
    return BuildSoapEnvelopeWithBody(CanfieldLinkStubNamespace, method, body);
  }
  static std::string Imaging(const std::string& packetId, const std::string& method,
                             const std::vector<std::string>& pairs) {
    return Request(ImagingSoap(method, pairs), packetId);
  }
  std::string PerformanceLog() const {
    return ScratchFolder::Read(AppDataFolder() + "/Pelmora/ZqTSAddin/MirrorPerformanceTimes.log");
  }
};

struct ImagingCall {
  const char* method;
  std::vector<std::string> pairs;
  const char* answer;      // the decoder's "<answer element> <child>" after the packet id
  const char* registered;  // its value with the scenario registered
  const char* start;       // its value without an imaging application
};

// Every request but IsLinkCompatible carries the caller's version first.
std::vector<std::string> Versioned(std::vector<std::string> pairs) {
  pairs.insert(pairs.begin(), {"wendmarkVersion", "7.2"});
  return pairs;
}

const std::vector<ImagingCall>& Calls() {
  static const std::vector<ImagingCall> calls = {
      {"ZqCanfieldApp_IsLinkCompatible",
       {},
       "IsLinkCompatibleResponse isLinkCompatibleResult",
       "<LegacyReturnInfo>|<Message></Message>|<MajorVersion>1</MajorVersion>|<MinorVersion>9</"
       "MinorVersion>|<IsCompatible>true</IsCompatible>|</LegacyReturnInfo>",
       "<LegacyReturnInfo>|<Message></Message>|<MajorVersion>-1</MajorVersion>|<MinorVersion>-1</"
       "MinorVersion>|<IsCompatible>false</IsCompatible>|</LegacyReturnInfo>"},
      {"ZqCanfieldApp_Initialize", Versioned({}), "CanfieldInitializeResponse canfieldInitializeResult", "true",
       "false"},
      {"ZqCanfieldApp_CreateCanfieldPatient", Versioned({"firstName", "Ann", "middleName", "B", "lastName", "Cole"}),
       "CreatePatientResponse createPatientResult", "ID:1000;LastName:Cole;FirstName:Ann;ThumbnailCount:0", ""},
      {"ZqCanfieldApp_GetLegacySetting", Versioned({}), "GetLegacySettingResponse getLegacySettingResult", "false",
       "false"},
      {"ZqCanfieldApp_ShowMirror", Versioned({"showMirror", "true"}), "ShowMirrorResponse showMirrorResult", "false",
       "false"},
      {"ZqCanfieldApp_OpenMirror", Versioned({"showMirror", "true"}), "OpenMirrorResponse openMirrorResult", "false",
       "false"},
      {"ZqCanfieldApp_OpenChart", Versioned({"mirrorID", "42"}), "OpenChartResponse openChartResult", "true", "false"},
      {"ZqCanfieldApp_GetPatient", Versioned({"mirrorID", "42", "useLegacy", "false"}),
       "GetPatientResponse getPatientResult", "ID:42;LastName:Doe;FirstName:Jane;ThumbnailCount:2", ""},
      {"ZqCanfieldApp_GetPatientList", Versioned({"lastName", "", "firstName", ""}),
       "GetPatientListResponse getPatientListResult", "patients=42,7,1000", ""},
      {"ZqCanfieldPatient_LoadThumbnails", Versioned({"patientID", "42"}),
       "LoadThumbnailsResponse loadThumbnailsResult",
       "<thumbnails><thumbnail>big</thumbnail>|<thumbnail>t&lt;2</thumbnail>|</thumbnails>",
       "<thumbnails></thumbnails>"},
      {"ZqCanfieldPatient_LoadThumbnail", Versioned({"patientID", "42", "thumbnailIndex", "0", "quality", "4"}),
       "LoadThumbnailResponse loadThumbnailResult", "640x480x32", "none"},
      {"ZqCanfieldPatient_LoadPrimaryThumbnail", Versioned({"patientID", "42", "quality", "3"}),
       "LoadPrimaryThumbnailResponse loadPrimaryThumbnailResult", "30x20x8", "none"},
      {"ZqCanfieldPatient_SavePatient",
       Versioned(
           {"patientInformation", "<patient><ID>42</ID><LastName>Smith</LastName><SSN>987-65-4321</SSN></patient>"}),
       "SavePatientResponse savePatientResult", "true", "false"},
      {"ZqCanfieldPatient_LoadPatient", Versioned({"patientID", "42"}), "LoadPatientResponse loadPatientResult",
       "ID:42;LastName:Smith;FirstName:;ThumbnailCount:2", ""},
      {"ZqCanfieldPatient_LoadAllImages", Versioned({"patientID", "7"}), "LoadAllImagesResponse loadAllImagesResult",
       "images=86 bytes=105681272 first=640x480x32", "images=0 bytes=0 first=none"},
      {"ZqCanfieldApp_CloseMirror", Versioned({"alwaysClose", "true"}), "CloseMirrorResponse closeMirrorResult",
       "false", "false"},
  };
  return calls;
}

TEST_F(ImagingProcessTest, EveryImagingRequestIsAnsweredAsTheScenarioSays) {
  for (const bool registered : {true, false}) {
    SCOPED_TRACE(registered);
    if (registered)
      RegisterImaging(kScenario);
    else
      std::filesystem::remove(ConfigFolder() + "/zqtsaddin/registry/HKEY_CURRENT_USER.reg");
    std::string input;
    std::vector<std::string> expected;
    for (size_t i = 0; i < Calls().size(); ++i) {
      const std::string packetId = "pkt" + std::to_string(100 + i);
      const ImagingCall& call = Calls()[i];
      input += Imaging(packetId, call.method, call.pairs);
      expected.push_back(packetId + " " + call.answer + "=" + (registered ? call.registered : call.start));
      expected.push_back("idle");
    }
    RunOptions options;
    options.boundMilliseconds = 120000;
    const RunResult result = Run(input, options);
    EXPECT_EQ(result.exitCode, 0) << result.errors;
    const std::vector<std::string> decoded = Decoded(result.output);
    if (decoded.empty())
      GTEST_SKIP() << "python3 is not available";
    EXPECT_EQ(decoded, expected);
  }
  // The journal of the registered run: the scenario's SDK did the work.
  const std::string journal = ScratchFolder::Read(JournalPath());
  EXPECT_NE(journal.find("Application.Open call"), std::string::npos);
  EXPECT_NE(journal.find("Patient.Save call"), std::string::npos);
  // The performance log shows the patient text with its social security number masked.
  const std::string performance = PerformanceLog();
  EXPECT_NE(performance.find("patientXML == <patient><ID>42</ID><LastName>Smith</LastName><SSN>***</SSN></patient>"),
            std::string::npos)
      << performance.substr(0, 4000);
  EXPECT_EQ(performance.find("987-65"), std::string::npos);
}

// A scenario with a bad line is refused as before (no imaging application),
// and each refusal names the file, the line and the cause on standard error
// and in the general log.
TEST_F(ImagingProcessTest, ARefusedScenarioIsReportedEachTimeItIsRead) {
  RegisterImaging("readyKinds=1\npatient=1\nthumbnail=T 0 480 32\n");
  const RunResult result = Run(Imaging("pkt1", "ZqCanfieldApp_IsLinkCompatible", {}) +
                               Imaging("pkt2", "ZqCanfieldApp_IsLinkCompatible", {}));
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  const std::string report = "the imaging application stand-in: the scenario file " + tmpdir +
                             "/imaging.txt is refused (line 3: \"thumbnail=T 0 480 32\" is out of range, does not "
                             "parse or is out of place); the imaging application is not started";
  const size_t inErrors = Occurrences(result.errors, report + "\n");
  const size_t inLog = Occurrences(result.log, report + "\r\n");
  EXPECT_GE(inErrors, 2u) << result.errors;
  EXPECT_EQ(inLog, inErrors) << result.log;
}

// A session-end signal during LoadAllImages at its cap stops the loop at its
// next image: the request is answered with the session-end fault, "idle"
// follows, and the worker ends with 0, leaving no file of the request. (The
// time from the signal to its end is measured in bench_sessionend.)
TEST_F(ImagingProcessTest, LoadAllImagesStopsAtTheSessionEnd) {
  RegisterImaging(kScenario);
  const std::string markFolder = AppDataFolder() + "/Pelmora/ZqTSAddin";
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(signal));
    ASSERT_TRUE(scratch.Remove(markFolder));
    std::filesystem::create_directories(markFolder);
    RunOptions options;
    options.signal = signal;
    options.signalWhen = [&](ZqTesting::ChildProcess& worker) {
      return worker.WaitForFileText(markFolder + "/MirrorPerformanceTimes.log", "Image size ");
    };
    options.boundMilliseconds = 120000;
    const RunResult ended = Run(Imaging("pkt1", "ZqCanfieldPatient_LoadAllImages", Versioned({"patientID", "7"})) +
                                    Imaging("pkt2", "ZqCanfieldApp_Initialize", Versioned({})),
                                options);
    EXPECT_EQ(ended.exitCode, 0);
    const std::vector<std::string> outputs = Outputs(ended.output);
    ASSERT_EQ(outputs.size(), 2u) << ended.output.substr(0, 2000);
    EXPECT_EQ(outputs[0].substr(0, 5), "pkt1|");
    EXPECT_NE(outputs[0].find(std::string("<faultstring>std::exception: ") + ZqSessionEnd::kSessionEndedText),
              std::string::npos)
        << outputs[0].substr(0, 2000);
    EXPECT_EQ(outputs[1], "idle");
    // Stopped inside the loop, long before the cap's 86 images.
    EXPECT_EQ(PerformanceLog().find("Loaded 86 images"), std::string::npos);
    EXPECT_EQ(LeftFiles(), std::vector<std::string>());
  }
}

// A moment of a SavePatient at which the session-end signal comes.
struct SaveMoment {
  const char* name;
  const char* file;  // the performance log or the imaging stand-in's journal
  const char* text;  // the signal comes once this is there
};

// Each moment its own test: under a sanitizer one run at the cap takes minutes.
class SavePatientAtTheCapTest : public ImagingProcessTest, public testing::WithParamInterface<SaveMoment> {};

// A session-end signal at each moment of a SavePatient at the request cap
// (reading its parameters, reading the record, handing the record over and
// saving it): the worker ends with 0 after answering the session-end fault,
// or its own answer where the save had begun, and "idle"; the next request is
// never read, and no file of the request is left. (The time from the signal
// to its end is measured in bench_sessionend.)
TEST_P(SavePatientAtTheCapTest, StopsAtTheSessionEnd) {
  const SaveMoment& moment = GetParam();
  RegisterImaging(kScenario);
  const std::string markFolder = AppDataFolder() + "/Pelmora/ZqTSAddin";
  const std::string performanceLog = markFolder + "/MirrorPerformanceTimes.log";
  const std::string empty =
      ImagingSoap("ZqCanfieldPatient_SavePatient", Versioned({"patientInformation",
                                                              "<patient><ID>42</ID><LastName></LastName>"
                                                              "<SSN>731-94-0286</SSN></patient>"}));
  const std::string patient = "<patient><ID>42</ID><LastName>" +
                              std::string(kMaxRequestSoapLength - empty.size() - 64, 'x') +
                              "</LastName><SSN>731-94-0286</SSN></patient>";
  const std::string soap = ImagingSoap("ZqCanfieldPatient_SavePatient", Versioned({"patientInformation", patient}));
  ASSERT_LE(soap.size(), kMaxRequestSoapLength);
  const std::string save = Request(soap, "pkt1") + Imaging("pkt2", "ZqCanfieldApp_Initialize", Versioned({}));
  std::filesystem::create_directories(markFolder);
  RunOptions options;
  options.signal = SIGTERM;
  options.signalWhen = [&](ZqTesting::ChildProcess& worker) {
    return worker.WaitForFileText(std::string(moment.file) == "log" ? performanceLog : JournalPath(), moment.text, 1,
                                  ZqTesting::BoundForBuild(240000));
  };
  options.boundMilliseconds = 300000;
  const RunResult ended = Run(save, options);
  EXPECT_EQ(ended.exitCode, 0);
  const std::vector<std::string> outputs = Outputs(ended.output);
  ASSERT_EQ(outputs.size(), 2u) << ended.output.substr(0, 2000);
  EXPECT_EQ(outputs[0].substr(0, 5), "pkt1|");
  if (ScratchFolder::Read(JournalPath()).find("Patient.Save call") != std::string::npos) {
    EXPECT_NE(outputs[0].find("<savePatientResult>true</savePatientResult>"), std::string::npos)
        << outputs[0].substr(0, 2000);
  } else {
    EXPECT_NE(outputs[0].find(std::string("<faultstring>std::exception: ") + ZqSessionEnd::kSessionEndedText),
              std::string::npos)
        << outputs[0].substr(0, 2000);
  }
  EXPECT_EQ(outputs[1], "idle");
  EXPECT_EQ(LeftFiles(), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(
    Moments, SavePatientAtTheCapTest,
    testing::Values(SaveMoment{"RequestReceived", "log", "Received SOAP request for ZqCanfieldPatient_SavePatient"},
                    SaveMoment{"RecordRead", "log", "Received ProcessCanfieldSavePatientRequest()"},
                    SaveMoment{"RecordHandedOver", "log",
                               "Calling patient Save() with the local Mirror implementation"},
                    SaveMoment{"Saving", "journal", "Patient.Save call"}),
    [](const testing::TestParamInfo<SaveMoment>& info) { return std::string(info.param.name); });

TEST_F(ImagingProcessTest, ABadBooleanIsAnsweredWithOneFaultAndEndsTheWorker) {
  RegisterImaging(kScenario);
  const RunResult result =
      Run(Imaging("pkt1", "ZqCanfieldApp_GetPatient", Versioned({"mirrorID", "42", "useLegacy", "yes"})) +
          Imaging("pkt2", "ZqCanfieldApp_Initialize", Versioned({})));
  EXPECT_EQ(result.exitCode, 0);
  const std::vector<std::string> outputs = Outputs(result.output);
  ASSERT_EQ(outputs.size(), 1u) << result.output;
  EXPECT_NE(outputs[0].find("Unexpected bool XML string: yes"), std::string::npos) << outputs[0];
  EXPECT_EQ(result.output.find("idle"), std::string::npos);
}

TEST_F(ImagingProcessTest, TheFailureLogMasksTheSsnEvenWhereTheExcerptCutsIt) {
  RegisterImaging(kScenario);
  // The SSN's content straddles the failure line's 512-character cut; the
  // record fails to read (a DOB that is no number), so the request fails.
  std::string input;
  for (size_t padding = 0; padding < 600; ++padding) {
    const std::string patient =
        "<patient><City>" + std::string(padding, 'x') + "</City><SSN>987-65-4321</SSN><DOB>soon</DOB></patient>";
    const std::vector<std::string> pairs = {"patientInformation", patient, "wendmarkVersion", "7.2"};
    if (ImagingSoap("ZqCanfieldPatient_SavePatient", pairs).find("987") == 509) {
      input = Imaging("pkt1", "ZqCanfieldPatient_SavePatient", pairs);
      break;
    }
  }
  ASSERT_FALSE(input.empty());
  const RunResult result = Run(input);
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_NE(result.log.find("Exception in ZqTSAddinStub"), std::string::npos) << result.log;
  EXPECT_NE(result.log.find("&lt;SSN&gt;***"), std::string::npos) << result.log;
  for (const char* part : {"987", "65-4321", "4321"})
    EXPECT_EQ(result.log.find(part), std::string::npos) << part;
  EXPECT_EQ(PerformanceLog().find("987-65"), std::string::npos);
}

// Every log the worker writes: the general log, the performance log, the
// channel log (in the working folder) and standard error.
std::vector<std::string> EveryLog(const RunResult& result, const std::string& performance,
                                  const std::string& workingFolder) {
  std::vector<std::string> logs = {result.log, performance, result.errors};
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(workingFolder, error))
    if (entry.path().filename().string().rfind("ZqWTSVirtualChannel.", 0) == 0)
      logs.push_back(ScratchFolder::Read(entry.path().string()));
  return logs;
}

// A social security number in any spelling the worker's readers accept: the
// canary's digits reach no log, whether the save succeeds or the request
// fails. A spelling is the patient text's SSN element, escaped once into the
// SOAP text by the envelope writer, or as the SOAP text holds it (the rest of
// the record escaped), or inside a CDATA section that holds the whole record.
TEST_F(ImagingProcessTest, NoLogShowsTheSsnInAnySpelling) {
  enum Form { kEscaped, kRaw, kCData };
  RegisterImaging(kScenario);
  const char kCanary[] = "731-94-0286";
  const struct {
    const char* ssn;  // "$" stands for the canary
    Form form;
  } spellings[] = {
      {"<SSN>$</SSN>", kEscaped},
      {"<ssn>$</ssn >", kEscaped},
      {"<p:SSN xmlns:p=\"urn:p\" kind=\"/>\">$</p:SSN>", kEscaped},
      {"<SSN>$<!-- </SSN> -->$</SSN>", kEscaped},
      {"<SSN>$<![CDATA[</SSN>]]>$</SSN>", kEscaped},
      {"<SSN>$<?pi </SSN>?>$</SSN>", kEscaped},
      {"<SSN>$&lt;/SSN&gt;$</SSN>", kEscaped},
      {"&lt;SSN>$&lt;/SSN>", kRaw},
      {"&#60;SSN&#62;$&#60;/SSN&#62;", kRaw},
      {"&#x3c;SSN&#x3E;$&#x3C;/SSN&gt;", kRaw},
      {"&lt;SSN&gt;$&lt;!-- &lt;/SSN&gt; --&gt;$&lt;/SSN&gt;", kRaw},
      {"<SSN>$&lt;/SSN&gt;$</SSN>", kCData},
      {"<Ssn>$<!-- </Ssn> -->$</Ssn>", kCData},
  };
  for (const auto& spelling : spellings) {
    std::string ssn = spelling.ssn;
    for (size_t at; (at = ssn.find('$')) != std::string::npos;)
      ssn.replace(at, 1, kCanary);
    for (const bool fails : {false, true}) {
      SCOPED_TRACE(ssn + (fails ? " failing" : " saved"));
      // A DOB that is no number makes the save request fail after it was read.
      const std::string before = "<patient><ID>42</ID><LastName>Smith</LastName>";
      const std::string after = fails ? "<DOB>soon</DOB></patient>" : "</patient>";
      std::string soap = ImagingSoap("ZqCanfieldPatient_SavePatient",
                                     {"wendmarkVersion", "7.2", "patientInformation",
                                      spelling.form == kEscaped ? before + ssn + after : std::string("@")});
      if (spelling.form == kRaw)
        soap.replace(soap.find('@'), 1, EscapeXml(before.c_str()) + ssn + EscapeXml(after.c_str()));
      else if (spelling.form == kCData)
        soap.replace(soap.find('@'), 1, "<![CDATA[" + before + ssn + after + "]]>");
      const RunResult result = Run(Request(soap, "pkt1"));
      EXPECT_EQ(result.exitCode, 0);
      const std::vector<std::string> outputs = Outputs(result.output);
      ASSERT_FALSE(outputs.empty()) << result.output;
      if (fails) {
        EXPECT_NE(result.log.find("Exception in ZqTSAddinStub"), std::string::npos);
      } else {
        EXPECT_NE(outputs[0].find("<savePatientResult>true</savePatientResult>"), std::string::npos) << outputs[0];
        // The imaging application got the whole number: the readers took the spelling as an SSN.
        EXPECT_NE(ScratchFolder::Read(JournalPath()).find(kCanary), std::string::npos);
      }
      const std::string performance = PerformanceLog();
      // A record that does not read fails before its mark.
      if (!fails) {
        EXPECT_NE(performance.find("patientXML == " + before.substr(0, 20)), std::string::npos) << performance;
      }
      for (const std::string& log : EveryLog(result, performance, WorkingFolder()))
        // With their dashes: tick counts and process ids in the lines hold digits of every kind.
        for (const char* part : {"731-", "-94-", "-0286"})
          EXPECT_EQ(log.find(part), std::string::npos) << part << " in\n" << log;
      std::filesystem::remove(AppDataFolder() + "/Pelmora/ZqTSAddin/MirrorPerformanceTimes.log");
      std::filesystem::remove(JournalPath());
    }
  }
}

// A record that does not parse, whose SSN opener quotes a closing tag: the
// number after it reaches no log and not standard error, whether or not an
// imaging application is registered.
TEST_F(ImagingProcessTest, AClosingTagQuotedInTheOpenerEndsNoMasking) {
  const std::string patient = "<patient><ID>42</ID><SSN a=\"&gt;</SSN>\">987-65-4321</SSN></patient>";
  for (const bool registered : {true, false}) {
    SCOPED_TRACE(registered ? "registered" : "no imaging application");
    if (registered)
      RegisterImaging(kScenario);
    const RunResult result =
        Run(Imaging("pkt1", "ZqCanfieldPatient_SavePatient", Versioned({"patientInformation", patient})));
    EXPECT_EQ(result.exitCode, 0);
    ASSERT_FALSE(Outputs(result.output).empty()) << result.output;
    for (const std::string& log : EveryLog(result, PerformanceLog(), WorkingFolder()))
      for (const char* part : {"987-", "-65-", "-4321"})
        EXPECT_EQ(log.find(part), std::string::npos) << part << " in\n" << log;
    std::filesystem::remove_all(ConfigFolder() + "/zqtsaddin/registry");
    std::filesystem::remove(AppDataFolder() + "/Pelmora/ZqTSAddin/MirrorPerformanceTimes.log");
  }
}

// An imaging failure whose error text quotes a patient record: the message
// box the failed OpenChart shows (written to standard error) and every log
// show none of the number.
TEST_F(ImagingProcessTest, AnImagingFailureBoxMasksTheSsnItQuotes) {
  for (const char* patient : {"<patient><SSN>987-65-4321</SSN></patient>",
                              "<patient><ID>42</ID><SSN a=\"&gt;</SSN>\">987-65-4321</SSN></patient>"}) {
    SCOPED_TRACE(patient);
    RegisterImaging(std::string(kScenario) + "fail=Application.OpenChart 1 0x80004005 - " + patient + "\n");
    const RunResult result = Run(Imaging("pkt1", "ZqCanfieldApp_OpenChart", Versioned({"mirrorID", "42"})));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.errors.find("Error opening chart"), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find("<SSN"), std::string::npos) << result.errors;
    for (const std::string& log : EveryLog(result, PerformanceLog(), WorkingFolder()))
      for (const char* part : {"987-", "-65-", "-4321"})
        EXPECT_EQ(log.find(part), std::string::npos) << part << " in\n" << log;
    std::filesystem::remove(AppDataFolder() + "/Pelmora/ZqTSAddin/MirrorPerformanceTimes.log");
  }
}

// A huge patient text: the save keeps its peak within four times the SOAP
// text plus 200 MB, and no log line holds more than a few kilobytes.
TEST_F(ImagingProcessTest, AHugePatientTextIsSavedWithinTheMemoryBoundAndLoggedInBrief) {
#if ZQ_ADDRESS_SANITIZER || ZQ_THREAD_SANITIZER
  GTEST_SKIP() << "the sanitizer's own memory hides the worker's";
#endif
  RegisterImaging(kScenario);
  const std::string patient =
      "<patient><ID>42</ID><LastName>" + std::string(100u << 20, 'x') + "</LastName><SSN>731-94-0286</SSN></patient>";
  const std::string soap =
      ImagingSoap("ZqCanfieldPatient_SavePatient", {"wendmarkVersion", "7.2", "patientInformation", patient});
  const std::string body = ZqVirtualChannel::CompressAndEncodeSoapCall(soap);
  RunOptions options;
  options.boundMilliseconds = 300000;
  const RunResult result = Run(Head("deflate", body.size()) + body, options);
  EXPECT_EQ(result.exitCode, 0) << result.errors;
  const std::vector<std::string> outputs = Outputs(result.output);
  ASSERT_EQ(outputs.size(), 2u) << result.output.substr(0, 2000);
  EXPECT_NE(outputs[0].find("<savePatientResult>true</savePatientResult>"), std::string::npos)
      << outputs[0].substr(0, 2000);
  EXPECT_LE(result.peakBytes, 4 * soap.size() + (200u << 20)) << "text " << soap.size();
  std::cout << "peak " << (result.peakBytes >> 20) << " MB for a SOAP text of " << (soap.size() >> 20) << " MB\n";
  const std::string performance = PerformanceLog();
  EXPECT_NE(performance.find("patientXML == <patient><ID>42</ID><LastName>xxx"), std::string::npos);
  for (const std::string& log : EveryLog(result, performance, WorkingFolder())) {
    size_t at = 0;
    for (size_t next; (next = log.find('\n', at)) != std::string::npos; at = next + 1)
      EXPECT_LE(next - at, 4096u) << log.substr(at, 200);
    EXPECT_LE(log.size() - at, 4096u);
  }
}

}  // namespace
