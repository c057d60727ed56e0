#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tez_conf.h"
#include "tez_network.h"
#include "tez_options.h"
#include "free_ports.h"

namespace {

// The media sides cannot open a board here (a path without a board number
// is refused at once), so these tests move the media through the rings.
struct NoBoard {
  NoBoard() { snprintf(dev_name, sizeof dev_name, "/nonexistent/tez"); }
} no_board;

// A call without media channels.
void no_media(TezConf& c) {
  c.video()->setFormat(VID_NONE);
  c.audio()->type = AUDIO_NONE;
}

// Bound far above the time a datagram on loopback takes on a loaded machine.
constexpr double kBound = 60.0;

void send_control(TezConf& from, const unsigned char* msg, unsigned len) {
  from.network()->startTransmit(4);
  from.network()->transmit(const_cast<unsigned char*>(msg), len, unsigned(kBound * 1000), TEZ_CHAN_CONTROL);
}

// Runs the call timer of one end until it gives `want` (or the time is up).
int tick_until(TezConf& c, int want, double seconds = kBound) {
  double end = tez_msec_time() + seconds;
  int r = 0;
  while (tez_msec_time() < end) {
    r = c.checkControl();
    if (r == want) return r;
    tez_msec_sleep(10);
  }
  return r;
}

// Runs the call timer of one end until it refuses one more message, or a
// look gives something (or the time is up); what the last look gave.
int tick_until_refused(TezConf& c, double seconds = kBound) {
  const int before = c.refusedMessages();
  double end = tez_msec_time() + seconds;
  int r = 0;
  while (tez_msec_time() < end) {
    r = c.checkControl();
    if (r != 0 || c.refusedMessages() != before) return r;
    tez_msec_sleep(10);
  }
  return r;
}

// Sends a message `to` refuses (too short for any) after what `from` sent
// before, and runs `to`'s call timer until it refused it: by then `to` has
// looked at everything sent before. What the looks gave (0: nothing acted on).
int tick_past(TezConf& from, TezConf& to) {
  const unsigned char marker[2] = {0, 0};
  send_control(from, marker, sizeof marker);
  return tick_until_refused(to);
}

struct Pair {
  int pa = tez_test_free_base();
  int pb = tez_test_free_base();
};

// One end without media whose network sends to loopback.
struct LoopbackEnd {
  Pair p;
  TezConf conf{p.pa, p.pb};
  TezNetwork& net = *conf.network();
  LoopbackEnd() {
    no_media(conf);
    net.addHost("127.0.0.1");
  }
};

}  // namespace

TEST(TezCallOffer, PackAndUnpack) {
  CallOffer o{};
  strcpy(o.caller, "alice@host");
  o.audio_type = AUDIO_ULAW;
  o.audio_channels = 1;
  o.audio_rate = 4;
  o.video_type = VID_H261;
  o.video_size = 1;
  o.video_fps = 15;
  unsigned char m[kCallingSize];
  tez_pack_calling(o, m);
  EXPECT_EQ(0, m[0]);
  EXPECT_EQ(1, m[3]);
  EXPECT_STREQ("alice@host", reinterpret_cast<char*>(m + 4));
  EXPECT_EQ(2, m[127]);
  EXPECT_EQ(15, m[147]);
  CallOffer back{};
  ASSERT_TRUE(tez_unpack_calling(m, kCallingSize, &back));
  EXPECT_STREQ("alice@host", back.caller);
  EXPECT_EQ(15, back.video_fps);
  EXPECT_FALSE(tez_unpack_calling(m, 147, &back));
  // A caller field without a terminator stays bounded.
  memset(m + 4, 'x', 120);
  ASSERT_TRUE(tez_unpack_calling(m, kCallingSize, &back));
  EXPECT_EQ(119u, strlen(back.caller));
}

