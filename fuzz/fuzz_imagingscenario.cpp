// Fuzz target: the imaging SDK stand-in reading a scenario file of any content.
#include <cstdint>
#include <string>

#include "platform/imagingsdk/scenariofile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ImagingSdk::Scenario scenario;
  if (ImagingSdk::ParseScenarioFile(std::string(reinterpret_cast<const char*>(data), size), &scenario)) {
    // What was read makes a server, as a registered stand-in does.
    ImagingSdk::Server server(scenario);
  }
  return 0;
}
