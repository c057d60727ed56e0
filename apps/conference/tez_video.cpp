#include "tez_video.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "H261Blank.h"
#include "tez_network.h"
#include "tez_options.h"
#include "tez_window.h"

const char* const VideoPortStr[2] = {"SVIDEO", "COMP1"};
static const char* const kSizeName[2] = {"CIF", "QCIF"};
static const char* const kCodecName[4] = {"H261", "CELLB", "JPEG", "VID_NONE"};

static void* iv(intptr_t v) { return reinterpret_cast<void*>(v); }

int tez_image_skip(int fps) { return fps == 0 ? 30 : 30 / fps - 1; }

TezVideo::TezVideo() {
  status_[0] = 0;
  bAudioInitWait = 1;
  if (createXilLock() != 0) fprintf(stderr, "TezVideo(): createXilLock failed\n");
  tthread_ = new (std::nothrow) TezThread("Video Transmit");
  rthread_ = new (std::nothrow) TezThread("Video Receive");
  if (!tthread_ || !rthread_) fprintf(stderr, "TezVideo() could not allocate thread\n");
}

TezVideo::~TezVideo() {
  delete tthread_;
  delete rthread_;
  if (have_lock_) {
    cond_destroy(&xil_turn_);
    mutex_destroy(&xil_lock_);
  }
}

static const char* size_name(int s) { return s == 0 || s == 1 ? kSizeName[s] : "UNKNOWN"; }

void TezVideo::settings() {
  int t = type;
  printf("Video Codec Settings\n");
  printf("--------------------\n");
  if (t == VID_NONE) {
    printf("  non-video conference\n");
    return;
  }
  printf("  video codec   %s\n", t >= 0 && t < 4 ? kCodecName[t] : "UNKNOWN");
  switch (t) {
    case VID_H261:
      printf("  framerate     %d\n", h261_fps.load());
      printf("  bitrate       %d\n", h261_bitrate.load());
      printf("  maxquant      %d\n", h261_maxquant.load());
      printf("  refreshperiod %d\n", h261_refresh.load());
      printf("  size          %s\n", size_name(h261_size));
      printf("  pip_on        %d\n", int(h261_pip.load()));
      break;
    case VID_CELLB:
      printf("  framerate %d\n", cellb_fps.load());
      printf("  size      %s\n", size_name(cellb_size));
      break;
    case VID_JPEG:
      printf("  framerate %d\n", jpeg_fps.load());
      printf("  quality   %d\n", jpeg_quality.load());
      printf("  size      %s\n", size_name(jpeg_size));
      break;
    default:
      break;
  }
  printf("General Video Settings\n");
  printf("----------------------\n");
  int p = port;
  printf("  video port  %s\n", p == 0 || p == 1 ? VideoPortStr[p] : "UNKNOWN");
  printf("  brigtness   %d\n", brightness.load());
  printf("  contrast    %d\n", contrast.load());
  printf("  hue         %d\n", hue.load());
  printf("  gainu       %d\n", gain_u.load());
  printf("  gainv       %d\n", gain_v.load());
}

void TezVideo::setFormat(int t) {
  type = t;
  bAudioInitWait = (t == VID_H261 || t == VID_CELLB || t == VID_JPEG) ? 1 : 0;
}

int TezVideo::createXilLock() {
  int r = mutex_init(&xil_lock_, USYNC_THREAD, nullptr);
  if (r == 0) {
    r = cond_init(&xil_turn_, USYNC_THREAD, nullptr);
    if (r != 0) mutex_destroy(&xil_lock_);
  }
  if (r != 0) {
    fprintf(stderr, "CreateXilLocks failed: 0x%lX\n", long(r));
    return -1;
  }
  have_lock_ = true;
  return 0;
}

// The library lock is handed on in the order it was asked for. The
// transmit thread holds it while the board's next picture comes and takes
// it again at once after each release; with a plain mutex the receive
// thread could wait through several of those, its pictures backed up in
// the network and lost, and every H.261 picture after a lost one is made
// from a stale reference.
int TezVideo::lockXil() {
  if (!use_xil_locks || !have_lock_) return 0;
  int r = mutex_lock(&xil_lock_);
  if (r == 0) {
    const unsigned long ticket = xil_next_ticket_++;
    while (r == 0 && ticket != xil_serving_) r = cond_wait(&xil_turn_, &xil_lock_);
    mutex_unlock(&xil_lock_);
  }
  if (r != 0) {
    fprintf(stderr, "Error In LockXil: 0x%08lX\n", long(r));
    return -2;
  }
  return 0;
}

int TezVideo::releaseXil() {
  if (!use_xil_locks || !have_lock_) return 0;
  int r = mutex_lock(&xil_lock_);
  if (r == 0) {
    ++xil_serving_;
    cond_broadcast(&xil_turn_);
    r = mutex_unlock(&xil_lock_);
  }
  if (r != 0) {
    fprintf(stderr, "Error In ReleaseXil: 0x%08lX\n", long(r));
    return -2;
  }
  return 0;
}

