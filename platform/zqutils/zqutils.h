// Stand-in for the maker's outside utility library ZqUtils: product paths and the general log.
#pragma once

#include <cstdint>
#include <string>

namespace WendPath {

// Kinds of product path the library keeps. The worker registers its working
// folder as kind 2; the other kinds belong to the host product.
enum PathType : int32_t {
  WorkingFolder = 2,
};

}  // namespace WendPath

// Remembers a product path of the given kind for the rest of the process.
void SetWendPath(WendPath::PathType kind, const std::string& path);

// Names the general log file. Later lines go to this file; it is created with
// mode 0600 when missing, a symbolic link in its place is never followed, and
// a file owned by somebody else is not written. Lines logged before a path is
// set, or while the file cannot be opened, are dropped.
void SetLogFilePathName(const std::string& path);

// Writes one printf-style line, prefixed with the local date and time and
// ended with "\r\n", to the general log. Returns the number of bytes written,
// or -1 when the line was dropped. Safe to call from any thread.
int Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
