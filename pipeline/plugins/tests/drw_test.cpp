/*
 * Tests the drawing library against a simulated board, from opening handles to pixels in a window.
 * The Draw fixture gives each test fresh databases and an open, reset board 0, and closes leftover
 * handles before the board. Tests check return codes, the fields of the handle, the board's
 * registers and captured frames, which are compared with frames rendered by the simulator. The
 * conversion table needs no board. The on-screen tests start a private X server and compare the
 * window's colours with the board's frame decoded by shown_colours.
 */
#include <gtest/gtest.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tez_test_env.h"
#include "tezdb.h"
#include "tezdrw.h"
#include "tezkern.h"
#include "tezsim/board.h"
#include "video/video.h"
#include "vekwin.h"
#include "xvekwin.h"
#include "xvfb_server.h"

namespace {
using tez::test::NoDisplay;
using tez::test::XvfbServer;

// Events are dropped: the tests judge by return codes, registers and frames.
void on_event(HENX, uint32_t, void*) {}

// SetUp opens the board, open() records each handle it gets, and TearDown closes those still valid
// before it closes the board they were opened on.
class Draw : public testing::Test {
 protected:
  // One device and database directory for all tests of the process: the
  // board library keeps the database directory it found first for the whole
  // process (a program's environment does not change under it). Each test
  // starts from fresh copies of the install step's databases.
  static tez::test::ScopedTestEnv& env() {
    // Read before the temporary environment exists and kept for the whole process. Later the
    // variable names the temporary directory, and reading it then would make source and target of
    // the copy the same.
    static const std::string stage = getenv("TEZDBMHOME") ? getenv("TEZDBMHOME") : "";
    static tez::test::ScopedTestEnv e;
    namespace fs = std::filesystem;
    // With the error code a missing source directory gives no files to copy instead of an
    // exception. Overwriting undoes what setDb wrote in an earlier test.
    std::error_code ec;
    for (const auto& f : fs::directory_iterator(fs::path(stage) / "dbm", ec))
      fs::copy_file(f.path(), fs::path(e.dbmdir()) / f.path().filename(), fs::copy_options::overwrite_existing,
                    ec);
    return e;
  }

  void SetUp() override {
    env_ = &env();
    for (int n = 0; n < ENX_DRAW_BOARDS; n++) tez_init_instance(n);
    ENX_Draw_StartPos(10, 3);
    ASSERT_EQ(LibMain(ENX_LIB_MARKER), 1);
    ASSERT_EQ(ENXOpen(&h_, ENX_OPEN_BOARD(0) | ENX_OPEN_THIS_BOARD, on_event, 10000), 0);
    uint32_t flags = 0;
    ASSERT_EQ(ENXResetSystem(h_, "monitor", &flags, "dsp.exe"), 0);
  }
  void TearDown() override {
    // Handles that a test has closed itself fail the validity check and are skipped, so no handle
    // is closed twice.
    for (HENXDRAW d : open_) {
      if (ValidHENXDRAW(d)) ENX_Draw_Close(d);
    }
    if (h_) {
      EXPECT_EQ(ENXClose(h_), 0);
    }
  }
  // A failed open is recorded but does not end the test; the caller gets null and has to assert on
  // it where it goes on to use the handle.
  HENXDRAW open(uint16_t mode, uint16_t w, uint16_t h, uint16_t bpp, uint16_t fmt, uint16_t flags = 0) {
    HENXDRAW d = nullptr;
    EXPECT_EQ(ENX_Draw_Open(&d, h_, mode, w, h, bpp, fmt, flags), 0);
    if (d) open_.push_back(d);
    return d;
  }
  // Changes board 0's database. The tests call it before opening the handle that should see the
  // new value. A failed ASSERT in here leaves only this helper, not the test.
  void setDb(const char* key, uint32_t v) {
    tez_db* db = tez_db_open((env_->dbmdir() + "/tezctl_0").c_str());
    ASSERT_NE(db, nullptr);
    EXPECT_GE(tez_db_set(db, key, v), 0);
    tez_db_close(db);
  }
  uint32_t vpic(unsigned i) { return video()->vpic_reg(i); }
  // Board 0's simulated video unit, used to read registers, inject failures and learn the picture
  // settings.
  tezsim::VideoUnit* video() { return dynamic_cast<tezsim::Board*>(tezkern::hardware(0))->video(); }

  tez::test::ScopedTestEnv* env_ = nullptr;
  HENX h_ = nullptr;
  std::vector<HENXDRAW> open_;
};

}  // namespace

