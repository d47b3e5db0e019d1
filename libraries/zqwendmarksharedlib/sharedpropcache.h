// The in-memory cache of shared-property values, keyed by user, name, number and type, under its own lock.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "libraries/zqwendmarksharedlib/sharedproppacket.h"
#include "platform/oleaut/oleauto.h"

// One cached value: the table's, or (isDefault) a caller's default stood in
// because the table had no row.
struct CSharedPropManagerVariant {
  LONG isDefault = 0;
  VARIANT value;
};

// User key: the user name in lower case ("<none>" when empty); name key: the
// name in lower case. Letter case follows Windows-1252, so two user names
// that differ only in case share one entry.
class SharedPropCache {
 public:
  [[nodiscard]] std::optional<CSharedPropManagerVariant> Find(const char* name, PropertyType type, LONG number,
                                                              const char* username) const;
  void Set(const char* name, PropertyType type, LONG number, const char* username, CSharedPropManagerVariant value);
  void Clear();
  bool Empty() const;

  static std::string UserKey(const char* username);
  static std::string NameKey(const char* name);

 private:
  using TypeMap = std::map<LONG, CSharedPropManagerVariant>;
  using NumberMap = std::unordered_map<LONG, TypeMap>;
  using NameMap = std::unordered_map<std::string, NumberMap>;

  mutable std::mutex lock_;
  std::unordered_map<std::string, NameMap> users_;
};
