// The embedded SQLite backend: a database file named by "Data Source", no server.
#include "platform/ado/sqlite/sqlitebackend.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/ado/backend/adodef.h"
#include "platform/ado/backend/connectionstring.h"
#include "platform/clock/clock.h"
#include "platform/codepage/codepage.h"
#include "platform/file/filesystem.h"
#include "platform/oleaut/oledatetime.h"
#include "platform/wintypes/asciitext.h"

namespace {

// The source recorded with every error this backend fills in.
constexpr const char* kSource = "Microsoft OLE DB Provider for SQLite";
// How long one wait for a locked database lasts before the deadline is looked at again.
constexpr int64_t kBusyStepNanoseconds = 2 * 1000 * 1000;
// SQLite calls the progress handler after this many virtual-machine steps.
constexpr int kProgressSteps = 1000;

bool Has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The ADO type of a column from its declared type; adEmpty when it has none
// (an expression), and the value's own storage class then decides.
int32_t TypeOfDeclaration(const char* declared) {
  // Substring tests run in this order, and the first match decides: "BIGINT" and "INT8" are looked
  // for before "INT", and "BIT" comes before it too. So "BIGINT" is adBigInt, "SMALLINT"
  // adInteger, "DATETIME" adDate, "VARCHAR(20)" adVarWChar and "DECIMAL(10,2)" adDouble. A
  // declaration that matches nothing is text.
  if (declared == nullptr || *declared == '\0')
    return adEmpty;
  const std::string d = ZqAscii::ToUpper(declared);
  if (Has(d, "BIGINT") || Has(d, "INT8"))
    return adBigInt;
  if (Has(d, "BIT") || Has(d, "BOOL"))
    return adBoolean;
  if (Has(d, "INT"))
    return adInteger;
  if (Has(d, "DATE") || Has(d, "TIME"))
    return adDate;
  if (Has(d, "MONEY") || Has(d, "CURRENCY"))
    return adCurrency;
  if (Has(d, "CHAR") || Has(d, "TEXT") || Has(d, "CLOB"))
    return adVarWChar;
  if (Has(d, "BLOB") || Has(d, "BINARY") || Has(d, "IMAGE"))
    return adVarBinary;
  // SQL Server's REAL is a 4-byte float, and so is ours; FLOAT and DOUBLE are 8 bytes.
  if (d == "REAL" || Has(d, "FLOAT4") || Has(d, "SINGLE"))
    return adSingle;
  // Only a declaration that is not exactly REAL gets here, so "DOUBLE PRECISION" and "FLOAT" are
  // 8-byte while the bare word stays 4-byte.
  if (Has(d, "REAL") || Has(d, "FLOA") || Has(d, "DOUB") || Has(d, "DEC") || Has(d, "NUMERIC"))
    return adDouble;
  return adVarWChar;
}

// An expression has no declared type, so it may name one in its column name,
// as "HasChanged [BIT]": the name loses the bracket, which types the column.
bool NamedType(std::string* name, std::string* type) {
  // Example: "HasChanged [BIT]" is 16 characters, open is 10, type takes the 3 characters from 12,
  // "BIT", and the name is cut to "HasChanged". A bracket at the start, an empty bracket or a name
  // not ending in "]" leaves the name as it is.
  const size_t open = name->rfind(" [");
  if (name->size() < 4 || name->back() != ']' || open == std::string::npos || open == 0)
    return false;
  *type = name->substr(open + 2, name->size() - open - 3);
  if (type->empty())
    return false;
  name->resize(open);
  return true;
}

// Used when there is no declared type, so the storage class of a value decides; text and anything
// unlisted are read as text.
int32_t TypeOfStorage(int storage) {
  switch (storage) {
    case SQLITE_INTEGER:
      return adInteger;
    case SQLITE_FLOAT:
      return adDouble;
    case SQLITE_BLOB:
      return adVarBinary;
    default:
      return adVarWChar;
  }
}

// adInteger columns give VT_I4 when the value fits and VT_I8 past 32 bits, so no value is cut;
// adBigInt columns always give VT_I8.
VARIANT Integer(int64_t value, bool preferLong) {
  if (preferLong && value >= INT32_MIN && value <= INT32_MAX)
    return MakeVariantLong(static_cast<int32_t>(value));
  VARIANT v;
  v.vt = VT_I8;
  v.llVal = value;
  return v;
}

// The text is fetched before its byte count, so the count is that of the UTF-8 text; a null
// pointer is read as empty text.
std::string ColumnText(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  const int size = sqlite3_column_bytes(statement, column);
  return Utf8ToWindows1252(
      std::string_view(reinterpret_cast<const char*>(text ? text : reinterpret_cast<const unsigned char*>("")),
                       static_cast<size_t>(size)));
}

// Reads the dates we write ("YYYY-MM-DD HH:MM:SS") and the shorter or
// T-separated forms others may have stored.
bool ParseDateText(const std::string& text, DATE* date) {
  // The widths cap each field. "2023-01-01" fills three fields and is midnight, and
  // "2023-01-01T08:30:00" fills seven. "2023-01-01x" fills four and is refused. Anything after the
  // seconds, such as a fraction, is left unread.
  SYSTEMTIME t{};
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  char separator = ' ';
  int consumed = 0;
  const int fields = std::sscanf(text.c_str(), "%4u-%2u-%2u%c%2u:%2u:%2u%n", &year, &month, &day, &separator, &hour,
                                 &minute, &second, &consumed);
  if (fields == 3) {
    hour = minute = second = 0;
  } else if (fields != 7 || (separator != ' ' && separator != 'T')) {
    return false;
  }
  t.wYear = static_cast<WORD>(year);
  t.wMonth = static_cast<WORD>(month);
  t.wDay = static_cast<WORD>(day);
  t.wHour = static_cast<WORD>(hour);
  t.wMinute = static_cast<WORD>(minute);
  t.wSecond = static_cast<WORD>(second);
  return SystemTimeToVariantTime(&t, date) != FALSE;
}

// A NULL storage class is VT_NULL whatever the declaration; otherwise the declared ADO type picks
// the VARIANT, and an expression column with no declaration goes by the value's storage class.
VARIANT ColumnValue(sqlite3_stmt* statement, int column, int32_t declared) {
  VARIANT v;
  const int storage = sqlite3_column_type(statement, column);
  if (storage == SQLITE_NULL)
    return MakeVariantNull();
  const int32_t type = declared == adEmpty ? TypeOfStorage(storage) : declared;
  switch (type) {
    case adInteger:
      return Integer(sqlite3_column_int64(statement, column), true);
    case adBigInt:
      return Integer(sqlite3_column_int64(statement, column), false);
    case adBoolean:
      return MakeVariantBool(sqlite3_column_int64(statement, column) != 0);
    case adSingle:
      return MakeVariantFloat(static_cast<float>(sqlite3_column_double(statement, column)));
    case adDouble:
      return MakeVariantDouble(sqlite3_column_double(statement, column));
    case adCurrency:
      v.vt = VT_CY;
      // Currency is read as a double and scaled to ten-thousandths with rounding: a stored 12.345
      // becomes 123450.
      v.cyVal.int64 = static_cast<int64_t>(std::llround(sqlite3_column_double(statement, column) * 10000.0));
      return v;
    case adDate: {
      DATE date = 0;
      // Only text storage is parsed as a date; a number stored in a date column comes back as its
      // text.
      if (storage == SQLITE_TEXT && ParseDateText(ColumnText(statement, column), &date))
        return MakeVariantDate(date);
      // Not a date we can read: the text as it is, so nothing is lost.
      return MakeVariantText(ColumnText(statement, column));
    }
    case adVarBinary: {
      // The blob first, then its size: the size is only final once the value has its blob form.
      const void* data = sqlite3_column_blob(statement, column);
      // The byte count is clamped at zero before it becomes a size_t.
      return MakeVariantBytes(data, static_cast<size_t>(std::max(sqlite3_column_bytes(statement, column), 0)));
    }
    default:
      return MakeVariantText(ColumnText(statement, column));
  }
}

// The format has no fraction of a second, so milliseconds do not survive. An empty string means
// the conversion refused the date, and both callers refuse the value in turn.
std::string DateText(DATE date) {
  SYSTEMTIME t{};
  if (!VariantTimeToSystemTime(date, &t))
    return std::string();
  char text[48];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond);
  return text;
}

