// The running program's identity as reports name it: its application name and file path (its id: GetCurrentProcessId).
#pragma once

#include <optional>
#include <string>

#include "platform/wintypes/wintypes.h"

// The application object's name. A program that has an application object
// registers its name once at start; until then (and in libraries loaded by a
// program that has none) there is no application object.
void RegisterApplicationName(std::string name);
void UnregisterApplication();
std::optional<std::string> GetApplicationName();

// The running program's file path, read with a buffer of 4096 characters that
// is doubled while the path fills it, up to 131072; empty when it cannot be read
// (errno then tells why, 0 for a path longer than that). The one place that
// reads the program's own path.
std::string GetProgramFilePath();
