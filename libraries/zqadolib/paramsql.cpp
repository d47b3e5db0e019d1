// Parameterised SQL: placeholder expansion into positional parameters, fragments, and the final statement text.
#include "libraries/zqadolib/paramsql.h"

#include <cctype>
#include <cstdio>

#include "libraries/errors/zqexception.h"
#include "libraries/zqadolib/sqlscanner.h"
#include "libraries/zqdatautilitieslib/stringutils.h"
#include "libraries/zqdatautilitieslib/variantutils.h"
#include "platform/ado/backend/adodef.h"
#include "platform/com/comerror.h"
#include "platform/debugoutput/debugoutput.h"
#include "platform/wintypes/asciitext.h"

namespace {

// Text of at most this many chars is sent with this size and longer text with -1, so a statement's
// digest, and with it its cached prepared command, changes only when a value crosses this length.
constexpr LONG kStringSize = 4000;
// Binary values of up to this many bytes get this size, longer arrays -1.
constexpr LONG kBinarySize = 8000;

// An omitted optional argument; the binary and typed-variant placeholders accept it as they accept
// VT_NULL.
bool IsMissing(const VARIANT& v) { return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND; }

// The letter at position i of the name, upper case; '\0' past its end, which
// matches no tested letter.
char At(const std::string& name, size_t i) { return i < name.size() ? ZqAscii::ToUpper(name[i]) : '\0'; }

// The casts to unsigned char keep bytes above 0x7F from reaching the <cctype> functions as
// negative values, which they do not accept.
bool IsLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool IsWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }
bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

enum class Kind {
  BigInt,
  Binary,
  Bit,
  Const,
  ConstString,
  Currency,
  DateTime,
  Decimal,
  Double,
  Float,  // any name starting with F: refused
  Int,
  IntArray,
  IntSet,
  IntString,
  IntVector,
  OleCurrency,
  OleDateTime,
  Sql,
  String,
  StringArray,
  Timestamp,
  VarBinary,
  VtBool,
  VtBstr,
  VtCy,
  VtDate,
  VtI4,
  VtR4,
  VtR8,
  Unknown,
};