// Binds value to marker index; false when its type has no SQLite form.
bool BindValue(sqlite3_stmt* statement, int index, const VARIANT& value) {
  // Every VT_ERROR binds NULL, whatever its scode. Unsigned values past INT64_MAX and DECIMALs go
  // as doubles. A date goes as text in DateText's form, which ParseDateText reads back.
  switch (value.vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_ERROR:
      return sqlite3_bind_null(statement, index) == SQLITE_OK;
    case VT_BSTR: {
      // SQLITE_TRANSIENT has SQLite copy the text, since this local string ends before the
      // statement is stepped.
      const std::string text = Windows1252ToUtf8(value.bstrVal);
      return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) ==
             SQLITE_OK;
    }
    case VT_I1:
      return sqlite3_bind_int64(statement, index, value.cVal) == SQLITE_OK;
    case VT_UI1:
      return sqlite3_bind_int64(statement, index, value.bVal) == SQLITE_OK;
    case VT_I2:
      return sqlite3_bind_int64(statement, index, value.iVal) == SQLITE_OK;
    case VT_UI2:
      return sqlite3_bind_int64(statement, index, value.uiVal) == SQLITE_OK;
    case VT_I4:
    case VT_INT:
      return sqlite3_bind_int64(statement, index, value.lVal) == SQLITE_OK;
    case VT_UI4:
    case VT_UINT:
      return sqlite3_bind_int64(statement, index, value.ulVal) == SQLITE_OK;
    case VT_I8:
      return sqlite3_bind_int64(statement, index, value.llVal) == SQLITE_OK;
    case VT_UI8:
      if (value.ullVal > static_cast<uint64_t>(INT64_MAX))
        return sqlite3_bind_double(statement, index, static_cast<double>(value.ullVal)) == SQLITE_OK;
      return sqlite3_bind_int64(statement, index, static_cast<int64_t>(value.ullVal)) == SQLITE_OK;
    case VT_BOOL:
      return sqlite3_bind_int64(statement, index, value.boolVal != VARIANT_FALSE ? 1 : 0) == SQLITE_OK;
    case VT_R4:
      return sqlite3_bind_double(statement, index, value.fltVal) == SQLITE_OK;
    case VT_R8:
      return sqlite3_bind_double(statement, index, value.dblVal) == SQLITE_OK;
    case VT_CY:
      // Ten-thousandths become a double: 15000 binds 1.5.
      return sqlite3_bind_double(statement, index, static_cast<double>(value.cyVal.int64) / 10000.0) == SQLITE_OK;
    case VT_DECIMAL: {
      double number = 0;
      if (FAILED(DecimalToDouble(value.decVal, &number)))
        return false;
      return sqlite3_bind_double(statement, index, number) == SQLITE_OK;
    }
    case VT_DATE: {
      const std::string text = DateText(value.date);
      if (text.empty())
        return false;
      return sqlite3_bind_text(statement, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT) ==
             SQLITE_OK;
    }
    case VT_ARRAY | VT_UI1: {
      const SAFEARRAY* array = value.parray;
      if (array == nullptr || SafeArrayGetDim(array) != 1)
        return false;
      // The size comes from the bounds, so an array whose lower bound is not zero still binds all
      // its elements, and if the bound calls fail the defaults give size 0. An empty array binds a
      // zero-length blob, not NULL.
      LONG lower = 0, upper = -1;
      SafeArrayGetLBound(array, 1, &lower);
      SafeArrayGetUBound(array, 1, &upper);
      const int64_t size = int64_t{upper} - lower + 1;
      if (size <= 0)
        return sqlite3_bind_zeroblob(statement, index, 0) == SQLITE_OK;
      return sqlite3_bind_blob64(statement, index, array->pvData, static_cast<sqlite3_uint64>(size),
                                 SQLITE_TRANSIENT) == SQLITE_OK;
    }
    default:
      return false;
  }
}

