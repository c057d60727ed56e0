#include "video.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <time.h>

#include "dsp_port.h"
#include "i2c.h"

namespace tezsim {

namespace {

using Clock = std::chrono::steady_clock;

// Values of the overlay controller's control register.
constexpr uint32_t kCtlStop = 0;
constexpr uint32_t kCtlRun = 1;
constexpr uint32_t kCtlCaptureNext = 2;
constexpr uint32_t kCtlCaptureStart = 3;
constexpr uint32_t kCtlDraw = 4;
constexpr uint32_t kCtlCaptureStop = 8;

constexpr uint32_t kCapturePulse = 0x0C;  // board control: capture engine reset
constexpr uint32_t kModeFormatBits = 0x3B;
// Largest window side the engine takes; a larger one is a set-up error.
constexpr unsigned kMaxWindowSide = 1024;
constexpr size_t kMaxBadAccesses = 1000;

// The frame memory's picture (4:2:2 or 5:6:5) in the board's palette:
// the board dithers what it shows.
void palette_frame_memory(const FrameMemory& m, unsigned width, unsigned height, uint8_t* out) {
  for (unsigned y = 0; y < height; ++y) {
    uint8_t* o = out + size_t(y) * width;
    for (unsigned x = 0; x < width; ++x) {
      if (y >= m.height || x >= m.width) {
        o[x] = 10;  // black
        continue;
      }
      const uint8_t* p = &m.bytes[(size_t(y) * m.width + x) * 2];
      if (m.format == 3) {
        const unsigned w = p[0] | unsigned(p[1]) << 8;
        o[x] = board_palette_index(int(w >> 11) << 3, int((w >> 5) & 0x3F) << 2, int(w & 0x1F) << 3);
      } else {
        const uint8_t* pair = &m.bytes[(size_t(y) * m.width + (x & ~1u)) * 2];
        o[x] = board_palette_index(Yuv{(x & 1) ? pair[2] : pair[0], pair[3], pair[1]});
      }
    }
  }
}

// A width x height window of the frame memory's picture in `format`; black
// where the picture does not reach or is held in another format.
void copy_frame_memory(const FrameMemory& m, unsigned width, unsigned height, unsigned format,
                       uint8_t* out) {
  if (format == 4 && (m.format == 3 || m.format == 6) &&
      m.bytes.size() >= size_t(m.width) * m.height * 2) {
    palette_frame_memory(m, width, height, out);
    return;
  }
  const unsigned bpp = bytes_per_pixel(format);
  static const uint8_t kBlackYuv[4] = {16, 128, 16, 128};  // format 6: Y0 V Y1 U
  static const uint8_t kBlackUyvy[4] = {128, 16, 128, 16};  // format 5: U Y1 V Y0
  const uint8_t* black = format == 6 ? kBlackYuv : format == 5 ? kBlackUyvy : nullptr;
  const size_t line = size_t(width) * bpp;
  for (unsigned y = 0; y < height; ++y) {
    uint8_t* o = out + size_t(y) * line;
    if (black) {
      for (size_t i = 0; i < line; ++i) o[i] = black[i % 4];
    } else {
      std::fill(o, o + line, uint8_t(format == 0 ? 16 : format == 4 ? 10 : 0));
    }
    if (m.format != format || y >= m.height ||
        m.bytes.size() < size_t(m.width) * m.height * bpp)
      continue;
    // Whole pairs of the 4:2:2 formats only.
    unsigned w = std::min(width, m.width);
    if (bpp == 2 && (format == 5 || format == 6)) w &= ~1u;
    std::copy_n(&m.bytes[size_t(y) * m.width * bpp], size_t(w) * bpp, o);
  }
}

// Graphics format from the mode bits of overlay register 1. Formats 0 and 3
// set no bits, so the engine cannot tell them apart and delivers RGB 5:6:5
// (format 3, the one a capture path uses); -1 for a combination no format
// sets.
int format_from_mode(uint32_t mode) {
  switch (mode & kModeFormatBits) {
    case 0x00: return 3;
    case 0x09: return 1;
    case 0x08: return 2;
    case 0x02: return 4;
    case 0x11: return 5;
    case 0x10: return 6;
    default: return -1;
  }
}

bool same_picture(const PictureSettings& a, const PictureSettings& b) {
  return a.port == b.port && a.standard == b.standard && a.brightness == b.brightness &&
         a.contrast == b.contrast && a.hue == b.hue && a.gain_u == b.gain_u &&
         a.gain_v == b.gain_v && a.still == b.still;
}

}  // namespace

struct VideoUnit::Impl {
  explicit Impl(VideoServices s)
      : svc(std::move(s)),
        bus(decoder, encoder, [this](const std::string& m) { report(m); }),
        dsp([this](const std::string& m) { report(m); }),
        input_epoch(Clock::now()) {
    if (!(svc.time_scale > 0)) svc.time_scale = 1.0;
    worker = std::thread([this] {
      pthread_setname_np(pthread_self(), "tezsim-video");
      run();
    });
  }

