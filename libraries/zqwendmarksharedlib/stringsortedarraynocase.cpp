// The case-insensitive sorted string set CStringSortedArrayNoCase.
#include "libraries/zqwendmarksharedlib/stringsortedarraynocase.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "platform/wintypes/asciitext.h"

namespace {

// The comparison of CString::CompareNoCase in the system's (C) locale: ASCII
// letters compare as their lower-case forms, every other byte as itself.
int CompareNoCase(const std::string& left, const char* right) {
  auto fold = [](char c) { return static_cast<unsigned char>(ZqAscii::ToLower(c)); };
  for (size_t i = 0;; ++i) {
    const int l = i < left.size() ? fold(left[i]) : 0;
    const int r = fold(right[i]);
    if (l != r || r == 0) {
      return l - r;
    }
  }
}

int CompareNoCase(const std::string& left, const std::string& right) { return CompareNoCase(left, right.c_str()); }

}  // namespace

bool CStringSortedArrayNoCase::Find(const char* text, int& index) const {
  if (text == nullptr) {
    text = "";
  }
  int low = 0;
  int high = GetSize() - 1;
  while (low <= high) {
    const int mid = low + (high - low) / 2;
    const int order = CompareNoCase(m_elements[static_cast<size_t>(mid)], text);
    if (order == 0) {
      index = mid;
      return true;
    }
    if (order < 0) {
      low = mid + 1;
    } else {
      high = mid - 1;
    }
  }
  index = low;
  return false;
}

int CStringSortedArrayNoCase::Add(const char* text) {
  int index = 0;
  if (!Find(text, index)) {
    m_elements.insert(m_elements.begin() + index, text != nullptr ? text : "");
  }
  return index;
}

void CStringSortedArrayNoCase::AddAll(std::vector<std::string> texts) {
  // The present elements go first and the sort is stable, so of the texts
  // that compare equal the one Add would have kept, the earliest, heads each
  // run; unique then keeps the heads.
  const size_t present = m_elements.size();
  m_elements.reserve(present + texts.size());
  for (std::string& text : texts) {
    text.resize(std::strlen(text.c_str()));
    m_elements.push_back(std::move(text));
  }
  const auto less = [](const std::string& l, const std::string& r) { return CompareNoCase(l, r) < 0; };
  const auto begin = m_elements.begin();
  const auto added = begin + static_cast<std::ptrdiff_t>(present);
  std::stable_sort(added, m_elements.end(), less);
  std::inplace_merge(begin, added, m_elements.end(), less);
  m_elements.erase(std::unique(begin, m_elements.end(),
                               [](const std::string& l, const std::string& r) { return CompareNoCase(l, r) == 0; }),
                   m_elements.end());
}
