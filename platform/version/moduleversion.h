// Module paths and file versions: the four-part version of this system's own modules and of a host program that
// registers one.
#pragma once

#include <array>
#include <string>

#include "platform/wintypes/wintypes.h"

// A loaded module: null stands for the program itself; otherwise any address
// inside the module (GetOwnModule gives the one holding this system's code).
struct HINSTANCE__;
using HMODULE = HINSTANCE__*;

namespace ZqVersion {

// The four parts of a file version, most significant first.
using FileVersion = std::array<WORD, 4>;

// The module that holds the calling code: the program when the system is
// linked into it, else the shared library that carries it. Defined here so
// each module answers with itself, not with the shared platform library.
static inline HMODULE GetOwnModule() {
  static const char marker = 0;
  return reinterpret_cast<HMODULE>(const_cast<char*>(&marker));
}

// The full path of the module's file; false (with the thread's last error
// set) when the module is not known.
bool GetModuleFileName(HMODULE module, std::string& path);

// Reads "a.b.c.d": exactly four decimal parts of 1 to 5 digits, each at most
// 65535, nothing else (no blanks, signs or empty parts).
[[nodiscard]] bool ParseFileVersion(const std::string& text, FileVersion& version);

// The file version of the file at path: a version a host program registered,
// for the running program's own file; the project's build version, for the
// file of this system's own module (the caller's, or the shared platform
// library's). False for any other file: it has no version to tell (as a file
// without a version resource).
bool GetFileVersionFrom(HMODULE ownModule, const std::string& path, FileVersion& version);
static inline bool GetFileVersion(const std::string& path, FileVersion& version) {
  return GetFileVersionFrom(GetOwnModule(), path, version);
}

// The version a host program registered; false when none is.
bool GetRegisteredHostProgramVersion(FileVersion& version);

// GetFileVersionFrom as it answers while no host version is registered: it
// depends on the file alone, so the running program's own answer can be kept.
bool GetUnhostedFileVersionFrom(HMODULE ownModule, const std::string& path, FileVersion& version);

// Lets the program that hosts this system tell its own four-part version
// ("a.b.c.d", as ParseFileVersion reads it). A malformed or empty text is
// refused (false) and the version registered before stays.
bool RegisterHostProgramVersion(const std::string& text);
// Forgets a registered host version.
void ClearHostProgramVersion();

}  // namespace ZqVersion
