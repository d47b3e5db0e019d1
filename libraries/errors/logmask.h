// What a log line may show of a body or SOAP text: social security numbers masked, then the excerpt cut.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// How many characters of a packet body, SOAP text or argument one log line
// shows at most: the call client's two lines per answer, the payload
// decoder's failure line, the worker's failure line and each argument a
// performance mark prints.
constexpr size_t kLoggedExcerptLength = 512;

// The text as a log may show it: the content of every element whose base name
// is SSN (any letter case and prefix, as the readers match it) becomes "***",
// however its markup is spelled: raw, escaped once as a record travels inside
// a SOAP text or escaped again, by entity or character reference (decimal or
// hex), '>' raw or escaped, in any mix. The text is read as XML at each of
// those levels, so a closing tag inside a comment, a CDATA section or a
// processing instruction does not end the content, nor does one of another
// level or of a nested SSN element. A text that does not parse is masked
// conservatively as well: from any SSN opening tag, wherever it stands, to its
// closing tag outside comments, CDATA, processing instructions and the
// opener's own quoted attribute values (markup inside one of those values
// begins the masked stretch), or to the end, so a text someone else cut shows
// none of the content either. The masked text is cut to its
// first maxLength characters; only as much of the text is read as that
// excerpt needs (up to the end of an SSN's content). Never throws beyond a
// failed allocation.
std::string MaskSsnForLog(std::string_view text, size_t maxLength = std::string::npos);

// How many characters of an exception's report or a peer's error text one
// log line or message box shows at most: room for the report's own lines
// around a quoted excerpt.
constexpr size_t kLoggedReportLength = 4 * kLoggedExcerptLength;

// An argument as a mark prints it: masked, then cut to the logged excerpt length.
inline std::string ArgumentForLog(std::string_view text) { return MaskSsnForLog(text, kLoggedExcerptLength); }

// A report or a peer's error text as a log line shows it: masked, then cut to
// the logged report length. Only the logged copy: callers keep the text whole.
inline std::string ReportForLog(std::string_view text) { return MaskSsnForLog(text, kLoggedReportLength); }