TEST(TezCall, TwoEndsHoldACallWithAudioAndHangUp) {
  Pair p;
  ASSERT_NE(0, p.pa);
  ASSERT_NE(0, p.pb);
  TezConf a(p.pa, p.pb);
  TezConf b(p.pb, p.pa);
  no_media(a);
  no_media(b);
  a.network()->setUserHost("bob@127.0.0.1");
  a.audio()->type = AUDIO_ULAW;
  a.audio()->rate = 2;

  EXPECT_EQ(0, a.call());
  EXPECT_EQ(CONF_CALLING, a.state());
  ASSERT_EQ(1, tick_until(b, 1));
  EXPECT_EQ(CONF_RECEIVED_CALL, b.state());
  CallOffer o{};
  ASSERT_TRUE(tez_unpack_calling(b.lastOffer(), kCallingSize, &o));
  EXPECT_STREQ(a.ownAddress(), o.caller);
  EXPECT_EQ(AUDIO_ULAW, o.audio_type);
  EXPECT_EQ(VID_NONE, o.video_type);
  EXPECT_EQ(2, o.video_size);

  b.network()->setUserHost("alice@127.0.0.1");
  EXPECT_EQ(0, b.joinAccept());
  EXPECT_EQ(CONF_IN_CONF, b.state());
  EXPECT_EQ(2, b.mediaMask());
  ASSERT_EQ(4, tick_until(a, 4));
  a.callAccepted();
  EXPECT_EQ(CONF_IN_CONF, a.state());

  // Audio flows from a to b through the rings and the wire.
  unsigned char block[3000];
  for (int i = 0; i < 3000; i++) block[i] = (unsigned char)(i * 7);
  ASSERT_EQ(0, a.network()->transmit(block, sizeof block, unsigned(kBound * 1000), TEZ_CHAN_AUDIO));
  unsigned char got[kTezBigPayload];
  unsigned int len = 0;
  ASSERT_EQ(0, b.network()->receive(got, &len, unsigned(kBound * 1000), TEZ_CHAN_AUDIO));
  EXPECT_EQ(3000u, len);
  EXPECT_EQ(0, memcmp(block, got, 3000));
  // The sender counts a frame once it is on the wire, which the receiver
  // can see first on a busy machine: waited for, bounded.
  for (double end = tez_msec_time() + kBound;
       strcmp(a.network()->getStatus(NET_AUDIO_SENT), "1") != 0 && tez_msec_time() < end;)
    tez_msec_sleep(10);
  EXPECT_STREQ("1", a.network()->getStatus(NET_AUDIO_SENT));
  EXPECT_STREQ("1", b.network()->getStatus(NET_AUDIO_RECEIVED));

  EXPECT_EQ(1, a.hangup());
  EXPECT_EQ(CONF_IDLE, a.state());
  ASSERT_EQ(5, tick_until(b, 5));
  EXPECT_EQ(1, b.hangup());  // still in the call: answers with its own HANGUP
  EXPECT_EQ(CONF_IDLE, b.state());
  // The answer reaches an end that is idle already: nothing to end.
  EXPECT_EQ(0, tick_past(b, a));
  EXPECT_EQ(CONF_IDLE, a.state());
  EXPECT_EQ(nullptr, a.network()->tstate[TEZ_CHAN_AUDIO]);
  EXPECT_EQ(nullptr, b.network()->rstate[TEZ_CHAN_AUDIO]);
  EXPECT_NE(nullptr, b.network()->rstate[TEZ_CHAN_CONTROL]);
}

