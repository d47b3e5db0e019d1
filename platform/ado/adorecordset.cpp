// The ADO-shaped recordset: rows fetched whole, read forward, and the results that follow them.
#include "platform/ado/adorecordset.h"

#include <utility>

#include "platform/ado/backend/connectionstring.h"
#include "platform/ado/command.h"

namespace {

// ADO's answer for a read before the first or after the last row.
constexpr int32_t adErrNoCurrentRecord = 3021;

}  // namespace

void AdoRecordset::AnswerExecute(std::vector<AdoResultSet> results, int32_t options, VARIANT* recordsAffected,
                                 AdoRecordsetPtr* recordset, AdoConnection& connection, AdoCommand* command) {
  if (recordsAffected != nullptr) {
    *recordsAffected = MakeVariantLong(results.empty() ? -1 : results.front().recordsAffected);
  }
  if (recordset == nullptr)
    return;
  // adOptionUnspecified is -1, which has every bit set, so it has to be excluded before the
  // adExecuteNoRecords (128) test; otherwise an unspecified option would always match and drop the
  // rows.
  if (options != adOptionUnspecified && (options & adExecuteNoRecords))
    recordset->reset();
  else
    *recordset = FromResults(std::move(results), connection.shared_from_this(),
                             command != nullptr ? command->shared_from_this() : nullptr);
}

AdoRecordsetPtr AdoRecordset::FromResults(std::vector<AdoResultSet> results, AdoConnectionPtr connection,
                                          AdoCommandPtr command) {
  auto recordset = std::make_shared<AdoRecordset>();
  recordset->connection_ = std::move(connection);
  recordset->command_ = std::move(command);
  // Hold decides open or closed from the first result, so an empty vector or a first result that
  // is only a count gives a closed recordset.
  recordset->Hold(std::move(results));
  return recordset;
}

// Every reading field is reset first, so a recordset reused after Close keeps nothing of its last
// result, and an empty results vector leaves it closed with recordsAffected_ at -1.
void AdoRecordset::Hold(std::vector<AdoResultSet> results) {
  columns_.clear();
  rows_.clear();
  position_ = 0;
  recordsAffected_ = -1;
  pending_.clear();
  state_ = adStateClosed;
  if (results.empty())
    return;
  AdoResultSet& first = results.front();
  columns_ = std::move(first.columns);
  rows_ = std::move(first.rows);
  recordsAffected_ = first.recordsAffected;
  // A result with no columns is only a count, so it stays closed while its count is still kept.
  // Example: the results {count 3} and {2 columns, 5 rows} give a closed recordset with
  // recordsAffected_ 3 and one pending result.
  state_ = columns_.empty() ? adStateClosed : adStateOpen;
  // Each result after the first waits in pending_ in order. begin() + 1 is in range because the
  // empty case returned above.
  pending_.assign(std::make_move_iterator(results.begin() + 1), std::make_move_iterator(results.end()));
}

// The last error is replaced even when no error info can be made, so no earlier error is reported
// for this failure. hr passes through unchanged, so callers can return Fail(...) directly.
HRESULT AdoRecordset::Fail(HRESULT hr, const std::string& description) {
  lastError_.reset();
  std::shared_ptr<IErrorInfo> info;
  if (SUCCEEDED(CreateErrorInfo(&info)) && info) {
    info->SetDescription(description);
    info->SetSource("ADODB.Recordset");
    lastError_ = info;
  }
  return hr;
}

HRESULT AdoRecordset::Open(const std::string& source, const AdoConnectionPtr& connection, int32_t, int32_t,
                           int32_t options) {
  if (state_ != adStateClosed)
    return Fail(AdoErrorHResult(adErrObjectOpen), "Operation is not allowed when the object is open.");
  if (!connection)
    return Fail(AdoErrorHResult(adErrInvalidConnection),
                "The connection cannot be used to perform this operation. It is either closed or invalid in "
                "this context.");
  std::vector<AdoResultSet> results;
  // The text runs with no parameters. On failure the connection's own error info is adopted, and
  // the recordset stays closed with its earlier connection and command.
  const HRESULT hr = connection->RunStatement(source, {}, options, nullptr, this, &results);
  if (FAILED(hr)) {
    lastError_ = connection->GetLastErrorInfo();
    return hr;
  }
  // Connection and command are stored only after success, so a failed Open changes nothing but the
  // last error.
  connection_ = connection;
  command_.reset();
  Hold(std::move(results));
  lastError_.reset();
  return S_OK;
}

