// The conference program's windows and callbacks without a display: the
// program is started in this process (in a network namespace of its own,
// so that its fixed ports are free) and its objects are pressed through the
// toolkit's test calls, as a user would.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <xview/frame.h>
#include <xview/xv_test.h>

#include "tez_addrbook.h"
#include "tez_conf.h"
#include "tez_conf_app.h"
#include "tez_conf_ui.h"
#include "tez_network.h"
#include "tez_options.h"

namespace {

bool shown(Xv_opaque o) { return xv_get(o, XV_SHOW) != 0; }
bool inactive(Xv_opaque o) { return xv_get(o, PANEL_INACTIVE) != 0; }
// The toolkit hands back the value as a plain integer that is really a char pointer, so this is
// only for text items. Copying it into a std::string keeps the compared text apart from later
// changes to the item.
std::string text(Xv_opaque o) { return reinterpret_cast<const char*>(xv_get(o, PANEL_VALUE)); }

// A test gets its namespace, directory and a reset toolkit from SetUp, then calls start() itself,
// since the command line differs between tests. The conf object and the Tez_conf_* window
// structures are used only after start(). TearDown undoes it all in the reverse order.
class ConfWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    // Ports 3752-3754 of a namespace of this test's own.
    if (unshare(CLONE_NEWNET) != 0 || system("ip link set lo up > /dev/null 2>&1") != 0)
      GTEST_SKIP() << "network namespaces are not available here (they need root)";
    // Both environment variables and the directory are in place before a test body can call
    // start(). The directory name holds the process id, so parallel runs don't share a book; tests
    // within one process do reuse the name, which is why TearDown removes it.
    setenv("TEZ_XV_HEADLESS", "1", 1);
    dir_ = "/tmp/tez-conf-win-" + std::to_string(getpid());
    std::string mk = "mkdir -p " + dir_;
    ASSERT_EQ(0, system(mk.c_str()));
    setenv("TEZ_CONF_DB", (dir_ + "/book").c_str(), 1);
    xv_test_reset();
  }
  void TearDown() override {
    // Finishing is tied to started_, because a skipped or failed SetUp means that start() never
    // ran and there is no program to end. It comes before the toolkit reset, while the program's
    // windows still exist.
    if (started_) tez_conf_finish();
    xv_test_reset();
    std::string rm = "rm -rf " + dir_;
    if (!dir_.empty() && system(rm.c_str()) != 0) perror("rm");
  }
  // Builds a main()-style argument vector: {"-u", "bob@hostb"} becomes a count of 3 and
  // "tez_conf", "-u", "bob@hostb", null, with the null not counted. The program name is inserted
  // before the pointers are taken, since an insert may move the strings. The pointers are good
  // only until start() returns, because args is destroyed then.
  void start(std::vector<std::string> args) {
    args.insert(args.begin(), "tez_conf");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    tez_conf_start(int(args.size()), argv.data());
    started_ = true;
  }
  // Sends one control message to the program's control port.
  void send_control(const unsigned char* msg, int len) {
    // The datagram is always a whole PacketType, whatever len is; the real length travels in the
    // header and the bytes after the message stay zero. len must not exceed the payload. Nothing
    // is known to have arrived when this returns, so callers follow it with run_until().
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(3754);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    PacketType p;
    memset(&p, 0, sizeof p);
    // frame_ rises with each message, so two offers sent by one test never carry the same frame
    // number.
    tez_put_header(&p, PacketHeader{0x40000000u | 4242, frame_++, 0, uint16_t(len), 0});
    memcpy(p.payload, msg, size_t(len));
    sendto(s, &p, sizeof p, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(s);
  }
  // Runs the loop (and so the two-second call timer) until cond holds, for
  // at most a bound far above the timer's period on a loaded machine.
  template <typename F>
  bool run_until(F cond) {
    // The condition is tested before the loop first runs, so one that already holds returns at
    // once. The steady clock keeps the 60 second bound free of changes to the system time.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!cond() && std::chrono::steady_clock::now() < end) xv_test_run(100);
    // The condition is evaluated once more here, so a change made by the last turn still counts
    // even if the deadline passed during it. It must therefore be free of side effects.
    return cond();
  }

  std::string dir_;
  bool started_ = false;
  // gtest builds a new fixture object for each test, so the numbering restarts at 0 every time.
  uint32_t frame_ = 0;
};

}  // namespace

