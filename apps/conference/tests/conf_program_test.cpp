// tez_conf as its users run it: two workstations (network namespaces joined
// by a veth pair, each with its own host name, X server and simulated
// board) call each other by user@host; the test presses the windows'
// objects by name, reads the screens back and listens to what each board
// played.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "conf_check.h"
#include "conf_hosts.h"

using namespace conftest;

namespace {

// Bounds far above what the programs take on a loaded machine (a slow build
// with every core busy): for something a user does to show, and for a call
// to give up, which the program does after its own time-out.
constexpr double kEventBound = 60;
constexpr double kTimeoutBound = 120;


constexpr const char* kAddrA = "198.51.100.1";
constexpr const char* kAddrB = "198.51.100.2";
constexpr const char* kStranger = "198.51.100.3";

#define REQUIRE_NAMESPACES()                                                                   \
  do {                                                                                         \
    if (!namespaces_available())                                                               \
      GTEST_SKIP() << "network namespaces are not available here (they need root and unshare)"; \
  } while (0)

#define REQUIRE_X()                                                   \
  do {                                                                \
    if (!tez::test::xvfb_installed()) GTEST_SKIP() << "Xvfb is not installed"; \
  } while (0)

// Two joined hosts, optionally with X, running the program.
struct Pair {
  Host a{"hostA", kAddrA};
  Host b{"hostB", kAddrB};