TEST(TezCall, OfferDuringCallIsIgnoredAndShortOfferRejected) {
  Pair p;
  int pc = tez_test_free_base();
  TezConf a(p.pa, p.pb);
  TezConf b(p.pb, p.pa);
  TezConf c(pc, p.pb);  // a third party that calls b
  no_media(a);
  no_media(b);
  no_media(c);
  a.network()->setUserHost("bob@127.0.0.1");
  b.network()->setUserHost("alice@127.0.0.1");
  c.network()->setUserHost("bob@127.0.0.1");
  a.call();
  ASSERT_EQ(1, tick_until(b, 1));
  b.joinAccept();
  ASSERT_EQ(4, tick_until(a, 4));
  a.callAccepted();

  c.call();
  EXPECT_EQ(0, tick_past(c, b));
  EXPECT_EQ(CONF_IN_CONF, b.state());
  CallOffer o{};
  ASSERT_TRUE(tez_unpack_calling(b.lastOffer(), kCallingSize, &o));
  EXPECT_STREQ(a.ownAddress(), o.caller);  // still a's offer

  // A 147-byte offer is reported and leaves the state alone.
  b.hangup();
  unsigned char shortmsg[147] = {0, 0, 0, 1};
  c.network()->transmit(shortmsg, sizeof shortmsg, unsigned(kBound * 1000), TEZ_CHAN_CONTROL);
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, tick_until_refused(b));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("Control Error(1): Invalid Size 147\n")) << err;
  EXPECT_EQ(CONF_IDLE, b.state());
}

TEST(TezCall, UnansweredCallTimesOut) {
  Pair p;
  TezConf a(p.pa, p.pb);  // nobody listens on pb
  no_media(a);
  a.setTimeouts(3.0, 2.0);  // far above the time from the call to the first look
  a.network()->setUserHost("bob@127.0.0.1");
  a.call();
  EXPECT_EQ(0, a.checkControl());
  ASSERT_EQ(3, tick_until(a, 3));
  a.callTimedout();
  EXPECT_EQ(CONF_IDLE, a.state());
  EXPECT_EQ(nullptr, a.network()->tstate[TEZ_CHAN_CONTROL]);
}

TEST(TezCall, HangupWhileCallingSendsNothing) {
  Pair p;
  TezConf a(p.pa, p.pb);
  TezConf b(p.pb, p.pa);
  no_media(a);
  no_media(b);
  b.setTimeouts(3600, 3600);  // b waits for the offer to be answered
  a.network()->setUserHost("bob@127.0.0.1");
  a.call();
  ASSERT_EQ(1, tick_until(b, 1));
  a.hangup();
  EXPECT_EQ(CONF_IDLE, a.state());
  EXPECT_EQ(0, tick_past(a, b));
  EXPECT_EQ(CONF_RECEIVED_CALL, b.state());
}

TEST(TezNetworkChannels, GuardsAndMessages) {
  Pair p;
  TezConf owner(p.pa, p.pa);
  TezNetwork& net = *owner.network();
  testing::internal::CaptureStderr();
  net.setUserHost("nobody-at-all");
  EXPECT_EQ(0, net.hostCount());
  net.addHost("127.0.0.1");
  ASSERT_EQ(0, net.startTransmit(4));
  EXPECT_EQ(-1, net.startTransmit(4));
  EXPECT_TRUE(net.tthread[TEZ_CHAN_CONTROL]->running());
  EXPECT_EQ(0, net.stopReceive(1));
  EXPECT_STREQ("", net.getStatus(6));
  unsigned char buf[kTezBigPayload];
  unsigned int len = 0;
  EXPECT_EQ(-1, net.receive(buf, &len, 0, 3));
  // No receive thread: the hand-off gives up at once even with a time-out
  // of hours (waiting it out would end the test by the test's own limit).
  EXPECT_NE(0, net.receive(buf, &len, 3600u * 24 * 1000, TEZ_CHAN_VIDEO));
  // Too long for a slot: refused.
  std::vector<unsigned char> big(kTezBigPayload + 1);
  EXPECT_NE(0, net.transmit(big.data(), unsigned(big.size()), 0, TEZ_CHAN_CONTROL));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("Invalid user@host name nobody-at-all\n"));
  EXPECT_NE(std::string::npos, err.find("Start Cntrl Transmit Failing: already channel open\n"));
  EXPECT_NE(std::string::npos, err.find("Unknown network status query 6\n"));
  EXPECT_NE(std::string::npos, err.find("tez_conf_network_receive: invalid type 3\n"));
  net.stopTransmit(4);
  EXPECT_EQ(nullptr, net.tstate[TEZ_CHAN_CONTROL]);

  // A channel that cannot be set up (its port is taken) gives -1 and no thread.
  int taken = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(net.localPort(TEZ_CHAN_VIDEO)));
  ASSERT_EQ(0, bind(taken, reinterpret_cast<sockaddr*>(&a), sizeof a));
  testing::internal::CaptureStderr();
  EXPECT_EQ(-1, net.startReceive(1));
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("bind")) << err;
  EXPECT_EQ(nullptr, net.rstate[TEZ_CHAN_VIDEO]);
  EXPECT_FALSE(net.rthread[TEZ_CHAN_VIDEO]->running());
  close(taken);
}

