// The control panel window: one frame with sliders, choices and buttons for
// the board controls, a board selector and a status line. Object creation
// follows the generated-code pattern: one creation function per object and
// one function that creates them all in a fixed order. Every change goes at
// once through the control layer (clamped, stored in the control database,
// and sent to the process that holds the board, if any).
#include <cstdlib>
#include <cstdio>

#include <group.h>
#include <xview/frame.h>
#include <xview/icon.h>
#include <xview/panel.h>
#include <xview/svrimage.h>
#include <xview/xview.h>

#include "tez_ctl_panel.h"

// Builds the panel's XView objects and keeps what they show in step with what the control layer
// holds. wembactl_base_win_objects_initialize fills a record of object handles in table order and
// leaves it in Wembactl_base_win, where the refresh functions find it. A user's change arrives in
// a callback and goes to its row through set_row; set_values works the other way and reads rows
// back into the items. The handle hctl and the board numbers are globals shared with the start
// code, which runs xv_init before creating anything here and opens the layer before the first
// set_values.
wembactl_base_win_objects* Wembactl_base_win = nullptr;
// Key under which each object carries a pointer to the record (XV_KEY_DATA). Zero means that no
// key has been drawn yet, so it must be set before the first creation function runs.
int INSTANCE = 0;

namespace {

constexpr int kSliderLength = 100;
constexpr int kIconSize = 64;
// The bitmaps are stored in 16-bit words, so a row of 64 pixels takes 4 words and a whole image 64
// * 4 = 256.
constexpr int kIconWordsPerRow = kIconSize / 16;

const char kStatusActive[] = "Active";
const char kStatusInactive[] = "InActive";

unsigned short g_icon_bits[kIconSize * kIconWordsPerRow];
unsigned short g_icon_mask_bits[kIconSize * kIconWordsPerRow];

// Sets one pixel, with the leftmost pixel of a word in its highest bit. For x = 61, y = 4 the word
// is 4 * 4 + 61 / 16 = 19 and the bit is 0x8000 >> 13 = 0x0004. There is no range check: x and y
// must lie in 0 .. 63. Pixels can only be switched on here, not off.
void icon_pixel(unsigned short* bits, int x, int y) {
  bits[y * kIconWordsPerRow + x / 16] |= static_cast<unsigned short>(0x8000u >> (x % 16));
}

// The icon shows a capture board: its outline, the edge connector, two
// chips and a video jack.
void draw_icon() {
  // icon_pixel only adds bits, so both images are cleared first; a second call then draws the same
  // picture again.
  for (auto& w : g_icon_bits) w = 0;
  for (auto& w : g_icon_mask_bits) w = 0;
  // The mask is the solid silhouette: the board body covers x 2 .. 61 and y 4 .. 51. What is drawn
  // into the icon must stay inside the mask to be visible.
  for (int y = 4; y < 52; ++y)
    for (int x = 2; x < 62; ++x) icon_pixel(g_icon_mask_bits, x, y);
  // The edge connector continues the silhouette directly below the body, narrower, at x 10 .. 49
  // and y 52 .. 59.
  for (int y = 52; y < 60; ++y)
    for (int x = 10; x < 50; ++x) icon_pixel(g_icon_mask_bits, x, y);
  // The outline runs along the outermost rows and columns of the mask's body, so these numbers
  // have to move together with the mask loops above.
  for (int x = 2; x < 62; ++x) {
    icon_pixel(g_icon_bits, x, 4);
    icon_pixel(g_icon_bits, x, 51);
  }
  for (int y = 4; y < 52; ++y) {
    icon_pixel(g_icon_bits, 2, y);
    icon_pixel(g_icon_bits, 61, y);
  }
  // Connector contacts, one pixel wide at x = 12, 15, .. 45. They stop at y = 58, one row short of
  // the mask's lower edge.
  for (int x = 12; x < 48; x += 3)
    for (int y = 52; y < 59; ++y) icon_pixel(g_icon_bits, x, y);
  for (int y = 12; y < 30; ++y)
    for (int x = 10; x < 28; ++x) icon_pixel(g_icon_bits, x, y);
  for (int y = 14; y < 26; ++y)
    for (int x = 34; x < 46; ++x) icon_pixel(g_icon_bits, x, y);
  // The jack is a filled disc around (55, 40): a pixel belongs to it when its squared distance is
  // at most 20. (59, 42) gives 16 + 4 = 20 and is drawn, (59, 43) gives 16 + 9 = 25 and is not.
  // The loop box is larger than the disc, so nothing is cut off.
  for (int y = 34; y < 46; ++y)
    for (int x = 50; x < 60; ++x)
      if ((x - 55) * (x - 55) + (y - 40) * (y - 40) <= 20) icon_pixel(g_icon_bits, x, y);
}

// Every control reaches the board through the control layer; a null handle
// (after a failed init_ctl) makes the calls do nothing.
void set_row(unsigned row, int value) { set_vcx_value(hctl, row, value); }

// Only the value 1 counts as active; any other result, a negative one included, is shown as
// InActive. Does nothing before the window record exists.
void show_status(int active) {
  if (Wembactl_base_win == nullptr) return;
  xv_set(Wembactl_base_win->active_message, PANEL_LABEL_STRING,
         active == 1 ? kStatusActive : kStatusInactive, NULL);
}

// Closes the current handle first and then opens the given board, so after a failure there is no
// return to the former board: hctl stays null and the panel remains on screen. cur_device_num is
// left alone; set_device_number updates it before calling here.
void reopen_layer(int device) {
  fini_ctl(hctl);
  hctl = nullptr;
  if (!init_ctl(&hctl, nullptr, device)) {
    hctl = nullptr;
    std::fprintf(stderr, "tez_ctl: init_ctl failed\n");
  }
}

// Looks through the filled part of devices_nums, which is in directory order and not sorted, hence
// the plain search. With no boards scanned the answer is false.
bool is_scanned(int v) {
  for (int i = 0; i < num_devices && i < TEZ_CTL_MAX_DEVICES; ++i)
    if (devices_nums[i] == v) return true;
  return false;
}

// --- creation functions ------------------------------------------------

Xv_opaque wembactl_base_win_base_win_create(wembactl_base_win_objects* ip, Xv_opaque owner) {
  // The bitmaps must be drawn before the server images below are created from them.
  draw_icon();
  Server_image image = xv_create(XV_NULL, SERVER_IMAGE, SERVER_IMAGE_DEPTH, 1, XV_WIDTH, kIconSize,
                                 XV_HEIGHT, kIconSize, SERVER_IMAGE_BITS, g_icon_bits, NULL);
  Server_image mask = xv_create(XV_NULL, SERVER_IMAGE, SERVER_IMAGE_DEPTH, 1, XV_WIDTH, kIconSize,
                                XV_HEIGHT, kIconSize, SERVER_IMAGE_BITS, g_icon_mask_bits, NULL);
  Xv_opaque obj = xv_create(owner, FRAME, XV_KEY_DATA, INSTANCE, ip, XV_WIDTH, 491, XV_HEIGHT, 268,
                            XV_LABEL, "Orvane Duo Control Panel", FRAME_SHOW_FOOTER, FALSE,
                            FRAME_SHOW_RESIZE_CORNER, FALSE, NULL);
  // Without a frame there is nothing to own an icon, so the null object goes straight back to the
  // caller.
  if (obj == XV_NULL) return obj;
  Icon icon = xv_create(obj, ICON, ICON_IMAGE, image, ICON_MASK_IMAGE, mask, XV_LABEL, "tez_ctl",
                        ICON_TRANSPARENT, TRUE, NULL);
  xv_set(obj, FRAME_ICON, icon, NULL);
  return obj;
}

Xv_opaque wembactl_base_win_controls1_create(wembactl_base_win_objects* ip, Xv_opaque owner) {
  // The panel covers the whole frame and is the owner of the controls; their coordinates are
  // relative to it.
  return xv_create(owner, PANEL, XV_KEY_DATA, INSTANCE, ip, XV_X, 0, XV_Y, 0, XV_WIDTH,
                   WIN_EXTEND_TO_EDGE, XV_HEIGHT, WIN_EXTEND_TO_EDGE, WIN_BORDER, FALSE, NULL);
}

Xv_opaque message(wembactl_base_win_objects* ip, Xv_opaque owner, int x, int y, const char* text) {
  // The text is the item's label, which is why show_status changes the status line through
  // PANEL_LABEL_STRING.
  return xv_create(owner, PANEL_MESSAGE, XV_KEY_DATA, INSTANCE, ip, XV_X, x, XV_Y, y,
                   PANEL_LABEL_STRING, text, PANEL_LABEL_BOLD, TRUE, NULL);
}

// The current number is not displayed; the Min and Max texts mark the ends instead. The start
// value only stands until set_values puts in the one from the control layer. The procedure
// receives the slider's position as a plain int in min .. max.
Xv_opaque vertical_slider(wembactl_base_win_objects* ip, Xv_opaque owner, int x, int y, int min,
                          int max, int value, void (*proc)(Panel_item, int, Event*)) {
  return xv_create(owner, PANEL_SLIDER, XV_KEY_DATA, INSTANCE, ip, XV_X, x, XV_Y, y,
                   PANEL_DIRECTION, PANEL_VERTICAL, PANEL_SLIDER_WIDTH, kSliderLength,
                   PANEL_SHOW_VALUE, FALSE, PANEL_SHOW_RANGE, FALSE, PANEL_MIN_TICK_STRING, "Min",
                   PANEL_MAX_TICK_STRING, "Max", PANEL_MIN_VALUE, min, PANEL_MAX_VALUE, max,
                   PANEL_VALUE, value, PANEL_NOTIFY_PROC, proc, NULL);
}

// Same contract as vertical_slider but without the end texts; the name is a separate message to
// the right of the slider.
Xv_opaque horizontal_slider(wembactl_base_win_objects* ip, Xv_opaque owner, int x, int y, int min,
                            int max, int value, void (*proc)(Panel_item, int, Event*)) {
  return xv_create(owner, PANEL_SLIDER, XV_KEY_DATA, INSTANCE, ip, XV_X, x, XV_Y, y,
                   PANEL_DIRECTION, PANEL_HORIZONTAL, PANEL_SLIDER_WIDTH, kSliderLength,
                   PANEL_SHOW_VALUE, FALSE, PANEL_SHOW_RANGE, FALSE, PANEL_MIN_VALUE, min,
                   PANEL_MAX_VALUE, max, PANEL_VALUE, value, PANEL_NOTIFY_PROC, proc, NULL);
}

// Groups keep their members where they stand, at the first member's place.
Xv_opaque group(wembactl_base_win_objects* ip, Xv_opaque owner, Xv_opaque a, Xv_opaque b,
                Xv_opaque c = XV_NULL, Xv_opaque d = XV_NULL, Xv_opaque e = XV_NULL) {
  // Unused members are zero, and the first zero ends the member list. With two members the list
  // reads a, b, 0 and the next zero ends the attributes, so the rest is not read; with five, the
  // two NULLs at the end do this work. So a and b must already be real objects, and no gap may be
  // left between members.
  return xv_create(owner, GROUP, XV_KEY_DATA, INSTANCE, ip, GROUP_TYPE, GROUP_NONE, GROUP_MEMBERS,
                   a, b, c, d, e, NULL, NULL);
}

// A button has no value to hand over, so its procedure takes only the item and the event, unlike
// those of sliders and choices.
Xv_opaque button(wembactl_base_win_objects* ip, Xv_opaque owner, int x, int y, const char* label,
                 void (*proc)(Panel_item, Event*)) {
  return xv_create(owner, PANEL_BUTTON, XV_KEY_DATA, INSTANCE, ip, XV_X, x, XV_Y, y,
                   PANEL_LABEL_STRING, label, PANEL_NOTIFY_PROC, proc, NULL);
}

// The creation functions from here on share one signature so that they fit the table in
// wembactl_base_win_objects_initialize. They return the new object and leave it to that loop to
// store it in the record.
Xv_opaque wembactl_base_win_t_volume_create(wembactl_base_win_objects* ip, Xv_opaque owner) {
  return message(ip, owner, 6, 10, "Volume");
}
Xv_opaque wembactl_base_win_slider_volume_create(wembactl_base_win_objects* ip, Xv_opaque owner) {
  // The limits are literals here and are not read from tez_ctl_items, which the command line
  // prints its ranges from. A range changed in that table has to be changed here as well; the same
  // holds for the sliders below.
  return vertical_slider(ip, owner, 23, 30, 128, 255, 255, set_aud_vol);
}
Xv_opaque wembactl_base_win_group1_create(wembactl_base_win_objects* ip, Xv_opaque owner) {
  // The members are read from the record at this moment, so the label and the slider must have
  // been stored before this runs.
  return group(ip, owner, ip->t_volume, ip->slider_volume);
}
Xv_opaque wembactl_base_win_t_gain_create(wembactl_base_win_objects* ip, Xv_opaque owner) {
  return message(ip, owner, 68, 10, "Gain");
}
Xv_opaque wembactl_base_win_slider_gain_create(wembactl_base_win_objects* ip, Xv_opaque owner) {
  return vertical_slider(ip, owner, 74, 30, 0, 255, 63, set_aud_gain);
}
Xv_opaque wembactl_base_win_group2_create(wembactl_base_win_objects* ip, Xv_opaque owner) {
  return group(ip, owner, ip->t_gain, ip->slider_gain);
}
Xv_opaque wembactl_base_win_t_mixing_create(wembactl_base_win_objects* ip, Xv_opaque owner) {
  return message(ip, owner, 109, 10, "Mixing");
}
Xv_opaque wembactl_base_win_slider_mix_create(wembactl_base_win_objects* ip, Xv_opaque owner) {
  return vertical_slider(ip, owner, 123, 30, 128, 255, 128, set_aud_mix);
}
Xv_opaque wembactl_base_win_group3_create(wembactl_base_win_objects* ip, Xv_opaque owner) {
  return group(ip, owner, ip->t_mixing, ip->slider_mix);
}
Xv_opaque wembactl_base_win_group10_create(wembactl_base_win_objects* ip, Xv_opaque owner) {
  // A group of groups: the three audio columns together. It needs group1 to group3 complete, which
  // the table order provides.
  return group(ip, owner, ip->group1, ip->group2, ip->group3);
}

// Choices stand as menus with their label above, so that they fit the
// column between the audio sliders and the video sliders.
Xv_opaque choice(wembactl_base_win_objects* ip, Xv_opaque owner, int x, int y, const char* label,
                 const char* a, const char* b, const char* c, void (*proc)(Panel_item, int, Event*)) {
  // The texts come last: a two-choice list ends at c, and so does the
  // attribute list.
  Xv_opaque obj = xv_create(owner, PANEL_CHOICE_STACK, XV_KEY_DATA, INSTANCE, ip, XV_X, x, XV_Y, y,
                            PANEL_LAYOUT, PANEL_VERTICAL, PANEL_LABEL_STRING, label,
                            PANEL_NOTIFY_PROC, proc, PANEL_CHOICE_STRINGS, a, b, c, NULL, NULL);
  // The start value is set in a second call because the choice texts have to close the creation
  // list. A choice's value is its position counted from 0.
  if (obj != XV_NULL) xv_set(obj, PANEL_VALUE, 0, NULL);
  return obj;
}

Xv_opaque wembactl_base_win_setting_audio_in_create(wembactl_base_win_objects* ip, Xv_opaque owner) {
  // The position goes unchanged into TEZ_CTL_INPUT_SELECT: Line writes 0 and Microphone 1.
  // Reordering the texts would change what is sent to the board.
  return choice(ip, owner, 170, 10, "Audio Input", "Line", "Microphone", nullptr, set_audio_in);
}
Xv_opaque wembactl_base_win_slider_brightness_create(wembactl_base_win_objects* ip, Xv_opaque owner) {
  return horizontal_slider(ip, owner, 290, 10, -128, 127, 0, set_brightness);
}
Xv_opaque wembactl_base_win_t_brightness_create(wembactl_base_win_objects* ip, Xv_opaque owner) {
  return message(ip, owner, 410, 11, "Brightness");
}
Xv_opaque wembactl_base_win_group8_create(wembactl_base_win_objects* ip, Xv_opaque owner) {
  return group(ip, owner, ip->slider_brightness, ip->t_brightness);
}
Xv_opaque wembactl_base_win_slider_contrast_create(wembactl_base_win_objects* ip, Xv_opaque owner) {
  return horizontal_slider(ip, owner, 290, 40, 0, 511, 216, set_contrast);
}
Xv_opaque wembactl_base_win_t_contrast_create(wembactl_base_win_objects* ip, Xv_opaque owner) {
  return message(ip, owner, 410, 40, "Contrast");
}
Xv_opaque wembactl_base_win_group4_create(wembactl_base_win_objects* ip, Xv_opaque owner) {
  return group(ip, owner, ip->slider_contrast, ip->t_contrast);
}
Xv_opaque wembactl_base_win_slider_hue_create(wembactl_base_win_objects* ip, Xv_opaque owner) {
  return horizontal_slider(ip, owner, 290, 70, -128, 127, 0, set_hue);
}
Xv_opaque wembactl_base_win_t_hue_create(wembactl_base_win_objects* ip, Xv_opaque owner) {
  return message(ip, owner, 410, 70, "Hue");
}
Xv_opaque wembactl_base_win_group5_create(wembactl_base_win_objects* ip, Xv_opaque owner) {
  return group(ip, owner, ip->slider_hue, ip->t_hue);
}
Xv_opaque wembactl_base_win_slider_gainu_create(wembactl_base_win_objects* ip, Xv_opaque owner) {
  return horizontal_slider(ip, owner, 290, 100, 0, 511, 254, set_gainu);
}
Xv_opaque wembactl_base_win_t_gainu_create(wembactl_base_win_objects* ip, Xv_opaque owner) {
  return message(ip, owner, 410, 100, "Gain-U");
}
Xv_opaque wembactl_base_win_group6_create(wembactl_base_win_objects* ip, Xv_opaque owner) {
  return group(ip, owner, ip->slider_gainu, ip->t_gainu);
}
Xv_opaque wembactl_base_win_slider_gainv_create(wembactl_base_win_objects* ip, Xv_opaque owner) {
  return horizontal_slider(ip, owner, 290, 130, 0, 511, 180, set_gainv);
}
Xv_opaque wembactl_base_win_t_gainv_create(wembactl_base_win_objects* ip, Xv_opaque owner) {
  return message(ip, owner, 410, 130, "Gain-V");
}
Xv_opaque wembactl_base_win_group7_create(wembactl_base_win_objects* ip, Xv_opaque owner) {
  return group(ip, owner, ip->slider_gainv, ip->t_gainv);
}
Xv_opaque wembactl_base_win_group9_create(wembactl_base_win_objects* ip, Xv_opaque owner) {
  // Collects the five video rows from top to bottom as they stand on the panel; group8,
  // brightness, is the first of them despite its number.
  return group(ip, owner, ip->group8, ip->group4, ip->group5, ip->group6, ip->group7);
}
Xv_opaque wembactl_base_win_setting_video_in_create(wembactl_base_win_objects* ip, Xv_opaque owner) {
  // Positions are row values here too: Composite-1 is 0, SVideo 1 and Composite-2 2.
  return choice(ip, owner, 170, 60, "Video Input", "Composite-1", "SVideo", "Composite-2",
                set_video_input);
}
Xv_opaque wembactl_base_win_setting_video_format_create(wembactl_base_win_objects* ip,
                                                        Xv_opaque owner) {
  // PAL writes 0, NTSC 1 and AUTO 2 to TEZ_CTL_VIDEO_FORMAT_NTSC. The star in the label points to
  // the restart note built from the three messages of group11.
  return choice(ip, owner, 170, 110, "Video Format*", "PAL", "NTSC", "AUTO", set_video_format);
}
Xv_opaque wembactl_base_win_setting_audio_ec_create(wembactl_base_win_objects* ip, Xv_opaque owner) {
  // The value of a check box is a set of bits, one for each box. With a single box that is 0 or 1,
  // so set_values can store the row's value in it directly.
  return xv_create(owner, PANEL_CHECK_BOX, XV_KEY_DATA, INSTANCE, ip, XV_X, 50, XV_Y, 150,
                   PANEL_LABEL_STRING, "AES:", PANEL_CHOICE_STRINGS, "", NULL, PANEL_VALUE, 0,
                   PANEL_NOTIFY_PROC, set_audio_ec, NULL);
}
Xv_opaque wembactl_base_win_setting_video_output_create(wembactl_base_win_objects* ip,
                                                        Xv_opaque owner) {
  // tez_ctl_start hides this item right after creation, and set_values does not refresh it.
  return choice(ip, owner, 170, 160, "Video Output*", "Window", "Out", nullptr, set_video_output);
}
Xv_opaque wembactl_base_win_t_message1_create(wembactl_base_win_objects* ip, Xv_opaque owner) {
  // The restart note is split over three messages, 20 pixels apart, because each message item
  // holds one line; the leading blanks of the next two align them behind the star.
  return message(ip, owner, 290, 160, "*You must restart video");
}
Xv_opaque wembactl_base_win_t_message2_create(wembactl_base_win_objects* ip, Xv_opaque owner) {
  return message(ip, owner, 290, 180, "  for changes in these");
}
Xv_opaque wembactl_base_win_t_message3_create(wembactl_base_win_objects* ip, Xv_opaque owner) {
  return message(ip, owner, 290, 200, "  boxes to take effect.");
}
Xv_opaque wembactl_base_win_group11_create(wembactl_base_win_objects* ip, Xv_opaque owner) {
  return group(ip, owner, ip->t_message1, ip->t_message2, ip->t_message3);
}
Xv_opaque wembactl_base_win_textfield_device_create(wembactl_base_win_objects* ip, Xv_opaque owner) {
  // The range given here is only the widest one; the device scan narrows it to the lowest and
  // highest board found. Two characters are stored, which limits the field to numbers of two
  // digits.
  return xv_create(owner, PANEL_NUMERIC_TEXT, XV_KEY_DATA, INSTANCE, ip, XV_X, 20, XV_Y, 180,
                   PANEL_LABEL_STRING, "Device#", PANEL_VALUE_DISPLAY_LENGTH, 2,
                   PANEL_VALUE_STORED_LENGTH, 2, PANEL_MIN_VALUE, 0,
                   PANEL_MAX_VALUE, TEZ_CTL_MAX_DEVICES - 1, PANEL_VALUE, 0, PANEL_NOTIFY_PROC,
                   set_device_number, NULL);
}
Xv_opaque wembactl_base_win_button_active_query_create(wembactl_base_win_objects* ip,
                                                       Xv_opaque owner) {
  return button(ip, owner, 20, 208, "Query", button_query_active);
}
Xv_opaque wembactl_base_win_active_message_create(wembactl_base_win_objects* ip, Xv_opaque owner) {
  // Shows InActive until the first show_status call, which set_values makes at its end.
  return message(ip, owner, 80, 210, kStatusInactive);
}
Xv_opaque wembactl_base_win_button_update_create(wembactl_base_win_objects* ip, Xv_opaque owner) {
  return button(ip, owner, 20, 240, "Update", set_update);
}
Xv_opaque wembactl_base_win_button_defaults_create(wembactl_base_win_objects* ip, Xv_opaque owner) {
  return button(ip, owner, 160, 240, "Defaults", set_defaults);
}
Xv_opaque wembactl_base_win_button_restore_create(wembactl_base_win_objects* ip, Xv_opaque owner) {
  return button(ip, owner, 260, 240, "Restore", set_restore);
}
Xv_opaque wembactl_base_win_group13_create(wembactl_base_win_objects* ip, Xv_opaque owner) {
  return group(ip, owner, ip->button_defaults, ip->button_restore);
}
Xv_opaque wembactl_base_win_button_exit_create(wembactl_base_win_objects* ip, Xv_opaque owner) {
  return button(ip, owner, 430, 240, "Exit", set_exit);
}

}  // namespace