  bool up(bool with_x) {
    std::string hosts = hosts_file(a, b);
    if (!a.start(hosts) || !b.start(hosts) || !join(a, b)) return false;
    if (with_x && (!a.start_x() || !b.start_x())) return false;
    return a.start_conf({"-u", b.user()}) && b.start_conf({});
  }
};

// A calls, B sees the offer and accepts; both are in the call.
void call_and_accept(Host& a, Host& b) {
  ASSERT_EQ("0", a.get("call_b", "inactive"));
  ASSERT_EQ("ok 1", a.ask("fire call_b 0"));
  ASSERT_TRUE(b.wait_for("join_popup", "show", "1", kEventBound)) << b.file("err.txt");
  EXPECT_EQ(a.user(), b.get("join_userhost_tf", "value"));
  ASSERT_EQ("ok 1", b.ask("fire join_yes_button 0"));
  ASSERT_TRUE(a.wait_for("main_window", "footer", "In Conference", kEventBound)) << a.file("err.txt");
  EXPECT_EQ("0", b.get("join_popup", "show"));
  // The in-call look on both ends.
  for (Host* h : {&a, &b}) {
    EXPECT_EQ("1", h->get("hangup_b", "show")) << h->name();
    EXPECT_EQ("0", h->get("call_b", "show")) << h->name();
    EXPECT_EQ("1", h->get("setup_b", "inactive")) << h->name();
    ASSERT_EQ("ok 1", h->ask("menu view_m Status"));
  }
}

// Waits until the status window reads at least `least` in that field (for a
// picture rate: pictures flow at all; how many a second a slow build on a
// busy machine keeps up with is not this test's business).
bool wait_status(Host& h, const char* field, int least, double seconds) {
  double until = now() + seconds;
  while (now() < until) {
    if (h.get_int(field) >= least) return true;
    sleep_s(0.5);
  }
  return false;
}

// Looks at a view on this host's screen until it shows the board input (the
// default input, composite, shows the scrolling colour bars) at least
// `enough` well, for up to `seconds`; returns the best match seen. A look
// may catch the window between two pictures, and on a busy machine a
// picture lost on the way leaves H.261 and CellB pictures built on a stale
// reference until the next refresh: 132 pictures for H.261 (the board's
// intra period), which a loaded machine sends at a few pictures a second.
constexpr double kRefreshBound = 120;

// One look at a view: its match with the input, 0 when it shows no picture.
double view_look(Host& host, int x, int y, int w, int h_, unsigned port) {
  ScreenImage s = read_xwd(host.screen_file());
  auto luma = window_luma(s, x, y, w, h_);
  return luma_spread(luma) > 5 ? best_input_match(luma, w, h_, port) : 0;
}

double view_match(Host& host, int x, int y, int w, int h_, unsigned port, double enough, double seconds) {
  double best = 0;
  for (double until = now() + seconds; now() < until && best < enough;) {
    best = std::max(best, view_look(host, x, y, w, h_, port));
    if (best < enough) sleep_s(0.3);
  }
  return best;
}

double far_view_match(Host& host, int w, int h_, unsigned port = 0, double enough = 22,
                      double seconds = kRefreshBound) {
  return view_match(host, WindowManager::kFarX, WindowManager::kFarY, w, h_, port, enough, seconds);
}

double local_view_match(Host& host, int w, int h_, double enough = 22) {
  return view_match(host, WindowManager::kLocalX, WindowManager::kLocalY, w, h_, 0, enough, kRefreshBound);
}

// Datagrams nobody should take: short, oversized, random, and full-size
// ones with made-up headers, to all three ports of `to`, from this host's
// address and from a stranger's.
int send_hostile(Host& from, const std::string& to, uint32_t seed) {
  from.ip("addr add " + std::string(kStranger) + "/32 dev lo");
  return from.in_namespace([&] {
    std::mt19937 rng(seed);
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    inet_pton(AF_INET, to.c_str(), &dst.sin_addr);
    std::vector<unsigned char> buf(9000);
    for (const char* src : {static_cast<const char*>(nullptr), kStranger}) {
      int s = socket(AF_INET, SOCK_DGRAM, 0);
      if (src) {
        sockaddr_in me{};
        me.sin_family = AF_INET;
        inet_pton(AF_INET, src, &me.sin_addr);
        if (bind(s, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0) return 2;
      }
      for (int port = 3752; port <= 3754; port++) {
        dst.sin_port = htons(uint16_t(port));
        for (int i = 0; i < 300; i++) {
          size_t n;
          switch (i % 5) {
            case 0: n = rng() % 16; break;
            case 1: n = 4096; break;
            case 2: n = 4095 + rng() % 3; break;
            case 3: n = 9000; break;
            default: n = rng() % 5000; break;
          }
          for (auto& c : buf) c = static_cast<unsigned char>(rng());
          if (i % 5 == 1) {
            // A header that looks like one: a session of this channel, a
            // frame number, a length and a mask of any value.
            buf[0] = static_cast<unsigned char>(0x10 << (port - 3752));
            buf[12] = static_cast<unsigned char>(rng() % 0x20);
          }
          sendto(s, buf.data(), n, 0, reinterpret_cast<sockaddr*>(&dst), sizeof dst);
          if (i % 50 == 0) usleep(2000);
        }
      }
      close(s);
    }
    return 0;
  });
}

// Sends the program on host `from` at `to` a call offer (u-law, no video)
// from `caller`, in one datagram as a peer's program sends it; 0 when sent.
int send_offer(Host& from, const std::string& to, const std::string& caller) {
  return from.in_namespace([&] {
    unsigned char pkt[4096] = {};
    auto put32 = [](unsigned char* b, uint32_t v) {
      b[0] = uint8_t(v >> 24), b[1] = uint8_t(v >> 16), b[2] = uint8_t(v >> 8), b[3] = uint8_t(v);
    };
    put32(pkt, 0x40000000u | 4242);  // session of a control channel
    pkt[12] = 0, pkt[13] = 148;      // length; frame 0, flags 0, mask 0: one packet
    unsigned char* m = pkt + 16;
    put32(m, 1);  // CALLING
    memcpy(m + 4, caller.c_str(), std::min<size_t>(caller.size(), 119));
    const uint32_t fields[6] = {2, 0, 0, 3, 2, 0};  // ULAW, mono, 8 kHz, no video, size N/A, 0 fps
    for (int i = 0; i < 6; i++) put32(m + 124 + 4 * i, fields[i]);
    sockaddr_in dst{};
    dst.sin_family = AF_INET;
    dst.sin_port = htons(3754);
    inet_pton(AF_INET, to.c_str(), &dst.sin_addr);
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    ssize_t n = sendto(s, pkt, sizeof pkt, 0, reinterpret_cast<sockaddr*>(&dst), sizeof dst);
    close(s);
    return n == ssize_t(sizeof pkt) ? 0 : 1;
  });
}

// One datagram as the program at `from_addr` (whose process is `pid`)
// would send it on `channel` to `to`, with frame number `frame`: the
// peer's address and session, forged by another program on that host.
int send_forged(Host& on, const std::string& from_addr, pid_t pid, const std::string& to, int channel,
                uint32_t frame) {
  return on.in_namespace([&] {
    unsigned char pkt[4096] = {};
    auto put32 = [](unsigned char* b, uint32_t v) {
      b[0] = uint8_t(v >> 24), b[1] = uint8_t(v >> 16), b[2] = uint8_t(v >> 8), b[3] = uint8_t(v);
    };
    put32(pkt, uint32_t(pid) | (0x10000000u << channel));
    put32(pkt + 4, frame);
    pkt[12] = 0, pkt[13] = 100;  // 100 bytes, mask 0: a whole frame
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in me{}, dst{};
    me.sin_family = dst.sin_family = AF_INET;
    inet_pton(AF_INET, from_addr.c_str(), &me.sin_addr);
    inet_pton(AF_INET, to.c_str(), &dst.sin_addr);
    dst.sin_port = htons(uint16_t(3752 + channel));
    if (bind(s, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0) return 2;
    ssize_t n = sendto(s, pkt, sizeof pkt, 0, reinterpret_cast<sockaddr*>(&dst), sizeof dst);
    close(s);
    return n == ssize_t(sizeof pkt) ? 0 : 1;
  });
}

// A program on `on` that sends control datagrams from the stranger's
// address to `to` until it is ended: well-formed ones of every type
// (JOINING, HANGUP, offers, unknown) and junk, 50 a second.
pid_t start_control_flood(Host& on, const std::string& to) {
  on.ip("addr add " + std::string(kStranger) + "/32 dev lo");
  return on.spawn_body([to] {
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in me{}, dst{};
    me.sin_family = dst.sin_family = AF_INET;
    inet_pton(AF_INET, kStranger, &me.sin_addr);
    inet_pton(AF_INET, to.c_str(), &dst.sin_addr);
    dst.sin_port = htons(3754);
    if (bind(s, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0) return 2;
    std::mt19937 rng(11);
    for (uint32_t f = 0;; f++) {
      unsigned char pkt[4096] = {};
      pkt[0] = 0x40, pkt[1] = 0x00, pkt[2] = 0x12, pkt[3] = 0x34;  // a control session
      pkt[4] = uint8_t(f >> 24), pkt[5] = uint8_t(f >> 16), pkt[6] = uint8_t(f >> 8), pkt[7] = uint8_t(f);
      const int kind = int(f % 5);
      unsigned len = kind == 3 ? 148 : 4;
      pkt[12] = uint8_t(len >> 8), pkt[13] = uint8_t(len);
      pkt[16 + 3] = kind == 0 ? 2 : kind == 1 ? 5 : kind == 3 ? 1 : uint8_t(rng());
      if (kind == 3) memcpy(pkt + 16 + 4, "mallory@hostC", 13);
      size_t n = kind == 4 ? rng() % 5000 : sizeof pkt;
      if (kind == 4)
        for (auto& c : pkt) c = uint8_t(rng());
      sendto(s, pkt, n, 0, reinterpret_cast<sockaddr*>(&dst), sizeof dst);
      usleep(20000);
    }
  });
}

void end_process(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Both ends show the idle look.
void expect_idle(Host& h, double seconds) {
  EXPECT_TRUE(h.wait_for("call_b", "show", "1", seconds))
      << h.name() << " footer \"" << h.get("main_window", "footer") << "\"\n" << h.file("err.txt");
  EXPECT_EQ("0", h.get("hangup_b", "show")) << h.name();
  EXPECT_TRUE(h.wait_for("main_window", "footer", "", seconds)) << h.name();
}

}  // namespace

TEST(TezConfProgram, TwoHostsCallWithVideoAndAudio) {
  REQUIRE_NAMESPACES();
  REQUIRE_X();
  Pair p;
  ASSERT_TRUE(p.up(true)) << p.a.file("err.txt") << p.b.file("err.txt");
  Host& a = p.a;
  Host& b = p.b;
  // The offer as the called user sees it: the program's defaults.
  ASSERT_NO_FATAL_FAILURE(call_and_accept(a, b));
  EXPECT_EQ("ULAW", b.get("join_audio_type_tf", "value"));
  EXPECT_EQ("MONO", b.get("join_audio_channels_tf", "value"));
  EXPECT_EQ("8 KHz", b.get("join_audio_samples_tf", "value"));
  EXPECT_EQ("H261", b.get("join_video_type_tf", "value"));
  EXPECT_EQ("QCIF", b.get("join_video_size_tf", "value"));
  EXPECT_EQ("10 fps", b.get("join_video_framerate_tf", "value"));

  // Pictures and sound flow both ways.
  for (Host* h : {&a, &b}) {
    EXPECT_TRUE(wait_status(*h, "status_vr_fr_textfield", 1, 120)) << h->name() << h->file("err.txt");
    EXPECT_TRUE(wait_status(*h, "status_ar_br_textfield", 30000, 120)) << h->name();
    EXPECT_TRUE(wait_status(*h, "status_nr_vp_textfield", 20, 120)) << h->name();
  }
  for (Host* h : {&a, &b}) {
    double m = far_view_match(*h, 176, 144);
    EXPECT_GE(m, 22.0) << h->name() << ": the far view does not show the peer's board picture";
    EXPECT_TRUE(wait_played(*h, 1, 1, kEventBound)) << h->name() << ": the board did not play the peer's signal";
  }

  // A lower frame rate chosen during the call reaches the sending board.
  ASSERT_EQ("ok 1", a.ask("fire av_panel_button 0"));
  ASSERT_EQ("ok 1", a.ask("fire avpanel_codecprops_button 0"));
  ASSERT_EQ("1", a.get("h261_popup", "show"));
  ASSERT_EQ("ok 1", a.ask("fire h261_frame_rate_slider 3"));
  double until = now() + kEventBound;
  bool slower = false;
  while (!slower && now() < until) {
    int fr = b.get_int("status_vr_fr_textfield");
    slower = fr >= 1 && fr <= 5;
    sleep_s(0.5);
  }
  EXPECT_TRUE(slower) << "B still receives " << b.get("status_vr_fr_textfield", "value") << " frames a second";
  // A's own lower rate leaves A's receiving as it was: every picture B
  // sends reaches A (a receive side held up while its own transmit side
  // waits for the board would let its socket overflow). The counts are a
  // second old and a picture or two may be on the way.
  {
    const int sent = b.get_int("status_nt_vp_textfield"), got = a.get_int("status_nr_vp_textfield");
    EXPECT_TRUE(wait_status(b, "status_nt_vp_textfield", sent + 100, kRefreshBound));
    const int sent_now = b.get_int("status_nt_vp_textfield"), got_now = a.get_int("status_nr_vp_textfield");
    EXPECT_GE(got_now - got, sent_now - sent - 15) << "B sent " << sent << " -> " << sent_now
                                                    << ", A received " << got << " -> " << got_now;
    EXPECT_GE(far_view_match(a, 176, 144), 22.0) << "A's far view after A lowered its own rate";
  }

  // Hostile datagrams on all three ports of B: the call goes on.
  int before = b.get_int("status_nr_vp_textfield");
  EXPECT_EQ(0, send_hostile(a, kAddrB, 1));
  EXPECT_TRUE(b.conf_running()) << b.file("err.txt");
  EXPECT_TRUE(wait_status(b, "status_nr_vp_textfield", before + 5, 120)) << b.file("err.txt");
  EXPECT_EQ("1", b.get("hangup_b", "show"));

  // Hang-up returns both ends to the idle look.
  ASSERT_EQ("ok 1", a.ask("fire hangup_b 0"));
  for (Host* h : {&a, &b}) {
    EXPECT_TRUE(h->wait_for("call_b", "show", "1", kEventBound))
        << h->name() << " footer \"" << h->get("main_window", "footer") << "\"\n" << h->file("err.txt");
    EXPECT_EQ("0", h->get("hangup_b", "show")) << h->name();
    EXPECT_EQ("0", h->get("setup_b", "inactive")) << h->name();
    EXPECT_TRUE(h->wait_for("main_window", "footer", "", kEventBound)) << h->name();
  }
  EXPECT_EQ(0, a.stop_conf());
  EXPECT_EQ(0, b.stop_conf());
}

TEST(TezConfProgram, UnansweredCallGivesUp) {
  REQUIRE_NAMESPACES();
  Pair p;
  ASSERT_TRUE(p.up(false)) << p.a.file("err.txt") << p.b.file("err.txt");
  Host& a = p.a;
  Host& b = p.b;
  ASSERT_EQ("ok 1", a.ask("fire call_b 0"));
  EXPECT_EQ("Calling", a.get("main_window", "footer"));
  ASSERT_TRUE(b.wait_for("join_popup", "show", "1", kEventBound));
  // The called end gives up after 10 s, the caller after 15 s (how long
  // that took as the test sees it is no measure on a loaded machine).
  EXPECT_TRUE(b.wait_for("join_popup", "show", "0", kTimeoutBound));
  EXPECT_TRUE(b.wait_for("call_b", "show", "1", kEventBound));
  EXPECT_TRUE(a.wait_for("call_timeout_popup", "show", "1", kTimeoutBound));
  EXPECT_EQ("Call Timed Out", a.get("main_window", "footer"));
  EXPECT_EQ("0", a.get("call_b", "show"));
  ASSERT_EQ("ok 1", a.ask("fire call_timeout_button 0"));
  EXPECT_EQ("0", a.get("call_timeout_popup", "show"));
  EXPECT_EQ("1", a.get("call_b", "show"));
  EXPECT_EQ("0", a.get("call_b", "inactive"));
  EXPECT_EQ("", a.get("main_window", "footer"));
  // A refused call: B says No and A times out as well.
  ASSERT_EQ("ok 1", a.ask("fire call_b 0"));
  ASSERT_TRUE(b.wait_for("join_popup", "show", "1", kEventBound));
  ASSERT_EQ("ok 1", b.ask("fire join_no_button 0"));
  EXPECT_EQ("0", b.get("join_popup", "show"));
  EXPECT_TRUE(a.wait_for("call_timeout_popup", "show", "1", kTimeoutBound));
  EXPECT_EQ(0, a.stop_conf());
  EXPECT_EQ(0, b.stop_conf());
}

namespace {

// One host that calls itself (its own address on loopback).
struct Solo {
  Host h{"hostA", kAddrA};
  bool up(bool with_x, const std::vector<std::string>& extra = {}) {
    if (!h.start("127.0.0.1 localhost\n" + std::string(kAddrA) + " hostA\n")) return false;
    if (h.ip("addr add " + std::string(kAddrA) + "/32 dev lo") != 0) return false;
    if (with_x && !h.start_x()) return false;
    std::vector<std::string> opts = {"-u", h.user()};
    opts.insert(opts.end(), extra.begin(), extra.end());
    return h.start_conf(opts);
  }
  // The own offer comes back and is accepted.
  void call_self() {
    ASSERT_EQ("ok 1", h.ask("fire call_b 0"));
    ASSERT_TRUE(h.wait_for("join_popup", "show", "1", kEventBound)) << h.file("err.txt");
    EXPECT_EQ(h.user(), h.get("join_userhost_tf", "value"));
    ASSERT_EQ("ok 1", h.ask("fire join_yes_button 0"));
    ASSERT_TRUE(h.wait_for("main_window", "footer", "In Conference", kEventBound)) << h.file("err.txt");
    ASSERT_EQ("ok 1", h.ask("menu view_m Status"));
  }
};

}  // namespace

TEST(TezConfProgram, CallsItself) {
  REQUIRE_NAMESPACES();
  REQUIRE_X();
  Solo s;
  ASSERT_TRUE(s.up(true)) << s.h.file("err.txt");
  Host& h = s.h;
  ASSERT_NO_FATAL_FAILURE(s.call_self());
  EXPECT_TRUE(wait_status(h, "status_vt_fr_textfield", 1, 120)) << h.file("err.txt");
  EXPECT_TRUE(wait_status(h, "status_vr_fr_textfield", 1, 120)) << h.file("err.txt");
  EXPECT_TRUE(wait_status(h, "status_ar_br_textfield", 30000, 120));
  EXPECT_GE(far_view_match(h, 176, 144), 22.0);
  // The local view shows the own picture as well.
  EXPECT_GE(local_view_match(h, 176, 144), 22.0);
  EXPECT_TRUE(wait_played(h, 1, 1, kEventBound));
  ASSERT_EQ("ok 1", h.ask("fire hangup_b 0"));
  EXPECT_TRUE(h.wait_for("call_b", "show", "1", kEventBound));
  // The own HANGUP that arrives afterwards changes nothing. It is in the
  // program's control socket once the hang-up has returned; an offer sent
  // after it is looked at after it, so once that offer shows, the HANGUP
  // has been dealt with.
  ASSERT_EQ(0, send_offer(h, kAddrA, "carol@hostC"));
  ASSERT_TRUE(h.wait_for("join_popup", "show", "1", kEventBound)) << h.file("err.txt");
  EXPECT_EQ("carol@hostC", h.get("join_userhost_tf", "value"));
  EXPECT_EQ("", h.get("main_window", "footer"));
  EXPECT_EQ("0", h.get("call_b", "inactive"));
  EXPECT_EQ(0, h.stop_conf()) << h.file("err.txt");
}

// Audio only, in every coding: what one end records, the other plays.
struct Coding {
  int setting;         // the Setup window's audio choice
  const char* name;
  int channels;        // the audio window's channel choice
  int rate;            // its sample-rate choice
  bool recorded;       // the simulated board records it
};

class TezConfAudio : public ::testing::TestWithParam<Coding> {};

TEST_P(TezConfAudio, SelfCallPlaysTheSignal) {
  REQUIRE_NAMESPACES();
  const Coding c = GetParam();
  Solo s;
  ASSERT_TRUE(s.up(false)) << s.h.file("err.txt");
  Host& h = s.h;
  ASSERT_EQ("ok 1", h.ask("fire setup_b 0"));
  ASSERT_EQ("ok 1", h.ask("fire video_setting 3"));
  ASSERT_EQ("ok 1", h.ask("fire audio_setting " + std::to_string(c.setting)));
  if (c.channels || c.rate) {
    ASSERT_EQ("ok 1", h.ask("fire audio_properties_b 0"));
    ASSERT_EQ("ok 1", h.ask("fire audio_channels_setting " + std::to_string(c.channels)));
    ASSERT_EQ("ok 1", h.ask("fire audio_sampling_rate_setting " + std::to_string(c.rate)));
  }
  ASSERT_NO_FATAL_FAILURE(s.call_self());
  EXPECT_EQ(c.name, h.get("join_audio_type_tf", "value"));
  EXPECT_EQ("VID_NONE", h.get("join_video_type_tf", "value"));
  if (c.recorded) {
    EXPECT_TRUE(wait_status(h, "status_ar_br_textfield", 8000, 120)) << h.file("err.txt");
    EXPECT_TRUE(wait_played(h, board_format(c.setting), c.channels ? 2 : 1, kEventBound));
  } else {
    double until = now() + kEventBound;
    while (now() < until && h.file("err.txt").find("records no") == std::string::npos) sleep_s(0.5);
    EXPECT_NE(std::string::npos,
              h.file("err.txt").find("Audio Transmit Thread: the board records no G728 audio; the far end hears nothing"))
        << h.file("err.txt");
  }
  ASSERT_EQ("ok 1", h.ask("fire hangup_b 0"));
  EXPECT_TRUE(h.wait_for("call_b", "show", "1", kEventBound));
  EXPECT_EQ(0, h.stop_conf());
}

INSTANTIATE_TEST_SUITE_P(Codings, TezConfAudio,
                         ::testing::Values(Coding{2, "ULAW", 0, 0, true}, Coding{3, "ALAW", 0, 0, true},
                                           Coding{4, "PCM8", 0, 0, true}, Coding{5, "PCM16", 0, 0, true},
                                           Coding{0, "G722", 0, 0, true}, Coding{2, "ULAW", 1, 2, true},
                                           Coding{1, "G728", 0, 0, false}),
                         [](const ::testing::TestParamInfo<Coding>& i) {
                           return std::string(i.param.name) + (i.param.channels ? "Stereo16k" : "");
                         });

TEST(TezConfProgram, FaultsAndBadCommandLinesEndWithStatusOne) {
  REQUIRE_NAMESPACES();
  Solo s;
  ASSERT_TRUE(s.up(false)) << s.h.file("err.txt");
  // A memory fault ends the program with its message and a failure status.
  EXPECT_EQ("Orvane-Duo Conference Application", s.h.get("main_window", "label"));
  EXPECT_EQ(1, s.h.signal_conf(SIGSEGV));
  EXPECT_NE(std::string::npos, s.h.file("err.txt").find("Internal application problem detected.\n"
                                                       "Please try starting conference again.\n"));
  // An unknown option: the usage, and status 1.
  std::string cmd = "TEZ_XV_HEADLESS=1 " + std::string(TEZ_CONF_PROGRAM) + " -q > " + s.h.dir() + "/usage.txt 2>&1";
  int st = system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(st));
  EXPECT_EQ(1, WEXITSTATUS(st));
  std::string usage = s.h.file("usage.txt");
  EXPECT_EQ(0u, usage.find("unknown option q\nusage: "));
  EXPECT_NE(std::string::npos, usage.find("  -x           : disable xil mutex locking (use for Varnix 2.6+ only) \n"));
}

namespace {

// The WM_STATE of the window named `title` on the host's display (0 when
// there is none), read by a client on that host.
long window_state(Host& h, const char* title) {
  std::string d = h.display();
  return h.in_namespace([&]() -> int {
    Display* dpy = XOpenDisplay(d.c_str());
    if (!dpy) return 100;
    Window root_r, parent, *kids = nullptr;
    unsigned n = 0;
    int st = 0;
    Atom wm_state = XInternAtom(dpy, "WM_STATE", False);
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root_r, &parent, &kids, &n)) {
      for (unsigned i = 0; i < n; i++) {
        char* name = nullptr;
        if (!XFetchName(dpy, kids[i], &name) || !name) continue;
        bool match = strcmp(name, title) == 0;
        XFree(name);
        if (!match) continue;
        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy, kids[i], wm_state, 0, 2, False, wm_state, &type, &format, &items, &after,
                               &data) == Success && data && items >= 1)
          st = int(reinterpret_cast<long*>(data)[0]);
        if (data) XFree(data);
      }
      if (kids) XFree(kids);
    }
    XCloseDisplay(dpy);
    return st;
  });
}

