// The SQL text scanner that finds placeholders while leaving literals and comments untouched.
#pragma once

#include <cstddef>
#include <string_view>

// The offset of the first "{" at or after from that is not inside a string
// literal ('...'), a double-quoted identifier ("..."), a bracketed identifier
// ([...]), a line comment ("--" to the end of the line) or a block comment
// ("/*" to "*/", nested); npos when there is none. Text that opens a literal
// or comment and never closes it hides every brace after it.
[[nodiscard]] size_t FindNextPlaceholder(std::string_view sql, size_t from);

// True when text may be written into a statement as it is (the CONST_STRING
// token): it holds no quote (' or "), no ";", no "--", no "/*" and no control
// character, so it cannot end a literal, start a comment or add a statement.
bool IsSafeConstText(std::string_view text);
