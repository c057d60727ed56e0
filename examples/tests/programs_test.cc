// The example programs run from bin/ on the simulated board and a private
// Xvfb: a sender with its preview and two receivers at once (with the
// programs' defaults and with each codec), receivers under random datagrams
// and under a flood of stale and repeated ones, the H.261 receiver with a
// test sender framing H.261, the bitstreams of capture_compress read back
// by ffmpeg and shown to be the board's, live_display's picture controls,
// and the programs' option and start-up errors. Built twice: the second
// program runs them all under the older handler interface.
//
// Datagrams never leave this machine: destinations are always given, and
// 127.255.255.255 reaches every receiver on the loopback interface.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "broadcast.h"
#include "models/mpeg_codec_support.h"
#include "program_runner.h"
#include "tez_test_env.h"
#include "tezsim/pattern.h"
#include "xvfb_server.h"

namespace {

using extest::binary;
using extest::Picture;
using extest::Program;
using extest::waitUntil;

constexpr double kStart = 120;  // bound for a program to come up on a loaded machine
constexpr int kPatternPeriod = 80;  // input frames after which port 0's bars repeat
const char* const kLoopbackBroadcast = "127.255.255.255";

// A channel whose port is free now.
int freeChannel() {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port) - kBroadcastBasePort;
}

// The board's input as it scales it into a width x height window (port 0
// after the video attributes), red, green, blue, one picture per phase of
// the moving bars.
std::vector<std::vector<uint8_t>> inputFrames(int width, int height,
                                              const tezsim::PictureSettings& s = {}) {
  std::vector<std::vector<uint8_t>> out;
  for (int f = 0; f < kPatternPeriod; ++f) {
    std::vector<uint8_t> raw = tezsim::render_frame(static_cast<uint32_t>(f), s,
                                                    static_cast<unsigned>(width),
                                                    static_cast<unsigned>(height), 1);
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0; i < rgb.size() / 3; ++i)
      for (int b = 0; b < 3; ++b) rgb[i * 3 + b] = raw[i * 4 + 1 + b];
    out.push_back(rgb);
  }
  return out;
}

// Mean colour error of a picture against the closest input frame, over
// blocks of `block` x `block` pixels (1: per pixel; 4: through a 4 x 4
// ordered dither), leaving out the frame counter's lines; phase of the
// closest frame in *phase.
double closestError(const Picture& p, const std::vector<std::vector<uint8_t>>& frames,
                    int block = 1, int* phase = nullptr) {
  double best = 1e9;
  if (p.rgb.empty()) return best;
  for (size_t f = 0; f < frames.size(); ++f) {
    const std::vector<uint8_t>& want = frames[f];
    if (want.size() != p.rgb.size()) return best;
    double sum = 0;
    long n = 0;
    for (int by = 4; by + block <= p.height; by += block)
      for (int bx = 0; bx + block <= p.width; bx += block)
        for (int c = 0; c < 3; ++c) {
          double a = 0, b = 0;
          for (int y = by; y < by + block; ++y)
            for (int x = bx; x < bx + block; ++x) {
              size_t i = (static_cast<size_t>(y) * p.width + x) * 3 + c;
              a += p.rgb[i];
              b += want[i];
            }
          sum += std::fabs(a - b) / (block * block);
          ++n;
        }
    double e = n ? sum / n : 1e9;
    if (e < best) {
      best = e;
      if (phase) *phase = static_cast<int>(f);
    }
  }
  return best;
}

// The grey pictures of live_display -g: the luma band as red, green and blue.
std::vector<std::vector<uint8_t>> lumaFrames(int width, int height) {
  std::vector<std::vector<uint8_t>> out;
  for (int f = 0; f < kPatternPeriod; ++f) {
    std::vector<uint8_t> y = tezsim::render_frame(static_cast<uint32_t>(f), {},
                                                  static_cast<unsigned>(width),
                                                  static_cast<unsigned>(height), 0);
    std::vector<uint8_t> rgb(y.size() * 3);
    for (size_t i = 0; i < y.size(); ++i) rgb[i * 3] = rgb[i * 3 + 1] = rgb[i * 3 + 2] = y[i];
    out.push_back(rgb);
  }
  return out;
}

double meanLuma(const Picture& p) {
  double s = 0;
  for (size_t i = 0; i < p.rgb.size(); i += 3)
    s += 0.299 * p.rgb[i] + 0.587 * p.rgb[i + 1] + 0.114 * p.rgb[i + 2];
  return p.rgb.empty() ? 0 : s / (p.rgb.size() / 3);
}

// A window that a program took away with it is no reason to end the test.
int ignoreXError(Display*, XErrorEvent*) { return 0; }

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env = std::make_unique<tez::test::ScopedTestEnv>();
#ifdef TEZ_OLDER_INTERFACE
    // Every program this test starts uses the older handler interface.
    setenv("XIL_HANDLER_INTERFACE", "older", 1);
