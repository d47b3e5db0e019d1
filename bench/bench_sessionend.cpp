// Benchmarks: the time from a session-end signal to the worker's end while it does long work (a SavePatient at the
// request cap signalled at each of its moments, a costly Merge, a template scan), the worker a process as the relay
// starts it, its answer checked to be the one the session end gives.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/benchsupport.h"
#include "libraries/zqdatautilitieslib/base64.h"
#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"
#include "libraries/zqwtsvirtualchannelutilslib/virtualchannelpacket.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/densetemplate_testing.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/zqtsaddinstubutils.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/process/processrunner_testing.h"
#include "platform/sessionend/sessionend.h"
#include "platform/word/documentfile.h"
#include "platform/word/word.h"

namespace {

const char kPacketId[] = "0123456789abcdef0123456789abcdef";
const char kNextId[] = "fedcba9876543210fedcba9876543210";

std::string Base64Of(const std::string& bytes) {
  return CBase64::Encode(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), false);
}

std::string Packet(const std::string& packetId, const std::string& soap) {
  const CVirtualChannelPacket packet(packetId, soap, TRUE);
  return packet.head + packet.body;
}

// A Merge packet as a caller of a version that sends its merge compressed.
std::string CompressedPacket(const std::string& packetId, const std::string& soap) {
  const CVirtualChannelPacket packet =
      CVirtualChannelPacket::FromBody(packetId, ZqVirtualChannel::CompressAndEncodeSoapCall(soap), TRUE, "123.315.0.0");
  return packet.head + packet.body;
}

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The worker's folders in a scratch folder of its own, each stand-in it may
// load registered there.
struct WorkerFolders {
  WorkerFolders() {
    std::filesystem::create_directories(MarkFolder());
    const std::string registry = scratch / "config/zqtsaddin/registry";
    std::filesystem::create_directories(registry);
    WriteFile(scratch / "imaging.txt", "readyKinds=1\npatient=42\nlastName=Doe\n");
    WriteFile(registry + "/HKEY_CURRENT_USER.reg",
              std::string("[Software\\Classes\\Word.Application\\CLSID]\n@=") + Word::kApplicationClsid +
                  "\n[Software\\Classes\\Word.Application\\StandIn]\nJournal=" + WordJournal() +
                  "\n[Software\\Classes\\CLSID\\{97AC77E3-7D4A-420A-8F77-07A8041329C9}\\StandIn]\nScenario=" +
                  (scratch / "imaging.txt") + "\nJournal=" + ImagingJournal() + "\n");
    chmod((registry + "/HKEY_CURRENT_USER.reg").c_str(), 0600);
  }
  std::string MarkFolder() const { return scratch / "data/Pelmora/ZqTSAddin"; }
  std::string PerformanceLog() const { return MarkFolder() + "/MirrorPerformanceTimes.log"; }
  std::string WordJournal() const { return scratch / "word-journal.txt"; }
  std::string ImagingJournal() const { return scratch / "imaging-journal.txt"; }

  ScratchFolder scratch;
};

// One run: the worker is given input on an input that stays open, signalled
// with SIGTERM once path holds text, and waited for. The milliseconds from the
// signal to its end; negative when the run went wrong (the reason in error).
double SignalledRun(const WorkerFolders& folders, const std::string& input, const std::string& path,
                    const std::string& text, std::string& error) {
  std::filesystem::remove(folders.PerformanceLog());
  std::filesystem::remove(folders.WordJournal());
  std::filesystem::remove(folders.ImagingJournal());
  ZqTesting::ProcessOptions options;
  options.arguments = {ZQ_STUB_PROGRAM};
  options.environment.Set("TMPDIR", folders.scratch.Path())
      .Set("HOME", folders.scratch.Path())
      .Set("XDG_DATA_HOME", folders.scratch / "data")
      .Set("XDG_CONFIG_HOME", folders.scratch / "config");
  options.input = ZqTesting::Stream::Text(input, true);
  ZqTesting::ChildProcess worker(options);
  if (!worker.WaitForFileText(path, text, 1, ZqTesting::kDefaultBoundMilliseconds)) {
    error = "the worker never reached \"" + text + "\"";
    return -1;
  }
  const auto signalled = std::chrono::steady_clock::now();
  worker.Signal(SIGTERM);
  const ZqTesting::ProcessEnd end = worker.Wait();
  const auto ended = std::chrono::steady_clock::now();
  if (end.timedOut || end.Code() != 0) {
    error = "the worker ended with " + std::to_string(end.Code());
    return -1;
  }
  // Its answer is the session-end fault, or SavePatient's own where the save
  // had begun; the next request is never answered.
  if (end.output.find(kNextId) != std::string::npos) {
    error = "the worker answered the next request";
    return -1;
  }
  return std::chrono::duration<double, std::milli>(ended - signalled).count();
}

// Where the moment of the signal shows.
enum class Watched { kPerformanceLog, kWordJournal, kImagingJournal };

std::string PathOf(const WorkerFolders& folders, Watched watched) {
  switch (watched) {
    case Watched::kPerformanceLog:
      return folders.PerformanceLog();
    case Watched::kWordJournal:
      return folders.WordJournal();
    case Watched::kImagingJournal:
      break;
  }
  return folders.ImagingJournal();
}

