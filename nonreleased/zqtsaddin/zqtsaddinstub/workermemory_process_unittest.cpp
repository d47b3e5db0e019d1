// Tests of the worker run as a process: a request's peak memory stays within four times its text.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nonreleased/zqtsaddin/zqtsaddinstub/workerprocess_testing.h"

namespace {

using namespace WorkerProcessTesting;

// A request's peak memory is at most four times its SOAP text (or, when it is
// refused before its text is made, its body) plus a fixed amount for the
// program itself.
struct MemoryInput {
  std::string request;
  size_t basis;         // the SOAP text's length, or the body's when refused
  bool answeredByIdle;  // else by a fault
};

struct MemoryCase {
  const char* name;
  MemoryInput (*make)();  // made when the test runs: the inputs are large
};

// The program alone peaks at about 34 MB; on a loaded machine more of its
// libraries' pages are resident when it is measured, so the bound leaves room.
constexpr size_t kFixedBytes = 48u << 20;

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

class MemoryTest : public WorkerProcessTest, public testing::WithParamInterface<MemoryCase> {};

TEST_P(MemoryTest, PeakStaysUnderFourTimesTheText) {
#if ZQ_ADDRESS_SANITIZER || ZQ_THREAD_SANITIZER
  GTEST_SKIP() << "the sanitizer's own memory hides the worker's";
#endif
  const MemoryInput input = GetParam().make();
  const RunResult result = Run(input.request);
  EXPECT_EQ(result.exitCode, 0);
  if (input.answeredByIdle) {
    EXPECT_EQ(result.output, "idle\r\n");
  } else {
    EXPECT_NE(result.output.find("X-ZqPacketID: f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0"), std::string::npos);
  }
  EXPECT_LE(result.peakBytes, 4 * input.basis + kFixedBytes) << "basis " << input.basis;
}

INSTANTIATE_TEST_SUITE_P(Cases, MemoryTest,
                         testing::Values(MemoryCase{"EuroSignsThreeBytesEachInUtf8", EuroSigns},
                                         MemoryCase{"HeaderClaimsTheLongestText", HeaderClaimingTheLongestText},
                                         MemoryCase{"ClaimOverTheCapIsRefusedBeforeInflating", ClaimOverTheCap}),
                         [](const testing::TestParamInfo<MemoryCase>& info) { return std::string(info.param.name); });
}  // namespace