TEST_F(ConfWindows, StartUpLook) {
  start({"-u", "bob@hostb"});
  tez_conf_main_window_objects* m = Tez_conf_main_window;
  EXPECT_EQ("bob@hostb", text(m->main_user_tf));
  EXPECT_FALSE(inactive(m->call_b));
  EXPECT_FALSE(shown(m->hangup_b));
  // The address given with -u reaches the network object as well as the text field, and host(0) is
  // the part after the "@": "bob@hostb" gives "hostb".
  EXPECT_STREQ("bob@hostb", conf->network()->peerAddress());
  EXPECT_STREQ("hostb", conf->network()->host(0));
  EXPECT_STREQ("Orvane-Duo Conference Application",
               reinterpret_cast<const char*>(xv_get(m->main_window, XV_LABEL)));
  // The board's video output is never offered.
  EXPECT_FALSE(shown(Tez_conf_avpanel_popup->avpanel_vid_outputsel_setting));
  for (Xv_opaque p : {Tez_conf_setup_popup->setup_popup, Tez_conf_audio_popup->audio_popup,
                      Tez_conf_cellb_popup->cellb_popup, Tez_conf_avpanel_popup->avpanel_popup,
                      Tez_conf_address_popup->address_popup, Tez_conf_h261_popup->h261_popup,
                      Tez_conf_status_popup->status_popup, Tez_conf_join_popup->join_popup,
                      Tez_conf_call_timeout_popup->call_timeout_popup, Tez_conf_jpeg_popup->jpeg_popup})
    EXPECT_FALSE(shown(p));
  // The controls start at the media objects' defaults.
  EXPECT_EQ(0, int(xv_get(Tez_conf_setup_popup->video_setting, PANEL_VALUE)));
  EXPECT_EQ(2, int(xv_get(Tez_conf_setup_popup->audio_setting, PANEL_VALUE)));
  EXPECT_EQ(256, int(xv_get(Tez_conf_h261_popup->h261_bitrate_slider, PANEL_VALUE)));
  EXPECT_EQ(30, int(xv_get(Tez_conf_avpanel_popup->audio_gain_slider, PANEL_VALUE)));
  // The value is a bit mask with one bit per section of the status window, so 7 (1 + 2 + 4) means
  // that all three are chosen.
  EXPECT_EQ(7, int(xv_get(Tez_conf_status_popup->status_setting, PANEL_VALUE)));
  EXPECT_EQ(VID_H261, conf->video()->type.load());
  EXPECT_EQ(AUDIO_ULAW, conf->audio()->type.load());
}

// Without -u there is nobody to call, and an inactive button refuses the press instead of running
// its callback. Entering an address through the text field's callback must do two things: activate
// the button and pass the address to the network object.
TEST_F(ConfWindows, WithoutPeerCallIsInactiveUntilAnAddressIsTyped) {
  start({});
  tez_conf_main_window_objects* m = Tez_conf_main_window;
  EXPECT_TRUE(inactive(m->call_b));
  EXPECT_EQ(XV_TEST_REFUSED, xv_test_fire(m->call_b, 0));
  int setting = -1;
  EXPECT_EQ(XV_TEST_FIRED, xv_test_fire_text(m->main_user_tf, "carol@hostc", &setting));
  EXPECT_FALSE(inactive(m->call_b));
  EXPECT_STREQ("carol@hostc", conf->network()->peerAddress());
}