  ~Impl() {
    {
      std::lock_guard<std::mutex> lk(mu);
      stopping = true;
    }
    cv.notify_all();
    worker.join();
  }

  // Everything below runs with mu held unless it says otherwise.

  void report(const std::string& m) {
    if (bad.size() < kMaxBadAccesses) bad.push_back(m);
    if (svc.guest_error) unreported.push_back(m);
  }

  // Hands the reports gathered under the lock to the board, lock released.
  void flush_reports(std::unique_lock<std::mutex>& lk) {
    if (unreported.empty()) return;
    std::vector<std::string> out;
    out.swap(unreported);
    lk.unlock();
    for (const std::string& m : out) svc.guest_error(m);
    lk.lock();
  }

  void reportf(const char* fmt, unsigned a, unsigned b = 0) {
    char msg[128];
    std::snprintf(msg, sizeof msg, fmt, a, b);
    report(msg);
  }

  Clock::duration period(VideoStandard s) const {
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(frame_period(s) / svc.time_scale));
  }

  // The input counts frames at the rate of its standard; a change of
  // standard goes on counting from where the old one was.
  uint32_t input_frame(Clock::time_point now) {
    const VideoStandard s = decoder.settings().standard;
    if (s != input_standard_seen) {
      input_frame_base += uint32_t((now - input_epoch) / period(input_standard_seen));
      input_epoch = now;
      input_standard_seen = s;
    }
    return input_frame_base + uint32_t((now - input_epoch) / period(s));
  }

  // When input frame k starts (k at or after the current frame).
  Clock::time_point frame_start(uint32_t k) {
    return input_epoch + period(input_standard_seen) * int64_t(k - input_frame_base);
  }

  void apply_knobs() {
    decoder.present = knobs.decoder_present;
    decoder.id = knobs.decoder_id;
    decoder.input_standard = knobs.input_standard;
    encoder.present = knobs.encoder_present;
    bus.nack_address = knobs.nack_address;
    bus.nack_after_bytes = knobs.nack_after_bytes;
    bus.scl_stretch_reads = knobs.scl_stretch_reads;
    dsp.present = knobs.dsp_present;
    dsp.stuck_busy = knobs.dsp_stuck_busy;
    dsp.busy_reads = knobs.dsp_busy_reads;
  }

  void cancel_capture() {
    capture_armed = false;
    ++generation;  // a frame already being delivered raises nothing
  }

  uint32_t control_value() const {
    if (draw_pending) return kCtlDraw;
    if (capture_armed) return capture_cmd;
    return running ? kCtlRun : kCtlStop;
  }

  void control(uint32_t v) {
    const Clock::time_point now = Clock::now();
    switch (v) {
      case kCtlStop:
        running = false;
        draw_pending = false;
        cancel_capture();
        break;
      case kCtlRun:
        running = true;
        draw_pending = false;
        break;
      case kCtlCaptureNext:
      case kCtlCaptureStart:
        // The frame that starts at the next boundary of the grid; an armed
        // capture keeps its frame.
        if (!capture_armed) {
          capture_frame = input_frame(now) + 1;
          capture_due = frame_start(capture_frame);
        }
        capture_armed = true;
        capture_cmd = v;
        // A worker that wakes by itself by the frame's boundary (it waits
        // for the boundary after a completion) takes the capture then.
        if (capture_due >= wake_at) return;
        break;
      case kCtlDraw:
        running = false;
        draw_pending = true;
        draw_due = now + period(decoder.settings().standard);
        break;
      case kCtlCaptureStop:
        // Version 1 controllers pause with this value as well.
        running = false;
        cancel_capture();
        break;
      default:
        reportf("vpic: unknown control value 0x%x", v);
        return;
    }
    cv.notify_all();
  }

