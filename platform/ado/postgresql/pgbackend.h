// The PostgreSQL backend over libpq, and its dialect for the statements that are SQL Server's own.
#pragma once

#include <memory>
#include <string_view>

#include "platform/ado/backend/backend.h"

// The provider name that picks this backend ("Provider=PostgreSQL").
inline constexpr std::string_view kPostgreSQLProvider = "PostgreSQL";

// A new, unconnected PostgreSQL session.
[[nodiscard]] std::unique_ptr<AdoBackend> CreatePostgreSQLBackend();
