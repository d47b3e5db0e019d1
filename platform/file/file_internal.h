// Inside the file layer: the helpers its files share.
#pragma once

#include <string>

namespace ZqFile::Internal {

// A name for a new file of this layer in folder ("" or ending in "/"): hidden
// (prefix starts with "."), then 16 random hex digits, so that nobody can
// prepare a file under it in advance. attempt varies the name when no random
// bytes can be had.
std::string HiddenName(const std::string& folder, const char* prefix, int attempt);

}  // namespace ZqFile::Internal
