// Benchmarks: the forwarding imaging application over the whole road (call client library → relay → worker with the
// imaging stand-in): a thumbnail from the encrypted cache against one fetched, and GetPatient and LoadThumbnail
// forwarded against the direct application over the same stand-in, beside the coding of their packets alone.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <malloc.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/shared_ptr.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "libraries/zqadolib/zqadoconnection.h"
#include "libraries/zqcanfieldlinklib/canfieldrecords.h"
#include "libraries/zqcanfieldlinklib/genericcanfieldmanager.h"
#include "libraries/zqdatautilitieslib/variantutils.h"
#include "libraries/zqdatautilitieslib/zqaes.h"
#include "libraries/zqsystemutilitieslib/bitmaputils.h"
#include "libraries/zqwendmarksharedlib/sharedpropmanager.h"
#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"
#include "libraries/zqwtsvirtualchannelutilslib/installedchannel.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapcallinfo.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapdecode.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"
#include "libraries/zqwtsvirtualchannelutilslib/virtualchannelpacket.h"
#include "platform/imagingsdk/imagingsdk_testing.h"
#include "platform/imagingsdk/scenariofile.h"
#include "standins/relay/relay_testing.h"
#include "tools/zqwtsvirtualchannel/vtsclistener.h"

// The host program's version, which the call client sends with every call.
extern "C" __attribute__((visibility("default"))) const char ZqHostProgramVersion[] = "1.0.0.1";

namespace {

using Clock = std::chrono::steady_clock;

// One patient with one 640×480×32 thumbnail, its primary one.
const char kScenario[] = R"(readyKinds=1
patient=42
lastName=Doe
firstName=Jane
ssn=123-45-6789
thumbnail=big 640 480 32
primaryThumbnail=big
)";

// The scratch folder, the relay and the real worker with the imaging stand-in
// registered from the scenario, the call client library installed as the
// process's channel, and the same stand-in in this process for the direct
// application. Made once, on first use.
class Road {
 public:
  Road() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zqbench-hostapp-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
      throw std::runtime_error("cannot make a scratch folder");
    folder = pattern;
    // The call client library writes its channel log in the working folder.
    if (getcwd(previousFolder, sizeof previousFolder) == nullptr || chdir(folder.c_str()) != 0)
      throw std::runtime_error("cannot work in the scratch folder");
    const std::string registry = folder + "/config/zqtsaddin/registry";
    std::filesystem::create_directories(registry);
    std::filesystem::create_directories(folder + "/data");
    std::ofstream(folder + "/imaging.txt") << kScenario;
    std::ofstream(registry + "/HKEY_CURRENT_USER.reg")
        << "[Software\\Classes\\CLSID\\{97AC77E3-7D4A-420A-8F77-07A8041329C9}\\StandIn]\nScenario=" << folder
        << "/imaging.txt\n";
    chmod((registry + "/HKEY_CURRENT_USER.reg").c_str(), 0600);
    relay = std::make_unique<RelayProcess>(folder);
    if (!relay->Start(ZQ_RELAY_PROGRAM, {"--worker", ZQ_STUB_PROGRAM},
                      {"XDG_CONFIG_HOME=" + folder + "/config", "XDG_DATA_HOME=" + folder + "/data"}))
      throw std::runtime_error("the relay did not start: " + relay->Output());
    setenv("XDG_RUNTIME_DIR", relay->runtimeFolder.c_str(), 1);

    void* library = dlopen(ZQ_CHANNEL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr)
      throw std::runtime_error("cannot load the call client library");
    ZqWTSVirtualChannelExports exports;
    exports.initGlobalListener = reinterpret_cast<void (*)()>(dlsym(library, "CZqVTSCListener__InitGlobalListener"));
    exports.globalChannel =
        reinterpret_cast<IZqWTSVirtualChannel& (*)()>(dlsym(library, "CZqWTSVirtualChannel__GlobalChannel"));
    exports.initialTestConnectionSucceeded =
        reinterpret_cast<int (*)()>(dlsym(library, "CZqWTSVirtualChannel__InitialTestConnectionSucceeded"));
    exports.initialTestConnectionSucceededSilent =
        reinterpret_cast<int (*)()>(dlsym(library, "CZqWTSVirtualChannel__InitialTestConnectionSucceededSilent"));
    if (!exports.Complete())
      throw std::runtime_error("the call client library lacks an export");
    InstallChannel(MakeInstalledChannel(exports));
    forwarded = CGenericCanfieldManager(cltTsAddin, boost::shared_ptr<CLogger>()).GetCanfieldAppInstance();
    if (!forwarded || !forwarded->Initialize("1.0"))
      throw std::runtime_error("no forwarding imaging application over the road");

