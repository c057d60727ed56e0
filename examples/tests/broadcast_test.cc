// The broadcast protocol: the sender's datagrams as they arrive on a
// loopback socket, and the receiver's reassembly fed with scripted and
// hostile datagrams.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <vector>

#include "broadcast.h"
#include "cellb_frame.h"

namespace {

// The pattern steps by 7 modulo 128, so it repeats only after 128 bytes, and frames made with
// seeds 1, 2, 3, 5, 6 or 9 differ from one another at every position. A payload copied to the
// wrong offset or taken from the wrong frame therefore shows up in a comparison.
std::vector<unsigned char> bytes(int n, int seed = 1) {
  std::vector<unsigned char> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<unsigned char>((i * 7 + seed) & 0x7F);
  return v;
}

// CellB cell codes only (first bytes below 0x80).
std::vector<unsigned char> cellCodes(int cells) {
  // Each cell is four bytes. The last one is the cell number cut to eight bits, so cell 256
  // carries 0 again.
  std::vector<unsigned char> v;
  for (int i = 0; i < cells; ++i) v.insert(v.end(), {0x11, 0x22, 0x33, static_cast<unsigned char>(i)});
  return v;
}

// Everything not set here is zero, which leaves cell_boundary off until sendFrame sets it.
BroadcastParams senderParams(int channel, int codec = CODEC_UYVY) {
  BroadcastParams p;
  memset(&p, 0, sizeof p);
  strcpy(p.destinations[0], "127.0.0.1");
  p.ndestinations = 1;
  p.codec = codec;
  p.channel = channel;
  return p;
}

// A loopback socket on a free port, and the channel that reaches it.
class Sink {
 public:
  // Binding to port 0 makes the kernel pick a free port, and getsockname reads back which one it
  // was. Test runs side by side thus do not collide on a fixed port.
  Sink() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
  }
  ~Sink() { close(fd_); }
  // Senders are given a channel and not a port, so the port is turned into its offset from the
  // base port.
  int channel() const { return port_ - kBroadcastBasePort; }
  // Every datagram that arrives within a short while.
  std::vector<std::vector<unsigned char>> drain() {
    // The first datagram may take up to 5 seconds, but once one has arrived 300 ms of silence ends
    // the capture. A test that sends nothing at all would pay the full 5 seconds.
    std::vector<std::vector<unsigned char>> out;
    pollfd p{fd_, POLLIN, 0};
    while (poll(&p, 1, out.empty() ? 5000 : 300) > 0) {
      // The buffer is larger than a packet, so a datagram that came out too long would be seen
      // with its real size instead of being cut to the expected one.
      std::vector<unsigned char> b(2000);
      ssize_t n = recv(fd_, b.data(), b.size(), 0);
      if (n < 0) break;
      b.resize(static_cast<size_t>(n));
      out.push_back(b);
    }
    return out;
  }

 private:
  // Owned by the Sink and closed in its destructor. The class has no copy handling, so a copy
  // would close the same descriptor twice.
  int fd_;
  // Kept in host byte order.
  int port_;
};

// Pairs the unpacked packet with the size of the datagram on the wire, which the packet's own
// length field does not tell, as that counts payload bytes only.
struct Sent {
  BroadcastPacket p;
  size_t size;
};

// Sends one frame and then a one-byte marker frame through the same transmitter, and returns the
// unpacked datagrams of the first. With the marker, drain gets something even when the frame
// itself is refused, so an empty result means "nothing sent" and comes without the long wait. The
// value transmit_data returned for the frame goes to *returned if that is given.
std::vector<Sent> sendFrame(const std::vector<unsigned char>& frame, int w, int h, int codec,
                            bool cells, int* returned = nullptr) {
  // The socket must be bound before anything is sent: the datagrams wait in its kernel queue until
  // drain reads them after the transmitter is closed.
  Sink sink;
  BroadcastParams params = senderParams(sink.channel(), codec);
  params.cell_boundary = cells;
  TransmitState* ts = initialize_transmit(&params);
  EXPECT_NE(ts, nullptr);
  if (!ts) return {};
  int r = transmit_data(frame.data(), static_cast<int>(frame.size()), w, h, ts, &params);
  if (returned) *returned = r;
  // A marker frame ends the capture.
  unsigned char one = 0x55;
  transmit_data(&one, 1, 1, 1, ts, &params);
  close_transmit(ts);
  std::vector<Sent> out;
  for (auto& d : sink.drain()) {
    Sent s{};
    s.size = d.size();
    EXPECT_TRUE(unpack_packet(d.data(), d.size(), &s.p));
    out.push_back(s);
  }
  // Drop the marker.
  if (!out.empty() && out.back().p.length == 1 && out.back().p.payload[0] == 0x55) out.pop_back();
  return out;
}

