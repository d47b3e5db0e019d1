// The embedded SQLite backend: a database file named by "Data Source", no server.
#include "platform/ado/sqlitebackend.h"

namespace {

// A placeholder embedded backend that refuses to connect or run statements and always reports
// E_NOTIMPL, while still answering status, property and dialect queries with fixed values. It is
// reached only through CreateSQLiteBackend, which hands each caller its own instance.
class SQLiteBackend : public AdoBackend {
 public:
  bool Connect(const AdoConnectRequest&, int64_t, const AdoCancelSignal&, AdoError* error) override {
    // Connect fails on every call, so a caller must check the false return and read the error
    // rather than assume a session.
    error->number = E_NOTIMPL;
    error->description = "SQLite backend not available yet";
    return false;
  }
  void Disconnect() override {}
  bool Execute(const std::string&, const std::vector<AdoParamValue>&, int32_t, const AdoCancelSignal&,
               std::vector<AdoResultSet>*, AdoError* error) override {
    // Unlike Connect, Execute sets only the error number and leaves the description as the caller
    // passed it.
    error->number = E_NOTIMPL;
    return false;
  }
  // Always 0, whatever Connect or Disconnect did before.
  int32_t ConnectionStatus() override { return 0; }
  bool GetProperty(std::string_view, VARIANT*) override { return false; }
  // Returns the single shared SQL Server dialect object, so any text built through this backend is
  // in T-SQL.
  const AdoDialect& Dialect() const override { return SqlServerDialect(); }
};

}  // namespace

std::unique_ptr<AdoBackend> CreateSQLiteBackend() { return std::make_unique<SQLiteBackend>(); }
