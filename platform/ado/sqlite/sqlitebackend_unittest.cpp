// Tests of the embedded SQLite backend through the ADO-shaped connection.
#include "platform/ado/sqlite/sqlitebackend.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/ado/ado_testing.h"
#include "platform/ado/adorecordset.h"
#include "platform/ado/command.h"
#include "platform/ado/connection.h"
#include "platform/clock/clock_testing.h"
#include "platform/file/scratchfolder_testing.h"
#include "platform/oleaut/oledatetime.h"

namespace {

// Wraps the bytes as a byte-array variant. The length comes from the string and not from a
// terminator, so embedded zero bytes such as the first byte of "\x00\xFF" are kept.
VARIANT Blob(const std::string& bytes) { return MakeVariantBytes(bytes.data(), bytes.size()); }

// Builds an OLE DATE from calendar fields, with day of week and milliseconds set to 0. The
// conversion's result is not checked: the value starts at 0 and is returned as it stands, so tests
// compare it only with dates built the same way.
DATE Date(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
  SYSTEMTIME t{year, month, 0, day, hour, minute, second, 0};
  DATE date = 0;
  SystemTimeToVariantTime(&t, &date);
  return date;
}

// Reads one text column's raw bytes with SQLite itself, bypassing the layer.
std::string RawText(const std::string& file, const std::string& query) {
  // Opens the file read-only, so the check can neither create the file nor change it. If opening
  // or preparing fails, the statement stays null, no row is read and the answer is the empty
  // string.
  sqlite3* db = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr);
  std::string text;
  // Copies exactly sqlite3_column_bytes bytes rather than reading up to a terminator, so the
  // comparison sees the stored encoding byte for byte.
  if (statement && sqlite3_step(statement) == SQLITE_ROW)
    text.assign(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                static_cast<size_t>(sqlite3_column_bytes(statement, 0)));
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return text;
}

// Each test gets its own scratch folder. scratch_ is declared before file_, so it is constructed
// first and file_ can be built from it.
class SQLiteBackendTest : public ::testing::Test {
 protected:
  ScratchFolder scratch_;
  std::string file_ = scratch_ / "data.sqlite";

  // Sets the command timeout before Open. The password is wrapped in braces so its ';' stays
  // inside the value; the first test expects this string back unchanged.
  AdoConnectionPtr OpenConnection(int32_t commandTimeout = 30) {
    auto connection = std::make_shared<AdoConnection>();
    connection->PutCommandTimeout(commandTimeout);
    EXPECT_EQ(S_OK, connection->Open("Provider=SQLite;Data Source=" + file_ + ";Password={p;w}", "", "", 0));
    return connection;
  }

  // Runs sql with params and answers its first result's rows.
  AdoRecordsetPtr Query(const AdoConnectionPtr& connection, const std::string& sql,
                        const std::vector<VARIANT>& values = {}) {
    // Each value is appended as an adVarWChar input parameter of size 4000, whatever its variant
    // type. EXPECT rather than ASSERT lets the test go on; on failure the message carries the SQL
    // and the connection's last error description, and rs may come back null.
    auto command = std::make_shared<AdoCommand>();
    command->PutActiveConnection(connection);
    command->PutCommandText(sql);
    for (const VARIANT& value : values)
      command->Parameters().Append(AdoCommand::CreateParameter(adVarWChar, adParamInput, 4000, value));
    AdoRecordsetPtr rs;
    const HRESULT hr = command->Execute(nullptr, adCmdText, &rs);
    EXPECT_EQ(S_OK, hr) << sql << ": "
                        << (connection->GetLastErrorInfo() ? connection->GetLastErrorInfo()->GetDescription() : "");
    return rs;
  }
};