  uint32_t vpic_get(unsigned i) {
    if (i >= kVpicRegisterCount) {
      reportf("vpic: read of register %u, which does not exist", i);
      return 0;
    }
    if (i == kVpicControl) return control_value();
    if (i == kVpicInitV8 && svc.vpic_version != 8) return 0;
    return vpic[i];
  }

  void vpic_set(unsigned i, uint32_t v) {
    if (i >= kVpicRegisterCount) {
      reportf("vpic: write of register %u, which does not exist", i);
      return;
    }
    if (i == kVpicControl) {
      control(v);
      return;
    }
    if (i == kVpicInitV8 && svc.vpic_version != 8) return;
    vpic[i] = v;
  }

  void power_on() {
    cancel_capture();
    running = false;
    draw_pending = false;
    still_image = false;
    memory.reset();
    vpic.fill(0);
    vpic_index = 0;
    video_mode = 0;
    bus.power_on();
    decoder.power_on();
    encoder.power_on();
    dsp.reset();
    cv.notify_all();
  }

  struct Job {
    uint32_t status = 0;  // nonzero: raise this without a transfer
    uint32_t address = 0;
    unsigned width = 0, height = 0;
    int format = 0;
    uint32_t frame = 0;
    PictureSettings settings;
    std::shared_ptr<const FrameMemory> memory;
  };

  // The window the capture engine would take now (no frame number, no
  // knobs consumed); format -1 or an oversized window when it cannot.
  Job window_now() {
    Job j;
    j.width = vpic[kVpicScreen1Width] & 0xFFFF;
    j.height = vpic[kVpicScreen1Height] & 0xFFFF;
    j.format = format_from_mode(vpic[kVpicMode]);
    j.address = vpic[kVpicCaptureAddress];
    j.settings = decoder.settings();
    j.settings.still = still_image;
    return j;
  }

  Job snapshot(Clock::time_point now) {
    Job j;
    if (knobs.inject_capture_aborts > 0) {
      --knobs.inject_capture_aborts;
      j.status = kStatusCaptureAbortInjected;
      return j;
    }
    j = window_now();
    j.memory = memory;
    if (j.format < 0) {
      reportf("capture: mode register 0x%x selects no pixel format", vpic[kVpicMode]);
      j.status = kStatusCaptureAbort;
      return j;
    }
    if (j.width > kMaxWindowSide || j.height > kMaxWindowSide) {
      reportf("capture: window %u x %u is larger than the engine takes", j.width, j.height);
      j.status = kStatusCaptureAbort;
      return j;
    }
    // The frame that starts at the boundary; an engine woken late takes the
    // newest one.
    uint32_t n = input_frame(now);
    if (int32_t(n - capture_frame) < 0) n = capture_frame;
    if (any_frame && int32_t(n - last_frame) <= 0) n = last_frame + 1;
    last_frame = n;
    any_frame = true;
    j.frame = n;
    return j;
  }

  // Called without mu: renders and transfers one frame, in place when the
  // board lends the memory.
  uint32_t deliver(const Job& j, std::vector<uint8_t>& buf, bool& unmapped) {
    if (j.status) return j.status;
    const size_t n = size_t(j.width) * j.height * bytes_per_pixel(unsigned(j.format));
    if (n == 0) return kStatusCaptureDone;  // an empty window moves nothing
    bool written;
    // The picture: the frame memory when the board shows one, else the input.
    auto draw = [&](uint8_t* p) {
      if (j.memory)
        copy_frame_memory(*j.memory, j.width, j.height, unsigned(j.format), p);
      else
        renderer.render(j.frame, j.settings, j.width, j.height, unsigned(j.format), p,
                        svc.bus_fill != nullptr);
    };
    if (svc.bus_fill) {
      written = svc.bus_fill(j.address, n, draw);
    } else {
      buf.resize(n);
      draw(buf.data());
      written = svc.bus_write && svc.bus_write(j.address, buf.data(), n);
    }
    if (!written) {
      unmapped = true;
      return kStatusCaptureAbort;
    }
    return kStatusCaptureDone;
  }

