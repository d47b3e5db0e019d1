// The class library's file in memory (CMemFile).
#include "platform/file/cfile.h"

#include <algorithm>
#include <cstring>

#include "platform/winerror/winerror.h"

namespace {

// A memory file holds what a byte array can carry; beyond that it is full.
constexpr uint64_t kMaxMemFileLength = 0xFFFFFFFFu;

}  // namespace

// A size above kMaxMemFileLength is refused as a full disk before anything is copied; a size of 0
// never reads data and leaves the buffer empty.
CMemFile::CMemFile(const BYTE* data, size_t size) {
  if (size > kMaxMemFileLength)
    CFileException::ThrowOsError(static_cast<int32_t>(ERROR_DISK_FULL), m_strFileName);
  if (size > 0)
    m_data.assign(data, data + size);
}

// Open fails on every call, setting ERROR_NOT_SUPPORTED, and leaves the current bytes and position
// untouched.
BOOL CMemFile::Open(const std::string& path, UINT, CFileException* error) {
  // A memory file has no file on disk to open.
  SetLastError(ERROR_NOT_SUPPORTED);
  if (error)
    *error = CFileException(CFileException::genericException, static_cast<int32_t>(ERROR_NOT_SUPPORTED), path);
  return FALSE;
}

// Copies min(count, bytes left): 6 bytes at position 4 with count 8 gives 2. A position at or past
// the end, which Seek allows, gives 0.
UINT CMemFile::Read(void* buffer, UINT count) {
  if (m_position >= m_data.size())
    return 0;
  const UINT n = static_cast<UINT>(std::min<uint64_t>(count, m_data.size() - m_position));
  std::memcpy(buffer, m_data.data() + m_position, n);
  m_position += n;
  return n;
}

void CMemFile::Write(const void* buffer, UINT count) {
  if (count == 0)
    return;
  // The end is computed in 64 bits, so position plus count is checked against the limit before any
  // resize; a write starting past the end resizes, and resize zero-fills the gap before
  // m_position.
  const uint64_t endPosition = m_position + count;
  if (endPosition > kMaxMemFileLength)
    CFileException::ThrowOsError(static_cast<int32_t>(ERROR_DISK_FULL), m_strFileName);
  if (endPosition > m_data.size())
    m_data.resize(static_cast<size_t>(endPosition));
  std::memcpy(m_data.data() + m_position, buffer, count);
  m_position = endPosition;
}

uint64_t CMemFile::Seek(int64_t offset, UINT from) {
  const int64_t base = from == current ? static_cast<int64_t>(m_position)
                       : from == end   ? static_cast<int64_t>(m_data.size())
                                       : 0;
  // The new position is base + offset, and it is refused only below 0 or when the offset exceeds
  // the limit; positions past the end are allowed, and Read and Write handle them.
  if ((offset < 0 && -offset > base) || (offset > 0 && static_cast<uint64_t>(offset) > kMaxMemFileLength))
    throw CFileException(CFileException::badSeek, static_cast<int32_t>(ERROR_INVALID_PARAMETER), m_strFileName);
  m_position = static_cast<uint64_t>(base + offset);
  return m_position;
}

// The position is not moved, even when it now lies past the new end.
void CMemFile::SetLength(uint64_t length) {
  if (length > kMaxMemFileLength)
    CFileException::ThrowOsError(static_cast<int32_t>(ERROR_DISK_FULL), m_strFileName);
  m_data.resize(static_cast<size_t>(length));
}

// Close empties the file and frees its memory; the object stays usable as an empty file, since
// IsOpen is true on every call.
void CMemFile::Close() {
  m_data.clear();
  m_data.shrink_to_fit();
  m_position = 0;
}

// Both date methods throw ERROR_NOT_SUPPORTED on every call, as a memory file has no date.
FILETIME CMemFile::GetLastWriteTime() const {
  CFileException::ThrowOsError(static_cast<int32_t>(ERROR_NOT_SUPPORTED), m_strFileName);
}

void CMemFile::SetLastWriteTime(const FILETIME&) {
  CFileException::ThrowOsError(static_cast<int32_t>(ERROR_NOT_SUPPORTED), m_strFileName);
}
