/*
 * Tests the UDP layer from header bytes up to whole frames. The transmit test reads real datagrams
 * from a plain socket. Most reassembly tests need no socket: cut() builds packets as a sender
 * would and feed() pushes them one at a time into a TezReassembly. cut() and expect() use the same
 * byte pattern, so a finished frame can be compared whole. The last test joins sending and
 * receiving over loopback.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <climits>
#include <string.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tez_conf.h"
#include "tez_network.h"
#include "tez_udp.h"
#include "free_ports.h"

namespace {

// Packets of one frame as a peer cuts them.
std::vector<PacketType> cut(uint32_t session, uint32_t frame, int len, unsigned char seed = 0) {
  // Packets before the last are full and the last takes the rest: 9000 bytes give 4080, 4080 and
  // 840. A length of 0 gives no packets at all.
  std::vector<PacketType> out;
  int off = 0;
  for (int i = 0; off < len; i++) {
    PacketType p;
    memset(&p, 0, sizeof p);
    int left = len - off;
    bool last = left <= kTezPayloadSize;
    int n = last ? left : kTezPayloadSize;
    // The mask holds both the index and the end of the frame: the three packets of 9000 bytes get
    // 0xFFFE, 0xFFFD and 0x0003.
    PacketHeader h{session, frame, 0, uint16_t(n), tez_packet_mask(i, last)};
    tez_put_header(&p, h);
    // The pattern counts from the start of the frame. 4080 is no multiple of 256, so a packet
    // stored in its neighbour's place changes the bytes.
    for (int k = 0; k < n; k++) p.payload[k] = (unsigned char)(seed + off + k);
    out.push_back(p);
    off += n;
  }
  return out;
}

std::vector<unsigned char> expect(int len, unsigned char seed = 0) {
  std::vector<unsigned char> v(static_cast<size_t>(len));
  for (int k = 0; k < len; k++) v[size_t(k)] = (unsigned char)(seed + k);
  return v;
}

// Feeds a packet through a buffer of the reassembly, as the receive path does.
TezReassembly::Result feed(TezReassembly& ra, const PacketType& p, int* dropped,
                           size_t bytes = kTezPacketSize, uint32_t sender = 0x0100007f) {
  PacketType* buf = ra.nextBuffer();
  *buf = p;
  return ra.add(buf, bytes, sender, 0, dropped);
}

}  // namespace

// Pins the layout both ends must share: 16 header bytes and 4080 payload bytes make one datagram
// of 4096. The length 4080 is 0x0FF0, hence 0x0F, 0xF0 in the header.
TEST(TezDatagram, HeaderIsBigEndianAndPacked) {
  PacketType p;
  memset(&p, 0, sizeof p);
  tez_put_header(&p, PacketHeader{0x10001234u, 0x01020304u, 0, 4080, 0xFFFE});
  const unsigned char want[16] = {0x10, 0x00, 0x12, 0x34, 1, 2, 3, 4, 0, 0, 0, 0, 0x0F, 0xF0, 0xFF, 0xFE};
  EXPECT_EQ(0, memcmp(p.header, want, 16));
  PacketHeader h = tez_get_header(&p);
  EXPECT_EQ(0x10001234u, h.session);
  EXPECT_EQ(0x01020304u, h.frame);
  EXPECT_EQ(4080, h.length);
  EXPECT_EQ(0xFFFE, h.mask);
  EXPECT_EQ(4096u, sizeof(PacketType));
}

TEST(TezDatagram, PacketNumAndMasks) {
  // The number is the position of the lowest zero bit: 0xFFFD ends in 1101, so 1; 0xFFFF has no
  // zero, so 16. Broken masks such as 0x0005 still yield a number, so validity needs its own
  // check.
  struct { unsigned short mask; int num; bool valid; } cases[] = {
      {0x0000, 0, true}, {0xFFFE, 0, true}, {0x0001, 1, true}, {0xFFFD, 1, true},
      {0x7FFF, 15, true}, {0xFFFF, 16, false}, {0x00F0, 0, false}, {0x0005, 1, false},
  };
  for (auto& c : cases) {
    EXPECT_EQ(c.num, packetnum(c.mask)) << std::hex << c.mask;
    EXPECT_EQ(c.valid, tez_mask_valid(c.mask)) << std::hex << c.mask;
  }
  // A last packet sets the bits below its index; another packet sets all bits but its own.
  EXPECT_EQ(0x7FFF, tez_packet_mask(15, true));
  EXPECT_EQ(0xBFFF, tez_packet_mask(14, false));
}

// What the sender puts on the wire, read back from a plain socket.
TEST(TezDatagram, TransmitCutsFramesOnTheWire) {
  int base = tez_test_free_base();
  ASSERT_NE(0, base);
  int rx = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(base));
  ASSERT_EQ(0, bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof a));
  // Limits each read to two seconds, so a datagram that never comes fails the test instead of
  // hanging it.
  timeval tv{2, 0};
  setsockopt(rx, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

  TezConf owner(tez_test_free_base(), base);
  TezNetwork& net = *owner.network();
  net.addHost("127.0.0.1");
  TransmitState* ts = initialize_transmit(&net, TEZ_CHAN_VIDEO);
  ASSERT_NE(nullptr, ts);
  ASSERT_EQ(1, ts->ndest);

  // Lengths around the packet edge: 4081 spills one byte into a second packet, and 65280 is 16
  // times 4080, as many packets as a 16-bit mask can number.
  struct { int len; std::vector<unsigned short> masks; int last_len; } cases[] = {
      {1, {0x0000}, 1},
      {4080, {0x0000}, 4080},
      {4081, {0xFFFE, 0x0001}, 1},
      {65280, {0xFFFE, 0xFFFD, 0xFFFB, 0xFFF7, 0xFFEF, 0xFFDF, 0xFFBF, 0xFF7F, 0xFEFF, 0xFDFF, 0xFBFF,
               0xF7FF, 0xEFFF, 0xDFFF, 0xBFFF, 0x7FFF}, 4080},
  };
  std::vector<unsigned char> data = expect(65281);
  uint32_t frame = 0;
  for (auto& c : cases) {
    transmit_data(data.data(), c.len, ts, &net, TEZ_CHAN_VIDEO, 0);
    for (size_t i = 0; i < c.masks.size(); i++) {
      PacketType p;
      ASSERT_EQ(4096, recv(rx, &p, sizeof p, 0)) << c.len;
      PacketHeader h = tez_get_header(&p);
      EXPECT_EQ(uint32_t(getpid()) | 0x10000000u, h.session);
      EXPECT_EQ(frame, h.frame);
      EXPECT_EQ(c.masks[i], h.mask) << c.len << " packet " << i;
      EXPECT_EQ(i + 1 == c.masks.size() ? c.last_len : 4080, h.length);
      EXPECT_EQ(0, memcmp(p.payload, data.data() + i * 4080, h.length));
    }
    frame++;
  }
  // Too long and empty frames send nothing but use up their numbers.
  transmit_data(data.data(), 65281, ts, &net, TEZ_CHAN_VIDEO, 0);
  transmit_data(data.data(), 0, ts, &net, TEZ_CHAN_VIDEO, 0);
  transmit_data(data.data(), 10, ts, &net, TEZ_CHAN_VIDEO, 0);
  PacketType p;
  ASSERT_EQ(4096, recv(rx, &p, sizeof p, 0));
  // frame is 4 here: the too long frame used up 4, the empty one 5, and the 10 bytes go out as 6.
  // Reading 6 first also shows that the other two sent nothing.
  EXPECT_EQ(frame + 2, tez_get_header(&p).frame);
  close_transmit(ts);
  close(rx);
}

// One frame of a scenario. An index left out of order stands for a lost packet, a repeated one for
// a duplicate.
struct Step {
  uint32_t session;
  uint32_t frame;
  int len;
  std::vector<int> order;  // packet indexes fed, in this order
};
struct ReassemblyCase {
  std::string name;
  std::vector<Step> steps;
  std::vector<int> delivered_lens;  // frames delivered, by length
  int dropped;
};

TEST(TezReassembly, Table) {
  // Session words as senders make them: the process id with the channel's bit.
  const uint32_t S = 0x10000000u | 4711, T = 0x10000000u | 4712;
  // Frame 5 unfinished and then 8 loses 5, 6 and 7, so 3; 0 and then 300 loses 1 to 299. In the
  // confirmed case packet 0 of frame 5000 is ignored as far off and packet 1 moves reception
  // there. Frame 5000 then lacks its first packet, so 5001 counts one loss, and the numbers jumped
  // over count none.
  std::vector<ReassemblyCase> cases = {
      {"in order", {{S, 0, 9000, {0, 1, 2}}, {S, 1, 10, {0}}}, {9000, 10}, 0},
      {"out of order", {{S, 0, 9000, {2, 0, 1}}}, {9000}, 0},
      {"lost packet dropped by newer frame (incomplete 5, then 8)",
       {{S, 5, 9000, {0, 2}}, {S, 8, 100, {0}}}, {100}, 3},
      {"whole frame lost (5 done, then 7)", {{S, 5, 50, {0}}, {S, 7, 50, {0}}}, {50, 50}, 1},
      {"stale packet ignored", {{S, 5, 50, {0}}, {S, 4, 50, {0}}, {S, 6, 60, {0}}}, {50, 60}, 0},
      {"duplicate of delivered frame not delivered twice", {{S, 3, 5000, {0, 1, 1, 0}}}, {5000}, 0},
      {"duplicate packet within a frame", {{S, 3, 9000, {0, 0, 1, 1, 2}}}, {9000}, 0},
      {"new session restarts at frame 0", {{S, 9, 70, {0}}, {T, 0, 80, {0}}}, {70, 80}, 0},
      {"a jump within the window counts the frames between",
       {{S, 0, 50, {0}}, {S, 300, 50, {0}}}, {50, 50}, 299},
      {"one far-ahead frame number is dropped and reception goes on",
       {{S, 0, 50, {0}}, {S, 0xFFFFFF00u, 50, {0}}, {S, 1, 60, {0}}, {S, 2, 70, {0}}}, {50, 60, 70}, 0},
      {"one far-behind frame number is dropped too",
       {{S, 100000, 50, {0}}, {S, 7, 50, {0}}, {S, 100001, 60, {0}}}, {50, 60}, 0},
      {"forged far-off numbers between real frames never stop them",
       {{S, 10, 50, {0}}, {S, 0x90000000u, 50, {0}}, {S, 11, 51, {0}}, {S, 0xF0000000u, 50, {0}},
        {S, 12, 52, {0}}, {S, 0x7FFFFFFFu, 50, {0}}, {S, 13, 53, {0}}},
       {50, 51, 52, 53}, 0},
      {"a far-off number confirmed by the next packet is where frames go on",
       {{S, 0, 50, {0}}, {S, 5000, 9000, {0, 1, 2}}, {S, 5001, 40, {0}}}, {50, 40}, 1},
      {"16-packet frame", {{S, 0, 65280, {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}}},
       {65280}, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TezReassembly ra;
    int dropped = 0;
    std::vector<int> got;
    for (auto& s : c.steps) {
      // Seeded with the low byte of the frame number, so bytes left from a neighbouring frame fail
      // the comparison.
      auto pk = cut(s.session, s.frame, s.len, (unsigned char)s.frame);
      for (int i : s.order) {
        if (feed(ra, pk[size_t(i)], &dropped) == TezReassembly::kFrame) {
          BigPacketType* b = ra.frame();
          got.push_back(b->header.length);
          EXPECT_EQ(s.frame, b->header.frame);
          auto want = expect(s.len, (unsigned char)s.frame);
          EXPECT_EQ(0, memcmp(b->payload, want.data(), size_t(s.len)));
        }
      }
    }
    EXPECT_EQ(c.delivered_lens, got);
    EXPECT_EQ(c.dropped, dropped);
  }
}

TEST(TezReassembly, GarbageAndTruncatedDatagramsAreRejected) {
  TezReassembly ra;
  int dropped = 0;
  auto good = cut(0x10000001u, 0, 5000);
  // Truncated reads.
  for (size_t bytes : {size_t(0), size_t(15), size_t(16), size_t(4095)})
    EXPECT_EQ(TezReassembly::kRejected, feed(ra, good[0], &dropped, bytes));
  // Header values no sender produces.
  struct { uint16_t length; uint16_t mask; } bad[] = {{0, 0xFFFE}, {4081, 0xFFFE}, {65535, 0x0000},
                                                       {100, 0xFFFF}, {100, 0x00F0}};
  // Lengths 0, 4081 and 65535 lie outside 1 to 4080. In the last two rows the length fits, so the
  // mask alone must cause the rejection.
  for (auto& b : bad) {
    PacketType p = good[0];
    PacketHeader h = tez_get_header(&p);
    h.length = b.length;
    h.mask = b.mask;
    tez_put_header(&p, h);
    EXPECT_EQ(TezReassembly::kRejected, feed(ra, p, &dropped)) << b.length << " " << b.mask;
  }
  // Random bytes never crash and never complete a frame on their own beyond the buffer.
  std::mt19937 rng(7);
  for (int i = 0; i < 5000; i++) {
    PacketType p;
    for (auto& byte : p.header) byte = (unsigned char)rng();
    memset(p.payload, 0xAB, sizeof p.payload);
    auto r = feed(ra, p, &dropped);
    if (r == TezReassembly::kFrame) {
      // A random header can by chance form a valid one-packet frame, so kFrame is allowed and just
      // its length is held to the limit.
      EXPECT_LE(ra.frame()->header.length, kTezMaxFrame);
    }
  }
  // Still works afterwards.
  TezReassembly fresh;
  EXPECT_EQ(TezReassembly::kNeedMore, feed(fresh, good[0], &dropped));
  EXPECT_EQ(TezReassembly::kFrame, feed(fresh, good[1], &dropped));
  EXPECT_EQ(5000, fresh.frame()->header.length);
}

TEST(TezReassembly, SameSessionFromAnotherHostIsAnotherSession) {
  TezReassembly ra;
  int dropped = 0;
  auto a = cut(0x10000001u, 5, 9000);
  auto b = cut(0x10000001u, 5, 9000, 99);
  EXPECT_EQ(TezReassembly::kNeedMore, feed(ra, a[0], &dropped, kTezPacketSize, 0x0100007f));
  // A packet with the same session word from another address does not fill
  // the peer's frame.
  EXPECT_EQ(TezReassembly::kNeedMore, feed(ra, b[1], &dropped, kTezPacketSize, 0x0200000a));
  EXPECT_EQ(TezReassembly::kNeedMore, feed(ra, a[1], &dropped, kTezPacketSize, 0x0100007f));
  // a[0] goes in again so that the frame can complete even if the other host's packet made the
  // reassembly start over. Had b[1] stayed as the middle packet, its seed of 99 would fail the
  // comparison below.
  EXPECT_EQ(TezReassembly::kNeedMore, feed(ra, a[0], &dropped, kTezPacketSize, 0x0100007f));
  EXPECT_EQ(TezReassembly::kFrame, feed(ra, a[2], &dropped, kTezPacketSize, 0x0100007f));
  auto want = expect(9000);
  EXPECT_EQ(0, memcmp(ra.frame()->payload, want.data(), 9000));
}

TEST(TezReassembly, SessionWordOfAnotherChannelIsRejected) {
  TezReassembly ra;
  int dropped = 0;
  // The top four bits must be exactly 1: 0x30000001 has the right bit plus another, so testing
  // that bit alone would not reject it.
  for (uint32_t session : {0x00000001u, 0x20000001u, 0x40000001u, 0x30000001u, 0xF0000001u}) {
    auto p = cut(session, 0, 100);
    EXPECT_EQ(TezReassembly::kRejected, feed(ra, p[0], &dropped)) << std::hex << session;
  }
  EXPECT_EQ(TezReassembly::kFrame, feed(ra, cut(0x10000001u, 0, 100)[0], &dropped));
}

// A new call starts afresh: the last call's frame number (or a forged one
// taken as it) does not make the next call's frames stale.
TEST(TezReassembly, ResetForgetsTheFrameNumber) {
  TezReassembly ra;
  int dropped = 0;
  const uint32_t S = 0x10000001u;
  ASSERT_EQ(TezReassembly::kFrame, feed(ra, cut(S, 5000, 10)[0], &dropped));
  // Left unfinished on purpose: reset() must forget this frame too, or it would count as lost and
  // dropped would not stay 0.
  ASSERT_EQ(TezReassembly::kNeedMore, feed(ra, cut(S, 5001, 9000)[0], &dropped));
  ra.reset();
  EXPECT_EQ(TezReassembly::kFrame, feed(ra, cut(S, 3, 10)[0], &dropped));
  EXPECT_EQ(TezReassembly::kFrame, feed(ra, cut(S, 4, 10)[0], &dropped));
  EXPECT_EQ(0, dropped);
}

// The lost-frame count stops at INT_MAX however far the numbers jump.
TEST(TezReassembly, LostFrameCountIsBounded) {
  TezReassembly ra;
  // Starts 100 below the limit. Each jump of a full window loses more frames than that, so a plain
  // int addition would overflow.
  int dropped = INT_MAX - 100;
  const uint32_t S = 0x10000001u;
  for (uint32_t f = 0; f < 20 * kTezFrameWindow; f += kTezFrameWindow)
    feed(ra, cut(S, f, 10)[0], &dropped);
  EXPECT_EQ(INT_MAX, dropped);
}

// Through real sockets: a frame sent on loopback comes back whole, and a
// receive side that expects another peer does not take it.
static void* idle_body(void* arg) {
  // Does no work. The receive calls take a TezThread, and this one stays in the running state
  // until stop(), which is how the test ends a waiting receive.
  TezThread* t = static_cast<TezThread*>(arg);
  t->markStarted();
  while (t->running()) tez_msec_sleep(5);
  t->markStopped();
  return nullptr;
}

TEST(TezReassembly, LoopbackFrameAndSenderFilter) {
  int base = tez_test_free_base();
  ASSERT_NE(0, base);
  // Sending and receiving use the same port base, so what this object transmits arrives at its own
  // receive side.
  TezConf owner(base, base);
  TezNetwork& net = *owner.network();
  net.addHost("127.0.0.1");
  TransmitState* ts = initialize_transmit(&net, TEZ_CHAN_AUDIO);
  ReceiveState* rs = initialize_receive(&net, TEZ_CHAN_AUDIO);
  ASSERT_NE(nullptr, ts);
  ASSERT_NE(nullptr, rs);
  // ReceivePackets is given the network and a channel, not rs, so the state has to be entered here
  // first.
  net.rstate[TEZ_CHAN_AUDIO] = rs;
  TezThread th("test receive");
  ASSERT_EQ(0, th.start(idle_body, &th));

  std::vector<unsigned char> data = expect(10000, 3);
  transmit_data(data.data(), 10000, ts, &net, TEZ_CHAN_AUDIO, 0);
  BigPacketType* b = ReceivePackets(&net, &th, TEZ_CHAN_AUDIO, 0);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(10000, b->header.length);
  EXPECT_EQ(0, memcmp(b->payload, data.data(), 10000));

  // Expecting 192.0.2.1 (nothing is sent there): loopback datagrams are not taken.
  in_addr elsewhere{};
  inet_pton(AF_INET, "192.0.2.1", &elsewhere);
  rs->accept_from = elsewhere.s_addr;
  transmit_data(data.data(), 100, ts, &net, TEZ_CHAN_AUDIO, 0);
  PacketType p;
  std::atomic<bool> got{false};
  // Ends the receive after 400 ms, ample for a loopback datagram to arrive. It is joined before th
  // goes out of scope, since the lambda refers to it.
  std::thread stopper([&] { tez_msec_sleep(400); th.stop(); });
  got = receive_packet(rs, &p, &th);
  stopper.join();
  EXPECT_FALSE(got.load());

  // Cleared before close_receive, so that net keeps no pointer to a closed state.
  net.rstate[TEZ_CHAN_AUDIO] = nullptr;
  close_receive(rs);
  close_transmit(ts);
}
