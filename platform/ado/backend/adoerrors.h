// The provider's error records of a connection (ADO's Error objects and Errors collection).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/errorinfo.h"
#include "platform/com/hresult.h"

// One error record as the provider reported it.
struct AdoError {
  int32_t number = 0;       // the failure's HRESULT, or an ADO error number such as adErrOperationCancelled
  std::string description;  // Windows-1252 text
  std::string source;       // the provider's name
  int32_t nativeError = 0;  // the database engine's own code
  std::string sqlState;     // five characters, or empty
};

// A connection's Errors collection: the records of its latest failure.
class AdoErrors {
 public:
  int32_t Count() const { return static_cast<int32_t>(records_.size()); }
  // The record at index (0-based), or null when out of range.
  AdoError* Item(int32_t index);
  void Clear() { records_.clear(); }
  void Add(AdoError error) { records_.push_back(std::move(error)); }

 private:
  std::vector<AdoError> records_;
};

// An error description (for _com_error) made from a record: its description and source.
std::shared_ptr<IErrorInfo> MakeAdoErrorInfo(const AdoError& error);