  // Makes the lines of the armed frame while it waits for its boundary.
  void prepare_armed(std::unique_lock<std::mutex>& lk) {
    if (!capture_armed || (prepared && prepared_frame == capture_frame)) return;
    const Job j = window_now();
    const uint32_t frame = capture_frame;
    prepared = true;
    prepared_frame = frame;
    if (j.format < 0 || j.width > kMaxWindowSide || j.height > kMaxWindowSide) return;
    lk.unlock();
    renderer.prepare(frame, j.settings, j.width, j.height, unsigned(j.format));
    lk.lock();
  }

  void run() {
    std::vector<uint8_t> buf;
    std::unique_lock<std::mutex> lk(mu);
    // After a completion the host usually re-arms at once for the frame at
    // the next boundary: the worker then waits for that boundary instead of
    // being woken by the arm (one wake-up a frame instead of two).
    bool rearm_expected = false;
    while (!stopping) {
      if (!draw_pending && !capture_armed) {
        if (rearm_expected) {
          rearm_expected = false;
          wake_at = frame_start(input_frame(Clock::now()) + 1);
          cv.wait_until(lk, wake_at);
        } else {
          wake_at = Clock::time_point::max();
          cv.wait(lk);
        }
        wake_at = Clock::time_point::min();
        continue;
      }
      rearm_expected = false;
      prepare_armed(lk);
      if (stopping) break;
      Clock::time_point next = Clock::time_point::max();
      if (draw_pending) next = std::min(next, draw_due);
      if (capture_armed) next = std::min(next, capture_due);
      // A boundary already passed (the worker woke for it by itself) is
      // taken without a wait.
      Clock::time_point now = Clock::now();
      if (now < next) {
        wake_at = next;
        const bool woken = cv.wait_until(lk, next) != std::cv_status::timeout;
        wake_at = Clock::time_point::min();
        now = Clock::now();
        if (woken && now < next) continue;
      }
      if (draw_pending && now >= draw_due) {
        draw_pending = false;
        ++counters.draws_done;
      }
      if (!capture_armed || now < capture_due) continue;
      capture_armed = false;
      if (knobs.captures_hang) continue;
      Job job = snapshot(now);
      const uint64_t gen = generation;
      delivering = true;
      bool unmapped = false;
      uint32_t bits;
      // The frame shows the picture as it stands when the frame completes:
      // a change of the controls or of the frame memory while it was being
      // written is written again.
      for (int pass = 0;; ++pass) {
        lk.unlock();
        bits = deliver(job, buf, unmapped);
        lk.lock();
        if (gen != generation || bits != kStatusCaptureDone || pass == 2) break;
        PictureSettings now_settings = decoder.settings();
        now_settings.still = still_image;
        if (memory == job.memory && same_picture(now_settings, job.settings)) break;
        job.settings = now_settings;
        job.memory = memory;
      }
      delivering = false;
      if (gen != generation) continue;  // stopped or reset meanwhile
      if (unmapped) {
        char msg[128];
        std::snprintf(msg, sizeof msg,
                      "capture: %u x %u frame (%zu bytes) to unmapped bus address 0x%08x",
                      job.width, job.height,
                      size_t(job.width) * job.height * bytes_per_pixel(unsigned(job.format)),
                      job.address);
        report(msg);
      }
      if (bits == kStatusCaptureDone) {
        ++counters.captures_done;
        counters.last_frame_number = job.frame;
        counters.last_capture_address = job.address;
        counters.last_capture_bytes =
            uint32_t(size_t(job.width) * job.height * bytes_per_pixel(unsigned(job.format)));
      } else {
        ++counters.captures_aborted;
      }
      flush_reports(lk);
      if (gen != generation) continue;  // a pulse while the reports went out
      if (svc.post_status) svc.post_status(bits);
      lk.unlock();
      if (svc.raise_status) svc.raise_status(svc.post_status ? 0 : bits);
      lk.lock();
      rearm_expected = bits == kStatusCaptureDone;
    }
  }

