// The video side of the simulated board: the I2C bus on the video
// processor's general-purpose word with the video decoder and encoder behind
// it, the DSP host port, the overlay controller (VPIC) and its capture engine,
// and the video input (the test pattern, tezsim/pattern.h).
//
// The board core owns the register window and forwards the accesses that
// land here. Everything is thread-safe; the capture engine completes frames
// on a worker thread of its own and reports through VideoServices, which it
// always calls without any lock of this unit held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host_registers.h"  // the host registers that reach this unit: kRegVpic*, kRegVideoMode, kRegDsp*
#include "tezsim/pattern.h"

namespace tezsim {

struct VideoServices {
  // ORs bits into interrupt status register 10 (0x002/0x008 capture abort,
  // 0x004 capture done).
  std::function<void(uint32_t bits)> raise_status;
  // Optional: ORs the bits into register 10 without telling the host, called
  // with this unit's lock held; raise_status(0) then tells it. A capture
  // pulse then either comes first, and the frame it ended posts nothing, or
  // finds the frame's bits already there (the host's capture start clears
  // them after its pulse): no completion of an ended capture comes later.
  std::function<void(uint32_t bits)> post_status;
  // Writes into DMA memory bound by the kernel; false when any part of the
  // range is unmapped.
  std::function<bool(uint32_t bus, const void* data, size_t len)> bus_write;
  // Optional: calls fill with the host memory behind [bus, bus + len) and
  // returns true; false (fill not called) when any part is unmapped. With
  // it the engine writes a frame in place instead of through bus_write.
  std::function<bool(uint32_t bus, size_t len, const std::function<void(uint8_t*)>& fill)> bus_fill;
  double time_scale = 1.0;
  // Overlay controller version: 8 (PCI device id 2) or 1 (device id 3).
  unsigned vpic_version = 8;
  // Optional: told of every access the real board would not accept (the
  // same text that bad_accesses() lists). Called without locks of this unit.
  std::function<void(const std::string& what)> guest_error;
};

// I2C addresses in the 8-bit (write) form; the read address is one more.
constexpr uint8_t kEncoderAddress = 0x88;
constexpr uint8_t kDecoderAddress = 0x8A;

// Interrupt status bits the capture engine raises.
constexpr uint32_t kStatusCaptureAbort = 0x002;
constexpr uint32_t kStatusCaptureDone = 0x004;
constexpr uint32_t kStatusCaptureAbortInjected = 0x008;

// Overlay controller registers with a meaning to the simulation.
constexpr unsigned kVpicGraphicsWidth = 0;
constexpr unsigned kVpicMode = 1;
constexpr unsigned kVpicInitV8 = 2;
constexpr unsigned kVpicControl = 3;
constexpr unsigned kVpicFieldSync = 4;
constexpr unsigned kVpicScreen1Top = 7;
constexpr unsigned kVpicScreen1Left = 8;
constexpr unsigned kVpicScreen1Width = 9;
constexpr unsigned kVpicScreen1Height = 10;
constexpr unsigned kVpicCaptureAddress = 0x13;  // screen 1 frame-memory base
constexpr unsigned kVpicTransferControl = 20;
constexpr unsigned kVpicRegisterCount = 64;

// Decoder registers that carry the picture controls. Contrast and the two
// chroma gains are 9-bit values whose top bit sits in the control register
// 0x0B (bit 2 contrast, bit 1 U gain, bit 0 V gain); brightness and hue are
// signed bytes.
constexpr unsigned kDecStatus = 0x00;
constexpr unsigned kDecInput = 0x01;
constexpr unsigned kDecBrightness = 0x0A;
constexpr unsigned kDecControl = 0x0B;
constexpr unsigned kDecContrast = 0x0C;
constexpr unsigned kDecGainU = 0x0D;
constexpr unsigned kDecGainV = 0x0E;
constexpr unsigned kDecHue = 0x0F;
constexpr unsigned kDecId = 0x17;
constexpr unsigned kDecSoftReset = 0x1F;

// Encoder register holding the colour-bar switch (bit 0x10).
constexpr unsigned kEncColourBarsReg = 0xDE;
constexpr uint8_t kEncColourBarsBit = 0x10;

// Error-injection knobs of the video side. The defaults are a fully fitted,
// well-behaved board.
struct VideoKnobs {
  bool decoder_present = true;
  bool encoder_present = true;
  bool dsp_present = true;
  // Chip id the decoder answers in register 0x17: 0x7x is one chip variant
  // (Bt819), 0xEx the other (Bt829).
  uint8_t decoder_id = 0x71;
  // Standard of the signal at the decoder's input; the decoder's status
  // register reports it and an auto-detecting format set-up follows it.
  VideoStandard input_standard = VideoStandard::NTSC;
  // A slave that stops acknowledging: the chip at this write address (0 =
  // none) acknowledges only the first nack_after_bytes bytes of every
  // transaction (0: not even its address).
  uint8_t nack_address = 0;
  unsigned nack_after_bytes = 0;
  // Every slave holds SCL low for this many reads of the general-purpose
  // word after the master releases it (0: no clock stretching).
  unsigned scl_stretch_reads = 0;
  // The DSP port reads busy for this many reads after every access; with
  // dsp_stuck_busy it never becomes ready.
  unsigned dsp_busy_reads = 0;
  bool dsp_stuck_busy = false;
  // The next this many captures end with status 0x008 instead of a frame.
  unsigned inject_capture_aborts = 0;
  // While set, armed captures never complete (an engine that hangs): no
  // frame is written and nothing is raised.
  bool captures_hang = false;
};

// A picture that the board's own software wrote into the frame memory (the
// H.261 decoder's output): rows of width pixels in one raw format, as the
// capture engine would copy them.
struct FrameMemory {
  unsigned width = 0, height = 0;
  unsigned format = 6;
  std::vector<uint8_t> bytes;  // width * height * bytes_per_pixel(format)
};

// What the simulated board saw and did, for tests.
struct VideoCounters {
  uint64_t i2c_writes = 0;        // register bytes accepted by a slave
  uint64_t i2c_transactions = 0;  // START conditions seen
  uint64_t dsp_words = 0;         // whole words stored in DSP memory
  uint64_t captures_done = 0;
  uint64_t captures_aborted = 0;
  uint64_t draws_done = 0;
  uint32_t last_frame_number = 0;  // input frame of the last capture
  uint32_t last_capture_bytes = 0;
  uint32_t last_capture_address = 0;
};

// Overlay control register (index 3):
//   write 0  stop: display, draw and capture end
//         1  run (display)
//         4  draw one frame (pauses the display); reads 4 until the frame is
//            drawn one frame period later, then 0
//         8  stop capturing (on version 1 also the pause)
//         3  capture a frame: at the next boundary of the input's frame
//            grid (a frame every 1/29.97 or 1/25 s of board time, counted
//            from the board's power-on whoever reads) the screen-1 window
//            (registers 9 width, 10 height, format from the mode bits of
//            register 1) of the input frame that starts there goes to the
//            bus address in register 0x13, then status 0x004 (0x002 when
//            the address is not mapped or the set-up is impossible; 0x008
//            by the knob)
//         2  capture the next frame, the same way
//   read     4 while a draw is pending, else 3 or 2 while a capture is armed,
//            else 1 when running, else 0.
// Each write of 3 or 2 arms one frame; the engine is idle again after it, so
// a continuous capture is the host re-arming with 2 after each completion
// (any time before the next boundary: no frame is lost). The engine makes
// the lines of the armed frame ahead of its boundary and writes the frame
// at the boundary.
// The board control pulse 0x0C (register 8) drops an armed capture, as do a
// stop and a board reset; a dropped frame raises nothing.
class VideoUnit {
 public:
  explicit VideoUnit(VideoServices services);
  ~VideoUnit();  // stops and joins its threads
  VideoUnit(const VideoUnit&) = delete;
  VideoUnit& operator=(const VideoUnit&) = delete;