// Checks that the file is created owner-only, that the journal runs in WAL mode, that the provider
// properties are right, that Connection Status is 1 while open, and that the dialect is SQLite.
TEST_F(SQLiteBackendTest, OpensThePrivateFileInWriteAheadModeAndReportsItsProperties) {
  AdoConnectionPtr c = OpenConnection();
  EXPECT_EQ("Provider=SQLite;Data Source=" + file_ + ";Password={p;w}", c->GetConnectionString());
  struct stat info {};
  ASSERT_EQ(0, stat(file_.c_str(), &info));
  // Masking with 0777 keeps only the permission bits. 0600 means read and write for the owner,
  // with nothing for group or others.
  EXPECT_EQ(0600u, info.st_mode & 0777u);

  AdoRecordsetPtr rs = Query(c, "PRAGMA journal_mode");
  VARIANT mode;
  ASSERT_EQ(S_OK, rs->get_Collect(0, &mode));
  EXPECT_EQ("wal", mode.bstrVal);

  struct Expected {
    const char* name;
    std::string text;
  };
  // DBMS Version must match the linked library's own sqlite3_libversion(). Data Source must be the
  // bare path, without the Password part.
  for (const Expected& e : {Expected{"DBMS Name", "SQLite"}, Expected{"DBMS Version", sqlite3_libversion()},
                            Expected{"Data Source", file_}}) {
    VARIANT value;
    ASSERT_EQ(S_OK, c->Properties().GetValue(e.name, &value)) << e.name;
    EXPECT_EQ(e.text, value.bstrVal) << e.name;
  }
  VARIANT status;
  ASSERT_EQ(S_OK, c->Properties().GetValue("Connection Status", &status));
  EXPECT_EQ(1, status.lVal);
  EXPECT_EQ(AdoDialectKind::SQLite, c->Dialect().Kind());
}

// Every bad string must leave the connection closed, with exactly one error whose SQLSTATE is
// 08001 and whose description matches.
TEST_F(SQLiteBackendTest, MissingUnreachableOrMalformedDataSourceFailsTheOpen) {
  struct Case {
    std::string text;
    std::string description;
  };
  const std::string source = "Provider=SQLite;Data Source=" + file_;
  // Offsets are zero-based positions in the connection string. In source + ";42", the ';' sits at
  // source.size() and the bad key "42" starts one past it. In the quoted case, "Provider=SQLite;"
  // is 16 characters and "Data Source=" is 12, so the opening quote is at 28. The second case
  // names no Provider and still reaches SQLite's own open error.
  const Case cases[] = {
      {"Provider=SQLite", "The connection string names no Data Source."},
      {"Data Source=" + scratch_ / "no/such/dir/x.db", "unable to open database file"},
      {source + ";42", "Invalid connection string attribute at offset " + std::to_string(source.size() + 1) +
                           ": Expected '=' after the key"},
      {"Provider=SQLite;Data Source='" + file_,
       "Invalid connection string attribute at offset 28: Unterminated quoted value"},
  };
  for (const Case& c : cases) {
    auto connection = std::make_shared<AdoConnection>();
    EXPECT_TRUE(FAILED(connection->Open(c.text, "", "", 0))) << c.text;
    EXPECT_EQ(adStateClosed, connection->GetState());
    ASSERT_EQ(1, connection->Errors().Count());
    EXPECT_EQ("08001", connection->Errors().Item(0)->sqlState);
    EXPECT_EQ(c.description, connection->Errors().Item(0)->description) << c.text;
  }
}