// Only the letters the table lists decide; the rest of a name may be anything.
Kind KindOfName(const std::string& n) {
  // Examples: "BigInt" gives B,I,G and so BigInt; "Bool" gives Bit; "int" (three letters) gives
  // Int, but "Integer" has 'E' at index 3 and gives Unknown.
  switch (At(n, 0)) {
    case 'B':
      if (At(n, 1) == 'I') {
        if (At(n, 2) == 'G')
          return Kind::BigInt;
        if (At(n, 2) == 'N')
          return Kind::Binary;
        if (At(n, 2) == 'T')
          return Kind::Bit;
      } else if (At(n, 1) == 'O') {
        return Kind::Bit;
      }
      return Kind::Unknown;
    case 'C':
      if (At(n, 1) == 'O') {
        // "Const" (five letters) and "Const_I..." give Const, "Const_S..." gives ConstString;
        // "Cons" or "Constant" give Unknown.
        if (n.size() == 5)
          return Kind::Const;
        if (At(n, 5) == '_' && At(n, 6) == 'I')
          return Kind::Const;
        if (At(n, 5) == '_' && At(n, 6) == 'S')
          return Kind::ConstString;
      } else if (At(n, 1) == 'U') {
        return Kind::Currency;
      }
      return Kind::Unknown;
    case 'D':
      if (At(n, 1) == 'A')
        return Kind::DateTime;
      if (At(n, 1) == 'E')
        return Kind::Decimal;
      if (At(n, 1) == 'O')
        return Kind::Double;
      return Kind::Unknown;
    // Expand refuses this kind with E_INVALIDARG rather than the unknown-type message.
    case 'F':
      return Kind::Float;
    case 'I':
      if (n.size() == 3)
        return Kind::Int;
      if (At(n, 3) == 'A')
        return Kind::IntArray;
      if (At(n, 3) == 'S') {
        if (At(n, 4) == 'E')
          return Kind::IntSet;
        if (At(n, 4) == 'T')
          return Kind::IntString;
        return Kind::Unknown;  // would add nothing and leave "{?}" without a parameter
      }
      if (At(n, 3) == 'V')
        return Kind::IntVector;
      return Kind::Unknown;
    case 'O':
      // Letters 1 and 2 are not looked at: index 3 of "OleCurrency" is 'C' and of "OleDateTime" is
      // 'D'.
      if (At(n, 3) == 'C')
        return Kind::OleCurrency;
      if (At(n, 3) == 'D')
        return Kind::OleDateTime;
      return Kind::Unknown;
    case 'S':
      if (At(n, 1) == 'Q')
        return Kind::Sql;
      if (At(n, 1) == 'T') {
        // "Str" and six-letter names with 'I' at index 3, such as "String", give String;
        // "StrArray" and "StringArray" give StringArray; "Strings" gives Unknown.
        if (n.size() == 3)
          return Kind::String;
        if (At(n, 3) == 'I' && n.size() == 6)
          return Kind::String;
        if (At(n, 3) == 'A')
          return Kind::StringArray;
        if (At(n, 3) == 'I' && At(n, 6) == 'A')
          return Kind::StringArray;
      }
      return Kind::Unknown;
    // Every name starting with T is a timestamp.
    case 'T':
      return Kind::Timestamp;
    case 'V':
      if (At(n, 1) == 'A')
        return Kind::VarBinary;
      if (At(n, 1) == 'T') {
        // The letter at index 2 is skipped, so "VT_BOOL" and "VTxBOOL" both give VtBool.
        switch (At(n, 3)) {
          case 'B':
            if (At(n, 4) == 'O')
              return Kind::VtBool;
            if (At(n, 4) == 'S')
              return Kind::VtBstr;
            return Kind::Unknown;
          case 'C':
            return Kind::VtCy;
          case 'D':
            return Kind::VtDate;
          case 'I':
            return Kind::VtI4;
          case 'R':
            if (At(n, 4) == '4')
              return Kind::VtR4;
            if (At(n, 4) == '8')
              return Kind::VtR8;
            return Kind::Unknown;
          default:
            return Kind::Unknown;
        }
      }
      return Kind::Unknown;
    default:
      return Kind::Unknown;
  }
}

// Walks the arguments in placeholder order and checks their kinds.
class ArgReader {
 public:
  // Only a reference is kept, so args must outlive the reader; BuildParamQuery holds both within
  // one call.
  explicit ArgReader(const std::vector<ParamSqlArg>& args) : args_(args) {}

  // Arguments are handed out strictly in placeholder order; current_ keeps the index last handed
  // out so WrongKind can name it counting from 1.
  const ParamSqlArg::Value& Next(const std::string& name, LONG offset) {
    if (next_ >= args_.size())
      ZQ_THROW("Missing argument for param type '%s' at offset %li!", name.c_str(), static_cast<long>(offset));
    current_ = next_;
    return args_[next_++].value();
  }

  [[noreturn]] void WrongKind(const std::string& name) const {
    ZQ_THROW("Argument %li given for param type '%s' is of the wrong kind!", static_cast<long>(current_ + 1),
             name.c_str());
  }

  // Only an int64_t argument within [low, high] is accepted; a value outside the range is reported
  // as the wrong kind, e.g. 2147483648 for an Int placeholder.
  int64_t Integer(const std::string& name, LONG offset, int64_t low, int64_t high) {
    const auto* value = std::get_if<int64_t>(&Next(name, offset));
    if (value == nullptr || *value < low || *value > high)
      WrongKind(name);
    return *value;
  }