int TezVideo::getFrameRate() {
  switch (int(type)) {
    case VID_H261: return h261_fps;
    case VID_CELLB: return cellb_fps;
    case VID_JPEG: return jpeg_fps;
    default:
      fprintf(stderr, "tez_conf_get_video_framerate: no video format\n");
      return 30;
  }
}

int TezVideo::getSize() {
  switch (int(type)) {
    case VID_H261: return h261_size;
    case VID_CELLB: return cellb_size;
    case VID_JPEG: return jpeg_size;
    default:
      fprintf(stderr, "tez_conf_get_video_size: no video format\n");
      return 1;
  }
}

const char* TezVideo::getStatus(int what) {
  int v;
  switch (what) {
    case VIDEO_TX_BITRATE: v = tx_bitrate; break;
    case VIDEO_RX_BITRATE: v = rx_bitrate; break;
    case VIDEO_TX_FRAMERATE: v = tx_framerate; break;
    case VIDEO_RX_FRAMERATE: v = rx_framerate; break;
    default:
      fprintf(stderr, "Unknown video status query %d\n", what);
      status_[0] = 0;
      return status_;
  }
  snprintf(status_, sizeof status_, "%d", v);
  return status_;
}

// ---- settings update ----

namespace {

struct Snapshot {
  int port, brightness, contrast, hue, gain_u, gain_v, fps, quality, bitrate, maxquant, refresh;
  int pip;
};

Snapshot snap;

}  // namespace

void tez_video_dynamic_update(int snapshot, TezVideo* v, XilCis* cis) {
  Snapshot now{v->port,       v->brightness,     v->contrast,      v->hue,
               v->gain_u,     v->gain_v,         v->getFrameRate(), v->jpeg_quality,
               v->h261_bitrate, v->h261_maxquant, v->h261_refresh,  int(v->h261_pip.load())};
  if (snapshot) {
    snap = now;
    return;
  }
  v->lockXil();
  XilImage* img = v->tez_image;
  auto apply = [&](int& old, int cur, const char* attr, intptr_t value) {
    if (old == cur) return;
    old = cur;
    if (img) xil_set_device_attribute(img, attr, iv(value));
  };
  apply(snap.port, now.port, "PORT_V", now.port);
  apply(snap.brightness, now.brightness, "BRIGHTNESS", now.brightness);
  apply(snap.contrast, now.contrast, "CONTRAST", now.contrast);
  apply(snap.hue, now.hue, "HUE", now.hue);
  apply(snap.gain_u, now.gain_u, "CHROMA_GAIN_U", now.gain_u);
  apply(snap.gain_v, now.gain_v, "CHROMA_GAIN_V", now.gain_v);
  apply(snap.fps, now.fps, "IMAGE_SKIP", tez_image_skip(now.fps));
  apply(snap.bitrate, now.bitrate, "H261_BIT_RATE", now.bitrate);
  apply(snap.maxquant, now.maxquant, "H261_MAX_QUANT", now.maxquant);
  apply(snap.refresh, now.refresh, "H261_IBLOCK_REFRESH", now.refresh);
  apply(snap.pip, now.pip, "H261_PIP", now.pip);
  if (snap.quality != now.quality) {
    snap.quality = now.quality;
    if (cis) xil_cis_set_attribute(cis, "COMPRESSION_QUALITY", iv(now.quality));
    // The board's JPEG coder takes its quality from the device.
    if (img) xil_set_device_attribute(img, "JPEG_QUALITY", iv(now.quality));
  }
  v->releaseXil();
}

// ---- window state ----

// Follows a view's window: the user opened or iconified it (the answer
// changed), or the View menu changed the show flag (the window follows).
// A window manager carries out an iconify or an open in its own time: a
// window that still differs right after the request is given
// kAdjustSeconds before the request counts as failed, which is said once
// and the show flag then follows the window (not once for every picture).
// The bound is far above a window manager's answer on a busy machine (a
// missing window manager is found at the window's start instead): taking a
// slow answer for a refusal would leave the view the user asked for shut.
struct ViewFollow {
  int last = 0;        // the window's state as last seen
  double asked = 0;    // when the window was last asked to change (0: not)
};
constexpr double kAdjustSeconds = 15.0;

static void follow_window(tezconf::WindowState* w, std::atomic<unsigned char>& show, ViewFollow& f) {
  if (!w) return;
  int shown = tezconf::check_events(w);
  if (shown != f.last) {
    f.last = shown;
    show = static_cast<unsigned char>(shown);
    f.asked = 0;
    return;
  }
  if ((show != 0) == (shown != 0)) {
    f.asked = 0;
    return;
  }
  if (f.asked == 0) {
    if (show)
      tezconf::deiconify_window(w);
    else
      tezconf::iconify_window(w);
    shown = tezconf::check_events(w);
    if ((show != 0) == (shown != 0))
      f.last = shown;
    else
      f.asked = tez_msec_time();
    return;
  }
  if (tez_msec_time() - f.asked < kAdjustSeconds) return;
  fprintf(stderr, "Error: adjust of window state failed\n");
  show = static_cast<unsigned char>(shown);
  f.asked = 0;
}