// The three setting statements are empty strings, every marker is "?" whatever its index, and "IS"
// is the comparison that treats two NULLs as equal.
class SQLiteDialect : public AdoDialect {
 public:
  AdoDialectKind Kind() const override { return AdoDialectKind::SQLite; }
  std::string XactAbortStatement() const override { return std::string(); }
  std::string ServerTimeQuery() const override { return std::string(); }
  std::string SnapshotIsolationScript() const override { return std::string(); }
  std::string ParameterMarker(int32_t) const override { return "?"; }
  std::string NullSafeEquals() const override { return "IS"; }
  HRESULT QuoteLiteral(const VARIANT& value, std::string* literal) const override;
};

// Produces the value as SQL literal text for a statement; E_POINTER when there is nowhere to put
// it.
HRESULT SQLiteDialect::QuoteLiteral(const VARIANT& value, std::string* literal) const {
  if (literal == nullptr)
    return E_POINTER;
  char number[64];
  switch (value.vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_ERROR:
      *literal = "NULL";
      return S_OK;
    case VT_BSTR: {
      // %Q doubles every quote byte and wraps the text; it works on our
      // 8-bit text as it is, which the statement then carries as a whole.
      char* quoted = sqlite3_mprintf("%Q", value.bstrVal.c_str());
      if (quoted == nullptr)
        return E_OUTOFMEMORY;
      // A zero byte would end the text early: refuse rather than cut it.
      if (value.bstrVal.find('\0') != std::string::npos) {
        sqlite3_free(quoted);
        return E_INVALIDARG;
      }
      *literal = quoted;
      sqlite3_free(quoted);
      return S_OK;
    }
    case VT_BOOL:
      *literal = value.boolVal != VARIANT_FALSE ? "1" : "0";
      return S_OK;
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_INT:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UINT:
    case VT_I8: {
      int64_t n = 0;
      switch (value.vt) {
        case VT_I1:
          n = value.cVal;
          break;
        case VT_I2:
          n = value.iVal;
          break;
        case VT_UI1:
          n = value.bVal;
          break;
        case VT_UI2:
          n = value.uiVal;
          break;
        case VT_UI4:
        case VT_UINT:
          n = value.ulVal;
          break;
        case VT_I8:
          n = value.llVal;
          break;
        default:
          n = value.lVal;
          break;
      }
      std::snprintf(number, sizeof number, "%" PRId64, n);
      *literal = number;
      return S_OK;
    }
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DECIMAL: {
      // VT_R4 widens to double, CY is divided by 10000 (15000 gives 1.5), and a DECIMAL converts
      // or is refused. NaN and infinities are refused. "%.17g" prints enough significant digits
      // for any double to read back as the same value.
      double d = value.vt == VT_R4 ? value.fltVal : value.vt == VT_R8 ? value.dblVal : 0.0;
      if (value.vt == VT_CY)
        d = static_cast<double>(value.cyVal.int64) / 10000.0;
      if (value.vt == VT_DECIMAL && FAILED(DecimalToDouble(value.decVal, &d)))
        return E_INVALIDARG;
      if (!std::isfinite(d))
        return E_INVALIDARG;
      std::snprintf(number, sizeof number, "%.17g", d);
      *literal = number;
      return S_OK;
    }
    case VT_DATE: {
      const std::string text = DateText(value.date);
      if (text.empty())
        return E_INVALIDARG;
      *literal = "'" + text + "'";
      return S_OK;
    }
    // Bytes become a blob literal with two upper-case hex digits each: 0x00 and 0xFF give X'00FF',
    // and an empty array gives X''.
    case VT_ARRAY | VT_UI1: {
      const SAFEARRAY* array = value.parray;
      if (array == nullptr || SafeArrayGetDim(array) != 1)
        return E_INVALIDARG;
      LONG lower = 0, upper = -1;
      SafeArrayGetLBound(array, 1, &lower);
      SafeArrayGetUBound(array, 1, &upper);
      const int64_t size = int64_t{upper} - lower + 1;
      static const char kHex[] = "0123456789ABCDEF";
      std::string text = "X'";
      const auto* bytes = static_cast<const unsigned char*>(array->pvData);
      for (int64_t i = 0; i < size; ++i) {
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 15];
      }
      *literal = text + "'";
      return S_OK;
    }
    default:
      return DISP_E_BADVARTYPE;
  }
}