TEST_F(Draw, FourthOpenIsRefusedBeforeAnyArgumentTest) {
  for (int i = 0; i < 3; i++) ASSERT_NE(open(1, 160, 120, 2, 3), nullptr);
  EXPECT_EQ(tez_drw_global[0].openCount, 3);
  // A non-null start value, so that the null check after the call proves that the refused open
  // cleared the pointer.
  HENXDRAW d = reinterpret_cast<HENXDRAW>(1);
  // Mode 9 and the zero sizes are bad as well, yet the client limit is the error expected, which
  // shows that it is tested first.
  EXPECT_EQ(ENX_Draw_Open(&d, h_, 9, 0, 0, 0, 0, 0), ENX_DRAW_ERR_CLIENTS);
  EXPECT_EQ(d, nullptr);
  // Frees the middle of three slots, so the next open must land in slot 1 and not at the end.
  ENX_Draw_Close(open_[1]);
  EXPECT_EQ(tez_drw_global[0].openCount, 2);
  HENXDRAW again = open(2, 160, 120, 2, 3);
  EXPECT_EQ(again, &tez_drw_global[0].slots[1]);  // the lowest free slot
}

TEST_F(Draw, ArgumentRefusals) {
  HENXDRAW d;
  EXPECT_EQ(ENX_Draw_Open(nullptr, h_, 1, 160, 120, 2, 3, 0), ENX_DRAW_ERR_PARAM);
  EXPECT_EQ(ENX_Draw_Open(&d, nullptr, 1, 160, 120, 2, 3, 0), ENX_DRAW_ERR_PARAM);
  // The values just outside the two accepted modes, 1 and 2.
  for (uint16_t mode : {0, 3}) EXPECT_EQ(ENX_Draw_Open(&d, h_, mode, 160, 120, 2, 3, 0), ENX_DRAW_ERR_PARAM);
  EXPECT_EQ(ENX_Draw_Open(&d, h_, 1, 0, 120, 2, 3, 0), ENX_DRAW_ERR_PARAM);
  EXPECT_EQ(ENX_Draw_Open(&d, h_, 1, 4000, 4000, 2, 3, 0), ENX_DRAW_ERR_PARAM);
  // None of the refused calls may have used up a slot.
  EXPECT_EQ(tez_drw_global[0].openCount, 0);
}

TEST_F(Draw, InvalidHandlesAreRefusedEverywhere) {
  // Its self pointer is right, so a check of that field alone would accept it; it has to be
  // refused because it is not one of the library's slots.
  tez_drw_handle fake{};
  fake.self = &fake;
  // Three kinds of bad handle: null, a struct from outside the table, and a real slot that is not
  // open.
  for (HENXDRAW bad : {static_cast<HENXDRAW>(nullptr), &fake, &tez_drw_global[0].slots[0]}) {
    EXPECT_EQ(ValidHENXDRAW(bad), 0);
    EXPECT_EQ(ENX_Draw_Init(bad), ENX_DRAW_ERR_HANDLE);
    EXPECT_EQ(ENX_Draw_Term(bad), ENX_DRAW_ERR_HANDLE);
    EXPECT_EQ(ENX_Draw_Close(bad), ENX_DRAW_ERR_HANDLE);
    EXPECT_EQ(ENX_Draw_Start(bad), ENX_DRAW_ERR_HANDLE);
    EXPECT_EQ(ENX_Draw_Stop(bad), ENX_DRAW_ERR_HANDLE);
    EXPECT_EQ(ENX_Draw_DrawInit(bad, nullptr), ENX_DRAW_ERR_HANDLE);
    EXPECT_EQ(ENX_Draw_DrawTerm(bad), ENX_DRAW_ERR_HANDLE);
    EXPECT_EQ(ENX_Draw_DrawNow(bad, 0), ENX_DRAW_ERR_HANDLE);
    EXPECT_EQ(ENX_Draw_DrawResize(bad), ENX_DRAW_ERR_HANDLE);
    uint8_t buf[4];
    EXPECT_EQ(ENX_Draw_Copy(bad, buf, 1, 1, 2, 0), ENX_DRAW_ERR_HANDLE);
  }
  // The same handle must turn valid on open and invalid again on close.
  HENXDRAW d = open(1, 160, 120, 2, 3);
  EXPECT_EQ(ValidHENXDRAW(d), 1);
  ENX_Draw_Close(d);
  EXPECT_EQ(ValidHENXDRAW(d), 0);
}

