// The user locale's test forms: a replaceable table row and the scoped override of the process's locale source.
#pragma once

#include <string>

#include "platform/locale/userlocale.h"

// Test form: a table row whose items can be replaced, and an injected failure.
class FakeLocaleSource : public ILocaleSource {
 public:
  explicit FakeLocaleSource(const LocaleEntry& entry);
  LCID GetUserDefaultLcid() override { return lcid_; }
  bool GetUserLocaleInfo(LCTYPE item, std::string& text, DWORD& error) override;

  void SetLcid(LCID lcid) { lcid_ = lcid; }
  void SetItem(LCTYPE item, std::string text);
  // Every later read fails with error (0 ends the failures).
  void FailWith(DWORD error) { failure_ = error; }

 private:
  LCID lcid_;
  std::string shortDate_, longDate_, timeFormat_;
  DWORD failure_ = 0;
};

// Installs source for the process (null restores the environment) and returns
// the one installed before; it must outlive its use. ScopedLocaleSource is the
// usual way.
ILocaleSource* SetLocaleSource(ILocaleSource* source);

// Installs a locale source while it lives, then puts the previous one back.
class ScopedLocaleSource {
 public:
  explicit ScopedLocaleSource(ILocaleSource& source);
  ~ScopedLocaleSource();
  ScopedLocaleSource(const ScopedLocaleSource&) = delete;
  ScopedLocaleSource& operator=(const ScopedLocaleSource&) = delete;

 private:
  ILocaleSource* m_previous;
};