#endif
  }
  void TearDown() override {
    if (display) XCloseDisplay(display);
    display = nullptr;
  }

  // A private X server of the given screen; DISPLAY points at it.
  bool startX(const char* screen) {
    if (!tez::test::xvfb_installed()) return false;
    x = std::make_unique<tez::test::XvfbServer>(screen);
    if (!x->ok()) return false;
    display = XOpenDisplay(x->name().c_str());
    XSetErrorHandler(ignoreXError);
    return display != nullptr;
  }

  std::vector<Window> waitForWindows(const char* title, size_t count) {
    std::vector<Window> w;
    waitUntil(
        [&] {
          w = extest::windowsNamed(display, title);
          return w.size() >= count;
        },
        kStart);
    return w;
  }

  // Grabs the window until its picture is within `limit` of an input frame.
  double waitForPicture(Window w, const std::vector<std::vector<uint8_t>>& frames, double limit,
                        int block = 1, Picture* got = nullptr, int* phase = nullptr) {
    double e = 1e9;
    waitUntil(
        [&] {
          Picture p = extest::grab(display, w);
          e = closestError(p, frames, block, phase);
          if (got) *got = p;
          if (e > limit) usleep(200000);
          return e <= limit;
        },
        kStart);
    return e;
  }

  std::unique_ptr<tez::test::ScopedTestEnv> env;
  std::unique_ptr<tez::test::XvfbServer> x;
  Display* display = nullptr;
};

// ------------------------------------------------------------ sender

struct SendCase {
  const char* name;
  const char* codec;   // null: the sender's and receivers' default (CellB)
  const char* shrink;  // null: the sender's default (2)
  int width, height;   // of the pictures sent
  double limit;        // mean colour error the codec may leave
};

void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }

class SenderToReceivers : public ProgramTest, public testing::WithParamInterface<SendCase> {};

// The sender with its preview (on by default) and two receivers: all three
// windows show the moving input.
TEST_P(SenderToReceivers, ReceiversAndPreviewShowTheMovingPicture) {
  const SendCase& c = GetParam();
  TEZ_NEED_XVFB(startX("1024x768x24"));
  const std::string ch = std::to_string(freeChannel());
  std::vector<std::string> codec;
  if (c.codec) codec = {"-C", c.codec};
  auto with = [&](std::vector<std::string> args) {
    args.insert(args.begin(), codec.begin(), codec.end());
    return args;
  };
  Program r1(binary("video_receiver"), with({"-c", ch, "-f", "1000000", "-x", "0", "-y", "0"}));
  Program r2(binary("video_receiver_h261"), with({"-c", ch, "-f", "1000000", "-x", "400", "-y", "0"}));
  const std::string name = c.codec ? c.codec : "CellB";
  std::vector<Window> windows = waitForWindows(("Video Conference: " + name).c_str(), 2);
  ASSERT_EQ(windows.size(), 2u) << r1.err() << r2.err();
  std::vector<std::string> args = with({"-H", kLoopbackBroadcast, "-c", ch, "-f", "1000000", "-x", "0", "-y", "400"});
  if (c.shrink) args.insert(args.end(), {"-s", c.shrink});
  Program sender(binary("video_sender"), args);
  std::vector<Window> preview = waitForWindows(("Video Broadcast: " + name).c_str(), 1);
  ASSERT_EQ(preview.size(), 1u) << sender.err();
  windows.push_back(preview[0]);
  const auto frames = inputFrames(c.width, c.height);
  for (Window w : windows) {
    Picture first;
    int phase = -1;
    double e = waitForPicture(w, frames, c.limit, 1, &first, &phase);
    EXPECT_LE(e, c.limit) << (w == preview[0] ? "preview" : "receiver") << "\n"
                          << sender.out() << sender.err() << r1.err() << r2.err();
    EXPECT_EQ(first.width, c.width);
    EXPECT_EQ(first.height, c.height);
    // The picture moves: a later one shows another phase of the input.
    int later = phase;
    waitUntil(
        [&] {
          Picture p = extest::grab(display, w);
          double le = closestError(p, frames, 1, &later);
          return le <= c.limit && later != phase;
        },
        kStart);
    EXPECT_NE(later, phase);
  }
  EXPECT_TRUE(sender.running()) << sender.err();
  sender.signal(SIGTERM);
  sender.wait(60);
  // Every frame that fitted the datagrams was sent, and the library never
  // failed a frame.
  EXPECT_EQ(sender.err().find("XIL error (category 3)"), std::string::npos) << sender.err();
  // Closing a window ends its receiver with status 0.
  for (size_t i = 0; i < 2; ++i) extest::closeWindow(display, windows[i]);
  EXPECT_EQ(r1.wait(60), 0) << r1.err();
  EXPECT_EQ(r2.wait(60), 0) << r2.err();
  EXPECT_EQ((r1.err() + r2.err()).find("XIL error"), std::string::npos) << r1.err() << r2.err();
}

// A whole CellB frame of 320 x 240 (19200 bytes) does not fit the 16
// datagrams of a frame, so the sender's defaults rely on the coder skipping
// the cells that did not change.
INSTANTIATE_TEST_SUITE_P(Codecs, SenderToReceivers,
                         testing::Values(SendCase{"Defaults", nullptr, nullptr, 320, 240, 14.0},
                                         SendCase{"CellB", "CellB", "4", 160, 120, 14.0},
                                         SendCase{"Jpeg", "Jpeg", "2", 320, 240, 10.0},
                                         SendCase{"UYVY", "UYVY", "8", 80, 60, 8.0}),
                         [](const testing::TestParamInfo<SendCase>& i) {
                           return std::string(i.param.name);
                         });

