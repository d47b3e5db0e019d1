// What a log line may show of a body or SOAP text: social security numbers masked, then the excerpt cut.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// How many characters of a packet body or SOAP text one log line shows at
// most: the call client's two lines per answer, the payload decoder's failure
// line and the worker's failure line.
constexpr size_t kLoggedExcerptLength = 512;

// The text as a log may show it: the content of every element whose base name
// is SSN (any letter case, as the readers match it) becomes "***", whether the
// element is written as markup ("<SSN>...</SSN>"), escaped once, as a record
// travels inside a SOAP text ("&lt;SSN&gt;...&lt;/SSN&gt;"), or escaped twice.
// An SSN whose closing tag is missing is masked through to the end, so a text
// someone else already cut shows none of it either. The masked text is then
// cut to its first maxLength characters, so a cut never shows what the mask
// hid. Never throws beyond a failed allocation.
std::string MaskSsnForLog(std::string_view text, size_t maxLength = std::string::npos);
