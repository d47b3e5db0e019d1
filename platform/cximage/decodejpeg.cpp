// JPEG through libjpeg-turbo: errors come back through our error manager, never through exit().
#include <cstdio>  // jpeglib.h needs FILE and size_t first

#include <jpeglib.h>

#include <jerror.h>

#include <csetjmp>
#include <memory>

#include "platform/cximage/decoders.h"
#include "platform/gdi/gdi.h"

namespace cximage {
namespace {

// Progressive files may carry any number of scans, each a full pass over the
// coefficients; more than this is taken as a file built to stall the decoder.
constexpr int kMaxProgressiveScans = 256;
constexpr long kMaxDecoderMemory = 512L << 20;
// Every 8 x 8 block of the first component costs at least one bit of Huffman
// code, so a byte makes at most 512 pixels; a header that declares more than
// the file can hold is refused before anything is allocated.
constexpr int64_t kJpegPixelsPerByte = 512;

struct JpegState {
  jpeg_error_mgr manager;  // first, so the library's pointer to it is ours too
  std::jmp_buf jump;
  std::string error;
  jpeg_progress_mgr progress;
};

void OnErrorExit(j_common_ptr info) {
  auto* state = reinterpret_cast<JpegState*>(info->err);
  char text[JMSG_LENGTH_MAX];
  info->err->format_message(info, text);
  state->error = std::string("JPEG: ") + text;
  std::longjmp(state->jump, 1);
}

void OnOutputMessage(j_common_ptr info) {
  char text[JMSG_LENGTH_MAX];
  info->err->format_message(info, text);
  LogLibraryMessage("libjpeg", text);
}

// A warning is logged and decoding goes on, except at a premature end of the
// data: a truncated file is refused rather than padded with grey.
void OnEmitMessage(j_common_ptr info, int level) {
  if (level >= 0)
    return;
  // The entropy data stopping at a marker is the same truncation.
  if (info->err->msg_code == JWRN_JPEG_EOF || info->err->msg_code == JWRN_HIT_MARKER) {
    auto* state = reinterpret_cast<JpegState*>(info->err);
    state->error = "JPEG: file is truncated";
    std::longjmp(state->jump, 1);
  }
  info->err->output_message(info);
}

void OnProgress(j_common_ptr info) {
  if (info->is_decompressor) {
    auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number > kMaxProgressiveScans) {
      auto* state = reinterpret_cast<JpegState*>(info->err);
      state->error = "JPEG: too many progressive scans";
      std::longjmp(state->jump, 1);
    }
  }
}

}  // namespace

bool DecodeJpeg(const BYTE* data, size_t size, DecodedImage& image, std::string& error) {
  if (!data || size == 0) {
    error = "JPEG: no data";
    return false;
  }
  auto state = std::make_unique<JpegState>();
  JpegState* const s = state.get();
  auto cinfo = std::make_unique<jpeg_decompress_struct>();
  jpeg_decompress_struct* const c = cinfo.get();
  c->err = jpeg_std_error(&s->manager);
  s->manager.error_exit = OnErrorExit;
  s->manager.output_message = OnOutputMessage;
  s->manager.emit_message = OnEmitMessage;
  if (setjmp(s->jump)) {
    jpeg_destroy_decompress(c);
    error = s->error;
    image = DecodedImage();
    return false;
  }
  jpeg_create_decompress(c);
  c->mem->max_memory_to_use = kMaxDecoderMemory;
  s->progress.progress_monitor = OnProgress;
  c->progress = &s->progress;
  jpeg_mem_src(c, data, static_cast<unsigned long>(size));
  jpeg_read_header(c, TRUE);
  if (!DataCanHold(int64_t{c->image_width} * c->image_height, size, kJpegPixelsPerByte)) {
    s->error = "JPEG: file is truncated";
    std::longjmp(s->jump, 1);
  }
  if (!image.Allocate(c->image_width, c->image_height, s->error)) {
    s->error = "JPEG: " + s->error;
    std::longjmp(s->jump, 1);
  }
  const bool cmyk = c->jpeg_color_space == JCS_CMYK || c->jpeg_color_space == JCS_YCCK;
  c->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  jpeg_start_decompress(c);
  if (c->output_width != static_cast<JDIMENSION>(image.width) ||
      c->output_height != static_cast<JDIMENSION>(image.height) || c->output_components != 4) {
    s->error = "JPEG: unexpected output format";
    std::longjmp(s->jump, 1);
  }
  while (c->output_scanline < c->output_height) {
    const int y = static_cast<int>(c->output_scanline);
    JSAMPROW row = image.Pixel(0, y);
    jpeg_read_scanlines(c, &row, 1);
    if (cmyk) {
      // Adobe writes inverted CMYK; the colour is what the ink leaves.
      for (int x = 0; x < image.width; ++x) {
        BYTE* p = image.Pixel(x, y);
        const int cy = p[0], m = p[1], ye = p[2], k = p[3];
        p[0] = static_cast<BYTE>(ye * k / 255);
        p[1] = static_cast<BYTE>(m * k / 255);
        p[2] = static_cast<BYTE>(cy * k / 255);
        p[3] = 255;
      }
    } else {
      for (int x = 0; x < image.width; ++x)
        image.Pixel(x, y)[3] = 255;
    }
  }
  jpeg_finish_decompress(c);
  jpeg_destroy_decompress(c);
  return true;
}

}  // namespace cximage
