// The recordset a query answers with, as the system's value readers see it.
#pragma once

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
