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
  return m_exists;
}

std::shared_ptr<PageNumbers> HeaderFooter::GetPageNumbers() {
  m_instance->Enter("HeaderFooter", "PageNumbers", CallKind::Get);
  return std::make_shared<PageNumbers>(m_instance);
}

std::shared_ptr<HeaderFooter> HeadersFooters::Item(LONG index) {
  m_instance->Enter(m_name, "Item", CallKind::Method, {MakeVariantLong(index)});
  if (index < 1 || index > 3)
    Fail(kErrorBadIndex, "The requested member of the collection does not exist.");
  return std::make_shared<HeaderFooter>(m_instance, m_existing[index - 1] == '1');
}

std::shared_ptr<HeadersFooters> Section::GetHeaders() {
  m_instance->Enter("Section", "Headers", CallKind::Get);
  return std::make_shared<HeadersFooters>(m_instance, m_layout.substr(0, 3), "Headers");
}

std::shared_ptr<HeadersFooters> Section::GetFooters() {
  m_instance->Enter("Section", "Footers", CallKind::Get);
  return std::make_shared<HeadersFooters>(m_instance, m_layout.substr(3, 3), "Footers");
}

LONG Sections::GetCount() {
  m_instance->Enter("Sections", "Count", CallKind::Get);
  return static_cast<LONG>((m_doc->file.sections.size() + 1) / 7);
}

std::shared_ptr<Section> Sections::Item(LONG index) {
  m_instance->Enter("Sections", "Item", CallKind::Method, {MakeVariantLong(index)});
  const LONG count = static_cast<LONG>((m_doc->file.sections.size() + 1) / 7);
  if (index < 1 || index > count)
    Fail(kErrorBadIndex, "The requested member of the collection does not exist.");
  return std::make_shared<Section>(m_instance, m_doc->file.sections.substr(static_cast<size_t>(index - 1) * 7, 6));
}

// Document -----------------------------------------------------------------

void Document::SaveAs(const std::vector<VARIANT>& args) {
  m_instance->Enter("Document", "SaveAs", CallKind::Method, args);
  const std::string path = args.empty() ? std::string() : TextOf(args[0]);
  DocumentFile file = m_doc->file;
  file.format = args.size() > 1 ? LongOf(args[1], 0) : 0;
  if (!WriteFile(path, SerializeDocumentFile(file)))
    Fail(kErrorCannotSave, "Word cannot save this file.");
  m_doc->file.format = file.format;
  m_doc->path = path;
  m_doc->name = NameOf(path);
  m_doc->saved = true;
}

void Document::Save() {
  m_instance->Enter("Document", "Save", CallKind::Method);
  if (!m_doc->path.empty() && !WriteFile(m_doc->path, SerializeDocumentFile(m_doc->file)))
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
  if (m_doc->closed)
    Fail(RPC_E_DISCONNECTED, std::string());
  m_doc->closed = true;
  auto& docs = m_instance->documents;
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
  m_doc->file.protection = -1;
}

std::shared_ptr<Range> Document::GetContent() {
  m_instance->Enter("Document", "Content", CallKind::Get);
  if (!m_instance->server->GetScenario().contentRange)
    return nullptr;
  return std::make_shared<Range>(m_instance, m_doc);
}

std::shared_ptr<Sections> Document::GetSections() {
  m_instance->Enter("Document", "Sections", CallKind::Get);
  return std::make_shared<Sections>(m_instance, m_doc);
}

std::shared_ptr<MailMerge> Document::GetMailMerge() {
  m_instance->Enter("Document", "MailMerge", CallKind::Get);
  return std::make_shared<MailMerge>(m_instance, m_doc);
}

std::string Document::GetFullName() {
  m_instance->Enter("Document", "FullName", CallKind::Get);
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
  if (m_instance->probesRefused < m_instance->server->GetScenario().failingProbes) {
    ++m_instance->probesRefused;
    Fail(kErrorProbeRefused, "Call was rejected by callee.");
  }
  auto doc = std::make_shared<DocumentData>();
  const std::string path = IsOmitted(templatePath) ? std::string() : TextOf(templatePath);
  if (!path.empty()) {
    std::string bytes;
    if (!ReadFile(path, &bytes))
      Fail(kErrorTemplateNotFound, "This file could not be found.");
    const FileKind kind = SniffFileKind(bytes);
    const std::string extension = ExtensionOf(path);
    const bool modern = extension == "dotx" || extension == "dotm";
    if ((kind == FileKind::ZipPackage && !modern) ||
        (kind == FileKind::CompoundFile && extension != "dot" && extension != "doc"))
      Fail(kErrorTemplateType, "Word was unable to read this document. It may be corrupt.");
    if (!ReadDocumentBytes(bytes, &doc->file))
      Fail(kErrorCannotOpen, "Word was unable to read this document. It may be corrupt.");
  }
  const bool isTemplate = LongOf(newTemplate, 0) != 0;
  doc->name = (isTemplate ? "Template" : "Document") + std::to_string(++m_instance->untitled);
  doc->saved = path.empty();
  m_instance->documents.push_back(doc);
  return std::make_shared<Document>(m_instance, doc);
}

std::shared_ptr<Document> Documents::Open(const std::vector<VARIANT>& args) {
  m_instance->Enter("Documents", "Open", CallKind::Method, args);
  const std::string path = args.empty() ? std::string() : TextOf(args[0]);
  std::string bytes;
  auto doc = std::make_shared<DocumentData>();
  if (!ReadFile(path, &bytes) || !ReadDocumentBytes(bytes, &doc->file))
    Fail(kErrorCannotOpen, "Word was unable to open the file.");
  doc->path = path;
  doc->name = NameOf(path);
  m_instance->documents.push_back(doc);
  return std::make_shared<Document>(m_instance, doc);
}

}  // namespace Word
