// Tests of the channel object over the scripted channel: calls, receive framing, faults, stream errors and shutdown.
#include "tools/zqwtsvirtualchannel/channelobject.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <regex>

#include "libraries/errors/logmask.h"
#include "libraries/errors/zqcatch.h"
#include "libraries/errors/zqexception_testing.h"
#include "libraries/logging/logfile.h"
#include "libraries/zqdatautilitieslib/base64.h"
#include "libraries/zqsystemutilitieslib/bitmaputils_testing.h"
#include "libraries/zqwendmarksharedlib/zqxmlutils.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapcallinfo.h"
#include "platform/channel/channel_testing.h"
#include "platform/clock/clock_testing.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/notifier/notifier.h"
#include "platform/notifier/notifier_testing.h"
#include "platform/progress/progress_testing.h"
#include "tools/zqwtsvirtualchannel/channellog.h"
#include "tools/zqwtsvirtualchannel/channellog_testing.h"
#include "tools/zqwtsvirtualchannel/channelpeer_testing.h"

namespace {

// The real decoder, counting its calls.
class CountingListener : public CZqVTSCListener {
 public:
  // Every decode is counted before it is handed to the real decoder, so tests can tell which
  // answers reached the listener and which were dropped or refused before decoding. For example,
  // faults and bad base64 leave the count unchanged.
  void DecodeSoapMessage(std::shared_ptr<void>& answer, const std::string& elementName,
                         const std::map<std::string, std::string>& parameters, const AnsweredCall* call) override {
    ++calls;
    CZqVTSCListener::DecodeSoapMessage(answer, elementName, parameters, call);
  }
  // Atomic because the channel thread increments it while the test thread reads it.
  std::atomic<int> calls{0};
};

// Runs in the scratch folder, where the channel log goes too.
class InScratchFolder {
 public:
  // Members initialise in declaration order, so scratch exists and previous holds the old path
  // before the body moves into the folder. The destructor body restores the path before scratch is
  // destroyed, so the folder is no longer current when it goes.
  InScratchFolder() : previous(std::filesystem::current_path()) { std::filesystem::current_path(scratch.Path()); }
  ~InScratchFolder() { std::filesystem::current_path(previous); }
  ScratchFolder scratch;

 private:
  std::filesystem::path previous;
};

// Each test gets a fresh channel over the scripted channel. The peer parses what the channel
// writes into requests, and tests script the answers through onRequest. channel is declared last,
// so even without TearDown it would be destroyed before the fake, listener and folder it uses.
class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The peer runs on the thread that writes, which is the channel thread, so requests is
    // guarded. onRequest is called after the guard is released, because scripts such as the split
    // test call Requests() from it and std::mutex is not recursive.
    fake.SetPeer([this](const std::string& bytes) {
      for (const PeerRequest& request : reader.Feed(bytes)) {
        {
          std::lock_guard<std::mutex> guard(requestsMutex);
          requests.push_back(request);
        }
        if (onRequest)
          onRequest(request);
      }
    });
    // Made after the fake's peer is set, so the channel sees the scripted channel when it opens on
    // the first submitted call.
    channel = std::make_unique<CZqWTSVirtualChannel>();
    // The post is asynchronous, but the window handles its messages in order, so the listener is
    // registered before any later submission is handled.
    channel->PostChannelMessage(WM_REGISTER_LISTENER, reinterpret_cast<WPARAM>(&listener));
  }
  // Reset first, so the channel thread ends and pending callers are released while the fake and
  // listener still exist.
  void TearDown() override { channel.reset(); }

  // A Word call that sent one file path.
  SoapCallResult Call(const char* method = "OpenDocument") {
    // The variadic parameters are name/value pairs ending in nullptr. The path is sent as
    // documentFilePath, which makes it a path the answer may write back to (see the file test).
    SoapCallResult result;
    channel->InvokeBlockingSoapCall(&result, WordProcessorStubNamespace, method, "documentFilePath", sentPath.c_str(),
                                    "documentBytes", "QUJD", nullptr);
    return result;
  }
  // A boolean answer comes back as an int: "true" gives 1, and "false" gives 0 in the
  // reverse-order test.
  static int IntOf(const SoapCallResult& result) { return *std::static_pointer_cast<int>(result.value); }

  // State read on the channel thread.
  template <typename T>
  T OnThread(const std::function<T(ChannelCore&)>& read) {
    // value is written on the channel thread, and RunOnChannelThread waits for it, so it is read
    // afterwards without a race. If the thread is gone, the default T{} is returned.
    T value{};
    channel->RunOnChannelThread([&](ChannelCore& core) { value = read(core); });
    return value;
  }

  // Returns a copy, so callers can iterate while the peer keeps appending.
  std::vector<PeerRequest> Requests() {
    std::lock_guard<std::mutex> guard(requestsMutex);
    return requests;
  }

  // Declared first because sentPath is built from its scratch folder.
  InScratchFolder folder;
  const std::string sentPath = folder.scratch / "sent.doc";
  ScopedNotifierRecording boxes;
  FakeProgressDialogs dialogs;
  // Time moves only when a test advances this clock, so the progress-dialog timers fire exactly
  // when a test chooses.
  ZqClock::ScopedManualClock clock;
  ScopedFakeVirtualChannel fake;
  CountingListener listener;
  PeerReader reader;
  std::mutex requestsMutex;
  std::vector<PeerRequest> requests;
  std::function<void(const PeerRequest&)> onRequest;
  std::unique_ptr<CZqWTSVirtualChannel> channel;
};

// A compressed answer packet for an OpenDocument call; its default "true" decodes to 1.
std::string OpenAnswer(const std::string& id, const char* value = "true") {
  return AnswerPacket(id, AnswerSoap("OpenDocumentResponse", {{"openDocumentResult", value}}));
}