  VideoServices svc;
  std::mutex mu;
  std::condition_variable cv;
  std::thread worker;
  bool stopping = false;

  VideoKnobs knobs;
  std::vector<std::string> bad;
  std::vector<std::string> unreported;  // not yet passed to guest_error
  VideoDecoder decoder;
  VideoEncoder encoder;
  I2cBus bus;
  DspPort dsp;

  std::array<uint32_t, kVpicRegisterCount> vpic{};
  uint32_t vpic_index = 0;
  uint32_t video_mode = 0;
  bool running = false;
  // The board program's fixed test image replaces the input picture.
  bool still_image = false;
  std::shared_ptr<const FrameMemory> memory;
  bool draw_pending = false;
  Clock::time_point draw_due;
  bool capture_armed = false;
  bool delivering = false;
  uint32_t capture_cmd = 0;
  uint32_t capture_frame = 0;  // input frame the armed capture takes
  Clock::time_point capture_due;  // when it starts
  // When the worker's present wait ends by itself (min: it is not waiting;
  // max: it waits for a change).
  Clock::time_point wake_at = Clock::time_point::min();
  bool prepared = false;
  uint32_t prepared_frame = 0;
  FrameRenderer renderer;  // the worker thread's only
  uint64_t generation = 0;

  Clock::time_point input_epoch;
  uint32_t input_frame_base = 0;
  VideoStandard input_standard_seen = VideoStandard::NTSC;
  uint32_t last_frame = 0;
  bool any_frame = false;
  VideoCounters counters;
};

namespace {

// The lock of a public call; reports gathered during the call go to the
// board after the lock is released.
class CallLock {
 public:
  explicit CallLock(VideoUnit::Impl& m) : m_(m), lk_(m.mu) {}
  ~CallLock() {
    m_.flush_reports(lk_);
  }

 private:
  VideoUnit::Impl& m_;
  std::unique_lock<std::mutex> lk_;
};

}  // namespace

VideoUnit::VideoUnit(VideoServices services) : impl_(new Impl(std::move(services))) {}
VideoUnit::~VideoUnit() = default;

uint32_t VideoUnit::gpio_read() {
  CallLock lk(*impl_);
  return impl_->bus.read();
}

void VideoUnit::gpio_write(uint32_t word) {
  CallLock lk(*impl_);
  impl_->bus.write(word);
}

uint32_t VideoUnit::dsp_read(unsigned reg) {
  CallLock lk(*impl_);
  if (reg == kRegDspAddress) return impl_->dsp.read_address();
  if (reg == kRegDspData) return impl_->dsp.read_data();
  impl_->reportf("dsp: read of register %u", reg);
  return 0;
}

void VideoUnit::dsp_write(unsigned reg, uint32_t v) {
  CallLock lk(*impl_);
  if (reg == kRegDspAddress)
    impl_->dsp.write_address(v & 0xFFFF);
  else if (reg == kRegDspData)
    impl_->dsp.write_data(v & 0xFFFF);
  else
    impl_->reportf("dsp: write of register %u", reg);
}

uint32_t VideoUnit::vpic_read(unsigned reg) {
  CallLock lk(*impl_);
  Impl& m = *impl_;
  switch (reg) {
    case kRegVpicIndex: return m.vpic_index;
    case kRegVpicData: return m.vpic_get(m.vpic_index);
    case kRegVpicDataHigh: return m.vpic_get(m.vpic_index) >> 16;
    case kRegVideoMode: return m.video_mode;
    default:
      m.reportf("vpic: read of host register %u", reg);
      return 0;
  }
}

void VideoUnit::vpic_write(unsigned reg, uint32_t v) {
  CallLock lk(*impl_);
  Impl& m = *impl_;
  switch (reg) {
    case kRegVpicIndex:
      m.vpic_index = v;
      break;
    case kRegVpicData:
      m.vpic_set(m.vpic_index, v);
      break;
    case kRegVpicDataHigh:
      if (m.vpic_index == kVpicControl) {
        m.report("vpic: high half written to the control register");
        break;
      }
      if (m.vpic_index < kVpicRegisterCount)
        m.vpic_set(m.vpic_index, (m.vpic[m.vpic_index] & 0xFFFF) | (v & 0xFFFF) << 16);
      else
        m.vpic_set(m.vpic_index, v);
      break;
    case kRegVideoMode:
      m.video_mode = v & 1;
      break;
    default:
      m.reportf("vpic: write of host register %u", reg);
  }
}

