// Backend selection by provider name.
#include "platform/ado/providers.h"

#include <map>
#include <mutex>
#include <string>

#include "platform/ado/ado_testing.h"
#include "platform/ado/postgresql/pgbackend.h"
#include "platform/ado/sqlite/sqlitebackend.h"
#include "platform/wintypes/asciitext.h"

namespace {

// A function-local static, built on first use, that guards every read and write of Overrides.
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

// Returns the factory registered for this name before, or an empty one. A null factory only
// removes the entry, so passing back what was returned restores the earlier state.
AdoBackendFactory ReplaceAdoProvider(std::string_view provider, AdoBackendFactory factory) {
  std::lock_guard<std::mutex> guard(OverrideMutex());
  const std::string key = ZqAscii::ToLower(provider);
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

// A registered factory wins over the built-in ones and is called while the lock is held; an empty
// name or the SQLite name gives SQLite.
std::unique_ptr<AdoBackend> CreateAdoBackend(std::string_view provider) {
  const std::string key = ZqAscii::ToLower(provider);
  {
    std::lock_guard<std::mutex> guard(OverrideMutex());
    auto found = Overrides().find(key);
    if (found != Overrides().end())
      return found->second();
  }
  if (key.empty() || key == ZqAscii::ToLower(kSQLiteProvider))
    return CreateSQLiteBackend();
  if (key == ZqAscii::ToLower(kPostgreSQLProvider))
    return CreatePostgreSQLBackend();
  return nullptr;
}
