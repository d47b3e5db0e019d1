// Loading image files in the format their extension names, else the one their bytes show.
#include "libraries/zqsystemutilitieslib/imagefile.h"

bool LoadImageFile(CxImage& image, const std::string& path) {
  const size_t dot = path.rfind('.');
  std::string extension = dot == std::string::npos ? path : path.substr(dot + 1);
  // Only ASCII letters fold; the process locale plays no part.
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  DWORD format = CXIMAGE_FORMAT_UNKNOWN;
  if (extension == "jpg" || extension == "jpeg" || extension == "jfif")
    format = CXIMAGE_FORMAT_JPG;
  else if (extension == "png")
    format = CXIMAGE_FORMAT_PNG;
  else if (extension == "bmp")
    format = CXIMAGE_FORMAT_BMP;
  else if (extension == "gif")
    format = CXIMAGE_FORMAT_GIF;
  else if (extension == "tif" || extension == "tiff")
    format = CXIMAGE_FORMAT_TIF;
  else if (extension == "pcx")
    format = CXIMAGE_FORMAT_PCX;
  // When the named format fails, the kit detects it from the same bytes.
  return image.LoadOrDetect(path, format);
}
