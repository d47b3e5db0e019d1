// A file's new content written beside it and put in its place whole, so that the file is never left emptied or cut.
#pragma once

#include <string>

#include "platform/file/cfile.h"

namespace ZqFile {

// The new content of the file at a path. It is written to a new private file
// in the same folder (created exclusively, never through a symbolic link,
// mode 0600) and renamed over the path by Commit, so a reader of the path sees
// the old file or the whole new one, never a part. A write that fails, or an
// object destroyed before Commit (a decoder that threw half-way), removes the
// new file and leaves the old one as it was.
//
// Writes go through the CFile interface; their errors, like every error here,
// throw CFileException naming the target path, the one the caller knows.
class ReplacementFile : public CFile {
 public:
  // Creates the new file beside path. Throws CFileException when path is a
  // symbolic link or a folder, when a file is there that the user may not
  // write or that another handle of this system holds (as opening it for
  // writing would), or when the new file cannot be made. Commit checks the
  // path again.
  explicit ReplacementFile(const std::string& path);
  // Removes the new file unless Commit put it in place.
  ~ReplacementFile() override;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Puts the new content in place. The replacement keeps the permission bits
  // of the file it replaces. Nothing written leaves a file already at the
  // path as it was; where none was, the empty file is made. Throws
  // CFileException (the new file removed, the old one kept). The new file is
  // closed here: Close or Abort before it abandons the content.
  void Commit();

  // The new file's own path while it lives beside the target.
  const std::string& TemporaryPath() const { return m_temporaryPath; }

 private:
  void RemoveTemporary();

  std::string m_targetPath;     // as the system spells it
  std::string m_temporaryPath;  // empty once committed or removed
};

}  // namespace ZqFile
