// Benchmarks of shared-property reads and writes through CSharedPropManager beside plain SQLite and libpq code doing
// the same work.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "libraries/zqwendmarksharedlib/sharedpropmanager.h"
#include "platform/ado/backend/connectionstring.h"

namespace {

// Username key of every row these benchmarks touch; the manager calls and the plain queries share
// it so both reach the same rows.
constexpr const char* kUser = "<None>";
// Row that Prepare writes once and every read fetches; the writes use "BenchWrite" instead, so the
// read row keeps its value of 1.
constexpr const char* kName = "BenchValue";

// A ConfigRT database of one backend, made once per run and removed at its end.
struct Database {
  std::string connectionString;
  std::string folder;           // SQLite: the scratch folder
  std::string adminConnection;  // PostgreSQL: the cluster's own database
  std::string name;             // PostgreSQL: the run's database

  // Each field decides its own cleanup: a set folder is deleted with its SQLite file, and a set
  // name drops the PostgreSQL database. When both are empty, nothing happens.
  ~Database() {
    if (!folder.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    }
    if (!name.empty()) {
      // Connects to the cluster's own database, since PostgreSQL refuses to drop the database a
      // session is connected to; FORCE ends any sessions still open on it.
      PGconn* admin = Connect(adminConnection);
      PQclear(PQexec(admin, ("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)").c_str()));
      PQfinish(admin);
    }
  }

  // libpq connection to the database a connection string names.
  static PGconn* Connect(const std::string& connectionString) {
    // Maps the ADO-style keys to libpq keywords: a missing key becomes an empty string, except the
    // port, which falls back to 5432.
    const std::string host = FindConnectionStringValue(connectionString, "Data Source").value_or("");
    const std::string port = FindConnectionStringValue(connectionString, "Port").value_or("5432");
    const std::string dbname = FindConnectionStringValue(connectionString, "Initial Catalog").value_or("");
    const std::string user = FindConnectionStringValue(connectionString, "User ID").value_or("");
    const std::string password = FindConnectionStringValue(connectionString, "Password").value_or("");
    // Both arrays end in nullptr, as PQconnectdbParams requires; expand_dbname 0 makes dbname a
    // plain name rather than a connection string.
    const char* keys[] = {"host", "port", "dbname", "user", "password", nullptr};
    const char* values[] = {host.c_str(), port.c_str(), dbname.c_str(), user.c_str(), password.c_str(), nullptr};
    return PQconnectdbParams(keys, values, 0);
  }