TEST_F(ConfWindows, FormatChoicesEnableTheirControls) {
  start({});
  tez_conf_setup_popup_objects* s = Tez_conf_setup_popup;
  tez_conf_avpanel_popup_objects* a = Tez_conf_avpanel_popup;
  ASSERT_EQ(XV_TEST_FIRED, xv_test_fire(Tez_conf_main_window->setup_b, 0));
  EXPECT_TRUE(shown(s->setup_popup));
  // Opening the window also pushes its pin in, and the Close button at the end of this test has to
  // undo both. A window hidden with its pin still in would fail the last check.
  EXPECT_TRUE(xv_get(s->setup_popup, FRAME_CMD_PUSHPIN_IN));
  // Properties of H.261 open the H.261 window; choosing none closes it.
  ASSERT_EQ(XV_TEST_FIRED, xv_test_fire(s->video_properties_b, 0));
  EXPECT_TRUE(shown(Tez_conf_h261_popup->h261_popup));
  // The H.261 window is open at this point, so this shows that a format change closes the
  // properties window of the format left behind. The same is checked below for JPEG on the change
  // to CellB.
  ASSERT_EQ(XV_TEST_FIRED, xv_test_fire(s->video_setting, VID_NONE));
  EXPECT_FALSE(shown(Tez_conf_h261_popup->h261_popup));
  EXPECT_EQ(VID_NONE, conf->video()->type.load());
  EXPECT_EQ(0, conf->video()->bAudioInitWait.load());
  // With no video, the picture controls, the input choice and the codec button have nothing to act
  // on. They must come back with the next real format, which the brightness slider stands for
  // after JPEG is chosen.
  for (Xv_opaque o : {a->avpanel_vid_inputsel_setting, a->avpanel_brightness_slider, a->avpanel_contrast_slider,
                      a->avpanel_hue_slider, a->avpanel_gainu_slider, a->avpanel_gainv_slider,
                      a->avpanel_codecprops_button})
    EXPECT_TRUE(inactive(o));
  ASSERT_EQ(XV_TEST_FIRED, xv_test_fire(s->video_setting, VID_JPEG));
  EXPECT_FALSE(inactive(a->avpanel_brightness_slider));
  ASSERT_EQ(XV_TEST_FIRED, xv_test_fire(s->video_properties_b, 0));
  EXPECT_TRUE(shown(Tez_conf_jpeg_popup->jpeg_popup));
  ASSERT_EQ(XV_TEST_FIRED, xv_test_fire(s->video_setting, VID_CELLB));
  EXPECT_FALSE(shown(Tez_conf_jpeg_popup->jpeg_popup));

  // G.728 has no channel or rate choice; u-law has them again.
  tez_conf_audio_popup_objects* au = Tez_conf_audio_popup;
  ASSERT_EQ(XV_TEST_FIRED, xv_test_fire(s->audio_properties_b, 0));
  EXPECT_TRUE(shown(au->audio_popup));
  ASSERT_EQ(XV_TEST_FIRED, xv_test_fire(s->audio_setting, AUDIO_G728));
  EXPECT_TRUE(inactive(au->audio_channels_setting));
  EXPECT_TRUE(inactive(au->audio_sampling_rate_setting));
  ASSERT_EQ(XV_TEST_FIRED, xv_test_fire(s->audio_setting, AUDIO_ULAW));
  EXPECT_FALSE(inactive(au->audio_channels_setting));
  EXPECT_FALSE(inactive(au->audio_sampling_rate_setting));
  ASSERT_EQ(XV_TEST_FIRED, xv_test_fire(s->audio_setting, AUDIO_NONE));
  EXPECT_FALSE(shown(au->audio_popup));
  EXPECT_EQ(AUDIO_NONE, conf->audio()->type.load());
  EXPECT_TRUE(inactive(a->audio_volume_slider));
  EXPECT_TRUE(inactive(a->audio_input_enable_setting));
  // Bit 2 of the media mask stands for audio, so choosing no audio has to clear it.
  EXPECT_EQ(0, conf->mediaMask() & 2);

  ASSERT_EQ(XV_TEST_FIRED, xv_test_fire(s->setup_close_button, 0));
  EXPECT_FALSE(shown(s->setup_popup));
  EXPECT_FALSE(xv_get(s->setup_popup, FRAME_CMD_PUSHPIN_IN));
}

