// Compressed image sequences: the library's own codecs in round trips,
// frame counting, positions, limits and the put/get of bits, the compute
// handler plug-in of the tests taking compress and decompress chains (and
// leaving them to the library when it refuses), and an outside decoder
// (ffmpeg, where installed) reading what the codecs wrote.
#include "sample_handlers/capture_device.h"
#include "xil_test_support.h"

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

using namespace xiltest;

namespace {

// Integer attributes are passed in the pointer value itself.
void* fromInt(intptr_t v) { return reinterpret_cast<void*>(v); }

// A smooth moving picture in Y, Cb, Cr.
std::vector<uint8_t> picture(unsigned w, unsigned h, unsigned frame) {
  // Interleaved bytes, three for each pixel. The picture depends on its arguments alone, so a test
  // can make it again as a reference.
  std::vector<uint8_t> p(size_t(w) * h * 3);
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) {
      uint8_t* q = &p[(size_t(y) * w + x) * 3];
      // The luma stays within 40 to 199 and shifts by 4 with each frame. At (10, 5) of frame 1 it
      // is 40 + (20 + 5 + 4) = 69. The two chroma bands change only every eighth row or column and
      // do not move.
      q[0] = static_cast<uint8_t>(40 + (x * 2 + y + frame * 4) % 160);
      q[1] = static_cast<uint8_t>(100 + (y / 8) % 40);
      q[2] = static_cast<uint8_t>(110 + (x / 8) % 30);
    }
  return p;
}

// Compares the first band only, by stepping nb values at a time, and stops at the shorter input.
// An error of 1 in every sample gives about 48 dB.
double lumaPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, unsigned nb) {
  double se = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); i += nb, ++n) {
    double d = double(a[i]) - double(b[i]);
    se += d * d;
  }
  // Without any difference the quotient would divide by zero, so a perfect match counts as 99.
  // Inputs without samples give 99 too.
  return se == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(n) / se);
}

class CisTest : public XilTest {
 protected:
  std::vector<uint8_t> frameBytes(XilCis* cis) { return tez::test::cisBits(cis); }
};

struct CodecCase {
  const char* compressor;
  unsigned width, height;
  // Lower limit for the luma, in dB. The 98 of UYVY demands an exact match: one sample off by 1 in
  // 320x240 already gives about 97. CellB is coarse and gets 20.
  double min_psnr;
};

class CisRoundTrip : public CisTest, public testing::WithParamInterface<CodecCase> {};

TEST_P(CisRoundTrip, CompressedFramesDecompressToTheImages) {
  const CodecCase& c = GetParam();
  XilCis* cis = xil_cis_create(state, c.compressor);
  ASSERT_NE(cis, nullptr);
  // These two are told the frame size through attributes. The other codecs of this test are left
  // to find it themselves.
  if (!strcmp(c.compressor, "CellB") || !strcmp(c.compressor, "UYVY")) {
    xil_cis_set_attribute(cis, "WIDTH", fromInt(c.width));
    xil_cis_set_attribute(cis, "HEIGHT", fromInt(c.height));
  }
  std::vector<std::vector<uint8_t>> in;
  for (unsigned f = 0; f < 4; ++f) {
    in.push_back(picture(c.width, c.height, f));
    XilImage* src = image(c.width, c.height, 3, in.back());
    xil_compress(src, cis);
    // The source goes right after the call, although the compression may still be pending. The
    // frame counts below show that none was lost.
    xil_destroy(src);
  }
  // The message is evaluated only when the check fails, so the first identifier is not read from
  // an empty list.
  EXPECT_TRUE(reported().empty()) << reportedIds()[0];
  EXPECT_EQ(xil_cis_number_of_frames(cis), 4);
  EXPECT_EQ(xil_cis_get_write_frame(cis), 4);
  unsigned w = 0, h = 0, nb = 0;
  // The size and the band count are asked before anything is decompressed.
  xil_imagetype_get_info(xil_cis_get_output_type(cis), &w, &h, &nb, nullptr);
  EXPECT_EQ(w, c.width);
  EXPECT_EQ(h, c.height);
  EXPECT_EQ(nb, 3u);
  for (unsigned f = 0; f < 4; ++f) {
    ASSERT_TRUE(xil_cis_has_frame(cis));
    XilImage* dst = image(c.width, c.height, 3);
    // Each decompression takes the next unread frame, so frame f is compared with the f-th input.
    xil_decompress(cis, dst);
    std::vector<uint8_t> out = pixels(dst);
    EXPECT_GT(lumaPsnr(out, in[f], 3), c.min_psnr) << "frame " << f;
    xil_destroy(dst);
  }
  EXPECT_FALSE(xil_cis_has_frame(cis));
  EXPECT_EQ(xil_cis_get_read_frame(cis), 4);
  xil_cis_destroy(cis);
}

INSTANTIATE_TEST_SUITE_P(Codecs, CisRoundTrip,
                         testing::Values(CodecCase{"H261", 352, 288, 30}, CodecCase{"H261", 176, 144, 30},
                                         CodecCase{"Mpeg1", 352, 240, 30}, CodecCase{"Jpeg", 320, 240, 30},
                                         CodecCase{"CellB", 320, 240, 20}, CodecCase{"UYVY", 320, 240, 98}),
                         [](const testing::TestParamInfo<CodecCase>& i) {
                           // Test names must be unique and H261 appears twice, so the width is
                           // added: H261352 and H261176.
                           return std::string(i.param.compressor) + std::to_string(i.param.width);
                         });

