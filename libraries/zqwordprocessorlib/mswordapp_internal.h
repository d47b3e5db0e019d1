// Inside the local Word application: what its template and merge operations share.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "libraries/zqwordprocessorlib/mswordapp.h"

namespace MsWord {

// Word could not merge (no records), or could not delete an add-in.
inline constexpr HRESULT kMergeNotPossible = MakeHResult(0x800A11FDu);

// Runs body inside the template error table. False when a dispatch exception
// of 0x800A1401 or 0x800A143C was shown in its own box: the operation ends.
bool RunWithTemplateTable(const std::string& templatePath, int32_t line, const std::function<void()>& body);

}  // namespace MsWord
