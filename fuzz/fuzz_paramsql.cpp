// Fuzz target: placeholder expansion and the final statement text, with markers and with inline literals.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "libraries/errors/zqexception.h"
#include "libraries/zqadolib/paramsql.h"
#include "platform/com/comerror.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  VARIANT bytes = MakeVariantArray(SafeArrayCreateVector(VT_UI1, 0, 3), VT_UI1);
  // One argument of each kind, cycled: every placeholder meets right and wrong kinds.
  std::vector<ParamSqlArg> args;
  for (int round = 0; round < 4; ++round) {
    args.emplace_back(7);
    args.emplace_back("it's");
    args.emplace_back(2.5);
    args.emplace_back(bytes);
    args.emplace_back(std::vector<LONG>{1, 2, 3});
    args.emplace_back(std::vector<std::string>{"a", "b"});
    args.emplace_back(CSqlFragment("x = {INT}", 1));
    args.emplace_back(MakeVariantText("v"));
  }
  std::string sql;
  CZqParamSqlArray params;
  try {
    BuildParamQuery(text.c_str(), args, sql, params);
  } catch (const CZqException&) {
    return 0;
  } catch (const _com_error&) {
    return 0;
  }
  for (bool forceInline : {false, true}) {
    CZqParamSqlArray copy = params;
    try {
      (void)FinalizeParamQuery(sql, copy, forceInline, false, SqlServerDialect());
    } catch (const CZqException&) {
    }
  }
  return 0;
}
