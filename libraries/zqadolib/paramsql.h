// Parameterised SQL: typed placeholders in braces expanded into positional parameters, fragments, and final statement
// text.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/ado/backend/backend.h"
#include "platform/oleaut/oleauto.h"
#include "platform/oleaut/olecurrency.h"
#include "platform/oleaut/oledatetime.h"

// One positional parameter of a statement.
struct CZqParamSql {
  std::string name;  // always empty: parameters are positional
  LONG type = 0;     // ADO DataTypeEnum
  LONG size = 0;     // -1: no limit
  VARIANT value;
  BOOL ownsValue = FALSE;  // the value holds text or an array
  LONG direction = 0;      // adParamInput once added
};
using CZqParamSqlArray = std::vector<CZqParamSql>;

// A fragment's expanded text ("{?}" per parameter) and its parameters.
struct CSqlFragmentData {
  std::string text;
  CZqParamSqlArray params;
};

class CSqlFragment;

// One argument for a placeholder, as the caller passed it. Each placeholder
// type takes the kinds its table row names; another kind is a CZqException.
class ParamSqlArg {
 public:
  using StringList = std::vector<std::string>;
  using LongList = std::vector<LONG>;
  using LongSet = std::set<LONG>;
  using Value = std::variant<int64_t, double, const char*, std::string, VARIANT, CY, COleCurrency, COleDateTime,
                             DECIMAL, LongList, LongSet, StringList, std::shared_ptr<const CSqlFragmentData>>;

  // Integers and BOOL (bool counts as an integer, as BOOL is one).
  ParamSqlArg(bool v) : value_(int64_t{v ? 1 : 0}) {}
  ParamSqlArg(int v) : value_(int64_t{v}) {}
  ParamSqlArg(long v) : value_(int64_t{v}) {}
  ParamSqlArg(long long v) : value_(int64_t{v}) {}
  ParamSqlArg(unsigned v) : value_(int64_t{v}) {}
  ParamSqlArg(double v) : value_(v) {}
  ParamSqlArg(const char* v) : value_(v) {}
  ParamSqlArg(std::string v) : value_(std::move(v)) {}
  ParamSqlArg(VARIANT v) : value_(std::move(v)) {}
  ParamSqlArg(CY v) : value_(v) {}
  ParamSqlArg(COleCurrency v) : value_(v) {}
  ParamSqlArg(COleDateTime v) : value_(v) {}
  ParamSqlArg(DECIMAL v) : value_(v) {}
  ParamSqlArg(LongList v) : value_(std::move(v)) {}
  ParamSqlArg(LongSet v) : value_(std::move(v)) {}
  ParamSqlArg(StringList v) : value_(std::move(v)) {}
  ParamSqlArg(const CSqlFragment& fragment);

  const Value& value() const { return value_; }

 private:
  Value value_;
};

// Expands every placeholder of text, taking args in order, into outSql
// ("{?}" per parameter) and outParams. Syntax and type errors are
// CZqException; a type name starting with F is the COM error E_INVALIDARG.
// Arguments beyond the last placeholder are not used.
void BuildParamQuery(const char* text, const std::vector<ParamSqlArg>& args, std::string& outSql,
                     CZqParamSqlArray& outParams);

template <typename... Args>
void BuildParamQuery(std::string& outSql, CZqParamSqlArray& outParams, const char* text, Args&&... args) {
  BuildParamQuery(text, std::vector<ParamSqlArg>{ParamSqlArg(std::forward<Args>(args))...}, outSql, outParams);
}

// A reusable piece of SQL with its own parameters, put into a statement with
// the {SQL} placeholder. Copies share the expanded text and parameters.
class CSqlFragment {
 public:
  CSqlFragment() : data_(std::make_shared<CSqlFragmentData>()) {}
  template <typename... Args>
  explicit CSqlFragment(const char* text, Args&&... args) : data_(std::make_shared<CSqlFragmentData>()) {
    BuildParamQuery(text, std::vector<ParamSqlArg>{ParamSqlArg(std::forward<Args>(args))...}, data_->text,
                    data_->params);
  }
  const std::string& Text() const { return data_->text; }
  const CZqParamSqlArray& Params() const { return data_->params; }
  std::shared_ptr<const CSqlFragmentData> Data() const { return data_; }

 private:
  std::shared_ptr<CSqlFragmentData> data_;
};

// Appends a parameter (direction adParamInput) that takes over value.
void AddParam(CZqParamSqlArray& params, LONG type, LONG size, VARIANT value, BOOL ownsValue);
// Appends copies of more's parameters.
void AppendParams(CZqParamSqlArray& params, const CZqParamSqlArray& more);

// At this many parameters or more a statement carries its values as literals.
inline constexpr size_t kMaxStatementParams = 2098;

// The statement text to run: every "{?}" outside literals and comments
// becomes "?" while there are fewer than kMaxStatementParams parameters (and
// forceInline is false); otherwise each becomes the literal of the next
// parameter's value, written in the dialect's own way (the system's SQL
// Server literals for that dialect), the used values are cleared unless
// keepParams, and the list is emptied unless keepParams. More tokens than
// parameters is a CZqException; a value the dialect cannot write is a
// _com_error.
std::string FinalizeParamQuery(const std::string& sql, CZqParamSqlArray& params, bool forceInline, bool keepParams,
                               const AdoDialect& dialect);

inline ParamSqlArg::ParamSqlArg(const CSqlFragment& fragment) : value_(fragment.Data()) {}
