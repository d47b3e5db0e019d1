// Loading image files through the image kit, apart from the bitmap helpers so that only the programs that load
// image files load the image codecs.
#pragma once

#include <string>

#include "platform/cximage/cximage.h"

// Loads the image file at path in the format its extension names (the text
// after the last ".", or the whole path without one, in lower case), and once
// more with the format detected from its content when that fails.
[[nodiscard]] bool LoadImageFile(CxImage& image, const std::string& path);
