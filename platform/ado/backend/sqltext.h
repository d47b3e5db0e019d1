// The one reading of SQL text that tells literals and comments from the statement's own characters.
#pragma once

#include <cstddef>
#include <string_view>

// The offset of the first wanted character at or after from that is not
// inside a string literal ('...'), a double-quoted identifier ("..."), a
// bracketed identifier ([...]), a line comment ("--" to the end of the line)
// or a block comment ("/*" to "*/", nested); npos when there is none. Text
// that opens a literal or comment and never closes it hides everything after
// it. wanted is none of the characters that open a literal or comment.
[[nodiscard]] size_t FindSqlCharacter(std::string_view sql, size_t from, char wanted);
