// The file layer's test form: a scope in which the steps that put replaced files on the disk are recorded.
#pragma once

#include <string>
#include <vector>

namespace ZqFile {

// What a replacement did to the disk, in order: "flush <file>" (its content
// synced), "rename <from> <to>", "flush folder <folder>", "write in place
// <file>" (the spooled content copied over it), each path as the system
// spells it.
struct ReplacementSteps {
  std::vector<std::string> steps;
};

// Makes steps (null: none) the record that replacements write to and answers
// the one it replaces. Tests use ScopedReplacementSteps instead.
ReplacementSteps* ReplaceReplacementSteps(ReplacementSteps* steps);

// Records the steps of the replacements made on any thread while it lives.
class ScopedReplacementSteps {
 public:
  ScopedReplacementSteps() { m_previous = ReplaceReplacementSteps(&m_steps); }
  ~ScopedReplacementSteps() { ReplaceReplacementSteps(m_previous); }
  ScopedReplacementSteps(const ScopedReplacementSteps&) = delete;
  ScopedReplacementSteps& operator=(const ScopedReplacementSteps&) = delete;

  const std::vector<std::string>& Steps() const { return m_steps.steps; }

 private:
  ReplacementSteps m_steps;
  ReplacementSteps* m_previous = nullptr;
};

}  // namespace ZqFile
