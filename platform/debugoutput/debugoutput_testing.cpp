// The debugger-output capture for tests.
#include "platform/debugoutput/debugoutput_testing.h"

ScopedDebugOutputCapture::ScopedDebugOutputCapture() {
  // The sink holds this, so the destructor must put the previous sink back before the object goes;
  // the mutex guards the texts against sinks called from other threads.
  m_previous = SetDebugOutputSink([this](const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_texts.push_back(text);
  });
}

ScopedDebugOutputCapture::~ScopedDebugOutputCapture() { SetDebugOutputSink(std::move(m_previous)); }

std::vector<std::string> ScopedDebugOutputCapture::Texts() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_texts;
}
