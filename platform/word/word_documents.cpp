// The Word stand-in's documents: the Documents collection, a document's own members, its sections, headers and footers.
#include <algorithm>

#include "platform/word/word_internal.h"

namespace Word {

// Sections, headers and footers --------------------------------------------

void PageNumbers::PutRestartNumberingAtSection(bool restart) {
  m_instance->Enter("PageNumbers", "RestartNumberingAtSection", CallKind::Put, {MakeVariantBool(restart)});
}

bool HeaderFooter::GetExists() {
  m_instance->Enter("HeaderFooter", "Exists", CallKind::Get);
  // Each section takes 7 characters in the sections string: header flags 1 to 3 come first, then
  // footer flags 1 to 3. For example, section 2, footer, index 1 reads position 7 + 3 + 0 = 10. A
  // position beyond the string counts as not existing.
  const size_t at = static_cast<size_t>(m_section - 1) * 7 + (m_footer ? 3 : 0) + static_cast<size_t>(m_index - 1);
  // Only the character '1' marks an existing header or footer.
  return at < m_doc->file.sections.size() && m_doc->file.sections[at] == '1';
}

std::shared_ptr<PageNumbers> HeaderFooter::GetPageNumbers() {
  m_instance->Enter("HeaderFooter", "PageNumbers", CallKind::Get);
  return std::make_shared<PageNumbers>(m_instance);
}

std::shared_ptr<Range> HeaderFooter::GetRange() {
  m_instance->Enter("HeaderFooter", "Range", CallKind::Get);
  // The story is created empty if the document has none under this name. A Range is then handed
  // out over that story.
  auto story = m_doc->Story(HeaderFooterStoryName(m_footer, m_section, m_index));
  // The range covers the whole story, from 0 to its current length.
  return std::make_shared<Range>(m_instance, m_doc, story, story->Track(0, story->Length()));
}

std::shared_ptr<HeaderFooter> HeadersFooters::Item(LONG index) {
  m_instance->Enter(m_footer ? "Footers" : "Headers", "Item", CallKind::Method, {MakeVariantLong(index)});
  // Only indexes 1 to 3 are accepted, matching the three flags per kind in the sections string.
  if (index < 1 || index > 3)
    Fail(kErrorBadIndex, "The requested member of the collection does not exist.");
  return std::make_shared<HeaderFooter>(m_instance, m_doc, m_footer, m_section, index);
}

std::shared_ptr<HeadersFooters> Section::GetHeaders() {
  m_instance->Enter("Section", "Headers", CallKind::Get);
  return std::make_shared<HeadersFooters>(m_instance, m_doc, false, m_index);
}

std::shared_ptr<HeadersFooters> Section::GetFooters() {
  m_instance->Enter("Section", "Footers", CallKind::Get);
  return std::make_shared<HeadersFooters>(m_instance, m_doc, true, m_index);
}

LONG Sections::GetCount() {
  m_instance->Enter("Sections", "Count", CallKind::Get);
  // The count treats the last section as needing only 6 characters. For example, 13 characters
  // give (13 + 1) / 7 = 2 sections, and an empty string gives 0.
  return static_cast<LONG>((m_doc->file.sections.size() + 1) / 7);
}

std::shared_ptr<Section> Sections::Item(LONG index) {
  m_instance->Enter("Sections", "Item", CallKind::Method, {MakeVariantLong(index)});
  const LONG count = static_cast<LONG>((m_doc->file.sections.size() + 1) / 7);
  if (index < 1 || index > count)
    Fail(kErrorBadIndex, "The requested member of the collection does not exist.");
  return std::make_shared<Section>(m_instance, m_doc, index);
}

// Document contents ----------------------------------------------------------

std::shared_ptr<StoryData> DocumentData::Story(const std::string& storyName) {
  // Looking up a missing name inserts an empty slot, which is then filled with a new story.
  // Repeated calls with one name always return the same StoryData.
  auto& story = stories[storyName];
  if (!story) {
    story = std::make_shared<StoryData>();
    story->name = storyName;
  }
  return story;
}

uint16_t DocumentData::FontIndex(const std::string& fontName) {
  // A font that is already listed returns its existing position, so each name gets one index.
  const auto it = std::find(fontNames.begin(), fontNames.end(), fontName);
  if (it != fontNames.end())
    return static_cast<uint16_t>(it - fontNames.begin());
  // Font indexes must fit in 16 bits. Once the table is beyond that range, new names map to index
  // 0, the default.
  if (fontNames.size() > UINT16_MAX)
    return 0;  // more fonts than any document uses: the rest show in the default font
  fontNames.push_back(fontName);
  return static_cast<uint16_t>(fontNames.size() - 1);
}

void DocumentData::Load(const DocumentFile& contents) {
  // The copy keeps the file's other settings. Text, headers and footers, fields and font runs are
  // cleared because the stories and field list below hold them, and Contents rebuilds them from
  // there.
  file = contents;
  file.text.clear();
  file.headersFooters.clear();
  file.fields.clear();
  file.fonts.clear();
  stories.clear();
  // Index 0 is reserved for the default font, which Contents never writes out as a run.
  fontNames.assign(1, std::string());
  fields.clear();
  const auto load = [&](const std::string& storyName, const std::string& text) {
    auto story = Story(storyName);
    story->text = text;
    // Every character starts in font 0.
    story->fonts.assign(text.size(), 0);
  };
  // Stories are loaded before the font runs and fields, because both of those are clamped to or
  // tracked within the story text.
  load(kMainStory, contents.text);
  for (const auto& [storyName, text] : contents.headersFooters)
    load(storyName, text);
  for (const auto& run : contents.fonts) {
    auto story = Story(run.story);
    // Runs are clamped to the story's length. For a story of 8 characters, a run at 5 of length 10
    // covers 5 to 8, and a run starting at 12 covers nothing. A run naming a story that does not
    // exist creates an empty story and covers nothing.
    const size_t from = std::min(static_cast<size_t>(run.start), story->fonts.size());
    const size_t to = std::min(from + static_cast<size_t>(run.length), story->fonts.size());
    std::fill(story->fonts.begin() + from, story->fonts.begin() + to, FontIndex(run.name));
  }
  for (const auto& record : contents.fields) {
    auto field = std::make_shared<FieldData>();
    field->story = Story(record.story);
    field->type = record.type;
    field->code = record.code;
    // The field's result is tracked in its story, so later edits to the story move it.
    field->result = field->story->Track(record.start, record.start + record.length);
    fields.push_back(field);
  }
  // A document without a data source gets -1, and one with a data source starts at 0.
  mainDocumentType = file.dataSource.empty() ? -1 : 0;
}

DocumentFile DocumentData::Contents() const {
  // The stored file still holds the settings Load kept. Only text, headers and footers, fonts and
  // fields are filled in here.
  DocumentFile contents = file;
  for (const auto& [storyName, story] : stories) {
    if (storyName == kMainStory)
      contents.text = story->text;
    else if (!story->text.empty())
      contents.headersFooters[storyName] = story->text;
    // Equal neighbouring font indexes are merged into one run. For fonts [0,0,2,2,1], this gives
    // runs (2,2) in font 2 and (4,1) in font 1. Runs in the default font 0 are not written.
    for (size_t i = 0; i < story->fonts.size();) {
      size_t k = i;
      while (k < story->fonts.size() && story->fonts[k] == story->fonts[i])
        ++k;
      if (story->fonts[i] != 0)
        contents.fonts.push_back(
            {storyName, static_cast<int32_t>(i), static_cast<int32_t>(k - i), fontNames[story->fonts[i]]});
      i = k;
    }
  }
  // A field added inside another one's result is kept as its text only: a
  // file holds fields side by side.
  std::vector<DocumentFile::Field> records;
  for (const auto& field : fields)
    records.push_back({field->story->name, field->type, field->result->start, field->result->end - field->result->start,
                       field->code});
  // The sort orders fields by story and then by start. Because it is stable, fields with the same
  // start keep their creation order, so the earlier-created one is kept.
  std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
    return a.story != b.story ? a.story < b.story : a.start < b.start;
  });
  for (const auto& record : records) {
    const auto* last = contents.fields.empty() ? nullptr : &contents.fields.back();
    // A field that begins inside the last kept field's span in the same story is dropped. Only the
    // last kept field is compared.
    if (last && last->story == record.story && last->start + last->length > record.start)
      continue;
    contents.fields.push_back(record);
  }
  return contents;
}