  // Takes a double as it is and widens an int64_t, so a Double placeholder also accepts integer
  // arguments.
  double Number(const std::string& name, LONG offset) {
    const ParamSqlArg::Value& v = Next(name, offset);
    if (const auto* d = std::get_if<double>(&v))
      return *d;
    if (const auto* i = std::get_if<int64_t>(&v))
      return static_cast<double>(*i);
    WrongKind(name);
  }

  // Accepts a std::string or a non-null const char*; a null pointer counts as the wrong kind.
  std::string Text(const std::string& name, LONG offset) {
    const ParamSqlArg::Value& v = Next(name, offset);
    if (const auto* s = std::get_if<std::string>(&v))
      return *s;
    if (const auto* p = std::get_if<const char*>(&v); p != nullptr && *p != nullptr)
      return *p;
    WrongKind(name);
  }

  // Needs exactly the alternative T, with no conversion between alternatives.
  template <typename T>
  const T& Get(const std::string& name, LONG offset) {
    const auto* value = std::get_if<T>(&Next(name, offset));
    if (value == nullptr)
      WrongKind(name);
    return *value;
  }

 private:
  const std::vector<ParamSqlArg>& args_;
  // Index of the next argument to hand out; equal to the argument count once all are used.
  size_t next_ = 0;
  size_t current_ = 0;
};

// How many parameters a list of n values takes, so that the statement text
// changes only when the list crosses one of these sizes.
size_t ListSlots(size_t n) {
  // Worked values: 0 or 1 give 1; 5 gives 8; 64 gives 64; 65 gives 96; 100 gives 128 (rounded up
  // to a multiple of 32).
  if (n <= 1)
    return 1;
  if (n <= 64) {
    size_t slots = 2;
    while (slots < n)
      slots *= 2;
    return slots;
  }
  return (n + 31) / 32 * 32;
}

// e.g. 3 gives "{?},{?},{?}"; FinalizeParamQuery later turns each token into "?" or a literal.
std::string ListReplacement(size_t slots) {
  std::string text;
  for (size_t i = 0; i < slots; ++i) {
    if (i > 0)
      text += ",";
    text += "{?}";
  }
  return text;
}

// Compares bytes of the UTF-8 text with kStringSize; text one byte longer is sent with size -1 and
// so yields another digest.
void AddString(CZqParamSqlArray& params, const std::string& text) {
  AddParam(params, adVarWChar, text.size() <= static_cast<size_t>(kStringSize) ? kStringSize : -1,
           MakeVariantText(text), TRUE);
}

// The list fills every slot: {7,8,9} takes 4 slots sent as 7,8,9,9, and an empty list takes one
// slot holding -1, so the text always has at least one parameter.
std::string AddLongList(CZqParamSqlArray& params, const std::vector<LONG>& values) {
  const size_t slots = ListSlots(values.size());
  for (size_t i = 0; i < slots; ++i) {
    const LONG value = values.empty() ? -1 : values[std::min(i, values.size() - 1)];
    AddParam(params, adInteger, 4, MakeVariantLong(value), FALSE);
  }
  return ListReplacement(slots);
}

std::string AddStringList(CZqParamSqlArray& params, const std::vector<std::string>& values) {
  const size_t slots = ListSlots(values.size());
  // An empty text list takes a single NULL parameter of the normal text size.
  if (values.empty()) {
    AddParam(params, adVarWChar, kStringSize, MakeVariantNull(), FALSE);
    return ListReplacement(1);
  }
  for (size_t i = 0; i < slots; ++i)
    AddString(params, values[std::min(i, values.size() - 1)]);
  return ListReplacement(slots);
}

