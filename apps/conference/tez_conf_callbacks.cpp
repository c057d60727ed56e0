// Callbacks of the conferencing program's windows: they store the user's
// choices in the video and audio objects (the running threads pick them
// up), start and end calls through the call object, run the address book
// and keep the main window's buttons and footer in step with the call.
// All run on the GUI thread.
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include <xview/frame.h>

#include "tez_addrbook.h"
#include "tez_conf.h"
#include "tez_conf_ui.h"
#include "tez_network.h"
#include "tez_options.h"
#include "tez_window.h"

namespace {

void show(Xv_opaque o, bool on) { xv_set(o, XV_SHOW, on ? TRUE : FALSE, NULL); }
// The toolkit's attribute says inactive, so the flag is turned round: on = true sets
// PANEL_INACTIVE to FALSE and the item takes input again.
void active(Xv_opaque o, bool on) { xv_set(o, PANEL_INACTIVE, on ? FALSE : TRUE, NULL); }
void footer(const char* text) { xv_set(Tez_conf_main_window->main_window, FRAME_LEFT_FOOTER, text, NULL); }
// The pin goes in together with showing the frame, because a command frame whose pin is out is
// dismissed by the toolkit after a button in it is used.
void pin_and_show(Xv_opaque frame) { xv_set(frame, FRAME_CMD_PUSHPIN_IN, TRUE, XV_SHOW, TRUE, NULL); }
void unpin_and_hide(Xv_opaque frame) { xv_set(frame, FRAME_CMD_PUSHPIN_IN, FALSE, XV_SHOW, FALSE, NULL); }
void open_main_window() { xv_set(Tez_conf_main_window->main_window, FRAME_CLOSED, FALSE, XV_SHOW, TRUE, NULL); }

// call() puts the frame size into its offer, so the size choices are locked by in_call_look() and
// come back only with idle_look().
void size_settings_active(bool on) {
  active(Tez_conf_h261_popup->h261_cif_setting, on);
  active(Tez_conf_cellb_popup->cellb_cif_setting, on);
  active(Tez_conf_jpeg_popup->jpeg_cif_setting, on);
}

// Shared by placing and accepting a call. Call and Hang Up trade places, and whatever could change
// the agreed formats is closed or greyed out; the audio/video panel and the status pop-up stay
// open for use during the call. idle_look() gives the buttons and settings back but does not
// reopen the pop-ups closed here.
void in_call_look() {
  tez_conf_main_window_objects* m = Tez_conf_main_window;
  active(m->setup_b, false);
  show(m->call_b, false);
  active(m->call_b, false);
  show(m->hangup_b, true);
  active(m->hangup_b, true);
  for (Xv_opaque p : {Tez_conf_setup_popup->setup_popup, Tez_conf_audio_popup->audio_popup,
                      Tez_conf_cellb_popup->cellb_popup, Tez_conf_h261_popup->h261_popup,
                      Tez_conf_jpeg_popup->jpeg_popup})
    unpin_and_hide(p);
  size_settings_active(false);
  active(Tez_conf_avpanel_popup->avpanel_vid_outputsel_setting, false);
}

void idle_look() {
  tez_conf_main_window_objects* m = Tez_conf_main_window;
  show(m->call_b, true);
  active(m->call_b, true);
  show(m->hangup_b, false);
  active(m->hangup_b, false);
  active(m->setup_b, true);
  active(Tez_conf_avpanel_popup->avpanel_vid_outputsel_setting, true);
  size_settings_active(true);
  footer("");
}

// The pop-up of a video codec, or none.
Xv_opaque codec_popup(int type) {
  switch (type) {
    case VID_H261: return Tez_conf_h261_popup->h261_popup;
    case VID_CELLB: return Tez_conf_cellb_popup->cellb_popup;
    case VID_JPEG: return Tez_conf_jpeg_popup->jpeg_popup;
    // VID_NONE ends up here too. Callers that show the result must test it for XV_NULL first.
    default: return XV_NULL;
  }
}

// The toolkit runs a menu item's generate procedure several times, around display as well as for
// the choice itself. Acting on MENU_NOTIFY alone makes one choice act once.
bool notify_step(Menu_generate op) { return op == MENU_NOTIFY; }

// The views of a call open beside the main window (where it is now).
void record_main_window_place() {
  Xv_opaque f = Tez_conf_main_window->main_window;
  Display* d = reinterpret_cast<Display*>(xv_get(f, XV_DISPLAY));
  Window w = Window(xv_get(f, XV_XID));
  XWindowAttributes wa;
  // XGetWindowAttributes returns 0 on failure; the function then leaves without recording, so the
  // place set by an earlier call stays in force.
  if (!d || !w || !XGetWindowAttributes(d, w, &wa)) return;
  int x = 0, y = 0;
  Window child;
  // The x and y in wa are relative to the parent window, which under most window managers is their
  // own border frame. Translating the window's corner (0, 0) to the root window gives its real
  // place on the screen; only the width and height are taken from wa.
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  tezconf::set_main_window_place(x, y, wa.width, wa.height);
}

}  // namespace

