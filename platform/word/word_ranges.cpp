// The Word stand-in's ranges.
#include "platform/word/word_internal.h"

namespace Word {

// Range ------------------------------------------------------------------

std::string Range::GetText() {
  m_instance->Enter("Range", "Text", CallKind::Get);
  return m_doc->file.text;
}

void Range::PutText(const std::string& text) {
  m_instance->Enter("Range", "Text", CallKind::Put, {MakeVariantText(text)});
  m_doc->file.text = text;
  m_doc->saved = false;
}

}  // namespace Word
