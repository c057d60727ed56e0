// The H.261 handler with the real imaging library, the board's I/O handler,
// board library, driver and simulated board: its molecules, captures
// compressed by the board's encoder and read back by ffmpeg, parameters
// reaching the encoder, the blank picture when the board sends nothing,
// pictures decoded by the board and read back into images, and the
// library's own codec when the handler cannot do the work.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

#include "DisplayProcess.h"
#include "H261Blank.h"
#include "XilDeviceManagerComputeH261tez.h"
#include "compress_test_support.h"
#include "models/mpeg_codec_support.h"
#include "tez_io_test_support.h"

namespace {

using teztest::iv;

class H261Compress : public tezcctest::CompressFixture {
 protected:
  // The picture of the last compress (every unread frame, consumed).
  std::vector<uint8_t> lastFrame() { return bits(); }
};

using tezcctest::psnr;

TEST(H261Manager, FactoryAndMolecules) {
  void* h = dlopen(TEZ_H261_PLUGIN, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  using Create = XilDeviceManagerCompute* (*)(unsigned, unsigned, unsigned*, unsigned*);
  auto create = reinterpret_cast<Create>(dlsym(h, "_ZN23XilDeviceManagerCompute6createEjjPjS0_"));
  ASSERT_NE(create, nullptr);
  for (unsigned major : {1u, 3u}) {
    unsigned a = 77, b = 77;
    EXPECT_EQ(create(major, 0, &a, &b), nullptr);
    EXPECT_EQ(a, 77u);
    EXPECT_EQ(b, 77u);
  }
  unsigned a = 0, b = 0;
  XilDeviceManagerCompute* m = create(2, 9, &a, &b);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(a, 2u);
  EXPECT_EQ(b, 2u);
  EXPECT_STREQ(m->getDeviceName(), "H261tez");
  EXPECT_EQ(m->describeMembers(), XIL_SUCCESS);
  struct Want {
    std::vector<std::string> ops;
    const char* name;
  } want[] = {
      {{"compress_H261", "capture_KVRAtez"}, "compress_H261(capture_KVRAtez;8())"},
      {{"compress_H261", "copy;8", "capture_KVRAtez"}, "compress_H261(copy;8(capture_KVRAtez()))"},
      {{"compress_H261", "scale_nearest;8", "capture_KVRAtez"},
       "compress_H261(scale_nearest;8(capture_KVRAtez()))"},
      {{"decompress_H261"}, nullptr},
      {{"ordered_dither;8->8", "decompress_H261"}, "ordered_dither;8->8(decompress_H261())"},
      {{"ordered_dither;8->8", "rescale;8", "decompress_H261"},
       "ordered_dither;8->8(rescale;8(decompress_H261()))"},
      {{"color_convert;8", "decompress_H261"}, "color_convert;8(decompress_H261())"},
  };
  const auto& fns = m->getFunctions();
  ASSERT_EQ(fns.size(), 7u);
  for (size_t i = 0; i < 7; ++i) {
    std::vector<std::string> ops;
    for (const auto& d : fns[i].ops()) {
      ops.push_back(d.name);
      EXPECT_EQ(d.direction, 2);
    }
    EXPECT_EQ(ops, want[i].ops) << i;
  }
  delete m;
}

TEST_F(H261Compress, BoardPicturesDecodeCloseToTheInput) {
  if (system("command -v ffmpeg > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
  ASSERT_NE(openDevice(), nullptr);
  cis = xil_cis_create(state, "H261");
  ASSERT_NE(cis, nullptr);
  const int frames = 6;
  std::vector<uint8_t> bits;
  for (int i = 0; i < frames; ++i) {
    compressOne(352, 288);
    std::vector<uint8_t> f = lastFrame();
    ASSERT_GT(f.size(), 4u);
    EXPECT_EQ(f[0], 0x00);
    EXPECT_EQ(f[1], 0x01);
    bits.insert(bits.end(), f.begin(), f.end());
  }
  EXPECT_TRUE(dev->tez_device->code_loaded("h261"));
  EXPECT_FALSE(teztest::wasReported("KVRAtez-9"));
  uint32_t now = video()->current_input_frame();
  char dir[] = "/tmp/tez-h261-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string in = std::string(dir) + "/in.h261", out = std::string(dir) + "/out.y";
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(bits.data()),
                                            static_cast<std::streamsize>(bits.size()));
  std::string cmd = "ffmpeg -nostdin -v error -y -f h261 -i " + in +
                    " -vsync 0 -f rawvideo -pix_fmt gray " + out;
  ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  std::ifstream y(out, std::ios::binary | std::ios::ate);
  size_t per = 352 * 288;
  size_t size = static_cast<size_t>(y.tellg());
  ASSERT_GE(size, per * (frames - 1));
  y.seekg(static_cast<std::streamoff>(size - per));
  std::vector<uint8_t> last(per);
  y.read(reinterpret_cast<char*>(last.data()), static_cast<std::streamsize>(per));
  // The picture is one of the recent input frames; the best match counts.
  double best = 0;
  uint32_t best_f = 0;
  for (uint32_t f = now > 600 ? now - 600 : 0; f <= now + 2; ++f) {
    auto pic = tezsim::models::input_picture(f, video()->picture_settings(), 352, 288);
    double q = psnr(pic.y.data(), last.data(), per);
    if (q > best) { best = q; best_f = f; }
  }
  EXPECT_GT(best, 25.0) << "best match input frame " << best_f << " of " << now;
  std::string rm = std::string("rm -rf ") + dir;
  EXPECT_EQ(system(rm.c_str()), 0);
}

TEST_F(H261Compress, ParametersReachTheEncoderAtTheNextCompress) {
  ASSERT_NE(openDevice(), nullptr);
  cis = xil_cis_create(state, "H261");
  compressOne(176, 144);
  TezDevice* td = dev->tez_device;
  unsigned v = 0;
  ASSERT_EQ(td->getvar("vcx_dwH261EncCif", &v), 0);
  EXPECT_EQ(v, 0u);
  ASSERT_EQ(td->getvar("vcx_dwH261EncBitrate", &v), 0);
  EXPECT_EQ(v, 256000u);
  EXPECT_EQ(xil_set_device_attribute(device_image, "H261_MAX_QUANT", iv(20)), XIL_SUCCESS);
  EXPECT_EQ(xil_set_device_attribute(device_image, "H261_IBLOCK_REFRESH", iv(7)), XIL_SUCCESS);
  EXPECT_EQ(xil_set_device_attribute(device_image, "H261_BIT_RATE", iv(128)), XIL_SUCCESS);
  EXPECT_EQ(xil_set_device_attribute(device_image, "H261_PIP", iv(1)), XIL_SUCCESS);
  ASSERT_EQ(td->getvar("vcx_dwH261EncMaxQuantCif", &v), 0);
  EXPECT_NE(v, 20u);  // not before the next compress
  compressOne(176, 144);
  struct {
    const char* var;
    unsigned value;
  } want[] = {{"vcx_dwH261EncMaxQuantCif", 20},   {"vcx_dwH261EncMaxQuantQcif", 20},
              {"vcx_dwH261EncIRefPeriodCif", 7},  {"vcx_dwH261EncIRefPeriodQcif", 7},
              {"vcx_dwH261EncBitrate", 128000},   {"vcx_dwH261DecPip", 1},
              {"vcx_dwH261DecPipX", 1},           {"vcx_dwH261DecPipY", 2},
              {"vcx_dwH261DecPipBorder", 144}};
  for (const auto& w : want) {
    ASSERT_EQ(td->getvar(w.var, &v), 0) << w.var;
    EXPECT_EQ(v, w.value) << w.var;
  }
  EXPECT_EQ(td->recv_stream()->bit_rate, 128);
  EXPECT_FALSE(teztest::wasReported("KVRAtez-35"));
  EXPECT_FALSE(teztest::wasReported("KVRAtez-34"));
}

TEST_F(H261Compress, BlankPictureWhenTheBoardSendsNothing) {
  ASSERT_NE(openDevice(), nullptr);
  cis = xil_cis_create(state, "H261");
  compressOne(352, 288);
  // The board stops sending: after the pictures already on their way (the
  // frame queue, the stream's buffers) the wait runs out.
  ASSERT_EQ(dev->tez_device->recv_stream()->stop(), 0);
  size_t n = 0;
  const unsigned char* blank = h261_blank_picture(1, &n);
  ASSERT_EQ(n, 6524u);
  bool got_blank = false;
  for (int i = 0; i < 4 * TezStream::kMaxFrames && !got_blank; ++i) {
    compressOne(352, 288);
    std::vector<uint8_t> f = lastFrame();
    got_blank = f == std::vector<uint8_t>(blank, blank + n);
  }
  EXPECT_TRUE(got_blank);
  const unsigned char* q = h261_blank_picture(0, &n);
  ASSERT_EQ(n, 823u);
  EXPECT_EQ(std::vector<uint8_t>(q, q + 4), (std::vector<uint8_t>{0x00, 0x01, 0x00, 0x96}));
  EXPECT_EQ(std::vector<uint8_t>(blank, blank + 4), (std::vector<uint8_t>{0x00, 0x01, 0x03, 0x9E}));
}

TEST(H261Blank, PicturesDecode) {
  if (system("command -v ffmpeg > /dev/null 2>&1") != 0) GTEST_SKIP() << "no ffmpeg";
  for (int cif : {1, 0}) {
    size_t n = 0;
    const unsigned char* p = h261_blank_picture(cif, &n);
    char dir[] = "/tmp/tez-h261b-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string in = std::string(dir) + "/in.h261", out = std::string(dir) + "/out.y";
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(p),
                                              static_cast<std::streamsize>(n));
    std::string cmd = "ffmpeg -nostdin -v error -y -f h261 -i " + in +
                      " -vsync 0 -f rawvideo -pix_fmt gray " + out;
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    std::ifstream y(out, std::ios::binary | std::ios::ate);
    EXPECT_EQ(static_cast<size_t>(y.tellg()), cif ? 352u * 288 : 176u * 144);
    std::string rm = std::string("rm -rf ") + dir;
    EXPECT_EQ(system(rm.c_str()), 0);
  }
}

TEST_F(H261Compress, RefusedSetUpFallsBackToTheLibrarysCodec) {
  ASSERT_NE(openDevice(), nullptr);
  cis = xil_cis_create(state, "H261");
  compressOne(352, 288);
  int before = xil_cis_number_of_frames(cis);
  // Another capture mode in between, with the program and stream left in
  // place: the renewed set-up finds the stream taken and the molecule fails.
  dev->cap_mode = 0;
  compressOne(352, 288);
  EXPECT_TRUE(teztest::wasReported("KVRAtez-57"));
  EXPECT_EQ(xil_cis_number_of_frames(cis), before + 1);
}

// Codecs take turns on one board: each set-up replaces the other's program
// and stream, and the next H.261 set-up loads "h261" again.
TEST_F(H261Compress, CodecsTakeTurnsOnOneBoard) {
  ASSERT_NE(openDevice(), nullptr);
  cis = xil_cis_create(state, "H261");
  XilCis* jpeg = xil_cis_create(state, "Jpeg");
  ASSERT_NE(jpeg, nullptr);
  for (int round = 0; round < 2; ++round) {
    compressOne(352, 288);
    std::vector<uint8_t> f = lastFrame();
    ASSERT_GT(f.size(), 2u);
    EXPECT_EQ(f[0], 0x00);
    EXPECT_EQ(f[1], 0x01);
    EXPECT_TRUE(dev->tez_device->code_loaded("h261"));
    XilImage* scaled = xil_create(state, 320, 240, 3, XIL_BYTE);
    xil_scale(device_image, scaled, "nearest", 0.5f, 0.5f);
    xil_compress(scaled, jpeg);
    xil_toss(scaled);
    xil_cis_sync(jpeg);
    int n = 0, nf = 0;
    auto* p = static_cast<uint8_t*>(xil_cis_get_bits_ptr(jpeg, &n, &nf));
    ASSERT_NE(p, nullptr);
    ASSERT_GT(n, 2);
    EXPECT_EQ(p[0], 0xFF);
    EXPECT_EQ(p[1], 0xD8);
    EXPECT_TRUE(dev->tez_device->code_loaded("jpeg"));
  }
  EXPECT_FALSE(teztest::wasReported("KVRAtez-57"));
  xil_cis_destroy(jpeg);
}

// The board decodes the sequence and shows it on its own output; the
// destination is left alone.
TEST_F(H261Compress, BoardDecodesOntoItsVideoOutput) {
  ASSERT_NE(openDevice(), nullptr);
  ASSERT_EQ(xil_set_device_attribute(device_image, "VIDEO_OUT", iv(1)), XIL_SUCCESS);
  // The board connection reads the setting when it opens.
  dev->tez_device->close();
  ASSERT_NE(dev->tez_device->open(dev->tez_device->video_port()), nullptr);
  ASSERT_TRUE(dev->videoOut());
  cis = xil_cis_create(state, "H261");
  const int frames = 6;
  for (int i = 0; i < frames; ++i) compressOne(352, 288);
  XilImage* dst = xil_create(state, 352, 288, 3, XIL_BYTE);
  for (int i = 0; i < frames; ++i) {
    xil_decompress(cis, dst);
    xil_sync(dst);
  }
  EXPECT_EQ(xil_cis_get_read_frame(cis), frames);
  unsigned decoded = 0;
  for (int i = 0; i < 500 && decoded < 2; ++i) {
    ASSERT_EQ(dev->tez_device->getvar("vcx_dwH261DecFrames", &decoded), 0);
    if (decoded < 2) usleep(10000);
  }
  EXPECT_GE(decoded, 2u);
  std::vector<uint8_t> px(352 * 288 * 3);
  xil_export_data(dst, px.data(), px.size());
  EXPECT_EQ(std::count(px.begin(), px.end(), 0), static_cast<long>(px.size()));
  EXPECT_FALSE(teztest::wasReported("KVRAtez-65"));
  xil_destroy(dst);
}

struct DecodeRefusal {
  const char* name;
  bool video_out;
  bool disable;
};

class H261DecodeRefused : public H261Compress, public testing::WithParamInterface<DecodeRefusal> {};

// Without the board's own output, or with board decoding switched off, the
// library decodes into the destination.
TEST_P(H261DecodeRefused, LibraryDecodes) {
  ASSERT_NE(openDevice(), nullptr);
  if (GetParam().video_out) {
    ASSERT_EQ(xil_set_device_attribute(device_image, "VIDEO_OUT", iv(1)), XIL_SUCCESS);
    dev->tez_device->close();
    ASSERT_NE(dev->tez_device->open(dev->tez_device->video_port()), nullptr);
    ASSERT_TRUE(dev->videoOut());
  }
  if (GetParam().disable) setenv("TEZ_XIL_H261_HW_DECODE_DISABLE", "0", 1);
  cis = xil_cis_create(state, "H261");
  for (int i = 0; i < 3; ++i) compressOne(352, 288);
  XilImage* dst = xil_create(state, 352, 288, 3, XIL_BYTE);
  for (int i = 0; i < 3; ++i) {
    xil_decompress(cis, dst);
    xil_sync(dst);
  }
  unsetenv("TEZ_XIL_H261_HW_DECODE_DISABLE");
  std::vector<uint8_t> px(352 * 288 * 3);
  xil_export_data(dst, px.data(), px.size());
  EXPECT_GT(std::count_if(px.begin(), px.end(), [](uint8_t v) { return v != 0; }), 1000);
  EXPECT_EQ(dev->tez_device->send_stream()->sid, 0);  // no decode stream was set up
  xil_destroy(dst);
}

INSTANTIATE_TEST_SUITE_P(Cases, H261DecodeRefused,
                         testing::Values(DecodeRefusal{"no video output", false, false},
                                         DecodeRefusal{"disabled", true, true}),
                         [](const testing::TestParamInfo<DecodeRefusal>& i) {
                           return std::string(i.param.video_out ? "Disabled" : "NoVideoOut");
                         });

// The reader's line mapping: with the NTSC stretch five destination lines
// come from four frame-memory lines (lines 0 and 1 from line 0, 2 from 1, 5
// and 6 from 4); without it line for line.
class DisplayLines : public H261Compress, public testing::WithParamInterface<int> {};

TEST_P(DisplayLines, StretchMapsDestinationLinesToFrameMemoryLines) {
  const int stretch = GetParam();
  ASSERT_NE(openDevice(), nullptr);
  // Frame-memory line k holds the 5:6:5 word k + 1 in every pixel.
  auto mem = std::make_shared<tezsim::FrameMemory>();
  mem->width = 352;
  mem->height = 288;
  mem->format = 3;
  mem->bytes.resize(352 * 288 * 2);
  for (unsigned k = 0; k < 288; ++k)
    for (unsigned x = 0; x < 352; ++x) {
      mem->bytes[(k * 352 + x) * 2] = static_cast<uint8_t>(k + 1);
      mem->bytes[(k * 352 + x) * 2 + 1] = static_cast<uint8_t>((k + 1) >> 8);
    }
  video()->set_frame_memory(mem);
  ASSERT_EQ(dev->updateCaptureParams(0, 0, 352, 288, 3, 3), 1);
  XilImage* dst = xil_create(state, 352, 288, 3, XIL_BYTE);
  XilBoxList boxes;
  boxes.add(XilBox(0, 0, 352, 288), XilBox(0, 0, 352, 288));
  DPScaleColorConvert dp(dev, dst, nullptr, &boxes, 1.0f, 1.0f);
  ASSERT_TRUE(dp.ok);
  dp.stretch = stretch;
  ASSERT_EQ(dp.direct_display(), XIL_SUCCESS);
  std::vector<uint8_t> px = pixels(dst);
  auto memLine = [&](unsigned d, unsigned x) {
    const uint8_t* p = &px[(d * 352 + x) * 3];  // blue, green, red
    return ((p[0] >> 3) | (p[1] >> 2) << 5 | (p[2] >> 3) << 11) - 1;
  };
  unsigned line = 0;
  for (unsigned d = 0; d < 288; ++d) {
    EXPECT_EQ(memLine(d, 0), line) << d;
    EXPECT_EQ(memLine(d, 351), line) << d;
    if (!(stretch && d % 5 == 0)) ++line;
  }
  if (stretch) {
    EXPECT_EQ(memLine(0, 7), 0u);
    EXPECT_EQ(memLine(1, 7), 0u);
    EXPECT_EQ(memLine(2, 7), 1u);
    EXPECT_EQ(memLine(5, 7), 4u);
    EXPECT_EQ(memLine(6, 7), 4u);
  }
  xil_destroy(dst);
}

INSTANTIATE_TEST_SUITE_P(Cases, DisplayLines, testing::Values(1, 0),
                         [](const testing::TestParamInfo<int>& i) {
                           return std::string(i.param ? "Ntsc" : "Pal");
                         });

// An H.261 sequence decoded by the board and read back: colour-converted
// into a 3-band image and ordered-dithered (after a rescale) into an 8-bit
// image, both close to the picture that was coded; the board's frame memory
// (its output) holds it as well.
class BoardReadBack : public H261Compress, public testing::WithParamInterface<bool> {};

TEST_P(BoardReadBack, DecodedPicturesReachTheImage) {
  const bool dither = GetParam();
  ASSERT_NE(openDevice(), nullptr);
  // A compress first, so that decoding shares the board connection and the
  // loaded "h261" program with it.
  cis = xil_cis_create(state, "H261");
  compressOne(352, 288);
  tezsim::PictureSettings settings;
  // The negative of an input frame: the live input, which the frame memory
  // shows before the decoder's first picture is there, never comes close.
  tezsim::models::PlanarPicture pic = tezsim::models::input_picture(40, settings, 352, 288);
  for (uint8_t& v : pic.y) v = static_cast<uint8_t>(235 + 16 - std::min(235, std::max(16, int(v))));
  for (auto* c : {&pic.u, &pic.v})
    for (uint8_t& v : *c) v = static_cast<uint8_t>(256 - std::min(240, std::max(16, int(v))));
  tezsim::models::AvEncoder::Settings es;
  es.gop = 1;
  es.quantiser = 4;
  tezsim::models::AvEncoder enc(es);
  ASSERT_TRUE(enc.ok());
  std::vector<uint8_t> bits;
  const int kPictures = 40;
  for (int i = 0; i < kPictures; ++i) {
    std::vector<uint8_t> b = enc.encode(pic, true);
    bits.insert(bits.end(), b.begin(), b.end());
  }
  XilCis* seq = xil_cis_create(state, "H261");
  xil_cis_put_bits(seq, static_cast<int>(bits.size()), 0, bits.data());
  xil_cis_flush(seq);
  ASSERT_EQ(xil_cis_number_of_frames(seq), kPictures);

  XilImage* dst = xil_create(state, 352, 288, dither ? 1 : 3, XIL_BYTE);
  XilLookup* cube = xil_lookup_get_by_name(state, "cc855");
  XilDitherMask* mask = xil_dithermask_get_by_name(state, "dm443");
  const float f[3] = {255.0f / 219, 255.0f / 224, 255.0f / 224};
  const float o[3] = {f[0] * -16, f[1] * -16, f[2] * -16};
  if (!dither) xil_set_colorspace(dst, xil_colorspace_get_by_name(state, "rgb709"));

  // Mean error of the read-back against the coded picture: per colour, or
  // per 4 x 4 block of the dither's colour-cube levels (luma).
  auto error = [&]() {
    std::vector<uint8_t> px = pixels(dst);
    double sum = 0;
    long n = 0;
    if (!dither) {
      for (unsigned y = 0; y < 288; ++y)
        for (unsigned x = 0; x < 352; ++x) {
          double Y = (pic.y[y * 352 + x] - 16) * 255.0 / 219;
          double pb = (pic.u[(y / 2) * 176 + x / 2] - 128) * 255.0 / 224;
          double pr = (pic.v[(y / 2) * 176 + x / 2] - 128) * 255.0 / 224;
          double rgb[3] = {Y + 1.772 * pb, Y - 0.344136 * pb - 0.714136 * pr, Y + 1.402 * pr};
          for (int b = 0; b < 3; ++b) {
            double want = std::min(255.0, std::max(0.0, rgb[b]));
            sum += std::fabs(px[(y * 352 + x) * 3 + b] - want);  // bands blue, green, red
            ++n;
          }
        }
    } else {
      for (unsigned by = 0; by < 288; by += 4)
        for (unsigned bx = 0; bx < 352; bx += 4) {
          double got = 0, want = 0;
          for (unsigned y = by; y < by + 4; ++y)
            for (unsigned x = bx; x < bx + 4; ++x) {
              int level = (px[y * 352 + x] - xil_lookup_get_offset(cube)) / 25;
              got += (level * 255.0 / 7 - o[0]) / f[0];
              want += pic.y[y * 352 + x];
            }
          sum += std::fabs(got - want) / 16;
          ++n;
        }
    }
    return sum / n;
  };

  double err = 1e9;
  int used = 0;
  for (; used < kPictures && err > 8.0; ++used) {
    XilImage* tmp = xil_create(state, 352, 288, 3, XIL_BYTE);
    xil_decompress(seq, tmp);
    if (dither) {
      XilImage* rescaled = xil_create(state, 352, 288, 3, XIL_BYTE);
      xil_rescale(tmp, rescaled, f, o);
      xil_ordered_dither(rescaled, dst, cube, mask);
      xil_toss(tmp);
      xil_toss(rescaled);
      xil_sync(dst);
      xil_destroy(rescaled);
    } else {
      xil_set_colorspace(tmp, xil_colorspace_get_by_name(state, "ycc601"));
      xil_color_convert(tmp, dst);
      xil_toss(tmp);
      xil_sync(dst);
    }
    xil_destroy(tmp);
    err = error();
    if (err > 8.0) usleep(20000);  // the board decodes at its own pace
  }
  EXPECT_LE(err, 8.0) << "after " << used << " pictures";
  // The board did the work: its decoder ran and its frame memory shows the
  // picture, squeezed on NTSC.
  EXPECT_EQ(dev->tez_device->send_stream()->sid, 0xCF01);
  unsigned decoded = 0;
  ASSERT_EQ(dev->tez_device->getvar("vcx_dwH261DecFrames", &decoded), 0);
  EXPECT_GT(decoded, 0u);
  std::shared_ptr<const tezsim::FrameMemory> mem = video()->frame_memory();
  ASSERT_NE(mem, nullptr);
  EXPECT_EQ(mem->width, 352u);
  EXPECT_EQ(mem->format, dither ? 6u : 3u);
  EXPECT_LT(mem->height, 288u * 4 / 5 + 2);
  EXPECT_GT(mem->height, 288u * 4 / 5 - 2);
  if (dither) {
    double e = 0;
    for (unsigned x = 0; x < 352; ++x) e += std::fabs(mem->bytes[(100 * 352 + x) * 2] - pic.y[125 * 352 + x]);
    EXPECT_LT(e / 352, 6.0);
  }
  EXPECT_FALSE(teztest::wasReported("KVRAtez-65"));
  xil_destroy(dst);
  xil_cis_destroy(seq);
}

INSTANTIATE_TEST_SUITE_P(Cases, BoardReadBack, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& i) {
                           return std::string(i.param ? "Dither" : "ColorConvert");
                         });

// A read-back that fails leaves its picture to the library: the library
// decodes the picture the application asked for, not the one after it, and
// the next decode goes on with the picture after that one, on the board as
// it was (the library's try of the plain decompress in between changes
// nothing, so the decoder is neither set up again nor the board reset).
TEST_F(H261Compress, FailedReadBackLeavesThatPictureToTheLibrary) {
  ASSERT_NE(openDevice(), nullptr);
  cis = xil_cis_create(state, "H261");
  compressOne(352, 288);
  // Intra pictures only, each of another input frame: the library decodes
  // any of them on its own, and each decodes into an image of its own.
  const int kPictures = 4;
  const std::vector<uint8_t> bits = tezcctest::intraH261Pictures(kPictures);
  ASSERT_FALSE(bits.empty());
  auto sequence = [&] { return tezcctest::h261SequenceOf(state, bits); };
  XilImage* dst = xil_create(state, 352, 288, 3, XIL_BYTE);
  xil_set_colorspace(dst, xil_colorspace_get_by_name(state, "rgb709"));
  auto decode = [&](XilCis* s) {
    tezcctest::decodeToRgb(state, s, dst);
    return pixels(dst);
  };
  // What the library makes of each picture by itself.
  std::vector<std::vector<uint8_t>> library;
  setenv("TEZ_XIL_H261_HW_DECODE_DISABLE", "1", 1);
  XilCis* ref = sequence();
  for (int i = 0; i < 2; ++i) library.push_back(decode(ref));
  unsetenv("TEZ_XIL_H261_HW_DECODE_DISABLE");
  xil_cis_destroy(ref);
  ASSERT_FALSE(library[0] == library[1]);

  XilCis* seq = sequence();
  ASSERT_EQ(xil_cis_number_of_frames(seq), kPictures);
  const int encode_stream = dev->tez_device->recv_stream()->sid;
  ASSERT_NE(encode_stream, 0);
  tezsim::VideoKnobs k = video()->knobs();
  k.inject_capture_aborts = 1;  // the first frame-memory read fails
  video()->set_knobs(k);
  EXPECT_TRUE(decode(seq) == library[0]) << "the library decoded another picture";
  EXPECT_EQ(video()->knobs().inject_capture_aborts, 0u);
  EXPECT_EQ(xil_cis_get_read_frame(seq), 1);
  // The next decode takes the picture after it.
  decode(seq);
  EXPECT_EQ(xil_cis_get_read_frame(seq), 2);
  EXPECT_FALSE(teztest::wasReported("KVRAtez-57")) << "the decoder was set up again";
  EXPECT_EQ(dev->tez_device->recv_stream()->sid, encode_stream) << "the board was reset";
  xil_destroy(dst);
  xil_cis_destroy(seq);
}

// The device object a compress left behind goes with its capture image: a
// later decode opens a device of its own instead of using the one destroyed.
TEST_F(H261Compress, DecodeAfterTheCaptureImageIsGone) {
  ASSERT_NE(openDevice(), nullptr);
  cis = xil_cis_create(state, "H261");
  compressOne(352, 288);
  compressOne(352, 288);
  xil_destroy(device_image);
  device_image = nullptr;
  dev = nullptr;
  XilImage* tmp = xil_create(state, 352, 288, 3, XIL_BYTE);
  XilImage* dst = xil_create(state, 352, 288, 3, XIL_BYTE);
  xil_set_colorspace(tmp, xil_colorspace_get_by_name(state, "ycc601"));
  xil_set_colorspace(dst, xil_colorspace_get_by_name(state, "rgb709"));
  xil_decompress(cis, tmp);
  xil_color_convert(tmp, dst);
  xil_toss(tmp);
  xil_sync(dst);
  EXPECT_FALSE(teztest::wasReported("di-14"));
  xil_destroy(tmp);
  xil_destroy(dst);
}

}  // namespace