TEST_F(Draw, LaterHandlesAdoptTheFormatOfOpenOnes) {
  // A handle asked for as format 1 with 4 bytes is stored as format 3 with 2 bytes, plus a flag
  // for the conversion to 8-8-8 on the host.
  HENXDRAW rgb888 = open(1, 160, 120, 4, 1);
  EXPECT_EQ(rgb888->pixelFormat, 3);
  EXPECT_EQ(rgb888->bytesPerPixel, 2);
  EXPECT_EQ(rgb888->flags & ENX_DRAW_565_TO_888, ENX_DRAW_565_TO_888);
  // Format 2 would fit 2 bytes by itself, but with format 3 already in use the handle takes that
  // and converts to 5-5-5.
  HENXDRAW rgb555 = open(2, 160, 120, 2, 2);
  EXPECT_EQ(rgb555->pixelFormat, 3);
  EXPECT_EQ(rgb555->bytesPerPixel, 2);
  EXPECT_EQ(rgb555->flags & ENX_DRAW_565_TO_555, ENX_DRAW_565_TO_555);
  // The 8-bit handle is moved to format 3 too, but must not get the 5-5-5 conversion.
  HENXDRAW eight = open(1, 160, 120, 1, 4);
  EXPECT_EQ(eight->pixelFormat, 3);
  EXPECT_EQ(eight->bytesPerPixel, 2);
  EXPECT_EQ(eight->flags & ENX_DRAW_565_TO_555, 0);
}

TEST_F(Draw, FlagsAreKeptToTenBitsAndFrameBuffersFilled) {
  // Only the low ten bits survive: 0xFFC0 & 0x3FF = 0x3C0.
  HENXDRAW d = open(1, 160, 120, 2, 6, 0xFFC0);
  EXPECT_EQ(d->flags, 0x3C0);
  EXPECT_EQ(d->modeIndex, 0);
  EXPECT_EQ(d->frameBuffer0[0], 0x5C);
  // The last byte of a 352x288 frame at 2 bytes per pixel: 352 * 288 * 2 = 202752.
  EXPECT_EQ(d->frameBuffer1[202751], 0x94);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(d->frameBuffer0) % 4096, 0u);
  EXPECT_EQ(d->byteSwap, 0);
  EXPECT_EQ(tez_drw_global[0].deviceNumber, 0);
}

TEST_F(Draw, NtscHeightsOf144And288ExpandLines) {
  // In NTSC mode the heights 288 and 144 are made from 240 and 120 lines, each times 6 / 5, while
  // 240 and 120 need no expansion.
  struct Case {
    uint16_t h;
    int expand;
  } cases[] = {{288, 1}, {144, 1}, {240, 0}, {120, 0}};
  for (const Case& c : cases) {
    HENXDRAW d = open(1, 176, c.h, 2, 3);
    EXPECT_EQ(d->videoFormatNtsc, 1);
    EXPECT_EQ(d->lineExpand, c.expand) << c.h;
    // Closed within the loop because three open handles are the limit and the fourth case would be
    // refused.
    ENX_Draw_Close(d);
  }
  // With NTSC switched off, the height of 288 that was expanded above must be left as it is.
  setDb("VideoFormatNtsc", 0);
  HENXDRAW pal = open(1, 352, 288, 2, 3);
  EXPECT_EQ(pal->lineExpand, 0);
}

TEST_F(Draw, MissingDatabaseIsReportedAndLeavesTheDefaults) {
  setenv("TEZDBMHOME", "/nonexistent-tez-dbm", 1);
  testing::internal::CaptureStderr();
  // Two arbitrary start values; finding them unchanged shows that the failed lookup wrote nothing.
  int ntsc = 7, out = 8;
  getDatabaseValues(nullptr, 5, &ntsc, &out);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("init_ctl error opening"), std::string::npos) << err;
  EXPECT_NE(err.find("tezctl_5"), std::string::npos) << err;
  EXPECT_EQ(ntsc, 7);
  EXPECT_EQ(out, 8);
  // The environment is shared by all tests of the process, so the path is put back. The checks
  // above are EXPECTs, which let the test reach this line even when they fail.
  setenv("TEZDBMHOME", env_->root().c_str(), 1);
}