// Asks the window manager to iconify the window named `title`, as its user would.
int iconify(Host& h, const char* title) {
  std::string d = h.display();
  return h.in_namespace([&]() -> int {
    Display* dpy = XOpenDisplay(d.c_str());
    if (!dpy) return 1;
    Window root_r, parent, *kids = nullptr;
    unsigned n = 0;
    int done = 1;
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root_r, &parent, &kids, &n))
      for (unsigned i = 0; i < n; i++) {
        char* name = nullptr;
        if (XFetchName(dpy, kids[i], &name) && name) {
          if (strcmp(name, title) == 0 && XIconifyWindow(dpy, kids[i], DefaultScreen(dpy))) done = 0;
          XFree(name);
        }
      }
    if (kids) XFree(kids);
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return done;
  });
}

struct VideoCoding {
  int setting;  // the Setup window's video choice
  const char* name;
  int w, h;     // the received picture (QCIF)
  double psnr;  // least match with the input
};

}  // namespace

class TezConfVideo : public ::testing::TestWithParam<VideoCoding> {};

TEST_P(TezConfVideo, SelfCallShowsThePicture) {
  REQUIRE_NAMESPACES();
  REQUIRE_X();
  const VideoCoding c = GetParam();
  Solo s;
  ASSERT_TRUE(s.up(true)) << s.h.file("err.txt");
  Host& h = s.h;
  ASSERT_EQ("ok 1", h.ask("fire setup_b 0"));
  ASSERT_EQ("ok 1", h.ask("fire video_setting " + std::to_string(c.setting)));
  ASSERT_EQ("ok 1", h.ask("fire setup_close_button 0"));
  ASSERT_NO_FATAL_FAILURE(s.call_self());
  EXPECT_EQ(c.name, h.get("join_video_type_tf", "value"));
  EXPECT_TRUE(wait_status(h, "status_vr_fr_textfield", 1, 120)) << h.file("err.txt");
  EXPECT_GE(far_view_match(h, c.w, c.h, 0, c.psnr), c.psnr);
  // The local view decodes the own compressed pictures: it shows the input
  // with every codec, not only the far view.
  EXPECT_GE(local_view_match(h, c.w, c.h, c.psnr), c.psnr);
  // Every picture sent reaches the far view's thread: one lost makes the
  // H.261 and CellB pictures after it from a stale reference. (A picture
  // or two may be on the way at either count; the counts are a second
  // old.) Meanwhile the far view is looked at: the best of those looks (50
  // at least, 0.3 s apart) is what the view shows in the call as it goes.
  const int sent = h.get_int("status_nt_vp_textfield"), got = h.get_int("status_nr_vp_textfield");
  double before = 0;
  bool counted = false;
  int looks = 0;
  for (double until = now() + kRefreshBound; (!counted || looks < 50) && now() < until; looks++) {
    before = std::max(before, view_look(h, WindowManager::kFarX, WindowManager::kFarY, c.w, c.h, 0));
    counted = counted || h.get_int("status_nt_vp_textfield") >= sent + 150;
    sleep_s(0.3);
  }
  EXPECT_TRUE(counted) << "sent " << sent << " -> " << h.get("status_nt_vp_textfield", "value");
  const int sent_now = h.get_int("status_nt_vp_textfield"), got_now = h.get_int("status_nr_vp_textfield");
  EXPECT_GE(got_now - got, sent_now - sent - 15) << "sent " << sent << " -> " << sent_now << ", received "
                                                  << got << " -> " << got_now;
  EXPECT_TRUE(wait_status(h, "status_ar_br_textfield", 30000, 120));

  if (c.setting == 2) {
    // A lower JPEG quality chosen during the call makes smaller pictures
    // (bits per picture, whatever the picture rate on a busy machine).
    // (The status shows whole pictures a second: several looks even it out.)
    auto bits_per_picture = [&] {
      double bits = 0, pictures = 0;
      for (int looks = 0; looks < 40 && pictures < 20; looks++, sleep_s(0.5)) {
        int br = h.get_int("status_vt_br_textfield"), fr = h.get_int("status_vt_fr_textfield");
        if (br > 0 && fr > 0) bits += br, pictures += fr;
      }
      return pictures > 0 ? bits / pictures : 0.0;
    };
    ASSERT_EQ("ok 1", h.ask("fire av_panel_button 0"));
    ASSERT_EQ("ok 1", h.ask("fire avpanel_codecprops_button 0"));
    ASSERT_EQ("ok 1", h.ask("fire jpeg_quality_slider 80"));
    sleep_s(3);
    double high = bits_per_picture();
    ASSERT_GT(high, 0.0);
    ASSERT_EQ("ok 1", h.ask("fire jpeg_quality_slider 1"));
    bool lower = false;
    double low = 0;
    for (double until = now() + kEventBound; !lower && now() < until; sleep_s(1)) {
      low = bits_per_picture();
      lower = low > 0 && low < high * 0.8;
    }
    EXPECT_TRUE(lower) << "bits per picture " << high << " -> " << low;
  }

  // The user iconifies the far view: the program follows the window
  // manager; choosing "Far Video" from the View menu brings it back.
  ASSERT_EQ(NormalState, window_state(h, "Far View"));
  ASSERT_EQ(0, iconify(h, "Far View"));
  double until = now() + kEventBound;
  while (now() < until && window_state(h, "Far View") != IconicState) sleep_s(0.2);
  EXPECT_EQ(IconicState, window_state(h, "Far View"));
  // The program leaves it so: the receive thread follows the window's state
  // with every picture, and more pictures have come since.
  const int seen = h.get_int("status_nr_vp_textfield");
  EXPECT_TRUE(wait_status(h, "status_nr_vp_textfield", seen + 10, kRefreshBound));
  EXPECT_EQ(IconicState, window_state(h, "Far View"));
  ASSERT_EQ("ok 1", h.ask("menu view_m Far Video"));
  until = now() + kEventBound;
  while (now() < until && window_state(h, "Far View") != NormalState) sleep_s(0.2);
  EXPECT_EQ(NormalState, window_state(h, "Far View"));
  // Restored, the view shows the picture as well as before at once: the
  // pictures that came while it was iconified were decoded, so the next
  // one builds on the right reference. (The JPEG case lowered its quality.)
  const double want = c.setting == 2 ? c.psnr : std::max(c.psnr, before - 10);
  EXPECT_GE(far_view_match(h, c.w, c.h, 0, want), want) << "before: " << before;

  ASSERT_EQ("ok 1", h.ask("fire hangup_b 0"));
  EXPECT_TRUE(h.wait_for("call_b", "show", "1", kEventBound));
  EXPECT_EQ(0, h.stop_conf());
}

