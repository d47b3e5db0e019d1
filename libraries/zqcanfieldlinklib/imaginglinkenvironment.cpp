#include "libraries/zqcanfieldlinklib/imaginglinkenvironment.h"

bool IsMirrorCachingEnabled() { return true; }

AdoConnectionPtr GetThreadDataConnection(bool) { return nullptr; }

std::string GetWendmarkVersion() { return "0.0"; }