    ImagingSdk::Scenario scenario;
    if (!ImagingSdk::ParseScenarioFile(kScenario, &scenario))
      throw std::runtime_error("the scenario does not parse");
    server = std::make_unique<ScopedImagingServer>(std::move(scenario));
    direct = GetCanfieldApp();
    if (!direct->Initialize("1.0"))
      throw std::runtime_error("the direct application does not open");

    // The host's database, with caching on.
    database = "Provider=SQLite;Data Source=" + folder + "/host.db";
    cache = folder + "/cache";
  }
  ~Road() {
    forwarded.reset();
    direct.reset();
    server.reset();
    if (relay)
      relay->Stop();
    relay.reset();
    if (chdir(previousFolder) != 0)
      std::perror("bench_hostapp: back to the first working folder");
    // Only the folder made above, never an empty or outside path.
    if (folder.find("zqbench-hostapp-") != std::string::npos) {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
  }

  // The calling thread's connection on the host's database, ConfigRT made.
  void UseDatabase() const {
    thread_local bool done = false;
    if (done)
      return;
    done = true;
    CZqAdoThreadConnection& connection = ZqAdo::GetGlobalConnection();
    connection.SetConnectionString(database.c_str());
    EnsureConfigRTTable(connection.GetConnection());
  }

  std::string folder;
  char previousFolder[4096] = "";
  std::unique_ptr<RelayProcess> relay;
  std::unique_ptr<ScopedImagingServer> server;
  boost::shared_ptr<IZqCanfieldLinkApp> forwarded;
  boost::shared_ptr<IZqCanfieldLinkApp> direct;
  std::string database;
  std::string cache;
};

