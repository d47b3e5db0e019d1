// Benchmark: the ADO-shaped layer over PostgreSQL beside plain libpq code doing the same work.
// Needs a cluster: run it as scripts/pgcluster.sh run build/bench/bench_pglayer.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "libraries/zqadolib/paramsql.h"
#include "platform/ado/adorecordset.h"
#include "platform/ado/backend/connectionstring.h"
#include "platform/ado/command.h"
#include "platform/ado/connection.h"

namespace {

// The connection string is read from ZQ_TEST_PG_CONNECTION once, on the first call, and kept for
// the whole run; an unset variable leaves it empty, which HaveCluster takes as no cluster.
const std::string& ConnectionString() {
  static const std::string text = [] {
    const char* value = std::getenv("ZQ_TEST_PG_CONNECTION");
    return std::string(value ? value : "");
  }();
  return text;
}

// A key missing from the connection string gives an empty string, which is handed to libpq as it
// is.
std::string Value(const char* key) { return FindConnectionStringValue(ConnectionString(), key).value_or(""); }

// Opens plain libpq on the same connection string the layer opens, mapping its keys to libpq's
// keywords and asking for UTF8; both arrays end in nullptr, as PQconnectdbParams needs. The caller
// owns the connection and must PQfinish it.
PGconn* PlainConnect() {
  const std::string host = Value("Data Source"), port = Value("Port"), db = Value("Initial Catalog"),
                    user = Value("User ID"), password = Value("Password");
  const char* keywords[] = {"host", "port", "dbname", "user", "password", "client_encoding", nullptr};
  const char* values[] = {host.c_str(), port.c_str(), db.c_str(), user.c_str(), password.c_str(), "UTF8", nullptr};
  return PQconnectdbParams(keywords, values, 0);
}

// The table of 1000 rows the reads look up, made once per run in its own schema.
const std::string& Table() {
  static const std::string table = [] {
    // The process id in the schema keeps runs apart: pid 4242 gives schema bench_pglayer_4242 and
    // table bench_pglayer_4242.configrt.
    const std::string name = "bench_pglayer_" + std::to_string(getpid()) + ".configrt";
    PGconn* conn = PlainConnect();
    const std::string schema = name.substr(0, name.find('.'));
    const std::string sql = "CREATE SCHEMA " + schema + "; CREATE TABLE " + name +
                            " (Username VARCHAR(255), Name VARCHAR(255), Number INTEGER, IntParam INTEGER);"
                            "CREATE UNIQUE INDEX ON " +
                            name + " (Username, Name, Number); INSERT INTO " + name +
                            " SELECT '<None>', 'Name' || i, 0, i FROM generate_series(0, 999) AS i";
    // One PQexec runs every statement in order; its result is cleared without being checked.
    PQclear(PQexec(conn, sql.c_str()));
    PQfinish(conn);
    // Static so that the exit handler, a lambda with no capture, can still reach it; the handler
    // opens a connection of its own because this one is finished by then.
    static const std::string dropSchema = "DROP SCHEMA " + schema + " CASCADE";
    atexit([] {
      PGconn* c = PlainConnect();
      PQclear(PQexec(c, dropSchema.c_str()));
      PQfinish(c);
    });
    return name;
  }();
  return table;
}

// BuildParamQuery collects the three values into params, FinalizeParamQuery renders the text for
// the connection's dialect, and each collected parameter is appended to a new command. Returns
// IntParam of the first row, or -1 when no recordset comes back or reading column 0 fails.
int32_t LayerRead(const AdoConnectionPtr& connection, const std::string& read, int i) {
  std::string sql;
  CZqParamSqlArray params;
  // i % 1000 keeps the name among the rows seeded 0 to 999, so a row is always found: i 1234 reads
  // Name234, whose IntParam is 234.
  BuildParamQuery(sql, params, read.c_str(), "<None>", "Name" + std::to_string(i % 1000), 0);
  const std::string final = FinalizeParamQuery(sql, params, false, false, connection->Dialect());
  auto command = std::make_shared<AdoCommand>();
  command->PutActiveConnection(connection);
  command->PutCommandText(final);
  for (const CZqParamSql& p : params)
    command->Parameters().Append(AdoCommand::CreateParameter(p.type, p.direction, p.size, p.value));
  AdoRecordsetPtr rs;
  command->Execute(nullptr, 1, &rs);
  VARIANT value;
  if (!rs || FAILED(rs->get_Collect(0, &value)))
    return -1;
  return value.lVal;
}

// The same read through libpq alone, the three values passed as text for $1 to $3; -1 unless
// exactly one row comes back.
int32_t PlainRead(PGconn* conn, const std::string& read, int i) {
  const std::string name = "Name" + std::to_string(i % 1000);
  const char* values[] = {"<None>", name.c_str(), "0"};
  const Oid types[] = {25, 25, 23};
  PGresult* result = PQexecParams(conn, read.c_str(), 3, types, values, nullptr, nullptr, 0);
  int32_t value = -1;
  if (PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1)
    value = std::atoi(PQgetvalue(result, 0, 0));
  PQclear(result);
  return value;
}

// Without a connection string the benchmark is marked skipped and its loop never runs.
bool HaveCluster(benchmark::State& state) {
  if (!ConnectionString().empty())
    return true;
  state.SkipWithError("no PostgreSQL cluster: run through scripts/pgcluster.sh run");
  return false;
}

// Calling Table() here creates the table before the first read; this text carries the layer's
// typed placeholders, PlainText libpq's numbered ones.
std::string LayerText() {
  return "SELECT IntParam FROM " + Table() + " WHERE Username = {STRING} AND Name = {STRING} AND Number = {INT}";
}
std::string PlainText() {
  return "SELECT IntParam FROM " + Table() + " WHERE Username = $1 AND Name = $2 AND Number = $3";
}

void BM_PgLayerReadOnOpenConnection(benchmark::State& state) {
  if (!HaveCluster(state))
    return;
  const std::string read = LayerText();
  auto connection = std::make_shared<AdoConnection>();
  if (FAILED(connection->Open(ConnectionString(), "", "", 0))) {
    state.SkipWithError("the connection did not open");
    return;
  }
  int i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(LayerRead(connection, read, i++));
}
BENCHMARK(BM_PgLayerReadOnOpenConnection);

void BM_PgPlainReadOnOpenConnection(benchmark::State& state) {
  if (!HaveCluster(state))
    return;
  const std::string read = PlainText();
  PGconn* conn = PlainConnect();
  int i = 0;
  for (auto _ : state)
    benchmark::DoNotOptimize(PlainRead(conn, read, i++));
  PQfinish(conn);
}
BENCHMARK(BM_PgPlainReadOnOpenConnection);

// A fresh connection per read, as the shared properties do.
void BM_PgLayerReadOnFreshConnection(benchmark::State& state) {
  if (!HaveCluster(state))
    return;
  const std::string read = LayerText();
  int i = 0;
  for (auto _ : state) {
    // Opened and closed inside the loop, so every iteration pays the connect and the teardown as
    // well as the read.
    auto connection = std::make_shared<AdoConnection>();
    if (FAILED(connection->Open(ConnectionString(), "", "", 0))) {
      state.SkipWithError("the connection did not open");
      break;
    }
    benchmark::DoNotOptimize(LayerRead(connection, read, i++));
    connection->Close();
  }
}
BENCHMARK(BM_PgLayerReadOnFreshConnection);

void BM_PgPlainReadOnFreshConnection(benchmark::State& state) {
  if (!HaveCluster(state))
    return;
  const std::string read = PlainText();
  int i = 0;
  for (auto _ : state) {
    // The plain counterpart of the fresh layer connection: connect, one read and PQfinish in each
    // iteration.
    PGconn* conn = PlainConnect();
    benchmark::DoNotOptimize(PlainRead(conn, read, i++));
    PQfinish(conn);
  }
}
BENCHMARK(BM_PgPlainReadOnFreshConnection);

}  // namespace