TEST_F(Draw, FirstUserProgramsTheBoardAndTheLastStopsIt) {
  // The sizes differ so that register 0 tells which handle programmed the board: 160 for a, 200
  // for b.
  HENXDRAW a = open(1, 160, 120, 2, 3);
  HENXDRAW b = open(1, 200, 100, 2, 3);
  ASSERT_EQ(ENX_Draw_Init(a), 0);
  EXPECT_EQ(vpic(0), 160u);          // graphics width
  EXPECT_EQ(vpic(9), 160u);          // screen 1 width
  EXPECT_EQ(vpic(20) & 0x1u, 0x1u);  // screen 1 transfer on
  ASSERT_EQ(ENX_Draw_Init(b), 0);
  EXPECT_EQ(ENX_Draw_Init(b), 0);  // already initialised
  EXPECT_EQ(vpic(0), 160u);         // the second user does not program the board
  EXPECT_EQ(tez_drw_global[0].userCount[0], 2);
  EXPECT_EQ(ENX_Draw_Term(a), 0);
  EXPECT_EQ(vpic(9), 160u);  // the DMA keeps running for b
  EXPECT_EQ(ENX_Draw_Term(b), 0);
  EXPECT_EQ(vpic(9), 0u);    // stopped with the last user
  EXPECT_EQ(tez_drw_global[0].userCount[0], 0);
  // Ending a handle that is no longer initialised succeeds and has no user left to count down.
  EXPECT_EQ(ENX_Draw_Term(b), 0);
  // Switches a transfer on by hand after both users have ended, so that what the two closes do to
  // the register can be seen.
  ASSERT_EQ(ENX_VPICScreenDma(h_, 1, 0x41), 0);
  ENX_Draw_Close(a);
  EXPECT_EQ(vpic(20), 0x41u);  // another handle is still open
  ENX_Draw_Close(b);
  EXPECT_EQ(vpic(20) & 0x7Fu, 0u);  // the last close switches every channel off
}

TEST_F(Draw, VideoOutBoardIsNotProgrammedAndCloseLeavesItsDma) {
  setDb("VideoOutBt", 1);
  // The flag bits 0x380 include 0x80, so they are dropped and only the video-out flag is left; the
  // next handle passes 0x300 without 0x80 and keeps its bits.
  HENXDRAW d = open(1, 160, 120, 2, 3, 0x380);
  EXPECT_EQ(d->videoOutBt, 1);
  EXPECT_EQ(d->flags, ENX_DRAW_VIDEO_OUT);
  HENXDRAW keep = open(2, 160, 120, 2, 3, 0x300);
  EXPECT_EQ(keep->flags, 0x300 | ENX_DRAW_VIDEO_OUT);  // cleared only with 0x80
  ENX_Draw_Close(keep);
  ASSERT_EQ(ENX_Draw_Init(d), 0);
  EXPECT_EQ(vpic(20) & 0x1u, 0u);  // no transfer programmed
  EXPECT_EQ(vpic(9), 0u);
  // Sets the register by hand; unlike in the test before, the last close must leave 0x41 standing.
  ASSERT_EQ(ENX_VPICScreenDma(h_, 1, 0x41), 0);
  EXPECT_EQ(ENX_Draw_Term(d), 0);
  EXPECT_EQ(ENX_Draw_Close(d), 0);
  EXPECT_EQ(vpic(20), 0x41u);
}

TEST_F(Draw, LiveFrameIsTheBoardsPicture) {
  const uint16_t w = 160, h = 120;
  HENXDRAW d = open(1, w, h, 2, 3);
  ASSERT_EQ(ENX_Draw_Init(d), 0);
  ASSERT_EQ(ENX_Draw_Start(d), 0);
  std::vector<uint8_t> frame(w * h * 2, 0);
  ASSERT_EQ(ENX_Draw_Copy(d, frame.data(), w, h, 2, 0), 0);
  // Which frame the capture catches is not known beforehand, so its number is read from the
  // picture and the same frame is rendered for comparison.
  uint32_t n = tezsim::read_frame_counter(frame.data(), w, 3);
  std::vector<uint8_t> want = tezsim::render_frame(n, video()->picture_settings(), w, h, 3);
  EXPECT_EQ(frame, want);
  EXPECT_EQ(ENX_Draw_Stop(d), 0);
}

TEST_F(Draw, FailedFrameReadIsReported) {
  const uint16_t w = 160, h = 120;
  HENXDRAW d = open(1, w, h, 2, 3);
  ASSERT_EQ(ENX_Draw_Init(d), 0);
  ASSERT_EQ(ENX_Draw_Start(d), 0);
  // Asks the simulator for one aborted capture. The first copy uses it up, so the second succeeds,
  // and it has to be set again for DrawNow.
  tezsim::VideoKnobs k = video()->knobs();
  k.inject_capture_aborts = 1;
  video()->set_knobs(k);
  std::vector<uint8_t> frame(w * h * 2, 0);
  EXPECT_EQ(ENX_Draw_Copy(d, frame.data(), w, h, 2, 0), ENX_DRAW_ERR_BOARD);
  EXPECT_EQ(ENX_Draw_Copy(d, frame.data(), w, h, 2, 0), 0);  // the next frame arrives
  k.inject_capture_aborts = 1;
  video()->set_knobs(k);
  EXPECT_EQ(ENX_Draw_DrawNow(d, 0), ENX_DRAW_ERR_BOARD);
}