// One connection to a database file or ":memory:", opened by Connect. The busy and progress
// handlers reach the running call's deadline and cancel signal through the members Arm sets.
class SQLiteBackend : public AdoBackend {
 public:
  ~SQLiteBackend() override { Disconnect(); }

  bool Connect(const AdoConnectRequest& request, int64_t deadline, const AdoCancelSignal& cancel,
               AdoError* error) override;
  // Clears the file tracking along with the handle, so the next Connect starts with no file and no
  // lost transaction.
  void Disconnect() override {
    if (db_ != nullptr) {
      sqlite3_close_v2(db_);
      db_ = nullptr;
    }
    hasFile_ = false;
    fileGone_ = false;
    transactionLost_ = false;
  }
  bool Execute(const std::string& sql, const std::vector<AdoParamValue>& params, int32_t timeoutSeconds,
               const AdoCancelSignal& cancel, std::vector<AdoResultSet>* results, AdoError* error) override;
  // 0 with no database, 2 once FileGone reports the file gone, 1 otherwise; asking can itself set
  // fileGone_ and transactionLost_.
  int32_t ConnectionStatus() override { return db_ == nullptr ? 0 : FileGone() ? 2 : 1; }
  // Fills error only when the transaction was lost and there is an error to fill.
  bool TransactionLost(AdoError* error) const override {
    if (transactionLost_ && error != nullptr)
      FillFileGone(error);
    return transactionLost_;
  }
  bool GetProperty(std::string_view name, VARIANT* value) override;
  const AdoDialect& Dialect() const override { return dialect_; }