// The values are bound as parameters, and what is read back must take its variant type and ADO
// field type from the column's declared type.
TEST_F(SQLiteBackendTest, DeclaredColumnTypesGiveTheVariantTypesReadersExpect) {
  AdoConnectionPtr c = OpenConnection();
  ASSERT_EQ(S_OK, c->Execute("CREATE TABLE T (i INT, b BIGINT, f BIT, r REAL, d FLOAT, m MONEY, t DATETIME, "
                             "s NVARCHAR(50), x VARBINARY, n INT)",
                             nullptr, adCmdText, nullptr));
  VARIANT big;
  big.vt = VT_I8;
  big.llVal = 5000000000;
  VARIANT yes = MakeVariantBool(true);
  VARIANT single = MakeVariantFloat(1.5f);
  VARIANT dbl = MakeVariantDouble(2.25);
  VARIANT money;
  money.vt = VT_CY;
  // CY holds the value scaled by 10000, so 123456 stands for 12.3456.
  money.cyVal.int64 = 123456;  // 12.3456
  const DATE when = Date(2024, 3, 1, 12, 34, 56);
  // The byte text's single bytes are turned into UTF-8 on the way to disk. The file check at the
  // end shows 0xE9 stored as two bytes and 0x80 as three, while reading back gives the original
  // bytes.
  Query(c, "INSERT INTO T VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        {MakeVariantLong(-7), big, yes, single, dbl, money, MakeVariantDate(when), MakeVariantText("caf\xE9 \x80"),
         Blob(std::string("\x00\xFF", 2)), MakeVariantNull()});
  AdoRecordsetPtr rs = Query(c, "SELECT * FROM T");
  ASSERT_TRUE(rs && !rs->IsEOF());
  struct Case {
    const char* field;
    VARTYPE vt;
    int32_t adType;
  };
  const Case cases[] = {{"i", VT_I4, adInteger},  {"b", VT_I8, adBigInt},     {"f", VT_BOOL, adBoolean},
                        {"r", VT_R4, adSingle},   {"d", VT_R8, adDouble},     {"m", VT_CY, adCurrency},
                        {"t", VT_DATE, adDate},   {"s", VT_BSTR, adVarWChar}, {"x", VT_ARRAY | VT_UI1, adVarBinary},
                        {"n", VT_NULL, adInteger}};
  // The index i also serves as the field position, because SELECT * returns columns in declaration
  // order. The NULL in column n still reports adInteger, from its declared type.
  for (int32_t i = 0; i < 10; ++i) {
    VARIANT value;
    ASSERT_EQ(S_OK, rs->get_Collect(cases[i].field, &value));
    EXPECT_EQ(cases[i].vt, value.vt) << cases[i].field;
    AdoColumn column;
    ASSERT_EQ(S_OK, rs->GetField(i, &column));
    EXPECT_EQ(cases[i].adType, column.type) << cases[i].field;
  }
  VARIANT v;
  rs->get_Collect("i", &v);
  EXPECT_EQ(-7, v.lVal);
  rs->get_Collect("b", &v);
  EXPECT_EQ(5000000000, v.llVal);
  rs->get_Collect("f", &v);
  EXPECT_EQ(VARIANT_TRUE, v.boolVal);
  rs->get_Collect("r", &v);
  EXPECT_EQ(1.5f, v.fltVal);
  rs->get_Collect("m", &v);
  EXPECT_EQ(123456, v.cyVal.int64);
  rs->get_Collect("t", &v);
  EXPECT_EQ(when, v.date);
  rs->get_Collect("s", &v);
  EXPECT_EQ("caf\xE9 \x80", v.bstrVal);
  rs->get_Collect("x", &v);
  // A length of 2 shows the leading zero byte survived the round trip.
  ASSERT_EQ(2u, v.parray->rgsabound[0].cElements);
  EXPECT_EQ(0xFF, static_cast<unsigned char*>(v.parray->pvData)[1]);

  // On disk: UTF-8 text and the one canonical date text.
  c->Close();
  EXPECT_EQ("caf\xC3\xA9 \xE2\x82\xAC", RawText(file_, "SELECT s FROM T"));
  EXPECT_EQ("2024-03-01 12:34:56", RawText(file_, "SELECT t FROM T"));
}

