// The program itself: start-up order, the two-second call timer that drives
// the call on the GUI thread, the status refresh, and the end.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

#include <new>
#include <string>
#include <vector>

#include <xview/frame.h>
#include <xview/notice.h>

#include "tez_conf.h"
#include "tez_conf_app.h"
#include "tez_conf_ui.h"
#include "tez_network.h"
#include "tez_options.h"

namespace {

void show(Xv_opaque o, bool on) { xv_set(o, XV_SHOW, on ? TRUE : FALSE, NULL); }
// PANEL_INACTIVE is the negative of on, so the two constants stand the other way round from those
// in show.
void active(Xv_opaque o, bool on) { xv_set(o, PANEL_INACTIVE, on ? FALSE : TRUE, NULL); }
void footer(const char* text) { xv_set(Tez_conf_main_window->main_window, FRAME_LEFT_FOOTER, text, NULL); }
void open_main_window() { xv_set(Tez_conf_main_window->main_window, FRAME_CLOSED, FALSE, XV_SHOW, TRUE, NULL); }
void set_text(Xv_opaque field, const std::string& s) { xv_set(field, PANEL_VALUE, s.c_str(), NULL); }

// Only the address of this variable matters: the notifier tells its clients apart by it, so
// setting the timer and cancelling it must pass the same one.
int timer_client;

// Turns the last calling message into the texts of the join window. If the message does not
// unpack, the fields keep what they held before.
void fill_join_popup() {
  CallOffer o;
  if (!tez_unpack_calling(conf->lastOffer(), kCallingSize, &o)) return;
  TezOfferText t = tez_offer_text(o);
  tez_conf_join_popup_objects* j = Tez_conf_join_popup;
  set_text(j->join_userhost_tf, t.caller);
  set_text(j->join_audio_type_tf, t.audio_type);
  set_text(j->join_audio_channels_tf, t.audio_channels);
  set_text(j->join_audio_samples_tf, t.audio_rate);
  set_text(j->join_video_type_tf, t.video_type);
  set_text(j->join_video_size_tf, t.video_size);
  set_text(j->join_video_framerate_tf, t.video_fps);
}

void refresh_status() {
  tez_conf_status_popup_objects* s = Tez_conf_status_popup;
  TezVideo* v = conf->video();
  TezAudio* a = conf->audio();
  TezNetwork* n = conf->network();
  set_text(s->status_vt_br_textfield, v->getStatus(VIDEO_TX_BITRATE));
  set_text(s->status_vr_br_textfield, v->getStatus(VIDEO_RX_BITRATE));
  set_text(s->status_vt_fr_textfield, v->getStatus(VIDEO_TX_FRAMERATE));
  set_text(s->status_vr_fr_textfield, v->getStatus(VIDEO_RX_FRAMERATE));
  set_text(s->status_at_br_textfield, a->getStatus(AUDIO_TX_BITRATE));
  set_text(s->status_ar_br_textfield, a->getStatus(AUDIO_RX_BITRATE));
  set_text(s->status_nt_vp_textfield, n->getStatus(NET_VIDEO_SENT));
  set_text(s->status_nr_vp_textfield, n->getStatus(NET_VIDEO_RECEIVED));
  set_text(s->status_nt_ap_textfield, n->getStatus(NET_AUDIO_SENT));
  set_text(s->status_nr_ap_textfield, n->getStatus(NET_AUDIO_RECEIVED));
  set_text(s->status_n_vd_textfield, n->getStatus(NET_VIDEO_DROPPED));
  set_text(s->status_n_ad_textfield, n->getStatus(NET_AUDIO_DROPPED));
}

// Without the board's program files or its control database a call would
// open with no pictures and no sound: the program says what is missing and
// which settings it reads, in a notice and on stderr, and ends.
void check_install() {
  const std::string missing = tez_conf_missing_install(dev_name);
  if (missing.empty()) return;
  fputs(missing.c_str(), stderr);
  tez_conf_settings_usage(stderr);
  std::vector<std::string> lines;
  // Each line in missing has to end in a newline. For "a\nb\n" the loop cuts at 1 and 3 and stops
  // at 4; without a last newline find gives npos, npos + 1 wraps to 0, and the loop starts over.
  for (size_t at = 0; at < missing.size();) {
    size_t nl = missing.find('\n', at);
    lines.push_back(missing.substr(at, nl - at));
    at = nl + 1;
  }
  const char* advice = "Set TEZHOME and TEZDBMHOME (see the README) and start again.";
  // The argument list of notice_prompt is fixed when compiled, so one line and two lines need a
  // call each. A third line would reach stderr but not the notice.
  if (lines.size() == 1)
    notice_prompt(XV_NULL, nullptr, NOTICE_MESSAGE_STRINGS, lines[0].c_str(), advice, NULL, NOTICE_BUTTON_YES,
                  "Quit", NULL);
  else
    notice_prompt(XV_NULL, nullptr, NOTICE_MESSAGE_STRINGS, lines[0].c_str(), lines[1].c_str(), advice, NULL,
                  NOTICE_BUTTON_YES, "Quit", NULL);
  exit(1);
}

}  // namespace

