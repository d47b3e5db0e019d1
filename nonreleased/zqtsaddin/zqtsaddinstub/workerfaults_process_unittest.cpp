// Tests of the worker run as a process: a request that fails is answered with a SOAP fault and ends the worker.
#include <string>

#include <gtest/gtest.h>

#include "nonreleased/zqtsaddin/zqtsaddinstub/workerprocess_testing.h"

namespace {

using namespace WorkerProcessTesting;

TEST_F(WorkerProcessTest, FailureLineShowsTheSoapTextCut) {
  // The failure comes before decoding, so the line shows the previous
  // request's text, which must be cut: patient records travel in it.
  const std::string longSoap = kUnmatched + std::string(2000, ' ') + "<!--TAIL-->";
  const std::string corrupt =
      "POST / HTTP/1.1\nContent-Encoding: deflate\nContent-Length: 4\nX-ZqPacketID: c\nX-ZqVersion: 1.0.0.1\n\n!!!!";
  const RunResult result = Run(Request(longSoap, "0123456789abcdef0123456789abcdef") + corrupt +
                               Request(kUnmatched, "fedcba9876543210fedcba9876543210"));
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output.rfind("idle\r\n", 0), 0u) << result.output;
  EXPECT_TRUE(ParseWrittenPacket(result.output.substr(6)).complete) << result.output;
  EXPECT_NE(result.log.find("Exception in ZqTSAddinStub\r\n"), std::string::npos) << result.log;
  EXPECT_NE(result.log.find("\r\n\r\nSOAP XML:\r\n" + longSoap.substr(0, 512) + "\r\n"), std::string::npos)
      << result.log;
  EXPECT_EQ(result.log.find("TAIL"), std::string::npos);
  EXPECT_EQ(result.log.find(kInvalid), std::string::npos);
  // The decoder reports its failure to the channel log in the working folder.
  const std::string channelLog = FindInWorkingFolder("ZqWTSVirtualChannel*.log");
  ASSERT_FALSE(channelLog.empty());
  EXPECT_NE(ScratchFolder::Read(channelLog).find("Error: "), std::string::npos) << ScratchFolder::Read(channelLog);
}

struct FailingRequestCase {
  const char* name;
  std::string request;
  std::string faultString;  // how the fault's faultstring begins: the exception class and its message
};

class FailingRequestTest : public WorkerProcessTest, public testing::WithParamInterface<FailingRequestCase> {};

TEST_P(FailingRequestTest, IsAnsweredWithAFaultAndEndsTheWorker) {
  const FailingRequestCase& c = GetParam();
  // The request after the failing one is never read.
  const RunResult result = Run(c.request + Request(kUnmatched, "fedcba9876543210fedcba9876543210"));
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output.find("idle"), std::string::npos) << result.output;
  const CVirtualChannelPacket fault = ParseWrittenPacket(result.output);
  ASSERT_TRUE(fault.complete) << result.output;
  EXPECT_EQ(fault.headers.at("X-ZqPacketID"), "f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0");
  const std::string soap = ZqVirtualChannel::DecodeAndDecompressSoapCall(fault.body);
  EXPECT_NE(soap.find("<faultcode>soap:Server</faultcode>"), std::string::npos) << soap;
  EXPECT_NE(soap.find(std::string("<faultstring>") + c.faultString), std::string::npos) << soap;
  // The catch site by file name only: no build path reaches the peer.
  EXPECT_NE(soap.find("<faultactor>zqtsaddinstub.cpp line "), std::string::npos) << soap;
  EXPECT_NE(result.log.find("Exception in ZqTSAddinStub\r\n"), std::string::npos) << result.log;
  EXPECT_EQ(result.log.find(kInvalid), std::string::npos) << result.log;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailingRequestTest,
    testing::Values(
        FailingRequestCase{"CorruptDeflatedBody", Head("deflate", 4) + "!!!!",
                           "CZqException: Compressed payload of 3 bytes is shorter than its 8-byte header"},
        // The abort packet's plain body read as a deflated one: its first four
        // bytes claim gigabytes, which are refused before anything is allocated.
        FailingRequestCase{"AbortBodyAsDeflatedBody", Head("deflate", 13) + "AbortSoapCall",
                           "CZqException: Compressed payload claims 3039541761 compressed bytes but carries 4"},
        FailingRequestCase{"DeflatedSoapNotWellFormed",
                           Head("deflate", ZqVirtualChannel::CompressAndEncodeSoapCall("<a><b></a>").size()) +
                               ZqVirtualChannel::CompressAndEncodeSoapCall("<a><b></a>"),
                           "CZqException: " + std::string(kNotLoaded)},
        // Only "deflate" exactly is decoded; the base64 text is then no XML.
        FailingRequestCase{"EncodingInOtherLetterCase",
                           Head("DEFLATE", ZqVirtualChannel::CompressAndEncodeSoapCall(kUnmatched).size()) +
                               ZqVirtualChannel::CompressAndEncodeSoapCall(kUnmatched),
                           "CZqException: " + std::string(kNotLoaded)},
        // Well-formed, but without a method element to read.
        FailingRequestCase{"EmptyBody",
                           Head("deflate", ZqVirtualChannel::CompressAndEncodeSoapCall(kEmptyBody).size()) +
                               ZqVirtualChannel::CompressAndEncodeSoapCall(kEmptyBody),
                           "_com_error: COM ERROR -2147467261: "},
        FailingRequestCase{"NotXml", Head("none", 9) + "<a><b></a", "CZqException: " + std::string(kNotLoaded)},
        // Over the cap on a request's SOAP text: refused before anything is
        // kept or inflated.
        FailingRequestCase{"BodyLongerThanARequestMayCarry", Head("none", kMaxRequestBodyLength + 1) + "<a/>",
                           "CZqException: The request body of " + std::to_string(kMaxRequestBodyLength + 1) +
                               " bytes is longer than the " + std::to_string(kMaxRequestBodyLength) +
                               " bytes a request may carry"},
        FailingRequestCase{"ClaimedTextLongerThanARequestMayCarry", DeflatedRequestClaiming(kMaxRequestSoapLength + 1),
                           "CZqException: Compressed payload claims a SOAP text of " +
                               std::to_string(kMaxRequestSoapLength + 1) + " bytes, more than the " +
                               std::to_string(kMaxRequestSoapLength) + " bytes allowed"},
        // Every request needs its version header, whatever its method.
        FailingRequestCase{
            "MissingVersion",
            "POST / HTTP/1.1\nContent-Encoding: none\nContent-Length: " + std::to_string(kCheckWord.size()) +
                "\nX-ZqPacketID: f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0\n\n" + kCheckWord,
            "CZqException: Invalid version string: \n"}),
    [](const testing::TestParamInfo<FailingRequestCase>& info) { return std::string(info.param.name); });

}  // namespace
