// The running program's identity: application name, file path and process id.
#include "platform/notifier/application.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

namespace {

// Built on first call, so it exists even when used during static initialization.
std::mutex& NameMutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<std::string>& Name() {
  static std::optional<std::string> name;
  return name;
}

}  // namespace

void RegisterApplicationName(std::string name) {
  std::lock_guard<std::mutex> lock(NameMutex());
  Name() = std::move(name);
}

void UnregisterApplication() {
  std::lock_guard<std::mutex> lock(NameMutex());
  Name().reset();
}

std::optional<std::string> GetApplicationName() {
  std::lock_guard<std::mutex> lock(NameMutex());
  return Name();
}

std::string GetProgramFilePath() {
  errno = 0;
  // Six sizes, 4096 to 131072; readlink adds no terminator and cuts a long path to the buffer, so
  // only a result shorter than the buffer is whole.
  for (size_t size = 4096; size <= 131072; size *= 2) {
    std::vector<char> buffer(size);
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0)
      return std::string();
    if (static_cast<size_t>(n) < buffer.size())
      return std::string(buffer.data(), static_cast<size_t>(n));
  }
  // Every size was filled; errno 0 marks a too-long path.
  errno = 0;
  return std::string();
}
