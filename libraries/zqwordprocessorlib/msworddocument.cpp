// One document of the local Microsoft Word: saving by extension, closing, printing, text, merge data, page numbers.
#include "libraries/zqwordprocessorlib/msworddocument.h"

#include <algorithm>

#include "libraries/errors/zqexception.h"
#include "libraries/zqsystemutilitieslib/fileutils.h"
#include "libraries/zqsystemutilitieslib/imagefile.h"
#include "libraries/zqwendmarksharedlib/richeditutils.h"
#include "libraries/zqwordprocessorlib/wordcalls.h"
#include "platform/clock/clock.h"
#include "platform/cximage/cximage.h"
#include "platform/file/cfile.h"
#include "platform/file/filesystem.h"
#include "platform/mfc/coledispatchexception.h"
#include "platform/mfcole/oledispatchdriver.h"
#include "platform/notifier/notifier.h"
#include "platform/sessionend/sessionend.h"
#include "platform/threading/threadinfo.h"
#include "platform/winerror/winerror.h"
#include "platform/wintypes/asciitext.h"
#include "platform/zqutils/zqutils.h"

namespace MsWord {

namespace {

// A dispatch error that Print turns into a printer-setup message for the user. Print rethrows
// every other dispatch error unchanged.
constexpr HRESULT kPrinterSetupError = MakeHResult(0x800A1416u);

// Returns its argument, so calls can be wrapped and chained in one expression. A null pointer
// raises E_POINTER through _com_raise_error instead.
template <class T>
const std::shared_ptr<T>& Require(const std::shared_ptr<T>& object) {
  if (!object)
    _com_raise_error(E_POINTER);
  return object;
}

}  // namespace

// Deletes every file recorded in m_tempFiles: the RTF parts and BMP images written while tags were
// replaced. Results of the deletions are not checked.
CMSWordDocument::~CMSWordDocument() {
  for (const std::string& file : m_tempFiles)
    ZqFile::DeleteFile(file);
}

// Lower-cases the extension, then looks it up in the table, e.g. "DOCX" becomes "docx" and gives
// 12. Anything not in the table, such as "rtf" or an empty string, gives the caller's fallback.
LONG CMSWordDocument::FormatForExtension(const std::string& extension, LONG fallback) {
  static const struct {
    const char* extension;
    LONG format;
  } kFormats[] = {{"doc", 0}, {"docx", 12}, {"docm", 13}, {"dot", 1}, {"dotx", 14}, {"dotm", 15}};
  const std::string lower = ZqAscii::ToLower(extension);
  for (const auto& entry : kFormats)
    if (lower == entry.extension)
      return entry.format;
  return fallback;
}

// SaveAs takes eleven positional arguments: the path and the format number, then false at the
// third, fifth and seventh places, with the rest omitted so Word keeps its own values.
void CMSWordDocument::SaveWithFormat(const std::string& path, LONG format) {
  Require(m_document);
  std::vector<VARIANT> args = {MakeVariantText(path),
                               MakeVariantLong(format),
                               ArgFalse(),
                               ArgOmitted(),
                               ArgFalse(),
                               ArgOmitted(),
                               ArgFalse(),
                               ArgOmitted(),
                               ArgOmitted(),
                               ArgOmitted(),
                               ArgOmitted()};
  TypedCall([&] { m_document->SaveAs(args); });
}

// The format comes from the path's own extension, with 0 as the fallback, e.g. "a.dotm" saves as
// 15 and "a.txt" as 0.
void CMSWordDocument::SaveAs(const std::string& path) {
  SaveWithFormat(path, FormatForExtension(FileUtils::GetFileExtension(path), 0));
}

// A non-empty formatName is read like a path, and its extension picks the format, with 1 as the
// fallback. For example, SaveAs("out.doc", "x.docx") saves out.doc with 12.
void CMSWordDocument::SaveAs(const std::string& path, const std::string& formatName) {
  const std::string& source = formatName.empty() ? path : formatName;
  SaveWithFormat(path, FormatForExtension(FileUtils::GetFileExtension(source), 1));
}

void CMSWordDocument::SetSaved(bool saved) {
  Require(m_document);
  // Writes only Word's Saved flag on the document, and nothing is written to disk.
  TypedCall([&] { m_document->PutSaved(saved); });
}

void CMSWordDocument::Close() {
  // Require runs inside the guarded lambda, so a missing document is raised there just as a
  // failing Close is.
  RunGuarded(__FILE__, 295, [&] {
    Require(m_document);
    TypedCall([&] { m_document->Close(MakeVariantLong(0), ArgFalse(), ArgFalse()); });
  });
}

void CMSWordDocument::Print() {
  RunGuarded(__FILE__, 284, [&] {
    try {
      Require(m_document);
      std::vector<VARIANT> args = {ArgFalse()};
      // Fills places two to eighteen with omitted arguments, so only the first PrintOut argument
      // is given, as false.
      args.resize(18, ArgOmitted());
      TypedCall([&] { m_document->PrintOut(args); });
    } catch (const COleDispatchException& e) {
      // Only this HRESULT becomes the message below. The new exception carries the original one
      // and is of kindShowMessage.
      if (e.m_scError != kPrinterSetupError)
        throw;
      throw CZqWordProcessorException(
          &e, CZqWordProcessorException::kindShowMessage,
          "Windows cannot print due to a problem with the current printer setup. You should try one or more of the "
          "following: \r\n- Check that your default printer is correct. \r\n- Check the printer by printing a test "
          "page from Windows. \r\n- Make sure the printer is turned on and is online. \r\n- Reinstall the printer "
          "driver. \r\n- Try changing your default printer. \r\n\r\nIf the problem persists, please contact your IT "
          "administrator to resolve the printer setup issue.",
          __FILE__, 278);
    }
  });
}

// Returns the text of the document's main story, or an empty string when Word gives no content
// range.
std::string CMSWordDocument::GetText() {
  Require(m_document);
  auto content = TypedCall([&] { return m_document->GetContent(); });
  if (!content)
    return std::string();
  return TypedCall([&] { return content->GetText(); });
}

void CMSWordDocument::OpenDataSource(const std::string& dataFile, bool save) {
  Require(m_document);
  auto mailMerge = Require(TypedCall([&] { return m_document->GetMailMerge(); }));
  auto dataSource = Require(TypedCall([&] { return mailMerge->GetDataSource(); }));
  const std::string attached = TypedCall([&] { return dataSource->GetName(); });
  // When the attached source's name equals dataFile, ignoring case, nothing is opened and nothing
  // is saved. Two spellings of the same path count as different.
  if (ZqAscii::EqualsNoCase(attached, dataFile))
    return;
  // Fourteen positional arguments: the file, the format passed as the text "wdOpenFormatAuto",
  // true only at the fifth place, and false or empty text elsewhere.
  const std::vector<VARIANT> args = {MakeVariantText(dataFile),
                                     MakeVariantText("wdOpenFormatAuto"),
                                     ArgFalse(),
                                     ArgFalse(),
                                     ArgTrue(),
                                     ArgFalse(),
                                     ArgEmptyText(),
                                     ArgEmptyText(),
                                     ArgFalse(),
                                     ArgEmptyText(),
                                     ArgEmptyText(),
                                     ArgEmptyText(),
                                     ArgEmptyText(),
                                     ArgEmptyText()};
  TypedCall([&] { mailMerge->OpenDataSource(args); });
  // Saves only when asked and only after a new source was actually opened.
  if (save)
    TypedCall([&] { m_document->Save(); });
}

// The field-code engine ------------------------------------------------------

namespace {

// Counts every "{ZQ" found in one story over all its passes, including tags that stay. The 3001st
// find throws.
constexpr LONG kTagBudget = 3000;
// The first and the longest piece of a story read while looking for a tag's end.
constexpr LONG kFirstTagPiece = 4096;
// The doubling stops here: pieces of 4096, 8192 and so on up to 1,048,576 characters.
constexpr LONG kLastTagPiece = 1 << 20;
// The pass that brings the count to zero ends with a message box instead of another pass.
constexpr LONG kFormFieldPasses = 100;
// Numbered names tried per timestamp, _000 through _999.
constexpr LONG kImageNames = 1000;
constexpr LONG wdFieldIncludePicture = 67;
constexpr LONG wdFieldIncludeText = 68;
constexpr LONG wdFieldFormTextInput = 70;

// Find.Execute: the text, MatchCase, MatchWholeWord, MatchWildcards,
// MatchSoundsLike and MatchAllWordForms off, Forward on.
bool FindText(const std::shared_ptr<Word::Find>& find, const char* text) {
  const std::vector<VARIANT> args = {MakeVariantText(text), MakeVariantShort(0), MakeVariantShort(0),
                                     MakeVariantShort(0),   MakeVariantShort(0), MakeVariantShort(0),
                                     MakeVariantShort(-1)};
  // Returns whether the text was found. On a hit, Word moves the searched range onto the match,
  // which callers then read with GetStart.
  return TypedCall([&] { return find->Execute(args); });
}

void ClearFormatting(const std::shared_ptr<Word::Find>& find) {
  // Clears format criteria, so each find matches by text alone.
  TypedCall([&] { find->ClearFormatting(); });
}

// Moves range to [start, end); End first when the range grows to the right,
// so Start never passes End on the way.
void SetSpan(const std::shared_ptr<Word::Range>& range, LONG start, LONG end) {
  // For example, moving [10,20) to [30,40): 40 >= 10, so End goes first, giving [10,40), then
  // Start gives [30,40). Moving it to [0,5): 5 < 10, so Start goes first, giving [0,20), then End
  // gives [0,5).
  if (end >= TypedCall([&] { return range->GetStart(); })) {
    TypedCall([&] { range->PutEnd(end); });
    TypedCall([&] { range->PutStart(start); });
  } else {
    TypedCall([&] { range->PutStart(start); });
    TypedCall([&] { range->PutEnd(end); });
  }
}

// A path as a field code's argument: backslashes doubled, quotes trimmed
// from both ends, wrapped in quotes.
std::string QuoteFieldPath(const std::string& path) {
  std::string doubled;
  for (char c : path) {
    doubled += c;
    if (c == '\\')
      doubled += c;
  }
  // For example, "C:\t\x.rtf" with its own quotes becomes "C:\\t\\x.rtf" with one pair of quotes.
  // Inner quotes stay, and a path of only quotes, or an empty one, gives "".
  const size_t first = doubled.find_first_not_of('"');
  const std::string trimmed =
      first == std::string::npos ? std::string() : doubled.substr(first, doubled.find_last_not_of('"') - first + 1);
  return "\"" + trimmed + "\"";
}

// A file of the ZqTemp folder made afresh for the engine: a file of that name
// is removed first, then the name is created exclusively (never through a
// link), private to the user.
bool CreateFreshFile(const std::string& path, const std::string& bytes) {
  ZqFile::DeleteFile(path);
  CFile file;
  if (!file.Open(path, CFile::modeCreate | CFile::modeCreateNew | CFile::modeWrite))
    return false;
  // A failing write or close throws CFileException. The partial file is then aborted and removed,
  // so false always means no file is left, and the caller does not record the path.
  try {
    file.Write(bytes.data(), static_cast<UINT>(bytes.size()));
    file.Close();
  } catch (const CFileException&) {
    file.Abort();
    ZqFile::DeleteFile(path);
    return false;
  }
  return true;
}

// Whether a tag's keyword asks for stored rich text: RTF with NOFILE.
bool IsStoredRichTextKeyword(const std::string& keyword) {
  // "RTFNOFILE" and "RTFRETAINFORMATTINGNOFILE" qualify, but "RTF" does not. "RTF" may be in any
  // case, while "NOFILE" must be upper case.
  return ZqAscii::StartsWithNoCase(keyword, "RTF") && keyword.find("NOFILE") != std::string::npos;
}

// Whether the last character of text is escaped: an odd number of
// backslashes stands before it.
bool EscapedAtEnd(const std::string& text) {
  // Counts the backslashes directly before the last character. "x\}" has one, so it is escaped;
  // "x\\}" has two, so it is not. Callers pass non-empty text only.
  size_t backslashes = 0;
  for (size_t i = text.size() - 1; i > 0 && text[i - 1] == '\\'; --i)
    ++backslashes;
  return backslashes % 2 == 1;
}

}  // namespace

void CMSWordDocument::ProcessFieldTags(bool includeHeadersAndFooters) {
  // The main story always comes first, with no header or footer; headers and footers follow only
  // when asked for.
  ProcessStoryFieldTags(nullptr);
  if (includeHeadersAndFooters)
    ProcessHeaderFooterFieldTags();
}

void CMSWordDocument::ProcessHeaderFooterFieldTags() {
  Require(m_document);
  auto sections = Require(TypedCall([&] { return m_document->GetSections(); }));
  LONG count = TypedCall([&] { return sections->GetCount(); });
  // Each section has header and footer items 1 to 3, and every one of them goes through
  // ProcessStoryFieldTags, which skips those that do not exist.
  for (LONG i = 1; i <= count; ++i) {
    auto section = Require(TypedCall([&] { return sections->Item(i); }));
    auto headers = Require(TypedCall([&] { return section->GetHeaders(); }));
    auto footers = Require(TypedCall([&] { return section->GetFooters(); }));
    for (const auto& kinds : {headers, footers})
      for (LONG item = 1; item <= 3; ++item)
        ProcessStoryFieldTags(Require(TypedCall([&] { return kinds->Item(item); })));
    // Inserted text may bring sections of its own: this index again, with the new count.
    const LONG now = TypedCall([&] { return sections->GetCount(); });
    // For example, with count 2, if section 1's tags add a section, now is 3, and i drops to 0 and
    // rises back to 1, so section 1 is processed again.
    if (now != count) {
      count = now;
      --i;
    }
  }
}

void CMSWordDocument::ProcessStoryFieldTags(const std::shared_ptr<Word::HeaderFooter>& headerFooter) {
  Require(m_document);
  if (headerFooter && !TypedCall([&] { return headerFooter->GetExists(); }))
    return;
  // A function rather than one range: each call fetches a fresh range over the whole story, so its
  // bounds follow every edit.
  const std::function<std::shared_ptr<Word::Range>()> story = [&] {
    if (headerFooter)
      return Require(TypedCall([&] { return headerFooter->GetRange(); }));
    return Require(TypedCall([&] { return m_document->GetContent(); }));
  };
  // Tag passes run first, so text that tags include is already in place when form-field markers
  // are sought.
  ProcessTagPasses(story);
  ProcessFormFieldPasses(story);
}

// Returns the position just after the brace that closes the "{" at start, or -1 when the story
// ends first or a piece reads empty. For example, "{ZQIMAGE a}" at 100: depth is 1 at 100, the
// keyword ends at the blank at 108, the "}" at 110 brings depth to 0, and 111 is returned.
LONG CMSWordDocument::FindTagEnd(const std::function<std::shared_ptr<Word::Range>()>& story, LONG start,
                                 LONG storyEnd) {
  // The story's text is read once, in pieces that double in length, so a tag
  // costs what it holds however deeply its braces nest.
  auto piece = story();
  LONG depth = 0;
  // The keyword runs from after "{ZQ" to the first blank. After it, a tag of
  // stored rich text (RTF with NOFILE) holds RTF, where a backslash makes
  // the character after it text: "\{", "\}" and "\\" are no braces.
  std::string keyword;
  bool inKeyword = true;
  bool richText = false;
  bool escaped = false;
  for (LONG from = start, length = kFirstTagPiece; from < storyEnd;) {
    ZqSessionEnd::ThrowIfEnded();
    // Each piece starts where the last one's text ended and is clipped to storyEnd.
    const LONG to = storyEnd - from > length ? from + length : storyEnd;
    SetSpan(piece, from, to);
    const std::string text = TypedCall([&] { return piece->GetText(); });
    if (text.empty())
      break;
    for (size_t i = 0; i < text.size(); ++i) {
      const char c = text[i];
      const LONG at = from + static_cast<LONG>(i);
      // The character after an escaping backslash is skipped entirely: no brace counting and no
      // keyword.
      if (escaped) {
        escaped = false;
        continue;
      }
      // Positions start to start+2 hold "{ZQ" and stay out of the keyword, but they still pass the
      // brace checks below, so the opening "{" sets depth to 1. Keyword characters are
      // brace-checked too; only the ending blank skips them.
      if (inKeyword && at >= start + 3) {
        if (c == ' ') {
          inKeyword = false;
          richText = IsStoredRichTextKeyword(keyword);
          continue;
        }
        keyword += c;
      }
      // richText is only set once the keyword has ended, so a backslash inside the keyword is no
      // escape.
      if (c == '\\' && richText) {
        escaped = true;
      } else if (c == '{') {
        ++depth;
      } else if (c == '}') {
        if (--depth == 0 && at > start)
          return at + 1;
      }
    }
    from += static_cast<LONG>(text.size());
    length = std::min(length * 2, kLastTagPiece);
  }
  return -1;
}

// Passes repeat over the whole story until one finds no "{ZQ", because text put in a tag's place
// may hold tags of its own. budget is shared by all the passes.
void CMSWordDocument::ProcessTagPasses(const std::function<std::shared_ptr<Word::Range>()>& story) {
  auto search = story();
  LONG budget = kTagBudget;
  for (bool found = true; found;) {
    ZqSessionEnd::ThrowIfEnded();
    found = false;
    bool changed = false;
    auto whole = story();
    // Bounds are read afresh each pass, since replacements changed the story's length.
    LONG from = TypedCall([&] { return whole->GetStart(); });
    LONG storyEnd = TypedCall([&] { return whole->GetEnd(); });
    SetSpan(search, from, storyEnd);
    auto find = Require(TypedCall([&] { return search->GetFind(); }));
    ClearFormatting(find);
    while (FindText(find, "{ZQ")) {
      ZqSessionEnd::ThrowIfEnded();
      found = true;
      if (budget < 1)
        ZQ_THROW_AT(487, "The document has too many embedded Pelmora-specific field tags!");
      --budget;
      // After a hit, search covers the "{ZQ" just found.
      const LONG start = TypedCall([&] { return search->GetStart(); });
      ClearFormatting(find);
      // Re-read because replacements earlier in this pass changed the story's end.
      storyEnd = TypedCall([&] { return story()->GetEnd(); });
      const LONG close = FindTagEnd(story, start, storyEnd);
      if (close < 0) {
        // No closing brace: the tag stays, and the search goes on after its start.
        SetSpan(search, start + 1, storyEnd);
        continue;
      }

      // Widens search over the whole tag, [start, close).
      SetSpan(search, start, close);
      ClearFormatting(find);
      const std::string tag = TypedCall([&] { return search->GetText(); });
      std::string keyword, argument;
      // For example, "{ZQIMAGE C:\t\a.bmp}" gives the keyword "IMAGE" and the argument
      // "C:\t\a.bmp". A tag without a blank keeps an empty keyword, so it stays.
      const size_t blank = tag.find(' ');
      if (blank != std::string::npos && blank >= 3) {
        keyword = tag.substr(3, blank - 3);
        argument = tag.substr(blank + 1);
        // A "}" that rich text escapes is the text's own.
        const bool richText = IsStoredRichTextKeyword(keyword);
        // Trailing "}" characters are stripped one by one. In stored rich text, "x\}}" loses its
        // last brace and then stops, because "x\}" ends escaped.
        while (!argument.empty() && argument.back() == '}' && !(richText && EscapedAtEnd(argument)))
          argument.pop_back();
      }
      bool replaced = true;
      // budget is passed on and goes into the temp file's name. It is decremented before each
      // call, so two tags read within the same tick still get different names.
      if (ZqAscii::StartsWithNoCase(keyword, "RTF"))
        ReplaceRtfTag(search, keyword, argument, budget);
      else if (ZqAscii::StartsWithNoCase(keyword, "IMAGE"))
        ReplaceImageTag(search, keyword, argument);
      else
        replaced = false;  // the tag stays
      changed = changed || replaced;
      // The search goes on after what now stands in the tag's place.
      storyEnd = TypedCall([&] { return story()->GetEnd(); });
      // A replaced tag resumes after the range now standing in its place; a kept tag resumes at
      // its closing brace. min keeps the start inside the story.
      const LONG next = replaced ? TypedCall([&] { return search->GetEnd(); }) : close;
      SetSpan(search, std::min(next, storyEnd), storyEnd);
    }
    // A pass that found tags and changed nothing leaves only tags that stay
    // (of another type, or without their closing brace): every further pass
    // would find the same ones again, unchanged, until the budget is spent.
    // That end comes now, without reading the story again for each find.
    if (found && !changed)
      ZQ_THROW_AT(487, "The document has too many embedded Pelmora-specific field tags!");
  }
}

// Each "ZQTEXTFORMFIELD" found gets a text-input form field added over the match. The search
// restarts at the hit's start, so it relies on the field taking the marker's place.
void CMSWordDocument::ProcessFormFieldPasses(const std::function<std::shared_ptr<Word::Range>()>& story) {
  auto search = story();
  for (LONG passesLeft = kFormFieldPasses;;) {
    ZqSessionEnd::ThrowIfEnded();
    auto whole = story();
    SetSpan(search, TypedCall([&] { return whole->GetStart(); }), TypedCall([&] { return whole->GetEnd(); }));
    auto find = Require(TypedCall([&] { return search->GetFind(); }));
    ClearFormatting(find);
    bool found = false;
    while (FindText(find, "ZQTEXTFORMFIELD")) {
      ZqSessionEnd::ThrowIfEnded();
      found = true;
      const LONG hitStart = TypedCall([&] { return search->GetStart(); });
      auto formFields = Require(TypedCall([&] { return m_document->GetFormFields(); }));
      TypedCall([&] { formFields->Add(search, wdFieldFormTextInput); });
      ClearFormatting(find);
      // FormFields is fetched afresh for each hit, and the end is re-read because the story
      // changed.
      SetSpan(search, hitStart, TypedCall([&] { return story()->GetEnd(); }));
    }
    if (--passesLeft == 0) {
      ShowAppMessageBox(
          "This document has too many embedded Pelmora-specific text form field codes. Some of the codes will not be "
          "processed.",
          MB_OK);
      return;
    }
    if (!found)
      return;
  }
}

// Accepts an argument only if it holds no quote, resolves to a regular file, and that resolved
// path equals the resolved path of a file in m_requestFiles or m_tempFiles. Returns the resolved
// path, or an empty string after logging.
std::string CMSWordDocument::AllowedFieldFile(const std::string& argument) {
  std::string real;
  if (argument.find('"') == std::string::npos && ZqFile::ResolveRegularFile(argument, real)) {
    for (const auto* list : {&m_requestFiles, &m_tempFiles})
      for (const std::string& file : *list) {
        std::string own;
        // A file of the list that is a link (to anywhere) is no file the request wrote.
        if (ZqFile::ResolveRegularFile(file, own, false) && own == real)
          return real;
      }
  }
  Log("Field code names %s, which is not a file of this request; the tag is removed", argument.c_str());
  return std::string();
}

// Turns Word's smart cut and paste off for the deletion, so exactly the tag's characters go. The
// user's setting is put back on success and on any exception.
void CMSWordDocument::DeleteTag(const std::shared_ptr<Word::Range>& range) {
  auto application = Require(TypedCall([&] { return range->GetApplication(); }));
  auto options = Require(TypedCall([&] { return application->GetOptions(); }));
  const bool smart = TypedCall([&] { return options->GetSmartCutPaste(); });
  TypedCall([&] { options->PutSmartCutPaste(false); });
  try {
    TypedCall([&] { range->Delete(); });
  } catch (...) {
    TypedCall([&] { options->PutSmartCutPaste(smart); });
    throw;
  }
  TypedCall([&] { options->PutSmartCutPaste(smart); });
}

// A NOFILE tag holds RTF text. It is converted, written to a fresh temp file named with budget and
// the tick count, and that file becomes the argument. If writing fails, the path is never
// recorded, so AllowedFieldFile rejects it and the tag is deleted.
void CMSWordDocument::ReplaceRtfTag(const std::shared_ptr<Word::Range>& range, const std::string& keyword,
                                    std::string argument, LONG budget) {
  const bool retainFormatting = keyword.find("RETAINFORMATTING") != std::string::npos;
  if (keyword.find("NOFILE") != std::string::npos) {
    const std::string rtf = RichEditUtils::ConvertTextFormat(argument, tfRTFWithHeader, tfRTFForMerge, true, nullptr);
    const std::string part = FileUtils::CombinePaths(
        FileUtils::GetZqTempPath(), FormatString("MergeRTF_ZqParse_Temp_%li_%li.rtf", static_cast<long>(budget),
                                                 static_cast<long>(GetTickCount())));
    argument = part;
    if (CreateFreshFile(part, rtf))
      m_tempFiles.push_back(part);
  }
  const std::string path = AllowedFieldFile(argument);
  if (path.empty()) {
    // A rejected tag is removed with a plain Delete, so the smart cut setting is left alone.
    TypedCall([&] { range->Delete(); });
    return;
  }
  std::shared_ptr<Word::Font> font;
  if (!retainFormatting)
    font = TypedCall([&] { return range->GetFont(); });
  DeleteTag(range);
  auto fields = Require(TypedCall([&] { return m_document->GetFields(); }));
  auto field = Require(TypedCall([&] {
    return fields->Add(range, MakeVariantLong(wdFieldIncludeText), MakeVariantText(QuoteFieldPath(path)), ArgOmitted());
  }));
  auto result = Require(TypedCall([&] { return field->GetResult(); }));
  if (!retainFormatting) {
    TypedCall([&] { result->PutFont(font); });
    auto isBreak = [](char c) { return c == '\x0B' || c == '\r'; };
    std::string text = TypedCall([&] { return result->GetText(); });
    // At most one trailing and one leading paragraph or line break is removed, e.g. "\rtext\r"
    // becomes "text". The result range is fetched again after each deletion.
    if (!text.empty() && isBreak(text.back())) {
      auto last = Require(TypedCall([&] { return field->GetResult(); }));
      const LONG end = TypedCall([&] { return last->GetEnd(); });
      SetSpan(last, end - 1, end);
      TypedCall([&] { last->Delete(); });
    }
    result = Require(TypedCall([&] { return field->GetResult(); }));
    text = TypedCall([&] { return result->GetText(); });
    if (!text.empty() && isBreak(text.front())) {
      auto first = Require(TypedCall([&] { return field->GetResult(); }));
      const LONG begin = TypedCall([&] { return first->GetStart(); });
      SetSpan(first, begin, begin + 1);
      TypedCall([&] { first->Delete(); });
    }
  }
  result = Require(TypedCall([&] { return field->GetResult(); }));
  // Only a non-empty result is unlinked into plain text; an empty result leaves the field in
  // place.
  if (!TypedCall([&] { return result->GetText(); }).empty())
    TypedCall([&] { field->Unlink(); });
}

// With NOFILE, the argument names an allowed image file, which is loaded, re-saved as a temp BMP,
// and its path taken back out of the returned tag. If any step fails, the argument stays unchanged
// and is checked again below.
void CMSWordDocument::ReplaceImageTag(const std::shared_ptr<Word::Range>& range, const std::string& keyword,
                                      std::string argument) {
  if (keyword.find("NOFILE") != std::string::npos && !argument.empty()) {
    const std::string source = AllowedFieldFile(argument);
    CxImage image;
    if (!source.empty() && LoadImageFile(image, source)) {
      HBITMAP bitmap = image.MakeBitmap(nullptr);
      if (bitmap) {
        const std::string saved = SaveImageToTempFile(bitmap);
        DeleteObject(bitmap);
        if (saved.size() > 4 && saved.compare(0, 3, "{ZQ") == 0 && saved.back() == '}') {
          const size_t blank = saved.find(' ');
          if (blank != std::string::npos)
            argument = saved.substr(blank + 1, saved.size() - blank - 2);
        }
      }
    }
  }
  const std::string path = AllowedFieldFile(argument);
  if (path.empty()) {
    TypedCall([&] { range->Delete(); });
    return;
  }
  auto fields = Require(TypedCall([&] { return m_document->GetFields(); }));
  auto field = Require(TypedCall([&] {
    return fields->Add(range, MakeVariantLong(wdFieldIncludePicture), MakeVariantText(QuoteFieldPath(path)),
                       ArgOmitted());
  }));
  // Picture fields are always unlinked, whatever their result.
  TypedCall([&] { field->Unlink(); });
}

// Names are TempImage<seconds>_NNN.bmp. An existing name moves on to the next number, while any
// other open failure gives up. The file is created empty, closed, then written by CxImage. A name
// that saved is recorded, so AllowedFieldFile accepts it and the destructor deletes it. Returns
// "{ZQIMAGE name}", or an empty string on failure.
std::string CMSWordDocument::SaveImageToTempFile(HBITMAP bitmap) {
  CxImage image;
  if (!image.CreateFromHBITMAP(bitmap) || !image.IsValid())
    return std::string();
  const std::string base = FileUtils::CombinePaths(
      FileUtils::GetZqTempPath(), FormatString("TempImage%d", static_cast<int>(ZqClock::WallSeconds())));
  for (LONG n = 0; n < kImageNames; ++n) {
    const std::string name = FormatString("%s_%03li.bmp", base.c_str(), static_cast<long>(n));
    CFile file;
    if (!file.Open(name, CFile::modeCreate | CFile::modeCreateNew | CFile::modeReadWrite)) {
      if (GetLastError() == ERROR_FILE_EXISTS)
        continue;
      return std::string();
    }
    file.Close();
    if (!image.Save(ZqFile::ToSystemPath(name), CXIMAGE_FORMAT_BMP)) {
      ZqFile::DeleteFile(name);
      return std::string();
    }
    m_tempFiles.push_back(name);
    return "{ZQIMAGE " + name + "}";
  }
  return std::string();
}

void CMSWordDocument::ContinuePageNumbering() {
  Require(m_document);
  // Sections and their count are fetched afresh on every iteration, so i is checked against the
  // document's current count.
  for (LONG i = 1;; ++i) {
    auto sections = Require(TypedCall([&] { return m_document->GetSections(); }));
    if (i > TypedCall([&] { return sections->GetCount(); }))
      break;
    auto section = Require(TypedCall([&] { return sections->Item(i); }));
    auto headers = Require(TypedCall([&] { return section->GetHeaders(); }));
    auto footers = Require(TypedCall([&] { return section->GetFooters(); }));
    for (const auto& kinds : {headers, footers}) {
      for (LONG item = 1; item <= 3; ++item) {
        auto headerFooter = Require(TypedCall([&] { return kinds->Item(item); }));
        if (TypedCall([&] { return headerFooter->GetExists(); })) {
          auto pageNumbers = Require(TypedCall([&] { return headerFooter->GetPageNumbers(); }));
          // Only headers and footers that exist are changed. Turning the restart off lets each
          // section's numbering continue from the one before.
          TypedCall([&] { pageNumbers->PutRestartNumberingAtSection(false); });
        }
      }
    }
  }
}

}  // namespace MsWord
