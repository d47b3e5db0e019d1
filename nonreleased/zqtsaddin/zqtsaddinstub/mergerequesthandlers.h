// The handlers of the requests that need the mail-merge and merge-field machinery.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "libraries/zqwtsvirtualchannelutilslib/soapcallinfo.h"
#include "nonreleased/zqtsaddin/zqtsaddinstub/zqtsaddinstubutils.h"

namespace ZqVirtualChannel {

// templateBytes, templateExtension → "LoadTemplateMergeFieldsResponse" whose
// body is "<fields>" and, for each merge-field name of the template in the
// case-insensitive sorted order, "<field>name</field>\n" (the name escaped
// for XML), then "</fields>". The template is written to a default-named
// local file and read without Word (a Word 97-2003 template through its
// piece table, else its raw bytes; "dotx" and "dotm" as Office 2007
// packages); the file is deleted however the request ends. A package that
// cannot be read fails the request with its reader's text.
SoapRequestResult ProcessLoadTemplateMergeFieldsRequest(const SoapCallInfo& call, const std::string& version);

// templateBytes, mergeInfoBytes, saveFilePathName, mergeTo ("mtNewDocument"
// or "mtEMail"), mergeFlags (decimal; leading digits count, none gives 0),
// emailSubject and tempFiles (an XML list of the companion files the merge
// data names, may be empty) → "MergeResponse" with "mergeResult", "filePath"
// (= saveFilePathName) and "fileData" (the merged document as Word saved it).
//
// The template, the merge data and each companion file become local files
// of the private temporary folder; the merge data's field codes that name a
// companion file by its path on the calling side are pointed to its local
// copy, and an HTML companion's links to the other companions likewise.
// Field codes may name only these files (see CMSWordDocument). Every one of
// them is deleted when the merge is done, also when it fails. The merge is
// always saved; a caller older than 123.316 gets Word hidden. Only a current
// caller's merge into a new document with Word shown (flags without
// mfPrintAndQuit and mfHideWord) leaves Word to the user, with the record
// asking for the save-back of the merged document.
SoapRequestResult ProcessMergeRequest(const SoapCallInfo& call, const std::string& version);

// A shipped file: its path on the calling side and its local copy.
using ShippedFile = std::pair<std::string, std::string>;

// The longest text the rewrite of an HTML file or of the merge data may
// make: as long as the longest request (each inserted local path is longer
// than the peer path it stands for, so repeated short paths could otherwise
// make far more text than came).
constexpr size_t kMaxRewrittenLength = kMaxRequestSoapLength;

// The text of a shipped HTML file (htmlPeerPath on the calling side) with its
// links pointed to the local copies, in one pass over text that never looks
// into what it inserted. At each place the longest shipped file's path on
// the calling side that matches there becomes its local path; a path without
// a folder part counts only as a whole link target (after a quote, "=" or
// "(", and not followed by more of a name) or after the HTML file's own
// folder and a separator, and then once; never after another folder's name
// or within a URL. Elsewhere the HTML file's own folder becomes tempFolder,
// the link's separator after it and
// the backslashes of the rest of that link (up to a quote, a bracket, a blank
// or a line end) turned into "/". Empty paths match nothing. Looks at the
// session end as it goes (ZqSessionEnd::SessionEndedError). A result longer
// than kMaxRewrittenLength, or paths that match the text's characters far
// more often than any letter's (comparing more than 64 characters for each
// of them), throw CZqException.
std::string PointHtmlLinksToLocalCopies(const std::string& text, const std::string& htmlPeerPath,
                                        std::vector<ShippedFile> shipped, const std::string& tempFolder);

// The merge data with each shipped file's path on the calling side that a
// "}" follows pointed to its local copy, in one pass over mergeData that
// never looks into what it inserted: at each place the longest such path
// that matches, the first file of that path when several share it. Empty
// paths match nothing. Looks at the session end and has the bounds as above.
std::string PointMergeDataToLocalCopies(const std::string& mergeData, std::vector<ShippedFile> shipped);

}  // namespace ZqVirtualChannel
