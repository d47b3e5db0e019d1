// Module paths and file versions: the four-part version of this system's own modules and of a host program that
// registers one.
#include "platform/version/moduleversion.h"

#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>

#include "generated/zqbuildversion.h"
#include "platform/file/filesystem.h"
#include "platform/notifier/application.h"
#include "platform/winerror/winerror.h"

namespace ZqVersion {

namespace {

// Guards g_hostVersion, which registration, clearing and the version lookups read or write from
// any thread.
std::mutex g_hostVersionLock;
// The version a host registered; empty until RegisterHostProgramVersion succeeds, and empty again
// after ClearHostProgramVersion.
std::optional<FileVersion> g_hostVersion;

// When GetProgramFilePath answers empty, the thread's last error comes from errno, or is
// ERROR_INSUFFICIENT_BUFFER when errno is 0.
std::string ProgramPath() {
  std::string path = GetProgramFilePath();
  if (path.empty())
    SetLastError(errno != 0 ? Win32ErrorFromErrno(errno) : ERROR_INSUFFICIENT_BUFFER);
  return path;
}

// The canonical spelling of an existing file's path, or empty.
std::string CanonicalPath(const std::string& path) {
  // realpath with a null buffer allocates its result, which the unique_ptr frees; a path that does
  // not resolve, such as a missing file, gives null and so an empty string.
  std::unique_ptr<char, decltype(&free)> resolved(realpath(ZqFile::ToSystemPath(path).c_str(), nullptr), &free);
  return resolved ? std::string(resolved.get()) : std::string();
}

}  // namespace

bool GetModuleFileName(HMODULE module, std::string& path) {
  if (!module) {
    path = ProgramPath();
    return !path.empty();
  }
  Dl_info info{};
  link_map* map = nullptr;
  // dladdr1 finds the loaded object whose mapping holds the address; an address that lies in no
  // loaded object fails here.
  if (!dladdr1(module, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) || !map) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // The program itself has an empty name among the loaded objects.
  if (!map->l_name || !map->l_name[0]) {
    path = ProgramPath();
    return !path.empty();
  }
  // Made canonical so that OwnModuleVersion's comparison with a canonical file can match; when
  // realpath fails, the loader's own spelling is kept and the call still succeeds.
  path = CanonicalPath(map->l_name);
  if (path.empty())
    path = map->l_name;
  return true;
}

// Walks one position past the end and reads it as '.', so the last part is closed like the others.
// The five-digit cap keeps value at most 99999, so it cannot overflow before the 0xFFFF check.
// "1.2.3.65536" fails at that check, "1.2.3.4.5" fails when its fifth part finds part at 4, and
// version is written only on success.
bool ParseFileVersion(const std::string& text, FileVersion& version) {
  FileVersion parts{};
  size_t part = 0, digits = 0;
  uint32_t value = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    const char c = i < text.size() ? text[i] : '.';
    if (c >= '0' && c <= '9') {
      if (++digits > 5)
        return false;
      value = value * 10 + static_cast<uint32_t>(c - '0');
    } else if (c == '.' && digits > 0 && value <= 0xFFFF && part < parts.size()) {
      parts[part++] = static_cast<WORD>(value);
      digits = 0;
      value = 0;
    } else {
      return false;
    }
  }
  // Fewer than four parts, as in "1.2.3", end with part at 3.
  if (part != parts.size())
    return false;
  version = parts;
  return true;
}

namespace {

// The project's build version, for the file of ownModule or of the shared
// platform library; false for any other file. file is canonical.
bool OwnModuleVersion(HMODULE ownModule, const std::string& file, FileVersion& version) {
  // GetOwnModule is inline in the header, so here it gives the module holding this file's code;
  // with the system linked into the program, both entries name the program's file.
  for (HMODULE module : {ownModule, GetOwnModule()}) {
    std::string own;
    if (GetModuleFileName(module, own) && file == CanonicalPath(own))
      return ParseFileVersion(ZQ_BUILD_VERSION_TEXT, version);
  }
  return false;
}

}  // namespace

// The path is made canonical first, so an empty path or a missing file fails before any lookup.
// For the program's own file, a registered host version takes precedence over the build version.
bool GetFileVersionFrom(HMODULE ownModule, const std::string& path, FileVersion& version) {
  const std::string file = CanonicalPath(path);
  if (file.empty())
    return false;
  {
    std::lock_guard<std::mutex> lock(g_hostVersionLock);
    if (g_hostVersion && file == CanonicalPath(ProgramPath())) {
      version = *g_hostVersion;
      return true;
    }
  }
  return OwnModuleVersion(ownModule, file, version);
}

bool GetRegisteredHostProgramVersion(FileVersion& version) {
  std::lock_guard<std::mutex> lock(g_hostVersionLock);
  if (!g_hostVersion)
    return false;
  version = *g_hostVersion;
  return true;
}

bool GetUnhostedFileVersionFrom(HMODULE ownModule, const std::string& path, FileVersion& version) {
  const std::string file = CanonicalPath(path);
  return !file.empty() && OwnModuleVersion(ownModule, file, version);
}

// The text is parsed before the lock is taken, so a refused text leaves the earlier registration
// untouched.
bool RegisterHostProgramVersion(const std::string& text) {
  FileVersion version;
  if (!ParseFileVersion(text, version))
    return false;
  std::lock_guard<std::mutex> lock(g_hostVersionLock);
  g_hostVersion = version;
  return true;
}

void ClearHostProgramVersion() {
  std::lock_guard<std::mutex> lock(g_hostVersionLock);
  g_hostVersion.reset();
}

}  // namespace ZqVersion
