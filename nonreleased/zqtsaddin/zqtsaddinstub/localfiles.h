// Local files of the Word requests: the peer's files written into the user's private temporary folder.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "libraries/zqsystemutilitieslib/fileutils.h"
#include "libraries/zqwtsvirtualchannelutilslib/soapcallinfo.h"
#include "libraries/zqwtsvirtualchannelutilslib/soappieces.h"

namespace ZqVirtualChannel {

// Every local file lies in the user's private temporary folder. Its name is
// taken from a path of the calling side, of which only the file name without
// extension and the extension count, so the peer never chooses the folder:
// C:\Docs\note.docx gives "note.docx", or "note1.docx", "note2.docx" ... when
// the name is taken. An empty peer path gives the default names "zqtp.tmp",
// "zqtp1.tmp" ...; a missing extension gives "tmp". A file is never
// overwritten and never reached through a symbolic link.

// Writes the bytes that base64 decodes to into a new local file named from
// peerPath and returns its path. Throws CZqException when the file cannot be
// made or written; a file that cannot be written is deleted first. A request
// that makes many files passes its numbers, so a name it already used is not
// tried again from the start (the names stay the same).
std::string LocalFileFromBase64(const std::string& base64, const std::string& peerPath = std::string(),
                                FileUtils::TempFileNumbers* numbers = nullptr);

// Whether the child name of a request's method element carries file bytes
// that the request loop decodes straight into a spool file as the request
// loads, for a handler that reads it with LocalFileFromParameter: such a
// parameter's text in the call is then empty. Only parameters whose handlers
// read them that way are named here.
bool IsRequestFileElement(const std::string& method, const std::string& name);

// Whether the child name of a request's method element has its text spooled
// as it came (SpooledFile::Form::text) as the request loads, for a handler
// that needs the text itself and reads it with RequestFile: Merge's
// templateBytes and mergeInfoBytes, which it compares with the texts of its
// companion files, and tempFiles, the list of those files.
bool IsRequestTextElement(const std::string& method, const std::string& name);

// The spool files of the request being served on this thread, while one lives.
class ScopedRequestFiles {
 public:
  explicit ScopedRequestFiles(const std::map<std::string, std::unique_ptr<SpooledFile>>* files);
  ~ScopedRequestFiles();
  ScopedRequestFiles(const ScopedRequestFiles&) = delete;
  ScopedRequestFiles& operator=(const ScopedRequestFiles&) = delete;

 private:
  const std::map<std::string, std::unique_ptr<SpooledFile>>* m_previous;
};

// The spool of the parameter name of the request being served, or null when
// its text stayed in the call.
const SpooledFile* RequestFile(const char* name);

// LocalFileFromBase64 of the call's parameter name, also when its bytes were
// spooled: then they are copied from the spool a piece at a time, with the
// same names and errors.
std::string LocalFileFromParameter(const SoapCallInfo& call, const char* name,
                                   const std::string& peerPath = std::string());

// LocalFileFromBase64 of the text that spool holds, copied a piece at a time,
// with the same names and errors.
std::string LocalFileFromSpool(const SpooledFile& spool, const std::string& peerPath = std::string(),
                               FileUtils::TempFileNumbers* numbers = nullptr);

// Creates an empty local file named from peerPath, for Word to write into,
// and returns its path. Throws CZqException when it cannot be made.
std::string CreateEmptyLocalFile(const std::string& peerPath);

// Deletes a local file; true for an empty path (no file). False, with the
// thread's last error set, when there is no file to delete or it stays.
bool DeleteLocalFile(const std::string& path);

// Deletes its file when the scope ends, however it ends: for the files that
// only a handler uses.
class ScopedLocalFile {
 public:
  explicit ScopedLocalFile(std::string path) : m_path(std::move(path)) {}
  ~ScopedLocalFile() { DeleteLocalFile(m_path); }
  ScopedLocalFile(const ScopedLocalFile&) = delete;
  ScopedLocalFile& operator=(const ScopedLocalFile&) = delete;

  const std::string& Path() const { return m_path; }
  // The path, the file kept: the scope no longer deletes it.
  std::string Release() { return std::exchange(m_path, std::string()); }

 private:
  std::string m_path;
};

}  // namespace ZqVirtualChannel