// ---- what both threads use ----

namespace {

// The rates of one direction. They are worked out once a second whether
// frames come or not, so the status shows what goes now, not the last
// figure before a stall.
struct Rate {
  struct timeval since;
  int frames = 0;
  long bytes = 0;
  void reset() {
    tez_new_time(&since);
    frames = 0;
    bytes = 0;
  }
  // Once a whole second has passed: prints what went with verbose output
  // (`verb`: "transmitted", "received"), stores the rates and starts again.
  void report(const char* verb, std::atomic<int>& bitrate, std::atomic<int>& framerate) {
    const double secs = tez_mtime_diff(&since);
    if (secs < 1.0) return;
    const double fps = frames / secs;
    const double bps = double(bytes) * 8.0 / secs;
    if (tez_verbose)
      printf("%s video %d frames %ld bytes in %g seconds, %g frames/sec %g bits/second\n", verb, frames,
             bytes, secs, fps, bps);
    bitrate = int(bps);
    framerate = int(fps);
    reset();
  }
};

// The imaging library's name of a codec's compressed sequence.
const char* sequence_codec(int type) {
  return type == VID_H261 ? "H261" : type == VID_CELLB ? "CellB" : "Jpeg";
}

}  // namespace

// ---- transmit thread: capture, compress, send, show the local view ----

namespace {

// When a board coder's next picture is due. A compress call waits inside
// the imaging library for the board's next picture, and the library takes
// one call at a time: while the transmit thread waits there, the receive
// thread cannot decode the peer's pictures. At a low frame rate that wait
// is most of a picture period (a third of a second at 3 frames a second),
// the receive thread then decodes fewer pictures than the peer sends, and
// its socket overflows. So the thread waits for the picture outside the
// library, until shortly before it is due, and calls compress only then.
//
// A compress call that had to wait returned when a picture came; two such
// returns in a row are a picture period apart. The next call is made a
// quarter period before the next picture is due. A call that did not wait
// (pictures are backed up) is followed by the next at once.
class BoardPacing {
 public:
  void reset() { *this = BoardPacing(); }
  // Seconds on the tez_msec_time clock before which compress is not called.
  double nextCall() const { return last_waited_ && period_ > 0 ? last_return_ + kLead * period_ : 0; }
  void compressed(double started, double returned) {
    const bool waited = returned - started > kWaitedSeconds;
    if (waited && last_waited_) {
      const double d = returned - last_return_;
      // A picture the board skipped makes one gap twice as long: not a period.
      if (period_ <= 0)
        period_ = d;
      else if (d < 1.5 * period_)
        period_ = 0.75 * period_ + 0.25 * d;
    }
    last_waited_ = waited;
    last_return_ = returned;
  }

 private:
  static constexpr double kLead = 0.75;
  static constexpr double kWaitedSeconds = 0.005;
  double period_ = 0;
  double last_return_ = 0;
  bool last_waited_ = false;
};

// A board that was reset or halted in the middle of a call sends no more
// pictures: each compress call then waits for one as long as the board
// coder's handler waits (seconds) before it gives up. So many compress
// calls in a row that each took this long say that the board stopped (a
// working board sends a picture a second at the least).
constexpr double kStalledCompressSeconds = 2.0;
constexpr int kStalledCompresses = 3;
// Or no frame at all for this long, where frames came before.
constexpr double kSilentBoardSeconds = 8.0;

int get_int(XilImage* img, const char* attr, int fallback) {
  void* v = nullptr;
  if (!img || xil_get_device_attribute(img, attr, &v) != XIL_SUCCESS) return fallback;
  return int(reinterpret_cast<intptr_t>(v));
}

// What the transmit thread of a call works with, from the capture to the
// local view. The thread alone uses it; the imaging-library objects in it
// are used under the library lock.
struct Transmit {
  Transmit(TezVideo* video, TezThread* thread, TezNetwork* network)
      : v(video), th(thread), net(network), type(video->type), state(video->xil_sys_state) {}
  TezVideo* v;
  TezThread* th;
  TezNetwork* net;
  int type;
  XilSystemState* state;
  TezTimer timer{"vtthrd", 10};  // since the last compress ended (CellB pacing)

  // The capture: the board image (the call's tez_image) and what it reports.
  XilImage* img = nullptr;
  int format_v = 0;  // 2: an NTSC camera (640 x 480), else PAL (768 x 576)
  unsigned width = 0, height = 0, nbands = 0;