// An offer whose fields name no known choice, or a JOINING nobody asked
// for, changes nothing; the refusals are counted.
TEST(TezCall, MalformedOffersAndUnsolicitedJoiningAreRefused) {
  Pair p;
  TezConf a(p.pa, p.pb);
  TezConf b(p.pb, p.pa);
  no_media(a);
  no_media(b);
  a.network()->setUserHost("bob@127.0.0.1");
  b.network()->setUserHost("alice@127.0.0.1");

  struct Case {
    const char* what;
    void (*edit)(CallOffer&);
  } cases[] = {
      {"audio type", [](CallOffer& o) { o.audio_type = 7; }},
      {"negative audio type", [](CallOffer& o) { o.audio_type = -1; }},
      {"channels", [](CallOffer& o) { o.audio_channels = 2; }},
      {"rate index", [](CallOffer& o) { o.audio_rate = 5; }},
      {"video type", [](CallOffer& o) { o.video_type = 4; }},
      {"size", [](CallOffer& o) { o.video_size = 2; }},
      {"frame rate 0", [](CallOffer& o) { o.video_fps = 0; }},
      {"negative frame rate", [](CallOffer& o) { o.video_fps = -3; }},
      {"frame rate 31", [](CallOffer& o) { o.video_fps = 31; }},
  };
  int refused = 0;
  for (const Case& c : cases) {
    CallOffer o{};
    strcpy(o.caller, "mallory@127.0.0.1");
    o.audio_type = AUDIO_ULAW;
    o.video_type = VID_H261;
    o.video_size = 1;
    o.video_fps = 10;
    EXPECT_TRUE(tez_offer_valid(o)) << c.what;
    c.edit(o);
    EXPECT_FALSE(tez_offer_valid(o)) << c.what;
    unsigned char m[kCallingSize];
    tez_pack_calling(o, m);
    testing::internal::CaptureStderr();
    send_control(a, m, kCallingSize);
    EXPECT_EQ(0, tick_until_refused(b)) << c.what;
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("Control Error(1): Invalid Offer 148")) << c.what << err;
    EXPECT_EQ(CONF_IDLE, b.state()) << c.what;
    EXPECT_EQ(++refused, b.refusedMessages()) << c.what;
  }
  // With no video, size 2 and rate 0 are what a caller sends.
  CallOffer none{};
  none.audio_type = AUDIO_NONE;
  none.video_type = VID_NONE;
  none.video_size = 2;
  EXPECT_TRUE(tez_offer_valid(none));

  // JOINING to an end that placed no call starts nothing.
  unsigned char join[4] = {0, 0, 0, CNTRL_JOINING};
  send_control(a, join, 4);
  EXPECT_EQ(0, tick_past(a, b));
  EXPECT_EQ(CONF_IDLE, b.state());
  // A datagram that is no datagram of this program is dropped and counted.
  int before = b.network()->refused[TEZ_CHAN_CONTROL];
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(p.pb + TEZ_CHAN_CONTROL));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  unsigned char junk[100] = {1, 2, 3};
  sendto(s, junk, sizeof junk, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  close(s);
  double end = tez_msec_time() + kBound;
  while (b.network()->refused[TEZ_CHAN_CONTROL] == before && tez_msec_time() < end) tez_msec_sleep(10);
  EXPECT_EQ(before + 1, b.network()->refused[TEZ_CHAN_CONTROL].load());
}

