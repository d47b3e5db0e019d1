// The case-insensitive sorted string set CStringSortedArrayNoCase.
#pragma once

#include <string>
#include <vector>

// Strings in ascending order without regard to (ASCII) case, no two equal
// without regard to case, as long as elements come in only through Add and
// AddAll. One thread uses a set at a time.
//
// The call client's answer decoder fills a set with AppendUnsorted, in the
// order the worker sent the names, without sorting or a duplicate check: the
// worker sends its merge-field names as such a set, sorted and without
// duplicates, so Find and Add still hold for every list the system itself
// sends. A list from elsewhere keeps its order and duplicates, and then Find
// may miss a name that is present.
class CStringSortedArrayNoCase {
 public:
  // Binary search: true and the element's index when text is present (without
  // regard to case), else false and the index at which it would be inserted.
  // A null text counts as the empty text.
  [[nodiscard]] bool Find(const char* text, int& index) const;

  // The index of text, inserting it at its sorted place when it is not present;
  // a text already present in another case changes nothing.
  int Add(const char* text);
  // Leaves the set as Add of each text's C string (up to its first 0 byte),
  // in turn, would, in O(n log n) for n elements in all rather than the
  // O(n^2) of inserting one by one.
  void AddAll(std::vector<std::string> texts);
  // Puts text at the end as it is (a null text as the empty text), in
  // constant time; the order and uniqueness are the caller's to keep.
  void AppendUnsorted(const char* text) { m_elements.emplace_back(text != nullptr ? text : ""); }

  int GetSize() const { return static_cast<int>(m_elements.size()); }
  // Throws std::out_of_range for an index outside 0 to GetSize() - 1.
  const std::string& GetAt(int index) const { return m_elements.at(static_cast<size_t>(index)); }
  const std::string& operator[](int index) const { return GetAt(index); }

 private:
  std::vector<std::string> m_elements;
};