// Shows the plain split: 3000 = 1134 + 1134 + 732, where 1134 is the most payload a packet holds.
TEST(Transmit, ThreeThousandBytes) {
  std::vector<unsigned char> f = bytes(3000);
  int r = 0;
  std::vector<Sent> s = sendFrame(f, 320, 240, CODEC_UYVY, false, &r);
  EXPECT_EQ(r, 3000);
  ASSERT_EQ(s.size(), 3u);
  const int lengths[] = {1134, 1134, 732};
  // A packet that is not the last has every mask bit set except its own: packet 1 gives ~(1 << 1)
  // = 0xFFFD. The last packet has just the bits below its number set: packet 2 gives (1 << 2) - 1
  // = 0x0003. So the last packet's mask also tells how many packets came before it.
  const uint16_t masks[] = {0xFFFE, 0xFFFD, 0x0003};
  // Without cell boundaries the packets before the last carry the picture size, and the last one
  // carries zeros.
  const int xs[] = {320, 320, 0}, ys[] = {240, 240, 0};
  int pos = 0;
  for (int i = 0; i < 3; ++i) {
    // Datagrams have a fixed size on the wire, so even the last one, with 732 payload bytes, is
    // sent at full length.
    EXPECT_EQ(s[i].size, static_cast<size_t>(kPacketSize));
    EXPECT_EQ(s[i].p.length, lengths[i]);
    EXPECT_EQ(s[i].p.mask, masks[i]);
    EXPECT_EQ(s[i].p.x, xs[i]);
    EXPECT_EQ(s[i].p.y, ys[i]);
    EXPECT_EQ(s[i].p.frame, 0u);
    // The session number is the process id with bit 28 set, so a restarted sender normally shows
    // up as another session.
    EXPECT_EQ(s[i].p.session, static_cast<uint32_t>(getpid()) | 0x10000000u);
    EXPECT_EQ(memcmp(s[i].p.payload, f.data() + pos, static_cast<size_t>(lengths[i])), 0);
    pos += lengths[i];
  }
}

// A frame may take 1 to 16 packets, one per mask bit, so the largest is 16 * 1134 = 18144 bytes.
// One byte more would need a seventeenth packet, and the whole frame is refused with a return
// value of 0.
TEST(Transmit, SizeLimits) {
  std::vector<Sent> one = sendFrame(bytes(1134), 64, 48, CODEC_UYVY, false);
  ASSERT_EQ(one.size(), 1u);
  // Packet 0 is also the last one here, so its mask is (1 << 0) - 1 = 0. It still carries the
  // picture size, not the zeros of a later last packet.
  EXPECT_EQ(one[0].p.mask, 0);
  EXPECT_EQ(one[0].p.x, 64);

  std::vector<Sent> full = sendFrame(bytes(18144), 64, 48, CODEC_UYVY, false);
  ASSERT_EQ(full.size(), 16u);
  EXPECT_EQ(full[15].p.mask, 0x7FFF);
  EXPECT_EQ(full[14].p.mask, 0xBFFF);

  // Starts at -1 so that the 0 checked below can only have come from transmit_data.
  int r = -1;
  EXPECT_TRUE(sendFrame(bytes(18145), 64, 48, CODEC_UYVY, false, &r).empty());
  EXPECT_EQ(r, 0);
}

// The refused frame uses up number 1, so the two frames that do go out are numbered 0 and 2 and a
// receiver can see the gap.
TEST(Transmit, FramesNotSentStillCount) {
  Sink sink;
  BroadcastParams params = senderParams(sink.channel());
  TransmitState* ts = initialize_transmit(&params);
  ASSERT_NE(ts, nullptr);
  std::vector<unsigned char> big = bytes(20000), small = bytes(10);
  transmit_data(small.data(), 10, 8, 8, ts, &params);
  transmit_data(big.data(), 20000, 8, 8, ts, &params);
  transmit_data(small.data(), 10, 8, 8, ts, &params);
  close_transmit(ts);
  auto d = sink.drain();
  ASSERT_EQ(d.size(), 2u);
  BroadcastPacket a, b;
  ASSERT_TRUE(unpack_packet(d[0].data(), d[0].size(), &a));
  ASSERT_TRUE(unpack_packet(d[1].data(), d[1].size(), &b));
  EXPECT_EQ(a.frame, 0u);
  EXPECT_EQ(b.frame, 2u);
}

