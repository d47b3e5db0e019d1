// The PostgreSQL backend over libpq, and its dialect for the statements that are SQL Server's own.
#include "platform/ado/postgresql/pgbackend.h"

#include <string>

#include "platform/ado/backend/adodef.h"
#include "platform/ado/postgresql/pgsession.h"
#include "platform/ado/postgresql/pgvalues.h"
#include "platform/wintypes/asciitext.h"

namespace {

using ZqPg::Oid;

// Stamped as the source of every AdoError built here, through ToAdoError and in Execute's
// parameter failure.
constexpr const char* kSource = "PostgreSQL";

// ADO types the layer binds that are not in adodef.h.
enum : int32_t {
  adSmallInt = 2,
  adNumeric = 131,
  adChar = 129,
  adVarChar = 200,
  adLongVarChar = 201,
  adWChar = 130,
  adLongVarWChar = 203,
  adLongVarBinary = 205,
  adDBTimeStamp = 135
};

// The server type a parameter declared with an ADO type is sent as, so a NULL
// keeps its type too; kUnknownOid leaves the value's own.
Oid OidOfAdoType(int32_t type) {
  // Several ADO types share one server type: every character type, wide or not, maps to text, and
  // currency, decimal and numeric all map to numeric. Any other type gives kUnknownOid, so the
  // caller keeps the type VariantToParam chose.
  switch (type) {
    case adSmallInt:
      return ZqPg::kInt2Oid;
    case adInteger:
      return ZqPg::kInt4Oid;
    case adBigInt:
      return ZqPg::kInt8Oid;
    case adSingle:
      return ZqPg::kFloat4Oid;
    case adDouble:
      return ZqPg::kFloat8Oid;
    case adCurrency:
    case adDecimal:
    case adNumeric:
      return ZqPg::kNumericOid;
    case adBoolean:
      return ZqPg::kBoolOid;
    case adDate:
    case adDBTimeStamp:
      return ZqPg::kTimestampOid;
    case adChar:
    case adVarChar:
    case adLongVarChar:
    case adWChar:
    case adVarWChar:
    case adLongVarWChar:
      return ZqPg::kTextOid;
    case adBinary:
    case adVarBinary:
    case adLongVarBinary:
      return ZqPg::kByteaOid;
    default:
      return ZqPg::kUnknownOid;
  }
}

// The ADO type of a column's values (TextToVariant's reading of its type).
int32_t AdoTypeOfOid(Oid type) {
  // This is not the inverse of OidOfAdoType: money reads as adCurrency, though adCurrency is sent
  // as numeric, and every date or time type reads as adDate. Any other type, text included, reads
  // as adVarWChar.
  switch (type) {
    case ZqPg::kBoolOid:
      return adBoolean;
    case ZqPg::kInt2Oid:
      return adSmallInt;
    case ZqPg::kInt4Oid:
      return adInteger;
    case ZqPg::kInt8Oid:
      return adBigInt;
    case ZqPg::kFloat4Oid:
      return adSingle;
    case ZqPg::kFloat8Oid:
      return adDouble;
    case ZqPg::kNumericOid:
      return adNumeric;
    case ZqPg::kMoneyOid:
      return adCurrency;
    case ZqPg::kDateOid:
    case ZqPg::kTimeOid:
    case ZqPg::kTimestampOid:
    case ZqPg::kTimestamptzOid:
      return adDate;
    case ZqPg::kByteaOid:
      return adVarBinary;
    default:
      return adVarWChar;
  }
}

// Copies the session's error field by field and stamps the provider name as its source.
AdoError ToAdoError(const ZqPg::Error& error) {
  AdoError out;
  out.number = error.number;
  out.description = error.description;
  out.source = kSource;
  out.sqlState = error.sqlState;
  return out;
}

// Holds a reference, so the session must outlive the dialect; the backend declares session_ before
// dialect_, so the session is built first.
class PostgreSQLDialect : public AdoDialect {
 public:
  explicit PostgreSQLDialect(const ZqPg::Session& session) : session_(session) {}

  AdoDialectKind Kind() const override { return AdoDialectKind::PostgreSQL; }
  // A failing statement aborts its transaction here anyway.
  std::string XactAbortStatement() const override { return ""; }
  std::string ServerTimeQuery() const override { return ""; }
  std::string SnapshotIsolationScript() const override { return ""; }