// fixedSize picks adBinary with that size (8000 for Binary, 8 for Timestamp) and 0 picks
// adVarBinary; an array longer than kBinarySize gets -1 either way, while NULL or a missing value
// keeps kBinarySize.
void AddBinary(CZqParamSqlArray& params, const VARIANT& value, LONG fixedSize, const std::string& name) {
  LONG natural = kBinarySize;
  if (value.vt == (VT_ARRAY | VT_UI1)) {
    if (value.parray == nullptr || SafeArrayGetDim(value.parray) != 1)
      ZQ_THROW("Only linear arrays are supported for %s parameter types!", name.c_str());
    // These defaults give length 0 when the bounds are not filled in.
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(value.parray, 1, &lower);
    SafeArrayGetUBound(value.parray, 1, &upper);
    // Done in 64 bits so that upper - lower + 1 cannot overflow a LONG; an empty array has upper =
    // lower - 1 and length 0.
    const int64_t length = int64_t{upper} - lower + 1;
    natural = length <= kBinarySize ? kBinarySize : -1;
  } else if (value.vt != VT_NULL && !IsMissing(value)) {
    ZQ_THROW("Unexpected vt = %li for param type '%s'!", static_cast<long>(value.vt), name.c_str());
  }
  const LONG type = fixedSize != 0 ? adBinary : adVarBinary;
  // Example: a 10-byte Timestamp array gives adBinary size 8; a 9000-byte Binary array gives
  // adBinary size -1.
  const LONG size = fixedSize != 0 && natural != -1 ? fixedSize : natural;
  AddParam(params, type, size, value, TRUE);
}

void AddExpectedVariant(CZqParamSqlArray& params, const VARIANT& value, VARTYPE expected, const std::string& name) {
  // VT_NULL or a missing argument passes for every expected type and is sent as it is.
  if (value.vt != expected && value.vt != VT_NULL && !IsMissing(value))
    ZQ_THROW("Unexpected vt = %li for param type '%s'!", static_cast<long>(value.vt), name.c_str());
  switch (expected) {
    case VT_BSTR: {
      // Only a real BSTR longer than kStringSize gets size -1; NULL and missing values keep
      // kStringSize.
      const bool shortText = value.vt != VT_BSTR || value.bstrVal.size() <= static_cast<size_t>(kStringSize);
      AddParam(params, adVarWChar, shortText ? kStringSize : -1, value, TRUE);
      return;
    }
    case VT_I4:
      AddParam(params, adInteger, 4, value, FALSE);
      return;
    case VT_R4:
      AddParam(params, adSingle, 4, value, FALSE);
      return;
    case VT_R8:
      AddParam(params, adDouble, 8, value, FALSE);
      return;
    case VT_DATE:
      AddParam(params, adDate, 8, value, FALSE);
      return;
    case VT_CY:
      AddParam(params, adCurrency, 8, value, FALSE);
      return;
    // The callers reach this only with VT_BOOL.
    default:
      AddParam(params, adBoolean, 1, value, FALSE);
      return;
  }
}

// Reads the placeholder whose "{" is at start; answers its type name and
// sets end past its "}".
std::string ReadPlaceholder(const std::string& text, size_t start, size_t& end) {
  // The position of '{' in the source text, used only in error messages.
  const LONG offset = static_cast<LONG>(start);
  size_t pos = start + 1;
  auto skipBlanks = [&] {
    while (pos < text.size() && IsBlank(text[pos]))
      ++pos;
  };
  auto readWord = [&] {
    const size_t begin = pos;
    while (pos < text.size() && IsWordChar(text[pos]))
      ++pos;
    return text.substr(begin, pos - begin);
  };
  // Accepted forms are "{name}" and "{zqp(name)}" with blanks allowed around each token; a name
  // starts with a letter and goes on with letters, digits and '_', e.g. "{ zqp ( int ) }" answers
  // "int".
  skipBlanks();
  if (pos >= text.size())
    ZQ_THROW("Expected 'zqp' or parameter type name after '{' at offset %li!", static_cast<long>(offset));
  if (!IsLetter(text[pos]))
    ZQ_THROW("Expected parameter type name after '{' at offset %li!", static_cast<long>(offset));
  std::string name = readWord();
  // The keyword is matched without regard to case; any other word is taken as the type name.
  if (ZqAscii::EqualsNoCase(name, "ZQP")) {
    skipBlanks();
    if (pos >= text.size() || text[pos] != '(')
      ZQ_THROW("Expected opening parenthesis after '{zqp' at offset %li!", static_cast<long>(offset));
    ++pos;
    skipBlanks();
    if (pos >= text.size())
      ZQ_THROW("Expected token after '{zqp(' at offset %li!", static_cast<long>(offset));
    if (!IsLetter(text[pos]))
      ZQ_THROW("Expected parameter type name after '{zqp(' at offset %li!", static_cast<long>(offset));
    name = readWord();
    skipBlanks();
    if (pos >= text.size() || text[pos] != ')')
      ZQ_THROW("Expected closing parenthesis after '{zqp(TYPE' at offset %li!", static_cast<long>(offset));
    ++pos;
  }
  skipBlanks();
  if (pos >= text.size() || text[pos] != '}')
    ZQ_THROW("Expected '}' to terminate parameter type block at offset %li!", static_cast<long>(offset));
  // end points just past '}', where BuildParamQuery resumes copying.
  end = pos + 1;
  return name;
}

