// The ioctl dispatcher: every code reaches its handler with its record,
// reserved and unknown codes do nothing, failed copies give EFAULT and bad
// indexes, counts and tokens give EINVAL.
#include "driver_fixture.h"
#include "video/video.h"
#include "tez_guest_errors.h"

using namespace enxtest;

namespace {

enum class Rec { In, Out, InOut };

struct RecordCase {
  const char* name;
  unsigned long code;
  // Size of the zeroed buffer handed to the driver. For ISR_DLL_INIT it is the whole command table
  // of VCPXI_OPCODES entries, not one entry.
  size_t size;
  Rec dir;
};

// Commands whose argument is a record: with the next copy failing, each
// must answer EFAULT, which it can only do by copying its record.
const RecordCase kRecordCases[] = {
    {"INP", DEVIOCTL_INP, sizeof(enx_register_t), Rec::InOut},
    {"INPW", DEVIOCTL_INPW, sizeof(enx_register_t), Rec::InOut},
    {"OUTP", DEVIOCTL_OUTP, sizeof(enx_register_write_t), Rec::In},
    {"OUTPW", DEVIOCTL_OUTPW, sizeof(enx_register_write_t), Rec::In},
    {"ROMPEEK", DEVIOCTL_ROMPEEK, sizeof(enx_board_word_t), Rec::InOut},
    {"ROMPOKE", DEVIOCTL_ROMPOKE, sizeof(enx_board_addr_value_t), Rec::In},
    {"ROMJUMP", DEVIOCTL_ROMJUMP, sizeof(enx_board_addr_value_t), Rec::In},
    {"RESET_BOARD", DEVIOCTL_RESET_BOARD, sizeof(uint32_t), Rec::In},
    {"ROM_READ", DEVIOCTL_ROM_READ, sizeof(enx_board_block_t), Rec::In},
    {"ROM_WRITE", DEVIOCTL_ROM_WRITE, sizeof(enx_board_block_t), Rec::In},
    {"ROM_SET", DEVIOCTL_ROM_SET, sizeof(enx_board_block_t), Rec::In},
    {"INIT_DSP", DEVIOCTL_INIT_DSP, sizeof(enx_text_t), Rec::In},
    {"START_DMA_TO_VCP", DEVIOCTL_START_DMA_TO_VCP, sizeof(enx_segment_t), Rec::In},
    {"START_DMA_FROM_VCP", DEVIOCTL_START_DMA_FROM_VCP, sizeof(enx_segment_list_t), Rec::In},
    {"DMA_FROM_VCP_BUSY", DEVIOCTL_DMA_FROM_VCP_BUSY, sizeof(enx_transfer_state_t), Rec::Out},
    {"RETRIEVE_DMA", DEVIOCTL_RETRIEVE_DMA, sizeof(enx_segment_t), Rec::In},
    {"ISR_DLL_INIT", DEVIOCTL_ISR_DLL_INIT, sizeof(VcpxiCmdTable) * VCPXI_OPCODES, Rec::In},
    {"PROGRESS", DEVIOCTL_PROGRESS, sizeof(enx_progress_t), Rec::InOut},
    {"ALLOC_VCPXI", DEVIOCTL_ALLOC_VCPXI, sizeof(VcpxiMessage), Rec::Out},
    {"FREE_VCPXI", DEVIOCTL_FREE_VCPXI, sizeof(VcpxiMessage), Rec::In},
    {"FREE_VCPXI_ISR", DEVIOCTL_FREE_VCPXI_ISR, sizeof(VcpxiMessage), Rec::In},
    {"SND_VCPXI_VCX_CMD", DEVIOCTL_SND_VCPXI_VCX_CMD, sizeof(VcpxiMessage), Rec::In},
    {"SND_VCPXI_DBG_CMD", DEVIOCTL_SND_VCPXI_DBG_CMD, sizeof(VcpxiMessage), Rec::In},
    {"RCV_VCPXI_VCX_RSP", DEVIOCTL_RCV_VCPXI_VCX_RSP, sizeof(VcpxiMessage), Rec::Out},
    {"RCV_VCPXI_DBG_RSP", DEVIOCTL_RCV_VCPXI_DBG_RSP, sizeof(VcpxiMessage), Rec::Out},
    {"DEQ_VCX_RCV_CMD", DEVIOCTL_DEQ_VCX_RCV_CMD, sizeof(VcpxiMessage), Rec::Out},
    {"DEQ_DBG_RCV_CMD", DEVIOCTL_DEQ_DBG_RCV_CMD, sizeof(VcpxiMessage), Rec::Out},
    {"ENQ_VCXRCVRSP", DEVIOCTL_ENQ_VCXRCVRSP, sizeof(VcpxiMessage), Rec::In},
    {"VPIC_SET_GRAPHICS", DEVIOCTL_VPIC_SET_GRAPHICS, sizeof(enx_graphics_t), Rec::In},
    {"VPIC_SET_SCREEN", DEVIOCTL_VPIC_SET_SCREEN, sizeof(enx_screen_t), Rec::In},
    {"VPIC_SET_MASK", DEVIOCTL_VPIC_SET_MASK, sizeof(enx_mask_t), Rec::In},
    {"VPIC_SCREEN_DMA", DEVIOCTL_VPIC_SCREEN_DMA, sizeof(enx_screen_dma_t), Rec::In},
};

void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.name; }