  // Board word 0x20004018: I2C SDA bit 0, SCL bit 1.
  uint32_t gpio_read();
  void gpio_write(uint32_t word);
  // Registers 18 (address; read bit 0 = busy) and 19 (data).
  uint32_t dsp_read(unsigned reg);
  void dsp_write(unsigned reg, uint32_t v);
  // Registers 11 (index), 12 (data low/full 32 bits), 14 (data high half),
  // 16 (video mode: 0 out, 1 to host).
  uint32_t vpic_read(unsigned reg);
  void vpic_write(unsigned reg, uint32_t v);
  // Every write of register 8 (capture pulse 0x0C).
  void control_write(uint32_t r8);
  // Board reset: capture stops, overlay controller, DSP port, bus and chips
  // return to their power-on state. DSP memory is kept.
  void reset();

  // --- knobs -------------------------------------------------------------
  VideoKnobs knobs();
  void set_knobs(const VideoKnobs& knobs);

  // --- board-side access (what the board's own software does over its
  // local bus, e.g. a board program applying picture controls) -------------
  void decoder_write(unsigned reg, uint8_t value);
  // The board's fixed test image (PictureSettings::still) instead of the
  // input picture, until switched off or the board is reset.
  void set_still_image(bool on);
  // The frame memory's picture (null: none). While one is held, a capture
  // copies its window from it instead of rendering the input: pixel (x, y)
  // of the window is pixel (x, y) of the picture, black outside it (and
  // everywhere when the window asks for another format). A board reset
  // drops it. The board's video output shows the same picture.
  void set_frame_memory(std::shared_ptr<const FrameMemory> picture);
  std::shared_ptr<const FrameMemory> frame_memory();

  // --- inspection ----------------------------------------------------------
  uint8_t decoder_reg(unsigned reg);
  uint8_t encoder_reg(unsigned reg);
  bool colour_bars();
  uint32_t dsp_program_word(unsigned address);  // 24 bits used
  uint16_t dsp_data_word(unsigned address);
  uint32_t vpic_reg(unsigned index);
  uint32_t video_mode();
  // Picture settings as the decoder's registers currently set them.
  PictureSettings picture_settings();
  // Input frame now on the decoder's input, and the length of one frame in
  // real seconds (the standard's period divided by the time scale). Board
  // software models pace per-frame work (image alerts, encoders) with these
  // and take the picture from render_frame(current_input_frame(),
  // picture_settings(), ...).
  uint32_t current_input_frame();
  double scaled_frame_period();
  uint32_t frame_counter() { return counters().last_frame_number; }
  VideoCounters counters();
  bool capture_in_flight();
  // Processor time the capture engine's thread has used (seconds): the
  // board's own work of rendering and writing frames.
  double engine_cpu_seconds();
  // Accesses the real board would not accept (bus protocol errors, DSP
  // writes while busy, unknown control values, ...); empty in a clean run.
  std::vector<std::string> bad_accesses();
  void clear_bad_accesses();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tezsim
