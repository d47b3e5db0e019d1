// The recordset a query answers with, as the system's value readers see it, and its test form.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/com/errorinfo.h"
#include "platform/com/hresult.h"
#include "platform/oleaut/oleauto.h"

// The provider's answer for a field name the recordset does not have.
constexpr HRESULT adErrItemNotFound = MakeHResult(0x800A0CC1u);

// The current row of a recordset.
class Recordset {
 public:
  virtual ~Recordset() = default;
  // The value of the named field of the current row (names compare without
  // regard to case). S_OK, or the provider's failure: adErrItemNotFound for a
  // name the recordset lacks.
  virtual HRESULT get_Collect(const std::string& fieldName, VARIANT* value) = 0;
  // The error description the provider left with its last failure, or null.
  virtual std::shared_ptr<IErrorInfo> GetLastErrorInfo() = 0;
};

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