// With no declared type, a column's type follows its value: 4000000000 exceeds 32 bits, so it
// reads as VT_I8; 2.5 reads as VT_R8; NULL reads as VT_NULL.
TEST_F(SQLiteBackendTest, ExpressionColumnsTakeTheTypeOfTheirValues) {
  AdoConnectionPtr c = OpenConnection();
  // A type named in brackets after the column name types the column; the name
  // loses it. A table column keeps its declared type whatever its alias says.
  ASSERT_EQ(S_OK, c->Execute("CREATE TABLE T (n INT); INSERT INTO T VALUES (1)", nullptr, adCmdText, nullptr));
  // In "g [INT]" the text '1' comes back as VT_I4. "[BIT]" has no name before the bracket and "h
  // []" names no type, so both keep their full names and take the value's type. Column n keeps INT
  // despite its "[BIT]" alias.
  AdoRecordsetPtr rs = Query(c,
                             "SELECT 1 AS a, 2.5 AS b, 'x' AS c, NULL AS d, 4000000000 AS e, 1 AS \"f [BIT]\", "
                             "'1' AS \"g [INT]\", 1 AS \"[BIT]\", 1 AS \"h []\", n AS \"i [BIT]\" FROM T");
  struct Case {
    const char* field;
    VARTYPE vt;
  };
  for (const Case& e :
       {Case{"a", VT_I4}, Case{"b", VT_R8}, Case{"c", VT_BSTR}, Case{"d", VT_NULL}, Case{"e", VT_I8},
        Case{"f", VT_BOOL}, Case{"g", VT_I4}, Case{"[BIT]", VT_I4}, Case{"h []", VT_I4}, Case{"i [BIT]", VT_I4}}) {
    VARIANT v;
    ASSERT_EQ(S_OK, rs->get_Collect(e.field, &v));
    EXPECT_EQ(e.vt, v.vt) << e.field;
  }
}

// The table starts with rows 1 and 2.
TEST_F(SQLiteBackendTest, BatchesAnswerCountsOrOnlyTheirRowsAndRollBackOnFailure) {
  AdoConnectionPtr c = OpenConnection();
  ASSERT_EQ(S_OK, c->Execute("CREATE TABLE T (a INT); INSERT INTO T VALUES (1); INSERT INTO T VALUES (2)", nullptr,
                             adCmdText, nullptr));
  // Counts only: one result per changing statement.
  VARIANT affected;
  AdoRecordsetPtr rs;
  // The first UPDATE changes both rows, to 11 and 12, so the first count is 2. The second UPDATE
  // matches only 11, so the next recordset's count is 1.
  ASSERT_EQ(S_OK, c->Execute("UPDATE T SET a = a + 10; UPDATE T SET a = a WHERE a = 11", &affected, adCmdText, &rs));
  EXPECT_EQ(2, affected.lVal);
  AdoRecordsetPtr next;
  ASSERT_EQ(S_OK, rs->NextRecordset(&affected, &next));
  ASSERT_TRUE(next);
  EXPECT_EQ(1, affected.lVal);

  // Rows with counts before them: the rows come first, as under NOCOUNT.
  rs = Query(c, "BEGIN; UPDATE T SET a = a + 1; SELECT COUNT(*) AS n FROM T; COMMIT");
  VARIANT n;
  ASSERT_EQ(S_OK, rs->get_Collect("n", &n));
  EXPECT_EQ(2, n.lVal);

  // A failing statement rolls back the transaction the batch opened.
  EXPECT_EQ(DB_E_ERRORSINCOMMAND,
            c->Execute("BEGIN; DELETE FROM T; SELECT * FROM Nope; COMMIT", nullptr, adCmdText, nullptr));
  EXPECT_EQ("no such table: Nope", c->Errors().Item(0)->description);
  rs = Query(c, "SELECT COUNT(*) AS n FROM T");
  ASSERT_EQ(S_OK, rs->get_Collect("n", &n));
  EXPECT_EQ(2, n.lVal);
}

TEST_F(SQLiteBackendTest, MarkerAndParameterCountsMustAgree) {
  AdoConnectionPtr c = OpenConnection();
  struct Case {
    const char* sql;
    size_t params;
    const char* sqlState;
  };
  // Two markers with one parameter must give SQLSTATE 07002; one marker with two parameters must
  // give 07001.
  for (const Case& e : {Case{"SELECT ?, ?", 1, "07002"}, Case{"SELECT ?", 2, "07001"}}) {
    auto command = std::make_shared<AdoCommand>();
    command->PutActiveConnection(c);
    command->PutCommandText(e.sql);
    for (size_t i = 0; i < e.params; ++i)
      command->Parameters().Append(AdoCommand::CreateParameter(adInteger, adParamInput, 4, MakeVariantLong(1)));
    EXPECT_EQ(DB_E_ERRORSINCOMMAND, command->Execute(nullptr, adCmdText, nullptr)) << e.sql;
    EXPECT_EQ(e.sqlState, c->Errors().Item(0)->sqlState) << e.sql;
  }
}

