/* Application interface of the imaging library.
 *
 * Operations are recorded and carried out when their result is needed
 * (xil_sync, reading the pixels, destroying or reusing an image). A chain of
 * operations whose intermediate images were released with xil_toss is handed
 * as a whole to a device handler that registered it (a molecule); otherwise,
 * or when the handler refuses, the library computes the chain itself.
 * Errors are delivered to the installed error handlers. */
#pragma once

#include <xil/XilDefines.h>

#ifdef __cplusplus
class XilLookupColorcube;
class XilImageFormat;
extern "C" {
#else
typedef struct XilLookupColorcube XilLookupColorcube;
typedef struct XilImageFormat XilImageFormat;
#endif

/* Library. */
XilSystemState* xil_open(void);
void xil_close(XilSystemState* state);

/* Errors. */
XilStatus xil_install_error_handler(XilSystemState* state, XilErrorFunc func);
void xil_remove_error_handler(XilSystemState* state, XilErrorFunc func);
int xil_call_next_error_handler(XilError* error);
const char* xil_error_get_id(XilError* error);
XilErrorCategory xil_error_get_category(XilError* error);
int xil_error_get_primary(XilError* error);
const char* xil_error_get_string(XilError* error);
const char* xil_error_get_file(XilError* error);
int xil_error_get_line(XilError* error);
XilObject* xil_error_get_object(XilError* error);

/* Devices. */
XilDevice* xil_device_create(XilSystemState* state, const char* device_name);
void xil_device_set_value(XilDevice* device, const char* attribute, void* value);
void xil_device_destroy(XilDevice* device);
/* The device's capture image; device may be null (the handler's default). */
XilImage* xil_create_from_device(XilSystemState* state, const char* device_name,
                                 XilDevice* device);
XilStatus xil_set_device_attribute(XilImage* image, const char* attribute,
                                   void* value);
XilStatus xil_get_device_attribute(XilImage* image, const char* attribute,
                                   void** value);

/* The image of an X window (a Display* and a Window): a display image of
 * the window's size that the window shows whenever its pending write is
 * carried out (xil_toss, xil_sync). At depth 8 it has one band of colormap
 * indices; at depth 24 three bands with the colour space "rgb709". Other
 * depths are refused. The display connection stays the caller's and must
 * outlive the image. */
struct _XDisplay;
XilImage* xil_create_from_window(XilSystemState* state, struct _XDisplay* display,
                                 unsigned long window);

/* Images. */
XilImage* xil_create(XilSystemState* state, unsigned width, unsigned height,
                     unsigned nbands, XilDataType type);
XilImage* xil_create_child(XilImage* parent, unsigned x, unsigned y,
                           unsigned width, unsigned height, unsigned band,
                           unsigned nbands);
void xil_destroy(XilImage* image);
unsigned xil_get_width(XilImage* image);
unsigned xil_get_height(XilImage* image);
unsigned xil_get_nbands(XilImage* image);
XilDataType xil_get_datatype(XilImage* image);
void xil_get_info(XilImage* image, unsigned* width, unsigned* height,
                  unsigned* nbands, XilDataType* type);
XilSystemState* xil_get_system_state(XilImage* image);
/* Pixels as width x height x nbands values, pixel after pixel (one byte per
 * value for byte and bit images, one native short for short images). */
XilStatus xil_export_data(XilImage* image, void* data, size_t size);
XilStatus xil_import_data(XilImage* image, const void* data, size_t size);
XilStatus xil_get_pixel(XilImage* image, unsigned x, unsigned y, float* values);
XilStatus xil_set_pixel(XilImage* image, unsigned x, unsigned y, const float* values);
void xil_set_value(XilImage* image, const float* values);

/* Colour spaces and regions. */
XilColorspace* xil_colorspace_get_by_name(XilSystemState* state, const char* name);
const char* xil_colorspace_get_name(XilColorspace* colorspace);
void xil_set_colorspace(XilImage* image, XilColorspace* colorspace);
XilColorspace* xil_get_colorspace(XilImage* image);
XilRoi* xil_roi_create(XilSystemState* state);
void xil_roi_add_rect(XilRoi* roi, int x, int y, unsigned width, unsigned height);
void xil_roi_destroy(XilRoi* roi);
void xil_set_roi(XilImage* image, XilRoi* roi);

/* Lookups, colour cubes and dither masks. Standard objects found by name:
 * colour cube "cc855", lookup "yuv_to_rgb", dither masks "dm441", "dm443". */
XilLookup* xil_lookup_create(XilSystemState* state, XilDataType input_type,
                             XilDataType output_type, unsigned output_bands,
                             unsigned count, short offset, const void* data);
XilLookup* xil_colorcube_create(XilSystemState* state, XilDataType input_type,
                                XilDataType output_type, unsigned nbands,
                                short offset, const int* multipliers,
                                const unsigned* dimensions);
XilLookup* xil_lookup_get_by_name(XilSystemState* state, const char* name);
XilLookup* xil_lookup_create_copy(XilLookup* lookup);
void xil_lookup_destroy(XilLookup* lookup);
short xil_lookup_get_offset(XilLookup* lookup);
void xil_lookup_set_offset(XilLookup* lookup, short offset);
unsigned xil_lookup_get_num_entries(XilLookup* lookup);
unsigned xil_lookup_get_output_nbands(XilLookup* lookup);
void xil_lookup_get_values(XilLookup* lookup, short start, unsigned count, void* data);
void xil_lookup_set_values(XilLookup* lookup, short start, unsigned count, const void* data);
XilDitherMask* xil_dithermask_create(XilSystemState* state, unsigned width,
                                     unsigned height, unsigned nbands,
                                     const float* data);
XilDitherMask* xil_dithermask_get_by_name(XilSystemState* state, const char* name);
void xil_dithermask_destroy(XilDitherMask* mask);

/* Operations (8-bit images). */
void xil_capture(XilImage* device_image);
void xil_copy(XilImage* src, XilImage* dst);
void xil_scale(XilImage* src, XilImage* dst, const char* interpolation,
               float xscale, float yscale);
void xil_rescale(XilImage* src, XilImage* dst, const float* scale,
                 const float* offset);
void xil_add_const(XilImage* src, const float* constants, XilImage* dst);
void xil_threshold(XilImage* src, XilImage* dst, const float* low,
                   const float* high, const float* map);
void xil_ordered_dither(XilImage* src, XilImage* dst, XilLookup* colorcube,
                        XilDitherMask* mask);
void xil_color_convert(XilImage* src, XilImage* dst);
/* dst band b = entry (src value - offset) of the lookup, band b; values
 * outside the lookup take its first or last entry. */
void xil_lookup(XilImage* src, XilImage* dst, XilLookup* lookup);
void xil_sync(XilImage* image);
void xil_toss(XilImage* image);

/* Compressed image sequences. Compressors: "H261", "Mpeg1", "Jpeg",
 * "CellB", "UYVY", "Cell" (colormapped cells; its pictures decode to
 * "rgb709" bands, "DECOMPRESSOR_MAX_CMAP_SIZE" tells its colormap's size,
 * and with "DECOMPRESSOR_COLORMAP" (a lookup) and "RDWR_INDICES" (an
 * XilIndexList) each colormap a frame carries is stored into the lookup). Frames are numbered from 0 (since the last reset); the
 * read position is the next frame to decompress. Integer attributes pass
 * their value as the pointer ((void*)(intptr_t)v); "COMPRESSOR_PATTERN" is
 * a string; the quantisation tables and the time code are 64-byte tables.
 * A string or table got from xil_cis_get_attribute is the caller's to free.
 * "WIDTH" and "HEIGHT" give the picture size of a CellB or UYVY sequence;
 * "COMPRESSION_QUALITY" (1..100) the JPEG quality; "BITS_PER_SECOND" the
 * H.261 and MPEG-1 bit rate ("COMPRESSOR_BITS_PER_SECOND" as well for
 * MPEG-1). The input type follows the images compressed; before the first
 * it is WIDTH x HEIGHT when given, else 352 x 288 (H261), 352 x 240 (Mpeg1)
 * or 320 x 240. */
typedef void (*XilCisBitsDoneFunc)(void* data);
XilCis* xil_cis_create(XilSystemState* state, const char* compressor);
void xil_cis_destroy(XilCis* cis);
const char* xil_cis_get_compressor(XilCis* cis);
XilStatus xil_cis_set_attribute(XilCis* cis, const char* attribute, void* value);
XilStatus xil_cis_get_attribute(XilCis* cis, const char* attribute, void** value);
XilImageFormat* xil_cis_get_input_type(XilCis* cis);
XilImageFormat* xil_cis_get_output_type(XilCis* cis);
void xil_imagetype_get_info(XilImageFormat* type, unsigned* width, unsigned* height,
                            unsigned* nbands, XilDataType* datatype);
/* At most max_frames unread frames (0: no limit); a new frame then drops the
 * oldest unread one. keep_frames read frames stay for seeking back. */
void xil_cis_set_max_frames(XilCis* cis, int max_frames);
int xil_cis_get_max_frames(XilCis* cis);
void xil_cis_set_keep_frames(XilCis* cis, int keep_frames);
int xil_cis_get_keep_frames(XilCis* cis);
/* nframes 1: the bytes are one frame; otherwise the codec's frame
 * boundaries divide them and an unfinished frame waits for more bytes
 * (xil_cis_flush makes it a frame). put_bits_ptr calls done when the
 * sequence no longer needs the caller's buffer. */
void xil_cis_put_bits(XilCis* cis, int nbytes, int nframes, void* data);
void xil_cis_put_bits_ptr(XilCis* cis, int nbytes, int nframes, void* data,
                          XilCisBitsDoneFunc done);
/* Every unread frame, consumed: the bytes (valid until the next call on the
 * sequence), their count and the frame count; null when there is none. */
void* xil_cis_get_bits_ptr(XilCis* cis, int* nbytes, int* nframes);
Xil_boolean xil_cis_has_frame(XilCis* cis);
int xil_cis_number_of_frames(XilCis* cis);
int xil_cis_get_read_frame(XilCis* cis);
int xil_cis_get_write_frame(XilCis* cis);
/* relative_to: 0 from frame 0, 1 from the read position, 2 from the end. */
void xil_cis_seek(XilCis* cis, int framenumber, int relative_to);
void xil_cis_reset(XilCis* cis);
void xil_cis_flush(XilCis* cis);
void xil_cis_sync(XilCis* cis);
/* One frame of src into the sequence; a chain of capture and tossed
 * intermediates before it goes to a compute handler that registered it. */
void xil_compress(XilImage* src, XilCis* cis);
/* The frame at the read position into dst (when dst is needed). */
void xil_decompress(XilCis* cis, XilImage* dst);

/* Bytes of the unread frames of a sequence. */
int xil_cis_get_bytes_held(XilCis* cis);
/* True once a compression into the sequence failed (its write position is
 * lost): the sequence has to be made again. A reset clears it. */
Xil_boolean xil_cis_get_write_invalid(XilCis* cis);
/* The version of a lookup's contents: it changes with every change of its
 * values or offset. */
unsigned long long xil_lookup_get_version(XilLookup* lookup);
/* Each pixel of a three-band image to the index (offset + entry) of the
 * nearest colour of a three-band lookup, into a one-band image. */
void xil_nearest_color(XilImage* src, XilImage* dst, XilLookup* lookup);
/* Tracing of every operation carried out, one line each on standard
 * output, while on is non-zero. */
void xil_state_set_show_action(XilSystemState* state, int on);
/* Value of the Cell decompressor's attribute "RDWR_INDICES": the colormap
 * cells it may write (see "DECOMPRESSOR_COLORMAP"). */
typedef struct {
  unsigned long* pixels;
  int count;
} XilIndexList;
/* Value of the window images' device attribute "XCOLORMAP": colours to
 * store into an X colormap (colors points at `count` XColor entries). */
typedef struct {
  unsigned long colormap;
  void* colors;
  int count;
} XilColormapRecord;

#ifdef __cplusplus
}
#endif