// ---- main window ----

void tez_conf_main_window_setup_b_notify_callback(Panel_item, Event*) {
  // This shows the Call button without changing whether it is active. set_address(), the address
  // book's Done button and idle_look() are what activate it.
  show(Tez_conf_main_window->call_b, true);
  active(Tez_conf_main_window->hangup_b, false);
  pin_and_show(Tez_conf_setup_popup->setup_popup);
}

// The window is opened before its place is recorded, and the place is recorded before call()
// starts anything. call() itself only places the call: it sets CONF_CALLING, hands over the offer
// and returns, and the answer is picked up later by checkControl().
void tez_conf_main_window_call_b_notify_callback(Panel_item, Event*) {
  open_main_window();
  footer("Calling");
  in_call_look();
  record_main_window_place();
  conf->call();
}

void tez_conf_main_window_hangup_b_notify_callback(Panel_item, Event*) {
  footer("Hanging Up");
  open_main_window();
  idle_look();
  // This can hold up the GUI thread: in a running call hangup() sends three HANGUPs 30 ms apart
  // and then waits up to 10 seconds for them to go out. The buttons have therefore been switched
  // before it is called.
  conf->hangup();
  footer("");
}

void tez_conf_main_window_address_b_notify_callback(Panel_item, Event*) {
  pin_and_show(Tez_conf_address_popup->address_popup);
}

void tez_conf_main_window_av_panel_button_notify_callback(Panel_item, Event*) {
  pin_and_show(Tez_conf_avpanel_popup->avpanel_popup);
}

Panel_setting set_address(Panel_item item, Event* event) {
  // A call in progress keeps its peer; the typed address is for the next one.
  if (conf->state() == CONF_IDLE) {
    conf->network()->setUserHost(reinterpret_cast<const char*>(xv_get(item, PANEL_VALUE)));
    active(Tez_conf_main_window->call_b, true);
  }
  // The toolkit's standard text procedure decides what the key that was typed does, so its result
  // is passed on unchanged.
  return panel_text_notify(item, event);
}

Menu_item show_local_video(Menu_item item, Menu_generate op) {
  if (notify_step(op)) conf->video()->show_local = 1;
  return item;
}

Menu_item show_far_video(Menu_item item, Menu_generate op) {
  if (notify_step(op)) conf->video()->show_far = 1;
  return item;
}

namespace {
// Set once the heights have been read. status_set_select() resizes the sections and the pop-up, so
// the first reading is kept as the measure for every later layout, whichever callback made it.
bool heights_recorded = false;
// The sections are in the order video, audio, network, the same order as the bits that
// status_set_select() receives.
int controls_height, section_height[3];

void record_status_heights() {
  if (heights_recorded) return;
  heights_recorded = true;
  tez_conf_status_popup_objects* s = Tez_conf_status_popup;
  controls_height = int(xv_get(s->status_controls, XV_HEIGHT));
  section_height[0] = int(xv_get(s->status_video_controls, XV_HEIGHT));
  section_height[1] = int(xv_get(s->status_audio_controls, XV_HEIGHT));
  section_height[2] = int(xv_get(s->status_network_controls, XV_HEIGHT));
}
}  // namespace

Menu_item tez_conf_view_m_item2_callback(Menu_item item, Menu_generate op) {
  if (!notify_step(op)) return item;
  record_status_heights();
  pin_and_show(Tez_conf_status_popup->status_popup);
  return item;
}

// ---- setup pop-up ----

