// The statements of the ConfigRT table per SQL dialect: its definition, the read of one value and the write that says
// whether anything changed.
#pragma once

#include <string>

#include "libraries/zqwendmarksharedlib/sharedproppacket.h"

// The SQL dialects ConfigRT is written for.
enum class ConfigRTDialect { SqlServer, SQLite, PostgreSQL };

// The value column of a type and its parameter token; null outside 0-5.
const char* ConfigRTColumn(PropertyType type);
const char* ConfigRTToken(PropertyType type);

// Statements that create ConfigRT when it is missing: the nine columns, and a
// unique index on Username, Name, Number whose text comparison is
// case-sensitive (two user names that differ in case are two rows).
std::string ConfigRTDefinitionSql(ConfigRTDialect dialect);

// The read of one value, with the placeholders user name, name, number.
std::string ConfigRTReadSql(ConfigRTDialect dialect, PropertyType type);

// The write of one value. SQL Server: the condition fragment (placeholders
// user name, name, number, value) for ConfigRTWriteSql's {SQL}; the batch then
// takes value, user name, name, number, user name, name, number, value and
// answers one "HasChanged" row. Other dialects: one statement with the
// placeholders user name, name, number, value that inserts or updates the row
// atomically (two writers of one row cannot interleave) and answers one
// "HasChanged" row. Values compare by equality, null-safe; images always
// write.
std::string ConfigRTWriteConditionSql(PropertyType type);
std::string ConfigRTWriteSql(ConfigRTDialect dialect, PropertyType type);
