// The running program's identity as reports name it: its application name, file path and process id.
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
// is doubled while the path fills it, up to 131072; empty when it cannot be read.
std::string GetProgramFilePath();

// The running process's id.
DWORD GetProgramProcessId();
