/* Control layer: the sixteen named board controls with their defaults and
 * ranges, kept in the board's control database and applied to the running
 * board program, either through a board handle the caller lends or through
 * the control channel to the process that holds the board.
 *
 * Compiled into every deliverable that changes board controls (control panel,
 * audio library, imaging-library handlers); each has its own copy of the
 * table.
 */
#ifndef TEZ_CTL_H
#define TEZ_CTL_H

#include "tezusr.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Row numbers of the control item table. */
enum {
  TEZ_CTL_VOLUME_LEFT = 0,
  TEZ_CTL_VOLUME_RIGHT = 1,
  TEZ_CTL_GAIN_LEFT = 2,
  TEZ_CTL_GAIN_RIGHT = 3,
  TEZ_CTL_MIXING = 4,
  TEZ_CTL_BRIGHTNESS = 5,
  TEZ_CTL_CONTRAST = 6,
  TEZ_CTL_HUE = 7,
  TEZ_CTL_GAIN_U = 8,
  TEZ_CTL_GAIN_V = 9,
  TEZ_CTL_INPUT_SELECT = 10,
  TEZ_CTL_VIDEO_PORT = 11,
  TEZ_CTL_VIDEO_FORMAT_NTSC = 12,
  TEZ_CTL_VIDEO_OUT_BT = 13,
  TEZ_CTL_ECHO_CANCELLATION = 14,
  TEZ_CTL_DRAM_SIZE = 15,
  TEZ_CTL_NITEMS = 16,
  /* Rows the layer's operations cover; the DRAM size row is carried only. */
  TEZ_CTL_NACTIVE = 15
};

/* What is raised on the board after a control variable is written. */
enum { TEZ_CTL_KIND_NONE = 0, TEZ_CTL_KIND_SETTINGS = 1, TEZ_CTL_KIND_VIDEO = 2 };

typedef struct ctl_item {
  const char* name; /* board variable and database key */
  int def_value;
  int current;
  int minimum;
  int maximum;
  int restore;
  int shift; /* stored form of v is v << shift */
  int kind;
} ctl_item;

/* Each library the control layer is built into keeps its own table: the
 * name stays inside that library, so two of them in one process (the audio
 * library and the imaging handler) never meet. */
extern ctl_item tez_ctl_items[TEZ_CTL_NITEMS] __attribute__((visibility("hidden")));

typedef struct ctl_handle ctl_handle;

int init_ctl(ctl_handle** out, HENX board, int device_number);
int fini_ctl(ctl_handle* handle);
int verify_vcx_value(unsigned row, int value);
int set_vcx_value(ctl_handle* handle, unsigned row, int value);
int get_vcx_value(ctl_handle* handle, unsigned row);
void set_vcx_defaults(ctl_handle* handle);
void set_vcx_restore(ctl_handle* handle);
int get_active(ctl_handle* handle);
int set_active(ctl_handle* handle, int value);

#ifdef __cplusplus
}
#endif

#endif /* TEZ_CTL_H */
