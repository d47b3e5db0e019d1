// Tests of placeholder expansion, fragments and the final statement text, also run against SQLite.
#include "libraries/zqadolib/paramsql.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "libraries/errors/zqexception.h"
#include "platform/ado/ado_testing.h"
#include "platform/ado/adorecordset.h"
#include "platform/ado/backend/adodef.h"
#include "platform/ado/command.h"
#include "platform/ado/connection.h"
#include "platform/com/comerror.h"
#include "platform/file/scratchfolder_testing.h"

namespace {

VARIANT Bytes(size_t count, BYTE fill = 0xAB) {
  const std::vector<BYTE> bytes(count, fill);
  return MakeVariantBytes(bytes.data(), bytes.size());
}

// The message of the CZqException that run throws, or "" when it throws none.
std::string ErrorOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const CZqException& e) {
    return e.message;
  }
  return std::string();
}

struct Expanded {
  std::string sql;
  CZqParamSqlArray params;
};

template <typename... Args>
Expanded Build(const char* text, Args&&... args) {
  Expanded e;
  BuildParamQuery(e.sql, e.params, text, std::forward<Args>(args)...);
  return e;
}

TEST(ParamSqlTest, EachTypeNameAddsItsParameter) {
  DECIMAL decimal{};
  decimal.scale = 2;
  decimal.Lo64 = 12345;
  struct Case {
    const char* text;
    ParamSqlArg arg;
    LONG type;
    LONG size;
    VARTYPE vt;
  };
  const Case cases[] = {
      {"{BIGINT}", ParamSqlArg(int64_t{1} << 40), adBigInt, 8, VT_I8},
      {"{BINARY}", ParamSqlArg(Bytes(3)), adBinary, 8000, VT_ARRAY | VT_UI1},
      {"{BIT}", ParamSqlArg(5), adBoolean, 1, VT_BOOL},
      {"{BOOL}", ParamSqlArg(true), adBoolean, 1, VT_BOOL},
      {"{CURRENCY}", ParamSqlArg(CY{12345}), adCurrency, 8, VT_CY},
      {"{DATETIME}", ParamSqlArg(45000.5), adDate, 8, VT_DATE},
      {"{DECIMAL}", ParamSqlArg(decimal), adDecimal, 20, VT_DECIMAL},
      {"{DOUBLE}", ParamSqlArg(2.5), adDouble, 8, VT_R8},
      {"{INT}", ParamSqlArg(7), adInteger, 4, VT_I4},
      {"{int}", ParamSqlArg(7), adInteger, 4, VT_I4},
      {"{ zqp ( int ) }", ParamSqlArg(7), adInteger, 4, VT_I4},
      {"{OLECURRENCY}", ParamSqlArg(COleCurrency(CY{1})), adCurrency, 8, VT_CY},
      {"{OLEDATETIME}", ParamSqlArg(COleDateTime(45000.0)), adDate, 8, VT_DATE},
      {"{STR}", ParamSqlArg("x"), adVarWChar, 4000, VT_BSTR},
      {"{STRING}", ParamSqlArg(std::string("x")), adVarWChar, 4000, VT_BSTR},
      {"{TIMESTAMP}", ParamSqlArg(Bytes(8)), adBinary, 8, VT_ARRAY | VT_UI1},
      {"{VARBINARY}", ParamSqlArg(Bytes(3)), adVarBinary, 8000, VT_ARRAY | VT_UI1},
      {"{VT_BOOL}", ParamSqlArg(MakeVariantNull()), adBoolean, 1, VT_NULL},
      {"{VT_BSTR}", ParamSqlArg(MakeVariantText("abc")), adVarWChar, 4000, VT_BSTR},
      {"{VT_CY}", ParamSqlArg(MakeVariantMissing()), adCurrency, 8, VT_ERROR},
      {"{VT_DATE}", ParamSqlArg(MakeVariantDate(1.0)), adDate, 8, VT_DATE},
      {"{VT_I4}", ParamSqlArg(MakeVariantLong(3)), adInteger, 4, VT_I4},
      {"{VT_R4}", ParamSqlArg(MakeVariantNull()), adSingle, 4, VT_NULL},
      {"{VT_R8}", ParamSqlArg(MakeVariantNull()), adDouble, 8, VT_NULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string sql;
    CZqParamSqlArray params;
    // Each case wraps its token as "a = TOKEN b". The expected text "a = {?} b" shows that only
    // the token becomes "{?}" and the text around it is kept.
    BuildParamQuery((std::string("a = ") + c.text + " b").c_str(), {c.arg}, sql, params);
    EXPECT_EQ("a = {?} b", sql);
    ASSERT_EQ(1u, params.size());
    EXPECT_EQ(c.type, params[0].type);
    EXPECT_EQ(c.size, params[0].size);
    EXPECT_EQ(c.vt, params[0].value.vt);
    EXPECT_EQ(adParamInput, params[0].direction);
    EXPECT_TRUE(params[0].name.empty());
  }
}

// Arguments are taken in placeholder order. The integer 0 for BIT becomes VARIANT_FALSE, and the
// int 3 is accepted for DOUBLE and stored as 3.0. Text placeholders set ownsValue, since their
// VARIANT holds an allocated string.
TEST(ParamSqlTest, ValuesLandInTheirParameters) {
  Expanded e = Build("{BIT} {BIGINT} {STRING} {DOUBLE} {INT}", 0, int64_t{-5}, "caf\xE9", 3, -1);
  ASSERT_EQ(5u, e.params.size());
  EXPECT_EQ(VARIANT_FALSE, e.params[0].value.boolVal);
  EXPECT_EQ(-5, e.params[1].value.llVal);
  EXPECT_EQ("caf\xE9", e.params[2].value.bstrVal);
  EXPECT_TRUE(e.params[2].ownsValue);
  EXPECT_EQ(3.0, e.params[3].value.dblVal);
  EXPECT_EQ(-1, e.params[4].value.lVal);
}

TEST(ParamSqlTest, TokensThatWriteTextAddNoParameter) {
  EXPECT_EQ("TOP 25 x", Build("TOP {CONST} x", 25).sql);
  EXPECT_EQ("TOP -3 x", Build("TOP {CONST_INT} x", -3).sql);
  Expanded e = Build("ORDER BY {CONST_STRING}", "Name DESC");
  EXPECT_EQ("ORDER BY Name DESC", e.sql);
  EXPECT_TRUE(e.params.empty());
  for (const char* unsafe : {"a'b", "a\"b", "a;b", "a--b", "a/*b", "a\nb"})
    EXPECT_NE("", ErrorOf([&] { Build("ORDER BY {CONST_STRING}", unsafe); })) << unsafe;
}

TEST(ParamSqlTest, BracesInsideLiteralsAndCommentsAreText) {
  Expanded e = Build("SELECT '{INT}', \"{x}\", [{y}] -- {z}\n/* {a /* {b} */ */ {INT}", 9);
  EXPECT_EQ("SELECT '{INT}', \"{x}\", [{y}] -- {z}\n/* {a /* {b} */ */ {?}", e.sql);
  ASSERT_EQ(1u, e.params.size());
  EXPECT_EQ(9, e.params[0].value.lVal);
}

// The offset is the position of the opening brace: in "x = {" it is 4. Errors inside a block
// starting the text report offset 0. Type names match in either case ("{int}" works), but
// "integer" is not a name.
TEST(ParamSqlTest, SyntaxAndTypeErrorsNameTheOffset) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"x = {", "Expected 'zqp' or parameter type name after '{' at offset 4!"},
      {"x = {  ", "Expected 'zqp' or parameter type name after '{' at offset 4!"},
      {"x = {1}", "Expected parameter type name after '{' at offset 4!"},
      {"{zqp INT}", "Expected opening parenthesis after '{zqp' at offset 0!"},
      {"{zqp(", "Expected token after '{zqp(' at offset 0!"},
      {"{zqp(?)}", "Expected parameter type name after '{zqp(' at offset 0!"},
      {"{zqp(INT}", "Expected closing parenthesis after '{zqp(TYPE' at offset 0!"},
      {"{INT", "Expected '}' to terminate parameter type block at offset 0!"},
      {"{INT x}", "Expected '}' to terminate parameter type block at offset 0!"},
      {"{integer}", "Unknown parameter type 'integer' specified!"},
      {"{INTSX}", "Unknown parameter type 'INTSX' specified!"},
      {"{QQ}", "Unknown parameter type 'QQ' specified!"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.message, ErrorOf([&] { Build(c.text, 1); })) << c.text;
}