INSTANTIATE_TEST_SUITE_P(Codecs, TezConfVideo,
                         ::testing::Values(VideoCoding{0, "H261", 176, 144, 22.0},
                                           VideoCoding{1, "CELLB", 160, 120, 18.0},
                                           VideoCoding{2, "JPEG", 160, 120, 22.0}),
                         [](const ::testing::TestParamInfo<VideoCoding>& i) { return std::string(i.param.name); });

// On an 8-bit screen the far view is dithered into the program's own
// colormap: the colour cube's 200 cells just below cell 254.
TEST(TezConfProgram, EightBitScreenShowsDitheredPicture) {
  REQUIRE_NAMESPACES();
  REQUIRE_X();
  Host h{"hostA", kAddrA};
  ASSERT_TRUE(h.start("127.0.0.1 localhost\n" + std::string(kAddrA) + " hostA\n"));
  ASSERT_EQ(0, h.ip("addr add " + std::string(kAddrA) + "/32 dev lo"));
  ASSERT_TRUE(h.start_x("1280x1024x8"));
  ASSERT_TRUE(h.start_conf({"-u", h.user()})) << h.file("err.txt");
  ASSERT_EQ("ok 1", h.ask("fire call_b 0"));
  ASSERT_TRUE(h.wait_for("join_popup", "show", "1", kEventBound)) << h.file("err.txt");
  ASSERT_EQ("ok 1", h.ask("fire join_yes_button 0"));
  ASSERT_EQ("ok 1", h.ask("menu view_m Status"));
  ASSERT_TRUE(wait_status(h, "status_vr_fr_textfield", 1, kEventBound)) << h.file("err.txt");
  // Looked at until the far view shows a dithered picture (a look may come
  // before the first picture is drawn).
  int distinct = 0, outside = 0;
  for (double until = now() + kEventBound; distinct < 8 && now() < until;) {
    int w = 0, hh = 0;
    std::vector<uint8_t> px = read_xwd_indices(h.screen_file(), &w, &hh);
    ASSERT_FALSE(px.empty());
    std::vector<int> seen(256, 0);
    outside = 0;
    for (int y = 0; y < 144; y++)
      for (int x = 0; x < 176; x++) {
        uint8_t v = px[size_t(WindowManager::kFarY + y) * w + WindowManager::kFarX + x];
        seen[v]++;
        if (v < 54 || v > 253) outside++;
      }
    distinct = 0;
    for (int c : seen) distinct += c > 0;
    if (distinct < 8) sleep_s(0.5);
  }
  EXPECT_GE(distinct, 8) << "the far view is not dithered";
  EXPECT_EQ(0, outside) << "pixels outside the colour cube's cells";
  ASSERT_EQ("ok 1", h.ask("fire hangup_b 0"));
  EXPECT_TRUE(h.wait_for("call_b", "show", "1", kEventBound));
  EXPECT_EQ(0, h.stop_conf());
}