// Adds what the placeholder stands for and answers its replacement text.
std::string Expand(const std::string& name, LONG offset, ArgReader& args, CZqParamSqlArray& params) {
  // Each case reads its arguments through args, so the number of arguments a placeholder consumes
  // decides which argument the next placeholder gets.
  const Kind kind = KindOfName(name);
  switch (kind) {
    case Kind::Unknown:
      // ZQ_THROW does not return, so no case falls into the next.
      ZQ_THROW("Unknown parameter type '%s' specified!", name.c_str());
    case Kind::Float:
      _com_raise_error(E_INVALIDARG);
    case Kind::BigInt: {
      VARIANT v;
      v.vt = VT_I8;
      // The whole int64_t range is accepted, unlike the 32-bit kinds below.
      v.llVal = args.Integer(name, offset, INT64_MIN, INT64_MAX);
      AddParam(params, adBigInt, 8, v, FALSE);
      break;
    }
    case Kind::Binary:
      AddBinary(params, args.Get<VARIANT>(name, offset), kBinarySize, name);
      break;
    case Kind::Timestamp:
      AddBinary(params, args.Get<VARIANT>(name, offset), 8, name);
      break;
    case Kind::VarBinary:
      AddBinary(params, args.Get<VARIANT>(name, offset), 0, name);
      break;
    case Kind::Bit:
      // Any nonzero integer becomes true.
      AddParam(params, adBoolean, 1, MakeVariantBool(args.Integer(name, offset, INT32_MIN, INT32_MAX) != 0), FALSE);
      break;
    case Kind::Const: {
      // The number goes into the statement text and adds no parameter; 16 chars hold the longest
      // 32-bit value, "-2147483648", and its terminator.
      char number[16];
      std::snprintf(number, sizeof number, "%ld", static_cast<long>(args.Integer(name, offset, INT32_MIN, INT32_MAX)));
      return number;
    }
    case Kind::ConstString: {
      // Also written into the text with no parameter, so each different value yields a different
      // statement and digest.
      std::string text = args.Text(name, offset);
      // Written into the statement as it is, so it must not be able to end a
      // literal, open a comment or start another statement.
      if (!IsSafeConstText(text))
        ZQ_THROW("Text for param type '%s' at offset %li holds a quote, ';', '--', '/*' or a control character!",
                 name.c_str(), static_cast<long>(offset));
      return text;
    }
    case Kind::Currency:
    case Kind::OleCurrency: {
      // Accepts either a CY or a COleCurrency; both give a VT_CY value.
      const ParamSqlArg::Value& value = args.Next(name, offset);
      VARIANT v;
      v.vt = VT_CY;
      if (const auto* cy = std::get_if<CY>(&value))
        v.cyVal = *cy;
      else if (const auto* currency = std::get_if<COleCurrency>(&value))
        v.cyVal = currency->m_cur;
      else
        args.WrongKind(name);
      AddParam(params, adCurrency, 8, v, FALSE);
      break;
    }
    case Kind::DateTime:
    case Kind::OleDateTime: {
      const ParamSqlArg::Value& value = args.Next(name, offset);
      // A double argument is taken as an OLE DATE value as it is.
      DATE date = 0;
      if (const auto* d = std::get_if<double>(&value))
        date = *d;
      else if (const auto* when = std::get_if<COleDateTime>(&value))
        date = when->m_dt;
      else
        args.WrongKind(name);
      AddParam(params, adDate, 8, MakeVariantDate(date), FALSE);
      break;
    }
    case Kind::Decimal: {
      VARIANT v;
      v.vt = VT_DECIMAL;
      v.decVal = args.Get<DECIMAL>(name, offset);
      // Any DECIMAL argument is sent with size 20, whatever its precision.
      AddParam(params, adDecimal, 20, v, FALSE);
      break;
    }
    case Kind::Double:
      AddParam(params, adDouble, 8, MakeVariantDouble(args.Number(name, offset)), FALSE);
      break;
    case Kind::Int:
      AddParam(params, adInteger, 4,
               MakeVariantLong(static_cast<LONG>(args.Integer(name, offset, INT32_MIN, INT32_MAX))), FALSE);
      break;
    case Kind::IntArray:
    case Kind::IntVector:
      return AddLongList(params, args.Get<ParamSqlArg::LongList>(name, offset));
    case Kind::IntSet: {
      const ParamSqlArg::LongSet& set = args.Get<ParamSqlArg::LongSet>(name, offset);
      // The set is copied into a vector in its iteration order and then treated as any other list.
      return AddLongList(params, std::vector<LONG>(set.begin(), set.end()));
    }
    case Kind::IntString: {
      std::vector<int32_t> numbers;
      // The text is turned into numbers and then handled as a list like IntArray.
      ParseLongArray(args.Text(name, offset).c_str(), numbers, true);
      return AddLongList(params, numbers);
    }
    case Kind::Sql: {
      const auto& fragment = args.Get<std::shared_ptr<const CSqlFragmentData>>(name, offset);
      // A null fragment or one with empty text leaves no text and adds no parameters.
      if (!fragment || fragment->text.empty())
        return std::string();
      // The fragment's parameters go in at this point, so they keep their place in order among the
      // placeholders' parameters.
      AppendParams(params, fragment->params);
      return fragment->text;
    }
    case Kind::String:
      AddString(params, args.Text(name, offset));
      break;
    case Kind::StringArray:
      return AddStringList(params, args.Get<ParamSqlArg::StringList>(name, offset));
    case Kind::VtBool:
      AddExpectedVariant(params, args.Get<VARIANT>(name, offset), VT_BOOL, name);
      break;
    case Kind::VtBstr:
      AddExpectedVariant(params, args.Get<VARIANT>(name, offset), VT_BSTR, name);
      break;
    case Kind::VtCy:
      AddExpectedVariant(params, args.Get<VARIANT>(name, offset), VT_CY, name);
      break;
    case Kind::VtDate:
      AddExpectedVariant(params, args.Get<VARIANT>(name, offset), VT_DATE, name);
      break;
    case Kind::VtI4:
      AddExpectedVariant(params, args.Get<VARIANT>(name, offset), VT_I4, name);
      break;
    case Kind::VtR4:
      AddExpectedVariant(params, args.Get<VARIANT>(name, offset), VT_R4, name);
      break;
    case Kind::VtR8:
      AddExpectedVariant(params, args.Get<VARIANT>(name, offset), VT_R8, name);
      break;
  }
  // Kinds that add exactly one parameter are replaced by a single token.
  return "{?}";
}

}  // namespace