TEST_F(SQLiteBackendTest, ALockedDatabaseIsWaitedForUntilTheCommandTimeout) {
  AdoConnectionPtr holder = OpenConnection();
  ASSERT_EQ(S_OK, holder->Execute("CREATE TABLE T (a INT)", nullptr, adCmdText, nullptr));
  // The waiter's timeout is 5, much shorter than the holder's default of 30. The manual clock is
  // installed after both opens, so only the lock waits below run on it.
  AdoConnectionPtr waiter = OpenConnection(5);
  ZqClock::ScopedManualClock clock;
  ASSERT_EQ(S_OK, holder->Execute("BEGIN IMMEDIATE; INSERT INTO T VALUES (1)", nullptr, adCmdText, nullptr));

  // The waiter gets the lock once the holder commits.
  HRESULT hr = E_UNEXPECTED;
  // hr is written by the thread and read only after join(), so the join is all the synchronisation
  // it needs.
  std::thread writer([&] { hr = waiter->Execute("INSERT INTO T VALUES (2)", nullptr, adCmdText, nullptr); });
  clock.AwaitWaiters(1);
  ASSERT_EQ(S_OK, holder->Execute("COMMIT", nullptr, adCmdText, nullptr));
  // The holder has already committed, so this advance only lets the waiter retry, and its insert
  // succeeds.
  clock.Advance(10);
  writer.join();
  EXPECT_EQ(S_OK, hr);

  // It gives up once the command timeout has passed.
  ASSERT_EQ(S_OK, holder->Execute("BEGIN IMMEDIATE; INSERT INTO T VALUES (3)", nullptr, adCmdText, nullptr));
  std::thread blocked([&] { hr = waiter->Execute("INSERT INTO T VALUES (4)", nullptr, adCmdText, nullptr); });
  clock.AwaitWaiters(1);
  // The holder still has its transaction open, so this advance passes the waiter's timeout, and
  // the insert fails with E_FAIL and "Query timeout expired".
  clock.Advance(5000);
  blocked.join();
  EXPECT_EQ(E_FAIL, hr);
  EXPECT_EQ("Query timeout expired", waiter->Errors().Item(0)->description);
  // Ends the holder's transaction before the connections are destroyed.
  holder->Execute("ROLLBACK", nullptr, adCmdText, nullptr);
}

// Single quotes inside text are doubled, so "; --" stays inside the literal. True is written as 1,
// a date in its canonical text form, and bytes as an uppercase hex X'' literal.
TEST_F(SQLiteBackendTest, QuotedLiteralsReadBackAsTheirValues) {
  AdoConnectionPtr c = OpenConnection();
  const AdoDialect& dialect = c->Dialect();
  struct Case {
    VARIANT value;
    std::string literal;
  };
  VARIANT yes = MakeVariantBool(true);
  const Case cases[] = {
      {MakeVariantText("it's; --x"), "'it''s; --x'"},
      {MakeVariantText("caf\xE9"), "'caf\xE9'"},
      {MakeVariantNull(), "NULL"},
      {MakeVariantLong(-42), "-42"},
      {yes, "1"},
      {MakeVariantDate(Date(2001, 2, 3, 4, 5, 6)), "'2001-02-03 04:05:06'"},
      {Blob("\x01\xAB"), "X'01AB'"},
  };
  for (const Case& e : cases) {
    std::string literal;
    ASSERT_EQ(S_OK, dialect.QuoteLiteral(e.value, &literal));
    EXPECT_EQ(e.literal, literal);
    // Running each literal checks that SQLite accepts it.
    AdoRecordsetPtr rs = Query(c, "SELECT " + literal + " AS v");
    VARIANT back;
    ASSERT_EQ(S_OK, rs->get_Collect("v", &back));
    // Only text values are compared on the way back; the other cases check the literal's spelling
    // and that the query runs.
    if (e.value.vt == VT_BSTR) {
      EXPECT_EQ(e.value.bstrVal, back.bstrVal);
    }
  }
  std::string literal;
  // Text with an embedded zero byte cannot be quoted and is refused with E_INVALIDARG.
  EXPECT_EQ(E_INVALIDARG, dialect.QuoteLiteral(MakeVariantText(std::string("a\0b", 3)), &literal));
}

}  // namespace

