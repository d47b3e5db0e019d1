// The ADO-shaped command: positional parameters bound in order on its active connection.
#include "platform/ado/command.h"

#include "platform/ado/adorecordset.h"

// The null pointer check comes before the range check. The bare adErrItemNotFound is returned, not
// an AdoErrorHResult. The caller receives the same shared object the collection holds, so changes
// made through it reach the next Execute.
HRESULT AdoParameters::Item(int32_t index, AdoParameterPtr* parameter) const {
  if (parameter == nullptr)
    return E_POINTER;
  if (index < 0 || index >= Count())
    return adErrItemNotFound;
  *parameter = items_[static_cast<size_t>(index)];
  return S_OK;
}

// Fills the parameter through its setters only. The caller must still Append it for Execute to
// bind it.
AdoParameterPtr AdoCommand::CreateParameter(int32_t type, int32_t direction, int32_t size, const VARIANT& value) {
  auto parameter = std::make_shared<AdoParameter>();
  parameter->PutType(type);
  parameter->PutDirection(direction);
  parameter->PutSize(size);
  parameter->PutValue(value);
  return parameter;
}

// Without a connection, an error info is built for GetLastErrorInfo. If CreateErrorInfo fails,
// lastError_ becomes whatever info holds.
HRESULT AdoCommand::Execute(VARIANT* recordsAffected, int32_t options, AdoRecordsetPtr* recordset) {
  if (!connection_) {
    std::shared_ptr<IErrorInfo> info;
    if (SUCCEEDED(CreateErrorInfo(&info)) && info) {
      info->SetDescription(
          "The connection cannot be used to perform this operation. It is either closed or invalid in this "
          "context.");
      info->SetSource("ADODB.Command");
    }
    lastError_ = info;
    return AdoErrorHResult(adErrInvalidConnection);
  }
  std::vector<AdoParamValue> params;
  params.reserve(static_cast<size_t>(parameters_.Count()));
  // Values are bound in collection order, which must match the marker order. Item's result is
  // ignored because i is always below Count.
  for (int32_t i = 0; i < parameters_.Count(); ++i) {
    AdoParameterPtr parameter;
    parameters_.Item(i, &parameter);
    params.push_back(parameter->Bound());
  }
  std::vector<AdoResultSet> results;
  // Passing this lets the connection's WillExecute and ExecuteComplete sinks see the command. On
  // failure, the connection's error info becomes the command's.
  const HRESULT hr = connection_->RunStatement(text_, params, options, this, nullptr, &results);
  if (FAILED(hr)) {
    lastError_ = connection_->GetLastErrorInfo();
    return hr;
  }
  lastError_.reset();
  AdoRecordset::AnswerExecute(std::move(results), options, recordsAffected, recordset, *connection_, this);
  return S_OK;
}