TEST_F(ProgramTest, EightBitReceiverDithersThePicture) {
  TEZ_NEED_XVFB(startX("1024x768x8"));
  const std::string ch = std::to_string(freeChannel());
  Program r(binary("video_receiver"), {"-C", "CellB", "-c", ch, "-f", "1000000"});
  std::vector<Window> windows = waitForWindows("Video Conference: CellB", 1);
  ASSERT_EQ(windows.size(), 1u) << r.err();
  // 160 x 120: every CellB frame fits the 16 datagrams of a frame (a whole
  // 320 x 240 frame does not, and its cells then come only with their
  // refreshes, which a slow build on a busy machine takes minutes for).
  Program sender(binary("video_sender"),
                 {"-p", "-s", "4", "-H", kLoopbackBroadcast, "-c", ch, "-f", "1000000"});
  // Block means of the dithered colours follow the picture.
  double e = waitForPicture(windows[0], inputFrames(160, 120), 40.0, 4);
  EXPECT_LE(e, 40.0) << sender.err() << r.err();
  sender.signal(SIGTERM);
  sender.wait(60);
  extest::closeWindow(display, windows[0]);
  EXPECT_EQ(r.wait(60), 0) << r.err();
}

// ----------------------------------------------------- hostile datagrams

// Sends n datagrams of random bytes and sizes (a third with plausible
// headers carrying hostile lengths, masks and sizes) to the channel.
void sendNoise(int channel, int n, unsigned seed) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  int on = 1;
  setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(broadcast_port(channel)));
  inet_aton(kLoopbackBroadcast, &a.sin_addr);
  std::mt19937 rng(seed);
  std::vector<unsigned char> d(1400);
  for (int i = 0; i < n; ++i) {
    for (auto& b : d) b = static_cast<unsigned char>(rng());
    size_t len = i % 4 == 0 ? rng() % d.size() + 1 : static_cast<size_t>(kPacketSize);
    if (i % 3 == 0) {
      d[0] = 0x10, d[1] = d[2] = 0, d[3] = static_cast<unsigned char>(rng() % 2);
      d[4] = d[5] = d[6] = 0, d[7] = static_cast<unsigned char>(rng() % 8);
      int idx = static_cast<int>(rng() % 16);
      uint16_t m = rng() % 2 ? static_cast<uint16_t>(~(1u << idx))
                             : static_cast<uint16_t>((1u << idx) - 1);
      d[10] = static_cast<unsigned char>(m >> 8), d[11] = static_cast<unsigned char>(m);
      if (rng() % 2) d[12] = 1, d[13] = 64, d[14] = 0, d[15] = 240;  // 320 x 240
    }
    sendto(s, d.data(), len, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    if (i % 50 == 0) usleep(2000);  // within the receivers' socket buffers
  }
  close(s);
}

TEST_F(ProgramTest, ReceiversSurviveRandomDatagrams) {
  TEZ_NEED_XVFB(startX("1024x768x24"));
  const int channel = freeChannel();
  const std::string ch = std::to_string(channel);
  Program cellb(binary("video_receiver"), {"-C", "CellB", "-b", "-c", ch, "-f", "1000000"});
  Program h261(binary("video_receiver_h261"), {"-C", "H261", "-c", ch, "-f", "1000000", "-x", "400"});
  std::vector<Window> wc = waitForWindows("Video Conference: CellB", 1);
  std::vector<Window> wh = waitForWindows("Video Conference: H261", 1);
  ASSERT_EQ(wc.size(), 1u) << cellb.err();
  ASSERT_EQ(wh.size(), 1u) << h261.err();
  sendNoise(channel, 4000, 99);
  usleep(500000);
  EXPECT_TRUE(cellb.running()) << cellb.err();
  EXPECT_TRUE(h261.running()) << h261.err();
  extest::closeWindow(display, wh[0]);
  EXPECT_EQ(h261.wait(60), 0) << h261.err();

  // The CellB receiver still shows a real sender's picture, of another size
  // than the one it had. (A whole 320 x 240 CellB frame needs more than 16
  // packets, so that sender never sends its first frame and every cell
  // arrives only with its own refresh, a dozen frames later: on a loaded
  // machine the sanitized coder takes minutes for that. At 160 x 120 every
  // frame fits.)
  Program sender(binary("video_sender"),
                 {"-p", "-s", "4", "-H", kLoopbackBroadcast, "-c", ch, "-f", "1000000"});
  double e = waitForPicture(wc[0], inputFrames(160, 120), 14.0);
  EXPECT_LE(e, 14.0) << sender.err() << cellb.err();
  sender.signal(SIGTERM);
  sender.wait(60);
  extest::closeWindow(display, wc[0]);
  EXPECT_EQ(cellb.wait(60), 0) << cellb.err();
}