// Argument numbers in messages count from 1. An int64 of 1<<40 is refused for INT although a plain
// int is taken. VT_ placeholders need a VARIANT argument, and its vt must match: 8 is VT_BSTR and
// 3 is VT_I4. A missing argument reports the offset of its brace, 6 in "{INT} {INT}".
TEST(ParamSqlTest, ArgumentsOfTheWrongKindOrMissingAreRefused) {
  struct Case {
    std::function<void()> run;
    const char* message;
  };
  const Case cases[] = {
      {[] { Build("{INT}", "text"); }, "Argument 1 given for param type 'INT' is of the wrong kind!"},
      {[] { Build("{INT}", 2.5); }, "Argument 1 given for param type 'INT' is of the wrong kind!"},
      {[] { Build("{INT} {STRING}", 1, 2); }, "Argument 2 given for param type 'STRING' is of the wrong kind!"},
      {[] { Build("{INT}", int64_t{1} << 40); }, "Argument 1 given for param type 'INT' is of the wrong kind!"},
      {[] { Build("{STRING}", static_cast<const char*>(nullptr)); },
       "Argument 1 given for param type 'STRING' is of the wrong kind!"},
      {[] { Build("{VT_I4}", 3); }, "Argument 1 given for param type 'VT_I4' is of the wrong kind!"},
      {[] { Build("{SQL}", "x"); }, "Argument 1 given for param type 'SQL' is of the wrong kind!"},
      {[] { Build("{INT} {INT}", 1); }, "Missing argument for param type 'INT' at offset 6!"},
      {[] { Build("{VT_I4}", MakeVariantText("x")); }, "Unexpected vt = 8 for param type 'VT_I4'!"},
      {[] { Build("{VARBINARY}", MakeVariantLong(1)); }, "Unexpected vt = 3 for param type 'VARBINARY'!"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.message, ErrorOf(c.run));
  // FLOAT raises a _com_error rather than a CZqException. ErrorOf would let that escape, so it is
  // caught here.
  try {
    Build("{FLOAT}", 1.0);
    FAIL() << "a name starting with F is refused";
  } catch (const _com_error& e) {
    EXPECT_EQ(E_INVALIDARG, e.Error());
  }
}

// Text up to 4000 characters and bytes up to 8000 keep the fixed size. One more gives -1, meaning
// no limit. A null TIMESTAMP keeps 8 and a missing VARBINARY keeps 8000.
TEST(ParamSqlTest, TextAndBinarySizesFollowTheirLength) {
  struct Case {
    const char* token;
    ParamSqlArg arg;
    LONG size;
  };
  // Two bounds make a 2x2 array, which VARBINARY refuses because it takes only one-dimensional
  // arrays.
  SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
  const Case cases[] = {
      {"{STRING}", ParamSqlArg(std::string(4000, 'x')), 4000},
      {"{STRING}", ParamSqlArg(std::string(4001, 'x')), -1},
      {"{VT_BSTR}", ParamSqlArg(MakeVariantText(std::string(4001, 'x'))), -1},
      {"{VARBINARY}", ParamSqlArg(Bytes(8000)), 8000},
      {"{VARBINARY}", ParamSqlArg(Bytes(8001)), -1},
      {"{BINARY}", ParamSqlArg(Bytes(8001)), -1},
      {"{TIMESTAMP}", ParamSqlArg(MakeVariantNull()), 8},
      {"{VARBINARY}", ParamSqlArg(MakeVariantMissing()), 8000},
  };
  for (const Case& c : cases) {
    std::string sql;
    CZqParamSqlArray params;
    BuildParamQuery(c.token, {c.arg}, sql, params);
    ASSERT_EQ(1u, params.size());
    EXPECT_EQ(c.size, params[0].size) << c.token;
  }
  VARIANT square = MakeVariantArray(SafeArrayCreate(VT_UI1, 2, bounds), VT_UI1);
  EXPECT_EQ("Only linear arrays are supported for VARBINARY parameter types!",
            ErrorOf([&] { Build("{VARBINARY}", square); }));
}

// A list is padded to a fixed number of slots by repeating its last value, so statements of
// similar length share one text. Values are i+10, so the last is n+9. For example, n=3 gives
// 10,11,12 in 4 slots, the fourth being 12. An empty list gives one slot holding -1.
TEST(ParamSqlTest, ListsFillUpToFixedSizesWithTheirLastValue) {
  struct Case {
    size_t n;
    size_t slots;
  };
  for (const Case& c :
       {Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{3, 4}, Case{5, 8}, Case{64, 64}, Case{65, 96}, Case{97, 128}}) {
    std::vector<LONG> values;
    for (size_t i = 0; i < c.n; ++i)
      values.push_back(static_cast<LONG>(i + 10));
    Expanded e = Build("IN ({INTVECTOR})", values);
    ASSERT_EQ(c.slots, e.params.size()) << c.n;
    std::string tokens;
    for (size_t i = 0; i < c.slots; ++i)
      tokens += i ? ",{?}" : "{?}";
    EXPECT_EQ("IN (" + tokens + ")", e.sql);
    const LONG last = c.n == 0 ? -1 : static_cast<LONG>(c.n + 9);
    EXPECT_EQ(last, e.params.back().value.lVal);
    if (c.n > 0) {
      EXPECT_EQ(10, e.params.front().value.lVal);
    }
  }
  // A set's values come out in ascending order, here 1,2,3, padded to 4 slots with 3.
  Expanded set = Build("{INTSET}", std::set<LONG>{3, 1, 2});
  ASSERT_EQ(4u, set.params.size());
  EXPECT_EQ(1, set.params[0].value.lVal);
  EXPECT_EQ(3, set.params[3].value.lVal);
  // INTSTRING parses comma-separated integers and allows spaces. "4, 5,6" gives 4,5,6 plus a
  // fourth slot of 6, and "" gives the single slot -1.
  Expanded text = Build("{INTSTRING}", "4, 5,6");
  ASSERT_EQ(4u, text.params.size());
  EXPECT_EQ(6, text.params[3].value.lVal);
  Expanded empty = Build("{INTSTRING}", "");
  ASSERT_EQ(1u, empty.params.size());
  EXPECT_EQ(-1, empty.params[0].value.lVal);

  // Each string slot gets its own size, so the 4001-character string gets -1. The padding slot
  // copies it, size included. An empty string list yields one VT_NULL slot of size 4000.
  Expanded strings = Build("{STRARRAY}", std::vector<std::string>{"a", "b", std::string(4001, 'c')});
  ASSERT_EQ(4u, strings.params.size());
  EXPECT_EQ(-1, strings.params[3].size);
  EXPECT_EQ(4000, strings.params[0].size);
  Expanded none = Build("{STRINGARRAY}", std::vector<std::string>{});
  ASSERT_EQ(1u, none.params.size());
  EXPECT_EQ(VT_NULL, none.params[0].value.vt);
  EXPECT_EQ(4000, none.params[0].size);
}

// The fragment's parameters are spliced in at the {SQL} position, so the order of the statement's
// parameters matches the order of its "{?}" tokens: 1, then 2, then "z".
TEST(ParamSqlTest, FragmentsBringTheirParametersIntoPlace) {
  CSqlFragment condition("AND b = {INT}", 2);
  Expanded e = Build("WHERE a = {INT} {SQL} AND c = {STRING}", 1, condition, "z");
  EXPECT_EQ("WHERE a = {?} AND b = {?} AND c = {?}", e.sql);
  ASSERT_EQ(3u, e.params.size());
  EXPECT_EQ(1, e.params[0].value.lVal);
  EXPECT_EQ(2, e.params[1].value.lVal);
  EXPECT_EQ("z", e.params[2].value.bstrVal);

  // An empty fragment adds neither text nor parameters, so "x{SQL}y" becomes "xy".
  Expanded empty = Build("x{SQL}y", CSqlFragment());
  EXPECT_EQ("xy", empty.sql);
  EXPECT_TRUE(empty.params.empty());
  // Copies share the fragment.
  CSqlFragment copy = condition;
  EXPECT_EQ(condition.Data(), copy.Data());
}

// Each statement also carries '{?}' inside a quoted literal. That token is never replaced in
// either mode, and it does not count against the parameters.
TEST(ParamSqlTest, FinalTextUsesMarkersBelowTheLimitAndLiteralsFromIt) {
  auto statement = [](size_t count) {
    Expanded e;
    e.sql = "SELECT '{?}'";
    for (size_t i = 0; i < count; ++i) {
      e.sql += i ? ",{?}" : " WHERE x IN ({?}";
      AddParam(e.params, adVarWChar, 4000, MakeVariantText(i == 0 ? "it's" : "v"), TRUE);
    }
    e.sql += ")";
    return e;
  };
  // 2097 is one below kMaxStatementParams, so every token becomes "?" and the parameter list is
  // left for the command.
  Expanded below = statement(2097);
  const std::string markers = FinalizeParamQuery(below.sql, below.params, false, false, SqlServerDialect());
  EXPECT_EQ(2097u, below.params.size());
  EXPECT_EQ(0u, markers.rfind("SELECT '{?}' WHERE x IN (?,?,", 0));

  // At 2098 values are inlined as literals and the list is emptied. The quote in "it's" is written
  // doubled, as 'it''s'.
  Expanded at = statement(2098);
  const std::string literals = FinalizeParamQuery(at.sql, at.params, false, false, SqlServerDialect());
  EXPECT_TRUE(at.params.empty());
  EXPECT_EQ(0u, literals.rfind("SELECT '{?}' WHERE x IN ('it''s','v',", 0));

  // With forceInline and keepParams, even one parameter is inlined, yet the list and its value
  // survive.
  Expanded kept = statement(1);
  EXPECT_EQ("SELECT '{?}' WHERE x IN ('it''s')",
            FinalizeParamQuery(kept.sql, kept.params, true, true, SqlServerDialect()));
  ASSERT_EQ(1u, kept.params.size());
  EXPECT_EQ("it's", kept.params[0].value.bstrVal);

  // Two tokens against one parameter raise a CZqException after the first literal has been
  // consumed.
  Expanded short1 = statement(1);
  short1.sql += " AND {?}";
  EXPECT_EQ("GlobalParamUtils: FinalizeParamQuery: More parameter tokens than parameters!",
            ErrorOf([&] { FinalizeParamQuery(short1.sql, short1.params, true, false, SqlServerDialect()); }));
}

// The same statements run against SQLite: every placeholder type reaches the
// database and reads back, with markers and with inline literals.
class ParamSqlOnSQLiteTest : public ::testing::Test {
 protected:
  // The scratch folder holds the SQLite file and the connection opens it in SetUp. A failed open
  // stops each test there.
  ScratchFolder scratch_;
  AdoConnectionPtr connection_ = std::make_shared<AdoConnection>();

  void SetUp() override { ASSERT_EQ(S_OK, connection_->Open("Data Source=" + scratch_ / "p.sqlite", "", "", 0)); }

  // The statement is finalized first, because inlining empties params. The command then receives
  // only the parameters still left, in the order of its "?" markers; in inline mode that is none.
  AdoRecordsetPtr Run(std::string sql, CZqParamSqlArray params, bool forceInline) {
    const std::string final = FinalizeParamQuery(sql, params, forceInline, false, connection_->Dialect());
    auto command = std::make_shared<AdoCommand>();
    command->PutActiveConnection(connection_);
    command->PutCommandText(final);
    for (const CZqParamSql& p : params)
      command->Parameters().Append(AdoCommand::CreateParameter(p.type, p.direction, p.size, p.value));
    AdoRecordsetPtr rs;
    EXPECT_EQ(S_OK, command->Execute(nullptr, adCmdText, &rs)) << final;
    return rs;
  }
};

// Both passes insert one row each and read it back. The text value contains a quote, so the inline
// pass also checks that escaping survives the database.
TEST_F(ParamSqlOnSQLiteTest, EveryParameterTypeRoundTrips) {
  ASSERT_EQ(S_OK, connection_->Execute("CREATE TABLE T (k INT, big BIGINT, flag BIT, cash MONEY, at DATETIME, "
                                       "num FLOAT, txt NVARCHAR(100), bin VARBINARY, single REAL)",
                                       nullptr, adCmdText, nullptr));
  VARIANT single = MakeVariantFloat(0.5f);
  const DATE when = 45352.5;  // 2024-03-01 12:00:00
  for (bool inlineMode : {false, true}) {
    SCOPED_TRACE(inlineMode ? "inline" : "markers");
    // A separate key per pass lets each select find only the row its own pass inserted.
    const LONG key = inlineMode ? 2 : 1;
    Expanded insert = Build(
        "INSERT INTO T VALUES ({INT}, {BIGINT}, {BIT}, {CURRENCY}, {DATETIME}, {DOUBLE}, {STRING}, {VARBINARY}, "
        "{VT_R4})",
        key, int64_t{1} << 40, true, CY{25000}, when, 0.25, "it's caf\xE9 \x80", Bytes(3, 0x5A), single);
    Run(insert.sql, insert.params, inlineMode);
    // The INTVECTOR list {key, 9, 10} is padded to four slots. The row matches through key alone.
    Expanded select = Build("SELECT * FROM T WHERE k = {INT} AND txt = {STRING} AND k IN ({INTVECTOR})", key,
                            "it's caf\xE9 \x80", std::vector<LONG>{key, 9, 10});
    AdoRecordsetPtr rs = Run(select.sql, select.params, inlineMode);
    // The select must return a recordset with at least one row before its columns are read.
    ASSERT_TRUE(rs && !rs->IsEOF());
    VARIANT v;
    rs->get_Collect("big", &v);
    EXPECT_EQ(int64_t{1} << 40, v.llVal);
    rs->get_Collect("flag", &v);
    EXPECT_EQ(VARIANT_TRUE, v.boolVal);
    rs->get_Collect("cash", &v);
    EXPECT_EQ(25000, v.cyVal.int64);
    rs->get_Collect("at", &v);
    EXPECT_EQ(when, v.date);
    rs->get_Collect("num", &v);
    EXPECT_EQ(0.25, v.dblVal);
    rs->get_Collect("txt", &v);
    EXPECT_EQ("it's caf\xE9 \x80", v.bstrVal);
    rs->get_Collect("bin", &v);
    // Only the type of the binary column is checked, not its bytes.
    EXPECT_EQ(VT_ARRAY | VT_UI1, v.vt);
    rs->get_Collect("single", &v);
    EXPECT_EQ(0.5f, v.fltVal);
  }
}

}  // namespace
