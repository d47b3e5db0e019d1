// Tests of the connection-string parser and the password masker.
#include "platform/ado/backend/connectionstring.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Flattens a parse to its key and value pairs, so EXPECT_EQ compares what was read and ignores the
// valueBegin and valueEnd offsets.
Pairs KeysAndValues(const ConnectionStringParse& parse) {
  Pairs pairs;
  for (const ConnectionStringAttribute& a : parse.attributes)
    pairs.emplace_back(a.key, a.value);
  return pairs;
}

// Each text must parse cleanly. In "  Key = spaced value  ;;  ; Other=1;" the blanks around the
// key and the bare value are trimmed, the empty attributes from ";;" and "; ;" are skipped, and
// the final ";" adds nothing. In "Pwd= 'q' " the blanks on both sides of the quoted value are
// allowed. Bytes above 0x7F pass through unchanged.
TEST(ConnectionStringTest, ParsesBareQuotedAndBracedValues) {
  struct Case {
    const char* text;
    Pairs expected;
  };
  const Case cases[] = {
      {"", {}},
      {"Provider=SQLite;Data Source=/home/u/db.sqlite", {{"Provider", "SQLite"}, {"Data Source", "/home/u/db.sqlite"}}},
      {"  Key = spaced value  ;;  ; Other=1;", {{"Key", "spaced value"}, {"Other", "1"}}},
      {"Empty=;Next=x", {{"Empty", ""}, {"Next", "x"}}},
      {"Pwd=\"a;b=c\";User=u", {{"Pwd", "a;b=c"}, {"User", "u"}}},
      {"Pwd='it''s';X=\"say \"\"hi\"\"\"", {{"Pwd", "it's"}, {"X", "say \"hi\""}}},
      {"Pwd={x;}}y};Z={}", {{"Pwd", "x;}y"}, {"Z", ""}}},
      {"Pwd= 'q' ;Z=1", {{"Pwd", "q"}, {"Z", "1"}}},
      {"Name=caf\xe9 \x80", {{"Name", "caf\xe9 \x80"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ConnectionStringParse parse = ParseConnectionString(c.text);
    EXPECT_TRUE(parse.ok()) << parse.error;
    EXPECT_EQ(KeysAndValues(parse), c.expected);
  }
}

// The offset is where the faulty attribute starts: its key when "=" is missing, or the value's
// opening quote or brace. In "A=1; Pwd = 'it''s" the blank after "=" is skipped, so the offset is
// 11. The doubled quote there stands for one quote, so the literal never closes.
TEST(ConnectionStringTest, ReportsMalformedTextWithItsOffset) {
  struct Case {
    const char* text;
    size_t offset;
  };
  const Case cases[] = {
      {"Provider=SQLite;NoEquals", 16},
      {"A=1;NoEquals;B=2", 4},
      {"=value", 0},
      {"Pwd=\"open;B=2", 4},
      {"Pwd={open;B=2", 4},
      {"Pwd='x'y;B=2", 4},
      {"A=1; Pwd = 'it''s", 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ConnectionStringParse parse = ParseConnectionString(c.text);
    EXPECT_FALSE(parse.ok());
    EXPECT_EQ(parse.errorOffset, c.offset);
  }
}

// The text is checked by its offset and reason only. In the second case the offset 12 is counted
// past "Data Source=", and "secret" never appears in the message.
TEST(ConnectionStringTest, DescribesWhatIsMalformedWithoutItsText) {
  EXPECT_EQ(DescribeConnectionStringError(ParseConnectionString("Provider=SQLite;Data Source=x.db;42")),
            "Invalid connection string attribute at offset 33: Expected '=' after the key");
  EXPECT_EQ(DescribeConnectionStringError(ParseConnectionString("Data Source='x.db;Pwd=secret")),
            "Invalid connection string attribute at offset 12: Unterminated quoted value");
  EXPECT_EQ(DescribeConnectionStringError(ParseConnectionString("Data Source=x.db")), "");
}

// Keys match without regard to case, and the last one wins. Text that does not parse gives
// nothing, even though the key is present in it.
TEST(ConnectionStringTest, FindsTheLastValueOfAKeyInAnyCase) {
  EXPECT_EQ(FindConnectionStringValue("data source=a;DATA SOURCE=\"b;c\"", "Data Source"), "b;c");
  EXPECT_EQ(FindConnectionStringValue("Provider=SQLite", "Data Source"), std::nullopt);
  EXPECT_EQ(FindConnectionStringValue("Data Source='unterminated", "Data Source"), std::nullopt);
}

// The quotes or braces are replaced along with the value, and the blanks after a closing quote are
// kept. An empty password is still masked. Keys count only when they equal "pwd" or end in
// "password", so "Password Hint" and "Old Pwd" stay as written. A nested value is masked and
// re-enclosed with its quotes doubled. "DSN=pwdlist;UID=u" contains "pwd" but masks to itself, so
// it is copied as written. When the inner "junk" has no "=", everything from it onward is masked.
TEST(ConnectionStringTest, MasksEveryPasswordValueWithAFixedRow) {
  struct Case {
    const char* text;
    const char* masked;
  };
  const Case cases[] = {
      {"Provider=SQLite;Data Source=x.db", "Provider=SQLite;Data Source=x.db"},
      {"User ID=sa;Password=secret;Server=s", "User ID=sa;Password=********;Server=s"},
      {"PWD=a;pAsSwOrD=much-longer-secret", "PWD=********;pAsSwOrD=********"},
      {"Pwd=\"se;cr=et\";Server=s", "Pwd=********;Server=s"},
      {"Pwd='it''s; hidden' ; Server=s", "Pwd=******** ; Server=s"},
      {"Pwd={a}};b};Server=s", "Pwd=********;Server=s"},
      {"Pwd=;Server=s", "Pwd=********;Server=s"},
      {"Password Hint=x;Old Pwd=y", "Password Hint=x;Old Pwd=y"},
      // Keys that end in "Password", as the Jet and ACE providers name theirs.
      {"Provider=Microsoft.Jet.OLEDB.4.0;Jet OLEDB:Database Password=s3cret;Data Source=x.mdb",
       "Provider=Microsoft.Jet.OLEDB.4.0;Jet OLEDB:Database Password=********;Data Source=x.mdb"},
      {"Jet OLEDB:New Database Password='a;b';OLDPASSWORD=c",
       "Jet OLEDB:New Database Password=********;OLDPASSWORD=********"},
      // A connection string handed on inside a value keeps its own passwords hidden.
      {"Provider=MSDASQL;Extended Properties=\"DSN=x;UID=u;PWD=secret\";Server=s",
       "Provider=MSDASQL;Extended Properties=\"DSN=x;UID=u;PWD=********\";Server=s"},
      {"Extended Properties='DSN=x;Pwd=\"a;b\";Mode=1'", "Extended Properties='DSN=x;Pwd=********;Mode=1'"},
      {"Extended Properties={DSN=x;Password={p}}}};A=1};B=2", "Extended Properties={DSN=x;Password=********};B=2"},
      {"Extended Properties=\"Outer=\"\"DSN=x;PWD=deep\"\"\"",
       "Extended Properties=\"Outer=\"\"DSN=x;PWD=********\"\"\""},
      {"Extended Properties=PWD=bare;A=1", "Extended Properties=PWD=********;A=1"},
      {"Extended Properties=\"DSN=x;PWD=secret;junk\"", "Extended Properties=\"DSN=x;PWD=********;********\""},
      {"Extended Properties=\"DSN=pwdlist;UID=u\";Data Source=C:\\pwd\\x.db",
       "Extended Properties=\"DSN=pwdlist;UID=u\";Data Source=C:\\pwd\\x.db"},
      // Malformed text: everything from the faulty attribute on is hidden.
      {"Server=s;Pwd=\"never closed;Server=t", "Server=s;Pwd=********"},
      {"Server=s;Pwd='x'tail;A=1", "Server=s;Pwd=********"},
      {"Password=a;secret-without-key", "Password=********;********"},
  };
  // SCOPED_TRACE puts the input text on any failure, so a failing case can be told apart.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MaskConnectionStringPasswords(c.text), c.masked);
  }
}

}  // namespace
