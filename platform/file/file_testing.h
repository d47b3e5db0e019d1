// The file layer's test form: a scope in which the steps that put replaced files on the disk are recorded.
#pragma once

#include <string>
#include <vector>

namespace ZqFile {

// What a replacement did to the disk, in order: "flush <file>" (its content
// synced), "rename <from> <to>", "flush folder <folder>", "reserve <file>"
// (room made for the content to be written in place), "grow <file>" (where
// reserving is not supported: the content beyond its old end written first),
// "write in place <file>" (the spooled content copied over it), each path as
// the system spells it.
struct ReplacementSteps {
  std::vector<std::string> steps;
  // Reserving room is taken as not supported, as on a file system without it.
  bool reservingUnsupported = false;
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
  // Replacements in place take reserving room as not supported.
  void RefuseReserving() { m_steps.reservingUnsupported = true; }

 private:
  ReplacementSteps m_steps;
  ReplacementSteps* m_previous = nullptr;
};

}  // namespace ZqFile