// Puts the main window back to idle. Call and Hangup lie at the same spot, so one is hidden before
// the other is shown.
void timeout_common() {
  tez_conf_main_window_objects* m = Tez_conf_main_window;
  footer("Hanging Up");
  active(m->setup_b, true);
  open_main_window();
  show(m->hangup_b, false);
  active(m->hangup_b, false);
  active(Tez_conf_avpanel_popup->avpanel_vid_outputsel_setting, true);
  show(m->call_b, true);
  active(m->call_b, true);
  footer("");
}

namespace {

// What the call timer does with one result of checkControl.
void react(int result) {
  tez_conf_main_window_objects* m = Tez_conf_main_window;
  switch (result) {
    case 1:
      fill_join_popup();
      show(Tez_conf_join_popup->join_popup, true);
      break;
    case 3: {
      footer("Call Timed Out");
      show(Tez_conf_join_popup->join_popup, false);
      // The state is read before callTimedout runs and decides what is shown: loopback or the
      // calling side gets the timeout window, the called side gets its buttons back, and any other
      // state gets neither.
      int st = conf->state();
      if (conf->loopback() || st == CONF_CALLING)
        show(Tez_conf_call_timeout_popup->call_timeout_popup, true);
      else if (st == CONF_RECEIVED_CALL)
        timeout_common();
      conf->callTimedout();
      break;
    }
    case 4:
      footer("In Conference");
      conf->callAccepted();
      break;
    // Takes the steps of timeout_common, also releases the picture size settings of the three
    // codecs, and then closes this end with hangup.
    case 5:
      footer("Far End Hanging Up");
      active(m->setup_b, true);
      open_main_window();
      show(m->hangup_b, false);
      active(m->hangup_b, false);
      active(Tez_conf_avpanel_popup->avpanel_vid_outputsel_setting, true);
      show(m->call_b, true);
      active(m->call_b, true);
      active(Tez_conf_h261_popup->h261_cif_setting, true);
      active(Tez_conf_cellb_popup->cellb_cif_setting, true);
      active(Tez_conf_jpeg_popup->jpeg_cif_setting, true);
      conf->hangup();
      footer("");
      break;
    default:
      break;
  }
}

// Every control message waiting is taken at each tick, in the order they
// came (one a tick let a stream of junk keep the peer's HANGUP waiting for
// good). The next message of a burst is waited for briefly, as the network
// thread refills the ring's two slots; a flood is cut off after a bounded
// number or time, for the windows' sake.
constexpr int kMessagesPerTick = 200;
constexpr unsigned kNextMessageMs = 20;
constexpr double kTickSeconds = 0.3;

}  // namespace

// What the call timer tells the user of the call's media (checkMedia).
void react_media(int result) {
  // Results 6, 7 and 8 are reported in the footer and on stderr; any other result leaves the last
  // footer text standing.
  switch (result) {
    case 6:
      fprintf(stderr, "tez_conf: the board stopped in the middle of the call; its sound and pictures "
                      "are started again\n");
      footer("Board stopped: restarting sound and pictures");
      break;
    case 7:
      fprintf(stderr, "tez_conf: the board runs again\n");
      footer("In Conference");
      break;
    case 8:
      fprintf(stderr, "tez_conf: the board does not run again; the call goes on without this end's "
                      "sound and pictures\n");
      footer("Board stopped: no sound or pictures from here");
      break;
    default:
      break;
  }
}

// One tick: media first, then the control messages, then the status window. Without a TezConf
// there is nothing to do.
Notify_value control_func(Notify_client, int) {
  if (!conf) return NOTIFY_DONE;
  react_media(conf->checkMedia());
  bool took = false;
  const double until = tez_msec_time() + kTickSeconds;
  // The first pass ignores the time limit and does not wait, so a tick looks for at least one
  // message. The limit is tested between messages, so a tick can overrun it by one wait and one
  // reaction.
  for (int n = 0; n < kMessagesPerTick && conf && (n == 0 || tez_msec_time() < until); n++) {
    // react comes before the test of took, so a result that arrives without a message is handled
    // too.
    react(conf->checkControl(&took, n == 0 ? 0 : kNextMessageMs));
    if (!took) break;
  }
  if (xv_get(Tez_conf_status_popup->status_popup, XV_SHOW)) refresh_status();
  return NOTIFY_DONE;
}

