// Benchmarks: a patient's images through the worker program (8, 80 and the 100 MB cap of thumbnails, with the
// worker's peak resident size beside the answer's size and its time beside a bare floor), a patient saved with a
// name of 50 million characters beyond ASCII, and with one as long as the request cap allows, beside the same number
// of ASCII characters, and the lookup of a program among the running processes beside a bare readlink loop.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/benchsupport.h"
#include "libraries/zqcanfieldlinklib/canfieldrecords.h"
#include "libraries/zqdatautilitieslib/base64.h"
#include "libraries/zqsystemutilitieslib/bitmaputils.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"
#include "libraries/zqwtsvirtualchannelutilslib/virtualchannelpacket.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/imagingrequesthandlers.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/zqtsaddinstubutils.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/gdi/cdc.h"
#include "platform/imagingsdk/imagingsdk_testing.h"
#include "platform/process/process.h"
#include "platform/registry/registry_testing.h"
#include "platform/wintypes/asciitext.h"
#include "platform/zqutils/zqutils.h"

namespace {

// The scenario of the imaging stand-in: patient "0" with one small thumbnail
// (the warm-up), patient N with N thumbnails of 640x480x32 for each
// benchmarked N, and patient 42, whom the saves hand over and save.
const char kScenario[] =
    "readyKinds=1\n"
    "patient=42\nlastName=Doe\n"
    "patient=0\nlastName=Warm\nthumbnails=1 w 64 48 32\n"
    "patient=8\nlastName=Few\nthumbnails=8 img 640 480 32\n"
    "patient=80\nlastName=Many\nthumbnails=80 img 640 480 32\n"
    "patient=100\nlastName=Capped\nthumbnails=100 img 640 480 32\n";

void RegisterImagingStandIn(const ScratchFolder& scratch, const char* scenarioText = kScenario) {
  const std::string scenario = scratch.Write("imaging.txt", scenarioText);
  const std::string registry = scratch / "config/zqtsaddin/registry";
  std::filesystem::create_directories(registry);
  std::ofstream(registry + "/HKEY_CURRENT_USER.reg")
      << "[Software\\Classes\\CLSID\\{97AC77E3-7D4A-420A-8F77-07A8041329C9}\\StandIn]\nScenario=" << scenario << "\n";
  chmod((registry + "/HKEY_CURRENT_USER.reg").c_str(), 0600);
}

std::string LoadAllImagesRequest(const std::string& patientID) {
  const std::string soap = BuildSoapEnvelope(CanfieldLinkStubNamespace, "ZqCanfieldPatient_LoadAllImages",
                                             "wendmarkVersion", "7.2", "patientID", patientID.c_str(), nullptr);
  const CVirtualChannelPacket packet("0123456789abcdef0123456789abcdef", soap, TRUE);
  return packet.head + packet.body;
}

// What the worker wrote for one request, up to its "idle" line: its length,
// its start (the head and the body's first characters) and nothing else.
struct WorkerAnswer {
  size_t written = 0;
  std::string start;
  // The answer's SOAP text length, from U in the payload's header.
  size_t TextLength() const {
    const size_t body = start.find("\r\n\r\n");
    if (body == std::string::npos || start.size() < body + 4 + 12)
      return 0;
    const std::vector<BYTE> header = CBase64::Decode(start.substr(body + 4, 12));
    return header.size() < 8
               ? 0
               : (size_t{header[4]} | size_t{header[5]} << 8 | size_t{header[6]} << 16 | size_t{header[7]} << 24) - 1;
  }
};

WorkerAnswer ReadUntilIdle(WorkerProcess& worker) {
  WorkerAnswer answer;
  std::string tail;
  std::string chunk;
  for (;;) {
    chunk.clear();
    if (!worker.ReadSome(chunk))
      std::abort();
    answer.written += chunk.size();
    if (answer.start.size() < 4096)
      answer.start.append(chunk, 0, 4096 - answer.start.size());
    tail += chunk.substr(chunk.size() - std::min<size_t>(chunk.size(), 16));
    if (tail.size() > 16)
      tail.erase(0, tail.size() - 16);
    if (tail.size() >= 6 && tail.compare(tail.size() - 6, 6, "idle\r\n") == 0)
      return answer;
  }
}

// The bare work of the same answer: each bitmap packed, its base64 deflated
// at the default level as it is made, the deflated bytes base64-coded as they
// come; nothing kept. The base64 coder is the benchmark's own table coder.
class BareFloor {
 public:
  BareFloor() { deflateInit(&stream, Z_DEFAULT_COMPRESSION); }
  ~BareFloor() { deflateEnd(&stream); }
  BareFloor(const BareFloor&) = delete;
  BareFloor& operator=(const BareFloor&) = delete;

