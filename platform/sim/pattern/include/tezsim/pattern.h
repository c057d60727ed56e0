// Test-pattern generator: the video input of the simulated board.
//
// Every picture is a pure function of (frame number, picture settings,
// output size, raw format), so tests can render the frame they expect and
// compare it byte for byte with what the board captured.
//
// The input frame has the standard's size (NTSC 640 x 480, PAL 768 x 576,
// square pixels). The board scales it into the capture window: output pixel
// (x, y) of a W x H window shows input pixel (x * fw / W, y * fh / H).
//
// Each input port shows a pattern of its own, moving with the frame number:
//   port 0  eight vertical colour bars scrolling left, 8 input pixels a frame
//   port 1  a colour checkerboard of 32-pixel squares moving down, 2 a frame,
//           over a horizontal grey ramp
//   port 2  diagonal colour stripes moving right, 3 a frame
//   port 3  (no input selected) black
// The pattern is made in Y'CbCr (BT.601, luma 16-235); the decoder's picture
// controls act on it before it is converted to the raw format:
//   luma    Y = (Y - 16) * contrast / 216 + 16 + brightness
//   chroma  (U, V) rotated by hue * 90 / 128 degrees, then
//           U = U * gain_u / 254, V = V * gain_v / 180 (about 128)
// so the decoder's default register values (contrast 0xD8, U gain 0xFE,
// V gain 0xB4, brightness and hue 0) leave the pattern unchanged.
//
// Frame counter: after the controls, the first min(32, W) pixels of line 0
// carry the low 32 bits of the frame number, pixel k showing bit k (least
// significant bit first): white (Y 235, no chroma) for 1, black (Y 16) for 0.
// read_frame_counter() reads it back from a captured frame of any format.
//
// Still image (PictureSettings::still): see there; the frame number and the
// other settings do not change it.
//
// Raw formats, in address order as the board writes them into host memory:
//   0     one byte per pixel: luma
//   4     one byte per pixel: the board's palette index (10..245) of the
//         lattice colour nearest to the pixel (see pattern.cpp)
//   1     four bytes per pixel: pad 0, red, green, blue
//   2     two bytes per pixel: RGB 5:5:5 (red in bits 14-10), low byte first
//   3     two bytes per pixel: RGB 5:6:5 (red in bits 15-11), low byte first
//   5     YUV 4:2:2, two pixels in 4 bytes: U, Y1, V, Y0
//   6     YUV 4:2:2, two pixels in 4 bytes: Y0, V, Y1, U
// For the 4:2:2 formats a pair shares the mean chroma of its two pixels; an
// odd last pixel of a line fills half a pair whose second luma repeats it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tezsim {

enum class VideoStandard { NTSC, PAL };

struct PictureSettings {
  unsigned port = 0;  // 0, 1, 2; 3 = no input
  VideoStandard standard = VideoStandard::NTSC;
  int brightness = 0;  // -128 .. 127
  int contrast = 216;  // 0 .. 511
  int hue = 0;         // -128 .. 127
  int gain_u = 254;    // 0 .. 511
  int gain_v = 180;    // 0 .. 511
  // The board's fixed test image instead of the input: the colour bars of
  // port 0 as they stand at frame 0, at the NTSC geometry, without the
  // decoder's controls and without the frame counter. It is the same picture
  // on every frame, whatever the input, the standard or the controls, so a
  // captured frame can be checked against a stored reference.
  bool still = false;
};

unsigned standard_width(VideoStandard s);
unsigned standard_height(VideoStandard s);
// Frame period in seconds at real time (NTSC 1001/30000, PAL 1/25).
double frame_period(VideoStandard s);

constexpr unsigned kRawFormatCount = 7;
// {1, 4, 2, 2, 1, 2, 2} for formats 0..6; 0 for any other format.
unsigned bytes_per_pixel(unsigned format);

struct Yuv {
  uint8_t y, u, v;
};

// The pixel of the window after the controls (and the frame-counter stamp).
Yuv window_pixel(uint32_t frame, const PictureSettings& s, unsigned width,
                 unsigned height, unsigned x, unsigned y);

// Renders the whole window into out, width * height * bytes_per_pixel(format)
// bytes. Nothing is written for an unknown format. (A renderer kept per
// thread serves these calls, so repeated frames of one set-up are cheap.)
void render_frame(uint32_t frame, const PictureSettings& s, unsigned width,
                  unsigned height, unsigned format, uint8_t* out);
std::vector<uint8_t> render_frame(uint32_t frame, const PictureSettings& s,
                                  unsigned width, unsigned height,
                                  unsigned format);

// The same picture worked out pixel by pixel from window_pixel: the
// definition that the fast renderer is checked against.
std::vector<uint8_t> render_frame_by_pixel(uint32_t frame, const PictureSettings& s,
                                           unsigned width, unsigned height,
                                           unsigned format);

// Renders frames line by line from encoded lines it keeps for one set-up
// (settings, window, format): every pattern line is one of a few lines
// shifted with the motion (port 0: one line per motion phase; port 1: four
// kinds of line; port 2: one line per diagonal phase), so a frame is a
// copy of ready lines with the frame counter drawn over line 0. All lines
// of a set-up are made when it is first used and kept until it changes.
// Not thread-safe: one renderer per thread.
class FrameRenderer {
 public:
  FrameRenderer();
  ~FrameRenderer();
  FrameRenderer(const FrameRenderer&) = delete;
  FrameRenderer& operator=(const FrameRenderer&) = delete;
  // Makes the set-up's lines when it is new (ahead of a frame's render).
  void prepare(uint32_t frame, const PictureSettings& s, unsigned width, unsigned height,
               unsigned format);
  // to_device: out is memory another processor reads next (a DMA
  // target): the lines are written around this processor's caches.
  void render(uint32_t frame, const PictureSettings& s, unsigned width, unsigned height,
              unsigned format, uint8_t* out, bool to_device = false);

  struct Impl;

 private:
  Impl* impl_;
};

// The board's palette index (10..245) of a colour: the board's own
// dithering of format 4.
uint8_t board_palette_index(int r, int g, int b);
uint8_t board_palette_index(const Yuv& p);

// Reads the frame counter back (the low min(32, width) bits).
uint32_t read_frame_counter(const uint8_t* frame, unsigned width,
                            unsigned format);

}  // namespace tezsim