  // The picture sent: the capture scaled by 1 / factor (H.261: to CIF or
  // QCIF exactly), compressed into cis. For H.261 the bits sent are copied
  // into `local` for the local view; CellB and JPEG show cis itself.
  int factor = 0;
  unsigned pw = 0, ph = 0;
  float xs = 0, ys = 0;
  XilImage* scaled = nullptr;
  XilCis* cis = nullptr;
  XilCis* local = nullptr;
  tezconf::WindowState* win = nullptr;  // "Local View"
  ViewFollow local_follow;

  // Pacing: the frame interval of CellB, the board coders' next picture.
  double interval = 0;
  BoardPacing pacing;
  int paced_fps = 0;

  // Frames of the last take still to be shown in the local view.
  int pending = 0;
  // The board watch: compress calls in a row that waited too long, and when
  // the last compressed frame was taken.
  int stalled = 0;
  double last_frame = 0;
  double compressed_at = 0;

  Rate rate;
  void report() { rate.report("transmitted", v->tx_bitrate, v->tx_framerate); }
};

// Opens the capture: the board's device "KVRAtez" on dev_name with the
// chosen input (and, for H.261, the board's own video output), made into
// the capture image, which becomes the call's tez_image; it delivers one
// picture in IMAGE_SKIP + 1 into at most two buffers. Under the lock.
bool open_capture(Transmit& t) {
  TezVideo* v = t.v;
  XilDevice* dev = xil_device_create(t.state, "KVRAtez");
  if (!dev) {
    fprintf(stderr, "Unable to create a device object\n");
    return false;
  }
  xil_device_set_value(dev, "DEVICE_NAME", dev_name);
  xil_device_set_value(dev, "PORT_V", iv(v->port));
  xil_device_set_value(dev, "VIDEO_OUT", iv(t.type == VID_H261 ? v->output_select.load() : 0));
  v->tez_image = xil_create_from_device(t.state, "KVRAtez", dev);
  xil_device_destroy(dev);
  if (!v->tez_image) {
    fprintf(stderr, "ERROR: failed to open KVRAtez device\n");
    return false;
  }
  t.img = v->tez_image;
  t.format_v = get_int(t.img, "FORMAT_V", 0);
  if (t.format_v == 0) {
    fprintf(stderr, "Unknown video format, exiting.\n");
    return false;
  }
  const int fps = v->getFrameRate();
  const int skip = tez_image_skip(fps);
  xil_set_device_attribute(t.img, "IMAGE_SKIP", iv(skip));
  if (tez_verbose) printf("image_skip = %d compress_wait = %g\n", skip, 1.0 / (fps + 2));
  xil_set_device_attribute(t.img, "MAX_BUFFERS", iv(2));
  void* fmt = nullptr;
  xil_get_device_attribute(t.img, "FORMAT", &fmt);
  xil_set_device_attribute(t.img, "HW_DECOMPRESS_CIS", iv(-1));
  XilDataType dt;
  xil_get_info(t.img, &t.width, &t.height, &t.nbands, &dt);
  return true;
}

// Sizes the picture sent: the capture divided by 2 (CIF) or 4 (QCIF);
// H.261 pictures are 352 x 288 or 176 x 144 exactly, and the board coder
// gets its bit rate, quantiser bound and picture-in-picture setting.
bool size_picture(Transmit& t) {
  TezVideo* v = t.v;
  const int size = v->getSize();
  t.factor = size == VIDEO_CIF ? 2 : size == VIDEO_QCIF ? 4 : 0;
  if (!t.factor) {
    fprintf(stderr, "Unsupported video size %d\n", size);
    return false;
  }
  const int factor = t.factor;
  if (double(t.width) * t.height / (4.0 * factor * factor) > kTezMaxFrame)
    fprintf(stderr,
            "Warning: frames of %ux%u exceed the maximum number of packets and will not be "
            "transmitted\n",
            t.width / factor, t.height / factor);
  if (t.type == VID_H261) {
    if (tez_verbose) printf("h261 bitrate %d maxquant %d\n", v->h261_bitrate.load(), v->h261_maxquant.load());
    xil_set_device_attribute(t.img, "H261_BIT_RATE", iv(v->h261_bitrate));
    xil_set_device_attribute(t.img, "H261_MAX_QUANT", iv(v->h261_maxquant));
    xil_set_device_attribute(t.img, "H261_PIP", iv(v->h261_pip));
    t.pw = factor == 2 ? 352 : 176;
    t.ph = factor == 2 ? 288 : 144;
    if (tez_verbose) printf("h261: scaled_image w: %u h: %u b: %u\n", t.pw, t.ph, t.nbands);
  } else {
    t.pw = unsigned(double(t.width) / factor + 0.5);
    t.ph = unsigned(double(t.height) / factor + 0.5);
  }
  return true;
}

// Makes the sequences and what leads to them: the scaled image, the "Local
// View" window of the picture's size, the sequence compressed into (H.261:
// three frames kept, and a second H.261 sequence for the local view; CellB
// and JPEG: one frame, no history) and the scale from the capture to the
// picture. Under the lock.
bool make_sequences(Transmit& t) {
  t.scaled = xil_create(t.state, t.pw, t.ph, t.nbands, XIL_BYTE);
  t.win = tezconf::initialize_window(t.state, int(t.pw), int(t.ph), "Local View");
  const char* codec = sequence_codec(t.type);
  t.cis = xil_cis_create(t.state, codec);
  if (!t.scaled || !t.cis) {
    fprintf(stderr, "Unable to create the %s sequence\n", codec);
    if (t.win) tezconf::close_window(t.win);
    if (t.cis) xil_cis_destroy(t.cis);
    if (t.scaled) xil_destroy(t.scaled);
    t.win = nullptr;
    t.cis = nullptr;
    t.scaled = nullptr;
    return false;
  }
  if (t.type == VID_H261) {
    xil_cis_set_keep_frames(t.cis, 3);
    xil_cis_set_max_frames(t.cis, 3);
    t.local = xil_cis_create(t.state, "H261");
    if (t.local) {
      xil_cis_set_keep_frames(t.local, 3);
      xil_cis_set_max_frames(t.local, 3);
    }
  } else {
    xil_cis_set_keep_frames(t.cis, 1);
    xil_cis_set_max_frames(t.cis, 1);
    xil_cis_set_attribute(t.cis, "IGNORE_HISTORY", iv(1));
    if (t.type == VID_JPEG) xil_cis_set_attribute(t.cis, "ENCODE_411_INTERLEAVED", iv(1));
  }
  if (t.type == VID_H261) {
    t.xs = float(t.pw) / (t.format_v == 2 ? 640.0f : 768.0f);
    t.ys = float(t.ph) / (t.format_v == 2 ? 480.0f : 576.0f);
  } else {
    t.xs = t.ys = 1.0f / float(t.factor);
  }
  return true;
}

// Takes the settings the GUI changed since the last turn to the board and
// the sequence; a new frame rate gives a new frame interval and starts the
// board pacing afresh.
void follow_settings(Transmit& t) {
  tez_video_dynamic_update(0, t.v, t.cis);
  const int now_fps = t.v->getFrameRate();
  t.interval = 1.0 / (now_fps + 2);
  if (now_fps != t.paced_fps) {
    t.paced_fps = now_fps;
    t.pacing.reset();
  }
}

// Waits, without the lock, until the next picture is to be compressed:
// CellB (coded by the host) a frame interval after the last compress
// ended; a board coder (H.261, JPEG) until a quarter period before its next
// picture is due (BoardPacing) and then until the capture holds a full
// buffer. Ends early when the thread is told to stop.
void pace(Transmit& t) {
  if (t.type == VID_CELLB) {
    for (;;) {
      t.timer.timeEnd();
      if (t.timer.timeDiff() >= t.interval || !t.th->running()) break;
      tez_msec_sleep(5);
    }
    return;
  }
  while (t.th->running() && tez_msec_time() < t.pacing.nextCall()) {
    t.report();
    tez_msec_sleep(5);
  }
  for (;;) {
    t.v->lockXil();
    const int full = get_int(t.img, "FULL_BUFFERS", 1);
    t.v->releaseXil();
    if (full >= 1 || !t.th->running()) break;
    t.report();
    tez_msec_sleep(5);
  }
}

// Captures, scales and compresses one picture into the sequence; returns
// the seconds the compress took (a board coder's call waits there for the
// board's picture).
double compress_picture(Transmit& t) {
  t.v->lockXil();
  const double started = tez_msec_time();
  // The scaled image is released before the sequence is used, so that
  // capture, scale and compress go to the board's handler as one chain.
  xil_scale(t.img, t.scaled, "nearest", t.xs, t.ys);
  xil_compress(t.scaled, t.cis);
  xil_toss(t.scaled);
  xil_cis_sync(t.cis);
  t.compressed_at = tez_msec_time();
  t.pacing.compressed(started, t.compressed_at);
  t.timer.timeStart();
  t.v->releaseXil();
  return t.compressed_at - started;
}

// Notices a board that stopped sending pictures (it was reset or halted):
// kStalledCompresses compress calls in a row that each waited over
// kStalledCompressSeconds, or no frame for kSilentBoardSeconds after some.
// The call timer then restarts the call's media (TezConf::checkMedia).
// A thread already told to stop says nothing: its last compress on a board
// that died waits long, and the call's media may be started again by then.
void watch_board(Transmit& t, double compress_seconds) {
  t.stalled = compress_seconds > kStalledCompressSeconds ? t.stalled + 1 : 0;
  if (!t.th->running()) return;
  const bool silent = t.last_frame > 0 && t.compressed_at - t.last_frame > kSilentBoardSeconds;
  if (t.stalled >= kStalledCompresses || silent) {
    fprintf(stderr, "Video Transmit Thread: the board sends no more pictures\n");
    t.v->board_stopped = true;
  }
}

// Sends what the sequence holds, when none of the last take is still to be
// shown: the bits of all its frames go to the network's video transmit ring
// as one frame (TezNetwork::transmit, 1000 ms; a frame that does not fit
// in time is lost and counted in tx_dropped), H.261 bits into the local
// view's sequence too. The first frame sent lets the call's audio start.
// Returns the number of frames taken.
int send_frame(Transmit& t) {
  TezVideo* v = t.v;
  int fetched = 0;
  v->lockXil();
  if (t.pending == 0 && xil_cis_has_frame(t.cis)) {
    int nbytes = 0, nframes = 0;
    void* bits = xil_cis_get_bits_ptr(t.cis, &nbytes, &nframes);
    if (bits && nbytes > 0) {
      t.rate.bytes += nbytes;
      t.rate.frames += nframes;
      if (nframes != 1) fprintf(stderr, "video transmit more than one frame %d\n", nframes);
      v->bAudioInitWait = 0;
      t.last_frame = tez_msec_time();
      if (t.type == VID_H261 && v->show_local && t.local) xil_cis_put_bits(t.local, nbytes, nframes, bits);
      fetched = nframes;
      v->releaseXil();
      int r = t.net ? t.net->transmit(static_cast<unsigned char*>(bits), unsigned(nbytes), 1000,
                                      TEZ_CHAN_VIDEO)
                    : -1;
      if (r != 0) {
        fprintf(stderr, "Video Transmit Thread Error: timeout %d\n", r);
        v->tx_dropped++;
      }
      v->lockXil();
    }
  }
  v->releaseXil();
  if (fetched > 0) t.pending = fetched;
  return fetched;
}

// Shows the local view when it is open: H.261 decodes the copy of what was
// sent once it holds more than one frame; CellB and JPEG step the sequence
// back over the frames just taken and decode the next, one a turn. A
// closed view gives the turn a short sleep instead.
void show_local_view(Transmit& t, int fetched) {
  if (!t.v->show_local || !t.win) {
    tez_msec_sleep(5);
    return;
  }
  t.v->lockXil();
  if (t.type == VID_H261) {
    if (t.local && xil_cis_number_of_frames(t.local) > 1) tezconf::display(t.win, t.local);
  } else {
    if (fetched > 0) xil_cis_seek(t.cis, -fetched, 1);
    if (t.pending > 0 && xil_cis_has_frame(t.cis)) tezconf::display(t.win, t.cis);
  }
  t.v->releaseXil();
}

// Closes what the thread made (the capture image stays with the call until
// TezVideo::release) and lets the next call's audio wait for its video.
void end_transmit(Transmit& t) {
  TezVideo* v = t.v;
  v->tx_bitrate = 0;
  v->tx_framerate = 0;
  v->bAudioInitWait = 1;
  v->lockXil();
  if (t.win) tezconf::close_window(t.win);
  xil_cis_destroy(t.cis);
  if (t.local) xil_cis_destroy(t.local);
  xil_destroy(t.scaled);
  v->releaseXil();
  if (tez_verbose) printf("***** Video Transmit tVidThrd Exiting *****\n");
}

}  // namespace

