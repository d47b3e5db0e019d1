// Backend selection by provider name and the cancel signal shared by connects and statements.
#include "platform/ado/backend.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "platform/ado/ado_testing.h"
#include "platform/ado/postgresql/pgbackend.h"
#include "platform/ado/sqlite/sqlitebackend.h"

// The eventfd is made at once, non-blocking and closed on exec. If that fails, fd_ stays negative
// and Cancel only sets the flag.
AdoCancelSignal::AdoCancelSignal() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

AdoCancelSignal::~AdoCancelSignal() {
  if (fd_ >= 0)
    close(fd_);
}

void AdoCancelSignal::Cancel() {
  // exchange lets only the first Cancel write, so the counter holds 1 and the descriptor polls
  // readable until it is read.
  if (cancelled_.exchange(true) || fd_ < 0)
    return;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t written = write(fd_, &one, sizeof one);
}

namespace {

std::string LowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

std::mutex& OverrideMutex() {
  static std::mutex mutex;
  return mutex;
}

// Providers that tests put in place, keyed by lower-case name.
std::map<std::string, AdoBackendFactory>& Overrides() {
  static std::map<std::string, AdoBackendFactory> overrides;
  return overrides;
}

}  // namespace

// Keys are lower-cased so ASCII case does not matter. The old entry is removed first, so a null
// factory leaves no override behind.
AdoBackendFactory ReplaceAdoProvider(std::string_view provider, AdoBackendFactory factory) {
  std::lock_guard<std::mutex> guard(OverrideMutex());
  const std::string key = LowerCase(provider);
  AdoBackendFactory previous;
  auto found = Overrides().find(key);
  if (found != Overrides().end()) {
    previous = std::move(found->second);
    Overrides().erase(found);
  }
  if (factory)
    Overrides()[key] = std::move(factory);
  return previous;
}

std::unique_ptr<AdoBackend> CreateAdoBackend(std::string_view provider) {
  const std::string key = LowerCase(provider);
  {
    std::lock_guard<std::mutex> guard(OverrideMutex());
    auto found = Overrides().find(key);
    // A test's override wins over the built-in providers. The factory runs while the mutex is
    // held, so it must not call ReplaceAdoProvider.
    if (found != Overrides().end())
      return found->second();
  }
  // An empty provider name selects SQLite; an unknown name answers null.
  if (key.empty() || key == LowerCase(kSQLiteProvider))
    return CreateSQLiteBackend();
  if (key == LowerCase(kPostgreSQLProvider))
    return CreatePostgreSQLBackend();
  return nullptr;
}
