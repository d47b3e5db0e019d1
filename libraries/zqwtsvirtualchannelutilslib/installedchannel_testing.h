// Tests' channel: a scripted channel installed through the process's one channel seam, recording what reaches it.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "libraries/errors/zqexception.h"
#include "libraries/zqwtsvirtualchannelutilslib/installedchannel.h"

// Answers each call with the next scripted answer (the last one again when
// only one is left; an empty answer when none was scripted) and records every
// use: "test", "test-silent", "listener" and "call <method>", in order.
class ScriptedChannel : public IZqInstalledChannel, public IZqWTSVirtualChannel {
 public:
  struct Answer {
    std::shared_ptr<void> value;
    int aborted = 0;
    std::string error;  // when set, the call throws CZqException with this text
  };
  struct Call {
    std::string namespaceUri;
    std::string method;
    std::vector<std::pair<std::string, std::string>> parameters;
  };

  ScriptedChannel() = default;
  virtual ~ScriptedChannel() = default;

  int InitialTestConnectionSucceeded() override {
    events.push_back("test");
    return connected ? 1 : 0;
  }
  int InitialTestConnectionSucceededSilent() override {
    events.push_back("test-silent");
    return connected ? 1 : 0;
  }
  void InitGlobalListener() override { events.push_back("listener"); }
  IZqWTSVirtualChannel& GlobalChannel() override { return *this; }

  SoapCallResult InvokeBlockingSoapCallV(const std::string& namespaceUri, const char* method,
                                         va_list parameters) override {
    Call call{namespaceUri, method != nullptr ? method : "", {}};
    while (const char* name = va_arg(parameters, const char*)) {
      const char* value = va_arg(parameters, const char*);
      call.parameters.emplace_back(name, value != nullptr ? value : "");
    }
    events.push_back("call " + call.method);
    calls.push_back(std::move(call));
    Answer answer;
    if (!answers.empty()) {
      answer = answers.front();
      if (answers.size() > 1)
        answers.pop_front();
    }
    if (!answer.error.empty())
      ZQ_THROW("%s", answer.error.c_str());
    return SoapCallResult{answer.value, answer.aborted};
  }
  void InvokeBlockingSoapCall(SoapCallResult* result, const std::string& namespaceUri, const char* method,
                              ...) override {
    va_list parameters;
    va_start(parameters, method);
    try {
      SoapCallResult value = InvokeBlockingSoapCallV(namespaceUri, method, parameters);
      va_end(parameters);
      if (result)
        *result = std::move(value);
    } catch (...) {
      va_end(parameters);
      throw;
    }
  }

  // An answer holding a bool answer's value (1 or 0).
  static Answer Bool(bool value) { return Answer{std::make_shared<int>(value ? 1 : 0), 0, {}}; }
  static Answer Aborted() { return Answer{nullptr, 1, {}}; }
  static Answer Empty() { return Answer{}; }
  static Answer Failing(std::string text) { return Answer{nullptr, 0, std::move(text)}; }

  bool connected = true;
  std::deque<Answer> answers;
  std::vector<std::string> events;
  std::vector<Call> calls;
};

// Installs channel (null: no channel) for its lifetime and then puts back the
// channel that was installed before.
class ScopedInstalledChannel {
 public:
  explicit ScopedInstalledChannel(std::shared_ptr<IZqInstalledChannel> channel)
      : m_previous(InstallChannel(std::move(channel))) {}
  ~ScopedInstalledChannel() { InstallChannel(std::move(m_previous)); }
  ScopedInstalledChannel(const ScopedInstalledChannel&) = delete;
  ScopedInstalledChannel& operator=(const ScopedInstalledChannel&) = delete;

 private:
  std::shared_ptr<IZqInstalledChannel> m_previous;
};