// A sender's preview: each frame compressed, its bits read out, the read
// position moved back and the frame decoded, with no WIDTH or HEIGHT set
// (the sequence knows the size from the images compressed into it). The
// seek keeps the encoder's reference, so a still picture's later CellB
// frames are skip codes, and the decoder's, so they decode to the picture.
TEST_F(CisTest, FramesReadOutThenSeekedBackDecodeAtTheCompressedSize) {
  for (const char* c : {"CellB", "UYVY"}) {
    XilCis* cis = xil_cis_create(state, c);
    // One kept frame is what allows the step back by one further down.
    xil_cis_set_keep_frames(cis, 1);
    xil_cis_set_max_frames(cis, 1);
    const std::vector<uint8_t> still = picture(160, 120, 3);
    std::vector<int> sizes;
    for (int f = 0; f < 6; ++f) {
      XilImage* src = image(160, 120, 3, still);
      xil_compress(src, cis);
      // Carries out the pending compression, so that its bits are there to be read.
      xil_cis_sync(cis);
      xil_destroy(src);
      int nbytes = 0, nframes = 0;
      ASSERT_NE(xil_cis_get_bits_ptr(cis, &nbytes, &nframes), nullptr) << c;
      EXPECT_EQ(nframes, 1);
      sizes.push_back(nbytes);
      // Taking the bits moved the read position past the frame. The seek is relative to that
      // position and goes back by the number of frames just read.
      xil_cis_seek(cis, -nframes, 1);
      XilImage* dst = image(160, 120, 3);
      xil_decompress(cis, dst);
      xil_sync(dst);
      EXPECT_GT(lumaPsnr(pixels(dst), still, 3), 20.0) << c << " frame " << f;
      xil_destroy(dst);
    }
    EXPECT_TRUE(reported().empty()) << c << ": " << reportedIds()[0];
    // The error list is shared by both codecs of the loop, so the second starts with an empty one.
    reported().clear();
    if (!strcmp(c, "CellB")) {
      // 160x120 pixels make 40 * 30 = 1200 cells of 4 bytes, 4800 bytes in all. The later frames
      // must fit the same 1200 unchanged cells into fewer than 60 bytes.
      EXPECT_EQ(sizes[0], 160 / 4 * 120 / 4 * 4) << "the first frame codes every cell";
      for (size_t f = 1; f < sizes.size(); ++f) EXPECT_LT(sizes[f], 60) << "frame " << f << " skips";
    }
    xil_cis_destroy(cis);
  }
}

TEST_F(CisTest, UnknownCompressorAndImagesACodecCannotTake) {
  EXPECT_EQ(xil_cis_create(state, "CellA"), nullptr);
  // The whole list is compared, so the error must be reported exactly once and alone.
  EXPECT_EQ(reportedIds(), std::vector<std::string>{"di-15"});
  reported().clear();
  struct Bad {
    const char* compressor;
    unsigned w, h;
  };
  // H.261 defines only 352x288 and 176x144. 100 is no multiple of MPEG's 16-pixel macroblock, 322
  // none of CellB's 4-pixel cell, and 321 cannot be split into the pixel pairs of UYVY.
  for (Bad b : {Bad{"H261", 320, 240}, Bad{"Mpeg1", 100, 100}, Bad{"CellB", 322, 240}, Bad{"UYVY", 321, 10}}) {
    XilCis* cis = xil_cis_create(state, b.compressor);
    XilImage* src = image(b.w, b.h, 3, picture(b.w, b.h, 0));
    xil_compress(src, cis);
    // Asking for the count carries out the pending compression. The reported error is there only
    // after that, so this check has to come first.
    EXPECT_EQ(xil_cis_number_of_frames(cis), 0) << b.compressor;
    EXPECT_EQ(reportedIds(), std::vector<std::string>{"di-3"}) << b.compressor;
    reported().clear();
    xil_destroy(src);
    xil_cis_destroy(cis);
  }
}

// A codec and the bytes its damaged frame begins with. An empty head lets the frame start with
// junk at once.
struct DamagedCase {
  const char* compressor;
  std::vector<uint8_t> head;  // what the junk follows
};

TEST_F(CisTest, DamagedFramesAreReportedNotFatal) {
  const DamagedCase cases[] = {
      {"Jpeg", {}},
      {"Jpeg", {0xFF, 0xD8}},                          // a start of image
      {"H261", {}},
      {"H261", {0x00, 0x01, 0x00, 0x08}},              // a CIF picture start code
      {"H261", {0x00, 0x01, 0x00, 0x00}},              // a QCIF one
      {"Mpeg1", {}},
  };
  for (const DamagedCase& d : cases) {
    const char* c = d.compressor;
    XilCis* cis = xil_cis_create(state, c);
    std::vector<uint8_t> junk = d.head;
    // 37 is odd, so the bytes run through all 256 values before they repeat. The junk is the same
    // on each run.
    for (size_t i = 0; i < 3000; ++i) junk.push_back(static_cast<uint8_t>(i * 37 + 11));
    // The bytes are declared to be one frame, so the damage is met when decoding and not while
    // searching for frame boundaries.
    xil_cis_put_bits(cis, static_cast<int>(junk.size()), 1, junk.data());
    XilImage* dst = image(352, 288, 3);
    xil_decompress(cis, dst);
    // The decompression may still be pending. The sync makes its error appear before the list is
    // checked.
    xil_sync(dst);
    EXPECT_EQ(reportedIds(), std::vector<std::string>{"di-2"}) << c << " after " << d.head.size() << " bytes";
    EXPECT_FALSE(xil_cis_has_frame(cis)) << c << ": a damaged frame is consumed";
    reported().clear();
    xil_destroy(dst);
    xil_cis_destroy(cis);
  }
}

