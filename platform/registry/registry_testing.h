// The registry's test form: every root's file taken from a folder of the test's choosing.
#pragma once

#include <optional>
#include <string>

// Takes every root's file from folder (nullopt: the production places) and
// returns the folder set before. ScopedRegistryFolder is the usual way.
std::optional<std::string> SetRegistryFolder(std::optional<std::string> folder);

// While it lives, every root's file is <folder>/<ROOT>.reg (or, with nullopt,
// in the production places); then the previous setting comes back.
class ScopedRegistryFolder {
 public:
  explicit ScopedRegistryFolder(std::optional<std::string> folder) : m_previous(SetRegistryFolder(std::move(folder))) {}
  ~ScopedRegistryFolder() { SetRegistryFolder(std::move(m_previous)); }
  ScopedRegistryFolder(const ScopedRegistryFolder&) = delete;
  ScopedRegistryFolder& operator=(const ScopedRegistryFolder&) = delete;

 private:
  std::optional<std::string> m_previous;
};