// Every parameter is an input; ownsValue tells FinalizeParamQuery whether to clear the value once
// it has been written into the text.
void AddParam(CZqParamSqlArray& params, LONG type, LONG size, VARIANT value, BOOL ownsValue) {
  CZqParamSql param;
  param.type = type;
  param.size = size;
  param.value = std::move(value);
  param.ownsValue = ownsValue;
  param.direction = adParamInput;
  params.push_back(std::move(param));
}

void AppendParams(CZqParamSqlArray& params, const CZqParamSqlArray& more) {
  params.insert(params.end(), more.begin(), more.end());
}

void BuildParamQuery(const char* text, const std::vector<ParamSqlArg>& args, std::string& outSql,
                     CZqParamSqlArray& outParams) {
  // A null text is treated as empty and gives an empty statement.
  const std::string source = text != nullptr ? text : "";
  outSql.clear();
  outSql.reserve(source.size());
  ArgReader reader(args);
  size_t pos = 0;
  while (true) {
    // No placeholder left: the rest of the source is copied and the statement is complete.
    const size_t brace = FindNextPlaceholder(source, pos);
    if (brace == std::string::npos) {
      outSql.append(source, pos, std::string::npos);
      return;
    }
    size_t end = brace;
    // The placeholder is read and expanded before the preceding text is appended, so on a throw
    // outSql ends at the earlier placeholder and outParams holds only the earlier parameters.
    const std::string name = ReadPlaceholder(source, brace, end);
    const std::string replacement = Expand(name, static_cast<LONG>(brace), reader, outParams);
    outSql.append(source, pos, brace - pos);
    outSql += replacement;
    pos = end;
  }
}