TEST_F(CisTest, BitsOutAndInKeepTheFrames) {
  XilCis* a = xil_cis_create(state, "Jpeg");
  xil_cis_set_attribute(a, "COMPRESSION_QUALITY", fromInt(60));
  for (unsigned f = 0; f < 3; ++f) {
    XilImage* src = image(64, 48, 3, picture(64, 48, f));
    xil_compress(src, a);
    xil_destroy(src);
  }
  int nbytes = 0, nframes = 0;
  // Takes the bytes of all three frames at once and moves the read position past them, so no frame
  // is left to read.
  void* bits = xil_cis_get_bits_ptr(a, &nbytes, &nframes);
  ASSERT_NE(bits, nullptr);
  EXPECT_EQ(nframes, 3);
  EXPECT_FALSE(xil_cis_has_frame(a));
  // The bytes are copied because the pointer belongs to the sequence.
  std::vector<uint8_t> all(static_cast<uint8_t*>(bits), static_cast<uint8_t*>(bits) + nbytes);

  // Uncounted bytes in pieces: the codec finds the frames; an unfinished
  // one waits for the rest.
  XilCis* b = xil_cis_create(state, "Jpeg");
  // The cut goes near the middle of three frames, which leaves the last one incomplete in the
  // first piece.
  size_t half = all.size() / 2 + 7;
  // A frame count of 0 means that the number is not known and the codec has to look for the
  // boundaries.
  xil_cis_put_bits(b, static_cast<int>(half), 0, all.data());
  int before = xil_cis_number_of_frames(b);
  EXPECT_LT(before, 3);
  xil_cis_put_bits(b, static_cast<int>(all.size() - half), 0, all.data() + half);
  EXPECT_EQ(xil_cis_number_of_frames(b), 3);
  // The pieces join without a gap or a repeated byte, frame borders included.
  EXPECT_EQ(frameBytes(b), all);

  // Put by reference: released at once, since the sequence keeps a copy.
  static int released = 0;
  // The callback is a lambda without captures and reaches only the static counter, which outlives
  // a run of the test and so is cleared here.
  released = 0;
  xil_cis_put_bits_ptr(b, nbytes, 3, all.data(), [](void*) { ++released; });
  EXPECT_EQ(released, 1);
  // Three and not six: reading the bytes above had already taken the first three frames out.
  EXPECT_EQ(xil_cis_number_of_frames(b), 3);
  xil_cis_destroy(a);
  xil_cis_destroy(b);
}

TEST_F(CisTest, MaxFramesKeepFramesAndSeeking) {
  XilCis* cis = xil_cis_create(state, "UYVY");
  xil_cis_set_attribute(cis, "WIDTH", fromInt(8));
  xil_cis_set_attribute(cis, "HEIGHT", fromInt(2));
  // UYVY uses two bytes for a pixel, so an 8x2 frame has 32.
  std::vector<uint8_t> frame(32);
  // The whole frame is filled with its tag, so the first byte tells which frame was read.
  auto put = [&](uint8_t tag) {
    std::fill(frame.begin(), frame.end(), tag);
    xil_cis_put_bits(cis, 32, 1, frame.data());
  };
  xil_cis_set_max_frames(cis, 2);
  EXPECT_EQ(xil_cis_get_max_frames(cis), 2);
  put(1), put(2), put(3);
  // The oldest unread frame made room.
  EXPECT_EQ(xil_cis_number_of_frames(cis), 2);
  // Positions go on counting through a dropped frame. Frame 0 gave way to the third put, so
  // reading stands at 1 and writing at 3.
  EXPECT_EQ(xil_cis_get_read_frame(cis), 1);
  EXPECT_EQ(xil_cis_get_write_frame(cis), 3);
  std::vector<uint8_t> got = frameBytes(cis);
  ASSERT_EQ(got.size(), 64u);
  // The frames tagged 2 and 3 are left, one after the other. Reading them moves the read position
  // to 3.
  EXPECT_EQ(got[0], 2);
  EXPECT_EQ(got[32], 3);

  xil_cis_set_max_frames(cis, 0);
  xil_cis_set_keep_frames(cis, 1);
  put(4), put(5);
  XilImage* dst = image(8, 2, 3);
  xil_decompress(cis, dst);
  xil_sync(dst);
  // Two more puts brought the write position to 5, and one decompression moved reading from 3 to
  // 4.
  EXPECT_EQ(xil_cis_get_read_frame(cis), 4);
  xil_cis_seek(cis, -1, 1);  // kept: may go back one
  EXPECT_EQ(xil_cis_get_read_frame(cis), 3);
  EXPECT_TRUE(reported().empty());
  xil_cis_seek(cis, 0, 0);  // no longer kept
  EXPECT_EQ(reportedIds(), std::vector<std::string>{"di-2"});
  // A seek that fails reports its error and leaves the position where it was.
  EXPECT_EQ(xil_cis_get_read_frame(cis), 3);
  // Counted from the end: the position goes behind the last frame and nothing is left to read.
  xil_cis_seek(cis, 0, 2);
  EXPECT_FALSE(xil_cis_has_frame(cis));

  // A reset starts the positions again at zero and drops the frames.
  xil_cis_reset(cis);
  EXPECT_EQ(xil_cis_get_write_frame(cis), 0);
  EXPECT_FALSE(xil_cis_has_frame(cis));
  // An unfinished frame becomes one at a flush.
  xil_cis_put_bits(cis, 10, 0, frame.data());
  // 10 of 32 bytes do not make a frame yet, and the count stays 0 until the flush closes it.
  EXPECT_EQ(xil_cis_number_of_frames(cis), 0);
  xil_cis_flush(cis);
  EXPECT_EQ(xil_cis_number_of_frames(cis), 1);
  xil_destroy(dst);
  xil_cis_destroy(cis);
}