  // Markers use the "$n" form, so index 2 gives "$2".
  std::string ParameterMarker(int32_t index) const override { return "$" + std::to_string(index); }
  std::string NullSafeEquals() const override { return "IS NOT DISTINCT FROM"; }

  // Reuses VariantToParam's conversion. NULL, booleans and integer or numeric values are written
  // directly; everything else is escaped by the live session, so those values fail with E_FAIL
  // when no session is open.
  HRESULT QuoteLiteral(const VARIANT& value, std::string* literal) const override {
    if (!literal)
      return E_POINTER;
    ZqPg::Param param;
    const HRESULT hr = ZqPg::VariantToParam(value, param);
    if (FAILED(hr))
      return hr;
    if (param.isNull) {
      *literal = "NULL";
      return S_OK;
    }
    switch (param.type) {
      case ZqPg::kBoolOid:
        *literal = param.value == "t" ? "TRUE" : "FALSE";
        return S_OK;
      case ZqPg::kInt2Oid:
      case ZqPg::kInt4Oid:
      case ZqPg::kInt8Oid:
      case ZqPg::kNumericOid:
        // In parentheses, so "1-{?}" with -5 never reads "1--5", a comment.
        *literal = param.value[0] == '-' ? "(" + param.value + ")" : param.value;
        return S_OK;
      default:
        break;
    }
    // Texts, dates, floats (NaN and the infinities are words) and bytes go
    // through the server's own escaping; all but texts with their type.
    std::string text;
    // Bytes become "\x" followed by two lowercase hex digits per byte, so a byte 255 gives "ff".
    // That text is then escaped as a literal and cast to bytea.
    if (param.type == ZqPg::kByteaOid) {
      static const char kHex[] = "0123456789abcdef";
      text = "\\x";
      for (unsigned char byte : param.value) {
        text.push_back(kHex[byte >> 4]);
        text.push_back(kHex[byte & 15]);
      }
    } else if (param.type == ZqPg::kTextOid) {
      // Texts take the caller's Windows-1252 string rather than param.value, since EscapeLiteral
      // expects Windows-1252.
      text = value.bstrVal;  // Windows-1252, as the statement around it
    } else {
      text = param.value;  // ASCII
    }
    ZqPg::Error error;
    // Only E_INVALIDARG passes through; every other escape failure, a closed session included,
    // becomes E_FAIL.
    if (!session_.EscapeLiteral(text, *literal, error))
      return error.number == E_INVALIDARG ? E_INVALIDARG : E_FAIL;
    // Without the cast the server reads the quoted text as text or an untyped value; with it,
    // 'NaN'::double precision is a number again.
    switch (param.type) {
      case ZqPg::kByteaOid:
        *literal += "::bytea";
        break;
      case ZqPg::kTimestampOid:
        *literal += "::timestamp";
        break;
      case ZqPg::kFloat4Oid:
        *literal += "::real";
        break;
      case ZqPg::kFloat8Oid:
        *literal += "::double precision";
        break;
      default:
        break;
    }
    return S_OK;
  }

 private:
  const ZqPg::Session& session_;
};

class PostgreSQLBackend : public AdoBackend {
 public:
  PostgreSQLBackend() : dialect_(session_) {}

  // dataSource_ is cleared first, so a failed connect never keeps the previous host. After success
  // the string is translated again only to find "host"; with several, the last one wins, and a
  // string that does not translate leaves the host empty.
  bool Connect(const AdoConnectRequest& request, int64_t deadlineNanoseconds, const AdoCancelSignal& cancel,
               AdoError* error) override {
    ZqPg::Error failure;
    dataSource_.clear();
    if (!session_.Connect(request.connectionString, deadlineNanoseconds, &cancel, failure, request.userId,
                          request.password)) {
      *error = ToAdoError(failure);
      return false;
    }
    ZqPg::ConnectParams params;
    std::string ignored;
    if (ZqPg::TranslateConnectionString(request.connectionString, params, ignored)) {
      for (size_t i = 0; i < params.keywords.size(); ++i)
        if (params.keywords[i] == "host")
          dataSource_ = params.values[i];
    }
    return true;
  }

