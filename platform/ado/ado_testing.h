// The recordset's test form: a row of named values and injected provider failures.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/ado/recordset.h"

// Test form: a row of named values and an injectable provider failure.
class FakeRecordset : public Recordset {
 public:
  void SetField(const std::string& name, VARIANT value);
  // Every later read fails with hr and an error description holding the text
  // (S_OK ends the failures).
  void FailWith(HRESULT hr, const std::string& description);

  HRESULT get_Collect(const std::string& fieldName, VARIANT* value) override;
  std::shared_ptr<IErrorInfo> GetLastErrorInfo() override { return lastError_; }

 private:
  std::map<std::string, VARIANT> fields_;  // keyed by lower-case name
  HRESULT failure_ = S_OK;
  std::string failureText_;
  std::shared_ptr<IErrorInfo> lastError_;
};