TEST_F(Draw, HostConversionsOfLiveFrames) {
  const uint16_t w = 160, h = 120;
  HENXDRAW d = open(1, w, h, 2, 6, ENX_DRAW_SWAP_CHROMA);
  ASSERT_EQ(ENX_Draw_Init(d), 0);
  ASSERT_EQ(ENX_Draw_Start(d), 0);
  std::vector<uint8_t> frame(w * h * 2);
  ASSERT_EQ(ENX_Draw_Copy(d, frame.data(), w, h, 2, 0), 0);
  // The counter is read from a frame whose chroma is already swapped. The swap exchanges bytes 1
  // and 3 of each group of four and leaves the luma bytes 0 and 2 in place.
  uint32_t n = tezsim::read_frame_counter(frame.data(), w, 6);
  std::vector<uint8_t> want = tezsim::render_frame(n, video()->picture_settings(), w, h, 6);
  // The rendered frame gets the same swap, as the simulator delivers it in the board's own order.
  ConvertYVYU_to_YUYV(w * h, want.data());
  EXPECT_EQ(frame, want);
  // Read only: the frame lands in the second frame buffer, the destination stays.
  std::vector<uint8_t> untouched(16, 0xAB);
  // The 16 bytes are enough only because this mode does not write to them; a normal copy would
  // need 160 * 120 * 2 = 38400.
  ASSERT_EQ(ENX_Draw_Copy(d, untouched.data(), w, h, 2, ENX_COPY_READ_ONLY), 0);
  EXPECT_EQ(untouched, std::vector<uint8_t>(16, 0xAB));
  // The fill value 0x94 from opening has gone, so the frame did reach the second buffer.
  EXPECT_NE(d->frameBuffer1[0], 0x94);
}

TEST_F(Draw, NtscLineExpansionRepeatsEveryFifthLine) {
  const uint16_t w = 176, h = 144;
  HENXDRAW d = open(1, w, h, 2, 3);
  ASSERT_EQ(d->lineExpand, 1);
  ASSERT_EQ(ENX_Draw_Init(d), 0);
  ASSERT_EQ(ENX_Draw_Start(d), 0);
  ASSERT_EQ(DibCopy(d, 0), 0);
  const size_t row = w * 2;
  const uint8_t* src = d->frameBuffer1;
  const uint8_t* dst = d->frameBuffer0;
  size_t s = 0;
  // Each step covers one group: 6 rows in the picture made from 5 lines that were read.
  for (size_t y = 0; y < h; y += 6, s += 5) {
    for (size_t k = 0; k < 6 && y + k < h; k++) {
      // The first line of a group is used twice: k = 0 to 5 takes lines s, s, s + 1, s + 2, s + 3
      // and s + 4.
      size_t from = s + (k == 0 ? 0 : k - 1);
      ASSERT_EQ(0, memcmp(dst + (y + k) * row, src + from * row, row)) << y + k;
    }
  }
  EXPECT_EQ(s, 120u);  // 120 read lines fill 144 rows
}

