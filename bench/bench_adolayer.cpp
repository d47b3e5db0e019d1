// Benchmark: the ADO-shaped layer over SQLite beside plain SQLite code doing the same work.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "libraries/zqadolib/paramsql.h"
#include "platform/ado/adorecordset.h"
#include "platform/ado/command.h"
#include "platform/ado/connection.h"

namespace {

// A database file of 1000 rows in a fresh folder, removed at exit.
const std::string& DatabaseFile() {
  // The lambda runs once, on the first call, as a function-local static, so every benchmark shares
  // one file and the rows are inserted only once.
  static const std::string file = [] {
    // mkdtemp replaces the trailing XXXXXX in place and creates the folder, so pattern then names
    // it; a null result aborts, as no benchmark could run.
    std::string pattern = (std::filesystem::temp_directory_path() / "zqbench-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
      abort();
    const std::string path = pattern + "/bench.sqlite";
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    // The unique index covers all three looked-up columns; the recursive count from 0 to 999
    // inserts 1000 rows, row i having Name "Name" followed by i and IntParam i, so i = 7 gives
    // ('<None>', 'Name7', 0, 7).
    sqlite3_exec(db,
                 "CREATE TABLE ConfigRT (Username NVARCHAR(255), Name NVARCHAR(255), Number INT, IntParam INT);"
                 "CREATE UNIQUE INDEX IX ON ConfigRT (Username, Name, Number);"
                 "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999) "
                 "INSERT INTO ConfigRT SELECT '<None>', 'Name' || i, 0, i FROM n;",
                 nullptr, nullptr, nullptr);
    sqlite3_close(db);
    // A captureless lambda, as atexit needs, cannot see pattern, so the folder name is copied into
    // a static it can reach; remove_all then takes the file with its folder.
    static const std::string folder = pattern;
    atexit([] { std::filesystem::remove_all(folder); });
    return path;
  }();
  return file;
}

constexpr const char* kRead =
    "SELECT IntParam FROM ConfigRT WHERE Username = {STRING} AND Name = {STRING} AND Number = {INT}";

// One parameterised read through the layer on an open connection.
int32_t LayerRead(const AdoConnectionPtr& connection, int i) {
  std::string sql;
  CZqParamSqlArray params;
  // i % 1000 keeps the name among the 1000 rows: i = 1234 reads Name234, whose IntParam is 234.
  BuildParamQuery(sql, params, kRead, "<None>", "Name" + std::to_string(i % 1000), 0);
  const std::string final = FinalizeParamQuery(sql, params, false, false, connection->Dialect());
  auto command = std::make_shared<AdoCommand>();
  command->PutActiveConnection(connection);
  command->PutCommandText(final);
  for (const CZqParamSql& p : params)
    command->Parameters().Append(AdoCommand::CreateParameter(p.type, p.direction, p.size, p.value));
  AdoRecordsetPtr rs;
  command->Execute(nullptr, 1, &rs);
  VARIANT value;
  // The result's first column, IntParam, comes back as a VARIANT whose 32-bit integer member is
  // returned.
  rs->get_Collect(0, &value);
  return value.lVal;
}

int32_t PlainRead(sqlite3* db, int i) {
  sqlite3_stmt* statement = nullptr;
  // The statement is prepared and finalised on every call, so each plain read pays its own parse.
  sqlite3_prepare_v2(db, "SELECT IntParam FROM ConfigRT WHERE Username = ? AND Name = ? AND Number = ?", -1, &statement,
                     nullptr);
  const std::string name = "Name" + std::to_string(i % 1000);
  // SQLITE_TRANSIENT has SQLite copy each string, so the binding does not depend on how long name
  // lives.
  sqlite3_bind_text(statement, 1, "<None>", -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(statement, 2, name.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_int(statement, 3, 0);
  // -1 stands for no row, which no i should meet since Name0 to Name999 all exist.
  int32_t value = -1;
  if (sqlite3_step(statement) == SQLITE_ROW)
    value = sqlite3_column_int(statement, 0);
  sqlite3_finalize(statement);
  return value;
}

void BM_LayerReadOnOpenConnection(benchmark::State& state) {
  auto connection = std::make_shared<AdoConnection>();
  // Opened once before the loop, so the timed loop holds only reads; a failed open skips the
  // benchmark.
  if (FAILED(connection->Open("Provider=SQLite;Data Source=" + DatabaseFile(), "", "", 0))) {
    state.SkipWithError("the connection did not open");
    return;
  }
  int i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(LayerRead(connection, i++));
}
BENCHMARK(BM_LayerReadOnOpenConnection);

void BM_PlainReadOnOpenConnection(benchmark::State& state) {
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE the file must exist already, which DatabaseFile ensures.
  sqlite3_open_v2(DatabaseFile().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  int i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(PlainRead(db, i++));
  sqlite3_close(db);
}
BENCHMARK(BM_PlainReadOnOpenConnection);

// A fresh connection per read, as the shared properties do.
void BM_LayerReadOnFreshConnection(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    // Opening and closing inside the loop puts a connection's setup and teardown into every timed
    // read.
    auto connection = std::make_shared<AdoConnection>();
    if (FAILED(connection->Open("Provider=SQLite;Data Source=" + DatabaseFile(), "", "", 0))) {
      state.SkipWithError("the connection did not open");
      break;
    }
    benchmark::DoNotOptimize(LayerRead(connection, i++));
    connection->Close();
  }
}
BENCHMARK(BM_LayerReadOnFreshConnection);

void BM_PlainReadOnFreshConnection(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(DatabaseFile().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    // WAL mode is set on every open, so its cost is inside each timed read.
    sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(PlainRead(db, i++));
    sqlite3_close(db);
  }
}
BENCHMARK(BM_PlainReadOnFreshConnection);

}  // namespace