// Fires one control per table row and reads the media object's field afterwards. Where value and
// want differ, the row checks a limit: a bit rate of 9999 ends as 768 and one of 10 as 96, a JPEG
// quality of 99 as 80, an audio gain of 300 as 255, a brightness of -200 as -127.
TEST_F(ConfWindows, ValueSettingsReachTheMediaObjects) {
  start({});
  TezVideo* v = conf->video();
  TezAudio* au = conf->audio();
  for (Xv_opaque p : {Tez_conf_h261_popup->h261_popup, Tez_conf_cellb_popup->cellb_popup,
                      Tez_conf_jpeg_popup->jpeg_popup, Tez_conf_audio_popup->audio_popup,
                      Tez_conf_avpanel_popup->avpanel_popup})
    xv_set(p, XV_SHOW, TRUE, NULL);
  // The field is a function, not a value, because it has to be read after the control was fired.
  // It also brings fields of different types, the on/off ones among them, to one int for the
  // comparison.
  struct Case {
    Xv_opaque item;
    int value;
    std::function<int()> field;
    int want;
  } cases[] = {
      {Tez_conf_h261_popup->h261_bitrate_slider, 9999, [&] { return v->h261_bitrate.load(); }, 768},
      {Tez_conf_h261_popup->h261_bitrate_slider, 10, [&] { return v->h261_bitrate.load(); }, 96},
      {Tez_conf_h261_popup->h261_quant_slider, 20, [&] { return v->h261_maxquant.load(); }, 20},
      {Tez_conf_h261_popup->h261_frame_rate_slider, 15, [&] { return v->h261_fps.load(); }, 15},
      {Tez_conf_h261_popup->h261_refresh_slider, 15000, [&] { return v->h261_refresh.load(); }, 15000},
      {Tez_conf_h261_popup->h261_cif_setting, 0, [&] { return v->h261_size.load(); }, 0},
      {Tez_conf_h261_popup->h261_pip_setting, 0, [&] { return int(v->h261_pip.load()); }, 0},
      {Tez_conf_cellb_popup->cellb_frame_rate_slider, 0, [&] { return v->cellb_fps.load(); }, 1},
      {Tez_conf_cellb_popup->cellb_cif_setting, 0, [&] { return v->cellb_size.load(); }, 0},
      {Tez_conf_jpeg_popup->jpeg_quality_slider, 99, [&] { return v->jpeg_quality.load(); }, 80},
      {Tez_conf_jpeg_popup->jpeg_frame_rate_slider, 30, [&] { return v->jpeg_fps.load(); }, 30},
      {Tez_conf_jpeg_popup->jpeg_cif_setting, 0, [&] { return v->jpeg_size.load(); }, 0},
      {Tez_conf_audio_popup->audio_channels_setting, 1, [&] { return au->channels.load(); }, 1},
      {Tez_conf_audio_popup->audio_sampling_rate_setting, 4, [&] { return au->rate.load(); }, 4},
      {Tez_conf_audio_popup->audio_echo_suppress_setting, 0, [&] { return int(au->aes.load()); }, 0},
      {Tez_conf_avpanel_popup->audio_volume_slider, 100, [&] { return au->vol_output.load(); }, 100},
      {Tez_conf_avpanel_popup->audio_gain_slider, 300, [&] { return au->vol_input.load(); }, 255},
      {Tez_conf_avpanel_popup->audio_monitor_slider, 5, [&] { return au->vol_monitor.load(); }, 5},
      {Tez_conf_avpanel_popup->avpanel_aud_inputsel_setting, 1, [&] { return au->port.load(); }, 1},
      {Tez_conf_avpanel_popup->audio_output_enable_setting, 0, [&] { return int(au->output_enable.load()); }, 0},
      {Tez_conf_avpanel_popup->audio_input_enable_setting, 0, [&] { return int(au->input_enable.load()); }, 0},
      {Tez_conf_avpanel_popup->avpanel_vid_inputsel_setting, 0, [&] { return v->port.load(); }, 0},
      {Tez_conf_avpanel_popup->avpanel_brightness_slider, -200, [&] { return v->brightness.load(); }, -127},
      {Tez_conf_avpanel_popup->avpanel_contrast_slider, 300, [&] { return v->contrast.load(); }, 300},
      {Tez_conf_avpanel_popup->avpanel_hue_slider, 12, [&] { return v->hue.load(); }, 12},
      {Tez_conf_avpanel_popup->avpanel_gainu_slider, 600, [&] { return v->gain_u.load(); }, 511},
      {Tez_conf_avpanel_popup->avpanel_gainv_slider, 100, [&] { return v->gain_v.load(); }, 100},
  };
  int i = 0;
  for (Case& c : cases) {
    // The rows run in order on the same program, so each one sees what the earlier ones left. The
    // second bit rate row, for example, starts from 768.
    EXPECT_EQ(XV_TEST_FIRED, xv_test_fire(c.item, c.value)) << i;
    EXPECT_EQ(c.want, c.field()) << "case " << i;
    i++;
  }
  // The offer carries the codec's size and rate.
  EXPECT_EQ(VIDEO_CIF, v->getSize());
  // The rows left three different rates: 15 for H.261, 1 for CellB and 30 for JPEG. Getting 15
  // shows that the rate is taken from the codec in use, which is still H.261 as at start-up.
  EXPECT_EQ(15, v->getFrameRate());
}

