// The ADO-shaped command with its positional parameters.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ado/connection.h"
#include "platform/oleaut/oleauto.h"

// One positional parameter of a command.
class AdoParameter {
 public:
  int32_t GetType() const { return value_.type; }
  void PutType(int32_t type) { value_.type = type; }
  void PutDirection(int32_t direction) { direction_ = direction; }
  int32_t GetSize() const { return value_.size; }
  void PutSize(int32_t size) { value_.size = size; }
  const VARIANT& GetValue() const { return value_.value; }
  void PutValue(const VARIANT& value) { value_.value = value; }
  void PutNumericScale(uint8_t scale) { value_.numericScale = scale; }
  void PutPrecision(uint8_t precision) { value_.precision = precision; }
  // What the backend binds.
  const AdoParamValue& Bound() const { return value_; }

 private:
  AdoParamValue value_;
  int32_t direction_ = adParamInput;
};
using AdoParameterPtr = std::shared_ptr<AdoParameter>;

// A command's Parameters collection, in marker order.
class AdoParameters {
 public:
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  void Append(AdoParameterPtr parameter) { items_.push_back(std::move(parameter)); }
  // The parameter at index (0-based): S_OK, or adErrItemNotFound.
  HRESULT Item(int32_t index, AdoParameterPtr* parameter) const;

 private:
  std::vector<AdoParameterPtr> items_;
};

// A statement with positional "?" markers (in the connection's dialect) and its parameters.
class AdoCommand : public std::enable_shared_from_this<AdoCommand> {
 public:
  const AdoConnectionPtr& GetActiveConnection() const { return connection_; }
  void PutActiveConnection(AdoConnectionPtr connection) { connection_ = std::move(connection); }
  int32_t GetCommandType() const { return commandType_; }
  void PutCommandType(int32_t type) { commandType_ = type; }
  const std::string& GetCommandText() const { return text_; }
  void PutCommandText(std::string text) { text_ = std::move(text); }
  int32_t GetCommandTimeout() const { return timeout_; }
  void PutCommandTimeout(int32_t seconds) { timeout_ = seconds; }
  bool GetPrepared() const { return prepared_; }
  void PutPrepared(bool prepared) { prepared_ = prepared; }
  AdoParameters& Parameters() { return parameters_; }

  // A new parameter (not yet appended).
  static AdoParameterPtr CreateParameter(int32_t type, int32_t direction, int32_t size, const VARIANT& value);
  // Runs the command on its active connection (adErrInvalidConnection without one) with the current parameter
  // values; recordset (may be null) receives the first result unless options hold adExecuteNoRecords.
  HRESULT Execute(VARIANT* recordsAffected, int32_t options, AdoRecordsetPtr* recordset);
  // The description of the last failure, or null.
  std::shared_ptr<IErrorInfo> GetLastErrorInfo() const { return lastError_; }

 private:
  friend class AdoRecordset;
  AdoConnectionPtr connection_;
  int32_t commandType_ = adCmdText;
  std::string text_;
  int32_t timeout_ = 30;
  bool prepared_ = false;
  AdoParameters parameters_;
  std::shared_ptr<IErrorInfo> lastError_;
};