// With cell boundaries a packet ends on a whole cell: 1134 is cut to 1132 bytes, or 283 four-byte
// cells. Packets after the first, the last included, carry the pixel position of their first cell.
// A 320-pixel row holds 80 cells, so cell 283 is in row 3, column 43, at (172, 12), and cell 566
// is in row 7, column 6, at (24, 28).
TEST(Transmit, CellBoundaryPositions) {
  std::vector<unsigned char> f = cellCodes(625);  // 2500 bytes
  std::vector<Sent> s = sendFrame(f, 320, 240, CODEC_CELLB, true);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].p.length, 1132);
  EXPECT_EQ(s[0].p.x, 320);
  EXPECT_EQ(s[0].p.y, 240);
  EXPECT_EQ(s[1].p.length, 1132);
  EXPECT_EQ(s[1].p.x, 172);
  EXPECT_EQ(s[1].p.y, 12);
  EXPECT_EQ(s[2].p.length, 236);
  EXPECT_EQ(s[2].p.x, 24);
  EXPECT_EQ(s[2].p.y, 28);
  EXPECT_EQ(s[0].p.mask, 0xFFFE);
  EXPECT_EQ(s[1].p.mask, 0xFFFD);
  EXPECT_EQ(s[2].p.mask, 0x0003);
}

TEST(Transmit, DestinationsThatDoNotResolveGiveNoTransmitter) {
  BroadcastParams params = senderParams(0);
  // The .invalid domain is reserved and has no hosts, so the lookup fails whatever the network is
  // like.
  strcpy(params.destinations[0], "no-such-host.invalid");
  testing::internal::CaptureStderr();
  EXPECT_EQ(initialize_transmit(&params), nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Transmit gethostbyname 'no-such-host.invalid'"), std::string::npos);
}

// In both mask forms the packet number is the place of the lowest clear bit: 0xFFFD and 0x0001
// both give 1. 0xFFFF has no clear bit and gives 16, one past the last valid number, which is why
// unpack_packet refuses that mask.
TEST(Protocol, PacketNumbers) {
  const struct {
    uint16_t mask;
    int index;
  } cases[] = {{0xFFFE, 0}, {0x0000, 0}, {0xFFFD, 1}, {0x0001, 1}, {0x0003, 2},
               {0x7FFF, 15}, {0xBFFF, 14}, {0xFFFF, 16}};
  for (auto c : cases) EXPECT_EQ(packetnum(c.mask), c.index) << std::hex << c.mask;
}

// Packs one datagram from the given header fields. Without a payload the packet's bytes stay zero;
// with one, the caller must supply at least length bytes, up to 1134.
std::vector<unsigned char> wire(uint32_t session, uint32_t frame, int length, uint16_t mask,
                                int x, int y, const unsigned char* payload = nullptr) {
  BroadcastPacket p{};
  p.session = session;
  p.frame = frame;
  p.length = static_cast<uint16_t>(length);
  p.mask = mask;
  p.x = static_cast<uint16_t>(x);
  p.y = static_cast<uint16_t>(y);
  // The copy is capped at the size of the payload array, while the length field keeps the value
  // that was asked for.
  if (payload) memcpy(p.payload, payload, static_cast<size_t>(std::min(length, 1134)));
  std::vector<unsigned char> w(kPacketSize);
  pack_packet(p, w.data());
  return w;
}

// Only datagrams of exactly 1150 bytes pass: a 16-byte header and 1134 bytes of payload. One byte
// less or more is refused before the fields matter.
TEST(Protocol, MalformedDatagramsAreRefused) {
  BroadcastPacket p;
  std::vector<unsigned char> good = wire(0x10000001, 3, 100, 0xFFFE, 320, 240);
  EXPECT_TRUE(unpack_packet(good.data(), good.size(), &p));
  EXPECT_EQ(p.length, 100);
  EXPECT_FALSE(unpack_packet(good.data(), 1149, &p));
  std::vector<unsigned char> longer = good;
  longer.push_back(0);
  EXPECT_FALSE(unpack_packet(longer.data(), longer.size(), &p));
  // The first three cases pair a valid mask with a length outside 1 to 1134. The other three pair
  // a valid length with a mask of neither form: all ones, or set and clear bits mixed.
  for (auto [length, mask] : {std::pair{0, 0xFFFE}, {1135, 0xFFFE}, {65535, 0x0000},
                              {10, 0xFFFF}, {10, 0x00F1}, {10, 0xFF0F}}) {
    std::vector<unsigned char> w = wire(0x10000001, 3, 1, static_cast<uint16_t>(mask), 8, 8);
    // The length is written over the packed bytes, high byte first at offset 8, so the bad value
    // reaches unpack_packet without going through pack_packet.
    w[8] = static_cast<unsigned char>(length >> 8);
    w[9] = static_cast<unsigned char>(length);
    EXPECT_FALSE(unpack_packet(w.data(), w.size(), &p)) << length << " " << std::hex << mask;
  }
}

// A skip code is one byte, 0x80 to 0x9F, that stands for its value less 127 cells, so 32 at most.
// The previous packet starts at cell (43, 3) and holds 283 cells, so it ends at cell (6, 7). The
// next begins at pixel (100, 40), cell (25, 10). The gap is 3 * 80 + 19 = 259 cells: eight codes
// 0x9F for 256 and one 0x82 for 3.
TEST(Protocol, SkipCodesForAGap) {
  BroadcastPacket prev{};
  std::vector<unsigned char> codes = cellCodes(283);
  prev.length = 1132;
  memcpy(prev.payload, codes.data(), 1132);
  unsigned char out[256];
  unsigned char* o = out;
  int total = 0;
  ASSERT_TRUE(add_skip_codes(&o, &total, prev, 172, 12, 100, 40, 320, 240, 256));
  ASSERT_EQ(total, 9);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], 0x9F);
  EXPECT_EQ(out[8], 0x82);
  EXPECT_EQ(o, out + 9);

  // Positions from the wire cannot make the run longer than the picture
  // (one cell row past its end) or the room left.
  o = out;
  total = 0;
  ASSERT_TRUE(add_skip_codes(&o, &total, prev, 172, 12, 65535, 65535, 320, 240, 256));
  // num_cells takes the byte count through a pointer and may lower it, so it gets a copy of total.
  int n = total;
  int cells = num_cells(out, &n);
  // Rows 7 to 59 give (240 - 28) * 320 / 16 = 4240 cells and the rest of the row past the end
  // gives 74, together 4314. At 32 cells a code that takes 135 bytes, which fit in the 256 allowed
  // here but not in the 10 allowed next.
  EXPECT_EQ(cells, (240 - 28) * 320 / 16 + (320 - 24) / 4);
  o = out;
  total = 0;
  EXPECT_FALSE(add_skip_codes(&o, &total, prev, 172, 12, 65535, 65535, 320, 240, 10));
  // When the codes do not fit, the call fails and adds nothing to the total.
  EXPECT_EQ(total, 0);
  o = out;
  // A target before the end of the previous packet is no error: the call succeeds with no codes
  // added.
  EXPECT_TRUE(add_skip_codes(&o, &total, prev, 172, 12, 0, 0, 320, 240, 64));  // backwards
  EXPECT_EQ(total, 0);
}