TEST(DrawConversions, Table) {
  {
    // One word holds two pixels, the first in the low half. White 0xFFFF loses one bit of green
    // and becomes 0x7FFF.
    uint32_t w = 0xFFFFFFFFu;
    Convert565_to_555(2, reinterpret_cast<uint8_t*>(&w));
    EXPECT_EQ(w, 0x7FFF7FFFu);
    uint32_t v = 0xF800001Fu;  // p0 blue, p1 red
    // Red moves down one bit, 0xF800 to 0x7C00, while blue 0x001F keeps its place.
    Convert565_to_555(2, reinterpret_cast<uint8_t*>(&v));
    EXPECT_EQ(v, 0x7C00001Fu);
  }
  {
    uint8_t g[8] = {10, 20, 30, 40, 50, 60, 70, 80};
    ConvertYVYU_to_YUYV(4, g);
    // Bytes 1 and 3 of each group of four change places: 20 and 40, then 60 and 80.
    const uint8_t want[8] = {10, 40, 30, 20, 50, 80, 70, 60};
    EXPECT_EQ(0, memcmp(g, want, 8));
  }
  {
    // Two pixels: p0 = pure blue (0x001F), p1 = pure red (0xF800).
    uint8_t buf[12] = {};
    uint32_t w = 0xF800001Fu;
    memcpy(buf, &w, 4);
    // The conversion works in place and grows the data from 2 to 3 bytes per pixel, so the buffer
    // has to be sized for the result.
    Convert565_to_888(2, buf);
    const uint8_t want[6] = {0xF8, 0, 0, 0, 0, 0xF8};  // B G R B G R
    EXPECT_EQ(0, memcmp(buf, want, 6));
    uint8_t two[12];
    uint32_t ws[2] = {0x07E0F800u, 0xFFFF0000u};  // green|red, white|black
    memcpy(two, ws, 8);
    Convert565_to_888(4, two);
    // Five-bit channels move up by 3 and the six-bit green by 2 with the low bits left zero, so
    // white becomes F8 FC F8 and not FF FF FF.
    const uint8_t want2[12] = {0, 0, 0xF8, 0, 0xFC, 0, 0, 0, 0, 0xF8, 0xFC, 0xF8};
    EXPECT_EQ(0, memcmp(two, want2, 12));
  }
  {
    const int w = 8, h = 4;
    std::vector<uint8_t> in(w * h * 2);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w * 2; x++) in[y * w * 2 + x] = uint8_t(x % 2 ? 100 + y * 10 + x : y * 16 + x / 2);
    // One byte of luma per pixel and one V and one U for each 4x4 block: 32 + 2 * 2 = 36 bytes.
    std::vector<uint8_t> out(w * h + 2 * (w * h / 16), 0xEE);
    ConvertYVYU_to_YVU9(out.data(), in.data(), w, h);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) EXPECT_EQ(out[y * w + x], y * 16 + x) << x << "," << y;
    const uint8_t* V = out.data() + w * h;
    const uint8_t* U = V + w * h / 16;
    // Group 0: V bytes at 1 and 5 of lines 1 and 2.
    EXPECT_EQ(V[0], ((110 + 1) + (110 + 5) + (120 + 1) + (120 + 5)) / 4);
    EXPECT_EQ(U[0], ((110 + 3) + (110 + 7) + (120 + 3) + (120 + 7)) / 4);
    // The second block starts 8 bytes further on: (119 + 123 + 129 + 133) / 4 = 126.
    EXPECT_EQ(V[1], ((110 + 9) + (110 + 13) + (120 + 9) + (120 + 13)) / 4);
    std::vector<uint8_t> small(16, 0xEE);
    // A height of 3 has no whole 4x4 block, and the output must stay untouched.
    ConvertYVYU_to_YVU9(small.data(), in.data(), w, 3);
    EXPECT_EQ(small, std::vector<uint8_t>(16, 0xEE));
  }
}

// What the board's picture looks like on the screen, pixel by pixel (0xRRGGBB),
// for a handle of the pixel format: the board's own frame of that format
// decoded as the display shows it.
std::vector<uint32_t> shown_colours(uint16_t format, const std::vector<uint8_t>& board_frame, int w, int h) {
  std::vector<uint32_t> out(size_t(w) * h);
  for (int i = 0; i < w * h; i++) {
    const uint8_t* p = &board_frame[size_t(i) * (format == 4 ? 1 : 2)];
    uint32_t r, g, b;
    switch (format) {
      case 2:  // 5-5-5
        // Moves each five-bit channel to the top of its byte: the red pixel 0x7C00 has p[1] =
        // 0x7C, and 0x7C << 1 gives 0xF8.
        r = (p[1] << 1) & 0xF8, g = ((p[1] & 3) << 6) | ((p[0] >> 2) & 0x38), b = (p[0] & 0x1F) << 3;
        break;
      case 4:  // luma
        r = g = b = p[0];
        break;
      case 6: {  // Y V Y U, one chroma pair for two pixels
        // Rounds down to the even pixel of the pair: pixel 5 uses the group at byte 8, with its
        // own luma in q[2] and the chroma shared with pixel 4.
        const uint8_t* q = &board_frame[size_t(i & ~1) * 2];
        int ir, ig, ib;
        YUVTables::require();
        YUVTables::toRGB((i & 1) ? q[2] : q[0], q[3], q[1], ir, ig, ib);
        r = uint32_t(ir), g = uint32_t(ig), b = uint32_t(ib);
        break;
      }
      default:  // 5-6-5 (the board's form of an 8-8-8 handle too)
        // Green is split over both bytes: for 0x07E0 the parts are 7 << 5 = 0xE0 and (0xE0 >> 3) &
        // 0x1C = 0x1C, together 0xFC.
        r = p[1] & 0xF8, g = ((p[1] & 7) << 5) | ((p[0] >> 3) & 0x1C), b = (p[0] & 0x1F) << 3;
        break;
    }
    out[size_t(i)] = r << 16 | g << 8 | b;
  }
  return out;
}