namespace {

// Answers -1 when the property is not VT_I4, so a missing or differently typed status fails the
// comparisons with 1 or 2 rather than reading an unset lVal.
int32_t ConnectionStatus(AdoConnection& connection) {
  VARIANT status;
  EXPECT_EQ(S_OK, connection.Properties().GetValue("Connection Status", &status));
  return status.vt == VT_I4 ? status.lVal : -1;
}

// Answers the description of the most recently added error, or an empty string when the collection
// is empty.
std::string LastError(AdoConnection& connection) {
  return connection.Errors().Count() > 0 ? connection.Errors().Item(connection.Errors().Count() - 1)->description
                                         : std::string();
}

// Any stat failure, not only a missing file, counts as absent.
bool Exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

}  // namespace

// A file deleted or replaced under an open connection takes no more writes:
// the connection shows the loss, says which file went, and nothing it reports
// as written is missing from the file at its path.
TEST_F(SQLiteBackendTest, AFileDeletedOrReplacedUnderTheConnectionRefusesWritesAndIsNotMadeAgain) {
  struct Case {
    const char* what;
    bool replace;        // another database renamed over the path (the -wal, -shm deleted); otherwise all three deleted
    bool inTransaction;  // a transaction was open when the file went
  };
  // Every case reuses file_, so each must start with nothing at the path and end by unlinking the
  // database and its -wal and -shm files.
  const Case cases[] = {
      {"deleted", false, false},
      {"deleted in a transaction", false, true},
      {"replaced by rename", true, false},
      {"replaced by rename in a transaction", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(Exists(file_));
    AdoConnectionPtr connection = OpenConnection();
    ASSERT_EQ(S_OK,
              connection->Execute("CREATE TABLE T (a INT); INSERT INTO T VALUES (1)", nullptr, adCmdText, nullptr));
    if (c.inTransaction) {
      ASSERT_EQ(S_OK, connection->Execute("BEGIN; INSERT INTO T VALUES (2)", nullptr, adCmdText, nullptr));
    }
    EXPECT_EQ(1, ConnectionStatus(*connection));

    const std::string other = scratch_ / "other.sqlite";
    // The replacement is built and closed at another path before the rename. Because unlink is
    // asserted, the old -wal and -shm must still exist, which they do for a WAL database whose
    // connection is open.
    if (c.replace) {
      AdoConnection replacement;
      ASSERT_EQ(S_OK, replacement.Open("Data Source=" + other, "", "", 0));
      ASSERT_EQ(S_OK,
                replacement.Execute("CREATE TABLE T (a INT); INSERT INTO T VALUES (100)", nullptr, adCmdText, nullptr));
      replacement.Close();
      // As a restore would: the old write-ahead log must not be read into the new file.
      ASSERT_EQ(0, rename(other.c_str(), file_.c_str()));
      for (const char* suffix : {"-wal", "-shm"})
        ASSERT_EQ(0, unlink((file_ + suffix).c_str())) << suffix;
    } else {
      for (const char* suffix : {"", "-wal", "-shm"})
        ASSERT_EQ(0, unlink((file_ + suffix).c_str())) << suffix;
    }

    // Connection Status is 2 once the file is gone, against 1 while it was present.
    EXPECT_EQ(2, ConnectionStatus(*connection));
    // A write, a read and a COMMIT each fail with E_FAIL and SQLSTATE 08S01 on the first error.
    // The message names the file and mentions the lost transaction only when one was open.
    for (const char* sql : {"INSERT INTO T VALUES (3)", "SELECT COUNT(*) FROM T", "COMMIT"}) {
      SCOPED_TRACE(sql);
      EXPECT_EQ(E_FAIL, connection->Execute(sql, nullptr, adCmdText, nullptr));
      const std::string error = LastError(*connection);
      EXPECT_NE(std::string::npos, error.find("The database file \"" + file_ + "\" was deleted or replaced")) << error;
      EXPECT_EQ(c.inTransaction, error.find("the open transaction was lost") != std::string::npos) << error;
      EXPECT_EQ("08S01", connection->Errors().Item(0)->sqlState);
    }
    // The connection check hears of a lost transaction before it reopens.
    EXPECT_EQ(c.inTransaction, FAILED(connection->ReportLostTransaction()));
    EXPECT_EQ(S_OK, connection->ReportLostTransaction());
    EXPECT_EQ(S_OK, connection->Close());

    if (c.replace) {
      // The file at the path is the replacement, untouched; reopening reads it.
      EXPECT_EQ("100", RawText(file_, "SELECT group_concat(a) FROM T"));
      // An empty connection string reopens with the one used before. The insert reaches the
      // replacement, so the file then holds "100,4".
      ASSERT_EQ(S_OK, connection->Open("", "", "", 0));
      EXPECT_EQ(1, ConnectionStatus(*connection));
      EXPECT_EQ(S_OK, connection->Execute("INSERT INTO T VALUES (4)", nullptr, adCmdText, nullptr));
      connection->Close();
      EXPECT_EQ("100,4", RawText(file_, "SELECT group_concat(a) FROM T"));
      for (const char* suffix : {"", "-wal", "-shm"})
        unlink((file_ + suffix).c_str());
    } else {
      // Nothing is left, and a reopen makes no empty database in its place.
      EXPECT_FALSE(Exists(file_));
      // The reopen must fail, leave the connection closed, and create no file at the path. Only a
      // new connection, opened afterwards, creates a database there.
      EXPECT_TRUE(FAILED(connection->Open("", "", "", 0)));
      EXPECT_EQ(adStateClosed, connection->GetState());
      EXPECT_EQ("The database file \"" + file_ +
                    "\" is gone: it was deleted or moved since the connection opened it, and is not made again",
                LastError(*connection));
      EXPECT_FALSE(Exists(file_));
      // A new connection makes a new database, as on any first open.
      AdoConnectionPtr fresh = OpenConnection();
      EXPECT_EQ(1, ConnectionStatus(*fresh));
      fresh->Close();
      EXPECT_TRUE(Exists(file_));
      for (const char* suffix : {"", "-wal", "-shm"})
        unlink((file_ + suffix).c_str());
    }
  }
}

// An in-memory database has no file to lose, so the connection stays at status 1. After a reopen,
// CREATE TABLE T succeeds again, which would fail if the earlier T had lasted.
TEST_F(SQLiteBackendTest, AnInMemoryDatabaseHasNoFileToLose) {
  AdoConnection connection;
  ASSERT_EQ(S_OK, connection.Open("Data Source=:memory:", "", "", 0));
  ASSERT_EQ(S_OK, connection.Execute("CREATE TABLE T (a INT); INSERT INTO T VALUES (1)", nullptr, adCmdText, nullptr));
  EXPECT_EQ(1, ConnectionStatus(connection));
  // A reopen makes a new, empty one as ever.
  connection.Close();
  ASSERT_EQ(S_OK, connection.Open("", "", "", 0));
  EXPECT_EQ(1, ConnectionStatus(connection));
  EXPECT_EQ(S_OK, connection.Execute("CREATE TABLE T (a INT)", nullptr, adCmdText, nullptr));
}