TEST_F(CisTest, InputTypeBeforeAndAfterTheFirstImage) {
  struct Want {
    const char* compressor;
    unsigned w, h;
  };
  for (Want want : {Want{"H261", 352, 288}, Want{"Mpeg1", 352, 240}, Want{"Jpeg", 320, 240}}) {
    XilCis* cis = xil_cis_create(state, want.compressor);
    unsigned w = 0, h = 0, nb = 0;
    // Before any image has been compressed, the sequence offers its codec's own default size.
    xil_imagetype_get_info(xil_cis_get_input_type(cis), &w, &h, &nb, nullptr);
    EXPECT_EQ(w, want.w) << want.compressor;
    EXPECT_EQ(h, want.h) << want.compressor;
    EXPECT_EQ(nb, 3u);
    xil_cis_destroy(cis);
  }
  XilCis* cis = xil_cis_create(state, "Jpeg");
  XilImage* src = image(64, 32, 3, picture(64, 32, 0));
  xil_compress(src, cis);
  // The size is known from the image only when its compression has run, so it is carried out
  // before the type is asked for.
  xil_cis_sync(cis);
  unsigned w = 0, h = 0;
  xil_imagetype_get_info(xil_cis_get_input_type(cis), &w, &h, nullptr, nullptr);
  EXPECT_EQ(w, 64u);
  EXPECT_EQ(h, 32u);
  xil_destroy(src);
  xil_cis_destroy(cis);
}

