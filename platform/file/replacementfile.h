// A file's new content written beside it and put in its place whole, so that the file is never left emptied or cut.
#pragma once

#include <string>

#include "platform/file/cfile.h"

namespace ZqFile {

// The new content of the file at a path. It is written to a new private file
// in the same folder (created exclusively, never through a symbolic link,
// mode 0600) and renamed over the path by Commit, so a reader of the path sees
// the old file or the whole new one, never a part. For a user's file the new
// content is flushed to the disk before the rename and the folder after it,
// so that a power loss cannot leave an empty file where the old one was. A
// write that fails, or an object destroyed before Commit (a decoder that threw
// half-way), removes the new file and leaves the old one as it was.
//
// The one exception to "never cut in place": a user's file that the user may
// write in a folder where they may not create a file (the original writer
// wrote such a file in place, so it must still be written). There the new
// content is first made whole in a spool in the private temporary folder,
// which the user's file never sees (no room there: the disk-full error, the
// file untouched), and only Commit writes it over the file in place and
// flushes it. Before the first byte of the old content is overwritten,
// Commit makes room for the new content in the file: it reserves the space,
// or where the file system cannot, grows a longer file to its new length by
// writing what goes beyond the old end (cut back on failure). No room: the
// disk-full error, the file as it was. Only a failure of the copy over the
// old content after that can leave the file cut; its error is the one of
// that failure. Every other file is replaced by rename.
//
// Writes go through the CFile interface; their errors, like every error here,
// throw CFileException naming the target path, the one the caller knows.
class ReplacementFile : public CFile {
 public:
  // What may be at the path and how it is replaced.
  enum class Target {
    // A file of the user's, replaced as a writer of it would: the checks and
    // the permission bits described at the constructor and at Commit.
    userFile,
    // An entry that this system alone keeps (a cache's file): whatever is at
    // the path is replaced, a symbolic link itself rather than what it leads
    // to, a special file, a file the user may not write or another handle
    // holds, always by the new private file (mode 0600) with exactly the new
    // content, empty included. Only a folder there fails, at Commit.
    entry,
  };

  // Creates the new file beside path (or, for a user's file in a folder that
  // refuses it, the spool). Throws CFileException when the new file cannot be
  // made and, for a user's file, when path is a symbolic link or a folder, or
  // when a file is there that the user may not write or that another handle
  // of this system holds (as opening it for writing would). Commit checks the
  // path again.
  explicit ReplacementFile(const std::string& path, Target target = Target::userFile);
  // Removes the new file unless Commit put it in place.
  ~ReplacementFile() override;
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // Puts the new content in place. A user's file keeps the permission bits of
  // the file it replaces, and nothing written leaves a file already at the
  // path as it was (where none was, the empty file is made). Throws
  // CFileException (the new file removed, the old one kept; written in place,
  // the file may be cut only by a failure of that copy). The new file is
  // closed here: Close or Abort before it abandons the content.
  void Commit();

  // The new file's own path while it lives beside the target; empty when the
  // content is spooled to be written in place.
  const std::string& TemporaryPath() const { return m_temporaryPath; }
  // Whether Commit writes the content over the file in place.
  bool WritesInPlace() const { return m_inPlace; }

 private:
  void RemoveTemporary();
  // Opens a new file under a fresh hidden name in folder ("" or ending in
  // "/"), trying further names while one exists; ERROR_SUCCESS with its name
  // in opened, or the error that ended the search.
  DWORD OpenUnderFreshName(const std::string& folder, const char* prefix, UINT openFlags, std::string& opened);
  DWORD OpenSpool();
  void CommitInPlace();
  // Makes room for length bytes in fd, the file of oldLength bytes; answers
  // where the content still to be copied from its start ends.
  uint64_t MakeRoomInPlace(int fd, uint64_t length, uint64_t oldLength);
  // Copies the spooled bytes [from, to) into fd at the same offsets.
  void CopySpoolInPlace(int fd, uint64_t from, uint64_t to);

  Target m_target;
  std::string m_targetPath;     // as the system spells it
  std::string m_temporaryPath;  // empty once committed or removed
  bool m_inPlace = false;       // the content is in a spool, not beside the target
};

}  // namespace ZqFile
