// The registry's stand-in: read-only keys and text values kept in one small file per root.
#pragma once

#include <map>
#include <string>

#include "platform/wintypes/wintypes.h"

// The registry's root keys.
enum class RegistryRoot {
  LocalMachine,
  CurrentUser,
  ClassesRoot,
  CurrentConfig,
  Users,
  PerformanceData,
  DynData,
};

// Where the roots live:
// - the user's root (CurrentUser) in
//   ${XDG_CONFIG_HOME:-$HOME/.config}/zqtsaddin/registry/HKEY_CURRENT_USER.reg,
//   a file owned by the user (or by root);
// - every other root, machine-wide, in /etc/zqtsaddin/registry/<ROOT>.reg,
//   e.g. HKEY_LOCAL_MACHINE.reg, a file owned by root;
// - while a test's ScopedRegistryFolder (registry_testing.h) lives, every
//   root's file is <folder>/<ROOT>.reg instead, owned by root or by the user.
// The classes root (ClassesRoot) shows the user's own classes over the
// machine's: a key found in the user's root below "Software\Classes" is opened
// there, with its values alone; any other key comes from the machine's file.
// A file that is writable by its group or others, owned by someone else, or
// larger than 1 MiB is not read: its root then has no keys.
//
// File format (text, one entry a line, a "\r" before the line end ignored):
//   # a comment (also "; ...")
//   [SOFTWARE\Mirror Image\Mirror Professional]
//   AppPath=C:\Program Files\Mirror
//   @=the key's default value
// A "[...]" line starts a key (its path below the root, "\" separated); each
// "name=value" line below it is a value, the name up to the first "=", the
// value the rest of the line, taken as it is. "@" names the default value.
// Key paths and value names compare without regard to ASCII case; a key also
// exists when only keys below it are listed. Other lines are ignored, and of
// two equal names the first counts. Values are text; a value cannot hold a
// line end.
class RegistryKey {
 public:
  // Opens the key at keyPath below root for reading. Returns ERROR_SUCCESS, or
  // ERROR_FILE_NOT_FOUND when the root's file or the key isn't there (or the
  // file was refused; see above).
  [[nodiscard]] DWORD Open(RegistryRoot root, const std::string& keyPath);

  // Opens the key at keyPath in the text of a root's file, as Open does once
  // it has read and checked the file. ERROR_FILE_NOT_FOUND when it isn't there.
  [[nodiscard]] DWORD OpenInText(const std::string& text, const std::string& keyPath);

  // The text of a value of the open key (the default value for an empty name):
  // ERROR_SUCCESS, ERROR_FILE_NOT_FOUND when there is no such value, or
  // ERROR_INVALID_HANDLE when no key is open.
  DWORD QueryValue(const std::string& name, std::string& data) const;

  // The file that holds root's keys.
  static std::string GetRootFilePath(RegistryRoot root);

 private:
  bool m_open = false;
  std::map<std::string, std::string> m_values;  // by lower-case name
};