// The transmit thread of a call. Its start returns once the first picture
// is compressed (markStarted), so the receive thread, started after it,
// finds the capture image it gives its H.261 sequence to.
void* tVidThrd(void* arg) {
  TezVideo* v = static_cast<TezVideo*>(arg);
  TezThread* th = v->tthread_;
  Transmit t(v, th, v->net_);
  tez_thread_trap_setup();

  v->lockXil();
  if (!open_capture(t) || !size_picture(t) || !make_sequences(t)) {
    v->releaseXil();
    th->markStopped();
    return nullptr;
  }
  t.local_follow.last = t.win ? tezconf::check_events(t.win) : 0;
  v->releaseXil();
  t.rate.reset();
  if (tez_verbose) printf("***** Video Transmit tVidThrd Entering\n");
  t.timer.timeStart();
  tez_video_dynamic_update(1, v, t.cis);
  t.paced_fps = v->getFrameRate();

  bool first = true;
  while (th->running()) {
    if (v->board_stopped) {
      // Nothing more to compress: the library is left to the receive thread
      // until the call's media are stopped.
      t.report();
      tez_msec_sleep(5);
      continue;
    }
    follow_settings(t);
    if (!first) pace(t);
    if (!th->running()) break;
    watch_board(t, compress_picture(t));
    if (first) {
      first = false;
      th->markStarted();
    }
    v->lockXil();
    follow_window(t.win, v->show_local, t.local_follow);
    v->releaseXil();
    const int fetched = send_frame(t);
    show_local_view(t, fetched);
    if (t.pending > 0) t.pending--;
    t.report();
  }
  end_transmit(t);
  th->markStopped();
  return nullptr;
}