// Listens on a channel beside the receivers and, for every frame of the
// real sender, sends the frame's datagrams back twice (the second time with
// other payload bytes) and eight stale packet-0 datagrams of the sender's
// session whose sizes alternate between 320 x 240 and 1024 x 1024.
class Flooder {
 public:
  explicit Flooder(int channel) {
    in_ = socket(AF_INET, SOCK_DGRAM, 0);
    out_ = socket(AF_INET, SOCK_DGRAM, 0);
    int on = 1;
    setsockopt(in_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(out_, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    timeval tv{0, 100000};
    setsockopt(in_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(broadcast_port(channel)));
    ok_ = bind(in_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    to_ = a;
    inet_aton(kLoopbackBroadcast, &to_.sin_addr);
    thread_ = std::thread([this] { run(); });
  }
  ~Flooder() {
    stop_ = true;
    thread_.join();
    close(in_);
    close(out_);
  }
  bool ok() const { return ok_; }
  // Frames of the real sender seen so far.
  int frames() const { return frames_; }

 private:
  void send(const BroadcastPacket& p) {
    unsigned char w[kPacketSize];
    pack_packet(p, w);
    sendto(out_, w, sizeof w, 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
  }
  void run() {
    std::vector<BroadcastPacket> current;
    uint32_t session = 0, newest = 0, first = 0;
    uint16_t mask = 0xFFFF;
    bool done = false;
    unsigned char buf[2048];
    while (!stop_) {
      ssize_t n = recv(in_, buf, sizeof buf, 0);
      BroadcastPacket p;
      if (n <= 0 || !unpack_packet(buf, static_cast<size_t>(n), &p)) continue;
      if (session == 0) session = p.session;
      // What this flood sent itself: older frames and the finished one.
      if (p.session != session || p.frame < newest || (p.frame == newest && done)) continue;
      if (p.frame != newest || current.empty()) {
        if (current.empty() && frames_ == 0) first = p.frame;
        current.clear();
        newest = p.frame;
        mask = 0xFFFF;
        frames_ = static_cast<int>(newest - first + 1);  // a frame this flood missed counts too
      }
      current.push_back(p);
      mask = static_cast<uint16_t>(mask & p.mask);
      done = mask == 0;
      if (!done) continue;
      // The frame is complete (and shown): its datagrams again, as they
      // were and with other bytes, then stale frames of other sizes, well
      // behind the sender (a receiver slowed down so much that it lost
      // whole frames would take a frame just behind as its current one).
      for (const BroadcastPacket& q : current) send(q);
      for (BroadcastPacket q : current) {
        for (auto& b : q.payload) b = static_cast<unsigned char>(b ^ 0x5A);
        send(q);
      }
      for (int k = 0; k < 8 && newest >= 16; ++k) {
        BroadcastPacket stale{};
        stale.session = session;
        stale.frame = newest - 8 - static_cast<uint32_t>(k);
        stale.length = 10;
        stale.mask = 0;
        stale.x = k % 2 ? 1024 : 320;
        stale.y = k % 2 ? 1024 : 240;
        send(stale);
      }
    }
  }
  int in_ = -1, out_ = -1;
  sockaddr_in to_{};
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> frames_{0};
  std::thread thread_;
};

// Receivers under a flood of stale size changes and repeated datagrams keep
// showing the sender's picture, each frame once: a receiver told to show 30
// frames has seen the sender send at least as many.
TEST_F(ProgramTest, ReceiversUnderAFloodShowEachFrameOnce) {
  TEZ_NEED_XVFB(startX("1024x768x24"));
  const int channel = freeChannel();
  const std::string ch = std::to_string(channel);
  Program viewer(binary("video_receiver"), {"-C", "Jpeg", "-c", ch, "-f", "1000000", "-x", "0"});
  std::vector<Window> w = waitForWindows("Video Conference: Jpeg", 1);
  ASSERT_EQ(w.size(), 1u) << viewer.err();
  Program counter(binary("video_receiver_h261"), {"-C", "Jpeg", "-c", ch, "-f", "30", "-v", "-x", "400"});
  ASSERT_EQ(waitForWindows("Video Conference: Jpeg", 2).size(), 2u) << counter.err();
  Flooder flood(channel);
  ASSERT_TRUE(flood.ok());
  Program sender(binary("video_sender"), {"-p", "-C", "Jpeg", "-s", "4", "-H", kLoopbackBroadcast, "-c", ch,
                                          "-f", "1000000"});
  ASSERT_EQ(counter.wait(kStart * 2), 0) << counter.out() << counter.err();
  const int sent = flood.frames();
  EXPECT_GE(sent, 30) << "frames were shown more than once\n" << counter.out();
  const std::string out = counter.out();
  // The one resize is to the sender's picture, none to a flooded size.
  const size_t resize = out.find("resizing video");
  EXPECT_NE(resize, std::string::npos) << out;
  EXPECT_EQ(out.find("resizing video", resize + 1), std::string::npos) << out;
  EXPECT_NE(out.find("resizing video 160x120"), std::string::npos) << out;
  EXPECT_NE(out.find("received stale packet"), std::string::npos) << out;
  unsigned long shown = 0, dropped = 0, stale = 0, repeated = 0, malformed = 0;
  const size_t at = out.find(" frames shown");
  ASSERT_NE(at, std::string::npos) << out;
  const size_t line = out.rfind('\n', at);
  ASSERT_EQ(sscanf(out.c_str() + (line == std::string::npos ? 0 : line + 1),
                   "%lu frames shown, %lu dropped, %lu stale packets, %lu repeated, %lu malformed", &shown,
                   &dropped, &stale, &repeated, &malformed),
            5)
      << out;
  EXPECT_EQ(shown, 30u);
  EXPECT_GT(repeated, 0u);
  EXPECT_GT(stale, 0u);
  // The other receiver still shows the real picture.
  double e = waitForPicture(w[0], inputFrames(160, 120), 10.0);
  EXPECT_LE(e, 10.0) << sender.err() << viewer.err();
  sender.signal(SIGTERM);
  sender.wait(60);
  extest::closeWindow(display, w[0]);
  EXPECT_EQ(viewer.wait(60), 0) << viewer.err();
}

// ------------------------------------------------- H.261 receiver

// Sends H.261 pictures framed as the H.261 receiver takes them: the picture
// in packets 0..n-2, then a last packet that begins with the word of the
// next picture's start code.
class H261Sender {
 public:
  explicit H261Sender(int channel) {
    BroadcastParams p;
    memset(&p, 0, sizeof p);
    strcpy(p.destinations[0], kLoopbackBroadcast);
    p.ndestinations = 1;
    p.channel = channel;
    p.codec = CODEC_H261;
    ts_ = initialize_transmit(&p);
  }
  ~H261Sender() { close_transmit(ts_); }
  bool ok() const { return ts_ != nullptr; }

  void send(const std::vector<uint8_t>& picture, int width, int height) {
    BroadcastPacket pk{};
    pk.session = ts_->session;
    pk.frame = frame_++;
    size_t pos = 0;
    int i = 0;
    while (pos < picture.size()) {
      size_t len = std::min<size_t>(picture.size() - pos, kPayloadSize);
      pk.length = static_cast<uint16_t>(len);
      pk.mask = static_cast<uint16_t>(~(1u << i));
      pk.x = static_cast<uint16_t>(width);
      pk.y = static_cast<uint16_t>(height);
      memcpy(pk.payload, picture.data() + pos, len);
      put(pk);
      pos += len;
      ++i;
    }
    // The next picture starts with the same byte-aligned start code.
    pk.length = 4;
    pk.mask = static_cast<uint16_t>((1u << i) - 1);
    pk.x = pk.y = 0;
    memcpy(pk.payload, picture.data(), 4);
    put(pk);
  }

 private:
  void put(const BroadcastPacket& pk) {
    unsigned char w[kPacketSize];
    pack_packet(pk, w);
    transmit_packet(ts_, w);
  }
  TransmitState* ts_ = nullptr;
  uint32_t frame_ = 0;
};

// The picture in window colours: red, green, blue per pixel.
std::vector<uint8_t> rgbOf(const tezsim::models::PlanarPicture& pic) {
  std::vector<uint8_t> out(static_cast<size_t>(pic.width) * pic.height * 3);
  for (unsigned y = 0; y < pic.height; ++y)
    for (unsigned x = 0; x < pic.width; ++x) {
      double Y = (pic.y[y * pic.width + x] - 16) * 255.0 / 219;
      double pb = (pic.u[(y / 2) * (pic.width / 2) + x / 2] - 128) * 255.0 / 224;
      double pr = (pic.v[(y / 2) * (pic.width / 2) + x / 2] - 128) * 255.0 / 224;
      double c[3] = {Y + 1.402 * pr, Y - 0.344136 * pb - 0.714136 * pr, Y + 1.772 * pb};
      for (int b = 0; b < 3; ++b)
        out[(y * pic.width + x) * 3 + b] =
            static_cast<uint8_t>(std::lround(std::min(255.0, std::max(0.0, c[b]))));
    }
  return out;
}

TEST_F(ProgramTest, H261ReceiverShowsBoardDecodedPicturesAtBothSizes) {
  TEZ_NEED_XVFB(startX("1024x768x24"));
  const int channel = freeChannel();
  Program r(binary("video_receiver_h261"),
            {"-C", "H261", "-c", std::to_string(channel), "-f", "1000000", "-v"});
  std::vector<Window> w = waitForWindows("Video Conference: H261", 1);
  ASSERT_EQ(w.size(), 1u) << r.err();
  H261Sender sender(channel);
  ASSERT_TRUE(sender.ok());
  for (std::pair<int, int> size : {std::pair{352, 288}, {176, 144}}) {
    // Plain names, not a structured binding: the lambda below captures them.
    const int width = size.first, height = size.second;
    tezsim::PictureSettings s;
    tezsim::models::PlanarPicture pic =
        tezsim::models::input_picture(40, s, static_cast<unsigned>(width), static_cast<unsigned>(height));
    tezsim::models::AvEncoder::Settings es;
    es.width = static_cast<unsigned>(width);
    es.height = static_cast<unsigned>(height);
    es.gop = 1;
    es.quantiser = 8;
    tezsim::models::AvEncoder enc(es);
    ASSERT_TRUE(enc.ok());
    std::vector<uint8_t> coded = enc.encode(pic, true);
    ASSERT_LT(coded.size(), 15u * kPayloadSize);
    const std::vector<std::vector<uint8_t>> want = {rgbOf(pic)};
    double e = 1e9;
    waitUntil(
        [&] {
          sender.send(coded, width, height);
          usleep(50000);
          e = closestError(extest::grab(display, w[0]), want);
          return e <= 12.0;
        },
        kStart);
    EXPECT_LE(e, 12.0) << width << "x" << height << "\n" << r.out() << r.err();
  }
  extest::closeWindow(display, w[0]);
  EXPECT_EQ(r.wait(60), 0) << r.err();
  EXPECT_NE(r.out().find("resizing video 176x144"), std::string::npos) << r.out();
  // The board decoded (no fallback to the library's own decoder was needed).
  EXPECT_EQ(r.out().find("no tez_device for decompression"), std::string::npos) << r.out();
  EXPECT_EQ(r.out().find("dp not ok"), std::string::npos) << r.out();
}

// ------------------------------------------------------ capture_compress

struct CompressCase {
  const char* codec;
  const char* demuxer;  // ffmpeg's name for the bitstream
  int width, height;
  const char* skip;  // frames skipped between captures; also lengthens the
                     // handler's wait for a picture on a slow machine
};

void PrintTo(const CompressCase& c, std::ostream* os) { *os << c.codec; }

class CaptureCompress : public ProgramTest, public testing::WithParamInterface<CompressCase> {};

TEST_P(CaptureCompress, BitstreamDecodesCloseToTheInput) {
  const CompressCase& c = GetParam();
  if (system("command -v ffmpeg > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
  const std::string bits = env->root() + "/out.bits", raw = env->root() + "/out.rgb";
  Program p(binary("capture_compress"), {"-C", c.codec, "-o", bits, "-f", "8", "-i", c.skip});
  ASSERT_EQ(p.wait(kStart * 2), 0) << p.err();
  EXPECT_NE(p.out().find("7 frames in"), std::string::npos) << p.out();
  std::string cmd = std::string("ffmpeg -nostdin -v error -y -f ") + c.demuxer + " -i " + bits +
                    " -f rawvideo -pix_fmt rgb24 " + raw;
  ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  std::string data = extest::readFile(raw);
  const size_t per = static_cast<size_t>(c.width) * c.height * 3;
  ASSERT_GE(data.size(), per * 4) << "pictures decoded: " << data.size() / per;
  // The closest of the pictures (a loaded machine may have the handler
  // deliver its blank picture for some frames).
  const auto frames = inputFrames(c.width, c.height);
  double best = 1e9;
  for (size_t off = 0; off + per <= data.size(); off += per) {
    Picture pic;
    pic.width = c.width;
    pic.height = c.height;
    pic.rgb.assign(data.begin() + static_cast<long>(off), data.begin() + static_cast<long>(off + per));
    best = std::min(best, closestError(pic, frames));
  }
  EXPECT_LE(best, 16.0);
}

INSTANTIATE_TEST_SUITE_P(Codecs, CaptureCompress,
                         testing::Values(CompressCase{"H261", "h261", 352, 288, "9"},
                                         CompressCase{"Mpeg1", "mpegvideo", 352, 240, "0"},
                                         CompressCase{"Jpeg", "mjpeg", 320, 240, "0"}),
                         [](const testing::TestParamInfo<CompressCase>& i) {
                           return std::string(i.param.codec);
                         });

// Sizes of the pictures of a bitstream, cut where each begins: at `code`
// (bytes compared under `mask`).
std::vector<size_t> pictureSizes(const std::string& bits, const std::vector<uint8_t>& code,
                                 const std::vector<uint8_t>& mask) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + code.size() <= bits.size(); ++i) {
    bool match = true;
    for (size_t k = 0; k < code.size() && match; ++k)
      match = (static_cast<uint8_t>(bits[i + k]) & mask[k]) == code[k];
    if (match) starts.push_back(i);
  }
  std::vector<size_t> sizes;
  for (size_t k = 0; k < starts.size(); ++k)
    sizes.push_back((k + 1 < starts.size() ? starts[k + 1] : bits.size()) - starts[k]);
  return sizes;
}

// Mean size of the pictures, leaving out those of `blank` bytes (the
// handler's stored blank picture for a frame the board did not send in
// time); -1 with fewer than two.
double meanPicture(const std::vector<size_t>& sizes, size_t blank) {
  double sum = 0;
  int n = 0;
  for (size_t s : sizes)
    if (s != blank) sum += static_cast<double>(s), ++n;
  return n >= 2 ? sum / n : -1;
}

struct QuantCase {
  const char* codec;
  std::vector<std::string> fine, coarse;  // the board's quantiser settings
  std::vector<uint8_t> code, mask;        // picture start
  size_t blank;
};

void PrintTo(const QuantCase& c, std::ostream* os) { *os << c.codec; }

class CaptureCompressOnTheBoard : public ProgramTest, public testing::WithParamInterface<QuantCase> {};

// The board's coders take the quantiser settings; the library's own would
// not (its H.261 and MPEG-1 coders know no such settings): pictures coded
// with the coarse one are far smaller.
TEST_P(CaptureCompressOnTheBoard, PicturesFollowTheBoardsQuantiser) {
  const QuantCase& c = GetParam();
  auto run = [&](const std::vector<std::string>& setting) {
    const std::string bits = env->root() + "/q.bits";
    std::vector<std::string> args = {"-C", c.codec, "-o", bits, "-f", "8", "-i", "9"};
    args.insert(args.end(), setting.begin(), setting.end());
    Program p(binary("capture_compress"), args);
    EXPECT_EQ(p.wait(kStart * 2), 0) << p.err();
    return meanPicture(pictureSizes(extest::readFile(bits), c.code, c.mask), c.blank);
  };
  const double fine = run(c.fine), coarse = run(c.coarse);
  ASSERT_GT(fine, 0);
  ASSERT_GT(coarse, 0);
  EXPECT_GT(fine, 1.4 * coarse) << "mean picture " << fine << " bytes against " << coarse;
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, CaptureCompressOnTheBoard,
    testing::Values(QuantCase{"H261", {"-Q", "2"}, {"-Q", "31"}, {0x00, 0x01, 0x00}, {0xFF, 0xFF, 0xF0}, 6524},
                    QuantCase{"Mpeg1", {"-R", "0", "-Q", "2"}, {"-R", "0", "-Q", "31"},
                              {0x00, 0x00, 0x01, 0x00}, {0xFF, 0xFF, 0xFF, 0xFF}, 0}),
    [](const testing::TestParamInfo<QuantCase>& i) { return std::string(i.param.codec); });

// The board's JPEG coder works at its own quality (50 unless set): the
// first luma quantiser of every picture is 16, where the library's own
// coder (quality 75) would write 8.
TEST_F(ProgramTest, CaptureCompressJpegIsTheBoards) {
  const std::string bits = env->root() + "/out.jpg";
  Program p(binary("capture_compress"), {"-C", "Jpeg", "-o", bits, "-f", "6"});
  ASSERT_EQ(p.wait(kStart * 2), 0) << p.err();
  const std::string data = extest::readFile(bits);
  int pictures = 0;
  for (size_t i = 0; i + 5 < data.size(); ++i) {
    if (static_cast<uint8_t>(data[i]) != 0xFF || static_cast<uint8_t>(data[i + 1]) != 0xD8) continue;
    const size_t dqt = data.find("\xFF\xDB", i);
    ASSERT_NE(dqt, std::string::npos);
    ASSERT_LT(dqt + 5, data.size());
    EXPECT_EQ(static_cast<uint8_t>(data[dqt + 5]), 16) << "picture " << pictures;
    ++pictures;
  }
  EXPECT_GE(pictures, 4);
}

// Defaults: CellB, shrink 2, 100 frames. The file holds the hundred frames,
// each one code or skip for every cell of 320 x 240.
TEST_F(ProgramTest, CaptureCompressWithItsDefaults) {
  const std::string bits = env->root() + "/out.cellb";
  Program p(binary("capture_compress"), {"-o", bits});
  ASSERT_EQ(p.wait(kStart * 2), 0) << p.err();
  EXPECT_NE(p.out().find("99 frames in"), std::string::npos) << p.out();
  const std::string data = extest::readFile(bits);
  const long cells_per_frame = 80 * 60;
  long cells = 0, frames = 0, coded = 0;
  for (size_t i = 0; i < data.size();) {
    const uint8_t b = static_cast<uint8_t>(data[i]);
    if (b >= 0x80) {
      cells += b - 127, ++i;
    } else {
      cells += 1, i += 4, ++coded;
    }
    ASSERT_LE(cells, cells_per_frame) << "frame " << frames << " runs over its cells";
    if (cells == cells_per_frame) ++frames, cells = 0;
  }
  EXPECT_EQ(frames, 100);
  EXPECT_EQ(cells, 0);
  EXPECT_GE(coded, cells_per_frame) << "the first frame codes every cell";
}

// -T: the frames counted from 0, the first measured from nothing.
TEST_F(ProgramTest, CaptureCompressPrintsTheTimeStamps) {
  Program p(binary("capture_compress"), {"-C", "Jpeg", "-o", env->root() + "/t.jpg", "-f", "5", "-T"});
  ASSERT_EQ(p.wait(kStart * 2), 0) << p.err();
  std::istringstream lines(p.out());
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    int frame = -1;
    unsigned long long stamp = 0;
    long long since = -1;
    if (sscanf(line.c_str(), "frame[%d] cur stamp: %llx from last: %lld msec", &frame, &stamp, &since) != 3)
      continue;
    EXPECT_EQ(frame, n) << line;
    EXPECT_GE(since, 0) << line;
    if (n == 0) {
      EXPECT_EQ(since, 0) << line;
    }
    ++n;
  }
  EXPECT_EQ(n, 5) << p.out();
}

TEST_F(ProgramTest, CaptureCompressReportsAFailedWrite) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  Program p(binary("capture_compress"), {"-C", "Jpeg", "-o", "/dev/full", "-f", "3"});
  EXPECT_EQ(p.wait(kStart), 1);
  EXPECT_NE(p.err().find("ERROR: writing /dev/full failed"), std::string::npos) << p.err();
}

// ------------------------------------------------------- live_display

class LiveDisplay : public ProgramTest {
 protected:
  // Runs live_display with the options until its window shows a picture
  // close to one of `frames`, then ends it with a button press. Each run
  // has a board and control database of its own: the board keeps picture
  // controls from one run to the next.
  Picture show(std::vector<std::string> args, const std::vector<std::vector<uint8_t>>& frames,
               double limit, double* error) {
    env.reset();
    env = std::make_unique<tez::test::ScopedTestEnv>();
    args.insert(args.end(), {"-f", "1000000"});
    Program p(binary("live_display"), args);
    std::vector<Window> w = waitForWindows("/dev/tez0: Port 1 [NTSC]", 1);
    Picture got;
    *error = 1e9;
    if (w.empty()) {
      ADD_FAILURE() << p.err();
      return got;
    }
    *error = waitForPicture(w[0], frames, limit, 1, &got);
    extest::pressButton(display, w[0]);
    EXPECT_EQ(p.wait(60), 0) << p.err();
    EXPECT_NE(p.out().find("frames in"), std::string::npos) << p.out();
    return got;
  }
};

TEST_F(LiveDisplay, PictureControlsChangeWhatTheWindowShows) {
  TEZ_NEED_XVFB(startX("1024x768x24"));
  double e;
  Picture plain = show({}, inputFrames(320, 240), 12.0, &e);
  EXPECT_LE(e, 12.0);
  EXPECT_EQ(plain.width, 320);
  EXPECT_EQ(plain.height, 240);

  tezsim::PictureSettings bright;
  bright.brightness = 60;
  Picture brighter = show({"-B", "60"}, inputFrames(320, 240, bright), 12.0, &e);
  EXPECT_LE(e, 12.0);
  EXPECT_GT(closestError(brighter, inputFrames(320, 240)), 30.0);
  EXPECT_GT(meanLuma(brighter), meanLuma(plain) + 30);

  tezsim::PictureSettings flat;
  flat.contrast = 0;
  flat.gain_u = 0;
  flat.gain_v = 0;
  Picture grey = show({"-C", "-5", "-U", "0", "-V", "0"}, inputFrames(320, 240, flat), 12.0, &e);
  EXPECT_LE(e, 12.0);
  EXPECT_GT(closestError(grey, inputFrames(320, 240)), 30.0);

  // Grey capture: every pixel has red = green = blue.
  Picture luma = show({"-g", "-X", "4"}, lumaFrames(160, 240), 8.0, &e);
  EXPECT_LE(e, 8.0);
  EXPECT_EQ(luma.width, 160);
  EXPECT_EQ(luma.height, 240);
  bool all_grey = !luma.rgb.empty();
  for (size_t i = 0; i + 2 < luma.rgb.size(); i += 3)
    all_grey = all_grey && luma.rgb[i] == luma.rgb[i + 1] && luma.rgb[i + 1] == luma.rgb[i + 2];
  EXPECT_TRUE(all_grey);
}

TEST_F(LiveDisplay, ClosingTheWindowEndsWithoutAReport) {
  TEZ_NEED_XVFB(startX("1024x768x24"));
  Program p(binary("live_display"), {"-f", "1000000"});
  std::vector<Window> w = waitForWindows("/dev/tez0: Port 1 [NTSC]", 1);
  ASSERT_EQ(w.size(), 1u) << p.err();
  extest::closeWindow(display, w[0]);
  EXPECT_EQ(p.wait(60), 0) << p.err();
  EXPECT_EQ(p.out().find("frames in"), std::string::npos) << p.out();
}

TEST_F(LiveDisplay, RunsWithoutADisplay) {
  tez::test::NoDisplay none;
  Program p(binary("live_display"), {"-d", "-f", "10"});
  EXPECT_EQ(p.wait(kStart), 0) << p.err();
  EXPECT_NE(p.out().find("9 frames in"), std::string::npos) << p.out();
}

// ------------------------------------------------------ options and set-up

struct Refusal {
  const char* name;
  const char* program;
  std::vector<std::string> args;
  int status;
  const char* message;
};

void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class Refusals : public ProgramTest, public testing::WithParamInterface<Refusal> {};

TEST_P(Refusals, EndWithTheirMessageAndStatus) {
  const Refusal& c = GetParam();
  tez::test::NoDisplay none;
  Program p(binary(c.program), c.args);
  EXPECT_EQ(p.wait(kStart), c.status) << p.err();
  EXPECT_NE((p.out() + p.err()).find(c.message), std::string::npos) << p.out() << p.err();
}

std::vector<std::string> manyHosts() {
  std::vector<std::string> a = {"-t", "-p"};
  for (int i = 0; i < 33; ++i) a.insert(a.end(), {"-H", "127.0.0.1"});
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refusals,
    testing::Values(
        Refusal{"SenderCodec", "video_sender", {"-C", "H261"}, 1, "ERROR: bad parameter [H261]"},
        Refusal{"SenderNumber", "video_sender", {"-f", "12x"}, 1, "ERROR: bad parameter [12x]"},
        Refusal{"SenderDelay", "video_sender", {"-P", "-3"}, 1, "ERROR: bad parameter [-3]"},
        Refusal{"SenderStrayWord", "video_sender", {"-t", "stray"}, 1, "ERROR: bad parameter [stray]"},
        Refusal{"SenderHosts", "video_sender", manyHosts(), 1, "ERROR: bad parameter [127.0.0.1]"},
        Refusal{"SenderLongHost", "video_sender", {"-H", std::string(64, 'h')}, 1, "ERROR: bad parameter"},
        Refusal{"SenderFile", "video_sender", {"-F", "/nonexistent/hosts"}, 1,
                "Error in file open '/nonexistent/hosts'"},
        Refusal{"SenderUnknownHost", "video_sender", {"-H", "no-such-host.invalid", "-p"}, 1,
                "Transmit gethostbyname 'no-such-host.invalid'"},
        Refusal{"SenderPartialNotCellB", "video_sender", {"-C", "Jpeg", "-b", "-t", "-p", "-f", "0"},
                0, "-b option only valid for CellB"},
        Refusal{"SenderWidthAdjusted", "video_sender", {"-t", "-p", "-w", "100", "-f", "1"}, 0,
                "capture width adjusted to 96"},
        Refusal{"SenderOneFrame", "video_sender", {"-t", "-p", "-f", "1"}, 0, "0 frames in"},
        Refusal{"SenderTooWide", "video_sender", {"-t", "-p", "-w", "700"}, 1,
                "ERROR: Maximum width & height are 640 & 480"},
        Refusal{"ReceiverNoH261", "video_receiver", {"-C", "H261"}, 1, "ERROR: bad parameter [H261]"},
        Refusal{"ReceiverNoServer", "video_receiver", {"-c", "7000"}, 1, "Unable to connect to server"},
        Refusal{"ReceiverNumber", "video_receiver_h261", {"-c", "nine"}, 1, "ERROR: bad parameter [nine]"},
        Refusal{"CompressNoOutput", "capture_compress", {}, 1, "must set `-o' option"},
        Refusal{"CompressH261Scale", "capture_compress", {"-C", "H261", "-s", "3", "-o", "/dev/null"}, 1,
                "Invalid scale factor for H261 Compression: only 2 and 4 legal"},
        Refusal{"CompressMpegScale", "capture_compress", {"-C", "Mpeg1", "-s", "4", "-o", "/dev/null"}, 1,
                "ERROR: scalefactor is: 4, should be 2 for Mpeg1"},
        Refusal{"CompressOutput", "capture_compress", {"-o", "/nonexistent/x"}, 1,
                "failed to open output movie file."},
        Refusal{"LiveScale", "live_display", {"-d", "-X", "100000"}, 1, "too small"},
        Refusal{"LiveStrayWord", "live_display", {"word"}, 1, "ERROR: bad parameter [word]"},
        Refusal{"LiveNoServer", "live_display", {"-f", "1"}, 1, "Unable to connect to server"}),
    [](const testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

TEST_F(ProgramTest, ReceiverWithNoFramesToShowEndsAtOnce) {
  TEZ_NEED_XVFB(startX("640x480x24"));
  Program p(binary("video_receiver_h261"), {"-C", "H261", "-c", std::to_string(freeChannel()), "-f", "0"});
  EXPECT_EQ(p.wait(kStart), 0) << p.err();
}

}  // namespace