HRESULT AdoRecordset::Open(const AdoCommandPtr& command, int32_t, int32_t, int32_t options) {
  if (state_ != adStateClosed)
    return Fail(AdoErrorHResult(adErrObjectOpen), "Operation is not allowed when the object is open.");
  if (!command)
    return E_POINTER;
  const AdoConnectionPtr connection = command->GetActiveConnection();
  if (!connection)
    return Fail(AdoErrorHResult(adErrInvalidConnection),
                "The connection cannot be used to perform this operation. It is either closed or invalid in "
                "this context.");
  std::vector<AdoParamValue> params;
  // Each parameter's bound value is collected in index order, because RunStatement takes them as
  // one ordered list.
  for (int32_t i = 0; i < command->Parameters().Count(); ++i) {
    AdoParameterPtr parameter;
    command->Parameters().Item(i, &parameter);
    params.push_back(parameter->Bound());
  }
  std::vector<AdoResultSet> results;
  const HRESULT hr =
      connection->RunStatement(command->GetCommandText(), params, options, command.get(), this, &results);
  if (FAILED(hr)) {
    lastError_ = connection->GetLastErrorInfo();
    return hr;
  }
  connection_ = connection;
  command_ = command;
  Hold(std::move(results));
  lastError_.reset();
  return S_OK;
}

HRESULT AdoRecordset::Close() {
  state_ = adStateClosed;
  columns_.clear();
  rows_.clear();
  pending_.clear();
  position_ = 0;
  return S_OK;
}

bool AdoRecordset::IsEOF() const { return position_ >= rows_.size(); }

HRESULT AdoRecordset::MoveNext() {
  if (state_ != adStateOpen)
    return Fail(AdoErrorHResult(adErrObjectClosed), "Operation is not allowed when the object is closed.");
  if (IsEOF())
    return Fail(AdoErrorHResult(adErrNoCurrentRecord),
                "Either BOF or EOF is True, or the current record has been deleted. Requested operation requires "
                "a current record.");
  ++position_;
  return S_OK;
}

HRESULT AdoRecordset::MoveFirst() {
  if (state_ != adStateOpen)
    return Fail(AdoErrorHResult(adErrObjectClosed), "Operation is not allowed when the object is closed.");
  position_ = 0;
  return S_OK;
}

// Answers -1 when closed, including for a result that was only a count. Otherwise it is the full
// row count, since every row is fetched when the recordset opens.
int32_t AdoRecordset::GetRecordCount() const { return state_ == adStateOpen ? static_cast<int32_t>(rows_.size()) : -1; }

HRESULT AdoRecordset::GetField(int32_t index, AdoColumn* column) const {
  if (index < 0 || index >= FieldCount())
    return adErrItemNotFound;
  if (column != nullptr)
    *column = columns_[static_cast<size_t>(index)];
  return S_OK;
}

HRESULT AdoRecordset::get_Collect(int32_t index, VARIANT* value) {
  if (value == nullptr)
    return E_POINTER;
  if (state_ != adStateOpen)
    return Fail(AdoErrorHResult(adErrObjectClosed), "Operation is not allowed when the object is closed.");
  // The field index is checked before EOF, so a bad index read past the last row reports
  // adErrItemNotFound rather than the BOF/EOF failure.
  if (index < 0 || index >= FieldCount())
    return Fail(adErrItemNotFound,
                "Item cannot be found in the collection corresponding to the requested name or ordinal.");
  if (IsEOF())
    return Fail(AdoErrorHResult(adErrNoCurrentRecord),
                "Either BOF or EOF is True, or the current record has been deleted. Requested operation requires "
                "a current record.");
  *value = rows_[position_][static_cast<size_t>(index)];
  // A successful read clears the last error.
  lastError_.reset();
  return S_OK;
}

// Names compare through AdoNamesEqual and the first match wins, so of two columns with one name
// the lower index is read. Close empties columns_, so a closed recordset falls through to the
// closed failure below.
HRESULT AdoRecordset::get_Collect(const std::string& fieldName, VARIANT* value) {
  for (size_t i = 0; i < columns_.size(); ++i)
    if (AdoNamesEqual(columns_[i].name, fieldName))
      return get_Collect(static_cast<int32_t>(i), value);
  if (state_ != adStateOpen)
    return Fail(AdoErrorHResult(adErrObjectClosed), "Operation is not allowed when the object is closed.");
  return Fail(adErrItemNotFound,
              "Item cannot be found in the collection corresponding to the requested name or ordinal.");
}

HRESULT AdoRecordset::NextRecordset(VARIANT* recordsAffected, AdoRecordsetPtr* next) {
  if (next == nullptr)
    return E_POINTER;
  // next is nulled first, so the caller sees null whenever no result follows.
  next->reset();
  if (recordsAffected != nullptr) {
    *recordsAffected = MakeVariantLong(-1);
  }
  if (pending_.empty())
    return S_OK;
  // pending_ is moved out before Close, which would otherwise clear it. The new recordset holds
  // the first waiting result and keeps the rest, so each call advances one result: three pending
  // results give a recordset over the first, with two still waiting.
  std::vector<AdoResultSet> rest = std::move(pending_);
  pending_.clear();
  Close();
  *next = FromResults(std::move(rest), connection_, command_);
  // Only the value changes here; the VT_I4 variant was already set to -1 above.
  if (recordsAffected != nullptr)
    recordsAffected->lVal = (*next)->recordsAffected_;
  return S_OK;
}