  // Creates ConfigRT with the one row the reads find.
  void Prepare() {
    // Creates the table, then stores kName = 1 as number 0, which is the Number that BindKey and
    // the libpq queries ask for.
    auto connection = std::make_shared<AdoConnection>();
    connection->PutConnectionString(connectionString);
    EnsureConfigRTTable(connection);
    connection->Close();
    CSharedPropManager manager;
    manager.SetConnection(connection);
    manager.SetRemoteProperty(kName, ptInt, MakeVariantLong(1), 0, kUser);
  }
};

Database* SQLiteDatabase() {
  // Built on the first call and kept for the run; the static is destroyed at exit, so ~Database
  // removes the folder. A failed mkdtemp caches null, so later calls skip without retrying.
  static std::unique_ptr<Database> db = [] {
    auto d = std::make_unique<Database>();
    // mkdtemp overwrites the trailing XXXXXX in place, so afterwards pattern names the folder it
    // created.
    std::string pattern = (std::filesystem::temp_directory_path() / "zqbench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      return std::unique_ptr<Database>();
    }
    d->folder = pattern;
    // OpenSQLite reads this file path back out of Data Source.
    d->connectionString = "Provider=SQLite;Data Source=" + pattern + "/config.db";
    d->Prepare();
    return d;
  }();
  return db.get();
}

Database* PostgreSQLDatabase() {
  static std::unique_ptr<Database> db = []() -> std::unique_ptr<Database> {
    const char* cluster = std::getenv("ZQ_TEST_PG_CONNECTION");
    // A missing or empty variable yields null, so every PostgreSQL benchmark skips.
    if (cluster == nullptr || *cluster == '\0') {
      return nullptr;
    }
    auto d = std::make_unique<Database>();
    d->adminConnection = cluster;
    // The process id keeps runs that share one cluster from colliding on a database name.
    d->name = "zqbench_" + std::to_string(getpid());
    PGconn* admin = Database::Connect(cluster);
    PQclear(PQexec(admin, ("CREATE DATABASE " + d->name).c_str()));
    PQfinish(admin);
    d->connectionString = cluster;
    const std::string catalog = "Initial Catalog=postgres";
    // The cluster string must contain exactly "Initial Catalog=postgres". For example,
    // "...;Initial Catalog=postgres" becomes "...;Initial Catalog=zqbench_4242" for pid 4242.
    const size_t at = d->connectionString.find(catalog);
    if (at == std::string::npos) {
      // Returning null destroys d; since name is already set, its destructor drops the database
      // just created.
      return nullptr;
    }
    d->connectionString.replace(at, catalog.size(), "Initial Catalog=" + d->name);
    d->Prepare();
    return d;
  }();
  return db.get();
}

Database* DatabaseFor(benchmark::State& state, bool postgres) {
  // On null the state is marked skipped with the cause, and callers must return before entering
  // the timing loop.
  Database* db = postgres ? PostgreSQLDatabase() : SQLiteDatabase();
  if (db == nullptr) {
    state.SkipWithError(postgres ? "no PostgreSQL cluster (ZQ_TEST_PG_CONNECTION)" : "no scratch folder");
  }
  return db;
}

// Every read goes to the table: the cache is off.
void ManagerRead(benchmark::State& state, bool postgres) {
  Database* db = DatabaseFor(state, postgres);
  if (db == nullptr) {
    return;
  }
  auto templateConnection = std::make_shared<AdoConnection>();
  templateConnection->PutConnectionString(db->connectionString);
  CSharedPropManager manager;
  // With caching off, every GetRemotePropertyInt goes to the table instead of returning a
  // remembered value.
  manager.cachingEnabled = 0;
  manager.SetConnection(templateConnection);
  for (auto _ : state) {
    benchmark::DoNotOptimize(manager.GetRemotePropertyInt(kName, kNoDefaultInt, 0, kUser, false));
  }
}

// Every write changes the value, so each one updates the row.
void ManagerWrite(benchmark::State& state, bool postgres) {
  Database* db = DatabaseFor(state, postgres);
  if (db == nullptr) {
    return;
  }
  auto templateConnection = std::make_shared<AdoConnection>();
  templateConnection->PutConnectionString(db->connectionString);
  CSharedPropManager manager;
  manager.cachingEnabled = 0;
  manager.SetConnection(templateConnection);
  LONG i = 0;
  for (auto _ : state) {
    // Values alternate between 100 and 101, so each call differs from the stored one; the first
    // call inserts the row.
    manager.SetRemoteProperty("BenchWrite", ptInt, MakeVariantLong(100 + (i++ % 2)), 0, kUser);
  }
}

sqlite3* OpenSQLite(const Database& db) {
  const std::string path = FindConnectionStringValue(db.connectionString, "Data Source").value_or("");
  sqlite3* handle = nullptr;
  // Opens without SQLITE_OPEN_CREATE, so the file must already exist from Prepare; the 30-second
  // busy timeout makes it wait for locks instead of failing at once.
  sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3_busy_timeout(handle, 30000);
  // foreign_keys is a per-connection setting, so it is set on every open.
  sqlite3_exec(handle, "PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON;", nullptr, nullptr, nullptr);
  return handle;
}

// Binds Username, Name and Number at positions first to first + 2. SQLITE_STATIC is used because
// kUser and the names passed in are string literals that outlive the statement.
void BindKey(sqlite3_stmt* statement, const char* name, int first) {
  sqlite3_bind_text(statement, first, kUser, -1, SQLITE_STATIC);
  sqlite3_bind_text(statement, first + 1, name, -1, SQLITE_STATIC);
  sqlite3_bind_int(statement, first + 2, 0);
}

void PlainSQLiteRead(benchmark::State& state) {
  Database* db = DatabaseFor(state, false);
  if (db == nullptr) {
    return;
  }
  for (auto _ : state) {
    // Opening, preparing and closing inside the loop means each iteration pays for connection
    // setup, as the libpq benchmarks do.
    sqlite3* handle = OpenSQLite(*db);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(handle, "SELECT IntParam FROM ConfigRT WHERE Username = ? AND Name = ? AND Number = ?", -1,
                       &statement, nullptr);
    BindKey(statement, kName, 1);
    if (sqlite3_step(statement) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int(statement, 0));
    }
    sqlite3_finalize(statement);
    sqlite3_close(handle);
  }
}