// Forged and flooding datagrams from other programs: a frame number far
// ahead with the peer's address and session, a burst of random datagrams
// on every port, and a stream of control datagrams from a stranger. Both
// far views go on showing the peer's moving picture, and a hang-up in the
// middle of the control flood brings both ends back to idle.
TEST(TezConfProgram, ForgedAndFloodingDatagramsLeaveTheCallRunning) {
  REQUIRE_NAMESPACES();
  REQUIRE_X();
  Pair p;
  ASSERT_TRUE(p.up(true)) << p.a.file("err.txt") << p.b.file("err.txt");
  Host& a = p.a;
  Host& b = p.b;
  ASSERT_NO_FATAL_FAILURE(call_and_accept(a, b));
  for (Host* h : {&a, &b}) ASSERT_TRUE(wait_status(*h, "status_vr_fr_textfield", 1, 120)) << h->name();

  // Each end's peer, forged: frames far ahead on the video and audio channels.
  for (int channel : {0, 1}) {
    EXPECT_EQ(0, send_forged(a, kAddrA, a.conf_pid(), kAddrB, channel, 0xFFFFFF00u));
    EXPECT_EQ(0, send_forged(b, kAddrB, b.conf_pid(), kAddrA, channel, 0xFFFFFF00u));
  }
  EXPECT_EQ(0, send_hostile(a, kAddrB, 2));
  EXPECT_EQ(0, send_hostile(b, kAddrA, 3));
  for (Host* h : {&a, &b}) {
    ASSERT_TRUE(h->conf_running()) << h->name() << h->file("err.txt");
    // Pictures go on arriving and are shown.
    const int seen = h->get_int("status_nr_vp_textfield");
    EXPECT_TRUE(wait_status(*h, "status_nr_vp_textfield", seen + 20, kRefreshBound)) << h->name();
    EXPECT_GE(far_view_match(*h, 176, 144), 22.0) << h->name() << ": the far view does not show the peer";
    // What was lost is counted, bounded.
    EXPECT_LT(h->get_int("status_n_vd_textfield"), 10000) << h->name();
    EXPECT_LT(h->get_int("status_n_ad_textfield"), 10000) << h->name();
  }

  // A hang-up under a control flood on both ends.
  pid_t flood_b = start_control_flood(a, kAddrB), flood_a = start_control_flood(b, kAddrA);
  sleep_s(3);
  EXPECT_EQ("1", b.get("hangup_b", "show"));  // the flood ends no call
  ASSERT_EQ("ok 1", a.ask("fire hangup_b 0"));
  for (Host* h : {&a, &b}) expect_idle(*h, kEventBound);
  end_process(flood_a);
  end_process(flood_b);
  EXPECT_EQ(0, a.stop_conf());
  EXPECT_EQ(0, b.stop_conf());
}

