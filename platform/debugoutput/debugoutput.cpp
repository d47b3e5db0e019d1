// The debugger-output sink: off unless a sink was installed.
#include "platform/debugoutput/debugoutput.h"

#include "platform/debugoutput/debugoutput_testing.h"

namespace {

std::mutex& SinkMutex() {
  static std::mutex mutex;
  return mutex;
}

DebugOutputSink& Sink() {
  static DebugOutputSink sink;
  return sink;
}

}  // namespace

void OutputDebugStringA(const char* text) {
  DebugOutputSink sink;
  {
    std::lock_guard<std::mutex> lock(SinkMutex());
    sink = Sink();
  }
  // Called outside the lock so that a sink may write debug output itself.
  if (sink)
    sink(text ? std::string(text) : std::string());
}

DebugOutputSink SetDebugOutputSink(DebugOutputSink sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  DebugOutputSink previous = std::move(Sink());
  Sink() = std::move(sink);
  return previous;
}
