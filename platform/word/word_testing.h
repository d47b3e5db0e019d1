// Test form of the Word stand-in: a scripted Word registered for the lifetime of a scope.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/registry_testing.h"
#include "platform/word/word.h"

// While it lives, "Word.Application" is registered in the registry stand-in
// (unless registered is false) and CreateDispatch makes instances of a Word
// that follows scenario; afterwards the previous server and registry folder
// are back.
class ScopedWordServer {
 public:
  explicit ScopedWordServer(Word::Scenario scenario = Word::Scenario(), bool registered = true)
      : m_server(std::make_shared<Word::Server>(std::move(scenario))) {
    std::string pattern = (std::filesystem::temp_directory_path() / "zqword-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
      throw std::runtime_error("cannot make a registry folder");
    m_registry = pattern;
    std::ofstream out(m_registry + "/HKEY_CLASSES_ROOT.reg");
    if (registered)
      out << "[Word.Application\\CLSID]\n@=" << Word::kApplicationClsid << "\n";
    out.close();
    m_registryFolder.emplace(m_registry);
    Word::RegisterServer();
    m_previous = Word::SetServer(m_server);
  }
  ~ScopedWordServer() {
    Word::SetServer(m_previous);
    m_registryFolder.reset();
    std::error_code ignored;
    std::filesystem::remove_all(m_registry, ignored);
  }
  ScopedWordServer(const ScopedWordServer&) = delete;
  ScopedWordServer& operator=(const ScopedWordServer&) = delete;

  Word::Server& Server() { return *m_server; }
  std::vector<std::string> Journal() const { return m_server->JournalLines(); }

 private:
  std::shared_ptr<Word::Server> m_server;
  std::shared_ptr<Word::Server> m_previous;
  std::string m_registry;
  std::optional<ScopedRegistryFolder> m_registryFolder;
};

// While it lives, fields that include an RTF file show its text through this
// converter (tests give the project's RTF to plain text conversion or a
// stand-in of their own); afterwards the previous converter is back.
class ScopedRtfTextConverter {
 public:
  explicit ScopedRtfTextConverter(Word::RtfTextConverter converter)
      : m_previous(Word::SetRtfTextConverter(std::move(converter))) {}
  ~ScopedRtfTextConverter() { Word::SetRtfTextConverter(std::move(m_previous)); }
  ScopedRtfTextConverter(const ScopedRtfTextConverter&) = delete;
  ScopedRtfTextConverter& operator=(const ScopedRtfTextConverter&) = delete;

 private:
  Word::RtfTextConverter m_previous;
};