// Document -----------------------------------------------------------------

void Document::SaveAs(const std::vector<VARIANT>& args) {
  m_instance->Enter("Document", "SaveAs", CallKind::Method, args);
  const std::string path = args.empty() ? std::string() : TextOf(args[0]);
  DocumentFile file = m_doc->Contents();
  // A missing format argument saves with format 0.
  file.format = args.size() > 1 ? LongOf(args[1], 0) : 0;
  if (!WriteFile(path, SerializeDocumentFile(file)))
    Fail(kErrorCannotSave, "Word cannot save this file.");
  // Fail does not return, so a failed write leaves the document's path, name, format and saved
  // flag unchanged.
  m_doc->file.format = file.format;
  m_doc->path = path;
  m_doc->name = NameOf(path);
  m_doc->saved = true;
}

void Document::Save() {
  m_instance->Enter("Document", "Save", CallKind::Method);
  // A document that was never given a path writes nothing, yet it is still marked saved.
  if (!m_doc->path.empty() && !WriteFile(m_doc->path, SerializeDocumentFile(m_doc->Contents())))
    Fail(kErrorCannotSave, "Word cannot save this file.");
  m_doc->saved = true;
}

bool Document::GetSaved() {
  m_instance->Enter("Document", "Saved", CallKind::Get);
  return m_doc->saved;
}