// Records what the receiving steps hand on.
class Recorder : public ReceiveActions {
 public:
  void resize(int w, int h) override { sizes.push_back({w, h}); }
  void frame(unsigned char* bits, int length, bool complete) override {
    // Copies the bytes, so a recorded frame keeps its content whatever the receiver later does
    // with its buffer.
    frames.emplace_back(bits, bits + length);
    completes.push_back(complete);
  }
  std::vector<std::pair<int, int>> sizes;
  std::vector<std::vector<unsigned char>> frames;
  // Runs parallel to frames: entry i tells whether frame i arrived with all its packets.
  std::vector<bool> completes;
};

// The datagrams of one frame as a sender makes them.
std::vector<std::vector<unsigned char>> frameDatagrams(uint32_t session, uint32_t frame,
                                                       const std::vector<unsigned char>& bits,
                                                       int w, int h, bool cells = false) {
  // Builds the datagrams without the transmitter, so the receiver tests need no socket and can
  // drop, repeat or reorder them at will.
  std::vector<std::vector<unsigned char>> out;
  int pos = 0, i = 0, column = 0, row = 0;
  const int n = static_cast<int>(bits.size());
  while (pos < n) {
    int len = std::min(n - pos, 1134);
    bool last = pos + len == n;
    // Shortens len to whole cells, for example from 1134 to 1132, so the next packet starts on a
    // cell.
    if (!last && cells) num_cells(bits.data() + pos, &len);
    last = pos + len == n;
    int x = w, y = h;
    // Packet 0 keeps the picture size, since that is where the receiver reads it.
    if (i > 0) {
      x = cells ? 4 * column : last ? 0 : w;
      y = cells ? 4 * row : last ? 0 : h;
    }
    // The last packet sets the bits below its number, the others clear just their own bit. This
    // holds for frames of up to 16 packets.
    uint16_t mask = last ? static_cast<uint16_t>((1u << i) - 1) : static_cast<uint16_t>(~(1u << i));
    out.push_back(wire(session, frame, len, mask, x, y, bits.data() + pos));
    if (cells) {
      int whole = len;
      // Carries the cell position on to the next packet: at width 320, 283 cells move column 0,
      // row 0 to column 43, row 3.
      column += num_cells(bits.data() + pos, &whole);
      row += column / (w / 4);
      column %= w / 4;
    }
    pos += len;
    ++i;
  }
  return out;
}

