// The board reset for a table of reset flags: the video processor's init
// pokes, the decoder's format and input port, the encoder's mode register,
// the colour bars and the standard the driver keeps, all read back from the
// simulated board after DEVIOCTL_RESET_BOARD.
#include "driver_fixture.h"
#include "video/video.h"

using namespace enxtest;

namespace {

struct ResetCase {
  const char* name;
  uint32_t flags;
  bool source_pal;       // the standard of the simulated input
  uint32_t scn0, scn1;   // video output init entries at 0x2000103C, 0x20001100
  uint8_t format;        // decoder register 0x03: format row 2 (NTSC) or 3 (PAL)
  uint8_t input_bits;    // decoder register 0x01 bits 5-6
  uint8_t encoder_mode;  // encoder register 0xDC
  int is_ntsc;           // what the decoder says of its input
};

void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.name; }

// Encoder mode: 0x10, output over PCI << 3, PAL << 2, and bit 1 always.
constexpr uint8_t kPciNtsc = 0x10 | 0x08 | 0x02;
constexpr uint8_t kPciPal = 0x10 | 0x08 | 0x04 | 0x02;
constexpr uint8_t kBtNtsc = 0x10 | 0x02;
constexpr uint8_t kBtPal = 0x10 | 0x04 | 0x02;

const ResetCase kResetCases[] = {
    {"Plain", 0x00, false, 0x11, 0x2010, 0x12, 0x40, kPciNtsc, 1},
    {"PortOne", 0x01, false, 0x11, 0x2010, 0x12, 0x60, kPciNtsc, 1},
    {"PortTwo", 0x02, false, 0x11, 0x2010, 0x12, 0x20, kPciNtsc, 1},
    {"DramOption", 0x04, false, 0x11, 0x2010, 0x12, 0x40, kPciNtsc, 1},
    {"VideoOut", 0x08, false, 0x16, 0x2380, 0x12, 0x40, kBtNtsc, 1},
    // Without detection the flag sets the standard; the decoder still
    // answers for its input.
    {"Pal", 0x10, false, 0x11, 0x2010, 0x22, 0x40, kPciPal, 1},
    {"VideoOutPal", 0x18, false, 0x16, 0x2380, 0x22, 0x40, kBtPal, 1},
    {"DetectNtsc", 0x20, false, 0x11, 0x2010, 0x12, 0x40, kPciNtsc, 1},
    {"DetectPal", 0x20, true, 0x11, 0x2010, 0x22, 0x40, kPciPal, 0},
    // Detection wins over the PAL flag.
    {"DetectNtscOverPalFlag", 0x30, false, 0x11, 0x2010, 0x12, 0x40, kPciNtsc, 1},
    {"EverythingPal", 0x3D, true, 0x16, 0x2380, 0x22, 0x60, kBtPal, 0},
};

class ResetFlagsTest : public DriverTest, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(ResetFlagsTest, LeavesTheBoardAsTheFlagsAsk) {
  const ResetCase& c = GetParam();
  tezsim::VideoUnit* v = board_->video();
  ASSERT_NE(v, nullptr);
  tezsim::VideoKnobs k = v->knobs();
  k.input_standard = c.source_pal ? tezsim::VideoStandard::PAL : tezsim::VideoStandard::NTSC;
  v->set_knobs(k);
  // Leftovers of an earlier set-up that the reset must replace.
  board_->poke32(0x2000103C, 0xDEAD);
  board_->poke32(0x20001100, 0xDEAD);
  uint32_t flags = c.flags;
  ASSERT_EQ(ioc(fd_, DEVIOCTL_RESET_BOARD, &flags), 0);
  EXPECT_EQ(inp(5), 0x54u);  // the host port is idle and ready
  EXPECT_EQ(board_->peek32(0x2000103C), c.scn0);
  EXPECT_EQ(board_->peek32(0x20001100), c.scn1);
  EXPECT_EQ(board_->peek32(0x20001028), 0x400u);
  EXPECT_EQ(board_->peek32(0x2000101C), 0x100u);
  // The revision nibble of this word is the board's own.
  EXPECT_EQ(board_->peek32(0x20008214) & ~0xF0u, 0x1201u);
  EXPECT_EQ(board_->peek32(0x20004004), 0x000E7FFFu);
  EXPECT_EQ(v->decoder_reg(0x03), c.format);
  EXPECT_EQ(v->decoder_reg(0x01) & 0x60, c.input_bits);
  EXPECT_EQ(v->encoder_reg(0xDC), c.encoder_mode);
  EXPECT_FALSE(v->colour_bars());
  EXPECT_EQ(iocv(fd_, DEVIOCTL_IS_NTSC, 0), c.is_ntsc);
}

INSTANTIATE_TEST_SUITE_P(Flags, ResetFlagsTest, ::testing::ValuesIn(kResetCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Without an encoder the reset still succeeds and writes no encoder register.
TEST_F(DriverTest, ResetWithoutEncoderLeavesItsRegistersAlone) {
  tezsim::VideoUnit* v = board_->video();
  ASSERT_NE(v, nullptr);
  tezsim::VideoKnobs k = v->knobs();
  k.encoder_present = false;
  v->set_knobs(k);
  uint32_t flags = 0x08;
  EXPECT_EQ(ioc(fd_, DEVIOCTL_RESET_BOARD, &flags), 0);
  EXPECT_EQ(board_->peek32(0x2000103C), 0x16u);
}

}  // namespace