// A program may close the library with its sequences still there (a window
// closed in the middle of a run); their image formats go with them once.
TEST_F(CisTest, ClosingTheLibraryTakesLiveSequences) {
  XilSystemState* other = xil_open();
  XilCis* cis = xil_cis_create(other, "UYVY");
  xil_cis_set_attribute(cis, "WIDTH", reinterpret_cast<void*>(8));
  xil_cis_set_attribute(cis, "HEIGHT", reinterpret_cast<void*>(4));
  // An 8x4 frame at two bytes for a pixel is 64 bytes.
  std::vector<uint8_t> frame(8 * 4 * 2, 128);
  xil_cis_put_bits(cis, static_cast<int>(frame.size()), 1, frame.data());
  unsigned w = 0;
  // Both types are asked for so that their formats belong to the sequence when the library closes.
  xil_imagetype_get_info(xil_cis_get_output_type(cis), &w, nullptr, nullptr, nullptr);
  xil_imagetype_get_info(xil_cis_get_input_type(cis), nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(w, 8u);
  XilImage* later = xil_create(other, 8, 4, 3, XIL_BYTE);  // an object made after them
  EXPECT_NE(later, nullptr);
  // Nothing is destroyed by hand first: the close itself has to release the sequence, its formats
  // and the later image.
  xil_close(other);
}

TEST_F(CisTest, PendingCompressionOfADestroyedSourceStillHappens) {
  XilCis* cis = xil_cis_create(state, "UYVY");
  XilImage* src = image(8, 2, 3, picture(8, 2, 0));
  xil_compress(src, cis);
  xil_destroy(src);  // its readers run first
  // The count is 1 although the source is gone, so the compression ran before the image was
  // released.
  EXPECT_EQ(xil_cis_number_of_frames(cis), 1);
  // Rewriting a source runs the compression of its old contents first.
  XilImage* a = image(8, 2, 3, picture(8, 2, 1));
  XilImage* b = image(8, 2, 3);
  xil_compress(b, cis);
  // The copy overwrites b while its compression is pending. Two frames afterwards show that the
  // compression was not lost to the new contents.
  xil_copy(a, b);
  EXPECT_EQ(xil_cis_number_of_frames(cis), 2);
  // A sequence destroyed with compressions pending forgets them.
  XilCis* gone = xil_cis_create(state, "UYVY");
  xil_compress(a, gone);
  xil_cis_destroy(gone);
  xil_destroy(a);
  xil_destroy(b);
  EXPECT_TRUE(reported().empty());
  xil_cis_destroy(cis);
}

TEST_F(CisTest, AttributesByKind) {
  XilCis* cis = xil_cis_create(state, "Mpeg1");
  void* v = nullptr;
  // An attribute without a value fails and does not return a null pattern.
  EXPECT_EQ(xil_cis_get_attribute(cis, "COMPRESSOR_PATTERN", &v), XIL_FAILURE);
  EXPECT_EQ(xil_cis_set_attribute(cis, "COMPRESSOR_PATTERN", const_cast<char*>("IIII")), XIL_SUCCESS);
  ASSERT_EQ(xil_cis_get_attribute(cis, "COMPRESSOR_PATTERN", &v), XIL_SUCCESS);
  EXPECT_STREQ(static_cast<char*>(v), "IIII");
  // The string is an allocated copy for the caller to free. The number below lies in the pointer
  // itself and needs no release.
  free(v);
  EXPECT_EQ(xil_cis_set_attribute(cis, "COMPRESSOR_BITS_PER_SECOND", fromInt(1500000)), XIL_SUCCESS);
  ASSERT_EQ(xil_cis_get_attribute(cis, "COMPRESSOR_BITS_PER_SECOND", &v), XIL_SUCCESS);
  EXPECT_EQ(reinterpret_cast<intptr_t>(v), 1500000);
  // A negative size is refused when it is set, before any frame could be measured with it.
  EXPECT_EQ(xil_cis_set_attribute(cis, "WIDTH", fromInt(-4)), XIL_FAILURE);
  EXPECT_STREQ(xil_cis_get_compressor(cis), "Mpeg1");
  xil_cis_destroy(cis);
}

// ---------------------------------------------------------------- compute plug-in

class ComputeTest : public CisTest {
 protected:
  // Clears both variables before the library opens, so neither the caller's environment nor an
  // earlier test decides what the plug-in does.
  void SetUp() override {
    unsetenv("XILTESTCOMPUTE_REFUSE");
    unsetenv("XILTESTCOMPUTE_DECOMPRESS");
    CisTest::SetUp();
  }
  void TearDown() override {
    unsetenv("XILTESTCOMPUTE_REFUSE");
    unsetenv("XILTESTCOMPUTE_DECOMPRESS");
    CisTest::TearDown();
  }
  // RTLD_NOLOAD gives a handle only if the plug-in is already loaded, so asking does not load it.
  // -1 stands for not loaded or no symbol. dlclose returns just the reference taken here, and the
  // library's own keeps the counter in memory while it is read.
  static int calls() {
    void* h = dlopen(TESTCOMPUTE_PLUGIN, RTLD_NOW | RTLD_NOLOAD);
    if (!h) return -1;
    int* c = static_cast<int*>(dlsym(h, "xiltestcompute_calls"));
    dlclose(h);
    return c ? *c : -1;
  }
  // Without a device the capture has its default size of 64x48.
  XilImage* capture() {
    XilImage* cap = xil_create_from_device(state, "XILtestcap", nullptr);
    EXPECT_NE(cap, nullptr);
    return cap;
  }
};

TEST_F(ComputeTest, MoleculeTakesTheCaptureChain) {
  XilCis* cis = xil_cis_create(state, "Jpeg");
  ASSERT_NE(cis, nullptr);
  XilImage* cap = capture();
  int before = calls();
  // A result of -1 would mean that creating the sequence did not load the plug-in, and the counts
  // below would say nothing.
  ASSERT_GE(before, 0) << "plug-in not loaded";
  xil_compress(cap, cis);
  EXPECT_EQ(calls(), before) << "carried out when the sequence is used";
  xil_cis_sync(cis);
  EXPECT_EQ(calls(), before + 1);
  EXPECT_TRUE(cis->getDeviceCompression()->getInMolecule());
  std::vector<uint8_t> f = frameBytes(cis);
  // The text shows an operation count of 2, compress and capture, and the size of the capture.
  EXPECT_EQ(std::string(f.begin(), f.end()), "TESTCOMPUTE 2 64x48");

  // Through a tossed scaled intermediate: the three-operation molecule.
  XilImage* half = image(32, 24, 3);
  xil_scale(cap, half, "nearest", 0.5f, 0.5f);
  xil_compress(half, cis);
  // The toss comes before the sequence is used. The compression still has to reach through the
  // intermediate to the capture.
  xil_toss(half);
  f = frameBytes(cis);
  // Three operations now. The size stays 64x48 because the molecule reports the capture and not
  // the 32x24 image.
  EXPECT_EQ(std::string(f.begin(), f.end()), "TESTCOMPUTE 3 64x48");
  xil_destroy(half);
  xil_destroy(cap);
  xil_cis_destroy(cis);
}

// Compressed and the sequence synchronised before the scaled intermediate
// is tossed: the handler still takes the whole capture chain. The
// intermediate's own operations stay pending: a toss forgets them without
// a capture, a read before the toss has them carried out.
TEST_F(ComputeTest, MoleculeTakesTheChainBeforeItsIntermediateIsTossed) {
  XilCis* cis = xil_cis_create(state, "Jpeg");
  XilImage* cap = capture();
  // FRAME counts the captures the device made. The molecule writes its text without capturing, so
  // this number tells whether the intermediate was computed.
  auto frameOfDevice = [&] {
    void* v = nullptr;
    xil_get_device_attribute(cap, "FRAME", &v);
    return static_cast<unsigned>(reinterpret_cast<intptr_t>(v));
  };
  XilImage* half = image(32, 24, 3);
  const int before = calls();
  const unsigned frame = frameOfDevice();
  xil_scale(cap, half, "nearest", 0.5f, 0.5f);
  xil_compress(half, cis);
  xil_cis_sync(cis);
  EXPECT_EQ(calls(), before + 1);
  std::vector<uint8_t> f = frameBytes(cis);
  EXPECT_EQ(std::string(f.begin(), f.end()), "TESTCOMPUTE 3 64x48");
  xil_toss(half);
  EXPECT_EQ(frameOfDevice(), frame) << "nothing was captured for the tossed intermediate";

  xil_scale(cap, half, "nearest", 0.5f, 0.5f);
  xil_compress(half, cis);
  xil_cis_sync(cis);
  EXPECT_EQ(calls(), before + 2);
  f = frameBytes(cis);
  EXPECT_EQ(std::string(f.begin(), f.end()), "TESTCOMPUTE 3 64x48");
  std::vector<uint8_t> px = pixels(half);  // read before its toss
  const unsigned captured = frameOfDevice();
  // The two molecule calls and the toss added nothing. Reading half captured the one frame counted
  // here.
  EXPECT_EQ(captured, frame + 1);
  // Halving with nearest sampling takes column (x + 0.5) / 0.5 = 2x + 1, and rows in the same way.
  // The picture can be built straight from the pattern of the captured frame.
  std::vector<uint8_t> want;
  for (unsigned y = 0; y < 24; ++y)
    for (unsigned x = 0; x < 32; ++x)
      for (unsigned b = 0; b < 3; ++b) want.push_back(testcap::pattern(2 * x + 1, 2 * y + 1, b, captured));
  EXPECT_EQ(px, want);
  xil_toss(half);

  // A child of the device image is left to the library: the handlers take
  // whole frames.
  XilImage* part = xil_create_child(cap, 0, 0, 32, 24, 0, 3);
  XilImage* same = image(32, 24, 3);
  xil_copy(part, same);
  xil_compress(same, cis);
  xil_cis_sync(cis);
  // The count has not moved, so the plug-in was not asked for the child's chain.
  EXPECT_EQ(calls(), before + 2);
  f = frameBytes(cis);
  ASSERT_GT(f.size(), 2u);
  // A JPEG stream begins with 0xFF, while the plug-in's text would begin with a T.
  EXPECT_EQ(f[0], 0xFF);
  xil_toss(same);
  xil_destroy(same);
  xil_destroy(part);
  xil_destroy(half);
  xil_destroy(cap);
  xil_cis_destroy(cis);
}

TEST_F(ComputeTest, RefusedMoleculeLeavesTheChainToTheLibrary) {
  setenv("XILTESTCOMPUTE_REFUSE", "1", 1);
  XilCis* cis = xil_cis_create(state, "Jpeg");
  XilImage* cap = capture();
  int before = calls();
  xil_compress(cap, cis);
  std::vector<uint8_t> f = frameBytes(cis);
  // The refusal is counted too: the molecule was tried once and the library then compressed the
  // capture itself.
  EXPECT_EQ(calls(), before + 1);
  ASSERT_GT(f.size(), 2u);
  EXPECT_EQ(f[0], 0xFF);
  EXPECT_EQ(f[1], 0xD8);
  // The library decodes it too, its picture is the captured frame.
  xil_cis_put_bits(cis, static_cast<int>(f.size()), 1, f.data());
  XilImage* dst = image(64, 48, 3);
  xil_decompress(cis, dst);
  double best = 0;
  // The test does not know which frame number the capture had, so it compares with the first four
  // and keeps the best match.
  for (unsigned frame = 0; frame < 4; ++frame) {
    std::vector<uint8_t> ref(64 * 48 * 3);
    for (unsigned y = 0; y < 48; ++y)
      for (unsigned x = 0; x < 64; ++x)
        for (unsigned b = 0; b < 3; ++b) ref[(y * 64 + x) * 3 + b] = testcap::pattern(x, y, b, frame);
    best = std::max(best, lumaPsnr(pixels(dst), ref, 3));
  }
  EXPECT_GT(best, 25.0);
  xil_destroy(dst);
  xil_destroy(cap);
  xil_cis_destroy(cis);
}

TEST_F(ComputeTest, DecompressMoleculeAndItsRefusal) {
  XilCis* cis = xil_cis_create(state, "Jpeg");
  XilImage* src = image(64, 48, 3, picture(64, 48, 0));
  xil_compress(src, cis);  // not a capture chain: the library's codec
  xil_compress(src, cis);
  // The count carries out both compressions before the environment changes, so they are done by
  // the library's codec.
  EXPECT_EQ(xil_cis_number_of_frames(cis), 2);
  setenv("XILTESTCOMPUTE_DECOMPRESS", "1", 1);
  XilImage* dst = image(64, 48, 3);
  xil_decompress(cis, dst);
  // 77 is the constant the plug-in writes to band 0, so this was not the library's decoder.
  EXPECT_EQ(pixels(dst)[0], 77);
  EXPECT_EQ(xil_cis_number_of_frames(cis), 1);
  // Both variables are set now: the plug-in accepts the request, counts it and then refuses. The
  // frame is still there, and the library decodes the real picture from it.
  setenv("XILTESTCOMPUTE_REFUSE", "1", 1);
  xil_decompress(cis, dst);
  EXPECT_GT(lumaPsnr(pixels(dst), picture(64, 48, 0), 3), 30.0);
  EXPECT_EQ(xil_cis_number_of_frames(cis), 0);
  xil_destroy(dst);
  xil_destroy(src);
  xil_cis_destroy(cis);
}

// ---------------------------------------------------------------- outside decoder

bool haveFfmpeg() { return system("command -v ffmpeg > /dev/null 2>&1") == 0; }

// A codec of the library and the name of the ffmpeg input format that reads its stream.
struct OutsideCase {
  const char* compressor;
  const char* format;
  unsigned width, height;
};

class CisFfmpeg : public CisTest, public testing::WithParamInterface<OutsideCase> {};

TEST_P(CisFfmpeg, ReadsTheBitstream) {
  // A machine without ffmpeg skips the test, so it neither passes nor fails there.
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const OutsideCase& c = GetParam();
  XilCis* cis = xil_cis_create(state, c.compressor);
  const unsigned frames = 5;
  for (unsigned f = 0; f < frames; ++f) {
    XilImage* src = image(c.width, c.height, 3, picture(c.width, c.height, f));
    xil_compress(src, cis);
    xil_destroy(src);
  }
  std::vector<uint8_t> bits = frameBytes(cis);
  ASSERT_FALSE(bits.empty());
  char dir[] = "/tmp/tez-xil-ffmpeg-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string in = std::string(dir) + "/in", out = std::string(dir) + "/out.yuv";
  // The stream object is a temporary, so the file is closed and complete at the end of the
  // statement, before ffmpeg opens it.
  std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(bits.data()),
                                            static_cast<std::streamsize>(bits.size()));
  // The input format is named because the file has no telling suffix. With -vsync 0 frames are
  // neither repeated nor dropped, so the output size gives the number decoded.
  std::string cmd = std::string("ffmpeg -nostdin -v error -y -f ") + c.format + " -i " + in +
                    " -vsync 0 -f rawvideo -pix_fmt yuv420p " + out;
  EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
  // Opened at the end, so that tellg gives the size of the file.
  std::ifstream yuv(out, std::ios::binary | std::ios::ate);
  // yuv420p stores full luma and two quarter-size chroma planes: 352 * 288 * 3 / 2 = 152064 bytes
  // for a frame.
  size_t per = size_t(c.width) * c.height * 3 / 2;
  EXPECT_EQ(static_cast<size_t>(yuv.tellg()), per * frames);
  yuv.seekg(0);
  std::vector<uint8_t> first(per);
  yuv.read(reinterpret_cast<char*>(first.data()), static_cast<std::streamsize>(per));
  std::vector<uint8_t> ref = picture(c.width, c.height, 0), luma(size_t(c.width) * c.height);
  // The reference is interleaved but the output is planar, so its luma is gathered from every
  // third byte before the two are compared.
  for (size_t i = 0; i < luma.size(); ++i) luma[i] = ref[i * 3];
  std::vector<uint8_t> got(first.begin(), first.begin() + static_cast<long>(luma.size()));
  EXPECT_GT(lumaPsnr(got, luma, 1), 30.0);
  std::string rm = std::string("rm -rf ") + dir;
  EXPECT_EQ(system(rm.c_str()), 0);
  xil_cis_destroy(cis);
}