// ---- receive thread: receive, decode, show the far view ----

namespace {

// What the receive thread of a call works with, from the network's video
// receive ring to the far view. The thread alone uses it; the
// imaging-library objects in it are used under the library lock.
struct Receive {
  Receive(TezVideo* video, TezThread* thread, TezNetwork* network)
      : v(video),
        th(thread),
        net(network),
        type(video->type),
        board_decode(type == VID_H261 && video->output_select != 0),
        state(video->xil_sys_state) {}
  TezVideo* v;
  TezThread* th;
  TezNetwork* net;
  int type;
  // H.261 with the board's video output chosen: the board decodes and
  // shows the pictures itself; nothing opens on the screen.
  bool board_decode;
  XilSystemState* state;
  unsigned char* buf = nullptr;  // one reassembled frame
  int size = 0;
  int w = 0, h = 0;  // the picture the peer sends
  XilCis* cis = nullptr;
  XilImage* target = nullptr;           // board decoding: decoded into, never shown
  tezconf::WindowState* win = nullptr;  // "Far View"
  ViewFollow far_follow;

  Rate rate;
  void report() { rate.report("received", v->rx_bitrate, v->rx_framerate); }
};

// The picture the peer sends: H.261 CIF or QCIF; CellB and JPEG the NTSC
// capture halved or quartered, or the PAL one with -p.
void size_far_picture(Receive& r) {
  r.size = r.v->getSize();
  if (r.type == VID_H261) {
    r.w = r.size == VIDEO_CIF ? 352 : 176;
    r.h = r.size == VIDEO_CIF ? 288 : 144;
  } else if (r.size == VIDEO_CIF) {
    r.w = receive_pal_video ? 384 : 320;
    r.h = receive_pal_video ? 288 : 240;
  } else {
    r.w = receive_pal_video ? 192 : 160;
    r.h = receive_pal_video ? 144 : 120;
  }
}

// Makes the sequence the peer's frames are decoded from. An H.261 one is
// given to the capture image, whose board then decodes it; a JPEG one is
// primed with an empty picture of the size. Under the lock.
bool make_far_sequence(Receive& r) {
  const char* codec = sequence_codec(r.type);
  r.cis = xil_cis_create(r.state, codec);
  if (!r.cis) {
    fprintf(stderr, "Unable to create the %s sequence\n", codec);
    return false;
  }
  if (tez_verbose) printf("VIDEO RECEIVE w %d h %d\n", r.w, r.h);
  if (r.type == VID_H261) {
    // The transmit thread made the board image; without it (its set-up
    // failed) the sequence is decoded by the library alone.
    if (r.v->tez_image) xil_set_device_attribute(r.v->tez_image, "HW_DECOMPRESS_CIS", r.cis);
  } else if (r.type == VID_CELLB) {
    xil_cis_set_attribute(r.cis, "WIDTH", iv(r.w));
    xil_cis_set_attribute(r.cis, "HEIGHT", iv(r.h));
  } else {
    XilImage* empty = xil_create(r.state, unsigned(r.w), unsigned(r.h), 3, XIL_BYTE);
    if (empty) {
      xil_compress(empty, r.cis);
      xil_decompress(r.cis, empty);
      xil_sync(empty);
      xil_destroy(empty);
    }
  }
  xil_cis_set_max_frames(r.cis, r.type == VID_H261 ? 4 : 1);
  return true;
}

// Takes the sequence back from the capture image and destroys it.
void drop_far_sequence(Receive& r) {
  if (r.type == VID_H261 && r.v->tez_image)
    xil_set_device_attribute(r.v->tez_image, "HW_DECOMPRESS_CIS", iv(-1));
  xil_cis_destroy(r.cis);
}

// Opens the "Far View" window of the picture's size, or with board
// decoding the image the board decodes into. Under the lock.
bool open_far_view(Receive& r) {
  if (r.board_decode) {
    r.target = xil_create(r.state, unsigned(r.w), unsigned(r.h), 3, XIL_BYTE);
    return true;
  }
  r.win = tezconf::initialize_window(r.state, r.w, r.h, "Far View");
  if (!r.win) {
    fprintf(stderr, "ERROR: Unable to create window. ");
    return false;
  }
  return true;
}

// An H.261 decoder starts from the blank picture of the size, so the
// peer's first pictures, which only say what changed, have a reference.
void start_from_blank(Receive& r) {
  if (r.type != VID_H261) return;
  size_t len = 0;
  const unsigned char* blank = h261_blank_picture(r.size == VIDEO_CIF, &len);
  xil_cis_put_bits(r.cis, int(len), 1, const_cast<unsigned char*>(blank));
}

// Receives the peer's next frame into buf: the network's video receive
// thread reassembled it from its datagrams (ReceivePackets, TezReassembly)
// and put it into the receive ring. Waits in 5 ms steps; false when this
// thread or the network's video transmit thread stops first.
bool receive_frame(Receive& r, unsigned int* len) {
  for (;;) {
    tez_msec_sleep(5);
    if (r.net && r.net->receive(r.buf, len, 0, TEZ_CHAN_VIDEO) == 0) return true;
    if (!r.th->running() || !r.net || !r.net->tthread[TEZ_CHAN_VIDEO]->running()) return false;
    r.report();
  }
}

// Board decoding: the board decodes the frame and shows it on its own
// video output.
void decode_on_board(Receive& r, unsigned int len) {
  r.v->lockXil();
  xil_cis_put_bits(r.cis, int(len), 1, r.buf);
  if (r.target) {
    xil_decompress(r.cis, r.target);
    xil_sync(r.target);
  }
  r.v->releaseXil();
}

// Decodes the frame and shows it in the far view (tezconf::display). H.261
// and CellB pictures build on the one before: they are decoded while the
// view is iconified too (drawing into an iconified window shows nothing),
// else the view comes back with a picture made from a stale reference.
// JPEG ones are then dropped.
void show_far_view(Receive& r, unsigned int len) {
  if (!r.v->show_far && r.type == VID_JPEG) return;
  r.v->lockXil();
  xil_cis_put_bits(r.cis, int(len), 1, r.buf);
  tezconf::display(r.win, r.cis);
  r.v->releaseXil();
}

// Closes the far view and destroys what the thread made.
void end_receive(Receive& r) {
  TezVideo* v = r.v;
  v->rx_bitrate = 0;
  v->rx_framerate = 0;
  v->lockXil();
  if (r.win) tezconf::close_window(r.win);
  drop_far_sequence(r);
  if (r.target) xil_destroy(r.target);
  v->releaseXil();
}

}  // namespace

