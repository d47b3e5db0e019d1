// The ADO-shaped recordset: a statement's rows, read forward, and the results after them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ado/backend/backend.h"
#include "platform/ado/connection.h"
#include "platform/ado/recordset.h"

// The rows of one result. Every row is fetched when the recordset opens, so
// it stays readable after its connection is detached or closed.
class AdoRecordset : public Recordset, public std::enable_shared_from_this<AdoRecordset> {
 public:
  // Runs source on connection (adErrInvalidConnection when null) and holds its first result.
  [[nodiscard]] HRESULT Open(const std::string& source, const AdoConnectionPtr& connection, int32_t cursorType,
                             int32_t lockType, int32_t options);
  // Runs command on its active connection and holds its first result.
  [[nodiscard]] HRESULT Open(const AdoCommandPtr& command, int32_t cursorType, int32_t lockType, int32_t options);
  // S_OK also when closed.
  HRESULT Close();
  // adStateOpen while it holds rows; adStateClosed for a result that was only a count.
  int32_t GetState() const { return state_; }

  int32_t GetCursorLocation() const { return cursorLocation_; }
  void PutCursorLocation(int32_t location) { cursorLocation_ = location; }
  void PutCacheSize(int32_t rows) { cacheSize_ = rows; }
  const AdoConnectionPtr& GetActiveConnection() const { return connection_; }
  // Null detaches the rows from the connection.
  void PutActiveConnection(AdoConnectionPtr connection) { connection_ = std::move(connection); }
  const AdoCommandPtr& GetActiveCommand() const { return command_; }

  bool IsEOF() const;
  HRESULT MoveNext();
  HRESULT MoveFirst();
  int32_t GetRecordCount() const;

  int32_t FieldCount() const { return static_cast<int32_t>(columns_.size()); }
  // The field's name and DataTypeEnum: S_OK, or adErrItemNotFound.
  HRESULT GetField(int32_t index, AdoColumn* column) const;
  // Values of the current row: S_OK, adErrItemNotFound for an unknown field, AdoErrorHResult(adErrObjectClosed)
  // when closed, and the "either BOF or EOF" failure past the last row.
  HRESULT get_Collect(int32_t index, VARIANT* value);
  HRESULT get_Collect(const std::string& fieldName, VARIANT* value) override;
  std::shared_ptr<IErrorInfo> GetLastErrorInfo() override { return lastError_; }

  // The statement's next result as a new recordset (null when there is none); recordsAffected (may be null)
  // receives its count as VT_I4.
  HRESULT NextRecordset(VARIANT* recordsAffected, AdoRecordsetPtr* next);

  // Makes a recordset from results (the first is held, the rest wait for NextRecordset); empty results give a
  // closed recordset. For the layer and the tests.
  static AdoRecordsetPtr FromResults(std::vector<AdoResultSet> results, AdoConnectionPtr connection,
                                     AdoCommandPtr command);
  // Hands an Execute's results to its caller: recordsAffected (may be null) receives the first result's count as
  // VT_I4 (-1 without results); recordset (may be null) a recordset over results from connection and command (may
  // be null), or null when options ask for no records.
  static void AnswerExecute(std::vector<AdoResultSet> results, int32_t options, VARIANT* recordsAffected,
                            AdoRecordsetPtr* recordset, AdoConnection& connection, AdoCommand* command);

 private:
  HRESULT Fail(HRESULT hr, const std::string& description);
  void Hold(std::vector<AdoResultSet> results);

  int32_t state_ = adStateClosed;
  int32_t cursorLocation_ = adUseServer;
  int32_t cacheSize_ = 1;
  AdoConnectionPtr connection_;
  AdoCommandPtr command_;
  std::vector<AdoColumn> columns_;
  std::vector<std::vector<VARIANT>> rows_;
  size_t position_ = 0;
  int32_t recordsAffected_ = -1;
  std::vector<AdoResultSet> pending_;  // the results after this one
  std::shared_ptr<IErrorInfo> lastError_;
};
