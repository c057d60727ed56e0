#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "tez_conf.h"
#include "tez_network.h"
#include "test_ports.h"

namespace {

// Runs the call timer of one end until it gives `want` (or the time is up).
int tick_until(TezConf& c, int want, double seconds = 5.0) {
  double end = tez_msec_time() + seconds;
  int r = 0;
  while (tez_msec_time() < end) {
    r = c.checkControl();
    if (r == want) return r;
    tez_msec_sleep(10);
  }
  return r;
}

struct Pair {
  int pa = tez_test_free_base();
  int pb = tez_test_free_base();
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
  a.network()->setUserHost("bob@127.0.0.1");
  a.media().audio_type = AUDIO_ULAW;
  a.media().audio_rate = 2;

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
  ASSERT_EQ(0, a.network()->transmit(block, sizeof block, 1000, TEZ_CHAN_AUDIO));
  unsigned char got[kTezBigPayload];
  unsigned int len = 0;
  ASSERT_EQ(0, b.network()->receive(got, &len, 3000, TEZ_CHAN_AUDIO));
  EXPECT_EQ(3000u, len);
  EXPECT_EQ(0, memcmp(block, got, 3000));
  EXPECT_STREQ("1", a.network()->getStatus(NET_AUDIO_SENT));
  EXPECT_STREQ("1", b.network()->getStatus(NET_AUDIO_RECEIVED));

  EXPECT_EQ(1, a.hangup());
  EXPECT_EQ(CONF_IDLE, a.state());
  ASSERT_EQ(5, tick_until(b, 5));
  EXPECT_EQ(1, b.hangup());  // still in the call: answers with its own HANGUP
  EXPECT_EQ(CONF_IDLE, b.state());
  ASSERT_EQ(5, tick_until(a, 5));
  a.hangup();  // idle now: sends nothing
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
  a.network()->setUserHost("bob@127.0.0.1");
  b.network()->setUserHost("alice@127.0.0.1");
  c.network()->setUserHost("bob@127.0.0.1");
  a.call();
  ASSERT_EQ(1, tick_until(b, 1));
  b.joinAccept();
  ASSERT_EQ(4, tick_until(a, 4));
  a.callAccepted();

  c.call();
  EXPECT_EQ(0, tick_until(b, 99, 0.5));
  EXPECT_EQ(CONF_IN_CONF, b.state());
  CallOffer o{};
  ASSERT_TRUE(tez_unpack_calling(b.lastOffer(), kCallingSize, &o));
  EXPECT_STREQ(a.ownAddress(), o.caller);  // still a's offer

  // A 147-byte offer is reported and leaves the state alone.
  b.hangup();
  unsigned char shortmsg[147] = {0, 0, 0, 1};
  c.network()->transmit(shortmsg, sizeof shortmsg, 1000, TEZ_CHAN_CONTROL);
  testing::internal::CaptureStderr();
  EXPECT_EQ(0, tick_until(b, 99, 0.5));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, err.find("Control Error(1): Invalid Size 147\n")) << err;
  EXPECT_EQ(CONF_IDLE, b.state());
}

TEST(TezCall, UnansweredCallTimesOut) {
  Pair p;
  TezConf a(p.pa, p.pb);  // nobody listens on pb
  a.setTimeouts(0.3, 0.2);
  a.network()->setUserHost("bob@127.0.0.1");
  a.call();
  EXPECT_EQ(0, a.checkControl());
  ASSERT_EQ(3, tick_until(a, 3, 2.0));
  a.callTimedout();
  EXPECT_EQ(CONF_IDLE, a.state());
  EXPECT_EQ(nullptr, a.network()->tstate[TEZ_CHAN_CONTROL]);
}

TEST(TezCall, HangupWhileCallingSendsNothing) {
  Pair p;
  TezConf a(p.pa, p.pb);
  TezConf b(p.pb, p.pa);
  a.network()->setUserHost("bob@127.0.0.1");
  a.call();
  ASSERT_EQ(1, tick_until(b, 1));
  a.hangup();
  EXPECT_EQ(CONF_IDLE, a.state());
  EXPECT_EQ(0, tick_until(b, 5, 0.5));
  EXPECT_EQ(CONF_RECEIVED_CALL, b.state());
}

TEST(TezNetworkChannels, GuardsAndMessages) {
  Pair p;
  TezNetwork net;
  net.setPorts(p.pa, p.pa);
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
  // No receive thread: the hand-off gives up at once even with a long time-out.
  double t0 = tez_msec_time();
  EXPECT_NE(0, net.receive(buf, &len, 10000, TEZ_CHAN_VIDEO));
  EXPECT_LT(tez_msec_time() - t0, 1.0);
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
}