// The receive thread of a call: the peer's frames from the network to the
// far view.
void* rVidThrd(void* arg) {
  TezVideo* v = static_cast<TezVideo*>(arg);
  TezThread* th = v->rthread_;
  Receive r(v, th, v->net_);
  r.buf = static_cast<unsigned char*>(malloc(kTezBigPayload));
  if (!r.buf) {
    fprintf(stderr, "Error rVidThrd could not allocate store buffer\n");
    th->markStopped();
    return nullptr;
  }
  tez_thread_trap_setup();

  v->lockXil();
  size_far_picture(r);
  const bool made = make_far_sequence(r);
  if (!made || !open_far_view(r)) {
    if (made) drop_far_sequence(r);
    v->releaseXil();
    free(r.buf);
    th->markStopped();
    return nullptr;
  }
  start_from_blank(r);
  r.far_follow.last = r.win ? tezconf::check_events(r.win) : 0;
  v->releaseXil();
  r.rate.reset();
  if (tez_verbose) printf("***** Video Receive rVidThrd Entering\n");
  th->markStarted();

  while (th->running()) {
    unsigned int len = 0;
    if (!receive_frame(r, &len)) break;
    if (!r.board_decode) {
      v->lockXil();
      follow_window(r.win, v->show_far, r.far_follow);
      v->releaseXil();
    }
    r.rate.bytes += len;
    r.rate.frames++;
    if (len > 0) {
      if (r.board_decode)
        decode_on_board(r, len);
      else
        show_far_view(r, len);
    }
    r.report();
  }
  end_receive(r);
  free(r.buf);
  if (tez_verbose) printf("***** Video Receive rVidThrd Exiting *****\n");
  fflush(stdout);
  th->markStopped();
  return nullptr;
}

