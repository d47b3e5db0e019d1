// Backend selection by provider name.
#include "platform/ado/providers.h"

#include <map>
#include <mutex>
#include <string>

#include "platform/ado/ado_testing.h"
#include "platform/ado/postgresql/pgbackend.h"
#include "platform/ado/sqlite/sqlitebackend.h"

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
    if (found != Overrides().end())
      return found->second();
  }
  if (key.empty() || key == LowerCase(kSQLiteProvider))
    return CreateSQLiteBackend();
  if (key == LowerCase(kPostgreSQLProvider))
    return CreatePostgreSQLBackend();
  return nullptr;
}
