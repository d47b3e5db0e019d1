// Tests' helper for the forwarding imaging link: a scripted channel installed for the test, answers of the decoded
// types, the requests as name/value lines, and the direct link's scratch logs.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "libraries/zqcanfieldlinklib/canfielddirect_testing.h"
#include "libraries/zqcanfieldlinklib/canfieldrecords.h"
#include "libraries/zqsystemutilitieslib/bitmaputils_testing.h"
#include "libraries/zqwtsvirtualchannelutilslib/installedchannel_testing.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapenvelope.h"

// An answer holding value as the decoder would have made it.
// The text a scripted worker fault reaches the caller with.
inline const std::string kFault = "Error processing virtual channel message: worker fault at ZqCanfieldLinkStub";

// A record with the given ID (and last name).
inline CCanfieldPatient RecordWithId(const std::string& id, const std::string& lastName = std::string()) {
  CCanfieldPatient record;
  record.ID = id;
  record.LastName = lastName;
  return record;
}

template <class T>
ScriptedChannel::Answer AnswerOf(T value) {
  return ScriptedChannel::Answer{std::make_shared<T>(std::move(value)), 0, {}};
}

// The base64 text of a packed bitmap of that size, as the worker sends thumbnails.
inline std::string Base64Bitmap(int width, int height, int bitCount) {
  HBITMAP bitmap = MakePatternedBitmap(width, height, bitCount);
  std::string text = BitmapToBase64(bitmap);
  DeleteObject(bitmap);
  return text;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

// One request as the worker would see it: the method and its pairs in order.
struct Request {
  std::string method;
  Pairs pairs;
  bool operator==(const Request&) const = default;
};

inline void PrintTo(const Request& request, std::ostream* out) {
  *out << request.method << "(";
  for (const auto& [name, value] : request.pairs)
    *out << " " << name << "=" << value.substr(0, 80);
  *out << " )";
}

class CanfieldForwardingTest : public CanfieldDirectTest {
 protected:
  // The requests made so far, all in the imaging stub's namespace.
  std::vector<Request> Requests() const {
    std::vector<Request> requests;
    for (const ScriptedChannel::Call& call : channel->calls) {
      EXPECT_EQ(call.namespaceUri, CanfieldLinkStubNamespace);
      requests.push_back(Request{call.method, call.parameters});
    }
    return requests;
  }
  size_t RequestCount() const { return channel->calls.size(); }
  void Script(std::vector<ScriptedChannel::Answer> answers) { channel->answers.assign(answers.begin(), answers.end()); }
  void Reset() {
    channel->calls.clear();
    channel->events.clear();
    channel->answers.clear();
  }
  // What an action threw: "" when nothing, else the CZqException's message.
  static std::string Thrown(const std::function<void()>& action) {
    try {
      action();
    } catch (const CZqException& e) {
      return e.message;
    }
    return std::string();
  }

  std::shared_ptr<ScriptedChannel> channel = std::make_shared<ScriptedChannel>();
  ScopedInstalledChannel installed{channel};
};