// The colours the window shows, 0xRRGGBB per pixel (through the colormap on
// a colormap screen).
std::vector<uint32_t> window_colours(Display* dpy, Window win, int w, int h) {
  // The start value has its top byte set, so if the capture fails no pixel can equal a 0xRRGGBB
  // colour.
  std::vector<uint32_t> out(size_t(w) * h, 0xFFFFFFFF);
  XImage* shot = XGetImage(dpy, win, 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
  if (!shot) return out;
  XWindowAttributes a;
  XGetWindowAttributes(dpy, win, &a);
  std::vector<XColor> map;
  if (a.depth == 8) {
    map.resize(256);
    // XQueryColors looks up the cell named in each entry's pixel field, so the fields are numbered
    // first.
    for (int i = 0; i < 256; i++) map[size_t(i)].pixel = static_cast<unsigned long>(i);
    XQueryColors(dpy, a.colormap, map.data(), 256);
  }
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      unsigned long px = XGetPixel(shot, x, y);
      uint32_t c;
      if (a.depth == 8) {
        const XColor& m = map[px & 0xFF];
        // X gives 16 bits per channel; the upper 8 are kept.
        c = uint32_t(m.red >> 8) << 16 | uint32_t(m.green >> 8) << 8 | uint32_t(m.blue >> 8);
      } else {
        c = uint32_t(px & 0xFFFFFF);
      }
      out[size_t(y) * w + x] = c;
    }
  XDestroyImage(shot);
  return out;
}

// k = 0, 1, 2 picks red, green or blue by a shift of 16, 8 or 0: channel(0x123456, 1) is 0x34.
int channel(uint32_t c, int k) { return int((c >> (16 - 8 * k)) & 0xFF); }

// Unbinds a draw handle from its window when the test leaves its scope, also
// on a failed assertion, before the window (declared earlier) goes away.
struct Unbind {
  // A reference, so the destructor sees the handle's value at that time; a handle that is null or
  // closed by then is left alone.
  HENXDRAW& d;
  ~Unbind() {
    if (ValidHENXDRAW(d)) ENX_Draw_DrawTerm(d);
  }
};

// One screen test: the handle's format and bytes per pixel, and the depth of the X server's
// screen.
struct ScreenCase {
  const char* name;
  uint16_t format, bpp;
  int depth;
};

class DrawOnScreen : public Draw, public testing::WithParamInterface<ScreenCase> {};