void set_video_format(Panel_item, int value, Event*) {
  // Only the pop-ups of the other codecs are hidden; one already open for the chosen codec stays.
  // For VID_NONE keep is XV_NULL, which matches none of the three, so all of them are hidden.
  Xv_opaque keep = codec_popup(value);
  for (int t : {VID_H261, VID_CELLB, VID_JPEG})
    if (codec_popup(t) != keep) show(codec_popup(t), false);
  conf->video()->setFormat(value);
  // With no video the picture controls and the codec properties button have nothing to act on and
  // are greyed out.
  bool on = value != VID_NONE;
  tez_conf_avpanel_popup_objects* a = Tez_conf_avpanel_popup;
  for (Xv_opaque o : {a->avpanel_vid_inputsel_setting, a->avpanel_brightness_slider, a->avpanel_contrast_slider,
                      a->avpanel_hue_slider, a->avpanel_gainu_slider, a->avpanel_gainv_slider,
                      a->avpanel_codecprops_button})
    active(o, on);
}

void setup_show_video_props(Panel_item, Event*) {
  Xv_opaque p = codec_popup(conf->video()->type);
  if (p) show(p, true);
}

void set_audio_format(Panel_item, int value, Event*) {
  tez_conf_audio_popup_objects* au = Tez_conf_audio_popup;
  if (value == AUDIO_NONE) {
    show(au->audio_popup, false);
  } else {
    // Channels and sampling rate cannot be chosen for G728. For AUDIO_NONE the two settings are
    // left as they are, since their pop-up has just been hidden.
    bool rates = value != AUDIO_G728;
    active(au->audio_channels_setting, rates);
    active(au->audio_sampling_rate_setting, rates);
  }
  conf->audio()->type = value;
  bool on = value != AUDIO_NONE;
  tez_conf_avpanel_popup_objects* a = Tez_conf_avpanel_popup;
  for (Xv_opaque o : {a->audio_volume_slider, a->audio_gain_slider, a->audio_monitor_slider,
                      a->avpanel_aud_inputsel_setting, a->audio_output_enable_setting,
                      a->audio_input_enable_setting})
    active(o, on);
}

void tez_conf_setup_popup_audio_properties_b_notify_callback(Panel_item, Event*) {
  show(Tez_conf_audio_popup->audio_popup, true);
}

// The audio and codec pop-ups are opened from the setup choices, so they close along with it.
void tez_conf_setup_popup_setup_close_button_notify_callback(Panel_item, Event*) {
  unpin_and_hide(Tez_conf_setup_popup->setup_popup);
  show(Tez_conf_audio_popup->audio_popup, false);
  show(Tez_conf_cellb_popup->cellb_popup, false);
  show(Tez_conf_h261_popup->h261_popup, false);
  show(Tez_conf_jpeg_popup->jpeg_popup, false);
}

// ---- value settings ----