// Each offer takes the full way in: packed into a CALLING message, sent as a datagram, picked up
// by the running loop and shown in the join window. Refusing must hide the window and return to
// CONF_IDLE, or the next round's wait would end on the old window.
TEST_F(ConfWindows, IncomingOfferShowsAndCanBeRefused) {
  start({});
  // The offer lists caller, audio type, channels, rate, video type, size and frames per second.
  // Size 0 reads "CIF" and 1 "QCIF". Where a medium is absent its details read "N/A", and so do
  // the channels and rate of G.728.
  struct {
    CallOffer offer;
    const char* want[6];  // audio type, channels, rate, video type, size, rate
  } cases[] = {
      {{"dave@hostd", AUDIO_ULAW, 1, 2, VID_H261, 0, 15}, {"ULAW", "STEREO", "16 KHz", "H261", "CIF", "15 fps"}},
      {{"erin@hoste", AUDIO_G728, 0, 0, VID_NONE, 2, 0}, {"G728", "N/A", "N/A", "VID_NONE", "N/A", "N/A"}},
      {{"finn@hostf", AUDIO_NONE, 0, 0, VID_JPEG, 1, 5}, {"NONE", "N/A", "N/A", "JPEG", "QCIF", "5 fps"}},
  };
  tez_conf_join_popup_objects* j = Tez_conf_join_popup;
  for (auto& c : cases) {
    unsigned char m[kCallingSize];
    tez_pack_calling(c.offer, m);
    send_control(m, kCallingSize);
    ASSERT_TRUE(run_until([&] { return shown(j->join_popup); })) << c.offer.caller;
    EXPECT_EQ(CONF_RECEIVED_CALL, conf->state());
    EXPECT_EQ(c.offer.caller, text(j->join_userhost_tf));
    // These fields stand in the same order as the want array, since the loop below pairs them by
    // index.
    Xv_opaque f[6] = {j->join_audio_type_tf, j->join_audio_channels_tf, j->join_audio_samples_tf,
                      j->join_video_type_tf, j->join_video_size_tf, j->join_video_framerate_tf};
    for (int k = 0; k < 6; k++) EXPECT_EQ(c.want[k], text(f[k])) << c.offer.caller << " field " << k;
    ASSERT_EQ(XV_TEST_FIRED, xv_test_fire(j->join_no_button, 0));
    EXPECT_FALSE(shown(j->join_popup));
    EXPECT_EQ(CONF_IDLE, conf->state());
  }
}