// A first call opens the channel; a second reuses it with a fresh id.
TEST_F(ChannelTest, CallSendsItsEnvelopeAndGetsTheTypedAnswer) {
  onRequest = [&](const PeerRequest& r) { fake.Deliver(OpenAnswer(r.packetId)); };
  const SoapCallResult result = Call();
  EXPECT_EQ(IntOf(result), 1);
  EXPECT_EQ(result.aborted, 0);
  const auto sent = Requests();
  ASSERT_EQ(sent.size(), 1u);
  // 32 lower-case hex digits, the dash-less form of CreateGuidString.
  EXPECT_EQ(sent[0].packetId.size(), 32u);
  EXPECT_EQ(sent[0].packetId.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(sent[0].call.name, "OpenDocument");
  EXPECT_EQ(sent[0].call.parameters.at("documentFilePath"), sentPath);
  // The channel opened for the first submitted call, not at construction.
  EXPECT_EQ(fake.Opens(), 1);
  // The next call uses the open channel and a new id.
  EXPECT_EQ(IntOf(Call()), 1);
  EXPECT_EQ(fake.Opens(), 1);
  EXPECT_NE(Requests()[1].packetId, sent[0].packetId);

  // The channel log: a per-process name in the current folder, the user's alone.
  bool logFound = false;
  // The log sits in the current folder, which is the scratch folder here.
  for (const auto& entry : std::filesystem::directory_iterator(folder.scratch.Path())) {
    const std::string name = entry.path().filename().string();
    // "ZqWTSVirtualChannel." is 20 characters and ".log" is 4, so a length above 24 requires at
    // least one character between them.
    if (name.rfind("ZqWTSVirtualChannel.", 0) == 0 && name.size() > 24 && name.ends_with(".log")) {
      logFound = true;
      // Only the owner may read or write: any group or other bit fails the comparison.
      EXPECT_EQ(entry.status().permissions() & std::filesystem::perms::all,
                std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
  }
  EXPECT_TRUE(logFound);
}

// Each case scripts how an answer's bytes arrive and what the call then gives, including how many
// decodes it causes.
TEST_F(ChannelTest, ReceiveFraming) {
  struct Case {
    const char* name;
    std::function<std::vector<std::string>(const std::string& id)> pieces;
    std::string error;  // empty: the answer is int 1
    // Decodes the case causes; faults and undecodable bodies are refused before the listener.
    int listenerCalls;
  };
  auto whole = [](const std::string& text) { return std::vector<std::string>{text}; };
  // Without a packet id no call takes this packet, yet it is still decoded, and the listener
  // writes its file to sentPath. That is why its case counts 2 decodes.
  const std::string saveDocument =
      AnswerPacket("", AnswerSoap("SaveDocument", {{"filePath", sentPath}, {"fileData", "c2F2ZWQ="}}));  // "saved"
  // The "unknown id first" case counts one decode, so an answer whose id matches no call is
  // dropped undecoded.
  const Case cases[] = {
      {"whole", [&](const std::string& id) { return whole(OpenAnswer(id)); }, "", 1},
      {"trailing line feed", [&](const std::string& id) { return whole(OpenAnswer(id) + "\n"); }, "", 1},
      {"line feed in a piece of its own",
       [&](const std::string& id) {
         // The line feed arrives alone after a whole packet and must be skipped, not read as the
         // start of a head.
         return std::vector<std::string>{OpenAnswer(id), "\n"};
       },
       "", 1},
      {"unknown id first",
       [&](const std::string& id) { return whole(OpenAnswer("0123456789abcdef0123456789abcdef") + OpenAnswer(id)); },
       "", 1},
      {"id-less SaveDocument first", [&](const std::string& id) { return whole(saveDocument + OpenAnswer(id)); }, "",
       2},
      {"fault",
       [&](const std::string& id) {
         // Type, message, line and file come back in the caller's error text in the form the
         // expected text shows.
         return whole(AnswerPacket(id, BuildSoapFault("CZqException", "Word is gone", 12, "handler.cpp")));
       },
       "CZqException: Word is gone\n\t\t\t at handler.cpp line 12", 0},
      {"fault without faultactor",
       [&](const std::string& id) {
         // With no faultactor the text ends in "at " with nothing after it, and the type shown is
         // "Error".
         return whole(AnswerPacket(
             id,
             "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><soap:Fault>"
             "<faultstring>lost</faultstring></soap:Fault></soap:Body></soap:Envelope>"));
       },
       "Error: lost at ", 0},
      {"bad base64",
       [&](const std::string& id) {
         // The head is built for the raw body, so its length matches, but "!!!!" is not base64 and
         // decoding fails before the listener.
         return whole(CVirtualChannelPacket::FromBody(id, "!!!!", TRUE, "1.0.0.1").head + "!!!!");
       },
       "Error processing virtual channel message", 0},
      {"bad bool", [&](const std::string& id) { return whole(OpenAnswer(id, "True")); },
       "Unexpected bool XML string: True", 1},
  };
  // All cases share one channel, so each must leave no pending call and no stream error behind.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the file, so the SaveDocument write does not outlive the loop.
    std::filesystem::remove(sentPath);
    const int before = listener.calls;
    // Reassigned before each call; it captures c by reference from this iteration.
    onRequest = [&](const PeerRequest& r) {
      for (const std::string& piece : c.pieces(r.packetId))
        fake.Deliver(piece);
    };
    if (c.error.empty()) {
      EXPECT_EQ(IntOf(Call()), 1);
    } else {
      // ExceptionText runs the lambda and returns the text of what it throws.
      const std::string text = ExceptionText([&] { Call(); });
      EXPECT_NE(text.find(c.error), std::string::npos) << text;
    }
    EXPECT_EQ(listener.calls - before, c.listenerCalls);
    // Answered or failed, the call has left the pending-call map.
    EXPECT_EQ(OnThread<size_t>([](ChannelCore& core) { return core.PendingCallCount(); }), 0u);
  }
  EXPECT_EQ(ScratchFolder::Read(sentPath), "");  // cleared after the SaveDocument case
  EXPECT_EQ(fake.Opens(), 1);                    // none of it was a stream error
}

// Patient records travel in answers; the log lines that show an answer's body
// and SOAP text hide their social security numbers, even where the excerpt's
// cut falls inside one.
TEST_F(ChannelTest, LogShowsNoSocialSecurityNumberOfAnAnswer) {
  // Lines are compared from an offset taken before each call, so only that call's lines are
  // checked.
  ReopenChannelLogHere();
  const std::string ssn = "987-65-4321";
  // The filler goes into "note", ahead of "patient", so its length shifts where the SSN falls.
  const auto soapWith = [&](const std::string& filler, const std::string& patient) {
    return AnswerSoap("OpenDocumentResponse", {{"openDocumentResult", "true"}, {"note", filler}, {"patient", patient}});
  };
  // The record padded so that the SSN's first three digits are the last
  // characters of the excerpt.
  const auto straddling = [&](const std::string& patient) {
    // at is where the SSN starts without filler. A filler of kLoggedExcerptLength - 3 - at moves
    // the start to kLoggedExcerptLength - 3. For example, with an excerpt of 200 and at 150, the
    // filler is 47 characters, the SSN starts at 197, and characters 197 to 199 end the excerpt.
    const size_t at = soapWith("", patient).find(ssn);
    return soapWith(std::string(kLoggedExcerptLength - 3 - at, 'x'), patient);
  };
  // The record appears as markup, escaped once and escaped twice; masking must find the SSN
  // element in each form.
  const std::string markup = "<ID>4</ID><SSN>" + ssn + "</SSN>";
  const std::string escaped = "&lt;patient&gt;&lt;SSN&gt;" + ssn + "&lt;/SSN&gt;&lt;/patient&gt;";
  const std::string escapedTwice = "&amp;lt;SSN&amp;gt;" + ssn + "&amp;lt;/SSN&amp;gt;";
  // Each case's packet is built per call because it needs the call's packet id.
  const auto compressed = [](const std::string& soap) {
    return [soap](const std::string& id) { return AnswerPacket(id, soap); };
  };
  const struct {
    const char* name;
    std::function<std::string(const std::string& id)> packet;
    bool answered;  // false: the call fails on a body or text that does not decode
  } cases[] = {
      {"markup", compressed(soapWith("", markup)), true},
      {"escaped once", compressed(soapWith("", escaped)), true},
      {"escaped twice", compressed(soapWith("", escapedTwice)), true},
      {"straddling the cut", compressed(straddling(markup)), true},
      {"straddling the cut, escaped", compressed(straddling(escaped)), true},
      // Decoded whole: the text is logged before it fails to load.
      {"straddling the cut, a text that does not load",
       compressed(straddling(markup).substr(0, straddling(markup).find("</patient>"))), false},
      // The body itself is the text: its line and the decoder's failure line show it.
      {"straddling the cut, a body that is not compressed",
       [&](const std::string& id) {
         // The head is built for the uncompressed text, so the decoder fails on it and its failure
         // line quotes the text.
         const std::string text = straddling(markup);
         return CVirtualChannelPacket::FromBody(id, text, TRUE, "1.0.0.1").head + text;
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log's size before the call is where this case's lines begin.
    const size_t logged = ChannelLogText().size();
    onRequest = [&](const PeerRequest& r) { fake.Deliver(c.packet(r.packetId)); };
    if (c.answered)
      EXPECT_EQ(IntOf(Call()), 1);
    else
      EXPECT_NE(ExceptionText([&] { Call(); }).find("Error processing virtual channel message"), std::string::npos);
    const std::string log = ChannelLogText().substr(logged);
    // "***" must appear, proving the SSN was masked rather than merely missing from the lines.
    EXPECT_NE(log.find("***"), std::string::npos) << log;
    EXPECT_EQ(log.find(ssn), std::string::npos) << log;
    // Catches a partial SSN left at the excerpt's cut: an opener followed by the SSN's first
    // digit.
    for (const char* opener : {"SSN>", "SSN&gt;", "SSN&amp;gt;"})
      EXPECT_EQ(log.find(std::string(opener) + ssn.substr(0, 1)), std::string::npos) << log;
  }
}

// A peer's fault that quotes a patient record: the caller's error text holds
// it whole, the channel log's fault and failure lines show it masked.
TEST_F(ChannelTest, AFaultQuotingAPatientRecordIsLoggedMasked) {
  // The caller's text is checked whole; the log lines are checked masked.
  ReopenChannelLogHere();
  const std::string ssn = "987-65-4321";
  // The second record hides a false closing tag inside an attribute value, so masking must not end
  // at it.
  const std::string records[] = {
      "<patient><SSN>" + ssn + "</SSN></patient>",
      "<patient><SSN a=\"&gt;</SSN>\">" + ssn + "</SSN></patient>",
      "&lt;patient&gt;&lt;SSN&gt;" + ssn + "&lt;/SSN&gt;&lt;/patient&gt;",
  };
  for (const std::string& record : records) {
    SCOPED_TRACE(record);
    // The message quotes the record as a failed number parse would.
    const std::string message = "AsDouble invalid double '" + record + "'";
    const size_t logged = ChannelLogText().size();
    onRequest = [&](const PeerRequest& r) {
      fake.Deliver(AnswerPacket(r.packetId, BuildSoapFault("CZqException", message.c_str(), 12, "handler.cpp")));
    };
    const std::string text = ExceptionText([&] { Call(); });
    // The caller's error text is not masked; only the log is.
    EXPECT_NE(text.find(message), std::string::npos) << text;
    const std::string log = ChannelLogText().substr(logged);
    EXPECT_NE(log.find("SOAPFault: "), std::string::npos) << log;
    EXPECT_NE(log.find("Processing virtual channel message: "), std::string::npos) << log;
    EXPECT_NE(log.find("***"), std::string::npos) << log;
    EXPECT_EQ(log.find(ssn), std::string::npos) << log;
  }
  // A fault that a pending call takes is not reported in a box.
  EXPECT_TRUE(boxes.Calls().empty());
  // A fault that no call takes (no packet id, none pending) is reported in a
  // box, masked as well.
  const std::string fault = BuildSoapFault("CZqException", ("'" + records[0] + "'").c_str(), 12, "handler.cpp");
  // The id-less fault follows the call's answer in the same delivery. The call returns once its
  // answer is processed, before the fault is.
  onRequest = [&](const PeerRequest& r) { fake.Deliver(OpenAnswer(r.packetId) + AnswerPacket("", fault)); };
  EXPECT_EQ(IntOf(Call()), 1);
  // Its answer comes after the fault: the fault was processed when it returns.
  onRequest = [&](const PeerRequest& r) { fake.Deliver(OpenAnswer(r.packetId)); };
  // This answer is processed after the fault, in arrival order, so by the time the call returns
  // the box has been shown.
  EXPECT_EQ(IntOf(Call()), 1);
  const std::vector<MessageBoxCall> shown = boxes.Calls();
  ASSERT_EQ(shown.size(), 1u);
  // The box's copy of the fault text is masked too.
  EXPECT_NE(shown[0].text.find("'<patient><SSN>***</SSN></patient>'"), std::string::npos) << shown[0].text;
  EXPECT_EQ(shown[0].text.find(ssn), std::string::npos) << shown[0].text;
}

// Each call's answer arrives in two pieces, with the cut one byte later each time.
TEST_F(ChannelTest, PacketSplitAtEveryByteIsProcessedOnceWhenComplete) {
  std::string answer;
  onRequest = [&](const PeerRequest& r) {
    // Rebuilt for each call because the id changes. Its length stays the same, since every id is
    // 32 characters.
    answer = OpenAnswer(r.packetId) + "\n";
    // The k-th call, counting from 0, is cut after k bytes. Call 0 delivers an empty first piece.
    const size_t split = Requests().size() - 1;  // the k-th call is cut after k bytes
    fake.Deliver(answer.substr(0, split));
    fake.Deliver(answer.substr(split));
  };
  // One call per split point; each answer arrives in two pieces cut there.
  for (size_t k = 0;; ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(IntOf(Call()), 1);
    // The last call cuts at answer.size() - 1, leaving a one-byte second piece. That makes
    // answer.size() calls in all.
    if (k + 1 >= answer.size())
      break;
  }
  // One decode per call: no partial packet was ever decoded.
  EXPECT_EQ(listener.calls, static_cast<int>(answer.size()));
  // The trailing line feed of every answer was consumed too.
  EXPECT_EQ(OnThread<size_t>([](ChannelCore& core) { return core.BufferedBytes(); }), 0u);
}

// The resident size of this process, in bytes.
size_t Resident() {
  // VmRSS is given in kB. stoull skips the spaces after the colon, and the value is scaled to
  // bytes. 0 is returned if the line is absent.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0)
      return static_cast<size_t>(std::stoull(line.substr(6))) * 1024;
  }
  return 0;
}

// A head's length is only a claim: the buffer grows with the bytes that came,
// and the call fails once the peer goes without sending the rest.
TEST_F(ChannelTest, ClaimedLengthMakesNoRoomBeforeTheBytesCome) {
  // The head claims the largest packet, but only four body bytes follow.
  const std::string head =
      "POST / HTTP/1.1\nContent-Length: " + std::to_string(ZqVirtualChannel::kMaxPacketLength) + "\n\n";
  onRequest = [&](const PeerRequest&) { fake.Deliver(head + "abcd"); };
  const size_t before = Resident();
  // The call runs on its own thread because it stays blocked until the stream fails.
  auto call = std::async(std::launch::async, [&] { return ExceptionText([&] { Call(); }); });
  // Waits until the head and its four bytes are buffered.
  while (OnThread<size_t>([](ChannelCore& core) { return core.BufferedBytes(); }) < head.size() + 4)
    std::this_thread::yield();
  // The buffer stays under 1 MiB, however long the claim.
  EXPECT_LT(OnThread<size_t>([](ChannelCore& core) { return core.ReceiveCapacity(); }), size_t{1} << 20);
  const size_t after = Resident();
  // The process grew by less than 32 MiB, so the claimed length was never allocated.
  EXPECT_LT(after, before + (32u << 20)) << "resident grew by " << (after - before) << " bytes";
  EXPECT_EQ(call.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "waits for the rest";
  // The failed read ends the wait; the pending call fails with the stream error of the completed
  // read.
  fake.DeliverFailure(ERROR_BROKEN_PIPE);
  EXPECT_EQ(call.get(), "CZqWTSVirtualChannel: stream error 0x0000006d CZqWTSVirtualChannel::ReadOverlappedComplete");
}

// Bytes that barely compress.
std::string RandomBytes(size_t size, unsigned seed) {
  // A fixed seed makes the bytes repeat from run to run; each char keeps the low 8 bits of a draw.
  std::string bytes(size, '\0');
  std::mt19937 random(seed);
  for (char& byte : bytes)
    byte = static_cast<char>(random());
  return bytes;
}

std::string Base64Of(const std::string& bytes) {
  // false: no line breaks in the encoding.
  return CBase64::Encode(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), false);
}

// A long body leaves the receive buffer as it arrives, and its file is
// written whole once the packet is complete.
TEST_F(ChannelTest, LongBodyLeavesTheBufferAsItArrives) {
  // 1.5 times the spooling threshold of random bytes. Base64 adds a third, about 2 times the
  // threshold, which the assertion below checks.
  const std::string fileBytes = RandomBytes(3 * kMinSpooledBodyLength / 2, 1);
  const std::string saveDocument =
      AnswerPacket("", AnswerSoap("SaveDocument", {{"filePath", sentPath}, {"fileData", Base64Of(fileBytes)}}));
  ASSERT_GT(saveDocument.size(), 2 * kMinSpooledBodyLength);
  const size_t half = saveDocument.size() / 2;
  // Only the first half arrives for now.
  onRequest = [&](const PeerRequest&) { fake.Deliver(saveDocument.substr(0, half)); };
  // The call runs on its own thread because it blocks until the rest arrives.
  auto call = std::async(std::launch::async, [&] { return Call(); });
  // BufferedBytes counts spooled bytes too, so it reaches half even though the buffer stays small.
  while (OnThread<size_t>([](ChannelCore& core) { return core.BufferedBytes(); }) < half)
    std::this_thread::yield();
  // The arrived body was moved out of the buffer into the spool as it came.
  EXPECT_LT(OnThread<size_t>([](ChannelCore& core) { return core.ReceiveCapacity(); }), kMinSpooledBodyLength / 4);
  // The rest of the id-less SaveDocument, then the call's own answer, whose id is taken from the
  // sent request.
  fake.Deliver(saveDocument.substr(half) + "\n" + OpenAnswer(Requests().at(0).packetId));
  EXPECT_EQ(IntOf(call.get()), 1);
  EXPECT_EQ(ScratchFolder::Read(sentPath), fileBytes);
  // Both packets were decoded: the SaveDocument wrote the file, and the answer gave 1.
  EXPECT_EQ(listener.calls, 2);
  EXPECT_EQ(OnThread<size_t>([](ChannelCore& core) { return core.BufferedBytes(); }), 0u);
}

// The channel log lines written since offset, without their time and thread
// prefixes, from the body's first line on (reads are cut as they come), with
// the packet id replaced.
std::string LogLinesSince(const std::string& path, size_t offset, const std::string& packetId) {
  std::ifstream file(path, std::ios::binary);
  file.seekg(static_cast<std::streamoff>(offset));
  std::string lines;
  bool started = false;
  for (std::string line; std::getline(file, line);) {
    // Collection starts at the first decode line, which is the body's first line.
    const size_t at = line.find("DecodeAndDecompressing");
    started = started || at != std::string::npos;
    if (!started || line.find("Read ") != std::string::npos || line.find("Processing ") != std::string::npos)
      continue;
    // Strips the bracketed number, two tab-separated fields and ":\t" that start each line.
    line = std::regex_replace(line, std::regex(R"(^\[\d+\]\t\d+\t[^\t]*\t:\t)"), "");
    // The empty-id check also prevents an endless loop, since finding an empty string always
    // succeeds.
    for (size_t id = line.find(packetId); !packetId.empty() && id != std::string::npos; id = line.find(packetId))
      line.replace(id, packetId.size(), "<id>");
    lines += line + "\n";
  }
  return lines;
}

size_t LogSize(const std::string& path) {
  // A log not yet written counts as size 0, so lines are read from its start.
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : static_cast<size_t>(size);
}

// A body taken into a spool as it arrived gives the very outcome and log
// lines that the same body held in the buffer gives, whether it decodes or
// fails.
TEST_F(ChannelTest, SpooledBodyGivesTheOutcomeOfAHeldOne) {
  // Incompressible padding: the body spans several reads.
  const std::string pad = Base64Of(RandomBytes(48 * 1024, 2));
  // The random padding survives compression, so the body spans several reads.
  const std::string good = AnswerSoap("OpenDocumentResponse", {{"openDocumentResult", "true"}, {"documentPad", pad}});
  const std::string goodBody = ZqVirtualChannel::CompressAndEncodeSoapCall(good);
  // The payload of goodBody, changed and encoded again.
  auto repacked = [&](const std::function<void(std::vector<BYTE>&)>& change) {
    // The decoded payload of a good body, so single fields can be changed and re-encoded.
    std::vector<BYTE> payload = CBase64::Decode(goodBody);
    change(payload);
    return CBase64::Encode(payload.data(), payload.size(), false);
  };
  // Writes value little-endian at offset at. By the case names, offset 0 holds the count of
  // compressed bytes and offset 4 the text length.
  auto putUInt32 = [](std::vector<BYTE>& payload, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
      payload[at + i] = static_cast<BYTE>(value >> (8 * i));
  };
  // Reads the little-endian value that putUInt32 writes.
  auto getUInt32 = [](const std::vector<BYTE>& payload, size_t at) {
    return uint32_t{payload[at]} | uint32_t{payload[at + 1]} << 8 | uint32_t{payload[at + 2]} << 16 |
           uint32_t{payload[at + 3]} << 24;
  };
  struct Case {
    const char* name;
    std::string body;
    std::string outcome;  // "1", or a part of the error text
  };
  // Each body is sent once held and once spooled; the outcomes and log lines must match.
  const Case cases[] = {
      {"decodes", goodBody, "1"},
      {"truncated base64", goodBody.substr(0, goodBody.size() - 2), "Error -3 decompressing data"},
      {"corrupt zlib", repacked([](std::vector<BYTE>& p) { std::fill(p.begin() + 1000, p.begin() + 1100, 0xff); }),
       "decompressing data"},
      {"claimed text shorter than it is",
       repacked([&](std::vector<BYTE>& p) { putUInt32(p, 4, getUInt32(p, 4) - 100); }), "Error -5 decompressing data"},
      {"claimed more compressed bytes than carried",
       repacked([&](std::vector<BYTE>& p) { putUInt32(p, 0, getUInt32(p, 0) + 1); }), "compressed bytes but carries"},
      {"bad XML",
       ZqVirtualChannel::CompressAndEncodeSoapCall(good.substr(0, good.size() - 40)),  // cut inside the envelope
       "Error processing virtual channel message"},
  };
  // The channel log goes to this test's folder while it runs.
  CLogFile& log = *ChannelLog().GetFile();
  // Saved so the log goes back to its own path after the test.
  const std::string previousLog = log.GetFilePath();
  log.SetFilePath(folder.scratch / "channel.log");
  // A log not yet opened in this process gets its per-process name when it opens.
  log.Open();
  // Read after Open because opening gives the per-process name.
  const std::string logPath = log.GetFilePath();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string outcomes[2], lines[2];
    for (int spooled = 0; spooled < 2; ++spooled) {
      // SIZE_MAX means no body is ever spooled (held); 1 means every body is spooled.
      channel->RunOnChannelThread([&](ChannelCore& core) { core.minSpooledBodyLength = spooled ? 1 : SIZE_MAX; });
      std::string packetId;
      onRequest = [&](const PeerRequest& r) {
        packetId = r.packetId;
        fake.Deliver(CVirtualChannelPacket::FromBody(r.packetId, c.body, TRUE, "1.0.0.1").head + c.body);
      };
      const size_t logStart = LogSize(logPath);
      try {
        // "1" for an answer, otherwise the exception's message.
        outcomes[spooled] = std::to_string(IntOf(Call()));
      } catch (const CZqException& e) {
        // Other exception types escape and fail the test.
        outcomes[spooled] = e.message;
      }
      // An empty action queued behind the call's handling returns once the last lines are written.
      channel->RunOnChannelThread([](ChannelCore&) {});  // its last lines are written
      lines[spooled] = LogLinesSince(logPath, logStart, packetId);
    }
    EXPECT_NE(outcomes[0].find(c.outcome), std::string::npos) << outcomes[0];
    // Held and spooled must fail with identical texts.
    EXPECT_EQ(outcomes[1], outcomes[0]);
    EXPECT_EQ(lines[1], lines[0]);
    EXPECT_NE(lines[0].find("DecodeAndDecompressing"), std::string::npos);
  }
  // Restored because the fixture's channel outlives this loop only until TearDown, and other cases
  // assume the default.
  channel->RunOnChannelThread([](ChannelCore& core) { core.minSpooledBodyLength = kMinSpooledBodyLength; });
  log.SetFilePath(previousLog);
}

// Base64 of the packed form of a patterned bitmap.
std::string PackedBitmapBase64(int width, int height, int bitCount, bool lineBreaks = false) {
  // The bitmap is freed once packed; only its packed bytes are encoded.
  HBITMAP bitmap = MakePatternedBitmap(width, height, bitCount);
  const std::vector<BYTE> packed = PackedBitmapBytes(bitmap);
  DeleteObject(bitmap);
  return CBase64::Encode(packed.data(), packed.size(), lineBreaks);
}

// The images of an answer, each with its ids, quality and packed bitmap.
std::string DescribeImages(const std::shared_ptr<void>& value) {
  // A call answered without a value.
  if (value == nullptr)
    return "no value";
  std::string text;
  // The value must hold a vector of images; each gives one line.
  for (const CCanfieldPatientImage& image : *std::static_pointer_cast<std::vector<CCanfieldPatientImage>>(value)) {
    text += image.patientID + "|" + image.thumbnailID + "|" + std::to_string(image.quality) + "|";
    // An image without a bitmap gives "none", so a dropped bitmap is seen.
    if (image.GetBitmap() != nullptr) {
      const std::vector<BYTE> packed = PackedBitmapBytes(image.GetBitmap());
      text += CBase64::Encode(packed.data(), packed.size(), false);
    } else {
      text += "none";
    }
    text += "\n";
  }
  return text;
}

// An image list answer gives the images, or the error, that decoding its
// whole SOAP text and reading the result's text gives, whichever way the
// body arrives: its bitmaps are decoded as the list loads, and a list that
// does not load so is read from its text.
TEST_F(ChannelTest, ImageListAnswerGivesWhatItsTextGives) {
  // Two sizes and depths, one encoded with line breaks, so decoding is tried on both.
  const std::string bitmap24 = PackedBitmapBase64(5, 3, 24);
  const std::string bitmap8 = PackedBitmapBase64(4, 2, 8, true);  // with line breaks
  // A copy with its first byte changed to 2, for the "bad packed bitmap" case.
  std::vector<BYTE> version2 = CBase64::Decode(bitmap24);
  version2[0] = 2;
  // Elements are separated by line feeds, so text between children is present.
  auto image = [](const std::string& children) { return "<patientImage>\n" + children + "</patientImage>"; };
  auto full = [&](const std::string& id, const std::string& bitmap) {
    return image("<patientID>" + id + "</patientID>\n<thumbnailID>t" + id + "</thumbnailID>\n<quality>2</quality>\n" +
                 "<bitmap>" + bitmap + "</bitmap>\n");
  };
  auto list = [](const std::string& images) { return "<patientImages>\n" + images + "</patientImages>"; };
  // The list travels as escaped text inside the result element.
  auto escaped = [](const std::string& text) {
    return "<loadAllImagesResult>" + EscapeXml(text.c_str()) + "</loadAllImagesResult>\r\n";
  };
  struct Case {
    const char* name;
    std::string result;  // the method element's children
  };
  // Good, broken and odd lists; each case's reference outcome is computed below, not written out.
  const Case cases[] = {
      {"good", escaped(list(full("1", bitmap24) + full("2", bitmap8) + image("")))},
      {"truncated base64", escaped(list(full("1", bitmap24.substr(0, bitmap24.size() - 6)) + full("2", bitmap8)))},
      {"bad packed bitmap", escaped(list(full("1", CBase64::Encode(version2.data(), version2.size(), false))))},
      {"empty bitmaps", escaped(list(full("1", "") + image("<bitmap/>") + full("3", " \n ")))},
      {"many images, other fields",
       escaped(list(full("1", bitmap24) + "<other><Quality>7</Quality><BITMAP>" + bitmap8 + "</BITMAP></other>" +
                    image("<bitmap>" + bitmap8 + "</bitmap><x:bitmap xmlns:x='u'>" + bitmap24 +
                          "</x:bitmap><note>n</note><bitmap>" + bitmap24 + "</bitmap>") +
                    full("4", bitmap24))) +
           "<other>x</other>"},
      {"comment between images", escaped(list(full("1", bitmap24) + "<!-- c -->" + full("2", bitmap8)))},
      {"no images", escaped(list(""))},
      {"an ID beyond ASCII", escaped(list(full("\xe9", bitmap24)))},
      {"a bitmap holding an element", escaped(list(image("<bitmap>" + bitmap24 + "<b/></bitmap>")))},
      {"text between images", escaped(list(full("1", bitmap24) + "stray"))},
      {"list that does not load", escaped(list(full("1", bitmap24)).substr(0, 200))},
      {"list with a DOCTYPE", escaped("<!DOCTYPE p []>" + list(full("1", bitmap24)))},
      {"empty result", "<loadAllImagesResult/>"},
      {"blank result", "<loadAllImagesResult>\n  </loadAllImagesResult>"},
      {"no result", "<other>1</other>"},
      {"list as markup", "<loadAllImagesResult>" + list(full("1", bitmap24)) + "</loadAllImagesResult>"},
      {"two results", escaped(list(full("1", bitmap24))) + escaped(list(full("2", bitmap8)))},
  };
  // The reference outcome decodes the whole SOAP text with a fresh listener and no call.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built once and used for both the reference and the packet, so both see the same text.
    const std::string soap = BuildSoapEnvelopeWithBody(CanfieldLinkStubNamespace, "LoadAllImagesResponse", c.result);
    std::string expected;
    try {
      const SoapCallInfo info =
          ZqVirtualChannel::GetSoapCallInfo(ZqVirtualChannel::LoadSoapXml(soap, kMaxAnswerSoapLength));
      std::shared_ptr<void> answer;
      CZqVTSCListener().DecodeSoapMessage(answer, info.name, info.parameters, nullptr);
      expected = DescribeImages(answer);
    } catch (...) {
      // The same prefix the channel gives a failure, so texts compare whole.
      expected = ZqCatch::GetCurrentExceptionText("Error processing virtual channel message", 0);
    }
    // The same answer is sent held and spooled; both must give the reference outcome.
    for (const size_t spoolFrom : {SIZE_MAX, size_t{1}}) {
      channel->RunOnChannelThread([&](ChannelCore& core) { core.minSpooledBodyLength = spoolFrom; });
      onRequest = [&](const PeerRequest& r) { fake.Deliver(AnswerPacket(r.packetId, soap)); };
      std::string outcome;
      try {
        SoapCallResult result;
        // nullptr alone: the call has no parameters.
        channel->InvokeBlockingSoapCall(&result, CanfieldLinkStubNamespace, "ZqCanfieldPatient_LoadAllImages", nullptr);
        outcome = DescribeImages(result.value);
      } catch (const CZqException& e) {
        outcome = e.message;
      }
      EXPECT_EQ(outcome, expected) << (spoolFrom == 1 ? "spooled" : "held");
    }
  }
  channel->RunOnChannelThread([](ChannelCore& core) { core.minSpooledBodyLength = kMinSpooledBodyLength; });
}

TEST_F(ChannelTest, TwoPacketsInOnePieceAndAnswersInReverseOrder) {
  std::mutex mutex;
  std::vector<std::string> ids;
  // The second request triggers one delivery holding both answers, the second call's first.
  onRequest = [&](const PeerRequest& r) {
    std::lock_guard<std::mutex> guard(mutex);
    ids.push_back(r.packetId);
    if (ids.size() == 2)
      fake.Deliver(AnswerPacket(ids[1], AnswerSoap("OpenDocumentResponse", {{"openDocumentResult", "false"}})) +
                   OpenAnswer(ids[0]));
  };
  auto first = std::async(std::launch::async, [&] { return Call(); });
  // The first request is seen before the second call starts, so ids[0] belongs to the first call.
  fake.WaitForWritten(1);
  while (Requests().empty()) {
    std::this_thread::yield();
  }
  auto second = std::async(std::launch::async, [&] { return Call(); });
  // Each call gets the answer carrying its id, not the first to arrive: the first gets true, the
  // second false.
  EXPECT_EQ(IntOf(first.get()), 1);
  EXPECT_EQ(IntOf(second.get()), 0);
}

TEST_F(ChannelTest, FilesOnlyToPathsSentAndAFailedAllowedWriteChargesTheOnePendingCall) {
  // A path no call sent.
  const std::string chosen = folder.scratch / "chosen.doc";
  onRequest = [&](const PeerRequest& r) {
    fake.Deliver(AnswerPacket(
        r.packetId,
        AnswerSoap("MergeResponse", {{"filePath", chosen}, {"fileData", "QUJD"}, {"mergeResult", "true"}})));
  };
  // The answer's file is refused because its path was not sent by this call, and the call fails
  // with that text.
  EXPECT_EQ(ExceptionText([&] { Call("Merge"); }).find("Answer file path " + chosen + " was not sent by this call") !=
                std::string::npos,
            true);
  EXPECT_FALSE(std::filesystem::exists(chosen));

  onRequest = [&](const PeerRequest& r) {
    fake.Deliver(AnswerPacket(
        r.packetId,
        AnswerSoap("MergeResponse", {{"filePath", sentPath}, {"fileData", "QUJD"}, {"mergeResult", "true"}})));
  };
  // The same answer to the path the call did send writes the file and returns the result.
  EXPECT_EQ(IntOf(Call("Merge")), 1);
  EXPECT_EQ(ScratchFolder::Read(sentPath), "ABC");

  // An id-less SaveDocument to a path this process sent but that cannot be
  // written: its failure is charged to the one pending call.
  const std::string unwritable = folder.scratch / "missing/x.doc";
  SoapCallResult ignored;
  onRequest = [&](const PeerRequest& r) {
    // Sent only for PrintFile, so the packet arrives while that call is the one pending.
    if (r.call.name == "PrintFile")
      fake.Deliver(AnswerPacket("", AnswerSoap("SaveDocument", {{"filePath", unwritable}, {"fileData", "QUJD"}})));
  };
  // Runs on another thread because the call blocks until the failure is charged to it.
  auto pending = std::async(std::launch::async, [&] {
    channel->InvokeBlockingSoapCall(&ignored, WordProcessorStubNamespace, "PrintFile", "saveFilePath",
                                    unwritable.c_str(), nullptr);
  });
  EXPECT_THROW(pending.get(), CZqException);
  // The failed write left no file.
  EXPECT_FALSE(std::filesystem::exists(unwritable));
}

// Each way the stream can fail ends the call with text naming the step that failed, and the
// channel comes back open.
TEST_F(ChannelTest, StreamErrorsFailEveryPendingCallAndReopenOnce) {
  struct Case {
    const char* name;
    std::function<void(const PeerRequest&)> peer;
    std::function<void()> arrange;
    const char* text;
  };
  const Case cases[] = {
      {"read at once",
       [&](const PeerRequest& r) {
         // Part of a packet, then a broken pipe. The next read fails at once, so BeginRead is
         // named.
         fake.Deliver(OpenAnswer(r.packetId).substr(0, 20));
         fake.DeliverFailure(ERROR_BROKEN_PIPE);
       },
       [] {}, "CZqWTSVirtualChannel: stream error 0x0000006d CZqWTSVirtualChannel::BeginRead"},
      {"completed read", [&](const PeerRequest&) { fake.DeliverFailure(ERROR_BROKEN_PIPE); }, [] {},
       "CZqWTSVirtualChannel: stream error 0x0000006d CZqWTSVirtualChannel::ReadOverlappedComplete"},
      {"head without a length", [&](const PeerRequest&) { fake.Deliver("POST / HTTP/1.1\nX-ZqPacketID: x\n\nbody"); },
       [] {}, "CZqWTSVirtualChannel: stream error 0x0000000d CZqWTSVirtualChannel::ProcessReceivedData"},
      {"head that never ends", [&](const PeerRequest&) { fake.Deliver(std::string(kMaxPacketHeadLength, 'h')); }, [] {},
       "CZqWTSVirtualChannel: stream error 0x0000000d CZqWTSVirtualChannel::ProcessReceivedData"},
      {"write mid-packet", [](const PeerRequest&) {}, [&] { fake.FailWriteAfter(10, ERROR_BROKEN_PIPE); },
       "CZqWTSVirtualChannel: stream error 0x0000006d CZqWTSVirtualChannel::SendString"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int opens = fake.Opens();
    const size_t written = fake.Written().size();
    onRequest = c.peer;
    // Arranged before the call so the failure meets its send.
    c.arrange();
    EXPECT_EQ(ExceptionText([&] { Call(); }), c.text);
    // Closed, reopened once, exactly one read outstanding.
    EXPECT_EQ(OnThread<size_t>([](ChannelCore& core) { return core.PendingCallCount(); }), 0u);
    // Before any call the channel was closed, so the failing call's open and the reopen make 2;
    // otherwise only the reopen counts.
    EXPECT_EQ(fake.Opens() - opens, opens == 0 ? 2 : 1);
    // The reopened channel reads again with a single read.
    EXPECT_TRUE(OnThread<bool>([](ChannelCore& core) { return core.IsOpen() && core.ReadOutstanding(); }));
    EXPECT_EQ(fake.PendingReads(), 1);
    if (std::string(c.name) == "write mid-packet") {
      EXPECT_EQ(fake.Written().size() - written, 10u);  // nothing after the failed write
    }
  }
}

TEST_F(ChannelTest, PeerThatKeepsFailingLeavesTheChannelClosedUntilTheNextCall) {
  // Reads on every new connection fail at once.
  fake.FailReadsOfNewConnections(ERROR_BROKEN_PIPE);
  EXPECT_EQ(ExceptionText([&] { Call(); }),
            "CZqWTSVirtualChannel: stream error 0x0000006d CZqWTSVirtualChannel::BeginRead");
  EXPECT_FALSE(OnThread<bool>([](ChannelCore& core) { return core.IsOpen(); }));
  // One open plus kMaxReopensWithoutData reopens, for example 1 + 3 = 4; then the channel stays
  // closed.
  EXPECT_EQ(fake.Opens(), 1 + kMaxReopensWithoutData);
  // The peer saw no request.
  EXPECT_TRUE(Requests().empty());

  // ERROR_SUCCESS lifts the failure. A new call reopens the channel and succeeds.
  fake.FailReadsOfNewConnections(ERROR_SUCCESS);
  onRequest = [&](const PeerRequest& r) { fake.Deliver(OpenAnswer(r.packetId)); };
  EXPECT_EQ(IntOf(Call()), 1);
}

TEST_F(ChannelTest, SubmissionThatCannotOpenFailsAtOnceAndIsReported) {
  // Only the next open fails.
  fake.FailOpens(ERROR_NOT_SUPPORTED, 1);
  const std::string text = ExceptionText([&] { Call(); });
  // The text carries the open's error code in decimal.
  EXPECT_EQ(text.rfind("Error opening virtual channel: Error 50: ", 0), 0u) << text;
  EXPECT_EQ(OnThread<size_t>([](ChannelCore& core) { return core.PendingCallCount(); }), 0u);
  ASSERT_EQ(boxes.Calls().size(), 1u);
  EXPECT_NE(boxes.Calls()[0].text.find("Error opening virtual channel"), std::string::npos);

  // Only the next capability query fails.
  fake.FailQueries(ERROR_ACCESS_DENIED, 1);
  EXPECT_EQ(ExceptionText([&] { Call(); }).rfind("Error querying virtual channel capabilities: Error 5: ", 0), 0u);
  // The channel opened for the failed query is closed.
  EXPECT_EQ(fake.Closes(), 1);  // the channel of the failed query
}

TEST_F(ChannelTest, SubmissionsThatFailTheChecksAreReleasedWithTheirReason) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  auto post = [&](const std::string& packetId) {
    // Made by hand as a call would be. AddRef gives the test its own reference, so the record
    // survives the channel's release of a refused submission.
    auto* record = new CBlockingSoapCall(BuildSoapEnvelope(WordProcessorStubNamespace, "OpenDocument", nullptr),
                                         packetId, SentFilePaths());
    record->method = "OpenDocument";
    record->AddRef();
    EXPECT_TRUE(channel->PostChannelMessage(WM_SUBMIT_BLOCKING_SOAP_CALL, reinterpret_cast<WPARAM>(record)));
    return record;
  };
  CBlockingSoapCall* first = post(id);
  // The same id while the first is still pending.
  CBlockingSoapCall* duplicate = post(id);
  CBlockingSoapCall* withoutId = post("");
  for (auto [record, text] :
       {std::pair{duplicate, "Blocking SOAP call failed because " + id + " was already in the map"},
        std::pair{withoutId, std::string("Blocking SOAP call is missing the ID")}}) {
    // A refused submission is signalled at once, with its reason in errorText.
    EXPECT_EQ(record->doneEvent->Wait(INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(record->errorText, text);
    record->Release();
  }
  // Only the first record is pending.
  EXPECT_EQ(OnThread<size_t>([](ChannelCore& core) { return core.PendingCallCount(); }), 1u);
  // Each refusal also shows a box.
  EXPECT_EQ(boxes.Calls().size(), 2u);  // both reported
  // The first record's answer is delivered straight away.
  fake.Deliver(OpenAnswer(id));
  EXPECT_EQ(first->doneEvent->Wait(INFINITE), WAIT_OBJECT_0);
  // The record's result holds the decoded int.
  EXPECT_EQ(*std::static_pointer_cast<int>(first->result), 1);
  first->Release();
}

// Posts a record with a chosen id (ids sort as the test needs) for method.
CBlockingSoapCall* PostRecord(CZqWTSVirtualChannel& channel, const std::string& packetId, const char* method) {
  // Namespace and method are used as given; the id is chosen by the caller.
  auto* record =
      new CBlockingSoapCall(BuildSoapEnvelope(CanfieldLinkStubNamespace, method, nullptr), packetId, SentFilePaths());
  record->method = method;
  // The caller keeps a reference and must release it.
  record->AddRef();
  channel.PostChannelMessage(WM_SUBMIT_BLOCKING_SOAP_CALL, reinterpret_cast<WPARAM>(record));
  return record;
}

// (The wrapper sets the cancel text only on shells before version 6.)
const std::vector<std::string> kDialogShown = {"StartProgressDialog 0x2c", "SetTitle Please Wait",
                                               "SetLine 1 Please wait for remote application... 0"};

// The dialog shows 30 seconds after a send; a cancel sends an abort, and the call returns aborted.
TEST_F(ChannelTest, ProgressDialogAfterTheDelayAndCancelAbortsTheCall) {
  auto pending = std::async(std::launch::async, [&] { return Call(); });
  // The request was sent.
  while (Requests().empty())
    std::this_thread::yield();
  const std::string id = Requests()[0].packetId;
  // The send's handler arms the timer after writing: let it end before time moves.
  channel->RunOnChannelThread([](ChannelCore&) {});
  // Nothing is shown before 30 seconds have passed since the send.
  clock.Advance(29999);
  channel->RunOnChannelThread([](ChannelCore&) {});
  EXPECT_TRUE(dialogs.Calls().empty());
  // The timer fires on the channel thread, so the test waits for the calls to appear.
  clock.Advance(1);
  while (dialogs.Calls().size() < kDialogShown.size())
    std::this_thread::yield();
  EXPECT_EQ(dialogs.Calls(), kDialogShown);
  // Polled every second without a cancel: nothing happens.
  clock.Advance(1000);
  channel->RunOnChannelThread([](ChannelCore&) {});
  EXPECT_EQ(fake.Written().find("AbortSoapCall"), std::string::npos);

  dialogs.PressCancel();
  const size_t written = fake.Written().size();
  // The next poll sees the cancel.
  clock.Advance(1000);
  const SoapCallResult result = pending.get();
  EXPECT_EQ(result.value, nullptr);
  EXPECT_EQ(result.aborted, 1);
  // The abort is a packet with the call's id and the 13-byte body "AbortSoapCall".
  EXPECT_EQ(fake.Written().substr(written),
            "POST / HTTP/1.1\nContent-Encoding: deflate\nContent-Length: 13\nContent-Type: text/xml; "
            "charset=utf-8\nX-ZqPacketID: " +
                id + "\nX-ZqVersion: " + Requests()[0].version + "\n\nAbortSoapCall");
  channel->RunOnChannelThread([](ChannelCore&) {});  // the abort's handling has ended
  EXPECT_EQ(dialogs.Calls().back(), "StopProgressDialog");

  // The late answer finds no call: dropped, not decoded.
  const int decoded = listener.calls;
  // Its call was aborted, so the late answer matches no pending call.
  fake.Deliver(OpenAnswer(id));
  onRequest = [&](const PeerRequest& r) { fake.Deliver(OpenAnswer(r.packetId)); };
  EXPECT_EQ(IntOf(Call()), 1);
  // Only the new call's answer was decoded.
  EXPECT_EQ(listener.calls - decoded, 1);
}

TEST_F(ChannelTest, ProgressDialogSkipsAFirstSortedLoadAllImagesAndAnyAnswerClosesIt) {
  // Every '0' sorts before every 'f', so low is first in the pending-call map.
  const std::string low(32, '0');
  const std::string high(32, 'f');
  CBlockingSoapCall* images = PostRecord(*channel, low, "ZqCanfieldPatient_LoadAllImages");
  CBlockingSoapCall* other = PostRecord(*channel, high, "ZqCanfieldPatient_Load");
  // The timer is run directly. The first call in sort order is LoadAllImages, so no dialog is
  // shown.
  channel->RunOnChannelThread([](ChannelCore& core) { core.OnTimerStartProgressDialog(); });
  EXPECT_TRUE(dialogs.Calls().empty());

  // Once the images call is answered the other sorts first: shown, and closed
  // by the next answer although no call was cancelled.
  fake.Deliver(AnswerPacket(low, AnswerSoap("UnknownResponse", {})));
  images->doneEvent->Wait(INFINITE);
  channel->RunOnChannelThread([](ChannelCore& core) { core.OnTimerStartProgressDialog(); });
  EXPECT_EQ(dialogs.Calls(), kDialogShown);
  // The 'a' id sorts between the two, and its call stays pending.
  CBlockingSoapCall* third = PostRecord(*channel, std::string(32, 'a'), "OpenDocument");
  fake.Deliver(AnswerPacket(high, AnswerSoap("UnknownResponse", {})));
  other->doneEvent->Wait(INFINITE);
  EXPECT_EQ(OnThread<size_t>([](ChannelCore& core) { return core.PendingCallCount(); }), 1u);
  // Closed by an answer, although a call is still pending.
  EXPECT_EQ(dialogs.Calls().back(), "StopProgressDialog");
  for (CBlockingSoapCall* record : {images, other})
    record->Release();
  channel.reset();  // releases the third at shutdown
  // Shutdown releases it with no error text.
  EXPECT_EQ(third->errorText, "");
  third->Release();
}

TEST_F(ChannelTest, ListenerRegistration) {
  CZqVTSCListener second;
  // A second registration is refused with a box; the first listener stays.
  channel->PostChannelMessage(WM_REGISTER_LISTENER, reinterpret_cast<WPARAM>(&second));
  EXPECT_EQ(OnThread<CZqWTSVirtualChannelListener*>([](ChannelCore& core) { return core.Listener(); }), &listener);
  // Unregistering a listener that was never registered is refused too.
  channel->PostChannelMessage(WM_UNREGISTER_LISTENER, reinterpret_cast<WPARAM>(&second));
  EXPECT_EQ(OnThread<CZqWTSVirtualChannelListener*>([](ChannelCore& core) { return core.Listener(); }), &listener);
  ASSERT_EQ(boxes.Calls().size(), 2u);
  EXPECT_NE(boxes.Calls()[0].text.find("The virtual channel always has a registered listener"), std::string::npos);
  EXPECT_NE(boxes.Calls()[1].text.find("The specified listener was not registered"), std::string::npos);

  // Without a listener an answer is not decoded: an empty value.
  channel->PostChannelMessage(WM_UNREGISTER_LISTENER, reinterpret_cast<WPARAM>(&listener));
  onRequest = [&](const PeerRequest& r) { fake.Deliver(OpenAnswer(r.packetId)); };
  const SoapCallResult result = Call();
  // Without a listener the call is still answered, but with no value.
  EXPECT_EQ(result.value, nullptr);
  EXPECT_EQ(result.aborted, 0);
}

TEST_F(ChannelTest, ShutdownReleasesPendingCallersWithAnEmptyValue) {
  // Runs on another thread because it blocks until the channel ends.
  auto pending = std::async(std::launch::async, [&] { return Call(); });
  fake.WaitForWritten(1);
  // Waits until the call is in the pending-call map.
  while (OnThread<size_t>([](ChannelCore& core) { return core.PendingCallCount(); }) == 0)
    std::this_thread::yield();
  channel.reset();
  const SoapCallResult result = pending.get();
  EXPECT_EQ(result.value, nullptr);
  EXPECT_EQ(result.aborted, 0);
  // Every opened channel was closed.
  EXPECT_EQ(fake.Closes(), fake.Opens());
}

TEST_F(ChannelTest, CallThatCannotBePostedThrowsThePostFailure) {
  // The window goes away (its thread's loop ends with it).
  channel->RunOnChannelThread([](ChannelCore& core) { DestroyWindow(core.windowHandle.load()); });
  while (IsWindow(channel->GetWindowHandle()))
    std::this_thread::yield();
  const std::string text = ExceptionText([&] { Call(); });
  // The post fails, and the call throws that failure instead of waiting.
  EXPECT_EQ(text.rfind("PostMessage call failed. Failed to post message to virtual channel: Error 1400", 0), 0u)
      << text;
  EXPECT_TRUE(Requests().empty());
}

TEST_F(ChannelTest, CallOnTheChannelThreadThrows) {
  std::string text;
  // The call runs on the channel thread itself and is refused with text instead of waiting on the
  // thread that would handle it.
  channel->RunOnChannelThread([&](ChannelCore&) { text = ExceptionText([&] { Call(); }); });
  EXPECT_EQ(text, "A blocking SOAP call cannot be made on the virtual channel thread");
}

TEST(ChannelThreadFailure, EveryCallFailsAtOnceWithTheThreadsText) {
  InScratchFolder folder;
  ScopedFakeVirtualChannel fake;
  // The hook throws before the window exists, so the thread fails at once.
  CZqWTSVirtualChannel channel(ChannelThreadHooks{[] { ZQ_THROW("no window today"); }});
  SoapCallResult result;
  const std::string text =
      ExceptionText([&] { channel.InvokeBlockingSoapCall(&result, WordProcessorStubNamespace, "X", nullptr); });
  // The caller sees the thread's failure, including the thrown text.
  EXPECT_EQ(text.rfind("Thread entry-level error: ", 0), 0u) << text;
  EXPECT_NE(text.find("no window today"), std::string::npos);
  // The channel was never opened.
  EXPECT_EQ(fake.Opens(), 0);
  // With no window, posting fails and returns FALSE.
  EXPECT_FALSE(channel.PostChannelMessage(WM_REGISTER_LISTENER, 0));
}

}  // namespace