void audio_set_channels(Panel_item, int value, Event*) { conf->audio()->channels = value; }
// The value is an index into AudioSampleRateStr, not a frequency: 2 means 16 KHz. It goes into the
// call offer as it is, where tez_offer_valid() accepts 0 to 4.
void audio_set_samplerate(Panel_item, int value, Event*) { conf->audio()->rate = value; }
// The toggle hands over a bit mask of its choices, and bit 0 is the only one used. The other
// on/off settings below are read the same way.
void audio_set_aes(Panel_item, unsigned int value, Event*) { conf->audio()->aes = value & 1; }
// An index into VideoSizeStr: 0 is CIF and 1 is QCIF. The peer refuses an offer with any other
// size while video is on.
void cellb_set_videosize(Panel_item, int value, Event*) { conf->video()->cellb_size = value; }
// Frames per second, sent in the offer when this codec is chosen; tez_offer_valid() at the far end
// takes 1 to 30 only.
void cellb_set_framerate(Panel_item, int value, Event*) { conf->video()->cellb_fps = value; }
void h261_set_videosize(Panel_item, int value, Event*) { conf->video()->h261_size = value; }
void h261_set_pip(Panel_item, unsigned int value, Event*) { conf->video()->h261_pip = value & 1; }
void h261_set_bitrate(Panel_item, int value, Event*) { conf->video()->h261_bitrate = value; }
void h261_set_maxquant(Panel_item, int value, Event*) { conf->video()->h261_maxquant = value; }
void h261_set_framerate(Panel_item, int value, Event*) { conf->video()->h261_fps = value; }
void h261_set_refresh(Panel_item, int value, Event*) { conf->video()->h261_refresh = value; }
void jpeg_set_videosize(Panel_item, int value, Event*) { conf->video()->jpeg_size = value; }
void jpeg_set_framerate(Panel_item, int value, Event*) { conf->video()->jpeg_fps = value; }
void jpeg_set_quality(Panel_item, int value, Event*) { conf->video()->jpeg_quality = value; }
void audio_set_voloutput(Panel_item, int value, Event*) { conf->audio()->vol_output = value; }
void audio_set_volinput(Panel_item, int value, Event*) { conf->audio()->vol_input = value; }
void audio_set_volmonitor(Panel_item, int value, Event*) { conf->audio()->vol_monitor = value; }
void audio_set_inputselect(Panel_item, int value, Event*) { conf->audio()->port = value; }
void video_set_inputselect(Panel_item, int value, Event*) { conf->video()->port = value; }
void video_set_brightness(Panel_item, int value, Event*) { conf->video()->brightness = value; }
void video_set_contrast(Panel_item, int value, Event*) { conf->video()->contrast = value; }
void video_set_hue(Panel_item, int value, Event*) { conf->video()->hue = value; }
void video_set_gainu(Panel_item, int value, Event*) { conf->video()->gain_u = value; }
void video_set_gainv(Panel_item, int value, Event*) { conf->video()->gain_v = value; }
void video_set_outputselect(Panel_item, int value, Event*) { conf->video()->output_select = value; }
void set_audio_output_enable(Panel_item, unsigned int value, Event*) { conf->audio()->output_enable = value & 1; }
void set_audio_input_enable(Panel_item, unsigned int value, Event*) { conf->audio()->input_enable = value & 1; }

// ---- other pop-up buttons ----

void tez_conf_audio_popup_audio_close_button_notify_callback(Panel_item, Event*) {
  show(Tez_conf_audio_popup->audio_popup, false);
}
void tez_conf_cellb_popup_cellb_close_button_notify_callback(Panel_item, Event*) {
  show(Tez_conf_cellb_popup->cellb_popup, false);
}
void tez_conf_h261_popup_h261_close_button_notify_callback(Panel_item, Event*) {
  show(Tez_conf_h261_popup->h261_popup, false);
}
void tez_conf_jpeg_popup_jpeg_close_button_notify_callback(Panel_item, Event*) {
  show(Tez_conf_jpeg_popup->jpeg_popup, false);
}
void tez_conf_avpanel_popup_avpanel_close_button_notify_callback(Panel_item, Event*) {
  unpin_and_hide(Tez_conf_avpanel_popup->avpanel_popup);
}

void bringup_codec_properties(Panel_item, Event*) {
  Xv_opaque p = codec_popup(conf->video()->type);
  if (p) show(p, true);
}

// Stacks the chosen sections under the controls without gaps and fits the pop-up to them. Bit i of
// value stands for section i. For example, with controls 40 high, sections of 100, 80 and 60 and
// value 5 (video and network), video goes to y = 40, network to y = 140, and the pop-up becomes
// 200 high.
void status_set_select(Panel_item, unsigned int value, Event*) {
  record_status_heights();
  tez_conf_status_popup_objects* s = Tez_conf_status_popup;
  Xv_opaque sections[3] = {s->status_video_controls, s->status_audio_controls, s->status_network_controls};
  int y = controls_height, h = controls_height;
  for (int i = 0; i < 3; i++) {
    // The recorded height is put back first, so that the positions worked out from it fit the
    // section as shown.
    xv_set(sections[i], XV_HEIGHT, section_height[i], NULL);
    if (value & (1u << i)) {
      xv_set(sections[i], XV_Y, y, XV_SHOW, TRUE, NULL);
      y += section_height[i];
      h += section_height[i];
    } else {
      xv_set(sections[i], XV_SHOW, FALSE, NULL);
    }
  }
  xv_set(s->status_popup, XV_HEIGHT, h, NULL);
}

