// Fuzz target: the imaging record readers, the merge-field list reader and the call client's element table, on any
// text; an image list that loads in pieces, its bitmaps decoded as they load, reads as its text does.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "libraries/errors/zqexception.h"
#include "libraries/zqcanfieldlinklib/canfieldrecords.h"
#include "libraries/zqsystemutilitieslib/bitmaputils_testing.h"
#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"
#include "platform/com/comerror.h"
#include "tools/zqwtsvirtualchannel/channellog_testing.h"
#include "tools/zqwtsvirtualchannel/vtsclistener.h"

namespace {

// The answer elements whose children are read as records, lists or texts.
const char* const kElements[] = {
    "LoadTemplateMergeFieldsResponse",
    "LoadThumbnailsResponse",
    "GetAllDocumentTextResponse",
    "OpenDocumentResponse",
    "MergeResponse",
    "SaveDocument",
    "GetPatientResponse",
    "GetPatientListResponse",
    "LoadAllImagesResponse",
    "IsLinkCompatibleResponse",
};
const char* const kChildren[] = {
    "fields",   "loadThumbnailsResult", "documentText64",       "openDocumentResult",  "mergeResult",
    "filePath", "getPatientResult",     "getPatientListResult", "loadAllImagesResult", "isLinkCompatibleResult"};
static_assert(sizeof kElements / sizeof kElements[0] == sizeof kChildren / sizeof kChildren[0]);

// Runs read, letting pass the exceptions a reader may throw on bad text.
template <typename Read>
void Quietly(Read read) {
  try {
    read();
  } catch (const CException&) {
  } catch (const _com_error&) {
  }
}

// The images read, or the exception that reading threw.
template <typename Read>
std::string DescribeImages(Read read) {
  try {
    std::string text;
    for (const CCanfieldPatientImage& image : read()) {
      text += image.patientID + "|" + image.thumbnailID + "|" + std::to_string(image.quality) + "|";
      if (image.GetBitmap() != nullptr) {
        const std::vector<BYTE> packed = PackedBitmapBytes(image.GetBitmap());
        text.append(packed.begin(), packed.end());
      }
      text += "\n";
    }
    return text;
  } catch (const CZqException& e) {
    return "CZqException " + e.message;
  } catch (const _com_error& e) {
    return "_com_error " + std::to_string(e.Error());
  }
}

}  // namespace

// Input: one byte choosing the element (low seven bits) and whether the
// answer belongs to a call (high bit), then the child's text. No path was
// sent, so no file may be written.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1)
    return 0;
  static ScopedSilentChannelLog silentLog;
  const size_t which = (data[0] & 0x7F) % (sizeof kElements / sizeof kElements[0]);
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::map<std::string, std::string> parameters{{kChildren[which], text}, {"fileData", text}};
  try {
    std::shared_ptr<void> answer;
    SentFilePaths none;
    CZqVTSCListener().DecodeSoapMessage(answer, kElements[which], parameters, data[0] & 0x80 ? &none : nullptr);
  } catch (const CException&) {
  } catch (const _com_error&) {
  }
  Quietly([&] { ReadFieldList(text); });
  Quietly([&] { ReadThumbnailList(text); });
  Quietly([&] { ReadCanfieldPatient(text); });
  Quietly([&] { ReadCanfieldPatients(text); });
  Quietly([&] { ReadCanfieldPatientImage(text); });
  Quietly([&] { ReadCanfieldPatientImages(text); });
  Quietly([&] { ReadLegacyReturnInfo(text); });
  // The list in pieces of one to eight characters.
  ImageListBitmaps bitmaps;
  XmlDomDocumentPtr document = XmlDomDocument::Create();
  const size_t piece = 1 + (data[0] & 7);
  size_t at = 0;
  const auto source = [&](char* buffer, size_t capacity) {
    const size_t length = std::min({piece, capacity, text.size() - at});
    text.copy(buffer, length, at);
    at += length;
    return length;
  };
  if (document->loadXMLPieces(source, ZqVirtualChannel::kMaxPacketLength - 1, bitmaps.Diversion()) &&
      DescribeImages([&] { return ReadCanfieldPatientImages(*document, bitmaps); }) !=
          DescribeImages([&] { return ReadCanfieldPatientImages(text); }))
    __builtin_trap();
  VARIANT value = MakeVariantText(text);
  AsBool(value);
  return 0;
}