// With a null ip a new record is allocated; with an existing one only its empty slots are filled,
// so calling again for the same record creates nothing twice. Returns null only when the
// allocation fails, and Wembactl_base_win is then unchanged.
wembactl_base_win_objects* wembactl_base_win_objects_initialize(wembactl_base_win_objects* ip,
                                                                Xv_opaque owner) {
  if (ip == nullptr) {
    // calloc matters: a zero slot means "not created yet" to the tests below.
    ip = static_cast<wembactl_base_win_objects*>(std::calloc(1, sizeof *ip));
    if (ip == nullptr) return nullptr;
  }
  // One key serves the whole program. It has to exist before the first creation function, since
  // each object is tagged with it as it is made.
  if (INSTANCE == 0) INSTANCE = xv_unique_key();
  Wembactl_base_win = ip;
  // Each entry is created once, in this order; a group needs its members.
  struct Step {
    // Address of the field in the record, used both to test whether the object exists and to store
    // it.
    Xv_opaque* slot;
    Xv_opaque (*create)(wembactl_base_win_objects*, Xv_opaque);
  };
  // The frame and the panel stand outside the table because their owners differ: the frame takes
  // the caller's owner, the panel takes the frame, and everything in the table takes the panel.
  if (!ip->base_win) ip->base_win = wembactl_base_win_base_win_create(ip, owner);
  if (!ip->controls1) ip->controls1 = wembactl_base_win_controls1_create(ip, ip->base_win);
  // Labels and sliders come before their group, and inner groups before the outer ones: group1 to
  // group3 before group10, and group8 and group4 to group7 before group9. A new item that belongs
  // to a group must be entered above it.
  const Step steps[] = {
      {&ip->t_volume, wembactl_base_win_t_volume_create},
      {&ip->slider_volume, wembactl_base_win_slider_volume_create},
      {&ip->group1, wembactl_base_win_group1_create},
      {&ip->t_gain, wembactl_base_win_t_gain_create},
      {&ip->slider_gain, wembactl_base_win_slider_gain_create},
      {&ip->group2, wembactl_base_win_group2_create},
      {&ip->t_mixing, wembactl_base_win_t_mixing_create},
      {&ip->slider_mix, wembactl_base_win_slider_mix_create},
      {&ip->group3, wembactl_base_win_group3_create},
      {&ip->group10, wembactl_base_win_group10_create},
      {&ip->setting_audio_in, wembactl_base_win_setting_audio_in_create},
      {&ip->slider_brightness, wembactl_base_win_slider_brightness_create},
      {&ip->t_brightness, wembactl_base_win_t_brightness_create},
      {&ip->group8, wembactl_base_win_group8_create},
      {&ip->slider_contrast, wembactl_base_win_slider_contrast_create},
      {&ip->t_contrast, wembactl_base_win_t_contrast_create},
      {&ip->group4, wembactl_base_win_group4_create},
      {&ip->slider_hue, wembactl_base_win_slider_hue_create},
      {&ip->t_hue, wembactl_base_win_t_hue_create},
      {&ip->group5, wembactl_base_win_group5_create},
      {&ip->slider_gainu, wembactl_base_win_slider_gainu_create},
      {&ip->t_gainu, wembactl_base_win_t_gainu_create},
      {&ip->group6, wembactl_base_win_group6_create},
      {&ip->slider_gainv, wembactl_base_win_slider_gainv_create},
      {&ip->t_gainv, wembactl_base_win_t_gainv_create},
      {&ip->group7, wembactl_base_win_group7_create},
      {&ip->group9, wembactl_base_win_group9_create},
      {&ip->setting_video_in, wembactl_base_win_setting_video_in_create},
      {&ip->setting_video_format, wembactl_base_win_setting_video_format_create},
      {&ip->setting_audio_ec, wembactl_base_win_setting_audio_ec_create},
      {&ip->setting_video_output, wembactl_base_win_setting_video_output_create},
      {&ip->t_message1, wembactl_base_win_t_message1_create},
      {&ip->t_message2, wembactl_base_win_t_message2_create},
      {&ip->t_message3, wembactl_base_win_t_message3_create},
      {&ip->group11, wembactl_base_win_group11_create},
      {&ip->textfield_device, wembactl_base_win_textfield_device_create},
      {&ip->button_active_query, wembactl_base_win_button_active_query_create},
      {&ip->active_message, wembactl_base_win_active_message_create},
      {&ip->button_update, wembactl_base_win_button_update_create},
      {&ip->button_defaults, wembactl_base_win_button_defaults_create},
      {&ip->button_restore, wembactl_base_win_button_restore_create},
      {&ip->group13, wembactl_base_win_group13_create},
      {&ip->button_exit, wembactl_base_win_button_exit_create},
  };
  for (const Step& s : steps) {
    if (!*s.slot) *s.slot = s.create(ip, ip->controls1);
  }
  // The panel is shrunk around its items first, and then the frame around the panel; the other way
  // round the frame would be fitted to the panel's old size.
  window_fit(ip->controls1);
  window_fit(ip->base_win);
  // Fitting gave the panel a fixed size, so it is told again to reach to the edges of the frame.
  xv_set(ip->controls1, XV_WIDTH, WIN_EXTEND_TO_EDGE, XV_HEIGHT, WIN_EXTEND_TO_EDGE, NULL);
  return ip;
}