void joing_accept_call(Panel_item, Event*) {
  show(Tez_conf_join_popup->join_popup, false);
  active(Tez_conf_main_window->setup_b, false);
  open_main_window();
  footer("Joining");
  // The whole look is changed before joinAccept(), which sleeps 200 ms on this thread and then
  // starts the media.
  in_call_look();
  record_main_window_place();
  CallOffer o;
  // Until an offer has been taken the stored bytes are all zero; the type word then does not match
  // and the address is left alone.
  if (tez_unpack_calling(conf->lastOffer(), kCallingSize, &o)) {
    // The caller's address as the user saw it in the offer.
    const std::string caller = tez_printable(o.caller);
    // This must come before joinAccept(), which starts transmitting to the network's peer.
    conf->network()->setUserHost(caller.c_str());
    xv_set(Tez_conf_main_window->main_user_tf, PANEL_VALUE, caller.c_str(), NULL);
  }
  conf->joinAccept();
}

void join_deny_call(Panel_item, Event*) {
  show(Tez_conf_join_popup->join_popup, false);
  // No message goes to the caller, whose own call runs into its time-out. Outside a call to
  // oneself the state returns to CONF_IDLE, which lets the next offer in.
  conf->joinDeny();
}

void tez_conf_call_timeout_popup_call_timeout_button_notify_callback(Panel_item, Event*) {
  show(Tez_conf_call_timeout_popup->call_timeout_popup, false);
  timeout_common();
}

// ---- address book ----

namespace {

tez_conf_address_popup_objects* ab() { return Tez_conf_address_popup; }

// The array is static and filled again on each call, so the returned pointer stays usable. Its
// order has to match the values in set_fields().
Xv_opaque* entry_fields() {
  static Xv_opaque f[5];
  f[0] = ab()->ab_firstname_textfield;
  f[1] = ab()->ab_lastname_textfield;
  f[2] = ab()->ab_email_textfield;
  f[3] = ab()->ab_phone_textfield;
  f[4] = ab()->ab_userhost_textfield;
  return f;
}

void set_fields(const char* first, const char* last, const char* email, const char* phone,
                const char* address) {
  const char* v[5] = {first, last, email, phone, address};
  Xv_opaque* f = entry_fields();
  for (int i = 0; i < 5; i++) xv_set(f[i], PANEL_VALUE, v[i], NULL);
}

void ab_relist() {
  Xv_opaque list = ab()->list1;
  int n = int(xv_get(list, PANEL_LIST_NROWS));
  // All rows go and the list is built again from the book, which keeps row numbers and book order
  // in step; entry_at() depends on that.
  if (n > 0) xv_set(list, PANEL_LIST_DELETE_ROWS, 0, n, NULL);
  TezAddrBook* book = conf->addrBook();
  int row = 0;
  for (TezUserNode* u = book->getFirstUser(); u; u = book->getNextUser(u), row++) {
    xv_set(list, PANEL_LIST_INSERT, row, NULL);
    // The text shown is the field the book is sorted by, so a new sort order changes the rows'
    // text as well as their order.
    xv_set(list, PANEL_LIST_STRING, row, u->field(book->sortField()), NULL);
  }
}

// The entry shown in a row: rows follow the list's order, so the row number
// names the entry even when several entries show the same text.
TezUserNode* entry_at(int row) {
  TezAddrBook* book = conf->addrBook();
  TezUserNode* u = book->getFirstUser();
  // Steps through the book from its first entry: row 2 takes two steps. A row past the end runs
  // into null, and a negative row is turned into null by the return.
  for (int i = 0; u && i < row; i++) u = book->getNextUser(u);
  return row >= 0 ? u : nullptr;
}

void ab_show_select(int row) {
  TezUserNode* u = row >= 0 ? entry_at(row) : nullptr;
  if (!u) {
    set_fields("", "", "", "", "");
    return;
  }
  set_fields(u->first, u->last, u->email, u->phone, u->address);
}

// Switches the address book between looking (New and Done shown) and typing a new entry (Add and
// Cancel shown). Sort and Delete are off while typing; ab_delete() would empty the fields being
// filled in.
void typing_mode(bool on) {
  tez_conf_address_popup_objects* a = ab();
  active(a->ab_sort_button, !on);
  active(a->ab_delete_button, !on);
  active(a->ab_new_button, !on);
  show(a->ab_new_button, !on);
  show(a->ab_add_button, on);
  active(a->ab_add_button, on);
  show(a->ab_cancel_button, on);
  active(a->ab_cancel_button, on);
  show(a->ab_done_button, !on);
  active(a->ab_done_button, !on);
  Xv_opaque* f = entry_fields();
  // Outside typing mode the fields only display the selected entry, so text changed there cannot
  // be mistaken for a change to the book.
  for (int i = 0; i < 5; i++) xv_set(f[i], PANEL_READ_ONLY, on ? FALSE : TRUE, NULL);
}

// The string belongs to the panel item, so use it before that field's value is set again.
const char* text_of(Xv_opaque field) { return reinterpret_cast<const char*>(xv_get(field, PANEL_VALUE)); }

void sort_by(_SortType s) {
  conf->addrBook()->sort(s);
  // Without this the rows would keep the old order and entry_at() would pick the wrong entry for a
  // click.
  ab_relist();
}

}  // namespace