// The board's picture through the displayer into a window of a private X
// server: what the window shows is the board's frame. A 24-bit screen shows
// each pixel exactly; a colormap screen dithers the colours, so there the
// 4x4 blocks must have about the board's colours.
TEST_P(DrawOnScreen, DrawNowShowsTheBoardsPicture) {
  const ScreenCase& c = GetParam();
  XvfbServer server((std::string("320x240x") + std::to_string(c.depth)).c_str());
  TEZ_NEED_XVFB(server.ok());
  const int w = 160, h = 120;
  video()->set_still_image(true);  // the same picture in every frame
  VEKWindow win(0, 0, w, h, "tez");
  ASSERT_NE(win.getHandle()->xWindow, 0u);
  HENXDRAW d = open(1, w, h, c.bpp, c.format);
  // Declared after win and before the assertions, so an early return unbinds the handle first and
  // destroys the window afterwards.
  Unbind unbind{d};
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(ENX_Draw_Init(d), 0);
  ASSERT_EQ(ENX_Draw_Start(d), 0);
  ASSERT_EQ(ENX_Draw_DrawInit(d, &win), 0);
  EXPECT_EQ(d->windowWidth, w);
  EXPECT_EQ(d->windowHeight, h);
  EXPECT_EQ(d->screenDepth, c.depth);
  ASSERT_EQ(ENX_Draw_DrawNow(d, 0), 0);
  // A format 1 handle gets 5-6-5 frames from the board, so the expected picture is rendered as
  // format 3.
  uint16_t board_format = c.format == 1 ? 3 : c.format;
  std::vector<uint32_t> want =
      shown_colours(c.format, tezsim::render_frame(0, video()->picture_settings(), w, h, board_format), w, h);
  std::vector<uint32_t> got = window_colours(win.getHandle()->xDisplay, win.getHandle()->xWindow, w, h);
  if (c.depth == 24) {
    // Mismatches are counted and checked once, as a check per pixel could print 19200 failures.
    int wrong = 0;
    for (size_t i = 0; i < want.size(); i++) wrong += got[i] != want[i];
    EXPECT_EQ(wrong, 0);
  } else {
    // The default colour cubes have their levels inside the range (black
    // shows as the darkest level), so a block may differ by about one level.
    long sum = 0;
    int worst = 0, checks = 0;
    for (int by = 0; by < h; by += 4)
      for (int bx = 0; bx < w; bx += 4)
        for (int k = 0; k < 3; k++) {
          // Dithering spreads the error over neighbouring pixels, so sums over 4x4 blocks are
          // compared; dividing by 16 gives the mean difference of one channel.
          int sw = 0, sg = 0;
          for (int y = by; y < by + 4; y++)
            for (int x = bx; x < bx + 4; x++) {
              sw += channel(want[size_t(y) * w + x], k);
              sg += channel(got[size_t(y) * w + x], k);
            }
          int e = std::abs(sw - sg) / 16;
          sum += e;
          worst = std::max(worst, e);
          checks++;
        }
    EXPECT_LE(worst, 64) << "a block far from the board's colour";
    EXPECT_LE(sum / checks, 40) << "the picture is not the board's";
  }
  EXPECT_EQ(ENX_Draw_DrawResize(d), 0);
  EXPECT_EQ(ENX_Draw_DrawTerm(d), 0);
  EXPECT_EQ(d->displayer, nullptr);
  EXPECT_EQ(ENX_Draw_Stop(d), 0);
  ENX_Draw_Close(d);
}

// Five formats on two screen depths; the lambda takes the name of each case as the test's suffix.
INSTANTIATE_TEST_SUITE_P(Formats, DrawOnScreen,
                         testing::Values(ScreenCase{"Rgb888On24", 1, 4, 24}, ScreenCase{"Rgb555On24", 2, 2, 24},
                                         ScreenCase{"Rgb565On24", 3, 2, 24}, ScreenCase{"EightBitOn24", 4, 1, 24},
                                         ScreenCase{"YuvOn24", 6, 2, 24}, ScreenCase{"Rgb888On8", 1, 4, 8},
                                         ScreenCase{"Rgb555On8", 2, 2, 8}, ScreenCase{"Rgb565On8", 3, 2, 8},
                                         ScreenCase{"EightBitOn8", 4, 1, 8}, ScreenCase{"YuvOn8", 6, 2, 8}),
                         [](const testing::TestParamInfo<ScreenCase>& i) { return std::string(i.param.name); });

// A frame the window cannot show is reported, not silently dropped.
TEST_F(Draw, DrawNowReportsAFrameTheWindowCannotShow) {
  XvfbServer server("320x240x24");
  TEZ_NEED_XVFB(server.ok());
  const uint16_t w = 160, h = 120;
  // Twice as wide as the frame, so the sizes cannot match.
  VEKWindow big(0, 0, w * 2, h, "tez");
  HENXDRAW d = open(1, w, h, 2, 3);
  Unbind unbind{d};
  ASSERT_EQ(ENX_Draw_Init(d), 0);
  ASSERT_EQ(ENX_Draw_Start(d), 0);
  ASSERT_EQ(ENX_Draw_DrawInit(d, &big), 0);
  EXPECT_EQ(ENX_Draw_DrawNow(d, 0), ENX_DRAW_ERR_PARAM);  // a window of another size
  EXPECT_EQ(ENX_Draw_DrawTerm(d), 0);
  EXPECT_EQ(ENX_Draw_DrawNow(d, 0), 0);  // no window: the frame is only copied
  ENX_Draw_Close(d);
  VEKWindow win(0, 0, w, h, "tez");
  HENXDRAW planar = open(1, w, h, 2, 6, ENX_DRAW_YVU9);
  Unbind unbind_planar{planar};
  ASSERT_EQ(ENX_Draw_Init(planar), 0);
  ASSERT_EQ(ENX_Draw_DrawInit(planar, &win), 0);
  EXPECT_EQ(ENX_Draw_DrawNow(planar, 0), ENX_DRAW_ERR_PARAM);  // no display form for YVU9
  ENX_Draw_Close(planar);
}