// Copies the control layer's values into the items and then refreshes the status line. It has to
// follow whatever changes rows or the handle without going through an item, because the items do
// not notice such changes themselves.
void set_values(void) {
  wembactl_base_win_objects* ip = Wembactl_base_win;
  if (ip == nullptr) return;
  // Pairs an item with the row it displays. Volume and gain show the left channel for both, which
  // fits because their callbacks write the same value to left and right.
  struct Shown {
    Xv_opaque item;
    unsigned row;
  } const shown[] = {
      {ip->slider_volume, TEZ_CTL_VOLUME_LEFT},       {ip->slider_gain, TEZ_CTL_GAIN_LEFT},
      {ip->slider_mix, TEZ_CTL_MIXING},               {ip->slider_brightness, TEZ_CTL_BRIGHTNESS},
      {ip->slider_contrast, TEZ_CTL_CONTRAST},        {ip->slider_hue, TEZ_CTL_HUE},
      {ip->slider_gainu, TEZ_CTL_GAIN_U},             {ip->slider_gainv, TEZ_CTL_GAIN_V},
      {ip->setting_audio_in, TEZ_CTL_INPUT_SELECT},   {ip->setting_video_in, TEZ_CTL_VIDEO_PORT},
      {ip->setting_video_format, TEZ_CTL_VIDEO_FORMAT_NTSC},
      {ip->setting_audio_ec, TEZ_CTL_ECHO_CANCELLATION},
  };
  for (const Shown& s : shown) xv_set(s.item, PANEL_VALUE, get_vcx_value(hctl, s.row), NULL);
  show_status(get_active(hctl));
}