// Calls one after the other between the same two programs, each placed
// as soon as the last one has ended, whichever end hung up: every one
// reaches "In Conference" at the caller.
TEST(TezConfProgram, SuccessiveCallsBetweenTheSamePrograms) {
  REQUIRE_NAMESPACES();
  Pair p;
  ASSERT_TRUE(p.up(false)) << p.a.file("err.txt") << p.b.file("err.txt");
  Host& a = p.a;
  Host& b = p.b;
  // No media: the calls themselves are what is tried.
  ASSERT_EQ("ok 1", a.ask("fire setup_b 0"));
  ASSERT_EQ("ok 1", a.ask("fire video_setting 3"));
  ASSERT_EQ("ok 1", a.ask("fire audio_setting 6"));
  ASSERT_EQ("ok 1", a.ask("fire setup_close_button 0"));
  for (int call = 0; call < 4; call++) {
    SCOPED_TRACE("call " + std::to_string(call + 1));
    ASSERT_TRUE(a.wait_for("call_b", "inactive", "0", kEventBound));
    ASSERT_EQ("ok 1", a.ask("fire call_b 0"));
    ASSERT_TRUE(b.wait_for("join_popup", "show", "1", kEventBound)) << b.file("err.txt");
    ASSERT_EQ("ok 1", b.ask("fire join_yes_button 0"));
    ASSERT_TRUE(a.wait_for("main_window", "footer", "In Conference", kEventBound)) << a.file("err.txt");
    Host& ender = call % 2 ? b : a;
    ASSERT_EQ("ok 1", ender.ask("fire hangup_b 0"));
    for (Host* h : {&a, &b}) expect_idle(*h, kEventBound);
  }
  // A CALLING datagram whose caller's name holds control bytes, escape
  // sequences and bytes above 0x7E: the incoming-call window shows its
  // printable characters only.
  ASSERT_EQ(0, send_offer(a, kAddrB, "\x1b[2J\x1b]0;owned\x07mal\x7f\xff\xc3\xa9lory\r\n@hostC"));
  ASSERT_TRUE(b.wait_for("join_popup", "show", "1", kEventBound)) << b.file("err.txt");
  EXPECT_EQ("[2J]0;ownedmallory@hostC", b.get("join_userhost_tf", "value"));
  ASSERT_EQ("ok 1", b.ask("fire join_no_button 0"));
  EXPECT_EQ(0, a.stop_conf());
  EXPECT_EQ(0, b.stop_conf());
}

namespace {

// A call from A to B whose board takes injected faults (Host::board_fault),
// up to the first pictures from B at A.
void call_to_board_with_faults(Pair& p) {
  std::string hosts = hosts_file(p.a, p.b);
  ASSERT_TRUE(p.a.start(hosts) && p.b.start(hosts) && join(p.a, p.b));
  ASSERT_TRUE(p.a.start_x() && p.b.start_x());
  ASSERT_TRUE(p.a.start_conf({"-u", p.b.user()}) && p.b.start_conf({}, "1", p.b.fault_env()))
      << p.a.file("err.txt") << p.b.file("err.txt");
  ASSERT_NO_FATAL_FAILURE(call_and_accept(p.a, p.b));
  ASSERT_TRUE(wait_status(p.a, "status_vr_fr_textfield", 1, 120)) << p.a.file("err.txt");
}

}  // namespace

// A board reset or halted in the middle of a call: its user is told, the
// program stays up and starts the call's sound and pictures again (which
// sets the board up afresh); the far end's status shows that nothing
// arrives meanwhile; a board that does not come back leaves the call
// without this end's media; hang-up brings both ends back to idle.
TEST(TezConfProgram, BoardFaultsInACallAreToldAndSurvived) {
  REQUIRE_NAMESPACES();
  REQUIRE_X();
  Pair p;
  ASSERT_NO_FATAL_FAILURE(call_to_board_with_faults(p));
  Host& a = p.a;
  Host& b = p.b;
  ASSERT_TRUE(wait_status(a, "status_ar_br_textfield", 30000, 120));

  for (const char* fault : {"reset", "halt"}) {
    SCOPED_TRACE(fault);
    ASSERT_TRUE(b.board_fault(fault));
    // The far end sees that nothing arrives (not the last figure).
    EXPECT_TRUE(a.wait_for("status_vr_fr_textfield", "value", "0", kEventBound));
    EXPECT_TRUE(b.wait_for("main_window", "footer", "Board stopped: restarting sound and pictures", kEventBound))
        << b.get("main_window", "footer") << "\n" << b.file("err.txt");
    EXPECT_TRUE(b.wait_for("main_window", "footer", "In Conference", kTimeoutBound)) << b.file("err.txt");
    ASSERT_TRUE(b.conf_running()) << b.file("err.txt");
    // Pictures and sound from B again.
    EXPECT_TRUE(wait_status(a, "status_vr_fr_textfield", 1, kTimeoutBound)) << b.file("err.txt");
    EXPECT_TRUE(wait_status(a, "status_ar_br_textfield", 30000, kTimeoutBound)) << b.file("err.txt");
    EXPECT_GE(far_view_match(a, 176, 144), 22.0);
  }
  EXPECT_NE(std::string::npos, b.file("err.txt").find("tez_conf: the board stopped in the middle of the call"));

  // A board that stays dead: the call goes on without B's media.
  ASSERT_TRUE(b.board_fault("dead"));
  EXPECT_TRUE(b.wait_for("main_window", "footer", "Board stopped: no sound or pictures from here", kTimeoutBound))
      << b.get("main_window", "footer") << "\n" << b.file("err.txt");
  ASSERT_TRUE(b.conf_running()) << b.file("err.txt");
  EXPECT_EQ("1", a.get("hangup_b", "show"));
  ASSERT_EQ("ok 1", b.ask("fire hangup_b 0"));
  for (Host* h : {&a, &b}) expect_idle(*h, kEventBound);
  EXPECT_EQ(0, a.stop_conf());
  EXPECT_EQ(0, b.stop_conf()) << b.file("err.txt");
}