INSTANTIATE_TEST_SUITE_P(Codecs, CisFfmpeg,
                         testing::Values(OutsideCase{"H261", "h261", 352, 288},
                                         OutsideCase{"Mpeg1", "mpegvideo", 352, 240},
                                         OutsideCase{"Jpeg", "mjpeg", 320, 240}),
                         [](const testing::TestParamInfo<OutsideCase>& i) {
                           // Each codec appears once here, so its name alone is unique.
                           return std::string(i.param.compressor);
                         });

// What the video tool reads of a live sequence: the bytes of its unread
// frames, and whether a compression failed (then the sequence is made
// again; a reset clears the mark).
TEST_F(CisTest, BytesHeldAndLostWritePosition) {
  XilCis* cis = xil_cis_create(state, "UYVY");
  ASSERT_NE(cis, nullptr);
  ASSERT_EQ(xil_cis_set_attribute(cis, "WIDTH", fromInt(8)), XIL_SUCCESS);
  ASSERT_EQ(xil_cis_set_attribute(cis, "HEIGHT", fromInt(4)), XIL_SUCCESS);
  EXPECT_EQ(xil_cis_get_bytes_held(cis), 0);
  std::vector<uint8_t> frame(8 * 4 * 2, 0x80);
  xil_cis_put_bits(cis, static_cast<int>(frame.size()), 1, frame.data());
  xil_cis_put_bits(cis, static_cast<int>(frame.size()), 1, frame.data());
  // Each 8x4 frame has 64 bytes, and both are unread.
  EXPECT_EQ(xil_cis_get_bytes_held(cis), 2 * 64);
  // An absolute seek to frame 1. Only unread frames count as held, so 64 bytes remain.
  xil_cis_seek(cis, 1, 0);
  EXPECT_EQ(xil_cis_get_bytes_held(cis), 64);
  EXPECT_FALSE(xil_cis_get_write_invalid(cis));
  // A two-band image is nothing the codec can take.
  XilImage* two = xil_create(state, 8, 4, 2, XIL_BYTE);
  xil_compress(two, cis);
  // The compression fails only when it is carried out, so the mark can be read after the sync and
  // not before.
  xil_cis_sync(cis);
  EXPECT_TRUE(xil_cis_get_write_invalid(cis));
  xil_cis_reset(cis);
  EXPECT_FALSE(xil_cis_get_write_invalid(cis));
  EXPECT_EQ(xil_cis_get_bytes_held(cis), 0);
  xil_destroy(two);
  xil_cis_destroy(cis);
}

