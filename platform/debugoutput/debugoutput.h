// The debugger-output sink behind OutputDebugStringA.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

// Hands text to the debugger-output sink. With no sink installed (the default)
// the text is dropped; it never reaches standard output.
void OutputDebugStringA(const char* text);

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