void tez_conf_start(int argc, char** argv) {
  // xv_init takes the toolkit's own options out of argc and argv, so the program's parser must
  // come after it.
  xv_init(XV_INIT_ARGC_PTR_ARGV, &argc, argv, NULL);
  // The windows' objects are tagged with their record under this key, so it has to exist before
  // the first window is made.
  INSTANCE = xv_unique_key();
  TezConfOptions opt;
  // A command line the program cannot take is a failure (status 1).
  if (!tez_conf_parse_options(argc, argv, &opt)) exit(1);
  tez_conf_apply_options(opt);
  check_install();

  Tez_conf_main_window = tez_conf_main_window_objects_initialize(nullptr, XV_NULL);
  if (!Tez_conf_main_window) {
    fprintf(stderr, "could not create the main window\n");
    exit(1);
  }
  // The main frame owns all the pop-ups, which is why it is made and tested first.
  Xv_opaque owner = Tez_conf_main_window->main_window;
  Tez_conf_setup_popup = tez_conf_setup_popup_objects_initialize(nullptr, owner);
  Tez_conf_audio_popup = tez_conf_audio_popup_objects_initialize(nullptr, owner);
  Tez_conf_cellb_popup = tez_conf_cellb_popup_objects_initialize(nullptr, owner);
  Tez_conf_avpanel_popup = tez_conf_avpanel_popup_objects_initialize(nullptr, owner);
  Tez_conf_address_popup = tez_conf_address_popup_objects_initialize(nullptr, owner);
  Tez_conf_h261_popup = tez_conf_h261_popup_objects_initialize(nullptr, owner);
  Tez_conf_status_popup = tez_conf_status_popup_objects_initialize(nullptr, owner);
  Tez_conf_join_popup = tez_conf_join_popup_objects_initialize(nullptr, owner);
  Tez_conf_call_timeout_popup = tez_conf_call_timeout_popup_objects_initialize(nullptr, owner);
  Tez_conf_jpeg_popup = tez_conf_jpeg_popup_objects_initialize(nullptr, owner);
  if (!Tez_conf_setup_popup || !Tez_conf_audio_popup || !Tez_conf_cellb_popup || !Tez_conf_avpanel_popup ||
      !Tez_conf_address_popup || !Tez_conf_h261_popup || !Tez_conf_status_popup || !Tez_conf_join_popup ||
      !Tez_conf_call_timeout_popup || !Tez_conf_jpeg_popup) {
    fprintf(stderr, "could not create the windows\n");
    exit(1);
  }
  // The board's video output is never chosen from here.
  show(Tez_conf_avpanel_popup->avpanel_vid_outputsel_setting, false);

  // nothrow turns a failed allocation into null for the test below. From here on the object is
  // reached through conf, not through c.
  TezConf* c = new (std::nothrow) TezConf();
  if (!c) {
    fprintf(stderr, "could not create TezConf\n");
    exit(1);
  }
  // A peer given at the start goes into both the text field and the network object. Call is
  // created inactive, so it is released here.
  if (opt.peer[0]) {
    xv_set(Tez_conf_main_window->main_user_tf, PANEL_VALUE, opt.peer, NULL);
    conf->network()->setUserHost(opt.peer);
    active(Tez_conf_main_window->call_b, true);
  }
  struct itimerval t;
  // it_interval repeats it_value: the first tick comes after 2 seconds and the rest follow 2
  // seconds apart.
  t.it_value.tv_sec = 2;
  t.it_value.tv_usec = 0;
  t.it_interval = t.it_value;
  notify_set_itimer_func(Notify_client(&timer_client), Notify_func(control_func), ITIMER_REAL, &t, nullptr);
}

// The timer goes first, so that no tick runs control_func on a call that is being taken down; the
// window records go last, because the timer function reads them.
void tez_conf_finish() {
  notify_set_itimer_func(Notify_client(&timer_client), NOTIFY_FUNC_NULL, ITIMER_REAL, nullptr, nullptr);
  if (conf) {
    conf->network()->stopReceive(4);
    conf->hangup();
    delete conf;
  }
  tez_conf_objects_free();
}

int tez_conf_main(int argc, char** argv) {
  tez_conf_start(argc, argv);
  // xv_main_loop returns once the main frame is destroyed; the timer is then cancelled before the
  // program's exit path runs.
  xv_main_loop(Tez_conf_main_window->main_window);
  notify_set_itimer_func(Notify_client(&timer_client), NOTIFY_FUNC_NULL, ITIMER_REAL, nullptr, nullptr);
  tez_conf_exit(0);
  return 0;
}
