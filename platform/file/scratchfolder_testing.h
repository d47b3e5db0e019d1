// Tests' scratch folder: a fresh folder of their own that TMPDIR points to while the test runs.
#pragma once

#include <fnmatch.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

// Makes a fresh folder, points TMPDIR at it and puts both back afterwards.
// Clean-up removes that folder and nothing else: a path that is not the folder
// mkdtemp made (absolute, named "zqtest-" and six characters, a real folder of
// ours, not a link) is left alone, so an empty or wrong path can never reach
// the temporary folder itself.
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
    if (!IsMadeByUs(m_path))
      return;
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

  // Makes a folder below this one for a child that gave up root's rights
  // (ZqTesting::RunUnprivilegedInForkedChild) to use as its TMPDIR: owned by
  // nobody when the test runs as root, which also opens this folder to be
  // passed through. Returns its path; empty when it cannot be made.
  std::string MakeFolderForUnprivilegedChild(const std::string& name) const {
    const std::string path = *this / name;
    if (mkdir(path.c_str(), 0700) != 0)
      return "";
    if (geteuid() == 0 && (chmod(m_path.c_str(), 0755) != 0 || chown(path.c_str(), 65534, 65534) != 0))
      return "";
    return path;
  }

  // Removes path and everything below it, only when it lies inside this
  // folder (never the folder itself); false when refused.
  bool Remove(const std::string& path) const {
    const std::string prefix = m_path + "/";
    if (!IsMadeByUs(m_path) || path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0)
      return false;
    // Every name below the folder a real one: no "", "." or "..".
    for (size_t at = prefix.size(); at <= path.size();) {
      const size_t end = std::min(path.find('/', at), path.size());
      const std::string name = path.substr(at, end - at);
      if (name.empty() || name == "." || name == "..")
        return false;
      at = end + 1;
    }
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
    return true;
  }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Whether path is a folder mkdtemp made for a scratch folder: absolute,
  // named "zqtest-XXXXXX", a folder (not a link) owned by this user.
  static bool IsMadeByUs(const std::string& path) {
    const size_t slash = path.rfind('/');
    struct stat info {};
    return !path.empty() && path[0] == '/' && slash != std::string::npos &&
           fnmatch("zqtest-??????", path.c_str() + slash + 1, FNM_PERIOD) == 0 && lstat(path.c_str(), &info) == 0 &&
           S_ISDIR(info.st_mode) && info.st_uid == geteuid();
  }

 private:
  std::string m_path;
  std::optional<std::string> m_oldTmpdir;
};
