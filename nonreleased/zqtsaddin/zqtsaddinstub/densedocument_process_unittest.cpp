// The worker run as a process on element-dense requests: refused or served, its peak memory bounded by the text.
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "nonreleased/zqtsaddin/zqtsaddinstub/workerprocess_testing.h"
#include "platform/msxml/xmldomdocument.h"

namespace {

using namespace WorkerProcessTesting;

// The SOAP text of the one packet the worker wrote, or empty.
std::string WrittenSoap(const std::string& written) {
  const CVirtualChannelPacket packet = ParseWrittenPacket(written);
  return packet.complete ? ZqVirtualChannel::DecodeAndDecompressSoapCall(packet.body) : std::string();
}

// A request whose method no handler takes (its letter case differs), so a
// request that loads is answered by "idle" alone; its parameter holds count
// tiny elements.
std::string DenseSoap(size_t count) {
  std::string soap =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
      "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><openDocument "
      "xmlns=\"https://www.pelmora.com/unmanaged.zqwordprocessorstub\"><documentFilePath>";
  soap.reserve(soap.size() + 8 * count + 100);
  for (size_t i = 0; i < count; ++i)
    soap += "<a>x</a>";
  return soap + "</documentFilePath></openDocument></soap:Body></soap:Envelope>";
}

// The program's own memory; beside it a load holds at most four times the
// text and kXmlDomMaxNodes nodes of at most this many bytes each. A served
// request whose parameter holds elements has that parameter's markup made
// from a copy of its nodes, so up to twice the nodes.
constexpr size_t kProgramBytes = 32u << 20;
constexpr size_t kBytesPerNode = 256;

struct DenseCase {
  const char* name;
  size_t elements;
  bool served;  // else refused with the load error
};

class DenseRequestTest : public WorkerProcessTest, public testing::WithParamInterface<DenseCase> {};

TEST_P(DenseRequestTest, IsServedOrRefusedWithinFourTimesTheTextAndTheNodeCap) {
#if ZQ_ADDRESS_SANITIZER || ZQ_THREAD_SANITIZER
  GTEST_SKIP() << "the sanitizer's own memory hides the worker's";
#endif
  const DenseCase& c = GetParam();
  size_t textLength = 0;
  std::string request;
  {
    const std::string soap = DenseSoap(c.elements);
    textLength = soap.size();
    request = Request(soap, "f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0");
  }
  RunOptions options;
  options.boundMilliseconds = 300000;  // loading millions of elements takes a while in a debug build
  const RunResult result = Run(request, options);
  EXPECT_EQ(result.exitCode, 0);
  if (c.served) {
    EXPECT_EQ(result.output, "idle\r\n");
  } else {
    EXPECT_NE(result.output.find("X-ZqPacketID: f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0"), std::string::npos);
    EXPECT_EQ(result.output.find("idle"), std::string::npos);
    EXPECT_NE(WrittenSoap(result.output).find("The document holds more than 1000000 nodes."), std::string::npos);
  }
  const size_t bound = 4 * textLength + kProgramBytes + (c.served ? 2 : 1) * kXmlDomMaxNodes * kBytesPerNode;
  EXPECT_LE(result.peakBytes, bound) << "text " << textLength;
  std::printf("%s: %zu elements, text %zu bytes, peak %zu bytes (bound %zu)\n", c.name, c.elements, textLength,
              result.peakBytes, bound);
}

INSTANTIATE_TEST_SUITE_P(Cases, DenseRequestTest,
                         testing::Values(DenseCase{"JustUnderTheCap", (kXmlDomMaxNodes - 20) / 2, true},
                                         DenseCase{"OneMillionElements", 1'000'000, false},
                                         DenseCase{"ThreeMillionElements", 3'000'000, false}),
                         [](const testing::TestParamInfo<DenseCase>& info) { return std::string(info.param.name); });

}  // namespace