// --- callbacks ---------------------------------------------------------

void set_aud_vol(Panel_item, int value, Event*) {
  // One slider drives both channels, so the value is written to two rows, left first as in the
  // command-line option -ov and its neighbours.
  set_row(TEZ_CTL_VOLUME_LEFT, value);
  set_row(TEZ_CTL_VOLUME_RIGHT, value);
}
void set_aud_gain(Panel_item, int value, Event*) {
  set_row(TEZ_CTL_GAIN_LEFT, value);
  set_row(TEZ_CTL_GAIN_RIGHT, value);
}
// This callback and the one-line ones below pass the item's value on unchanged; holding it to the
// row's range is left to the control layer. Picking SVideo, for example, calls set_video_input
// with 1 and stores 1 in TEZ_CTL_VIDEO_PORT.
void set_aud_mix(Panel_item, int value, Event*) { set_row(TEZ_CTL_MIXING, value); }
void set_audio_in(Panel_item, int value, Event*) { set_row(TEZ_CTL_INPUT_SELECT, value); }
void set_brightness(Panel_item, int value, Event*) { set_row(TEZ_CTL_BRIGHTNESS, value); }
void set_contrast(Panel_item, int value, Event*) { set_row(TEZ_CTL_CONTRAST, value); }
void set_hue(Panel_item, int value, Event*) { set_row(TEZ_CTL_HUE, value); }
void set_gainu(Panel_item, int value, Event*) { set_row(TEZ_CTL_GAIN_U, value); }
void set_gainv(Panel_item, int value, Event*) { set_row(TEZ_CTL_GAIN_V, value); }
void set_video_input(Panel_item, int value, Event*) { set_row(TEZ_CTL_VIDEO_PORT, value); }
void set_video_format(Panel_item, int value, Event*) { set_row(TEZ_CTL_VIDEO_FORMAT_NTSC, value); }
void set_video_output(Panel_item, int value, Event*) { set_row(TEZ_CTL_VIDEO_OUT_BT, value); }