// Runs the worker on input once each iteration and signals it once watched
// holds text; the iteration's time is the signal to the worker's end.
void Measure(benchmark::State& state, const std::string& input, Watched watched, const std::string& text) {
  WorkerFolders folders;
  std::vector<double> samples;
  for (auto _ : state) {
    std::string error;
    const double milliseconds = SignalledRun(folders, input, PathOf(folders, watched), text, error);
    if (milliseconds < 0) {
      state.SkipWithError(error.c_str());
      return;
    }
    samples.push_back(milliseconds);
    state.SetIterationTime(milliseconds / 1000);
  }
  state.counters["median_ms"] = Percentile(samples, 50);
  state.counters["max_ms"] = Percentile(samples, 100);
}

// A SavePatient whose SOAP text is at the request cap: the patient's name
// fills it.
const std::string& SavePatientAtTheCap() {
  static const std::string request = [] {
    const auto soap = [](const std::string& name) {
      const std::string patient =
          "<patient><ID>42</ID><LastName>" + name + "</LastName><SSN>731-94-0286</SSN></patient>";
      return BuildSoapEnvelope(CanfieldLinkStubNamespace, "ZqCanfieldPatient_SavePatient", "wendmarkVersion", "7.2",
                               "patientInformation", patient.c_str(), nullptr);
    };
    const std::string text = soap(std::string(kMaxRequestSoapLength - soap(std::string()).size() - 64, 'x'));
    return Packet(kPacketId, text) +
           Packet(kNextId, BuildSoapEnvelope(CanfieldLinkStubNamespace, "ZqCanfieldApp_Initialize", "wendmarkVersion",
                                             "7.2", nullptr));
  }();
  return request;
}

// Each moment of the SavePatient: reading its parameters, reading the record,
// handing it over, saving it.
void BM_SavePatientAtTheCap(benchmark::State& state) {
  static const struct {
    Watched watched;
    const char* text;
  } moments[] = {
      {Watched::kPerformanceLog, "Received SOAP request for ZqCanfieldPatient_SavePatient"},
      {Watched::kPerformanceLog, "Received ProcessCanfieldSavePatientRequest()"},
      {Watched::kPerformanceLog, "Calling patient Save() with the local Mirror implementation"},
      {Watched::kImagingJournal, "Patient.Save call"},
  };
  const auto& moment = moments[state.range(0)];
  state.SetLabel(moment.text);
  Measure(state, SavePatientAtTheCap(), moment.watched, moment.text);
}

// A Merge whose narrative is 8 million closing braces, with 200 companions of
// no name: long work that looks at the session end as it goes.
void BM_CostlyMerge(benchmark::State& state) {
  static const std::string request = [] {
    Word::DocumentFile file;
    file.text = "Dear \xABName\xBB: \xABNarrative\xBB.";
    file.fields = {{"main", Word::kFieldMergeField, 5, 6, "MERGEFIELD Name"},
                   {"main", Word::kFieldMergeField, 13, 11, "MERGEFIELD Narrative"}};
    std::string companions = "<tempFiles>";
    for (int i = 0; i < 200; ++i)
      companions += "<tempFile filePath=\"\">" + Base64Of("unnamed companion") + "</tempFile>";
    companions += "</tempFiles>";
    const std::string mergeData = "Name,Narrative\r\nAnn," + std::string(20000 * 400, '}') + "\r\n";
    const std::string soap = BuildSoapEnvelope(
        WordProcessorStubNamespace, "Merge", "templateBytes", Base64Of(Word::SerializeDocumentFile(file)).c_str(),
        "mergeInfoBytes", Base64Of(mergeData).c_str(), "saveFilePathName", "C:\\Letters\\merged.doc", "mergeTo",
        "mtNewDocument", "mergeFlags", "0", "emailSubject", "Your letter", "tempFiles", companions.c_str(), nullptr);
    return CompressedPacket(kPacketId, soap) +
           Packet(kNextId, BuildSoapEnvelope(WordProcessorStubNamespace, "CheckMSWordInstalled", nullptr));
  }();
  Measure(state, request, Watched::kPerformanceLog, "Received SOAP request for Merge");
}

// LoadTemplateMergeFields over that template: long work that no wait stops.
void BM_TemplateScan(benchmark::State& state) {
  static const std::string request =
      Packet(kPacketId, BuildSoapEnvelope(WordProcessorStubNamespace, "LoadTemplateMergeFields", "templateBytes",
                                          Base64Of(WorkerProcessTesting::DenseFieldsPackage()).c_str(),
                                          "templateExtension", "dotx", nullptr)) +
      Packet(kNextId, BuildSoapEnvelope(WordProcessorStubNamespace, "CheckMSWordInstalled", nullptr));
  Measure(state, request, Watched::kPerformanceLog, "Received SOAP request for LoadTemplateMergeFields");
}

}  // namespace

BENCHMARK(BM_SavePatientAtTheCap)->DenseRange(0, 3)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CostlyMerge)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TemplateScan)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
