// Connection strings: "Key=Value;" attributes with quoted or braced values, and their masked form for logs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One attribute of a connection string. Offsets point into the parsed text so
// a caller can rewrite one value in place and leave every other byte alone.
struct ConnectionStringAttribute {
  std::string key;        // blanks around it removed, letter case kept
  std::string value;      // unquoted: quotes or braces removed, doubled quote or "}}" made single
  size_t valueBegin = 0;  // offset of the value's first byte as written (a quote or brace included)
  size_t valueEnd = 0;    // offset one past the value as written
};

struct ConnectionStringParse {
  std::vector<ConnectionStringAttribute> attributes;
  // Empty when the whole text was read; otherwise why it stopped and where.
  std::string error;
  size_t errorOffset = 0;
  bool ok() const { return error.empty(); }
};

// Reads text as attributes separated by ";". A value is bare (blanks around it
// removed, it ends at the next ";"), quoted with ' or " (a doubled quote stands
// for one; ";" and "=" inside are plain text) or braced with { } ("}}" stands
// for one "}"). Empty attributes (";;") are skipped. A key without "=", an
// empty key, an unterminated quote or brace, or text after a closing quote is
// an error; the attributes read before it are kept.
[[nodiscard]] ConnectionStringParse ParseConnectionString(std::string_view text);

// The value of the last attribute named key (compared without regard to case),
// as the backends read it; nothing when the text does not parse or lacks key.
[[nodiscard]] std::optional<std::string> FindConnectionStringValue(std::string_view text, std::string_view key);

// The row that stands for every hidden password; its length never depends on
// the password's.
inline constexpr std::string_view kMaskedPassword = "********";

// True when a and b are the same name with ASCII letters compared without
// regard to case, as ADO compares keys, field and property names.
bool AdoNamesEqual(std::string_view a, std::string_view b);

// True for the keys whose value is a password: "Pwd" and every key that ends
// in "Password" ("Password", "Jet OLEDB:Database Password"), any case.
bool IsPasswordKey(std::string_view key);

// text with the value of every password attribute (quotes or braces included)
// replaced by kMaskedPassword, every other byte kept. A value that is itself a
// connection string with passwords (Extended Properties="DSN=x;PWD=y") has
// them masked the same way and is enclosed again as it was written. When text
// (or such a value) does not parse, everything from the start of the faulty
// attribute's value (or its key, when it has no value yet) to the end is
// masked as well, so no part of a password ever survives a malformed string.
std::string MaskConnectionStringPasswords(std::string_view text);

// What is malformed in a string that did not parse, naming its offset but no
// part of the text (so no password leaks); empty when it parsed.
std::string DescribeConnectionStringError(const ConnectionStringParse& parse);