Road* TheRoad(benchmark::State& state) {
  static std::unique_ptr<Road> road;
  static std::string failure;
  if (!road && failure.empty()) {
    try {
      road = std::make_unique<Road>();
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  if (!road)
    state.SkipWithError(failure.c_str());
  return road.get();
}

// Checks a bitmap and deletes it; false for none or another size.
bool IsThumbnail(HBITMAP bitmap) {
  BITMAP info{};
  const bool ok = bitmap != nullptr && GetObject(bitmap, sizeof info, &info) != 0 && info.bmWidth == 640 &&
                  info.bmHeight == 480 && info.bmBitsPixel == 32;
  if (bitmap != nullptr)
    DeleteObject(bitmap);
  return ok;
}

// A real hit makes fresh buffers of about the bitmap's size and lets them go,
// and the allocator gives those pages back, so every hit touches fresh pages.
// The hit and each of its parts start from such a heap here too; otherwise a
// row repeated in a loop would reuse the last iteration's pages.
void FreshHeap(benchmark::State& state) {
  state.PauseTiming();
  malloc_trim(0);
  state.ResumeTiming();
}

// The primary thumbnail through the cache: a hit when the entry is there.
void BM_PrimaryImageCacheHit(benchmark::State& state) {
  Road* road = TheRoad(state);
  if (!road)
    return;
  road->UseDatabase();
  if (!IsThumbnail(road->forwarded->GetPrimaryPatientImage("42", FALSE, tqFullColor, road->cache))) {
    state.SkipWithError("the first fetch gave no thumbnail");
    return;
  }
  const size_t packets = road->relay->Log().size();
  for (auto _ : state) {
    FreshHeap(state);
    if (!IsThumbnail(road->forwarded->GetPrimaryPatientImage("42", FALSE, tqFullColor, road->cache))) {
      state.SkipWithError("a hit gave no thumbnail");
      break;
    }
  }
  if (road->relay->Log().size() != packets)
    state.SkipWithError("a hit reached the relay");
}
BENCHMARK(BM_PrimaryImageCacheHit)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same call with the entry removed first: a miss that fetches the
// patient and its thumbnail over the road and writes the entry.
void BM_PrimaryImageCacheMiss(benchmark::State& state) {
  Road* road = TheRoad(state);
  if (!road)
    return;
  road->UseDatabase();
  const std::string entry = road->cache + "/42_-2_1.dat";
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ignored;
    std::filesystem::remove(entry, ignored);
    state.ResumeTiming();
    if (!IsThumbnail(road->forwarded->GetPrimaryPatientImage("42", FALSE, tqFullColor, road->cache))) {
      state.SkipWithError("a miss gave no thumbnail");
      break;
    }
  }
}
BENCHMARK(BM_PrimaryImageCacheMiss)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A hit's parts, each timed alone per iteration from a fresh heap: the
// caching switch (a database read), reading the entry, decrypting it,
// unpacking the bitmap.
void BM_CacheHitParts(benchmark::State& state) {
  Road* road = TheRoad(state);
  if (!road)
    return;
  road->UseDatabase();
  const std::string entry = road->cache + "/42_-2_1.dat";
  if (!IsThumbnail(road->forwarded->GetPrimaryPatientImage("42", FALSE, tqFullColor, road->cache)) ||
      !std::filesystem::exists(entry)) {
    state.SkipWithError("no cache entry");
    return;
  }
  const std::unique_ptr<ZqAES> aes = CreateImageCacheAES();
  double switchUs = 0, readUs = 0, decryptUs = 0, unpackUs = 0;
  const auto since = [](Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
  };
  for (auto _ : state) {
    FreshHeap(state);
    auto start = Clock::now();
    CSharedPropManager manager;
    manager.SetConnection(ZqAdo::GetGlobalConnection().GetConnection());
    benchmark::DoNotOptimize(manager.GetRemotePropertyInt("DisableMirrorCaching", 0, 0, "<None>", true));
    switchUs += since(start);

    FreshHeap(state);
    start = Clock::now();
    std::ifstream file(entry, std::ios::binary | std::ios::ate);
    std::vector<char> bytes(static_cast<size_t>(file.tellg()));
    file.seekg(0);
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    readUs += since(start);

    FreshHeap(state);
    start = Clock::now();
    VARIANT plain{};
    aes->DecryptBytes(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), &plain);
    decryptUs += since(start);

    FreshHeap(state);
    start = Clock::now();
    const BYTE* data = nullptr;
    SafeArrayAccessData(plain.parray, reinterpret_cast<void**>(const_cast<BYTE**>(&data)));
    const size_t length = plain.parray->rgsabound[0].cElements;
    HBITMAP bitmap = UnpackBitmap(nullptr, data, length);
    SafeArrayUnaccessData(plain.parray);
    unpackUs += since(start);
    VariantClear(&plain);
    if (!IsThumbnail(bitmap)) {
      state.SkipWithError("the entry does not unpack");
      break;
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["switch_us"] = switchUs / n;
  state.counters["read_us"] = readUs / n;
  state.counters["decrypt_us"] = decryptUs / n;
  state.counters["unpack_us"] = unpackUs / n;
}
BENCHMARK(BM_CacheHitParts)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_GetPatient(benchmark::State& state, bool forwarded) {
  Road* road = TheRoad(state);
  if (!road)
    return;
  IZqCanfieldLinkApp& app = forwarded ? *road->forwarded : *road->direct;
  for (auto _ : state) {
    const boost::shared_ptr<IZqCanfieldLinkPatient> patient = app.GetPatient("42", FALSE);
    if (!patient) {
      state.SkipWithError("no patient 42");
      break;
    }
  }
}
BENCHMARK_CAPTURE(BM_GetPatient, Forwarded, true)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_GetPatient, Direct, false)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_LoadThumbnail(benchmark::State& state, bool forwarded) {
  Road* road = TheRoad(state);
  if (!road)
    return;
  const boost::shared_ptr<IZqCanfieldLinkPatient> patient =
      (forwarded ? road->forwarded : road->direct)->GetPatient("42", FALSE);
  if (!patient) {
    state.SkipWithError("no patient 42");
    return;
  }
  for (auto _ : state) {
    if (!IsThumbnail(patient->LoadThumbnail(0, tqFullColor))) {
      state.SkipWithError("no thumbnail");
      break;
    }
  }
}
BENCHMARK_CAPTURE(BM_LoadThumbnail, Forwarded, true)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_LoadThumbnail, Direct, false)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The smallest forwarded call: the road's own cost per call.
void BM_GetLegacySettingForwarded(benchmark::State& state) {
  Road* road = TheRoad(state);
  if (!road)
    return;
  for (auto _ : state)
    benchmark::DoNotOptimize(road->forwarded->GetIsLegacy());
}
BENCHMARK(BM_GetLegacySettingForwarded)->UseRealTime()->Unit(benchmark::kMicrosecond);

