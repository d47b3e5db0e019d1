// Reading the imaging SDK stand-in's scenario file.
#include "platform/imagingsdk/scenariofile.h"

namespace ImagingSdk {

bool ParseScenarioFile(const std::string& text, Scenario* scenario) {
  if (text.size() > kMaxScenarioFileSize)
    return false;
  *scenario = Scenario();
  return true;
}

}  // namespace ImagingSdk