void feed(Receiver* r, const std::vector<unsigned char>& d, Recorder* rec) {
  receive_datagram(r, d.data(), static_cast<ssize_t>(d.size()), rec);
}

// The last packet comes first here, so the receiver has to keep it until packets 0 and 1 fill in.
// The frame is shown on the datagram that completes it, not on the one marked last.
TEST(Receive, CompleteFramesInAnyOrderAndOnceOnly) {
  Receiver* r = new Receiver;
  init_receiver(r, CODEC_UYVY, 0, 320, 240);
  Recorder rec;
  std::vector<unsigned char> bits = bytes(3000);
  auto d = frameDatagrams(0x10000005, 7, bits, 320, 240);
  feed(r, d[2], &rec);
  feed(r, d[0], &rec);
  EXPECT_TRUE(rec.frames.empty());
  feed(r, d[1], &rec);
  ASSERT_EQ(rec.frames.size(), 1u);
  EXPECT_EQ(rec.frames[0], bits);
  EXPECT_TRUE(rec.completes[0]);
  // Repeats of its datagrams, the same or with other bytes or another
  // picture size, neither show the frame again nor change it.
  feed(r, d[1], &rec);
  feed(r, d[0], &rec);
  auto other = frameDatagrams(0x10000005, 7, bytes(3000, 5), 160, 120);
  for (const auto& o : other) feed(r, o, &rec);
  EXPECT_EQ(rec.frames.size(), 1u);
  EXPECT_TRUE(rec.sizes.empty());
  EXPECT_EQ(r->counters.shown, 1u);
  // Two identical repeats and the three datagrams of the altered frame make five. The altered
  // packet 0 says 160 by 120, yet no resize is reported.
  EXPECT_EQ(r->counters.repeats, 2u + other.size());
  // The next frame is taken as ever.
  auto next = frameDatagrams(0x10000005, 8, bytes(800, 6), 320, 240);
  feed(r, next[0], &rec);
  ASSERT_EQ(rec.frames.size(), 2u);
  EXPECT_EQ(rec.frames[1], bytes(800, 6));
  delete r;
}

// Frame 50 has been shown, so frames 0 to 49 are old. Their packet 0 names 160 by 120 or 1024 by
// 768 in turn, and acting on it before the frame number is checked would make the picture size
// jump back and forth.
TEST(Receive, StalePacketZeroOfAnotherSizeIsNoResize) {
  for (int codec : {CODEC_CELLB, CODEC_JPEG}) {
    Receiver* r = new Receiver;
    init_receiver(r, codec, 0, 320, 240);
    Recorder rec;
    feed(r, frameDatagrams(0x10000005, 50, bytes(100, 1), 320, 240)[0], &rec);
    ASSERT_EQ(rec.frames.size(), 1u);
    for (uint32_t f = 0; f < 100; ++f) {
      const int side = f % 2 ? 1024 : 160;
      feed(r, wire(0x10000005, f % 50, 10, 0x0000, side, side * 3 / 4), &rec);
    }
    EXPECT_TRUE(rec.sizes.empty()) << codec;
    EXPECT_EQ(r->counters.stale, 100u);
    EXPECT_EQ(rec.frames.size(), 1u);
    delete r;
  }
}

// In this mode, with partial frames off, the first datagram of a newer frame ends the one being
// gathered, and the missing piece of the old frame is then too late to be used.
TEST(Receive, LossStaleAndSessions) {
  Receiver* r = new Receiver;
  init_receiver(r, CODEC_UYVY, 0, 320, 240);
  Recorder rec;
  auto f1 = frameDatagrams(0x10000005, 1, bytes(3000, 1), 320, 240);
  auto f2 = frameDatagrams(0x10000005, 2, bytes(3000, 2), 320, 240);
  feed(r, f1[0], &rec);
  feed(r, f1[1], &rec);
  feed(r, f2[0], &rec);  // frame 1 is incomplete: dropped
  EXPECT_EQ(r->counters.dropped_frames, 1u);
  feed(r, f1[2], &rec);  // stale
  EXPECT_EQ(r->counters.stale, 1u);
  feed(r, f2[1], &rec);
  feed(r, f2[2], &rec);
  ASSERT_EQ(rec.frames.size(), 1u);
  EXPECT_EQ(rec.frames[0], bytes(3000, 2));

  // A restarted sender begins again at frame 0 and is taken at once.
  auto g = frameDatagrams(0x10000099, 0, bytes(500, 3), 320, 240);
  feed(r, g[0], &rec);
  ASSERT_EQ(rec.frames.size(), 2u);
  EXPECT_EQ(rec.frames[1], bytes(500, 3));
  // The first sender counts as a session too, so one restart makes two.
  EXPECT_EQ(r->counters.sessions, 2u);
  delete r;
}

