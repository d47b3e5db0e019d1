// Fuzz target: the imaging record readers, the merge-field list reader and the call client's answer decoder, on any
// text; an image list that loads in pieces, its bitmaps decoded as they load, reads as its text does.
//
// Input: one byte choosing what reads the rest (see kChoices), then the text. Each input drives one choice only: the
// decoder for one answer element (which reads the text with that element's reader), or the one reader no answer
// element uses. The image list answer also loads the text in pieces and compares what it reads with the decoder's
// answer. Loading the text once per reader for every input spent most of each run on loads and failed loads. The seeds
// (fuzz/corpus/fuzz_answerreaders/) reach each choice, and the image list in several piece sizes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "libraries/errors/zqexception.h"
#include "libraries/zqcanfieldlinklib/canfieldrecords.h"
#include "libraries/zqsystemutilitieslib/bitmaputils_testing.h"
#include "libraries/zqwtsvirtualchannelutilslib/compressedsoappayload.h"
#include "platform/com/comerror.h"
#include "tools/zqwtsvirtualchannel/channellog_testing.h"
#include "tools/zqwtsvirtualchannel/vtsclistener.h"

namespace {

// What an input's first byte (its low seven bits, modulo the count) chooses: the answer element the decoder takes,
// with the child that holds the text and the method it answers; or, with no element, the single image reader, which
// no answer uses.
struct Choice {
  const char* element;
  const char* child;
  const char* method;
};
const Choice kChoices[] = {
    {"LoadTemplateMergeFieldsResponse", "fields", "LoadTemplateMergeFields"},                // ReadFieldList
    {"LoadThumbnailsResponse", "loadThumbnailsResult", "ZqCanfieldPatient_LoadThumbnails"},  // ReadThumbnailList
    {"GetAllDocumentTextResponse", "documentText64", "GetAllDocumentText"},                  // base64
    {"OpenDocumentResponse", "openDocumentResult", "OpenDocument"},                          // a bool answer
    {"MergeResponse", "mergeResult", "Merge"},                               // the answer file's rules, a bool answer
    {"SaveDocument", "filePath", "OpenDocument"},                            // the answer file's rules
    {"GetPatientResponse", "getPatientResult", "ZqCanfieldApp_GetPatient"},  // ReadCanfieldPatient
    {"GetPatientListResponse", "getPatientListResult", "ZqCanfieldApp_GetPatientList"},   // ReadCanfieldPatients
    {"LoadAllImagesResponse", "loadAllImagesResult", "ZqCanfieldPatient_LoadAllImages"},  // ReadCanfieldPatientImages
    {"IsLinkCompatibleResponse", "isLinkCompatibleResult", "ZqCanfieldApp_IsLinkCompatible"},  // ReadLegacyReturnInfo
    {nullptr, nullptr, nullptr},  // ReadCanfieldPatientImage
};
constexpr size_t kChoiceCount = sizeof kChoices / sizeof kChoices[0];
constexpr size_t kImageList = 8;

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

// The image list loaded in pieces of piece characters and read, or nothing when it does not load.
bool ReadInPieces(const std::string& text, size_t piece, std::string& described) {
  ImageListBitmaps bitmaps;
  XmlDomDocumentPtr document = XmlDomDocument::Create();
  size_t at = 0;
  const auto source = [&](char* buffer, size_t capacity) {
    const size_t length = std::min({piece, capacity, text.size() - at});
    text.copy(buffer, length, at);
    at += length;
    return length;
  };
  if (!document->loadXMLPieces(source, ZqVirtualChannel::kMaxPacketLength - 1, bitmaps.Diversion()))
    return false;
  described = DescribeImages([&] { return ReadCanfieldPatientImages(*document, bitmaps); });
  return true;
}

}  // namespace

// Input: one byte choosing what reads the text (low seven bits modulo the choices) and whether the answer belongs to
// a call (high bit), then the text. For the image list, the choice's low seven bits divided by the choices give the
// piece size, 1 to 8. No path was sent, so no file may be written.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1)
    return 0;
  static ScopedSilentChannelLog silentLog;
  const size_t which = (data[0] & 0x7F) % kChoiceCount;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const Choice& choice = kChoices[which];
  if (choice.element == nullptr) {
    try {
      ReadCanfieldPatientImage(text);
    } catch (const CException&) {
    } catch (const _com_error&) {
    }
  } else {
    const std::map<std::string, std::string> parameters{{choice.child, text}, {"fileData", text}};
    const SentFilePaths none;
    const std::string method = choice.method;
    const AnsweredCall call{method, none};
    const auto decode = [&] {
      std::shared_ptr<void> answer;
      CZqVTSCListener().DecodeSoapMessage(answer, choice.element, parameters, data[0] & 0x80 ? &call : nullptr);
      return answer;
    };
    if (which == kImageList) {
      // The decoder reads the list from its text; loaded in pieces, it reads the same.
      const std::string whole = DescribeImages(
          [&] { return std::move(*std::static_pointer_cast<std::vector<CCanfieldPatientImage>>(decode())); });
      std::string pieces;
      if (ReadInPieces(text, 1 + ((data[0] & 0x7F) / kChoiceCount) % 8, pieces) && pieces != whole)
        __builtin_trap();
    } else {
      try {
        decode();
      } catch (const CException&) {
      } catch (const _com_error&) {
      }
    }
  }
  VARIANT value = MakeVariantText(text);
  AsBool(value);
  return 0;
}