std::string FinalizeParamQuery(const std::string& sql, CZqParamSqlArray& params, bool forceInline, bool keepParams,
                               const AdoDialect& dialect) {
  // Values are written into the text when asked, or when the count reaches kMaxStatementParams;
  // only the second case logs a warning.
  const bool inlineValues = forceInline || params.size() >= kMaxStatementParams;
  if (!forceInline && inlineValues) {
    char warning[160];
    std::snprintf(warning, sizeof warning,
                  "**** WARNING: GlobalParamUtils: Parameterized query exceeds maximum number of parameters (%li)\n",
                  static_cast<long>(params.size()));
    OutputDebugStringA(warning);
  }
  std::string result;
  result.reserve(sql.size());
  size_t pos = 0;
  size_t used = 0;
  while (true) {
    const size_t brace = FindNextPlaceholder(sql, pos);
    if (brace == std::string::npos)
      break;
    // Only the exact three characters "{?}" are parameter tokens.
    if (sql.compare(brace, 3, "{?}") != 0) {
      // Not a parameter token (an escape such as "{fn ...}"): kept as written.
      result.append(sql, pos, brace + 1 - pos);
      pos = brace + 1;
      continue;
    }
    result.append(sql, pos, brace - pos);
    pos = brace + 3;
    // Kept as parameters: each token becomes a positional "?" and params is left as it is.
    if (!inlineValues) {
      result += "?";
      continue;
    }
    // Parameters are used in token order; a token with no parameter left throws.
    if (used >= params.size())
      ZQ_THROW("GlobalParamUtils: FinalizeParamQuery: More parameter tokens than parameters!");
    CZqParamSql& param = params[used++];
    // SQL Server text uses AsQuotedStringForSql; any other dialect writes its own literal and a
    // failing HRESULT is raised.
    if (dialect.Kind() == AdoDialectKind::SqlServer) {
      result += AsQuotedStringForSql(param.value);
    } else {
      std::string literal;
      const HRESULT hr = dialect.QuoteLiteral(param.value, &literal);
      if (FAILED(hr))
        _com_raise_error(hr);
      result += literal;
    }
    // Once written into the text the value is no longer needed, so owned values are cleared unless
    // the caller keeps params.
    if (!keepParams && param.ownsValue)
      VariantClear(&param.value);
  }
  result.append(sql, pos, std::string::npos);
  // Inlined and not kept: params is emptied, parameters left over beyond the tokens included.
  if (inlineValues && !keepParams)
    params.clear();
  result.shrink_to_fit();
  return result;
}