void VideoUnit::control_write(uint32_t r8) {
  CallLock lk(*impl_);
  if (r8 == kCapturePulse) impl_->cancel_capture();
}

void VideoUnit::reset() {
  CallLock lk(*impl_);
  impl_->power_on();
}

VideoKnobs VideoUnit::knobs() {
  CallLock lk(*impl_);
  return impl_->knobs;
}

void VideoUnit::set_knobs(const VideoKnobs& knobs) {
  CallLock lk(*impl_);
  impl_->knobs = knobs;
  impl_->apply_knobs();
}

void VideoUnit::decoder_write(unsigned reg, uint8_t value) {
  CallLock lk(*impl_);
  if (reg < 256) impl_->decoder.write_reg(uint8_t(reg), value);
}

void VideoUnit::set_frame_memory(std::shared_ptr<const FrameMemory> picture) {
  CallLock lk(*impl_);
  impl_->memory = std::move(picture);
}

std::shared_ptr<const FrameMemory> VideoUnit::frame_memory() {
  CallLock lk(*impl_);
  return impl_->memory;
}

void VideoUnit::set_still_image(bool on) {
  CallLock lk(*impl_);
  impl_->still_image = on;
}

uint8_t VideoUnit::decoder_reg(unsigned reg) {
  CallLock lk(*impl_);
  return reg < 256 ? impl_->decoder.read_reg(uint8_t(reg)) : 0;
}

uint8_t VideoUnit::encoder_reg(unsigned reg) {
  CallLock lk(*impl_);
  return reg < 256 ? impl_->encoder.raw(uint8_t(reg)) : 0;
}

bool VideoUnit::colour_bars() {
  CallLock lk(*impl_);
  return impl_->encoder.present &&
         (impl_->encoder.raw(kEncColourBarsReg) & kEncColourBarsBit) != 0;
}

uint32_t VideoUnit::dsp_program_word(unsigned address) {
  CallLock lk(*impl_);
  return impl_->dsp.program_word(address);
}

uint16_t VideoUnit::dsp_data_word(unsigned address) {
  CallLock lk(*impl_);
  return impl_->dsp.data_word(address);
}

uint32_t VideoUnit::vpic_reg(unsigned index) {
  CallLock lk(*impl_);
  if (index >= kVpicRegisterCount) return 0;
  return index == kVpicControl ? impl_->control_value() : impl_->vpic[index];
}

uint32_t VideoUnit::video_mode() {
  CallLock lk(*impl_);
  return impl_->video_mode;
}

PictureSettings VideoUnit::picture_settings() {
  CallLock lk(*impl_);
  PictureSettings s = impl_->decoder.settings();
  s.still = impl_->still_image;
  return s;
}

uint32_t VideoUnit::current_input_frame() {
  CallLock lk(*impl_);
  return impl_->input_frame(Clock::now());
}

double VideoUnit::scaled_frame_period() {
  CallLock lk(*impl_);
  return frame_period(impl_->decoder.settings().standard) / impl_->svc.time_scale;
}

VideoCounters VideoUnit::counters() {
  CallLock lk(*impl_);
  VideoCounters c = impl_->counters;
  c.i2c_writes = impl_->bus.bytes_written;
  c.i2c_transactions = impl_->bus.transactions;
  c.dsp_words = impl_->dsp.words_stored;
  return c;
}

double VideoUnit::engine_cpu_seconds() {
  clockid_t id;
  struct timespec ts;
  if (pthread_getcpuclockid(impl_->worker.native_handle(), &id) != 0 ||
      clock_gettime(id, &ts) != 0)
    return 0;
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

bool VideoUnit::capture_in_flight() {
  CallLock lk(*impl_);
  return impl_->capture_armed || impl_->delivering;
}

std::vector<std::string> VideoUnit::bad_accesses() {
  CallLock lk(*impl_);
  return impl_->bad;
}

void VideoUnit::clear_bad_accesses() {
  CallLock lk(*impl_);
  impl_->bad.clear();
}

}  // namespace tezsim