 private:
  static int OnBusy(void* self, int count);
  static int OnProgress(void* self);
  // Connect and Execute arm before their work and disarm after it, so the handlers never see a
  // cancel signal past the call that owns it.
  void Arm(int64_t deadline, const AdoCancelSignal* cancel) {
    deadline_ = deadline;
    cancel_ = cancel;
    timedOut_ = false;
  }
  static bool Fail(AdoError* error, HRESULT hr, const std::string& description, int native, const char* sqlState);
  bool FailFromDatabase(AdoError* error);
  // True once the open database file is no longer the file at its path (deleted, or another file put there): what
  // the session writes then reaches no file anyone will read.
  bool FileGone();
  bool FailFileGone(AdoError* error) const;
  void FillFileGone(AdoError* error) const { FailFileGone(error); }

  sqlite3* db_ = nullptr;
  std::string dataSource_;
  SQLiteDialect dialect_;
  // The running call's limits, seen by the busy and progress handlers.
  int64_t deadline_ = ZqClock::kNoDeadline;
  const AdoCancelSignal* cancel_ = nullptr;
  bool timedOut_ = false;
  // The file the session opened (not for an in-memory database), as it was then.
  bool hasFile_ = false;
  std::string filePath_;
  dev_t fileDevice_ = 0;
  ino_t fileInode_ = 0;
  bool fileGone_ = false;
  bool transactionLost_ = false;  // the file went while a transaction was open
};

// Once set, fileGone_ stays set until Disconnect. A file deleted and another made at the same path
// has a new device and inode pair, which the stat check sees. SQLite's own check looks from the
// open handle. A file gone while autocommit is off means a transaction was open, and that
// transaction is marked lost.
bool SQLiteBackend::FileGone() {
  if (!hasFile_ || db_ == nullptr)
    return false;
  if (fileGone_)
    return true;
  struct stat now {};
  if (stat(filePath_.c_str(), &now) != 0) {
    // Only a missing name says the file is gone; other failures say nothing.
    fileGone_ = errno == ENOENT || errno == ENOTDIR;
  } else {
    fileGone_ = now.st_dev != fileDevice_ || now.st_ino != fileInode_;
  }
  if (!fileGone_) {
    // SQLite's own look at the file it holds (its inode against the path's).
    int moved = 0;
    fileGone_ = sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0;
  }
  if (fileGone_ && sqlite3_get_autocommit(db_) == 0)
    transactionLost_ = true;
  return fileGone_;
}

bool SQLiteBackend::FailFileGone(AdoError* error) const {
  // The native code SQLITE_READONLY_DBMOVED with state 08S01 reports the loss as a link failure;
  // the text names the data source as given, not the system path.
  return Fail(error, E_FAIL,
              "The database file \"" + dataSource_ +
                  "\" was deleted or replaced while the connection was open; nothing more is written to it" +
                  (transactionLost_ ? ", and the open transaction was lost" : ""),
              SQLITE_READONLY_DBMOVED, "08S01");
}

// Returning 0 ends the wait, and SQLite reports the database busy; returning 1 has it try the lock
// again. Each wait lasts at most 2 ms, less near the deadline, and when the signal has a
// descriptor a cancel ends the wait early. A cancel does not set timedOut_, so the failure is
// reported as a cancel.
int SQLiteBackend::OnBusy(void* self, int) {
  auto* backend = static_cast<SQLiteBackend*>(self);
  const int64_t now = ZqClock::MonotonicNanoseconds();
  if ((backend->cancel_ != nullptr && backend->cancel_->IsCancelled()))
    return 0;
  if (backend->deadline_ != ZqClock::kNoDeadline && now >= backend->deadline_) {
    backend->timedOut_ = true;
    return 0;
  }
  // Waits through the clock service, so the cancel signal ends the wait too.
  int64_t until = now + kBusyStepNanoseconds;
  if (backend->deadline_ != ZqClock::kNoDeadline)
    until = std::min(until, backend->deadline_);
  // Without a descriptor, Poll gets no entries and only sleeps until the time set above.
  pollfd fds[1] = {};
  std::size_t count = 0;
  if (backend->cancel_ != nullptr && backend->cancel_->WaitDescriptor() >= 0) {
    fds[0].fd = backend->cancel_->WaitDescriptor();
    fds[0].events = POLLIN;
    count = 1;
  }
  ZqClock::Poll(fds, count, until);
  return 1;
}

