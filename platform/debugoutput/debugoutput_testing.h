// The debugger-output test forms: the sink hook and the scoped capture of every text written.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

// A sink receives each text as written. Returns the previous sink; an empty
// function turns the output off again. The sink may be called from any thread.
using DebugOutputSink = std::function<void(const std::string& text)>;
DebugOutputSink SetDebugOutputSink(DebugOutputSink sink);

// The test form: collects every text written while it lives, then puts the
// previous sink back.
class ScopedDebugOutputCapture {
 public:
  ScopedDebugOutputCapture();
  ~ScopedDebugOutputCapture();
  ScopedDebugOutputCapture(const ScopedDebugOutputCapture&) = delete;
  ScopedDebugOutputCapture& operator=(const ScopedDebugOutputCapture&) = delete;

  std::vector<std::string> Texts() const;

 private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_texts;
  DebugOutputSink m_previous;
};
