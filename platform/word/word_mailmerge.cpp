// The Word stand-in's mail merge: the data source, the merge settings and the merge itself.
#include <algorithm>

#include "platform/wintypes/asciitext.h"
#include "platform/word/word_internal.h"

namespace Word {

namespace {

// The document's contents with its merge fields filled from one record and gone as fields.
DocumentFile FillRecord(const DocumentFile& main, const MergeData& data, const std::vector<std::string>& record) {
  // The contents are loaded into a scratch DocumentData so that fields get live ranges. Replacing
  // one field's text then shifts every later field and font position.
  DocumentData doc;
  doc.Load(main);
  std::vector<std::shared_ptr<FieldData>> kept;
  for (const auto& field : doc.fields) {
    if (field->type != kFieldMergeField) {
      kept.push_back(field);
      continue;
    }
    const std::string name = MergeFieldName(field->code);
    std::string value;
    // Names match without regard to case, the last matching column wins, and an unknown name fills
    // in empty text. Each record needs one value per name, which is how the parser pads short
    // lines.
    for (size_t i = 0; i < data.names.size(); ++i)
      if (ZqAscii::EqualsNoCase(data.names[i], name))
        value = record[i];
    const auto& result = *field->result;
    // The value takes the font of the result's first character, or FontAt's choice when the result
    // is empty.
    const uint16_t font = result.end > result.start ? field->story->fonts[static_cast<size_t>(result.start)]
                                                    : field->story->FontAt(result.start);
    const int32_t at = result.start;
    field->story->Erase(at, result.end);
    field->story->Insert(at, value, font);
  }
  // Dropping the merge fields from the list makes Contents write their values as plain text; other
  // fields keep their shifted positions.
  doc.fields = std::move(kept);
  return doc.Contents();
}

// Appends one record's document to the merged one: its main text after a
// section break, its sections, headers and footers after the ones there.
void AppendRecord(DocumentFile& merged, const DocumentFile& part, bool first) {
  // Each record after the first begins after a '\f' in the main text.
  if (!first)
    merged.text += '\f';
  const int32_t offset = static_cast<int32_t>(merged.text.size());
  // Sections count as (size+1)/7, since each code has six characters and codes are separated by a
  // blank. "100000" counts 1 and "100000 100000" counts 2, so the second record's header.1.1
  // becomes header.2.1.
  const int sectionsBefore = first ? 0 : static_cast<int>((merged.sections.size() + 1) / 7);
  merged.text += part.text;
  merged.sections = first ? part.sections : merged.sections + " " + part.sections;
  const auto renamed = [&](const std::string& story, int32_t* start) {
    bool footer = false;
    int section = 0;
    int index = 0;
    // A story name that does not parse as a header or footer is treated as the main story. Only
    // main-story starts are moved by offset.
    if (!ParseHeaderFooterStoryName(story, &footer, &section, &index)) {
      *start += offset;
      return std::string(kMainStory);
    }
    return HeaderFooterStoryName(footer, section + sectionsBefore, index);
  };
  for (const auto& [story, text] : part.headersFooters) {
    // The start is not needed because header and footer texts are copied whole.
    int32_t ignored = 0;
    merged.headersFooters[renamed(story, &ignored)] = text;
  }
  for (auto field : part.fields) {
    field.story = renamed(field.story, &field.start);
    merged.fields.push_back(std::move(field));
  }
  for (auto run : part.fonts) {
    run.story = renamed(run.story, &run.start);
    merged.fonts.push_back(std::move(run));
  }
}

}  // namespace

std::string MailMergeDataSource::GetName() {
  m_instance->Enter("MailMergeDataSource", "Name", CallKind::Get);
  return m_doc->file.dataSource;
}

std::shared_ptr<MailMergeDataSource> MailMerge::GetDataSource() {
  m_instance->Enter("MailMerge", "DataSource", CallKind::Get);
  return std::make_shared<MailMergeDataSource>(m_instance, m_doc);
}

void MailMerge::OpenDataSource(const std::vector<VARIANT>& args) {
  m_instance->Enter("MailMerge", "OpenDataSource", CallKind::Method, args);
  // Only the first argument, the data source path, is used; the rest are only journaled.
  if (!args.empty())
    m_doc->file.dataSource = TextOf(args[0]);
  // Opening a data source makes a document with no merge type into type 0. A type that was set
  // explicitly stays.
  if (m_doc->mainDocumentType == -1)
    m_doc->mainDocumentType = 0;
  m_doc->saved = false;
}

LONG MailMerge::GetDestination() {
  m_instance->Enter("MailMerge", "Destination", CallKind::Get);
  return m_doc->destination;
}

void MailMerge::PutDestination(LONG destination) {
  m_instance->Enter("MailMerge", "Destination", CallKind::Put, {MakeVariantLong(destination)});
  // All of 0 to 3 are accepted here, but Execute carries out only 0 and 2.
  if (destination < 0 || destination > 3)
    Fail(E_INVALIDARG, "The destination is not one of the mail merge's.");
  m_doc->destination = destination;
}

void MailMerge::PutMailAddressFieldName(const std::string& name) {
  m_instance->Enter("MailMerge", "MailAddressFieldName", CallKind::Put, {MakeVariantText(name)});
  m_doc->mailAddressFieldName = name;
}

void MailMerge::PutMailSubject(const std::string& subject) {
  m_instance->Enter("MailMerge", "MailSubject", CallKind::Put, {MakeVariantText(subject)});
  m_doc->mailSubject = subject;
}

LONG MailMerge::GetMainDocumentType() {
  m_instance->Enter("MailMerge", "MainDocumentType", CallKind::Get);
  return m_doc->mainDocumentType;
}

void MailMerge::PutMainDocumentType(LONG type) {
  m_instance->Enter("MailMerge", "MainDocumentType", CallKind::Put, {MakeVariantLong(type)});
  m_doc->mainDocumentType = type;
  m_doc->saved = false;
}

void MailMerge::Execute(const VARIANT& pause) {
  m_instance->Enter("MailMerge", "Execute", CallKind::Method, {pause});
  const DocumentData& doc = *m_doc;
  // The checks run in order: merge type and data source first, then destination, then reading the
  // data. So a missing source reports kErrorNotAvailable rather than kErrorCannotOpen.
  if (doc.mainDocumentType == -1 || doc.file.dataSource.empty())
    Fail(kErrorNotAvailable,
         "This method or property is not available because the current document is not a mail merge main "
         "document.");
  if (doc.destination != 0 && doc.destination != 2)
    Fail(kErrorNotAvailable, "This method or property is not available because the destination is not supported.");
  std::string bytes;
  MergeData data;
  // An unreadable file and data that fails to parse both report kErrorCannotOpen.
  if (!ReadFile(doc.file.dataSource, &bytes) || !ParseMergeData(bytes, &data))
    Fail(kErrorCannotOpen, "Word could not open the data source.");
  // Merging works on a copy of the contents, so the main document itself is not changed.
  const DocumentFile main = doc.Contents();

  if (doc.destination == 2) {
    const auto column = std::find_if(data.names.begin(), data.names.end(), [&](const std::string& name) {
      // An empty address field name matches no column. Otherwise matching ignores case, so
      // "person_email_internal" finds "Person_Email_Internal".
      return !doc.mailAddressFieldName.empty() && ZqAscii::EqualsNoCase(name, doc.mailAddressFieldName);
    });
    if (column == data.names.end())
      Fail(kErrorNotAvailable,
           "This method or property is not available because the mail address field is not "
           "in the data source.");
    const size_t address = static_cast<size_t>(column - data.names.begin());
    // Each record becomes one SendMail journal note with the address, subject and filled main
    // text. No document is made, and a record with an empty address is still sent.
    for (const auto& record : data.records)
      m_instance->server->Note(m_instance->number, "MailMerge", "SendMail",
                               {MakeVariantText(record[address]), MakeVariantText(doc.mailSubject),
                                MakeVariantText(FillRecord(main, data, record).text)});
    return;
  }

  const size_t sectionsPerRecord = (main.sections.size() + 1) / 7;
  // The section limit is checked before any record is built. For example, one section per record
  // allows at most kMaxSections records.
  if (data.records.size() * sectionsPerRecord > kMaxSections)
    Fail(kErrorNotAvailable, "This method or property is not available because the merge has too many sections.");
  DocumentFile merged;
  for (size_t r = 0; r < data.records.size(); ++r)
    AppendRecord(merged, FillRecord(main, data, data.records[r]), r == 0);
  merged.format = 0;
  merged.protection = -1;
  auto result = std::make_shared<DocumentData>();
  result->Load(merged);
  // The number comes from the same counter as the instance's untitled documents; the first merge
  // of a fresh instance gives Letters1.
  result->name = "Letters" + std::to_string(++m_instance->untitled);
  result->saved = false;
  m_instance->documents.push_back(result);
}

}  // namespace Word