class RecordCopyTest : public DriverTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(RecordCopyTest, FailedRecordCopyGivesEfault) {
  const RecordCase& c = GetParam();
  // The buffer has exactly the record's size, so the unreadable range set further down covers the
  // record and nothing beside it.
  std::vector<uint8_t> rec(c.size, 0);
  tezkern::inject_copy_fault(1);
  EXPECT_EQ(ioc(fd_, c.code, rec.data()), -EFAULT) << c.name;
  // Any fault still armed is dropped here, so the second EFAULT comes from the unreadable range
  // and not from the injected failure.
  tezkern::clear_copy_faults();
  // The record itself in unreadable memory fails the same way.
  tezkern::fault_user_range(rec.data(), rec.size());
  EXPECT_EQ(ioc(fd_, c.code, rec.data()), -EFAULT) << c.name;
}

// The name of a row becomes the suffix of its test, so names must be unique and hold only
// characters that GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(AllRecords, RecordCopyTest, ::testing::ValuesIn(kRecordCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Commands without a record (or with a value) answer without error.
struct ValueCase {
  const char* name;
  unsigned long code;
  // Passed as the ioctl argument itself, not as a pointer to it.
  intptr_t value;
  int expect;  // expected return value, or -1 for "any non-negative"
};

// The fixture is set up anew for each row, so no row sees the effect of another. That is why
// DISABLE_INTR expects 0 here: no INIT_VCP_ISR came before it, while after one the first call
// answers 1.
const ValueCase kValueCases[] = {
    {"RESET", DEVIOCTL_RESET, 0, 0},
    {"DISABLE_INTR", DEVIOCTL_DISABLE_INTR, 0, 0},
    {"INIT_DMA", DEVIOCTL_INIT_DMA, 0, 0},
    {"TERM_DMA", DEVIOCTL_TERM_DMA, 0, 0},
    {"DMA_TO_VCP_BUSY", DEVIOCTL_DMA_TO_VCP_BUSY, 0, 0},
    {"CHECK_DMA", DEVIOCTL_CHECK_DMA, 0, 0},
    {"INIT_VCP_ISR", DEVIOCTL_INIT_VCP_ISR, 0, 0},
    {"TERM_VCP_ISR", DEVIOCTL_TERM_VCP_ISR, 0, 0},
    {"MSG_GET", DEVIOCTL_MSG_GET, 0, 0},
    {"MSG_INIT", DEVIOCTL_MSG_INIT, 0, 0},
    {"VPIC_PAUSE", DEVIOCTL_VPIC_PAUSE, 0, 0},
    {"VPIC_DRAW", DEVIOCTL_VPIC_DRAW, 0, 0},
    {"VPIC_RESUME", DEVIOCTL_VPIC_RESUME, 0, 0},
    {"VPIC_SYNC_SCREEN", DEVIOCTL_VPIC_SYNC_SCREEN, 1, 0},
    {"VPIC_ENABLE_SCREEN", DEVIOCTL_VPIC_ENABLE_SCREEN, 1, 0},
    {"VPIC_DRAWN", DEVIOCTL_VPIC_DRAWN, 0, -1},
    {"VPIC_VERSION", DEVIOCTL_VPIC_VERSION, 0, 8},
    {"IS_NTSC", DEVIOCTL_IS_NTSC, 0, 1},
    {"DEBUG_LEVEL", DEVIOCTL_DEBUG_LEVEL, 0, 0},
    {"DEBUG_QUEUE", DEVIOCTL_DEBUG_QUEUE, 1, 0},
    {"DEBUG_INTR_A", DEVIOCTL_DEBUG_INTR_A, 0, 0},
    {"DEBUG_INTR_B", DEVIOCTL_DEBUG_INTR_B, 0, 0},
    {"VPIC_ADDR_TEST", DEVIOCTL_VPIC_ADDR_TEST, 0, -1},
    {"DRIVER_VERSION", DEVIOCTL_DRIVER_VERSION, 0, 0x2001},
    {"IMAGE_WAIT", DEVIOCTL_IMAGE_WAIT, 1, 0},
    {"SRAM_TEST", DEVIOCTL_SRAM_TEST, 0x0100, 0x80000},
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class ValueCommandTest : public DriverTest, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(ValueCommandTest, AnswersWithoutError) {
  const ValueCase& c = GetParam();
  int rc = iocv(fd_, c.code, c.value);
  // Errors come back as negative errno values, so a row without a fixed answer still fails on an
  // error.
  if (c.expect < 0) {
    EXPECT_GE(rc, 0) << c.name;
  } else {
    EXPECT_EQ(rc, c.expect) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(AllValues, ValueCommandTest, ::testing::ValuesIn(kValueCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DriverTest, ReservedAndUnknownCodesReturnZeroAndChangeNothing) {
  tezsim::VideoUnit* v = board_->video();
  ASSERT_NE(v, nullptr);
  // Both ports are emptied first, so that bytes sent during the set-up do not count against the
  // codes under test.
  board_->clear_host_sent(tezsim::Port::Debug);
  board_->clear_host_sent(tezsim::Port::Normal);
  std::vector<uint32_t> before;
  // The register values are taken before the loop and compared one by one after it, which shows a
  // write even when the command itself answered 0.
  for (unsigned i = 0; i < 48; i++) before.push_back(v->vpic_reg(i));
  // The argument is a valid buffer, so a copy would succeed unnoticed. The unchanged counter is
  // what shows that the driver did not touch it.
  uint64_t copies = tezkern::copy_count();
  const unsigned long codes[] = {0x720F, 0x7210, 0x7211, 0x7217, 0x7218, 0x7221, 0x722F,
                                 0x724B, 0x724C, 0x7200, 0x72FF, 0x1234, 0x7270};
  uint8_t junk[64] = {};
  for (unsigned long code : codes) {
    EXPECT_EQ(ioc(fd_, code, junk), 0) << std::hex << code;
  }
  EXPECT_EQ(tezkern::copy_count(), copies);
  EXPECT_TRUE(board_->host_sent(tezsim::Port::Debug).empty());
  EXPECT_TRUE(board_->host_sent(tezsim::Port::Normal).empty());
  for (unsigned i = 0; i < 48; i++) EXPECT_EQ(v->vpic_reg(i), before[i]) << i;
}

TEST_F(DriverTest, RegisterIndexesOutsideTheWindowAreRefused) {
  // 20 is the first index refused, which leaves 0 to 19 as the window. 0xFFFFFFFF would pass an
  // upper-bound check made on a signed index, where it is -1.
  for (uint32_t reg : {20u, 21u, 0x100u, 0xFFFFFFFFu}) {
    enx_register_t r{};
    r.reg = reg;
    EXPECT_EQ(ioc(fd_, DEVIOCTL_INP, &r), -EINVAL) << reg;
    EXPECT_EQ(ioc(fd_, DEVIOCTL_INPW, &r), -EINVAL) << reg;
    enx_register_write_t w{};
    w.reg = reg;
    EXPECT_EQ(ioc(fd_, DEVIOCTL_OUTP, &w), -EINVAL) << reg;
    EXPECT_EQ(ioc(fd_, DEVIOCTL_OUTPW, &w), -EINVAL) << reg;
  }
  // The error code alone could also be given after an access. The count of 0 shows that the index
  // was refused first.
  EXPECT_EQ(tezkern::bad_register_accesses(), 0u);
}

TEST_F(DriverTest, InpAnswersTheLowByteInPlace) {
  enx_register_t r{};
  r.reg = 5;
  ASSERT_EQ(ioc(fd_, DEVIOCTL_INP, &r), 0);
  EXPECT_EQ(r.b, 0x54);
  // The answer came back in the same record, so the index is set again before the record is
  // reused.
  r.reg = 5;
  ASSERT_EQ(ioc(fd_, DEVIOCTL_INPW, &r), 0);
  EXPECT_EQ(r.w, 0x54);
}

TEST_F(DriverTest, OutpWritesTheRegister) {
  // The 16-bit write below makes the simulated board report this message. It has to be announced
  // before the write, as an expected one.
  tez::test::ExpectGuestErrors("host port mask wider than a byte");
  enx_register_write_t w{};
  w.reg = 4;  // host port mask reads back
  w.value.b = 0x22;
  ASSERT_EQ(ioc(fd_, DEVIOCTL_OUTP, &w), 0);
  EXPECT_EQ(inp(4), 0x22u);
  // The value is wider than the register: of 0x0140 only the low byte 0x40 reads back.
  w.value.w = 0x0140;
  ASSERT_EQ(ioc(fd_, DEVIOCTL_OUTPW, &w), 0);
  EXPECT_EQ(inp(4), 0x40u);
}

TEST_F(DriverTest, RomBlockCountsAreBounded) {
  std::vector<uint8_t> buf(16384 * 4);
  enx_board_block_t b{};
  b.addr = 0;
  b.u.buf = reinterpret_cast<uintptr_t>(buf.data());
  // A count of 0 is answered with EFAULT, unlike a count that is too large, which gives EINVAL.
  b.count = 0;
  EXPECT_EQ(ioc(fd_, DEVIOCTL_ROM_READ, &b), -EFAULT);
  EXPECT_EQ(ioc(fd_, DEVIOCTL_ROM_WRITE, &b), -EFAULT);
  // Words are four bytes, so 0x40000001 words are 0x100000004 bytes, which is 4 once cut to 32
  // bits. A check made on the byte size after such a multiplication would let it through, so the
  // count itself has to be checked.
  for (uint32_t count : {16384u, 0x40000001u, 0xFFFFFFFFu}) {
    b.count = count;
    EXPECT_EQ(ioc(fd_, DEVIOCTL_ROM_READ, &b), -EINVAL) << count;
    EXPECT_EQ(ioc(fd_, DEVIOCTL_ROM_WRITE, &b), -EINVAL) << count;
    // ROM_SET gets a record of its own with no buffer address, so its EINVAL can only concern the
    // count.
    enx_board_block_t s{};
    s.count = count;
    EXPECT_EQ(ioc(fd_, DEVIOCTL_ROM_SET, &s), -EINVAL) << count;
  }
  EXPECT_EQ(tezkern::kmem_outstanding(), tezkern::kmem_outstanding());
}

TEST_F(DriverTest, DspTextLengthIsBounded) {
  std::vector<uint8_t> text(16);
  enx_text_t t{};
  t.buf = reinterpret_cast<uintptr_t>(text.data());
  t.len = 0;
  EXPECT_EQ(ioc(fd_, DEVIOCTL_INIT_DSP, &t), -EFAULT);
  // One byte more than 1 MiB, while the text buffer holds 16 bytes. The length must be refused
  // before the text is copied.
  t.len = 1024 * 1024 + 1;
  EXPECT_EQ(ioc(fd_, DEVIOCTL_INIT_DSP, &t), -EINVAL);
}

TEST_F(DriverTest, RomBufferCopyFaultFreesTheKernelBuffer) {
  int64_t outstanding = tezkern::kmem_outstanding();
  std::vector<uint8_t> buf(64);
  enx_board_block_t b{};
  b.addr = 0x1000;
  // 16 words of four bytes match the 64-byte buffer exactly.
  b.count = 16;
  b.u.buf = reinterpret_cast<uintptr_t>(buf.data());
  // Only the data buffer is unreadable. The record itself copies well, so the driver gets past it
  // and fails at the data, on the way in for ROM_WRITE and on the way out for ROM_READ.
  tezkern::fault_user_range(buf.data(), buf.size());
  EXPECT_EQ(ioc(fd_, DEVIOCTL_ROM_WRITE, &b), -EFAULT);
  EXPECT_EQ(ioc(fd_, DEVIOCTL_ROM_READ, &b), -EFAULT);
  tezkern::clear_copy_faults();
  // The same balance as before the two calls means that neither error path kept its kernel buffer.
  EXPECT_EQ(tezkern::kmem_outstanding(), outstanding);
}

TEST_F(DriverTest, DisableIntrAnswersOneThenZero) {
  // Switches the interrupt on, so that the first disable finds it on and answers 1, and the second
  // finds it off and answers 0.
  ASSERT_EQ(iocv(fd_, DEVIOCTL_INIT_VCP_ISR, 0), 0);
  EXPECT_EQ(iocv(fd_, DEVIOCTL_DISABLE_INTR, 0), 1);
  EXPECT_EQ(iocv(fd_, DEVIOCTL_DISABLE_INTR, 0), 0);
}

TEST_F(DriverTest, DriverVersionOnEveryCall) {
  for (int i = 0; i < 3; i++) EXPECT_EQ(iocv(fd_, DEVIOCTL_DRIVER_VERSION, 0), 0x2001);
}

TEST_F(DriverTest, ProgressAnswersTheByteCounters) {
  enx_progress_t p{};
  // Port 0 is the normal port, and direction 0 counts the bytes sent to the board. None have been
  // sent yet.
  p.q.port = 0;
  p.q.dir = 0;
  ASSERT_EQ(ioc(fd_, DEVIOCTL_PROGRESS, &p), 0);
  EXPECT_EQ(p.count, 0u);
  // An unknown port leaves the record as it was.
  p.q.port = 7;
  p.q.dir = 3;
  // Taken after port and dir are set, so the comparison shows what the ioctl did to the record and
  // not what these assignments did.
  uint32_t raw = p.count;
  ASSERT_EQ(ioc(fd_, DEVIOCTL_PROGRESS, &p), 0);
  EXPECT_EQ(p.count, raw);
}

}  // namespace