Menu_item ab_file_load(Menu_item item, Menu_generate op) {
  if (!notify_step(op)) return item;
  conf->addrBook()->load();
  ab_relist();
  return item;
}

Menu_item ab_file_store(Menu_item item, Menu_generate op) {
  if (notify_step(op)) conf->addrBook()->store();
  return item;
}

Menu ab_sort(Menu menu, Menu_generate) { return menu; }

Menu_item ab_sort_user(Menu_item item, Menu_generate op) {
  if (notify_step(op)) sort_by(SORT_USER);
  return item;
}
Menu_item ab_sort_first(Menu_item item, Menu_generate op) {
  if (notify_step(op)) sort_by(SORT_FIRST);
  return item;
}
Menu_item ab_sort_last(Menu_item item, Menu_generate op) {
  if (notify_step(op)) sort_by(SORT_LAST);
  return item;
}
Menu_item ab_sort_email(Menu_item item, Menu_generate op) {
  if (notify_step(op)) sort_by(SORT_EMAIL);
  return item;
}

// Deselecting empties the fields by way of row -1. Other list operations, such as those for rows
// being deleted, are accepted without any action.
int ab_select(Panel_item, char*, Xv_opaque, Panel_list_op op, Event*, int row) {
  if (op == PANEL_LIST_OP_SELECT)
    ab_show_select(row);
  else if (op == PANEL_LIST_OP_DESELECT)
    ab_show_select(-1);
  return XV_OK;
}

void ab_delete(Panel_item, Event*) {
  // The toolkit gives -1 when no row is selected, and there is nothing to delete then.
  int row = int(xv_get(ab()->list1, PANEL_LIST_FIRST_SELECTED));
  if (row < 0) return;
  TezUserNode* u = entry_at(row);
  if (!u) return;
  conf->addrBook()->remove(u);
  set_fields("", "", "", "", "");
  ab_relist();
}

void ab_new(Panel_item, Event*) {
  typing_mode(true);
  int row = int(xv_get(ab()->list1, PANEL_LIST_FIRST_SELECTED));
  // The old selection is dropped and the fields emptied, so that the new entry starts blank and no
  // row looks as if it were being edited.
  if (row >= 0) xv_set(ab()->list1, PANEL_LIST_SELECT, row, FALSE, NULL);
  set_fields("", "", "", "", "");
}

void ab_add(Panel_item, Event*) {
  // Leaving typing mode makes the fields read-only but keeps their text, which is read just below.
  typing_mode(false);
  tez_conf_address_popup_objects* a = ab();
  conf->addrBook()->add_user(text_of(a->ab_firstname_textfield), text_of(a->ab_lastname_textfield),
                             text_of(a->ab_email_textfield), text_of(a->ab_phone_textfield),
                             text_of(a->ab_userhost_textfield));
  // The whole list is built again, so the new entry appears wherever the book has put it.
  ab_relist();
}

void tez_conf_address_popup_ab_cancel_button_notify_callback(Panel_item, Event*) { typing_mode(false); }

void tez_conf_address_popup_ab_done_button_notify_callback(Panel_item, Event*) {
  unpin_and_hide(ab()->address_popup);
  const char* address = text_of(ab()->ab_userhost_textfield);
  // Setting the value from the program does not run the field's notify procedure, so set_address()
  // is not called and the network is given the address separately below.
  xv_set(Tez_conf_main_window->main_user_tf, PANEL_VALUE, address, NULL);
  active(Tez_conf_main_window->call_b, true);
  // As in set_address(), the network's peer is changed only while no call is placed, offered or
  // running.
  if (conf->state() == CONF_IDLE) conf->network()->setUserHost(address);
}