void Document::PutSaved(bool saved) {
  m_instance->Enter("Document", "Saved", CallKind::Put, {MakeVariantBool(saved)});
  m_doc->saved = saved;
}

void Document::Close(const VARIANT& saveChanges, const VARIANT& originalFormat, const VARIANT& routeDocument) {
  m_instance->Enter("Document", "Close", CallKind::Method, {saveChanges, originalFormat, routeDocument});
  // Closed is set on the shared DocumentData, so closing it a second time through any Document
  // wrapper fails as disconnected.
  if (m_doc->closed)
    Fail(RPC_E_DISCONNECTED, std::string());
  m_doc->closed = true;
  auto& docs = m_instance->documents;
  // Removing the document from the instance's list shortens the Documents count and shifts later
  // Item indexes down by one.
  docs.erase(std::remove(docs.begin(), docs.end(), m_doc), docs.end());
}

void Document::PrintOut(const std::vector<VARIANT>& args) {
  m_instance->Enter("Document", "PrintOut", CallKind::Method, args);
}

LONG Document::GetProtectionType() {
  m_instance->Enter("Document", "ProtectionType", CallKind::Get);
  return m_doc->file.protection;
}

void Document::Unprotect(const VARIANT& password) {
  m_instance->Enter("Document", "Unprotect", CallKind::Method, {password});
  // Protection is removed whatever password is passed.
  m_doc->file.protection = -1;
}

std::shared_ptr<Range> Document::GetContent() {
  m_instance->Enter("Document", "Content", CallKind::Get);
  // A scenario can turn this property off, and then the caller gets a null range.
  if (!m_instance->server->GetScenario().contentRange)
    return nullptr;
  auto story = m_doc->Story(kMainStory);
  return std::make_shared<Range>(m_instance, m_doc, story, story->Track(0, story->Length()));
}

std::shared_ptr<Sections> Document::GetSections() {
  m_instance->Enter("Document", "Sections", CallKind::Get);
  return std::make_shared<Sections>(m_instance, m_doc);
}

std::shared_ptr<MailMerge> Document::GetMailMerge() {
  m_instance->Enter("Document", "MailMerge", CallKind::Get);
  return std::make_shared<MailMerge>(m_instance, m_doc);
}

std::shared_ptr<Fields> Document::GetFields() {
  m_instance->Enter("Document", "Fields", CallKind::Get);
  return std::make_shared<Fields>(m_instance, m_doc);
}

std::shared_ptr<FormFields> Document::GetFormFields() {
  m_instance->Enter("Document", "FormFields", CallKind::Get);
  return std::make_shared<FormFields>(m_instance, m_doc);
}

void Document::PutAttachedTemplate(const std::string& path) {
  m_instance->Enter("Document", "AttachedTemplate", CallKind::Put, {MakeVariantText(path)});
  m_doc->attachedTemplate = path;
}

DocumentFile Document::Contents() const { return m_doc->Contents(); }

