/* The board control panel tez_ctl: program state, device scan, window
 * objects and their callbacks.
 *
 * The program never opens a board: it reads the controls from the board's
 * control database and sends changes through the control layer's own
 * control channel, so it works whether or not another process holds the
 * board.
 */
#ifndef TEZ_CTL_PANEL_H
#define TEZ_CTL_PANEL_H

#include <xview/xview.h>
#include <xview/panel.h>

#include "tez_ctl.h"

/* Board numbers the panel can record: the board library serves boards 0-7. */
#define TEZ_CTL_MAX_DEVICES 8

/* Marker handed to LibMain by the panel. */
#define TEZ_CTL_LIB_MARKER 0x19940622u

/* Program state. */
extern int devices_nums[TEZ_CTL_MAX_DEVICES]; /* scanned board numbers, directory order */
extern int num_devices;                       /* entries used in devices_nums */
extern int cur_device_num;                    /* board the panel works on */
extern int prev_num;                          /* board the Device# field last settled on */
extern ctl_handle* hctl;                      /* control layer handle, null after a failed init_ctl */

/* The window objects, in creation order. */
typedef struct {
  Xv_opaque base_win;
  Xv_opaque controls1;
  Xv_opaque t_volume;
  Xv_opaque slider_volume;
  Xv_opaque group1;
  Xv_opaque t_gain;
  Xv_opaque slider_gain;
  Xv_opaque group2;
  Xv_opaque t_mixing;
  Xv_opaque slider_mix;
  Xv_opaque group3;
  Xv_opaque group10;
  Xv_opaque setting_audio_in;
  Xv_opaque slider_brightness;
  Xv_opaque t_brightness;
  Xv_opaque group8;
  Xv_opaque slider_contrast;
  Xv_opaque t_contrast;
  Xv_opaque group4;
  Xv_opaque slider_hue;
  Xv_opaque t_hue;
  Xv_opaque group5;
  Xv_opaque slider_gainu;
  Xv_opaque t_gainu;
  Xv_opaque group6;
  Xv_opaque slider_gainv;
  Xv_opaque t_gainv;
  Xv_opaque group7;
  Xv_opaque group9;
  Xv_opaque setting_video_in;
  Xv_opaque setting_video_format;
  Xv_opaque setting_audio_ec;
  Xv_opaque setting_video_output;
  Xv_opaque t_message1;
  Xv_opaque t_message2;
  Xv_opaque t_message3;
  Xv_opaque group11;
  Xv_opaque textfield_device;
  Xv_opaque button_active_query;
  Xv_opaque active_message;
  Xv_opaque button_update;
  Xv_opaque button_defaults;
  Xv_opaque button_restore;
  Xv_opaque group13;
  Xv_opaque button_exit;
} wembactl_base_win_objects;

extern wembactl_base_win_objects* Wembactl_base_win;
/* Key under which every window object carries the objects record. */
extern int INSTANCE;

/* Creates every window object not yet set in record (a zero-filled record
 * is allocated when record is null); null when no record can be had. */
wembactl_base_win_objects* wembactl_base_win_objects_initialize(wembactl_base_win_objects* record,
                                                                Xv_opaque owner);

/* Board device nodes in the device directory; fills the program state and
 * the Device# field. */
int ScanDevices(void);
/* The same scan over any directory. */
int ScanDeviceDirectory(const char* dir);

/* Loads the controls from the control database and shows the status. */
void set_values(void);

/* Callbacks of the window. */
void set_aud_vol(Panel_item item, int value, Event* event);
void set_aud_gain(Panel_item item, int value, Event* event);
void set_aud_mix(Panel_item item, int value, Event* event);
void set_audio_in(Panel_item item, int value, Event* event);
void set_brightness(Panel_item item, int value, Event* event);
void set_contrast(Panel_item item, int value, Event* event);
void set_hue(Panel_item item, int value, Event* event);
void set_gainu(Panel_item item, int value, Event* event);
void set_gainv(Panel_item item, int value, Event* event);
void set_video_input(Panel_item item, int value, Event* event);
void set_video_format(Panel_item item, int value, Event* event);
void set_audio_ec(Panel_item item, unsigned int value, Event* event);
void set_video_output(Panel_item item, int value, Event* event);
Panel_setting set_device_number(Panel_item item, Event* event);
void button_query_active(Panel_item item, Event* event);
void set_update(Panel_item item, Event* event);
void set_defaults(Panel_item item, Event* event);
void set_restore(Panel_item item, Event* event);
void set_exit(Panel_item item, Event* event);

/* The program in steps. tez_ctl_start takes the toolkit's options out of
 * the command line, creates the window objects, scans the devices and picks
 * the board; it returns -1 to go on or the exit status. */
int tez_ctl_start(int* argc, char** argv);
/* 1 when argv (as left by tez_ctl_start) asks for the command-line mode:
 * more than three arguments, the third being "-cmd". */
int tez_ctl_command_mode(int argc, char** argv);
/* Command-line mode (argv as left by tez_ctl_start); the exit status. */
int tez_ctl_command(int argc, char** argv);
/* Opens the control layer for the chosen board and loads the window. */
void tez_ctl_open_panel(void);
/* The whole program; the exit status. */
int tez_ctl_main(int argc, char** argv);

#endif /* TEZ_CTL_PANEL_H */
