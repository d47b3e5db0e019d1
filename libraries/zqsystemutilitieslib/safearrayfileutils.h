// Files carried as VARIANT byte arrays (one-dimensional SAFEARRAYs of bytes), optionally with their date.
#pragma once

#include <string>

#include "platform/file/cfile.h"
#include "platform/file/filetime.h"
#include "platform/oleaut/oleauto.h"

// Checks that array holds a one-dimensional array of 1-byte elements with
// sound bounds, locks its data and returns the byte count with the data's
// address in *data; the caller unlocks it (SafeArrayUnaccessData) afterwards.
// Throws CZqException "AccessDataFromSafeArrayOfBytes: ..." naming the first
// failed check (no array, the number of dimensions, the element size, the
// bounds), and _com_error when the data cannot be locked.
DWORD AccessDataFromSafeArrayOfBytes(VARIANT& array, void** data);

namespace FileUtils {

// The whole file, from its start, as a byte array; with withFileInfo the
// 9-byte header with the file's date comes first (modified dates a memory
// file only; a date passed for a file on disk is refused). The file's
// position is kept. Throws CZqException (see ReadFileForByteArray) and
// CFileException.
[[nodiscard]] VARIANT LoadFileIntoSafeArrayOfBytes(CFile& file, BOOL withFileInfo, const FILETIME* modified);
// The same for the file at path, opened for reading without keeping others out.
[[nodiscard]] VARIANT LoadFileIntoSafeArrayOfBytes(const std::string& path, BOOL withFileInfo);

// Writes the array's bytes to a new (or emptied) file at path by
// CreateFileFromMemory. The array is unlocked again whatever happens.
void CreateFileFromSafeArrayOfBytes(VARIANT& array, const std::string& path, BOOL withFileInfo);

}  // namespace FileUtils