// A board that dies at its first fault: the restart's reset fails (the
// board library reports a failed reset instead of ending the program), which
// is told on stderr and in the footer, and the program stays in the call
// without this end's media until its user hangs up.
TEST(TezConfProgram, BoardThatDiesInACallLeavesItWithoutThisEndsMedia) {
  REQUIRE_NAMESPACES();
  REQUIRE_X();
  Pair p;
  ASSERT_NO_FATAL_FAILURE(call_to_board_with_faults(p));
  Host& a = p.a;
  Host& b = p.b;
  ASSERT_TRUE(b.board_fault("dead"));
  EXPECT_TRUE(b.wait_for("main_window", "footer", "Board stopped: no sound or pictures from here", kTimeoutBound))
      << b.get("main_window", "footer") << "\n" << b.file("err.txt");
  ASSERT_TRUE(b.conf_running()) << b.file("err.txt");
  // Told either by the reset of a board node still held or by the
  // opening of it again, whichever the restart meets.
  const std::string err = b.file("err.txt");
  EXPECT_TRUE(err.find("IOCTL DEVIOCTL_RESET_BOARD failure") != std::string::npos ||
              err.find("error opening /dev/tez0 [Input/output error]") != std::string::npos)
      << err;
  EXPECT_TRUE(a.wait_for("status_vr_fr_textfield", "value", "0", kEventBound));
  EXPECT_EQ("1", a.get("hangup_b", "show"));
  ASSERT_EQ("ok 1", b.ask("fire hangup_b 0"));
  for (Host* h : {&a, &b}) expect_idle(*h, kEventBound);
  EXPECT_EQ(0, a.stop_conf());
  EXPECT_EQ(0, b.stop_conf()) << b.file("err.txt");
}