// Takes the address window through a whole session: add two people, sort, choose, delete, store,
// load and call. Each step builds on the list left by the one before, so the order of the blocks
// matters.
TEST_F(ConfWindows, AddressBookEntriesByRow) {
  start({});
  tez_conf_address_popup_objects* a = Tez_conf_address_popup;
  ASSERT_EQ(XV_TEST_FIRED, xv_test_fire(Tez_conf_main_window->address_b, 0));
  EXPECT_TRUE(shown(a->address_popup));
  EXPECT_TRUE(xv_get(a->ab_userhost_textfield, PANEL_READ_ONLY));
  // Two people of the same first name: rows tell them apart.
  struct Person {
    const char *first, *last, *email, *phone, *address;
  } people[] = {{"Ann", "Lee", "ann@x", "1", "ann@hosta"}, {"Ann", "Kim", "kim@x", "2", "kim@hostk"}};
  for (const Person& p : people) {
    // New turns the window into an entry form: Add and Cancel take the place of New and Done,
    // sorting is off and the fields can be written. Add has to reverse this, which also lets the
    // second round of the loop start from the same state.
    ASSERT_EQ(XV_TEST_FIRED, xv_test_fire(a->ab_new_button, 0));
    EXPECT_FALSE(shown(a->ab_new_button));
    EXPECT_TRUE(shown(a->ab_add_button));
    EXPECT_TRUE(shown(a->ab_cancel_button));
    EXPECT_FALSE(shown(a->ab_done_button));
    EXPECT_TRUE(inactive(a->ab_sort_button));
    EXPECT_FALSE(xv_get(a->ab_firstname_textfield, PANEL_READ_ONLY));
    xv_test_fire_text(a->ab_firstname_textfield, p.first, nullptr);
    xv_test_fire_text(a->ab_lastname_textfield, p.last, nullptr);
    xv_test_fire_text(a->ab_email_textfield, p.email, nullptr);
    xv_test_fire_text(a->ab_phone_textfield, p.phone, nullptr);
    xv_test_fire_text(a->ab_userhost_textfield, p.address, nullptr);
    ASSERT_EQ(XV_TEST_FIRED, xv_test_fire(a->ab_add_button, 0));
    EXPECT_TRUE(shown(a->ab_new_button));
    EXPECT_TRUE(shown(a->ab_done_button));
    EXPECT_TRUE(xv_get(a->ab_firstname_textfield, PANEL_READ_ONLY));
  }
  // The list shows the sort field (the address): ann@hosta, kim@hostk.
  ASSERT_EQ(2, int(xv_get(a->list1, PANEL_LIST_NROWS)));
  // The sort menu also decides which field the rows display, so after this the list no longer
  // shows addresses.
  ASSERT_EQ(XV_TEST_FIRED, xv_test_fire_menu(xv_get(a->ab_sort_button, PANEL_ITEM_MENU), "First"));
  // Sorted by first name both rows read "Ann"; the second row is Kim.
  EXPECT_STREQ("Ann", reinterpret_cast<const char*>(xv_get(a->list1, PANEL_LIST_STRING, 1)));
  // Rows count from 0, so row 1 is the second "Ann". The displayed string can't identify the
  // entry, and the text fields must be filled from the row's own record.
  ASSERT_EQ(XV_TEST_FIRED, xv_test_fire_list(a->list1, 1, 1));
  EXPECT_EQ("Kim", text(a->ab_lastname_textfield));
  EXPECT_EQ("kim@hostk", text(a->ab_userhost_textfield));
  // Deleting that row removes Kim, not the first "Ann".
  ASSERT_EQ(XV_TEST_FIRED, xv_test_fire(a->ab_delete_button, 0));
  ASSERT_EQ(1, int(xv_get(a->list1, PANEL_LIST_NROWS)));
  EXPECT_STREQ("ann@hosta", conf->addrBook()->getFirstUser()->address);
  // Deleting also clears the text fields and leaves no row chosen, which the next step needs: a
  // second press of Delete must not take the remaining entry.
  EXPECT_EQ("", text(a->ab_lastname_textfield));
  // Delete with no row chosen changes nothing.
  ASSERT_EQ(XV_TEST_FIRED, xv_test_fire(a->ab_delete_button, 0));
  EXPECT_EQ(1, int(xv_get(a->list1, PANEL_LIST_NROWS)));
  // Store, add a row, load: the stored book comes back.
  ASSERT_EQ(XV_TEST_FIRED, xv_test_fire_menu(xv_get(a->ab_file_button, PANEL_ITEM_MENU), "Store"));
  // This entry goes straight into the book in memory after the store, so the stored copy lacks it.
  // One row after Load shows that loading replaces the book; merging would give two.
  conf->addrBook()->add_user("Zed", "Zu", "", "", "zed@hostz");
  ASSERT_EQ(XV_TEST_FIRED, xv_test_fire_menu(xv_get(a->ab_file_button, PANEL_ITEM_MENU), "Load"));
  EXPECT_EQ(1, int(xv_get(a->list1, PANEL_LIST_NROWS)));
  // Done makes the chosen address the one to call.
  ASSERT_EQ(XV_TEST_FIRED, xv_test_fire_list(a->list1, 0, 1));
  // Done does more than close the window: the chosen row's address goes to the main window's field
  // and to the network object, and Call becomes active, as if the address had been typed.
  ASSERT_EQ(XV_TEST_FIRED, xv_test_fire(a->ab_done_button, 0));
  EXPECT_FALSE(shown(a->address_popup));
  EXPECT_EQ("ann@hosta", text(Tez_conf_main_window->main_user_tf));
  EXPECT_FALSE(inactive(Tez_conf_main_window->call_b));
  EXPECT_STREQ("ann@hosta", conf->network()->peerAddress());
}

