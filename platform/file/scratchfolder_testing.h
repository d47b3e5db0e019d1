// Tests' scratch folder: a fresh folder of their own that TMPDIR points to while the test runs.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

// Makes a fresh folder, points TMPDIR at it and puts both back afterwards.
class ScratchFolder {
 public:
  ScratchFolder() {
    if (const char* old = getenv("TMPDIR"))
      m_oldTmpdir = old;
    std::string pattern = (std::filesystem::temp_directory_path() / "zqtest-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
      throw std::runtime_error("cannot make a scratch folder");
    m_path = pattern;
    setenv("TMPDIR", m_path.c_str(), 1);
  }
  ~ScratchFolder() {
    if (m_oldTmpdir)
      setenv("TMPDIR", m_oldTmpdir->c_str(), 1);
    else
      unsetenv("TMPDIR");
    std::error_code ignored;
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(m_path, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // The folder, without a trailing "/".
  const std::string& Path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

  // Writes a file below the folder and returns its path.
  std::string Write(const std::string& name, const std::string& content) const {
    const std::string path = *this / name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string m_path;
  std::optional<std::string> m_oldTmpdir;
};
