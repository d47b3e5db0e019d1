// System utilities: registry values, starting programs, file versions, module paths and whether a user interface can be
// shown.
#include "libraries/zqsystemutilitieslib/systemutils.h"

#include <cstdint>
#include <cstring>

#include "libraries/errors/zqexception.h"
#include "libraries/errors/zqformat.h"
#include "platform/notifier/notifier.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/winerror/winerror.h"

namespace {

// A long root name, including its trailing backslash, and the root it stands for.
struct RootPrefix {
  const char* name;
  RegistryRoot root;
};

// Tested in this order, with case.
constexpr RootPrefix kRootPrefixes[] = {
    {"HKEY_LOCAL_MACHINE\\", RegistryRoot::LocalMachine},
    {"HKEY_CURRENT_USER\\", RegistryRoot::CurrentUser},
    {"HKEY_CLASSES_ROOT\\", RegistryRoot::ClassesRoot},
    {"HKEY_CURRENT_CONFIG\\", RegistryRoot::CurrentConfig},
    {"HKEY_USERS\\", RegistryRoot::Users},
    {"HKEY_PERFORMANCE_DATA\\", RegistryRoot::PerformanceData},
    {"HKEY_DYN_DATA\\", RegistryRoot::DynData},
};

}  // namespace

// Splits at the last backslash. "HKEY_LOCAL_MACHINE\SOFTWARE\Zq\Where" gives the key
// "HKEY_LOCAL_MACHINE\SOFTWARE\Zq" and the value "Where". With no backslash the whole path is the
// key, which cannot match any prefix, since each prefix ends in a backslash.
std::string GetRegistryValueString(const char* fullPath, const char* defaultValue) {
  const std::string path = fullPath ? fullPath : "";
  const size_t separator = path.rfind('\\');
  const std::string keyPath = separator == std::string::npos ? path : path.substr(0, separator);
  const std::string valueName = separator == std::string::npos ? std::string() : path.substr(separator + 1);

  for (const RootPrefix& prefix : kRootPrefixes) {
    const size_t length = std::strlen(prefix.name);
    if (keyPath.compare(0, length, prefix.name) != 0)
      continue;
    RegistryKey key;
    // A key that cannot be opened yields empty text, not defaultValue.
    if (key.Open(prefix.root, keyPath.substr(length)) != ERROR_SUCCESS)
      return std::string();
    std::string data;
    if (key.QueryValue(valueName, data) != ERROR_SUCCESS)
      return defaultValue ? defaultValue : "";
    // Cuts the data at its first zero byte; data with no zero byte is kept whole.
    return data.substr(0, data.find('\0'));
  }
  return std::string();
}

void LaunchProcess(const char* application, const char* commandLine, BOOL /*hidden*/) {
  // The split arguments, program name included, are passed whole. The application only chooses
  // what is started.
  std::vector<std::string> arguments = ZqProcess::SplitCommandLine(commandLine ? commandLine : "");
  std::string program = application ? application : "";
  if (program.empty() && !arguments.empty())
    program = arguments.front();
  ZqProcess::StartProgram(program, arguments);
}

std::string GetFileVersionString(const std::string& path) {
  ZqVersion::FileVersion version;
  if (!ZqVersion::GetFileVersion(path, version))
    return std::string();
  return FormatString("%i.%i.%i.%i", version[0], version[1], version[2], version[3]);
}

// GetLastError is read at once after the failure, before another call can change it.
std::string GetModulePath(HMODULE module) {
  std::string path;
  if (!ZqVersion::GetModuleFileName(module, path)) {
    const DWORD error = GetLastError();
    // The handle is cut to 32 bits for the 0x%08x message.
    ZQ_THROW("GetModuleFileName failed for 0x%08x with error 0x%08x",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(module)), error);
  }
  return path;
}

bool CanShowUserInterface() { return IsUserInterfaceAvailable(); }

// Always false, whatever thread asks.
bool IsMainUIThread() { return false; }
