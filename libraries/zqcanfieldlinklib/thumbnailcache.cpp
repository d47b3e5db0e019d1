#include "libraries/zqcanfieldlinklib/thumbnailcache.h"

void SaveCachedImage(const std::string&, const std::string&, const std::string&, const LONG&, HBITMAP) {}

HBITMAP LoadCachedImage(const std::string&, const std::string&, const std::string&, const LONG&) { return nullptr; }