TEST_F(ConfWindows, StatusWindowSections) {
  start({});
  tez_conf_status_popup_objects* s = Tez_conf_status_popup;
  Menu view = xv_get(Tez_conf_main_window->view_b, PANEL_ITEM_MENU);
  ASSERT_EQ(XV_TEST_FIRED, xv_test_fire_menu(view, "Status"));
  EXPECT_TRUE(shown(s->status_popup));
  EXPECT_EQ(50, int(xv_get(s->status_video_controls, XV_Y)));
  EXPECT_EQ(152, int(xv_get(s->status_audio_controls, XV_Y)));
  // The network section's height is read from the program and not written here as a number,
  // because the expected window height below is computed from it.
  int net_h = int(xv_get(s->status_network_controls, XV_HEIGHT));
  // Video and network only: network moves up under video.
  ASSERT_EQ(XV_TEST_FIRED, xv_test_fire(s->status_setting, 5));
  EXPECT_FALSE(shown(s->status_audio_controls));
  EXPECT_EQ(150, int(xv_get(s->status_network_controls, XV_Y)));
  EXPECT_EQ(50 + 100 + net_h, int(xv_get(s->status_popup, XV_HEIGHT)));
  // The second look keeps the first heights.
  ASSERT_EQ(XV_TEST_FIRED, xv_test_fire_menu(view, "Status"));
  // With audio back, the network section returns to 250, 100 further down than without it. Opening
  // the window again while audio was hidden must not have changed the heights that this layout is
  // computed from.
  ASSERT_EQ(XV_TEST_FIRED, xv_test_fire(s->status_setting, 7));
  EXPECT_TRUE(shown(s->status_audio_controls));
  EXPECT_EQ(250, int(xv_get(s->status_network_controls, XV_Y)));
  // The call timer fills the shown window with the figures.
  conf->network()->counter[NET_VIDEO_SENT] = 42;
  // The figures are written by the timer and not when the counter changes, so the loop has to run
  // before the text can be "42".
  ASSERT_TRUE(run_until([&] { return text(s->status_nt_vp_textfield) == "42"; }));
  EXPECT_EQ("0", text(s->status_vt_br_textfield));
  // View "Local Video" and "Far Video" set the show flags.
  conf->video()->show_local = 0;
  // Both flags are cleared first, so that a 1 afterwards can only come from the menu items.
  conf->video()->show_far = 0;
  ASSERT_EQ(XV_TEST_FIRED, xv_test_fire_menu(view, "Local Video"));
  ASSERT_EQ(XV_TEST_FIRED, xv_test_fire_menu(view, "Far Video"));
  EXPECT_EQ(1, conf->video()->show_local.load());
  EXPECT_EQ(1, conf->video()->show_far.load());
}