  // The base64 characters made of the deflated answer.
  size_t Run(const std::vector<HBITMAP>& bitmaps) {
    deflateReset(&stream);
    coded = 0;
    CScreenDC screen;
    for (HBITMAP bitmap : bitmaps) {
      BYTE* packed = nullptr;
      const DWORD length = PackBitmap(&screen, bitmap, &packed);
      for (DWORD at = 0; at < length; at += kTextBlock / 4 * 3) {
        const size_t take = std::min<size_t>(kTextBlock / 4 * 3, length - at);
        Deflate(text, Encode(packed + at, take, text), Z_NO_FLUSH);
      }
      delete[] packed;
    }
    Deflate(text, 0, Z_FINISH);
    return coded;
  }

 private:
  static constexpr size_t kTextBlock = 64 * 1024;

  static size_t Encode(const BYTE* bytes, size_t length, char* out) {
    static const char kTable[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    char* start = out;
    size_t i = 0;
    for (; i + 3 <= length; i += 3, out += 4) {
      const uint32_t v = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
      out[0] = kTable[v >> 18];
      out[1] = kTable[(v >> 12) & 63];
      out[2] = kTable[(v >> 6) & 63];
      out[3] = kTable[v & 63];
    }
    if (i < length) {
      const uint32_t v = uint32_t{bytes[i]} << 16 | (i + 1 < length ? uint32_t{bytes[i + 1]} << 8 : 0);
      out[0] = kTable[v >> 18];
      out[1] = kTable[(v >> 12) & 63];
      out[2] = i + 1 < length ? kTable[(v >> 6) & 63] : '=';
      out[3] = '=';
      out += 4;
    }
    return static_cast<size_t>(out - start);
  }

  void Deflate(char* input, size_t length, int flush) {
    stream.next_in = reinterpret_cast<Bytef*>(input);
    stream.avail_in = static_cast<uInt>(length);
    int result;
    do {
      stream.next_out = deflated;
      stream.avail_out = sizeof deflated;
      result = deflate(&stream, flush);
      const size_t made = sizeof deflated - stream.avail_out;
      coded += Encode(deflated, made, outText);
    } while (stream.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
  }

  z_stream stream{};
  char text[kTextBlock];
  BYTE deflated[48 * 1024];
  char outText[64 * 1024];
  size_t coded = 0;
};

// The same images in this process, made by the imaging stand-in as the
// worker's are.
std::vector<CCanfieldPatientImage> ImagesOf(const std::string& patientID, const ScratchFolder& scratch) {
  ScopedRegistryFolder registry(scratch.Path());
  ImagingSdk::Scenario scenario;
  ImagingSdk::PatientData patient;
  patient.id = patientID;
  patient.lastName = "Same";
  for (int i = 0; i < std::stoi(patientID); ++i)
    patient.thumbnails.push_back(ImagingSdk::ThumbnailData{"img" + std::to_string(i), 640, 480, 32});
  scenario.patients.push_back(patient);
  ScopedImagingServer sdk(scenario);
  std::vector<CCanfieldPatientImage> images =
      ZqVirtualChannel::GetLocalCanfieldPatient(patientID, "7.2")->LoadAllImages();
  ZqVirtualChannel::ReleaseCanfieldLocalApp();
  return images;
}

// Each iteration starts a worker, warms it up with a small LoadAllImages,
// sets its peak resident size back to its resident size, and times the
// request for the patient's images to the worker's "idle", and the bare floor
// of the same images in this process: in turn worker first and floor first, so
// that the machine's load at any moment weighs on both. The ratio is each
// pair's worker over its floor; the figures are medians.
void BM_LoadAllImagesInTheWorker(benchmark::State& state) {
  ScratchFolder scratch;
  RegisterImagingStandIn(scratch);
  setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
  SetLogFilePathName(scratch / "general.log");
  const std::string patientID = std::to_string(state.range(0));
  const std::string warmUp = LoadAllImagesRequest("0");
  const std::string request = LoadAllImagesRequest(patientID);
  std::vector<CCanfieldPatientImage> images = ImagesOf(patientID, scratch);
  std::vector<HBITMAP> bitmaps;
  for (const CCanfieldPatientImage& image : images)
    bitmaps.push_back(image.GetBitmap());

  BareFloor floor;
  size_t peak = 0;
  WorkerAnswer answer;
  std::vector<double> workerSamples, floorSamples, ratios;
  size_t floorCoded = 0;
  auto runFloor = [&] {
    const auto began = std::chrono::steady_clock::now();
    floorCoded = floor.Run(bitmaps);
    floorSamples.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
  };
  bool workerFirst = true;
  for (auto _ : state) {
    WorkerProcess worker(ZQ_STUB_PROGRAM, scratch);
    worker.Send(warmUp);
    ReadUntilIdle(worker);
    ResetPeakResident(worker.Pid());
    const size_t start = ProcessStatusBytes(worker.Pid(), "VmRSS");
    if (!workerFirst)
      runFloor();

    const auto began = std::chrono::steady_clock::now();
    worker.Send(request);
    answer = ReadUntilIdle(worker);
    workerSamples.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    const size_t high = ProcessStatusBytes(worker.Pid(), "VmHWM");
    peak = std::max(peak, high - std::min(high, start));

    if (workerFirst)
      runFloor();
    workerFirst = !workerFirst;
    state.SetIterationTime(workerSamples.back());
    ratios.push_back(workerSamples.back() / floorSamples.back());
  }
  const double textLength = static_cast<double>(answer.TextLength());
  state.counters["images"] = static_cast<double>(images.size());
  state.counters["answer_soap_MB"] = textLength / 1e6;
  state.counters["written_MB"] = static_cast<double>(answer.written) / 1e6;
  state.counters["peak_rss_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["peak_per_answer"] = static_cast<double>(peak) / textLength;
  state.counters["worker_ms"] = Percentile(workerSamples, 50) * 1e3;
  state.counters["floor_ms"] = Percentile(floorSamples, 50) * 1e3;
  state.counters["floor_body_MB"] = static_cast<double>(floorCoded) / 1e6;
  state.counters["worker_per_floor"] = Percentile(ratios, 50);
  images.clear();
  SetLogFilePathName(std::string());
  unsetenv("XDG_DATA_HOME");
}
BENCHMARK(BM_LoadAllImagesInTheWorker)
    ->Arg(8)
    ->Arg(80)
    ->Arg(100)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(5);

// A save of patient 42 whose last name is text.
std::string SavePatientRequest(const std::string& lastName, size_t* soapLength) {
  const std::string patient =
      "<patient><ID>42</ID><LastName>" + lastName + "</LastName><SSN>731-94-0286</SSN></patient>";
  const std::string soap = BuildSoapEnvelope(CanfieldLinkStubNamespace, "ZqCanfieldPatient_SavePatient",
                                             "wendmarkVersion", "7.2", "patientInformation", patient.c_str(), nullptr);
  *soapLength = soap.size();
  const CVirtualChannelPacket packet("0123456789abcdef0123456789abcdef", soap, TRUE);
  return packet.head + packet.body;
}

// count characters drawn from alphabet: one letter repeated, or a random draw
// (the same seed for every alphabet, so that the texts compress alike).
std::string NameOf(const std::string& alphabet, size_t count) {
  if (alphabet.size() == 1)
    return std::string(count, alphabet[0]);
  std::mt19937 random(41);
  std::string name(count, '\0');
  for (char& c : name)
    c = alphabet[random() % alphabet.size()];
  return name;
}

std::string Range(int first, int last) {
  std::string alphabet;
  for (int c = first; c <= last; ++c)
    if (c != '<' && c != '>' && c != '&')  // the texts hold nothing to escape
      alphabet += static_cast<char>(c);
  return alphabet;
}

// The three texts beyond ASCII and their ASCII twins: "é" beside "x"; 96
// letters 0xA0-0xFF (two bytes each in UTF-8 inside the parser) and 32
// punctuation marks 0x80-0x9F (three bytes each, the undefined five two)
// beside as many printable ASCII characters drawn alike.
struct SaveCase {
  std::string beyond;
  std::string ascii;
};

SaveCase SaveCaseOf(int64_t kind) {
  switch (kind) {
    case 0:
      return {"\xE9", "x"};
    case 1:
      return {Range(0xA0, 0xFF), Range(0x20, 0x7E)};
    default:
      return {Range(0x80, 0x9F), Range(0x20, 0x7E)};
  }
}

// Each iteration saves the patient in a fresh worker (warmed up with a small
// save, its peak resident size set back to its resident size) with the name
// beyond ASCII and with its ASCII twin, in turn one first and the other first.
// The figures: the SOAP text's size, each run's peak resident size (the whole
// worker's) beside the bound of four times the text plus 200 MB, and the
// median times and ratio of the pairs.
void BM_SavePatientBeyondAsciiInTheWorker(benchmark::State& state) {
  constexpr size_t kCharacters = 50'000'000;
  ScratchFolder scratch;
  RegisterImagingStandIn(scratch);
  setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
  const SaveCase texts = SaveCaseOf(state.range(0));
  size_t soapLength = 0;
  size_t asciiSoapLength = 0;
  const std::string warmUp = SavePatientRequest("Warm", &asciiSoapLength);
  const std::string beyond = SavePatientRequest(NameOf(texts.beyond, kCharacters), &soapLength);
  const std::string ascii = SavePatientRequest(NameOf(texts.ascii, kCharacters), &asciiSoapLength);
  size_t peak = 0;
  size_t asciiPeak = 0;
  std::vector<double> beyondSamples, asciiSamples, ratios;
  auto save = [&](const std::string& request, std::vector<double>& samples, size_t& highest) {
    WorkerProcess worker(ZQ_STUB_PROGRAM, scratch);
    worker.Send(warmUp);
    ReadUntilIdle(worker);
    ResetPeakResident(worker.Pid());
    const auto began = std::chrono::steady_clock::now();
    worker.Send(request);
    const WorkerAnswer answer = ReadUntilIdle(worker);
    samples.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    highest = std::max(highest, ProcessStatusBytes(worker.Pid(), "VmHWM"));
    if (answer.start.find("X-ZqPacketID: 0123456789abcdef0123456789abcdef") == std::string::npos)
      state.SkipWithError("the save was not answered");
  };
  bool beyondFirst = true;
  for (auto _ : state) {
    if (beyondFirst)
      save(beyond, beyondSamples, peak);
    save(ascii, asciiSamples, asciiPeak);
    if (!beyondFirst)
      save(beyond, beyondSamples, peak);
    beyondFirst = !beyondFirst;
    state.SetIterationTime(beyondSamples.back());
    ratios.push_back(beyondSamples.back() / asciiSamples.back());
  }
  state.counters["soap_MB"] = static_cast<double>(soapLength) / 1e6;
  state.counters["peak_rss_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["bound_MB"] = static_cast<double>(4 * soapLength + 200'000'000) / 1e6;
  state.counters["ascii_peak_rss_MB"] = static_cast<double>(asciiPeak) / 1e6;
  state.counters["worker_ms"] = Percentile(beyondSamples, 50) * 1e3;
  state.counters["ascii_ms"] = Percentile(asciiSamples, 50) * 1e3;
  state.counters["per_ascii"] = Percentile(ratios, 50);
  unsetenv("XDG_DATA_HOME");
}
BENCHMARK(BM_SavePatientBeyondAsciiInTheWorker)
    ->ArgName("beyond")
    ->Arg(0)  // "é" beside "x"
    ->Arg(1)  // letters 0xA0-0xFF beside ASCII
    ->Arg(2)  // punctuation 0x80-0x9F beside ASCII
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

// The same save at the request cap: a last name as long as the SOAP text may
// hold (128 MiB), beyond ASCII beside its ASCII twin ("é" beside "x", letters
// 0xA0-0xFF beside printable ASCII), patient 42 being there, so that the
// record is handed over and saved. Each run is a fresh worker, measured over
// its whole life as a user meets it: no warm-up, the peak is its VmHWM once
// it answered (its input then closes, which only ends it). The bound is four
// times the SOAP text plus 200 MB; the figures are medians of three pairs,
// one first and the other first in turn.
void BM_SavePatientAtTheRequestCapInTheWorker(benchmark::State& state) {
  ScratchFolder scratch;
  RegisterImagingStandIn(scratch, "readyKinds=1\npatient=42\nlastName=Doe\nssn=123-45-6789\n");
  SaveCase texts = SaveCaseOf(state.range(0));
  // Quotes would be escaped, and the text would pass the cap.
  std::erase(texts.ascii, '"');
  std::erase(texts.ascii, '\'');
  size_t emptyLength = 0;
  SavePatientRequest("", &emptyLength);
  // The margin keeps the text, its terminating zero included, within the cap.
  const size_t characters = kMaxRequestSoapLength - emptyLength - 64;
  size_t soapLength = 0;
  size_t asciiSoapLength = 0;
  const std::string beyond = SavePatientRequest(NameOf(texts.beyond, characters), &soapLength);
  const std::string ascii = SavePatientRequest(NameOf(texts.ascii, characters), &asciiSoapLength);
  size_t peak = 0;
  size_t asciiPeak = 0;
  std::vector<double> beyondSamples, asciiSamples, ratios;
  auto save = [&](const std::string& request, std::vector<double>& samples, size_t& highest) {
    WorkerProcess worker(ZQ_STUB_PROGRAM, scratch);
    const auto began = std::chrono::steady_clock::now();
    worker.Send(request);
    const WorkerAnswer answer = ReadUntilIdle(worker);
    samples.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    highest = std::max(highest, worker.PeakResident());
    if (answer.start.find("X-ZqPacketID: 0123456789abcdef0123456789abcdef") == std::string::npos)
      state.SkipWithError("the save was not answered");
  };
  bool beyondFirst = true;
  for (auto _ : state) {
    if (beyondFirst)
      save(beyond, beyondSamples, peak);
    save(ascii, asciiSamples, asciiPeak);
    if (!beyondFirst)
      save(beyond, beyondSamples, peak);
    beyondFirst = !beyondFirst;
    state.SetIterationTime(beyondSamples.back());
    ratios.push_back(beyondSamples.back() / asciiSamples.back());
  }
  state.counters["characters_M"] = static_cast<double>(characters) / 1e6;
  state.counters["soap_MB"] = static_cast<double>(soapLength) / 1e6;
  state.counters["peak_MiB"] = static_cast<double>(peak) / (1u << 20);
  state.counters["bound_MiB"] = static_cast<double>(4 * soapLength + 200'000'000) / (1u << 20);
  state.counters["ascii_peak_MiB"] = static_cast<double>(asciiPeak) / (1u << 20);
  state.counters["worker_ms"] = Percentile(beyondSamples, 50) * 1e3;
  state.counters["ascii_ms"] = Percentile(asciiSamples, 50) * 1e3;
  state.counters["per_ascii"] = Percentile(ratios, 50);
}
BENCHMARK(BM_SavePatientAtTheRequestCapInTheWorker)
    ->ArgName("beyond")
    ->Arg(0)  // "é" beside "x"
    ->Arg(1)  // letters 0xA0-0xFF beside ASCII
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(3);

// A program no process runs, so every lookup walks all of /proc.
const std::string kMissingProgram = "/opt/Mirror Image/mpro/mpro.exe";

void BM_ProcessLookup(benchmark::State& state) {
  const std::string wanted = ZqAscii::ToLower(kMissingProgram);
  size_t processes = 0;
  for (auto _ : state) {
    bool found = false;
    const std::vector<ZqProcess::RunningProcess> running = ZqProcess::ListRunningProcesses();
    for (const ZqProcess::RunningProcess& process : running)
      found = found || ZqAscii::ToLower(process.imagePath) == wanted;
    processes = running.size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["processes"] = static_cast<double>(processes);
}
BENCHMARK(BM_ProcessLookup)->Unit(benchmark::kMicrosecond);

// The same walk by hand: each numeric entry of /proc, readlink of its "exe",
// the same comparison.
void BM_BareReadlinkLoop(benchmark::State& state) {
  const std::string wanted = ZqAscii::ToLower(kMissingProgram);
  size_t processes = 0;
  for (auto _ : state) {
    bool found = false;
    processes = 0;
    DIR* proc = opendir("/proc");
    while (dirent* entry = proc ? readdir(proc) : nullptr) {
      if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
        continue;
      char target[4096];
      const std::string link = std::string("/proc/") + entry->d_name + "/exe";
      const ssize_t length = readlink(link.c_str(), target, sizeof target);
      if (length <= 0)
        continue;
      ++processes;
      found = found || ZqAscii::ToLower(std::string(target, static_cast<size_t>(length))) == wanted;
    }
    if (proc)
      closedir(proc);
    benchmark::DoNotOptimize(found);
  }
  state.counters["processes"] = static_cast<double>(processes);
}
BENCHMARK(BM_BareReadlinkLoop)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
