// Tests of the worker run as a process: a request's peak memory stays within four times its text plus a fixed amount.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "nonreleased/zqtsaddin/zqtsaddinstub/workerprocess_testing.h"

namespace {

using namespace WorkerProcessTesting;

// The program alone peaks at about 34 MB; on a loaded machine more of its
// libraries' pages are resident when it is measured, so the bound leaves room.
constexpr size_t kFixedBytes = 48u << 20;
// A patient saved at the request cap may also hold its record's texts in the
// imaging application's edit and saved copies.
constexpr size_t kSaveFixedBytes = 200'000'000;

// A request's peak memory over the worker's whole life is at most four times
// its SOAP text (or, when it is refused before its text is made, its body)
// plus a fixed amount for the program itself.
struct MemoryInput {
  std::string request;
  size_t basis;         // the SOAP text's length, or the body's when refused
  bool answeredByIdle;  // else by an answer holding answerText, or a fault
  size_t fixedBytes = kFixedBytes;
  const char* answerText = nullptr;
  const char* imagingScenario = nullptr;  // the imaging stand-in's, registered when set
};

struct MemoryCase {
  const char* name;
  MemoryInput (*make)();  // made when the test runs: the inputs are large
};

// A request of a method the worker does not serve, so that only reading it costs.
std::string UnservedRequest(const std::string& parameterText) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
         "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><Unserved xmlns=\"urn:m\"><data>" +
         parameterText + "</data></Unserved></soap:Body></soap:Envelope>";
}

std::string DeflatedRequestOfPayload(const std::string& payload) {
  const std::string body = CBase64::Encode(reinterpret_cast<const BYTE*>(payload.data()), payload.size(), false);
  return Head("deflate", body.size()) + body;
}

MemoryInput EuroSigns() {
  // Each 0x80 byte is three bytes of UTF-8 inside the parser.
  const std::string soap = UnservedRequest(std::string(64u << 20, '\x80'));
  const std::string body = ZqVirtualChannel::CompressAndEncodeSoapCall(soap);
  return {Head("deflate", body.size()) + body, soap.size(), true};
}

MemoryInput HeaderClaimingTheLongestText() {
  // A small real text whose compressed bytes make the claim plausible.
  std::mt19937 random(15);
  std::string letters(600 * 1024, 'a');
  for (char& c : letters)
    c = static_cast<char>('a' + random() % 26);
  const std::string soap = UnservedRequest(letters);
  const std::vector<BYTE> decoded = CBase64::Decode(ZqVirtualChannel::CompressAndEncodeSoapCall(soap));
  std::string payload(decoded.begin(), decoded.end());
  const uint32_t u = static_cast<uint32_t>(kMaxRequestSoapLength + 1);
  payload.replace(4, 4,
                  std::string{static_cast<char>(u), static_cast<char>(u >> 8), static_cast<char>(u >> 16),
                              static_cast<char>(u >> 24)});
  return {DeflatedRequestOfPayload(payload), soap.size(), true};
}

MemoryInput ClaimOverTheCap() {
  const std::string request = DeflatedRequestClaiming(kMaxRequestSoapLength + 1);
  return {request, request.size(), false};
}

// A save of patient 42 whose last name fills the request up to its cap with
// characters drawn from alphabet.
MemoryInput SavePatientAtTheCap(const std::string& alphabet) {
  auto soapOf = [](const std::string& lastName) {
    const std::string patient =
        "<patient><ID>42</ID><LastName>" + lastName + "</LastName><SSN>731-94-0286</SSN></patient>";
    return BuildSoapEnvelope(CanfieldLinkStubNamespace, "ZqCanfieldPatient_SavePatient", "wendmarkVersion", "7.2",
                             "patientInformation", patient.c_str(), nullptr);
  };
  // The margin keeps the text, its terminating zero included, within the cap.
  std::string name(kMaxRequestSoapLength - soapOf("").size() - 64, '\0');
  std::mt19937 random(41);
  for (char& c : name)
    c = alphabet[random() % alphabet.size()];
  const std::string soap = soapOf(name);
  MemoryInput input{Request(soap, "f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0"),
                    soap.size(),
                    false,
                    kSaveFixedBytes,
                    "<savePatientResult>true</savePatientResult>",
                    "readyKinds=1\npatient=42\nlastName=Doe\nssn=123-45-6789\n"};
  return input;
}

// The 96 letters 0xA0-0xFF, two bytes each in UTF-8 inside the parser, and
// the printable ASCII characters; none of them is escaped in the request.
std::string Alphabet(int first, int last) {
  std::string alphabet;
  for (int c = first; c <= last; ++c)
    if (std::string_view("<>&\"'").find(static_cast<char>(c)) == std::string_view::npos)
      alphabet += static_cast<char>(c);
  return alphabet;
}

MemoryInput SavePatientBeyondAsciiAtTheCap() { return SavePatientAtTheCap(Alphabet(0xA0, 0xFF)); }
MemoryInput SavePatientAsciiAtTheCap() { return SavePatientAtTheCap(Alphabet(0x20, 0x7E)); }

class MemoryTest : public WorkerProcessTest, public testing::WithParamInterface<MemoryCase> {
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
};

TEST_P(MemoryTest, PeakStaysUnderFourTimesTheText) {
#if ZQ_ADDRESS_SANITIZER || ZQ_THREAD_SANITIZER
  GTEST_SKIP() << "the sanitizer's own memory hides the worker's";
#endif
  const MemoryInput input = GetParam().make();
  if (input.imagingScenario != nullptr)
    RegisterImaging(input.imagingScenario);
  RunOptions options;
  options.boundMilliseconds = 300000;
  const RunResult result = Run(input.request, options);
  EXPECT_EQ(result.exitCode, 0);
  if (input.answeredByIdle) {
    EXPECT_EQ(result.output, "idle\r\n");
  } else if (input.answerText != nullptr) {
    const std::vector<std::string> outputs = Outputs(result.output);
    ASSERT_EQ(outputs.size(), 2u) << result.output.substr(0, 2000);
    EXPECT_NE(outputs[0].find(input.answerText), std::string::npos) << outputs[0].substr(0, 2000);
  } else {
    EXPECT_NE(result.output.find("X-ZqPacketID: f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0"), std::string::npos);
  }
  if (input.imagingScenario != nullptr) {
    // The record was handed over and saved, not only answered.
    EXPECT_NE(ScratchFolder::Read(JournalPath()).find("Patient.Save call"), std::string::npos);
  }
  EXPECT_LE(result.peakBytes, 4 * input.basis + input.fixedBytes) << "basis " << input.basis;
}

INSTANTIATE_TEST_SUITE_P(Cases, MemoryTest,
                         testing::Values(MemoryCase{"EuroSignsThreeBytesEachInUtf8", EuroSigns},
                                         MemoryCase{"HeaderClaimsTheLongestText", HeaderClaimingTheLongestText},
                                         MemoryCase{"ClaimOverTheCapIsRefusedBeforeInflating", ClaimOverTheCap},
                                         MemoryCase{"SavePatientBeyondAsciiAtTheRequestCap",
                                                    SavePatientBeyondAsciiAtTheCap},
                                         MemoryCase{"SavePatientAsciiAtTheRequestCap", SavePatientAsciiAtTheCap}),
                         [](const testing::TestParamInfo<MemoryCase>& info) { return std::string(info.param.name); });
}  // namespace
