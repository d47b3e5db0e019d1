// Fuzz target: the Word stand-in reading a scenario file of any content.
#include <cstdint>
#include <string>

#include "platform/word/scenariofile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Word::Scenario scenario;
  (void)Word::ParseScenarioFile(std::string(reinterpret_cast<const char*>(data), size), &scenario);
  return 0;
}