// A refused size discards its whole datagram: the four bad ones are counted as malformed and show
// no frame. 322 fails because it is not a multiple of the 4-pixel cell width.
TEST(Receive, PacketZeroResizesOnlyToSizesTheCodecTakes) {
  Receiver* r = new Receiver;
  init_receiver(r, CODEC_CELLB, 0, 320, 240);
  Recorder rec;
  feed(r, wire(0x10000001, 0, 10, 0x0000, 352, 240), &rec);
  ASSERT_EQ(rec.sizes.size(), 1u);
  EXPECT_EQ(rec.sizes[0], std::make_pair(352, 240));
  for (auto [w, h] : {std::pair{0, 240}, {65535, 65535}, {322, 240}, {320, 0}})
    feed(r, wire(0x10000001, 1, 10, 0x0000, w, h), &rec);
  EXPECT_EQ(rec.sizes.size(), 1u);
  EXPECT_EQ(r->counters.malformed, 4u);
  EXPECT_EQ(rec.frames.size(), 1u);

  Receiver* h = new Receiver;
  // H.261 knows only 352 by 288 and 176 by 144, so 320 by 240, fine for the other codec, is
  // refused here.
  init_receiver(h, CODEC_H261, 0, 352, 288);
  feed(h, wire(0x10000001, 0, 10, 0x0000, 320, 240), &rec);
  // The mask 0xFFFE says that more packets follow, so the resize is reported on packet 0 without
  // waiting for the frame to be complete. The refused datagram before it does not use up frame 0.
  feed(h, wire(0x10000001, 0, 10, 0xFFFE, 176, 144), &rec);
  EXPECT_EQ(h->counters.malformed, 1u);
  EXPECT_EQ(rec.sizes.back(), std::make_pair(176, 144));
  delete r;
  delete h;
}

TEST(Receive, FrameStaysWholeWhileManyOtherDatagramsArrive) {
  Receiver* r = new Receiver;
  init_receiver(r, CODEC_UYVY, 0, 320, 240);
  Recorder rec;
  auto f = frameDatagrams(0x10000005, 5, bytes(3000, 9), 320, 240);
  feed(r, f[0], &rec);
  // Forty stale datagrams meanwhile (a ring of receive buffers would have
  // been overwritten by them).
  for (int i = 0; i < 40; ++i) feed(r, wire(0x10000005, 4, 1134, 0xFFFD, 0, 0), &rec);
  feed(r, f[1], &rec);
  feed(r, f[2], &rec);
  ASSERT_EQ(rec.frames.size(), 1u);
  EXPECT_EQ(rec.frames[0], bytes(3000, 9));
  delete r;
}

TEST(Receive, PartialCellBFramesGetSkipCodesOverTheGaps) {
  // 4 packets of 283 cells each (1132 bytes) and a short last one.
  std::vector<unsigned char> bits = cellCodes(283 * 3 + 50);
  auto d = frameDatagrams(0x10000005, 1, bits, 320, 240, true);
  ASSERT_EQ(d.size(), 4u);
  auto next = frameDatagrams(0x10000005, 2, cellCodes(10), 320, 240, true);

  // Packet 2 is missing both times. With packet 3 there the gap ends at that packet's position;
  // without it the gap has no far end, and the skip codes run on to the picture size.
  for (bool lose_last : {false, true}) {
    Receiver* r = new Receiver;
    init_receiver(r, CODEC_CELLB, 1, 320, 240);
    Recorder rec;
    feed(r, d[0], &rec);
    feed(r, d[1], &rec);
    if (!lose_last) feed(r, d[3], &rec);
    feed(r, next[0], &rec);  // ends frame 1, then completes frame 2
    ASSERT_EQ(rec.frames.size(), 2u);
    // Frame 1 is handed on before frame 2, marked incomplete.
    EXPECT_FALSE(rec.completes[0]);
    const std::vector<unsigned char>& f = rec.frames[0];
    // Packets 0 and 1 whole, then skip codes for packet 2's cells.
    ASSERT_GE(f.size(), 2264u);
    EXPECT_EQ(memcmp(f.data(), bits.data(), 2264), 0);
    int skipped = 0, pos = 2264;
    while (pos < static_cast<int>(f.size()) && f[static_cast<size_t>(pos)] >= 0x80)
      skipped += f[static_cast<size_t>(pos++)] - 127;
    if (!lose_last) {
      // Exactly packet 2's cells are skipped, so packet 3's cells land where they belong in the
      // picture.
      EXPECT_EQ(skipped, 283);
      EXPECT_EQ(memcmp(f.data() + pos, bits.data() + 3 * 1132, 200), 0);
    } else {
      // To (W, H): the rest of the picture and one cell row more.
      EXPECT_EQ(skipped, 80 * 60 + 80 - 566);
      EXPECT_EQ(pos, static_cast<int>(f.size()));
    }
    delete r;
  }
}