  void Disconnect() override { session_.Close(); }

  // Each value is converted before the session sees it. The declared type then replaces the server
  // type when the value is NULL, or when both agree on being bytes or not: text "7" declared
  // adInteger goes as integer, but a byte array declared adVarWChar stays bytea.
  bool Execute(const std::string& sql, const std::vector<AdoParamValue>& params, int32_t timeoutSeconds,
               const AdoCancelSignal& cancel, std::vector<AdoResultSet>* results, AdoError* error) override {
    std::vector<ZqPg::Param> bound(params.size());
    for (size_t i = 0; i < params.size(); ++i) {
      const HRESULT hr = ZqPg::VariantToParam(params[i].value, bound[i]);
      if (FAILED(hr)) {
        error->number = hr;
        error->description = "Parameter " + std::to_string(i + 1) + " has a value the server cannot take";
        error->source = kSource;
        return false;
      }
      // The declared type decides (a NULL's too), unless it would make bytes text or text bytes.
      const Oid declared = OidOfAdoType(params[i].type);
      if (declared != ZqPg::kUnknownOid && (bound[i].isNull || (declared == ZqPg::kByteaOid) == bound[i].binary))
        bound[i].type = declared;
    }
    std::vector<ZqPg::ResultSet> answered;
    ZqPg::Error failure;
    const bool ok = session_.Execute(sql, bound, timeoutSeconds, &cancel, answered, failure);
    // results may be null; the session reads every set anyway. The sets are copied even on
    // failure, so the caller gets those before the failing statement.
    if (results) {
      results->clear();
      for (ZqPg::ResultSet& set : answered) {
        // A statement with neither rows nor a count (SET, CREATE) answers nothing.
        if (!set.hasRows && set.recordsAffected < 0)
          continue;
        AdoResultSet out;
        // A set with rows keeps its columns and rows; a count-only set keeps just recordsAffected.
        if (set.hasRows) {
          for (size_t c = 0; c < set.columnNames.size(); ++c)
            out.columns.push_back(AdoColumn{set.columnNames[c], AdoTypeOfOid(set.columnTypes[c])});
          out.rows = std::move(set.rows);
        } else {
          out.recordsAffected = set.recordsAffected;
        }
        results->push_back(std::move(out));
      }
    }
    if (!ok)
      *error = ToAdoError(failure);
    return ok;
  }

  // The SessionStatus value is the property's number: 0 closed, 1 open, 2 communication failure.
  int32_t ConnectionStatus() override { return static_cast<int32_t>(session_.Status()); }
  // Fills error only when the caller passes one, with the session's kTransactionLost text,
  // kConnectFailed and state 08006.
  bool TransactionLost(AdoError* error) const override {
    if (!session_.TransactionLost())
      return false;
    if (error) {
      ZqPg::Error lost;
      lost.number = ZqPg::kConnectFailed;
      lost.description = ZqPg::kTransactionLost;
      lost.sqlState = "08006";
      *error = ToAdoError(lost);
    }
    return true;
  }

  bool GetProperty(std::string_view name, VARIANT* value) override {
    // Names compare without regard to case, so "DBMS Name" matches; false tells the caller the
    // name is not one this backend answers.
    const std::string key = ZqAscii::ToLower(name);
    if (key == "dbms name") {
      *value = MakeVariantText("PostgreSQL");
    } else if (key == "dbms version") {
      *value = MakeVariantText(session_.ServerVersion());
    } else if (key == "data source") {
      *value = MakeVariantText(dataSource_);
    } else if (key == "multiple results") {
      // A statement batch answers one result per statement.
      *value = MakeVariantLong(1);
    } else {
      return false;
    }
    return true;
  }

  const AdoDialect& Dialect() const override { return dialect_; }

 private:
  // Declared before dialect_, which keeps a reference to it; members are built in declaration
  // order.
  ZqPg::Session session_;
  PostgreSQLDialect dialect_;
  std::string dataSource_;
};

}  // namespace

std::unique_ptr<AdoBackend> CreatePostgreSQLBackend() { return std::make_unique<PostgreSQLBackend>(); }
