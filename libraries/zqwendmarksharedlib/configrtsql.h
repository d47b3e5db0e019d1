// The statements of the ConfigRT table per SQL dialect: its definition, the read of one value and the write that says
// whether anything changed.
#pragma once

#include <string>

#include "libraries/zqwendmarksharedlib/sharedproppacket.h"

// The SQL dialects ConfigRT is written for.
enum class ConfigRTDialect { SqlServer, SQLite, PostgreSQL };

// The longest texts ConfigRT holds, in characters, alike on every backend: a
// longer user name, name or text value fails the write (reported as
// "SetRemoteProperty Error 299") and leaves the table as it was. Memo values
// have no bound.
inline constexpr int kConfigRTNameMaxLength = 255;   // Username and Name
inline constexpr int kConfigRTTextMaxLength = 4000;  // TextParam

// The value column of a type and its parameter token; null outside 0-5.
const char* ConfigRTColumn(PropertyType type);
const char* ConfigRTToken(PropertyType type);

// Statements that create ConfigRT when it is missing: the nine columns, and a
// unique index on Username, Name, Number whose text comparison is
// case-sensitive (two user names that differ in case are two rows). SQLite
// does not bound text columns, so its form adds triggers that refuse texts
// beyond the limits above (also on a table an earlier version made).
std::string ConfigRTDefinitionSql(ConfigRTDialect dialect);

// The read of one value, with the placeholders user name, name, number.
std::string ConfigRTReadSql(ConfigRTDialect dialect, PropertyType type);

// Whether the write of one value takes the condition fragment: SQL Server and
// SQLite do (placeholders user name, name, number, value; images have none),
// inserted as the {SQL} of ConfigRTWriteSql, whose batch then takes value,
// user name, name, number, user name, name, number, value on SQL Server and
// user name, name, number, value on SQLite. PostgreSQL's write is one
// statement with user name, name, number, value. Every form answers one
// "HasChanged" row, runs as one transaction that two writers of one row cannot
// interleave, and compares values by equality (null-safe outside SQL Server);
// images always write.
inline bool ConfigRTWriteHasCondition(ConfigRTDialect dialect) { return dialect != ConfigRTDialect::PostgreSQL; }
std::string ConfigRTWriteConditionSql(ConfigRTDialect dialect, PropertyType type);
std::string ConfigRTWriteSql(ConfigRTDialect dialect, PropertyType type);