// A nonzero return interrupts the running statement so that its step fails; FailFromDatabase then
// tells a cancel from a timeout by the cancel signal and timedOut_.
int SQLiteBackend::OnProgress(void* self) {
  auto* backend = static_cast<SQLiteBackend*>(self);
  if (backend->cancel_ != nullptr && backend->cancel_->IsCancelled())
    return 1;
  if (backend->deadline_ != ZqClock::kNoDeadline && ZqClock::MonotonicNanoseconds() >= backend->deadline_) {
    backend->timedOut_ = true;
    return 1;
  }
  return 0;
}

// Always returns false so that callers can return it directly; error must not be null.
bool SQLiteBackend::Fail(AdoError* error, HRESULT hr, const std::string& description, int native,
                         const char* sqlState) {
  error->number = hr;
  error->description = description;
  error->source = kSource;
  error->nativeError = native;
  error->sqlState = sqlState;
  return false;
}

// A cancel is checked before a timeout, and both come before the database's own message. Masking
// with 0xFF takes the primary code from the extended one: SQLITE_CONSTRAINT_UNIQUE gives
// SQLITE_CONSTRAINT and state 23000. Any other code is 42000.
bool SQLiteBackend::FailFromDatabase(AdoError* error) {
  const int code = sqlite3_extended_errcode(db_);
  if (cancel_ != nullptr && cancel_->IsCancelled())
    return Fail(error, AdoErrorHResult(adErrOperationCancelled), "Operation has been cancelled by the user.", code,
                "HY008");
  if (timedOut_)
    return Fail(error, E_FAIL, "Query timeout expired", code, "HYT00");
  const char* state = (code & 0xFF) == SQLITE_CONSTRAINT ? "23000" : "42000";
  return Fail(error, DB_E_ERRORSINCOMMAND, Utf8ToWindows1252(sqlite3_errmsg(db_)), code, state);
}

bool SQLiteBackend::Connect(const AdoConnectRequest& request, int64_t deadline, const AdoCancelSignal& cancel,
                            AdoError* error) {
  // Disconnect comes first, so a failed Connect leaves no handle from before.
  Disconnect();
  // A string that does not parse says what is wrong with it, not that it
  // lacks a Data Source it may well name.
  const ConnectionStringParse parse = ParseConnectionString(request.connectionString);
  if (!parse.ok())
    return Fail(error, E_FAIL, DescribeConnectionStringError(parse), 0, "08001");
  const std::string source = FindConnectionStringValue(request.connectionString, "Data Source").value_or("");
  if (source.empty())
    return Fail(error, E_FAIL, "The connection string names no Data Source.", 0, "08001");
  // A cancel seen here fails before any file is opened or made.
  if (cancel.IsCancelled())
    return Fail(error, AdoErrorHResult(adErrOperationCancelled), "Operation has been cancelled by the user.", 0,
                "HY008");
  dataSource_ = source;
  const bool inMemory = source == ":memory:";
  // ":memory:" goes to SQLite as it is; any other source becomes a system path.
  const std::string path = inMemory ? source : ZqFile::ToSystemPath(source);
  // The open only checks or creates the file. O_NOFOLLOW refuses a symbolic link as the last part
  // of the path, and the descriptor is closed before SQLite opens the file by name.
  if (!inMemory) {
    // A new database file is the user's alone; SQLite gives its journal
    // files the same mode. A connection opened on it before makes none: the
    // file it had is gone, and an empty one in its place would take writes as
    // if they went where the old ones are.
    const int fd = open(path.c_str(), O_RDWR | (request.reopen ? 0 : O_CREAT) | O_NOFOLLOW | O_CLOEXEC, 0600);
    // On a reopen, a missing file gets its own message instead of the general one below.
    if (fd < 0 && request.reopen && (errno == ENOENT || errno == ENOTDIR))
      return Fail(error, E_FAIL,
                  "The database file \"" + source +
                      "\" is gone: it was deleted or moved since the connection opened it, and is not made again",
                  SQLITE_CANTOPEN, "08001");
    if (fd < 0)
      return Fail(error, E_FAIL, "unable to open database file", SQLITE_CANTOPEN, "08001");
    close(fd);
  }
  const std::string utf8Path = Windows1252ToUtf8(path);
  sqlite3* db = nullptr;
  // SQLite may create the file on the same terms as the open above: always for memory, never on a
  // reopen.
  const int create = inMemory || !request.reopen ? SQLITE_OPEN_CREATE : 0;
  const int opened =
      sqlite3_open_v2(utf8Path.c_str(), &db, SQLITE_OPEN_READWRITE | create | SQLITE_OPEN_NOMUTEX, nullptr);
  if (opened != SQLITE_OK) {
    // A failed open can still leave a handle that holds the message, and it is closed either way.
    const std::string text = db != nullptr ? Utf8ToWindows1252(sqlite3_errmsg(db)) : "out of memory";
    sqlite3_close_v2(db);
    return Fail(error, E_FAIL, text, opened, "08001");
  }
  db_ = db;
  // Extended codes let FailFromDatabase report, for example, SQLITE_CONSTRAINT_UNIQUE and still
  // class it by its low byte.
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_handler(db_, &SQLiteBackend::OnBusy, this);
  sqlite3_progress_handler(db_, kProgressSteps, &SQLiteBackend::OnProgress, this);
  Arm(deadline, &cancel);
  char* message = nullptr;
  const int configured =
      sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;", nullptr, nullptr, &message);
  sqlite3_free(message);
  if (configured != SQLITE_OK) {
    FailFromDatabase(error);
    // A failed setup is reported as a failure to connect, whatever state FailFromDatabase chose.
    error->sqlState = "08001";
    Arm(ZqClock::kNoDeadline, nullptr);
    Disconnect();
    return false;
  }
  Arm(ZqClock::kNoDeadline, nullptr);
  if (!inMemory) {
    // The file as it is now; one already gone again fails the first statement.
    struct stat file {};
    hasFile_ = true;
    filePath_ = path;
    // Records the device and inode of the file now open. If stat fails, the file counts as gone at
    // once, and the members keep the zeroed struct.
    fileGone_ = stat(path.c_str(), &file) != 0;
    fileDevice_ = file.st_dev;
    fileInode_ = file.st_ino;
  }
  return true;
}