std::string Document::GetFullName() {
  m_instance->Enter("Document", "FullName", CallKind::Get);
  // An unsaved document has no path, so its name is returned instead.
  return m_doc->path.empty() ? m_doc->name : m_doc->path;
}

// Documents ----------------------------------------------------------------

LONG Documents::GetCount() {
  m_instance->Enter("Documents", "Count", CallKind::Get);
  return static_cast<LONG>(m_instance->documents.size());
}

std::shared_ptr<Document> Documents::Item(const VARIANT& index) {
  m_instance->Enter("Documents", "Item", CallKind::Method, {index});
  const LONG i = LongOf(index, 0);
  if (i < 1 || static_cast<size_t>(i) > m_instance->documents.size())
    Fail(kErrorBadIndex, "The requested member of the collection does not exist.");
  return std::make_shared<Document>(m_instance, m_instance->documents[static_cast<size_t>(i - 1)]);
}

std::shared_ptr<Document> Documents::Add(const std::vector<VARIANT>& args) {
  m_instance->Enter("Documents", "Add", CallKind::Method, args);
  const VARIANT omitted;
  const VARIANT& templatePath = args.size() > 0 ? args[0] : omitted;
  const VARIANT& newTemplate = args.size() > 1 ? args[1] : omitted;
  // The scenario's failingProbes sets how many Add calls on this instance are refused before any
  // succeeds. With 2, the first two calls fail and the third proceeds. The check runs after the
  // call is journaled, so refused calls are journaled too.
  if (m_instance->probesRefused < m_instance->server->GetScenario().failingProbes) {
    ++m_instance->probesRefused;
    Fail(kErrorProbeRefused, "Call was rejected by callee.");
  }
  auto doc = std::make_shared<DocumentData>();
  std::string path = IsOmitted(templatePath) ? std::string() : TextOf(templatePath);
  // Word takes a template path in one pair of double quotes as the path inside them.
  if (path.size() >= 2 && path.front() == '"' && path.back() == '"')
    path = path.substr(1, path.size() - 2);
  if (!path.empty()) {
    std::string bytes;
    if (!ReadFile(path, &bytes))
      Fail(kErrorTemplateNotFound, "This file could not be found.");
    const FileKind kind = SniffFileKind(bytes);
    const std::string extension = ExtensionOf(path);
    const bool modern = extension == "dotx" || extension == "dotm";
    // A zip package must carry a .dotx or .dotm extension, and a compound file must carry .dot or
    // .doc. Any other kind of content reaches the decoder whatever its extension.
    if ((kind == FileKind::ZipPackage && !modern) ||
        (kind == FileKind::CompoundFile && extension != "dot" && extension != "doc"))
      Fail(kErrorTemplateType, "Word was unable to read this document. It may be corrupt.");
    DocumentFile contents;
    if (!ReadDocumentBytes(bytes, &contents))
      Fail(kErrorCannotOpen, "Word was unable to read this document. It may be corrupt.");
    doc->Load(contents);
  }
  const bool isTemplate = LongOf(newTemplate, 0) != 0;
  // One counter numbers both kinds, so a document and then a template are named Document1 and
  // Template2.
  doc->name = (isTemplate ? "Template" : "Document") + std::to_string(++m_instance->untitled);
  // A blank document starts saved. One built from a template starts unsaved and has no path.
  doc->saved = path.empty();
  m_instance->documents.push_back(doc);
  return std::make_shared<Document>(m_instance, doc);
}

std::shared_ptr<Document> Documents::Open(const std::vector<VARIANT>& args) {
  m_instance->Enter("Documents", "Open", CallKind::Method, args);
  const std::string path = args.empty() ? std::string() : TextOf(args[0]);
  std::string bytes;
  auto doc = std::make_shared<DocumentData>();
  DocumentFile contents;
  // An unreadable file and an undecodable one fail with the same error, and no document is added.
  if (!ReadFile(path, &bytes) || !ReadDocumentBytes(bytes, &contents))
    Fail(kErrorCannotOpen, "Word was unable to open the file.");
  doc->Load(contents);
  doc->path = path;
  doc->name = NameOf(path);
  m_instance->documents.push_back(doc);
  return std::make_shared<Document>(m_instance, doc);
}

}  // namespace Word
