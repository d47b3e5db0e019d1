// The recordset test form: named values and injected provider failures.
#include "platform/ado/ado_testing.h"

namespace {

std::string LowerCase(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace

void FakeRecordset::SetField(const std::string& name, VARIANT value) { fields_[LowerCase(name)] = std::move(value); }

void FakeRecordset::FailWith(HRESULT hr, const std::string& description) {
  failure_ = hr;
  failureText_ = description;
}

HRESULT FakeRecordset::get_Collect(const std::string& fieldName, VARIANT* value) {
  lastError_.reset();
  HRESULT hr = failure_;
  std::string text = failureText_;
  if (hr == S_OK) {
    auto found = fields_.find(LowerCase(fieldName));
    if (found != fields_.end() && value) {
      *value = found->second;
      return S_OK;
    }
    hr = adErrItemNotFound;
    text = "Item cannot be found in the collection corresponding to the requested name or ordinal.";
  }
  std::shared_ptr<IErrorInfo> info;
  if (SUCCEEDED(CreateErrorInfo(&info)) && info) {
    info->SetDescription(text);
    info->SetSource("Provider");
    lastError_ = info;
  }
  return hr;
}
