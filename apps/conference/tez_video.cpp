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
// window that still differs right after the request is given a few seconds
// before the request counts as failed, which is said once and the show
// flag then follows the window (not once for every picture).
struct ViewFollow {
  int last = 0;        // the window's state as last seen
  double asked = 0;    // when the window was last asked to change (0: not)
};
constexpr double kAdjustSeconds = 3.0;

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

// ---- transmit thread ----

namespace {

struct Rate {
  struct timeval since;
  int frames = 0;
  long bytes = 0;
  void reset() {
    tez_new_time(&since);
    frames = 0;
    bytes = 0;
  }
  // True once a whole second has passed; fills the rates.
  bool due(double* secs, double* fps, double* bps) const {
    double s = tez_mtime_diff(&since);
    if (s < 1.0) return false;
    *secs = s;
    *fps = frames / s;
    *bps = double(bytes) * 8.0 / s;
    return true;
  }
};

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

}  // namespace

void* tVidThrd(void* arg) {
  TezVideo* v = static_cast<TezVideo*>(arg);
  TezThread* th = v->tthread_;
  TezTimer timer("vtthrd", 10);
  tez_thread_trap_setup();
  const int type = v->type;
  XilSystemState* state = v->xil_sys_state;
  v->lockXil();
  auto fail = [&]() -> void* {
    v->releaseXil();
    th->markStopped();
    return nullptr;
  };
  XilDevice* dev = xil_device_create(state, "KVRAtez");
  if (!dev) {
    fprintf(stderr, "Unable to create a device object\n");
    return fail();
  }
  xil_device_set_value(dev, "DEVICE_NAME", dev_name);
  xil_device_set_value(dev, "PORT_V", iv(v->port));
  xil_device_set_value(dev, "VIDEO_OUT", iv(type == VID_H261 ? v->output_select.load() : 0));
  v->tez_image = xil_create_from_device(state, "KVRAtez", dev);
  xil_device_destroy(dev);
  if (!v->tez_image) {
    fprintf(stderr, "ERROR: failed to open KVRAtez device\n");
    return fail();
  }
  XilImage* img = v->tez_image;
  int format_v = get_int(img, "FORMAT_V", 0);
  if (format_v == 0) {
    fprintf(stderr, "Unknown video format, exiting.\n");
    return fail();
  }
  int fps = v->getFrameRate();
  int skip = tez_image_skip(fps);
  xil_set_device_attribute(img, "IMAGE_SKIP", iv(skip));
  double interval = 1.0 / (fps + 2);
  if (tez_verbose) printf("image_skip = %d compress_wait = %g\n", skip, interval);
  xil_set_device_attribute(img, "MAX_BUFFERS", iv(2));
  void* fmt = nullptr;
  xil_get_device_attribute(img, "FORMAT", &fmt);
  xil_set_device_attribute(img, "HW_DECOMPRESS_CIS", iv(-1));
  unsigned width = 0, height = 0, nbands = 0;
  XilDataType dt;
  xil_get_info(img, &width, &height, &nbands, &dt);

  int size = v->getSize();
  int factor = size == VIDEO_CIF ? 2 : size == VIDEO_QCIF ? 4 : 0;
  if (!factor) {
    fprintf(stderr, "Unsupported video size %d\n", size);
    return fail();
  }
  if (double(width) * height / (4.0 * factor * factor) > kTezMaxFrame)
    fprintf(stderr,
            "Warning: frames of %ux%u exceed the maximum number of packets and will not be "
            "transmitted\n",
            width / factor, height / factor);
  unsigned pw, ph;
  if (type == VID_H261) {
    if (tez_verbose) printf("h261 bitrate %d maxquant %d\n", v->h261_bitrate.load(), v->h261_maxquant.load());
    xil_set_device_attribute(img, "H261_BIT_RATE", iv(v->h261_bitrate));
    xil_set_device_attribute(img, "H261_MAX_QUANT", iv(v->h261_maxquant));
    xil_set_device_attribute(img, "H261_PIP", iv(v->h261_pip));
    pw = factor == 2 ? 352 : 176;
    ph = factor == 2 ? 288 : 144;
    if (tez_verbose) printf("h261: scaled_image w: %u h: %u b: %u\n", pw, ph, nbands);
  } else {
    pw = unsigned(double(width) / factor + 0.5);
    ph = unsigned(double(height) / factor + 0.5);
  }
  XilImage* scaled = xil_create(state, pw, ph, nbands, XIL_BYTE);
  tezconf::WindowState* win = tezconf::initialize_window(state, int(pw), int(ph), "Local View");
  const char* codec = type == VID_H261 ? "H261" : type == VID_CELLB ? "CellB" : "Jpeg";
  XilCis* cis = xil_cis_create(state, codec);
  XilCis* local = nullptr;
  if (!scaled || !cis) {
    fprintf(stderr, "Unable to create the %s sequence\n", codec);
    if (win) tezconf::close_window(win);
    if (cis) xil_cis_destroy(cis);
    if (scaled) xil_destroy(scaled);
    return fail();
  }
  if (type == VID_H261) {
    xil_cis_set_keep_frames(cis, 3);
    xil_cis_set_max_frames(cis, 3);
    local = xil_cis_create(state, "H261");
    if (local) {
      xil_cis_set_keep_frames(local, 3);
      xil_cis_set_max_frames(local, 3);
    }
  } else {
    xil_cis_set_keep_frames(cis, 1);
    xil_cis_set_max_frames(cis, 1);
    xil_cis_set_attribute(cis, "IGNORE_HISTORY", iv(1));
    if (type == VID_JPEG) xil_cis_set_attribute(cis, "ENCODE_411_INTERLEAVED", iv(1));
  }
  float xs, ys;
  if (type == VID_H261) {
    xs = float(pw) / (format_v == 2 ? 640.0f : 768.0f);
    ys = float(ph) / (format_v == 2 ? 480.0f : 576.0f);
  } else {
    xs = ys = 1.0f / float(factor);
  }
  ViewFollow local_follow;
  local_follow.last = win ? tezconf::check_events(win) : 0;
  v->releaseXil();
  Rate rate;
  rate.reset();
  if (tez_verbose) printf("***** Video Transmit tVidThrd Entering\n");
  timer.timeStart();
  tez_video_dynamic_update(1, v, cis);

  // The rates are worked out once a second whether frames come or not, so
  // the status shows what is sent now, not the last figure before a stall.
  auto report = [&] {
    double secs, fr, br;
    if (!rate.due(&secs, &fr, &br)) return;
    if (tez_verbose)
      printf("transmitted video %d frames %ld bytes in %g seconds, %g frames/sec %g bits/second\n",
             rate.frames, rate.bytes, secs, fr, br);
    v->tx_bitrate = int(br);
    v->tx_framerate = int(fr);
    rate.reset();
  };
  bool first = true;
  int pending = 0;
  int stalled = 0;
  double last_frame = 0;  // when the last compressed frame was taken
  BoardPacing pacing;
  int paced_fps = v->getFrameRate();
  while (th->running()) {
    if (v->board_stopped) {
      // Nothing more to compress: the library is left to the receive thread
      // until the call's media are stopped.
      report();
      tez_msec_sleep(5);
      continue;
    }
    tez_video_dynamic_update(0, v, cis);
    const int now_fps = v->getFrameRate();
    interval = 1.0 / (now_fps + 2);
    if (now_fps != paced_fps) {
      paced_fps = now_fps;
      pacing.reset();
    }
    if (!first) {
      if (type == VID_CELLB) {
        for (;;) {
          timer.timeEnd();
          if (timer.timeDiff() >= interval || !th->running()) break;
          tez_msec_sleep(5);
        }
      } else {
        while (th->running() && tez_msec_time() < pacing.nextCall()) {
          report();
          tez_msec_sleep(5);
        }
        for (;;) {
          v->lockXil();
          int full = get_int(img, "FULL_BUFFERS", 1);
          v->releaseXil();
          if (full >= 1 || !th->running()) break;
          report();
          tez_msec_sleep(5);
        }
      }
    }
    if (!th->running()) break;
    v->lockXil();
    const double compress_started = tez_msec_time();
    // The scaled image is released before the sequence is used, so that
    // capture, scale and compress go to the board's handler as one chain.
    xil_scale(img, scaled, "nearest", xs, ys);
    xil_compress(scaled, cis);
    xil_toss(scaled);
    xil_cis_sync(cis);
    const double compress_ended = tez_msec_time();
    pacing.compressed(compress_started, compress_ended);
    timer.timeStart();
    v->releaseXil();
    stalled = compress_ended - compress_started > kStalledCompressSeconds ? stalled + 1 : 0;
    const bool silent = last_frame > 0 && compress_ended - last_frame > kSilentBoardSeconds;
    if (stalled >= kStalledCompresses || silent) {
      fprintf(stderr, "Video Transmit Thread: the board sends no more pictures\n");
      v->board_stopped = true;
    }
    if (first) {
      first = false;
      th->markStarted();
    }
    v->lockXil();
    follow_window(win, v->show_local, local_follow);
    v->releaseXil();

    int fetched = 0;
    v->lockXil();
    if (pending == 0 && xil_cis_has_frame(cis)) {
      int nbytes = 0, nframes = 0;
      void* bits = xil_cis_get_bits_ptr(cis, &nbytes, &nframes);
      if (bits && nbytes > 0) {
        rate.bytes += nbytes;
        rate.frames += nframes;
        if (nframes != 1) fprintf(stderr, "video transmit more than one frame %d\n", nframes);
        v->bAudioInitWait = 0;
        last_frame = tez_msec_time();
        if (type == VID_H261 && v->show_local && local) xil_cis_put_bits(local, nbytes, nframes, bits);
        fetched = nframes;
        v->releaseXil();
        int r = v->net_ ? v->net_->transmit(static_cast<unsigned char*>(bits), unsigned(nbytes), 1000,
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
    if (fetched > 0) pending = fetched;

    if (v->show_local && win) {
      v->lockXil();
      if (type == VID_H261) {
        if (local && xil_cis_number_of_frames(local) > 1) tezconf::display(win, local);
      } else {
        if (fetched > 0) xil_cis_seek(cis, -fetched, 1);
        if (pending > 0 && xil_cis_has_frame(cis)) tezconf::display(win, cis);
      }
      v->releaseXil();
    } else {
      tez_msec_sleep(5);
    }
    if (pending > 0) pending--;
    report();
  }
  v->tx_bitrate = 0;
  v->tx_framerate = 0;
  v->bAudioInitWait = 1;
  v->lockXil();
  if (win) tezconf::close_window(win);
  xil_cis_destroy(cis);
  if (local) xil_cis_destroy(local);
  xil_destroy(scaled);
  v->releaseXil();
  if (tez_verbose) printf("***** Video Transmit tVidThrd Exiting *****\n");
  th->markStopped();
  return nullptr;
}

// ---- receive thread ----

void* rVidThrd(void* arg) {
  TezVideo* v = static_cast<TezVideo*>(arg);
  TezThread* th = v->rthread_;
  const int type = v->type;
  const bool board_decode = type == VID_H261 && v->output_select != 0;
  XilSystemState* state = v->xil_sys_state;
  unsigned char* buf = static_cast<unsigned char*>(malloc(kTezBigPayload));
  if (!buf) {
    fprintf(stderr, "Error rVidThrd could not allocate store buffer\n");
    th->markStopped();
    return nullptr;
  }
  tez_thread_trap_setup();
  v->lockXil();
  auto fail = [&]() -> void* {
    v->releaseXil();
    free(buf);
    th->markStopped();
    return nullptr;
  };
  int size = v->getSize();
  int w, h;
  if (type == VID_H261) {
    w = size == VIDEO_CIF ? 352 : 176;
    h = size == VIDEO_CIF ? 288 : 144;
  } else if (size == VIDEO_CIF) {
    w = receive_pal_video ? 384 : 320;
    h = receive_pal_video ? 288 : 240;
  } else {
    w = receive_pal_video ? 192 : 160;
    h = receive_pal_video ? 144 : 120;
  }
  const char* codec = type == VID_H261 ? "H261" : type == VID_CELLB ? "CellB" : "Jpeg";
  XilCis* cis = xil_cis_create(state, codec);
  if (!cis) {
    fprintf(stderr, "Unable to create the %s sequence\n", codec);
    return fail();
  }
  if (tez_verbose) printf("VIDEO RECEIVE w %d h %d\n", w, h);
  if (type == VID_H261) {
    // The transmit thread made the board image; without it (its set-up
    // failed) the sequence is decoded by the library alone.
    if (v->tez_image) xil_set_device_attribute(v->tez_image, "HW_DECOMPRESS_CIS", cis);
  } else if (type == VID_CELLB) {
    xil_cis_set_attribute(cis, "WIDTH", iv(w));
    xil_cis_set_attribute(cis, "HEIGHT", iv(h));
  } else {
    XilImage* empty = xil_create(state, unsigned(w), unsigned(h), 3, XIL_BYTE);
    if (empty) {
      xil_compress(empty, cis);
      xil_decompress(cis, empty);
      xil_sync(empty);
      xil_destroy(empty);
    }
  }
  xil_cis_set_max_frames(cis, type == VID_H261 ? 4 : 1);
  XilImage* target = nullptr;
  tezconf::WindowState* win = nullptr;
  auto drop_cis = [&] {
    if (type == VID_H261 && v->tez_image)
      xil_set_device_attribute(v->tez_image, "HW_DECOMPRESS_CIS", iv(-1));
    xil_cis_destroy(cis);
  };
  if (board_decode) {
    target = xil_create(state, unsigned(w), unsigned(h), 3, XIL_BYTE);
  } else {
    win = tezconf::initialize_window(state, w, h, "Far View");
    if (!win) {
      fprintf(stderr, "ERROR: Unable to create window. ");
      drop_cis();
      return fail();
    }
  }
  if (type == VID_H261) {
    size_t len = 0;
    const unsigned char* blank = h261_blank_picture(size == VIDEO_CIF, &len);
    xil_cis_put_bits(cis, int(len), 1, const_cast<unsigned char*>(blank));
  }
  ViewFollow far_follow;
  far_follow.last = win ? tezconf::check_events(win) : 0;
  v->releaseXil();
  Rate rate;
  rate.reset();
  if (tez_verbose) printf("***** Video Receive rVidThrd Entering\n");
  th->markStarted();

  TezNetwork* net = v->net_;
  // As in the transmit thread: the rates follow what arrives, also nothing.
  auto report = [&] {
    double secs, fr, br;
    if (!rate.due(&secs, &fr, &br)) return;
    if (tez_verbose)
      printf("received video %d frames %ld bytes in %g seconds, %g frames/sec %g bits/second\n",
             rate.frames, rate.bytes, secs, fr, br);
    v->rx_bitrate = int(br);
    v->rx_framerate = int(fr);
    rate.reset();
  };
  while (th->running()) {
    unsigned int len = 0;
    bool got = false;
    for (;;) {
      tez_msec_sleep(5);
      if (net && net->receive(buf, &len, 0, TEZ_CHAN_VIDEO) == 0) {
        got = true;
        break;
      }
      if (!th->running() || !net || !net->tthread[TEZ_CHAN_VIDEO]->running()) break;
      report();
    }
    if (!got) break;
    if (!board_decode) {
      v->lockXil();
      follow_window(win, v->show_far, far_follow);
      v->releaseXil();
    }
    rate.bytes += len;
    rate.frames++;
    if (len > 0) {
      if (board_decode) {
        v->lockXil();
        xil_cis_put_bits(cis, int(len), 1, buf);
        if (target) {
          xil_decompress(cis, target);
          xil_sync(target);
        }
        v->releaseXil();
      } else if (v->show_far || type != VID_JPEG) {
        // H.261 and CellB pictures build on the one before: they are
        // decoded while the view is iconified too (drawing into an
        // iconified window shows nothing), else the view comes back with
        // a picture made from a stale reference.
        v->lockXil();
        xil_cis_put_bits(cis, int(len), 1, buf);
        tezconf::display(win, cis);
        v->releaseXil();
      }
    }
    report();
  }
  v->rx_bitrate = 0;
  v->rx_framerate = 0;
  v->lockXil();
  if (win) tezconf::close_window(win);
  drop_cis();
  if (target) xil_destroy(target);
  v->releaseXil();
  free(buf);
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
