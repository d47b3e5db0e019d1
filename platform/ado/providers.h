// Backend selection by provider name: the embedded SQLite default, PostgreSQL, and providers tests put in place.
#pragma once

#include <memory>
#include <string_view>

#include "platform/ado/backend/backend.h"

// The backend for a "Provider=" value (compared without regard to case; an empty value is the embedded SQLite
// default), or null for a provider nobody offers. Tests may register their own (ado_testing.h).
[[nodiscard]] std::unique_ptr<AdoBackend> CreateAdoBackend(std::string_view provider);