// A frame left in a ring when a call ends is not handed to the next call.
TEST(TezNetworkChannels, RingsStartEmptyEachCall) {
  LoopbackEnd end;
  TezNetwork& net = end.net;
  unsigned char frame[10] = {9};
  // Queued with no transmit thread running: it stays in the ring.
  ASSERT_EQ(0, net.transmit(frame, sizeof frame, 0, TEZ_CHAN_AUDIO));
  ASSERT_EQ(0, net.transmit(frame, sizeof frame, 0, TEZ_CHAN_AUDIO));
  EXPECT_NE(0, net.transmit(frame, sizeof frame, 0, TEZ_CHAN_AUDIO));  // both slots full
  ASSERT_EQ(0, net.startTransmit(2));
  // The new call's sending side takes two fresh frames at once.
  EXPECT_EQ(0, net.transmit(frame, sizeof frame, 0, TEZ_CHAN_AUDIO));
  // The stop returns once the thread has sent what the ring held.
  EXPECT_EQ(0, net.stopTransmit(2));
  EXPECT_STREQ("1", net.getStatus(NET_AUDIO_SENT));
}

namespace {
std::atomic<bool> release_sender{false};
void* late_sender(void* arg) {
  TezThread* t = static_cast<TezThread*>(arg);
  t->markStarted();
  while (!release_sender) tez_msec_sleep(5);  // deaf to "running" for a while
  t->markStopped();
  return nullptr;
}
}  // namespace

// A thread that does not stop in time keeps its channel's state (its
// socket and destinations) until it has ended: closing it under the thread
// would have it send through freed memory. The next start takes the
// channel back once the thread is gone.
TEST(TezNetworkChannels, AThreadThatDoesNotStopKeepsItsChannel) {
  LoopbackEnd end;
  TezNetwork& net = end.net;
  ASSERT_EQ(0, net.startTransmit(2));
  TransmitState* ts = net.tstate[TEZ_CHAN_AUDIO];
  // The channel's thread is one that ends only when the test lets it.
  ASSERT_EQ(0, net.tthread[TEZ_CHAN_AUDIO]->stop());
  release_sender = false;
  ASSERT_EQ(0, net.tthread[TEZ_CHAN_AUDIO]->start(late_sender, net.tthread[TEZ_CHAN_AUDIO]));
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, net.stopTransmit(2));
  EXPECT_EQ(ts, net.tstate[TEZ_CHAN_AUDIO]);
  EXPECT_EQ(-1, net.startTransmit(2));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("Thread Network Audio Transmit Failed To Stop")) << err;
  EXPECT_NE(std::string::npos, err.find("Audio Transmit still runs: its channel stays open until it ends")) << err;
  release_sender = true;
  for (double end = tez_msec_time() + kBound; !net.tthread[TEZ_CHAN_AUDIO]->stopped() && tez_msec_time() < end;)
    tez_msec_sleep(10);
  ASSERT_EQ(0, net.startTransmit(2));
  EXPECT_TRUE(net.tthread[TEZ_CHAN_AUDIO]->running());
  EXPECT_EQ(0, net.stopTransmit(2));
  EXPECT_EQ(nullptr, net.tstate[TEZ_CHAN_AUDIO]);
}

// The call's media sides are real objects with the program's defaults.
TEST(TezCall, MediaDefaults) {
  Pair p;
  TezConf a(p.pa, p.pb);
  EXPECT_EQ(VID_H261, a.video()->type.load());
  EXPECT_EQ(AUDIO_ULAW, a.audio()->type.load());
  EXPECT_EQ(3, a.mediaMask());
  EXPECT_EQ(VIDEO_QCIF, a.video()->getSize());
  EXPECT_EQ(10, a.video()->getFrameRate());
  EXPECT_EQ(1, a.video()->bAudioInitWait.load());
  a.video()->setFormat(VID_NONE);
  EXPECT_EQ(0, a.video()->bAudioInitWait.load());
  testing::internal::CaptureStderr();
  EXPECT_EQ(30, a.video()->getFrameRate());
  EXPECT_EQ(1, a.video()->getSize());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("tez_conf_get_video_framerate: no video format\n"));
  EXPECT_NE(std::string::npos, err.find("tez_conf_get_video_size: no video format\n"));
}

