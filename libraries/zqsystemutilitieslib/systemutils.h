// System utilities: registry values, starting programs, file versions, module paths and whether a user interface can be
// shown.
#pragma once

#include <string>

#include "platform/version/moduleversion.h"
#include "platform/wintypes/wintypes.h"

// The text of the registry value fullPath ("<ROOT>\<key path>\<value name>",
// the root one of the long names such as "HKEY_LOCAL_MACHINE\", matched with
// case). Empty text for an unknown root or a key that cannot be opened;
// defaultValue (empty when null) when the key has no such value. The text ends
// at the value's first zero byte.
std::string GetRegistryValueString(const char* fullPath, const char* defaultValue);

// Starts application with the arguments of commandLine (split as a Windows
// program would split it; no shell is involved) and does not wait for it.
// With an empty command line the program gets only its own name; with no
// application the command line's first argument is the program. hidden has no
// effect here: the program never shares the caller's console streams anyway.
// A failure is not reported.
void LaunchProcess(const char* application, const char* commandLine, BOOL hidden);

// "%i.%i.%i.%i" of the file's four-part version; empty when the file has none.
std::string GetFileVersionString(const std::string& path);

// The file path of a module (null: the running program). Throws CZqException
// "GetModuleFileName failed for 0x%08x with error 0x%08x" when it is unknown.
std::string GetModulePath(HMODULE module);

// Whether the process can show a user interface: the platform's answer,
// never in production (the processes run without a window system, and every
// message meant for the user goes through the notifier instead of a dialog).
bool CanShowUserInterface();
// False: no thread runs the application's user interface.
bool IsMainUIThread();