// An H.261 picture start code may begin at any bit of a byte. The receiver holds back the frame's
// last packet, keeps its first word in prev, and compares the alignment found there with that of
// the next frame to choose the stuffing between them.
TEST(Receive, H261FramesAreJoinedWithStuffing) {
  // findp gives the alignment as the distance of the start code's 1 bit below bit 23: bit 16 gives
  // 7, bit 20 gives 3 and bit 23 gives 0. If there is no start code it prints a message and
  // returns 8.
  EXPECT_EQ(findp(0x00010000), 7);
  EXPECT_EQ(findp(0x00800000), 0);
  EXPECT_EQ(findp(0x00100000), 3);
  testing::internal::CaptureStdout();
  EXPECT_EQ(findp(0x12345678), 8);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("did not find psc in 0x12345678"),
            std::string::npos);

  Receiver* r = new Receiver;
  init_receiver(r, CODEC_H261, 0, 352, 288);
  Recorder rec;
  // Picture 1: byte-aligned start code; its last packet starts with the
  // word of the next picture's start code (alignment 3: 0x00100000).
  std::vector<unsigned char> pic(1500, 0x5A);
  pic[0] = 0x00, pic[1] = 0x01, pic[2] = 0x00, pic[3] = 0x40;
  std::vector<unsigned char> tail = {0x00, 0x10, 0x00, 0x77};
  auto a = frameDatagrams(0x10000005, 1, pic, 352, 288);  // 2 packets
  ASSERT_EQ(a.size(), 2u);
  feed(r, a[0], &rec);
  feed(r, a[1], &rec);
  // a[1] is the frame's last packet here: frame of packet 0 only.
  ASSERT_EQ(rec.frames.size(), 1u);
  EXPECT_EQ(rec.frames[0], std::vector<unsigned char>(pic.begin(), pic.begin() + 1134));
  EXPECT_EQ(r->prev, 0x5A5A5A5Au);

  // Same alignment (prev set by hand): no stuffing.
  r->prev = 0x00010000;
  auto b0 = wire(0x10000005, 2, 8, 0xFFFE, 352, 288, pic.data());
  feed(r, b0, &rec);
  feed(r, wire(0x10000005, 2, 4, 0x0001, 0, 0, tail.data()), &rec);
  ASSERT_EQ(rec.frames.size(), 2u);
  EXPECT_EQ(rec.frames[1], std::vector<unsigned char>(pic.begin(), pic.begin() + 8));
  // prev is the first four bytes of the last packet, read high byte first, and it carries over to
  // the next frame.
  EXPECT_EQ(r->prev, 0x00100077u);

  // prev has alignment 3, the new picture alignment 7: row 7 - 3 up to the
  // first byte equal to stuff_mask[0] (0x0F).
  feed(r, wire(0x10000005, 3, 8, 0xFFFE, 352, 288, pic.data()), &rec);
  feed(r, wire(0x10000005, 3, 4, 0x0001, 0, 0, tail.data()), &rec);
  ASSERT_EQ(rec.frames.size(), 3u);
  // The stuffing goes in front of the picture's own bytes, and the 0x0f that ends the row is still
  // part of it.
  std::vector<unsigned char> want = {0x1e, 0x03, 0xc0, 0x78, 0x0f};
  for (int i = 0; i < 8; ++i) want.push_back(pic[static_cast<size_t>(i)]);
  EXPECT_EQ(rec.frames[2], want);
  delete r;
}