bool SQLiteBackend::Execute(const std::string& sql, const std::vector<AdoParamValue>& params, int32_t timeoutSeconds,
                            const AdoCancelSignal& cancel, std::vector<AdoResultSet>* results, AdoError* error) {
  // With no database, before Connect or after Disconnect, every call fails as a lost link.
  if (db_ == nullptr)
    return Fail(error, E_FAIL, "Communication link failure", 0, "08S01");
  if (FileGone())
    return FailFileGone(error);
  // A timeout of zero or less means no deadline; 30 seconds becomes a deadline 30000 ms from now.
  const int64_t deadline =
      timeoutSeconds > 0 ? ZqClock::DeadlineAfterMilliseconds(int64_t{timeoutSeconds} * 1000) : ZqClock::kNoDeadline;
  Arm(deadline, &cancel);
  // Disarms on every return path, the failing ones included.
  struct Disarm {
    SQLiteBackend* backend;
    ~Disarm() { backend->Arm(ZqClock::kNoDeadline, nullptr); }
  } disarm{this};

  // Only a transaction the batch itself opened is rolled back; one already open before the call is
  // left to whoever began it.
  const bool autocommitBefore = sqlite3_get_autocommit(db_) != 0;
  // A failure inside a transaction the batch opened rolls the whole batch back.
  auto rollBack = [&] {
    if (autocommitBefore && sqlite3_get_autocommit(db_) == 0)
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  };

  // The SQL is converted to UTF-8 once, and tail then walks through it one statement per prepare.
  const std::string text = Windows1252ToUtf8(sql);
  const char* tail = text.c_str();
  const char* end = text.c_str() + text.size();
  size_t nextParam = 0;
  std::vector<AdoResultSet> answered;
  bool anyRows = false;
  while (tail < end) {
    sqlite3_stmt* statement = nullptr;
    const char* rest = nullptr;
    // The byte length is passed, and rest comes back pointing just past the statement read.
    if (sqlite3_prepare_v2(db_, tail, static_cast<int>(end - tail), &statement, &rest) != SQLITE_OK) {
      FailFromDatabase(error);
      rollBack();
      return false;
    }
    tail = rest;
    if (statement == nullptr)  // blanks or a comment after the last statement
      continue;
    struct Finalize {
      sqlite3_stmt* s;
      ~Finalize() { sqlite3_finalize(s); }
    } finalize{statement};

    // Values are taken in order across the whole batch. With "SELECT ?; SELECT ?, ?" and three
    // values, the first statement takes the first value and the second takes the next two.
    const int markers = sqlite3_bind_parameter_count(statement);
    for (int i = 1; i <= markers; ++i) {
      if (nextParam >= params.size()) {
        Fail(error, DB_E_ERRORSINCOMMAND, "No value given for one or more required parameters.", SQLITE_RANGE, "07002");
        rollBack();
        return false;
      }
      if (!BindValue(statement, i, params[nextParam].value)) {
        Fail(error, DISP_E_BADVARTYPE, "A parameter value has a type the provider cannot store.", SQLITE_MISMATCH,
             "07006");
        rollBack();
        return false;
      }
      ++nextParam;
    }

    // Each column gets its ADO type from its declaration. An expression gets it from a " [TYPE]"
    // suffix on its name, and the reported name then lacks that suffix.
    AdoResultSet result;
    const int columns = sqlite3_column_count(statement);
    std::vector<int32_t> declared(static_cast<size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      const char* name = sqlite3_column_name(statement, c);
      std::string columnName = name ? name : "";
      const char* declaration = sqlite3_column_decltype(statement, c);
      std::string named;
      if (declaration == nullptr && NamedType(&columnName, &named))
        declaration = named.c_str();
      declared[static_cast<size_t>(c)] = TypeOfDeclaration(declaration);
      result.columns.push_back(AdoColumn{Utf8ToWindows1252(columnName), declared[static_cast<size_t>(c)]});
    }
    // The change in total changes counts the rows this statement changed, capped at INT32_MAX.
    const int64_t changesBefore = sqlite3_total_changes64(db_);
    int stepped;
    while ((stepped = sqlite3_step(statement)) == SQLITE_ROW) {
      std::vector<VARIANT> row;
      row.reserve(static_cast<size_t>(columns));
      for (int c = 0; c < columns; ++c) {
        row.push_back(ColumnValue(statement, c, declared[static_cast<size_t>(c)]));
        // An expression column takes the type of its first value.
        if (declared[static_cast<size_t>(c)] == adEmpty && result.columns[static_cast<size_t>(c)].type == adEmpty)
          result.columns[static_cast<size_t>(c)].type = TypeOfStorage(sqlite3_column_type(statement, c));
      }
      result.rows.push_back(std::move(row));
    }
    // Any end but SQLITE_DONE is a failure; an interrupt from the progress handler and a busy wait
    // given up are among them.
    if (stepped != SQLITE_DONE) {
      FailFromDatabase(error);
      rollBack();
      return false;
    }
    // A statement with columns is a result set even with no rows, and a column that no value typed
    // becomes text. A read-only statement without columns adds nothing, and a write adds its
    // count.
    if (columns > 0) {
      for (AdoColumn& column : result.columns)
        if (column.type == adEmpty)
          column.type = adVarWChar;
      anyRows = true;
      answered.push_back(std::move(result));
    } else if (!sqlite3_stmt_readonly(statement)) {
      result.recordsAffected =
          static_cast<int32_t>(std::min<int64_t>(sqlite3_total_changes64(db_) - changesBefore, INT32_MAX));
      answered.push_back(std::move(result));
    }
  }
  // Values left over after the last marker fail the batch and roll back what it began.
  if (nextParam < params.size()) {
    Fail(error, DB_E_ERRORSINCOMMAND, "More parameters were given than the statement has markers.", SQLITE_RANGE,
         "07001");
    rollBack();
    return false;
  }
  // As a batch under NOCOUNT: when any statement returns rows, only the rows come back.
  if (anyRows)
    answered.erase(
        std::remove_if(answered.begin(), answered.end(), [](const AdoResultSet& r) { return r.columns.empty(); }),
        answered.end());
  // A file that went while the statements ran has taken their work with it.
  if (FileGone())
    return FailFileGone(error);
  // results may be null when the caller wants no answer; the batch has run either way.
  if (results != nullptr)
    *results = std::move(answered);
  return true;
}

// Names compare without regard to case; an unknown name returns false and leaves value as it was.
bool SQLiteBackend::GetProperty(std::string_view name, VARIANT* value) {
  const std::string key = ZqAscii::ToUpper(name);
  if (key == "DBMS NAME") {
    *value = MakeVariantText("SQLite");
  } else if (key == "DBMS VERSION") {
    *value = MakeVariantText(sqlite3_libversion());
  } else if (key == "DATA SOURCE") {
    *value = MakeVariantText(dataSource_);
  } else if (key == "MULTIPLE RESULTS") {
    *value = MakeVariantLong(0);
  } else {
    return false;
  }
  return true;
}

}  // namespace

// Each call makes a backend with no database; Connect opens one.
std::unique_ptr<AdoBackend> CreateSQLiteBackend() { return std::make_unique<SQLiteBackend>(); }
