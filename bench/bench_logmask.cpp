// The log mask on the SOAP text of a patient save, of 0.4 KB, 4.4 KB and 64 KB, cut at the logged excerpt length and
// whole.
#include <benchmark/benchmark.h>

#include <string>

#include "libraries/errors/logmask.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"

namespace {

// A patient record with its SSN among the first fields, grown by notes to about size bytes once escaped into the
// SOAP text of its save request.
std::string SavePatientSoap(size_t size) {
  std::string patient =
      "<patient><ID>40817</ID><FirstName>Ada</FirstName><LastName>Lovelace-Byron</LastName>"
      "<SSN>123-45-6789</SSN><BirthDate>1815-12-10</BirthDate><City>London</City>";
  std::string soap;
  for (int note = 0;; ++note) {
    soap = BuildSoapEnvelope(CanfieldLinkStubNamespace, "ZqCanfieldPatient_SavePatient", "patientInformation",
                             (patient + "</patient>").c_str(), nullptr);
    if (soap.size() >= size)
      return soap;
    patient += "<Note n=\"" + std::to_string(note) + "\">Seen on 2026-12-" + std::to_string(10 + note % 20) +
               " &amp; follow-up booked; x-ray &lt;ok&gt;.</Note>";
  }
}

void BM_MaskSoapText(benchmark::State& state) {
  const std::string soap = SavePatientSoap(static_cast<size_t>(state.range(0)));
  const size_t cut = state.range(1) ? kLoggedExcerptLength : std::string::npos;
  for (auto _ : state)
    benchmark::DoNotOptimize(MaskSsnForLog(soap, cut));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * soap.size()));
  state.counters["text_bytes"] = static_cast<double>(soap.size());
}

// Arguments: the text's size in bytes, and whether it is cut at the excerpt length (1) or masked whole (0).
BENCHMARK(BM_MaskSoapText)->ArgsProduct({{400, 4400, 64 << 10}, {1, 0}})->Unit(benchmark::kMicrosecond);

// A text with no markup at all, as many log arguments are.
void BM_MaskPlainText(benchmark::State& state) {
  const std::string text(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state)
    benchmark::DoNotOptimize(MaskSsnForLog(text, kLoggedExcerptLength));
}

BENCHMARK(BM_MaskPlainText)->Arg(40)->Arg(4400)->Unit(benchmark::kMicrosecond);

}  // namespace