// The same statements as the layer's write: in one immediate transaction,
// read whether the stored value differs, then upsert only when it does.
void PlainSQLiteWrite(benchmark::State& state) {
  Database* db = DatabaseFor(state, false);
  if (db == nullptr) {
    return;
  }
  int i = 0;
  for (auto _ : state) {
    const int value = 100 + (i++ % 2);
    sqlite3* handle = OpenSQLite(*db);
    // IMMEDIATE takes the write lock before the check, so no other writer can change the row
    // between the check and the upsert.
    sqlite3_exec(handle, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_stmt* check = nullptr;
    sqlite3_prepare_v2(handle,
                       "SELECT NOT EXISTS (SELECT 0 FROM ConfigRT WHERE Username = ? AND Name = ? AND Number = ? AND "
                       "IntParam IS ?)",
                       -1, &check, nullptr);
    BindKey(check, "BenchWrite", 1);
    sqlite3_bind_int(check, 4, value);
    const bool changed = sqlite3_step(check) == SQLITE_ROW && sqlite3_column_int(check, 0) != 0;
    sqlite3_finalize(check);
    sqlite3_stmt* upsert = nullptr;
    sqlite3_prepare_v2(handle,
                       "INSERT INTO ConfigRT(Username, Name, Number, IntParam) VALUES(?, ?, ?, ?) ON "
                       "CONFLICT(Username, Name, Number) DO UPDATE SET IntParam = excluded.IntParam WHERE "
                       "ConfigRT.IntParam IS NOT excluded.IntParam",
                       -1, &upsert, nullptr);
    BindKey(upsert, "BenchWrite", 1);
    sqlite3_bind_int(upsert, 4, value);
    sqlite3_step(upsert);
    sqlite3_finalize(upsert);
    sqlite3_exec(handle, "COMMIT", nullptr, nullptr, nullptr);
    benchmark::DoNotOptimize(changed);
    sqlite3_close(handle);
  }
}

void PlainLibpqRead(benchmark::State& state) {
  Database* db = DatabaseFor(state, true);
  if (db == nullptr) {
    return;
  }
  for (auto _ : state) {
    PGconn* connection = Database::Connect(db->connectionString);
    // Parameters go as text with no types given, so the SQL casts $3 with ::integer.
    const char* params[] = {kUser, kName, "0"};
    PGresult* result = PQexecParams(
        connection, "SELECT IntParam FROM ConfigRT WHERE Username = $1 AND Name = $2 AND Number = $3::integer", 3,
        nullptr, params, nullptr, nullptr, 0);
    // The row count is 1 when the row exists; the value itself is not parsed.
    benchmark::DoNotOptimize(PQntuples(result));
    PQclear(result);
    PQfinish(connection);
  }
}

void PlainLibpqWrite(benchmark::State& state) {
  Database* db = DatabaseFor(state, true);
  if (db == nullptr) {
    return;
  }
  int i = 0;
  for (auto _ : state) {
    const std::string value = std::to_string(100 + (i++ % 2));
    PGconn* connection = Database::Connect(db->connectionString);
    const char* params[] = {kUser, "BenchWrite", "0", value.c_str()};
    PGresult* result = PQexecParams(
        connection,
        "WITH written AS (INSERT INTO ConfigRT(Username, Name, Number, IntParam) VALUES($1, $2, $3::integer, "
        "$4::integer) ON CONFLICT (Username, Name, Number) DO UPDATE SET IntParam = EXCLUDED.IntParam WHERE "
        "ConfigRT.IntParam IS DISTINCT FROM EXCLUDED.IntParam RETURNING 1) SELECT EXISTS (SELECT 1 FROM written)",
        4, nullptr, params, nullptr, nullptr, 0);
    benchmark::DoNotOptimize(PQntuples(result));
    PQclear(result);
    PQfinish(connection);
  }
}

// Each manager benchmark is registered beside its plain counterpart; the PostgreSQL pairs skip
// unless ZQ_TEST_PG_CONNECTION is set.
BENCHMARK_CAPTURE(ManagerRead, SQLite, false)->Unit(benchmark::kMicrosecond);
BENCHMARK(PlainSQLiteRead)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ManagerWrite, SQLite, false)->Unit(benchmark::kMicrosecond);
BENCHMARK(PlainSQLiteWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ManagerRead, PostgreSQL, true)->Unit(benchmark::kMicrosecond);
BENCHMARK(PlainLibpqRead)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ManagerWrite, PostgreSQL, true)->Unit(benchmark::kMicrosecond);
BENCHMARK(PlainLibpqWrite)->Unit(benchmark::kMicrosecond);

}  // namespace
