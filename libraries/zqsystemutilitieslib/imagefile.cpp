// Loading image files in the format their extension names, else the one their bytes show.
#include "libraries/zqsystemutilitieslib/imagefile.h"

#include "platform/wintypes/asciitext.h"

bool LoadImageFile(CxImage& image, const std::string& path) {
  const size_t dot = path.rfind('.');
  // Only ASCII letters fold; the process locale plays no part.
  const std::string extension = ZqAscii::ToLower(dot == std::string::npos ? path : path.substr(dot + 1));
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
