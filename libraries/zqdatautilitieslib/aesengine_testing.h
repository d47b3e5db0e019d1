// Tests' and benchmarks' choice of AES engine: sets ZQ_AES_ENGINE while it lives and puts it back afterwards.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>

// value "table" forces the table engine; null removes the variable, which
// leaves the choice to the processor.
class ScopedAesEngine {
 public:
  explicit ScopedAesEngine(const char* value) {
    if (const char* old = getenv(kName))
      m_old = old;
    if (value)
      setenv(kName, value, 1);
    else
      unsetenv(kName);
  }
  ~ScopedAesEngine() {
    if (m_old)
      setenv(kName, m_old->c_str(), 1);
    else
      unsetenv(kName);
  }
  ScopedAesEngine(const ScopedAesEngine&) = delete;
  ScopedAesEngine& operator=(const ScopedAesEngine&) = delete;

 private:
  static constexpr const char* kName = "ZQ_AES_ENGINE";
  std::optional<std::string> m_old;
};