// The "Cell" codec: colours survive the round trip (at the cube's levels),
// and the colormap of the stream is stored into the application's lookup
// at the cells it may write.
TEST_F(CisTest, CellRoundTripAndColormap) {
  XilCis* cis = xil_cis_create(state, "Cell");
  ASSERT_NE(cis, nullptr);
  // Two frames are decoded below and then read again from frame 0, which works only if they are
  // kept.
  xil_cis_set_keep_frames(cis, 4);
  void* size = nullptr;
  ASSERT_EQ(xil_cis_get_attribute(cis, "DECOMPRESSOR_MAX_CMAP_SIZE", &size), XIL_SUCCESS);
  const int n = static_cast<int>(reinterpret_cast<intptr_t>(size));
  // 216 is a cube of 6 * 6 * 6 colours.
  EXPECT_EQ(n, 216);
  // Left half red, right half a grey, in Y, Cb, Cr.
  XilImage* src = xil_create(state, 16, 8, 3, XIL_BYTE);
  std::vector<uint8_t> ycc(16 * 8 * 3);
  for (unsigned y = 0; y < 8; ++y)
    for (unsigned x = 0; x < 16; ++x) {
      uint8_t* p = &ycc[(y * 16 + x) * 3];
      if (x < 8) {
        p[0] = 81, p[1] = 90, p[2] = 240;  // red
      } else {
        // Luma runs from 16 to 235, so 126 stands for (126 - 16) * 255 / 219, about 128.
        p[0] = 126, p[1] = 128, p[2] = 128;  // grey 128
      }
    }
  ASSERT_EQ(xil_import_data(src, ycc.data(), ycc.size()), XIL_SUCCESS);
  xil_compress(src, cis);
  xil_compress(src, cis);
  EXPECT_EQ(xil_cis_number_of_frames(cis), 2);
  // Filled with 7, a value that differs from the white expected in the last entry, so that check
  // shows a real write.
  std::vector<uint8_t> entries(static_cast<size_t>(n) * 3, 7);
  // The lookup starts at index 20, so its 216 entries have the indices 20 to 235.
  XilLookup* map = xil_lookup_create(state, XIL_BYTE, XIL_BYTE, 3, static_cast<unsigned>(n), 20, entries.data());
  std::vector<unsigned long> cells(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) cells[static_cast<size_t>(i)] = static_cast<unsigned long>(20 + i);
  // The list only points to cells, so the vector has to live as long as the list is in use.
  XilIndexList list{cells.data(), n};
  ASSERT_EQ(xil_cis_set_attribute(cis, "DECOMPRESSOR_COLORMAP", map), XIL_SUCCESS);
  ASSERT_EQ(xil_cis_set_attribute(cis, "RDWR_INDICES", &list), XIL_SUCCESS);
  const unsigned long long before = xil_lookup_get_version(map);
  XilImage* dst = xil_create(state, 16, 8, 3, XIL_BYTE);
  xil_decompress(cis, dst);
  std::vector<uint8_t> bgr(16 * 8 * 3);
  ASSERT_EQ(xil_export_data(dst, bgr.data(), bgr.size()), XIL_SUCCESS);
  // The decoded bands are in the order blue, green, red, so red is byte 2 of a pixel.
  EXPECT_EQ(bgr[2], 255);  // red
  EXPECT_EQ(bgr[0], 0);
  // The green value at row 3, column 12, in the grey half. Six levels lie 51 apart, and the
  // nearest to 128 are 102 and 153, at most 26 away.
  EXPECT_NEAR(bgr[(3 * 16 + 12) * 3 + 1], 128, 26);
  // The version is how an application notices that the decoder has changed its lookup.
  EXPECT_NE(xil_lookup_get_version(map), before);
  uint8_t last[3];
  // Entry 235, the last one, must hold white. The colormap has therefore been written through to
  // its end.
  xil_lookup_get_values(map, static_cast<short>(20 + n - 1), 1, last);
  EXPECT_EQ(std::vector<int>(last, last + 3), (std::vector<int>{255, 255, 255}));
  // The second frame carries no colormap and decodes with the first's.
  xil_decompress(cis, dst);
  ASSERT_EQ(xil_export_data(dst, bgr.data(), bgr.size()), XIL_SUCCESS);
  EXPECT_EQ(bgr[2], 255);
  // Frames cut from a stream of both.
  int nbytes = 0, nframes = 0;
  // Goes back to frame 0, so that the bits taken next hold both frames, the one with the colormap
  // first.
  xil_cis_seek(cis, 0, 0);
  void* bits = xil_cis_get_bits_ptr(cis, &nbytes, &nframes);
  ASSERT_NE(bits, nullptr);
  std::vector<uint8_t> copy(static_cast<uint8_t*>(bits), static_cast<uint8_t*>(bits) + nbytes);
  XilCis* again = xil_cis_create(state, "Cell");
  // With a count of 0 the codec has to find the border between the two frames itself.
  xil_cis_put_bits(again, nbytes, 0, copy.data());
  EXPECT_EQ(xil_cis_number_of_frames(again), 2);
  xil_cis_destroy(again);
  xil_destroy(src);
  xil_destroy(dst);
  xil_lookup_destroy(map);
  xil_cis_destroy(cis);
}

}  // namespace