namespace {

// The top-level window named `title` on the host's display and its place
// on the screen; false when there is none.
struct WindowPlace {
  int x = 0, y = 0, w = 0, h = 0;
  bool mapped = false;
};
bool find_window(Host& h, const char* title, WindowPlace* out) {
  std::string d = h.display();
  int fds[2];
  if (pipe(fds) != 0) return false;
  int st = h.in_namespace([&]() -> int {
    close(fds[0]);
    Display* dpy = XOpenDisplay(d.c_str());
    if (!dpy) return 1;
    Window root_r, parent, *kids = nullptr;
    unsigned n = 0;
    int found = 1;
    if (XQueryTree(dpy, DefaultRootWindow(dpy), &root_r, &parent, &kids, &n)) {
      for (unsigned i = 0; i < n && found; i++) {
        char* name = nullptr;
        if (!XFetchName(dpy, kids[i], &name) || !name) continue;
        bool match = strcmp(name, title) == 0;
        XFree(name);
        XWindowAttributes wa;
        if (!match || !XGetWindowAttributes(dpy, kids[i], &wa)) continue;
        WindowPlace p;
        Window child;
        XTranslateCoordinates(dpy, kids[i], DefaultRootWindow(dpy), 0, 0, &p.x, &p.y, &child);
        p.w = wa.width, p.h = wa.height, p.mapped = wa.map_state == IsViewable;
        if (write(fds[1], &p, sizeof p) == ssize_t(sizeof p)) found = 0;
      }
      if (kids) XFree(kids);
    }
    XCloseDisplay(dpy);
    return found;
  });
  close(fds[1]);
  bool ok = st == 0 && read(fds[0], out, sizeof *out) == ssize_t(sizeof *out);
  close(fds[0]);
  return ok;
}

// A click of the first mouse button at (x, y) of the window named `title`
// (of the screen with none), as the X server delivers one to the window
// under the pointer.
bool click_in(Host& h, const char* title, int x, int y) {
  std::string d = h.display();
  return h.in_namespace([&]() -> int {
           Display* dpy = XOpenDisplay(d.c_str());
           if (!dpy) return 1;
           Window root_r, parent, *kids = nullptr, target = title ? 0 : DefaultRootWindow(dpy);
           unsigned n = 0;
           if (title && XQueryTree(dpy, DefaultRootWindow(dpy), &root_r, &parent, &kids, &n))
             for (unsigned i = 0; i < n && !target; i++) {
               char* name = nullptr;
               if (XFetchName(dpy, kids[i], &name) && name) {
                 if (strcmp(name, title) == 0) target = kids[i];
                 XFree(name);
               }
             }
           if (kids) XFree(kids);
           if (!target) return 2;
           // The deepest window under the point, as the server picks it.
           int wx = x, wy = y;
           for (;;) {
             Window child = 0, ignored;
             int cx, cy;
             XTranslateCoordinates(dpy, target, target, wx, wy, &cx, &cy, &child);
             if (!child) break;
             XTranslateCoordinates(dpy, target, child, wx, wy, &wx, &wy, &ignored);
             target = child;
           }
           for (int type : {ButtonPress, ButtonRelease}) {
             XEvent e;
             memset(&e, 0, sizeof e);
             e.xbutton.type = type;
             e.xbutton.display = dpy;
             e.xbutton.window = target;
             e.xbutton.root = DefaultRootWindow(dpy);
             e.xbutton.x = wx;
             e.xbutton.y = wy;
             e.xbutton.button = Button1;
             e.xbutton.same_screen = True;
             XSendEvent(dpy, target, False, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
           }
           XSync(dpy, False);
           XCloseDisplay(dpy);
           return 0;
         }) == 0;
}

}  // namespace

// A first start without the settings the program needs: without the
// board's program files and control database it says what is missing and
// which settings it reads (on stderr, and in a notice its user closes) and
// ends with status 1, rather than open calls without pictures or sound.
// With the settings but no display it says that the display cannot be
// opened, and ends with status 1 too.
TEST(TezConfProgram, AStartWithoutSettingsIsAClearError) {
  REQUIRE_NAMESPACES();
  REQUIRE_X();
  Host h{"hostA", kAddrA};
  ASSERT_TRUE(h.start("127.0.0.1 localhost\n"));
  ASSERT_TRUE(h.start_x("1280x1024x24", false));
  auto wait_exit = [](pid_t pid, double seconds) {
    int st = 0;
    for (double until = now() + seconds; now() < until; sleep_s(0.05))
      if (waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    return -2;
  };
  const std::vector<std::string> no_settings = {"TEZHOME=", "TEZDBMHOME=", "TEZ_DEVDIR=" + h.dir() + "/dev"};
  // On a display: the notice, closed with its button.
  std::vector<std::string> env = no_settings;
  env.push_back("DISPLAY=" + h.display());
  pid_t pid = h.spawn({TEZ_CONF_PROGRAM}, env, h.dir() + "/out1.txt", h.dir() + "/err1.txt");
  WindowPlace notice;
  bool shown = false;
  for (double until = now() + kEventBound; !shown && now() < until; sleep_s(0.1))
    shown = find_window(h, "Notice", &notice) && notice.mapped;
  ASSERT_TRUE(shown) << h.file("err1.txt");
  // Its one button, "Quit", centred at the bottom (the toolkit's notice).
  const int bw = 4 * 6 + 20;
  EXPECT_TRUE(click_in(h, "Notice", (notice.w - (bw + 10)) / 2 + 10 + bw / 2, notice.h - 30 + 9));
  EXPECT_EQ(1, wait_exit(pid, kEventBound));
  const std::string err = h.file("err1.txt");
  EXPECT_NE(std::string::npos, err.find("tez_conf: the board's program files are not found")) << err;
  EXPECT_NE(std::string::npos, err.find("tez_conf: the board's control database is not found")) << err;
  EXPECT_NE(std::string::npos, err.find("  TEZHOME=dir    : install tree of the board's program files")) << err;
  EXPECT_NE(std::string::npos, err.find("  TEZDBMHOME=dir : home of the boards' control databases")) << err;
  // Only the database missing: that one line.
  env = {"TEZDBMHOME=", "TEZ_DEVDIR=" + h.dir() + "/dev", "TEZ_XV_HEADLESS=1"};
  pid = h.spawn({TEZ_CONF_PROGRAM}, env, h.dir() + "/out2.txt", h.dir() + "/err2.txt");
  EXPECT_EQ(1, wait_exit(pid, kEventBound));
  EXPECT_EQ(std::string::npos, h.file("err2.txt").find("program files are not found")) << h.file("err2.txt");
  EXPECT_NE(std::string::npos, h.file("err2.txt").find("control database is not found")) << h.file("err2.txt");
  // The settings, but no display.
  env = {"TEZ_DEVDIR=" + h.dir() + "/dev", "TEZDBMHOME=" + h.dir() + "/dbm", "TEZ_CONF_DB=" + h.dir() + "/addrbook",
         "DISPLAY="};
  pid = h.spawn({TEZ_CONF_PROGRAM}, env, h.dir() + "/out3.txt", h.dir() + "/err3.txt");
  EXPECT_EQ(1, wait_exit(pid, kEventBound));
  EXPECT_NE(std::string::npos, h.file("err3.txt").find("cannot open display")) << h.file("err3.txt");
}

// Without a window manager: the pop-ups and both views open beside the
// main window, not over it at 0,0; the program says once that no window
// manager answers and follows its views by their mapping (no message for
// every picture); a normal click on the View button opens its menu below
// the button and leaves it open (the screen shows it), and a click on an
// item chooses it.
TEST(TezConfProgram, WithoutAWindowManager) {
  REQUIRE_NAMESPACES();
  REQUIRE_X();
  Host h{"hostA", kAddrA};
  ASSERT_TRUE(h.start("127.0.0.1 localhost\n" + std::string(kAddrA) + " hostA\n"));
  ASSERT_EQ(0, h.ip("addr add " + std::string(kAddrA) + "/32 dev lo"));
  ASSERT_TRUE(h.start_x("1280x1024x24", false));
  ASSERT_TRUE(h.start_conf({"-u", h.user()})) << h.file("err.txt");
  WindowPlace main;
  ASSERT_TRUE(find_window(h, "Orvane-Duo Conference Application", &main));

  // The View button: a click in its middle.
  std::istringstream r(h.get("view_b", "rect"));
  int bx = 0, by = 0, bw = 0, bh = 0;
  r >> bx >> by >> bw >> bh;
  ASSERT_GT(bh, 40) << h.get("view_b", "rect");
  ASSERT_TRUE(click_in(h, "Orvane-Duo Conference Application", bx + bw / 2, by + bh / 2));
  sleep_s(1);
  EXPECT_EQ("0", h.get("status_popup", "show")) << "the opening click chose an item";
  // The screen: below the button, the menu (white, with its items' text).
  ScreenImage s = read_xwd(h.screen_file());
  ASSERT_TRUE(s.ok());
  int white = 0, dark = 0;
  for (int y = main.y + by + bh + 2; y < main.y + by + bh + 50; y++)
    for (int x = main.x + bx + 2; x < main.x + bx + 60; x++) {
      const uint8_t* p = s.at(x, y);
      if (p[0] > 240 && p[1] > 240 && p[2] > 240) white++;
      if (p[0] < 60 && p[1] < 60 && p[2] < 60) dark++;
    }
  EXPECT_GT(white, 1000) << "no menu below the View button";
  EXPECT_GT(dark, 30) << "the menu shows no items";
  // "Status", the menu's third row (the menu window has no name: the click
  // goes to that point of the screen).
  ASSERT_TRUE(click_in(h, nullptr, main.x + bx + 10, main.y + by + bh + 2 + 2 * 19 + 9));
  EXPECT_TRUE(h.wait_for("status_popup", "show", "1", kEventBound));

  // A pop-up opens beside the main window.
  ASSERT_EQ("ok 1", h.ask("fire setup_b 0"));
  std::istringstream sr(h.get("setup_popup", "rect"));
  int sx = -1, sy = -1;
  sr >> sx >> sy;
  EXPECT_GE(sx, main.x + main.w) << "the setup window covers the main window";
  ASSERT_EQ("ok 1", h.ask("fire setup_close_button 0"));

  // A self-call: both views beside the main window, the far one showing
  // the picture where it is.
  ASSERT_EQ("ok 1", h.ask("fire call_b 0"));
  ASSERT_TRUE(h.wait_for("join_popup", "show", "1", kEventBound)) << h.file("err.txt");
  ASSERT_EQ("ok 1", h.ask("fire join_yes_button 0"));
  ASSERT_TRUE(h.wait_for("main_window", "footer", "In Conference", kEventBound)) << h.file("err.txt");
  ASSERT_TRUE(wait_status(h, "status_vr_fr_textfield", 1, 120)) << h.file("err.txt");
  WindowPlace far, local;
  ASSERT_TRUE(find_window(h, "Far View", &far));
  ASSERT_TRUE(find_window(h, "Local View", &local));
  EXPECT_GE(far.y, main.y + main.h) << "the far view covers the main window";
  EXPECT_GE(local.y, main.y + main.h) << "the local view covers the main window";
  EXPECT_GE(far.x, local.x + local.w) << "the views cover each other";
  EXPECT_GE(view_match(h, far.x, far.y, 176, 144, 0, 22, kRefreshBound), 22.0);
  const int seen = h.get_int("status_nr_vp_textfield");
  EXPECT_TRUE(wait_status(h, "status_nr_vp_textfield", seen + 30, kRefreshBound));
  const std::string err = h.file("err.txt");
  EXPECT_EQ(std::string::npos, err.find("adjust of window state failed")) << err;
  size_t first = err.find("no window manager answers");
  EXPECT_NE(std::string::npos, first) << err;
  EXPECT_EQ(std::string::npos, err.find("no window manager answers", first + 1)) << err;
  ASSERT_EQ("ok 1", h.ask("fire hangup_b 0"));
  EXPECT_TRUE(h.wait_for("call_b", "show", "1", kEventBound));
  EXPECT_EQ(0, h.stop_conf());
}
