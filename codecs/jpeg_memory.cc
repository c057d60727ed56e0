/*
 * Codes and decodes JPEG images between memory buffers through libjpeg, and reads out its
 * quantisation tables. Each operation installs its own error handler and a jump point before it
 * creates the libjpeg object; a fatal error jumps back there, the object is destroyed and the
 * caller gets false. readSize and decodeYcc share one routine that can stop after the header.
 */
#include "tezcodecs/jpeg_memory.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

extern "C" {
#include <jpeglib.h>
}

namespace tezcodecs::jpeg {

namespace {

// mgr must stay the first member: libjpeg hands back only a pointer to it, which fail casts to the
// whole structure to reach the jump buffer.
struct Error {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// libjpeg's own handler ends the process; damaged data must not.
void fail(j_common_ptr info) { std::longjmp(reinterpret_cast<Error*>(info->err)->jump, 1); }
// Warnings are dropped here, so damage that libjpeg only warns about still decodes and gives true.
void quiet(j_common_ptr, int) {}

int heldQuality(int quality) { return quality < 1 ? 1 : quality > 100 ? 100 : quality; }

// With header_only set ycc is not touched and may be null.
bool decode(const uint8_t* data, size_t n, std::vector<uint8_t>* ycc, unsigned* w, unsigned* h,
            bool header_only) {
  jpeg_decompress_struct d;
  Error err;
  d.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = fail;
  err.mgr.emit_message = quiet;
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, data, static_cast<unsigned long>(n));
  if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK || d.num_components != 3) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  *w = d.image_width;
  *h = d.image_height;
  if (header_only) {
    jpeg_destroy_decompress(&d);
    return true;
  }
  // Reading the header sets a default output colour space, so this has to follow it, and must
  // precede the start of decompression.
  d.out_color_space = JCS_YCbCr;
  jpeg_start_decompress(&d);
  ycc->resize(size_t(d.output_width) * d.output_height * 3);
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = ycc->data() + size_t(d.output_scanline) * d.output_width * 3;
    // Each call may deliver a single row; output_scanline advances with it and ends the loop.
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return true;
}

}  // namespace

bool encodeYcc(const uint8_t* ycc, unsigned width, unsigned height, int quality,
               std::vector<uint8_t>* out) {
  jpeg_compress_struct c;
  Error err;
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = fail;
  // libjpeg allocates this buffer and replaces it as the image grows; the caller of the library
  // has to free it.
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    free(mem);
    return false;
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = width;
  c.image_height = height;
  c.input_components = 3;
  c.in_color_space = JCS_YCbCr;
  // The defaults depend on the input colour space, so that is set first; the quality comes
  // afterwards because the defaults would overwrite it.
  jpeg_set_defaults(&c);
  jpeg_set_colorspace(&c, JCS_YCbCr);
  jpeg_set_quality(&c, heldQuality(quality), TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(ycc + size_t(c.next_scanline) * width * 3);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // The pointer and size are final only after jpeg_finish_compress. Copying this late also leaves
  // *out as it was when coding fails.
  out->assign(mem, mem + size);
  free(mem);
  return true;
}

bool readSize(const uint8_t* data, size_t n, unsigned* width, unsigned* height) {
  return decode(data, n, nullptr, width, height, true);
}

bool decodeYcc(const uint8_t* data, size_t n, std::vector<uint8_t>* ycc, unsigned* width,
               unsigned* height) {
  return decode(data, n, ycc, width, height, false);
}

// No image is coded: setting the quality already fills the tables in the compressor object, and
// they are copied before it is destroyed. TRUE holds the entries to 255, the baseline limit.
bool qualityTables(int quality, int tables[2][64]) {
  jpeg_compress_struct c;
  Error err;
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = fail;
  if (setjmp(err.jump)) {
    jpeg_destroy_compress(&c);
    return false;
  }
  jpeg_create_compress(&c);
  c.in_color_space = JCS_YCbCr;
  c.input_components = 3;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, heldQuality(quality), TRUE);
  for (int t = 0; t < 2; ++t)
    if (c.quant_tbl_ptrs[t])
      for (int i = 0; i < 64; ++i) tables[t][i] = c.quant_tbl_ptrs[t]->quantval[i];
  jpeg_destroy_compress(&c);
  return true;
}

}  // namespace tezcodecs::jpeg