bool TezVideo::threadsEnded() const { return tthread_->ended() && rthread_->ended(); }

void TezVideo::release() {
  // A thread that did not end still uses the image and the library.
  if (!threadsEnded()) return;
  lockXil();
  if (tez_image) xil_destroy(tez_image);
  tez_image = nullptr;
  releaseXil();
  if (xil_sys_state) xil_close(xil_sys_state);
  xil_sys_state = nullptr;
}

int TezVideo::start() {
  transmit_started = false;
  board_stopped = false;
  // What the last call left (its threads ended late) goes first.
  release();
  if (xil_sys_state) {
    fprintf(stderr, "TezVideo::start(): the last call's video threads still run\n");
    bAudioInitWait = 0;
    start_done = true;
    return 0;
  }
  xil_sys_state = xil_open();
  if (!xil_sys_state) {
    fprintf(stderr, "unable to open xil library\n");
    bAudioInitWait = 0;
    start_done = true;
    return 0;
  }
  if (tthread_->start(tVidThrd, this) != 0) {
    // No first frame will come: the audio of the call does not wait for it.
    bAudioInitWait = 0;
  } else {
    transmit_started = true;
  }
  rthread_->start(rVidThrd, this);
  start_done = true;
  return 0;
}

int TezVideo::stop() {
  if (tez_verbose) printf("\n---------------- TezVideo::stop() ----------------\n");
  tthread_->stop();
  rthread_->stop();
  release();
  return 0;
}
