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
extern "C" {
#else
typedef struct XilLookupColorcube XilLookupColorcube;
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

#ifdef __cplusplus
}
#endif
