// The embedded SQLite backend: a database file named by "Data Source", no server.
#pragma once

#include <memory>

#include "platform/ado/backend/backend.h"

// A new, unconnected SQLite session.
[[nodiscard]] std::unique_ptr<AdoBackend> CreateSQLiteBackend();
