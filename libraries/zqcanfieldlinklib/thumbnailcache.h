// The encrypted on-disk thumbnail cache of the forwarding imaging application: one file per patient, thumbnail and
// quality in a folder the caller names.
#pragma once

#include <string>

#include "platform/gdi/gdi.h"
#include "platform/wintypes/wintypes.h"

// Writes the cache file of (patientID, thumbnailID, quality) in cacheFolder,
// creating the folder when missing; the bitmap stays the caller's. File
// errors are thrown as CFileException. An id that cannot be part of a file
// name writes nothing.
void SaveCachedImage(const std::string& cacheFolder, const std::string& patientID, const std::string& thumbnailID,
                     const LONG& quality, HBITMAP bitmap);

// A new bitmap (the caller's) from the cache file of (patientID, thumbnailID,
// quality), or null when nothing usable is cached.
HBITMAP LoadCachedImage(const std::string& cacheFolder, const std::string& patientID, const std::string& thumbnailID,
                        const LONG& quality);