// A packet written and read back as the two ends do: the SOAP text into a
// compressed packet, the packet parsed, and its body inflated and loaded a
// piece at a time, as both the worker and the call client load what they
// receive (neither call carries a file's bytes, so nothing is spooled).
SoapCallInfo ThroughPacket(const std::string& soap) {
  const CVirtualChannelPacket written("0123456789abcdef0123456789abcdef", soap, TRUE);
  const std::string bytes = written.head + written.body;
  const CVirtualChannelPacket read(bytes.data(), static_cast<int>(bytes.size()));
  const ZqVirtualChannel::SoapDecodedBody decoded = ZqVirtualChannel::DecodeSoapBody(
      read.body, {.maxTextLength = ZqVirtualChannel::kMaxPacketLength - 1,
                  .fileElements = [](const std::string&, const std::string& name) { return name == "fileData"; }});
  if (!decoded.inPieces)
    throw std::runtime_error("the packet did not load in pieces");
  return ZqVirtualChannel::GetSoapCallInfo(decoded.document);
}

// The coding work of one forwarded call alone: the request written by the
// caller and read by the worker, the answer (made from the direct
// application's result) written by the worker, read by the caller and
// decoded into its typed value.
void BM_PacketsAlone(benchmark::State& state, bool thumbnail) {
  Road* road = TheRoad(state);
  if (!road)
    return;
  const boost::shared_ptr<IZqCanfieldLinkPatient> patient = road->direct->GetPatient("42", FALSE);
  HBITMAP bitmap = patient ? patient->LoadThumbnail(0, tqFullColor) : nullptr;
  if (!patient || !bitmap) {
    state.SkipWithError("no patient 42 or no thumbnail");
    return;
  }
  CCanfieldPatient record;
  record.ID = patient->GetID();
  record.LastName = patient->GetLastName();
  record.FirstName = patient->GetFirstName();
  record.SSN = patient->GetSSN();
  record.ThumbnailCount = patient->GetThumbnailCount();
  CZqVTSCListener listener;
  for (auto _ : state) {
    std::string answer;
    if (thumbnail) {
      ThroughPacket(BuildSoapEnvelope(CanfieldLinkStubNamespace, "ZqCanfieldPatient_LoadThumbnail", "wendmarkVersion",
                                      "0.0", "patientID", "42", "thumbnailIndex", "0", "quality", "1", nullptr));
      answer = BuildSoapEnvelope(CanfieldLinkStubNamespace, "LoadThumbnailResponse", "loadThumbnailResult",
                                 BitmapToBase64(bitmap).c_str(), nullptr);
    } else {
      ThroughPacket(BuildSoapEnvelope(CanfieldLinkStubNamespace, "ZqCanfieldApp_GetPatient", "wendmarkVersion", "0.0",
                                      "mirrorID", "42", "useLegacy", "false", nullptr));
      answer = BuildSoapEnvelope(CanfieldLinkStubNamespace, "GetPatientResponse", "getPatientResult",
                                 WritePatientRecordXml(record).c_str(), nullptr);
    }
    const SoapCallInfo info = ThroughPacket(answer);
    std::shared_ptr<void> value;
    listener.DecodeSoapMessage(value, info.name, info.parameters, nullptr);
    if (thumbnail && !IsThumbnail(Base64ToBitmap(*std::static_pointer_cast<std::string>(value)))) {
      state.SkipWithError("the answer does not decode to the thumbnail");
      break;
    }
    if (!thumbnail && std::static_pointer_cast<CCanfieldPatient>(value)->ID != "42") {
      state.SkipWithError("the answer does not decode to the patient");
      break;
    }
  }
  DeleteObject(bitmap);
}
BENCHMARK_CAPTURE(BM_PacketsAlone, GetPatient, false)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PacketsAlone, LoadThumbnail, true)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