namespace {

// Two ends on loopback in a call without media, a calling b.
struct InCall {
  Pair p;
  TezConf a{p.pa, p.pb};
  TezConf b{p.pb, p.pa};
  InCall() {
    no_media(a);
    no_media(b);
    a.network()->setUserHost("bob@127.0.0.1");
    b.network()->setUserHost("alice@127.0.0.1");
  }
  void connect() {
    ASSERT_EQ(0, a.call());
    ASSERT_EQ(1, tick_until(b, 1));
    b.joinAccept();
    ASSERT_EQ(4, tick_until(a, 4));
    a.callAccepted();
    ASSERT_EQ(CONF_IN_CONF, a.state());
  }
};

// Control messages of a third program, from another address of this host.
struct ControlFlood {
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::thread thread;
  explicit ControlFlood(int port) {
    thread = std::thread([this, port] {
      int s = socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in me{};
      me.sin_family = AF_INET;
      inet_pton(AF_INET, "127.0.0.2", &me.sin_addr);
      if (bind(s, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0) return;
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(uint16_t(port));
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      PacketType pkt;
      memset(&pkt, 0, sizeof pkt);
      for (uint32_t f = 0; !stop; f++) {
        // Well-formed control datagrams, each a whole message: JOINING,
        // HANGUP and unknown types.
        tez_put_header(&pkt, PacketHeader{0x40000000u | 999, f, 0, 4, 0});
        pkt.payload[3] = (unsigned char)(f % 3 == 0 ? CNTRL_JOINING : f % 3 == 1 ? CNTRL_HANGUP : 9);
        sendto(s, &pkt, sizeof pkt, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        sent++;
        tez_msec_sleep(2);
      }
      close(s);
    });
  }
  ~ControlFlood() {
    stop = true;
    thread.join();
  }
};

}  // namespace

// A stream of control datagrams from a stranger during a call: they are
// dropped before they take a slot of the control ring, so the peer's
// HANGUP still ends the call at once.
TEST(TezCall, ControlFloodDoesNotKeepTheHangupOut) {
  InCall c;
  ASSERT_NO_FATAL_FAILURE(c.connect());
  const int refused = c.b.network()->refused[TEZ_CHAN_CONTROL];
  ControlFlood flood(c.p.pb + TEZ_CHAN_CONTROL);
  for (double end = tez_msec_time() + kBound; flood.sent < 200 && tez_msec_time() < end;) tez_msec_sleep(10);
  // Nothing of the flood is acted on: b stays in the call.
  for (int i = 0; i < 20; i++) EXPECT_EQ(0, c.b.checkControl());
  EXPECT_EQ(CONF_IN_CONF, c.b.state());
  c.a.hangup();
  EXPECT_EQ(5, tick_until(c.b, 5));
  EXPECT_GT(c.b.network()->refused[TEZ_CHAN_CONTROL].load(), refused);
}

// A hang-up's HANGUP goes out more than once and is acted on once; the far
// end's answer, arriving while this end places its next call, ends nothing.
TEST(TezCall, HangupIsTakenOnceAndLateOnesEndNoNextCall) {
  InCall c;
  ASSERT_NO_FATAL_FAILURE(c.connect());
  c.a.hangup();
  ASSERT_EQ(5, tick_until(c.b, 5));
  c.b.hangup();  // answers with its own HANGUPs
  EXPECT_EQ(0, tick_past(c.a, c.b));  // a's further copies: b is idle already
  EXPECT_EQ(CONF_IDLE, c.b.state());
  // a places the next call before it has looked at b's answer.
  ASSERT_EQ(0, c.a.call());
  EXPECT_EQ(0, tick_past(c.b, c.a)) << "a acted on a late HANGUP";
  EXPECT_EQ(CONF_CALLING, c.a.state());
  ASSERT_EQ(1, tick_until(c.b, 1));
  c.b.joinAccept();
  EXPECT_EQ(4, tick_until(c.a, 4));
}