// The second parameter is unsigned here, unlike in the other callbacks, because XView hands a
// check box's procedure a bit mask instead of a position.
void set_audio_ec(Panel_item item, unsigned int, Event*) {
  // The box's own state counts, not the bit set handed in.
  int checked = (static_cast<int>(xv_get(item, PANEL_VALUE)) & 1) ? 1 : 0;
  set_row(TEZ_CTL_ECHO_CANCELLATION, checked);
}

// Turns the number in the field into a scanned board and switches the panel to it. Numbers between
// boards are skipped in the direction of the change: with boards 0 and 3 and the field last
// settled on 0, entering 1 walks 1, 2, 3 and selects 3; stepping down from 3 to 2 walks 2, 1, 0
// and selects 0.
Panel_setting set_device_number(Panel_item item, Event* event) {
  int v = static_cast<int>(xv_get(item, PANEL_VALUE));
  // With an empty scan list there is nothing to check against, and the number is taken as it
  // stands.
  if (num_devices > 0) {
    // The list is in directory order, so both ends have to be searched for; its first entry need
    // not be the lowest board.
    int lowest = devices_nums[0], highest = devices_nums[0];
    for (int i = 1; i < num_devices && i < TEZ_CTL_MAX_DEVICES; ++i) {
      if (devices_nums[i] < lowest) lowest = devices_nums[i];
      if (devices_nums[i] > highest) highest = devices_nums[i];
    }
    // The direction is measured from the number settled on last time, not from the lowest board;
    // an unchanged number counts as downwards.
    int step = v > prev_num ? 1 : -1;
    // The field's range keeps v between the lowest and the highest board,
    // so the walk ends on a scanned board; the bound only guards the walk.
    for (int guard = 0; !is_scanned(v) && guard <= TEZ_CTL_MAX_DEVICES * 2; ++guard) {
      // Both ends are scanned boards, so holding v to them makes the loop stop there at the latest
      // instead of walking out of the range.
      v += step;
      if (v > highest) v = highest;
      if (v < lowest) v = lowest;
    }
    if (!is_scanned(v)) v = lowest;
  }
  // The settled number is kept, not the typed one, so that the next change gets its direction from
  // a real board.
  prev_num = v;
  // Written back because the walk may have moved away from what the user entered.
  xv_set(item, PANEL_VALUE, v, NULL);
  cur_device_num = v;
  // The layer must be on the new board before set_values reads from it; otherwise the items would
  // show the former board's values.
  reopen_layer(v);
  set_values();
  // XView's standard text procedure decides from the event what the field does next, such as
  // moving on to another item, and its answer is passed back.
  return panel_text_notify(item, event);
}

// Asks for the state anew and touches only the status line; the sliders and choices keep what they
// show.
void button_query_active(Panel_item, Event*) { show_status(get_active(hctl)); }

// Closes and reopens the layer for the board in use and then reloads the items. The board comes
// from cur_device_num, so a number typed into the field counts only after set_device_number has
// accepted it.
void set_update(Panel_item, Event*) {
  reopen_layer(cur_device_num);
  set_values();
  show_status(get_active(hctl));
}

// The defaults come from the control layer, not from the start values in the creation functions,
// so the items have to be reloaded afterwards.
void set_defaults(Panel_item, Event*) {
  set_vcx_defaults(hctl);
  set_values();
}

// The layer changes its rows first; set_values then brings the items to the restored values.
void set_restore(Panel_item, Event*) {
  set_vcx_restore(hctl);
  set_values();
}

// The pressed button belongs to the frame being destroyed, hence the safe form, which puts the
// destruction off until it can be done. hctl is not closed here: once the frame is gone
// xv_main_loop returns, and tez_ctl_main closes the handle.
void set_exit(Panel_item, Event*) {
  if (Wembactl_base_win != nullptr) xv_destroy_safe(Wembactl_base_win->base_win);
}
