// The merge target's wire text.
#include "libraries/zqwordprocessorlib/genericwordprocessorapp.h"

#include "libraries/errors/zqexception.h"

// The comparison is exact and case-sensitive, so "mtemail" or an empty text falls through to the
// throw.
MergeTarget MergeTargetFromText(const std::string& text) {
  if (text == "mtNewDocument")
    return mtNewDocument;
  if (text == "mtEMail")
    return mtEMail;
  ZQ_THROW("Invalid merge target: %s", text.c_str());
}
