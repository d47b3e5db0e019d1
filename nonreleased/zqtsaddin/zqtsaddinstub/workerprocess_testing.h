// The worker's process tests' common ground: requests as the add-in sends them, the worker run in a scratch folder, its
// answers read back.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "libraries/zqdatautilitieslib/base64.h"
#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"
#include "libraries/zqwtsvirtualchannelutilslib/virtualchannelpacket.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/zqtsaddinstubutils.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/process/processrunner_testing.h"
#include "platform/process/sanitizers_testing.h"

namespace WorkerProcessTesting {

inline const char kFailedLength[] = "Failed to get HTTP content length";
inline const char kReaderException[] = "Exception reading data from standard input";
inline const char kInvalid[] = "Invalid request. Terminating stub.";
inline const char kNotLoaded[] = "The document could not be loaded; please verify this is valid XML. Reason: ";

// A request whose method matches no handler (its letter case differs).
inline const std::string kUnmatched =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<soap:Envelope "
    "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\r\n  <soap:Body>\r\n    <openDocument "
    "xmlns=\"https://www.pelmora.com/unmanaged.zqwordprocessorstub\">\r\n<documentFilePath>C:\\a.doc</"
    "documentFilePath>\r\n    "
    "</openDocument>\r\n  </soap:Body>\r\n</soap:Envelope>";

inline const std::string kEmptyBody =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<soap:Envelope "
    "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\r\n  <soap:Body>\r\n  </soap:Body>\r\n</soap:Envelope>";

inline const std::string kCheckWord =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<soap:Envelope "
    "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\r\n  <soap:Body>\r\n    <CheckMSWordInstalled "
    "xmlns=\"https://www.pelmora.com/unmanaged.zqwordprocessorstub\" />\r\n  </soap:Body>\r\n</soap:Envelope>";

void WriteFile(const std::string& path, const std::string& text);

// One request as the add-in sends it, optionally with "\r\n" head lines.
std::string Request(const std::string& soap, const std::string& packetId, bool crlf = false);

// A Word request as the calling side writes it: the method and its name/value pairs.
template <class... Pairs>
std::string WordRequest(const std::string& packetId, const char* method, Pairs... pairs) {
  return Request(BuildSoapEnvelope(WordProcessorStubNamespace, method, pairs..., nullptr), packetId);
}

// A packet head with the test's fixed packet id "f0f0...".
std::string Head(const std::string& encoding, size_t length);

// A deflated request whose payload claims a text of textLength bytes over
// enough compressed bytes to make the claim plausible.
std::string DeflatedRequestClaiming(size_t textLength);

std::string Base64Of(const std::string& bytes);

// The Word stand-in's document file holding text.
std::string StandInDocumentOf(const std::string& text);

// The packet the worker wrote, its head's text-mode line ends undone; the
// text must hold exactly one packet and its closing line end.
CVirtualChannelPacket ParseWrittenPacket(const std::string& written);

// What the worker wrote, in order: "idle" for each idle line, and for each
// packet "<packet id>|<SOAP text>"; "<garbage>" where neither can be read.
std::vector<std::string> Outputs(const std::string& written);

// How many times text occurs in where, without overlaps.
inline size_t Occurrences(const std::string& where, const std::string& text) {
  size_t count = 0;
  for (size_t at = where.find(text); at != std::string::npos; at = where.find(text, at + text.size()))
    ++count;
  return count;
}

// One child of an answer's method element, or "<missing>".
std::string Value(const std::string& soap, const std::string& name);

struct RunOptions {
  const char* program = ZQ_STUB_PROGRAM;
  bool closeInput = false;        // no standard input at all
  bool outputReaderGone = false;  // standard output is a pipe nobody reads
  bool limitAddressSpace = false;
  // A limit on the size of each file it writes (RLIMIT_FSIZE), with SIGXFSZ
  // at its default disposition; 0: none.
  uint64_t fileSizeLimit = 0;
  std::string pathPrefix;  // a folder put first on PATH
  // Set: standard input is a pipe that holds the input and stays open, and
  // the signal goes to the worker once signalWhen, which waits with a bound
  // for the moment the test names, returns true.
  int signal = 0;
  std::function<bool(ZqTesting::ChildProcess& worker)> signalWhen;
  // How long the worker may run before it is killed and the test fails, given
  // for the plain build: Run widens it for the build (ZqTesting::BoundForBuild).
  int64_t boundMilliseconds = 120000;
};

struct RunResult {
  int exitCode = -1;  // or minus the signal that ended it
  std::string output;
  std::string errors;  // standard error
  std::string log;
  std::string logPath;
  size_t peakBytes = 0;                  // the worker's peak resident memory
  int64_t afterSignalMilliseconds = -1;  // from the signal to the worker's end, when signalled
};

// Runs the worker with TMPDIR set to a fresh folder of its own.
class WorkerProcessTest : public testing::Test {
 protected:
  // A private folder a test closed must be open again for the clean-up.
  void TearDown() override;

  std::string PrivateFolder() const { return tmpdir + "/zq-" + std::to_string(geteuid()); }
  std::string WorkingFolder() const { return PrivateFolder() + "/ZqTSAddin"; }
  std::string AppDataFolder() const { return tmpdir + "/data"; }
  std::string ConfigFolder() const { return tmpdir + "/config"; }

  RunResult Run(const std::string& input, const RunOptions& options = RunOptions());

  // The path of a file in the working folder whose name matches pattern, or empty.
  std::string FindInWorkingFolder(const std::string& pattern) const;
  // The files a request left in the private temporary folder, the worker's own folder aside.
  std::vector<std::string> LeftFiles() const;
  // The same with their paths, in every folder below it (ZqTemp's too).
  std::vector<std::string> LeftFilesDeep() const;

  ScratchFolder scratch;
  const std::string tmpdir = scratch.Path();
};

// The worker with the Word stand-in registered for the user alone, as a
// scenario file and a journal file in the scratch folder.
class WordProcessTest : public WorkerProcessTest {
 protected:
  void RegisterWord(const std::string& scenario = std::string());
  std::string JournalPath() const { return tmpdir + "/journal.txt"; }
  std::string Journal() const { return ScratchFolder::Read(JournalPath()); }
};

}  // namespace WorkerProcessTesting
