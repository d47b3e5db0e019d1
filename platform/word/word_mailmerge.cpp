// The Word stand-in's mail merge.
#include "platform/word/word_internal.h"

namespace Word {

// Mail merge ---------------------------------------------------------------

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
  if (!args.empty())
    m_doc->file.dataSource = TextOf(args[0]);
  m_doc->saved = false;
}

}  // namespace Word