TEST(Receive, RandomDatagramsNeverBreakTheReceiver) {
  // A fixed seed makes the run repeatable, so a failure comes back with the same datagrams.
  std::mt19937 rng(1234);
  for (int codec : {CODEC_CELLB, CODEC_H261, CODEC_JPEG}) {
    Receiver* r = new Receiver;
    init_receiver(r, codec, codec == CODEC_CELLB, 320, 240);
    Recorder rec;
    std::vector<unsigned char> d(1400);
    for (int i = 0; i < 20000; ++i) {
      // One datagram in seven gets a size from 0 to 1399, on either side of the packet size; the
      // others have the right size, so their headers are looked at.
      size_t n = i % 7 == 0 ? rng() % d.size() : static_cast<size_t>(kPacketSize);
      for (auto& b : d) b = static_cast<unsigned char>(rng());
      // Wholly random headers seldom pass the mask check. These use three sessions, four frame
      // numbers and valid masks, so many reach reassembly, while lengths of up to 1279 still
      // overstep the limit.
      if (i % 3 == 0) {  // plausible headers with hostile fields
        d[0] = 0x10, d[1] = 0, d[2] = 0, d[3] = static_cast<unsigned char>(rng() % 3);
        d[4] = d[5] = d[6] = 0;
        d[7] = static_cast<unsigned char>(rng() % 4);
        d[8] = static_cast<unsigned char>(rng() % 5);
        int idx = static_cast<int>(rng() % 16);
        uint16_t m = rng() % 2 ? static_cast<uint16_t>(~(1u << idx)) : static_cast<uint16_t>((1u << idx) - 1);
        d[10] = static_cast<unsigned char>(m >> 8), d[11] = static_cast<unsigned char>(m);
        if (rng() % 2) d[12] = 1, d[13] = 64, d[14] = 0, d[15] = 240;
      }
      receive_datagram(r, d.data(), static_cast<ssize_t>(n), &rec);
    }
    // However the packets were combined, no frame handed on may exceed the reassembly buffer less
    // 16 bytes.
    for (auto& f : rec.frames) EXPECT_LE(f.size(), static_cast<size_t>(kReassemblySize - 16));
    EXPECT_GT(r->counters.malformed, 0u);
    delete r;
  }
}

// After hostile datagrams (plausible headers of two sessions, frame numbers
// and sizes among them), the first frames of a real sender come through
// whole, of the sender's size, in partial mode and not.
TEST(Receive, ASendersFramesComeThroughAfterRandomDatagrams) {
  // 40 by 30 cells is exactly one 160 by 120 picture. Its 4800 bytes need five datagrams, so whole
  // frames depend on reassembly working after the noise.
  std::vector<unsigned char> bits = cellCodes(40 * 30);
  for (int partial : {0, 1}) {
    for (unsigned seed : {99u, 7u, 2024u}) {
      Receiver* r = new Receiver;
      init_receiver(r, CODEC_CELLB, partial, 320, 240);
      Recorder noise;
      std::mt19937 rng(seed);
      std::vector<unsigned char> d(1400);
      for (int i = 0; i < 4000; ++i) {
        for (auto& b : d) b = static_cast<unsigned char>(rng());
        size_t n = i % 4 == 0 ? rng() % d.size() + 1 : static_cast<size_t>(kPacketSize);
        if (i % 3 == 0) {
          d[0] = 0x10, d[1] = d[2] = 0, d[3] = static_cast<unsigned char>(rng() % 2);
          d[4] = d[5] = d[6] = 0, d[7] = static_cast<unsigned char>(rng() % 8);
          d[8] = static_cast<unsigned char>(rng() % 5);
          int idx = static_cast<int>(rng() % 16);
          uint16_t m = rng() % 2 ? static_cast<uint16_t>(~(1u << idx)) : static_cast<uint16_t>((1u << idx) - 1);
          d[10] = static_cast<unsigned char>(m >> 8), d[11] = static_cast<unsigned char>(m);
          if (rng() % 2) d[12] = 1, d[13] = 64, d[14] = 0, d[15] = 240;
        }
        receive_datagram(r, d.data(), static_cast<ssize_t>(n), &noise);
      }
      ASSERT_GT(noise.frames.size(), 0u) << seed;  // the noise did reach the decoder
      // A fresh recorder leaves out whatever the noise produced, so the counts below belong to the
      // real sender alone.
      Recorder rec;
      for (uint32_t f = 0; f < 3; ++f)
        for (auto& dg : frameDatagrams(0x10004321, f, bits, 160, 120, true)) feed(r, dg, &rec);
      // Only the sender's first packet 0 changes the size; the next two frames repeat it and
      // report nothing.
      ASSERT_EQ(rec.sizes.size(), 1u) << seed;
      EXPECT_EQ(rec.sizes[0], std::make_pair(160, 120));
      ASSERT_EQ(rec.frames.size(), 3u) << seed << " partial " << partial;
      for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(rec.completes[i]);
        EXPECT_EQ(rec.frames[i], bits);
      }
      delete r;
    }
  }
}

}  // namespace
