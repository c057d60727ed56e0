// PCI function, register window, resets and the interrupt line.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "host_side.h"
#include "tez_guest_errors.h"

namespace tezsim {
namespace {

using namespace tezsim::test;

// Tests use the board as a driver would, through PCI configuration space and the register window,
// and watch resets, recorded guest errors and the interrupt line. For interrupts, kR4 selects the
// status bits of kR5 that feed source 0x001, kR9 enables sources and kR10 holds pending ones,
// cleared by writing ones. The line is up while an enabled source is pending. Acknowledging source
// 0x001 helps only once its condition is gone, so the tests read the byte or clear the mask first.
std::unique_ptr<Board> make(uint16_t device_id = 2, uint32_t subsystem = 0x00031576) {
  BoardConfig c;
  c.device_id = device_id;
  c.subsystem = subsystem;
  c.time_scale = 10;
  return std::make_unique<Board>(c);
}

TEST(BoardConfigSpace, IdentifiesDeviceAndSubsystem) {
  struct Case { uint16_t device; uint32_t subsystem; };
  for (Case c : {Case{2, 0x00031576}, Case{3, 0x00051576}, Case{7, 0x12345678}}) {
    auto b = make(c.device, c.subsystem);
    EXPECT_EQ(b->config_read(0, 4) >> 16, c.device);
    EXPECT_EQ(b->config_read(0x2C, 4), c.subsystem);
    EXPECT_TRUE(b->guest_errors().empty());
  }
}

TEST(BoardConfigSpace, InterruptLineIsWritable) {
  auto b = make();
  uint32_t w = b->config_read(0x3C, 4);
  // The line number is the low byte of this word, so the other three bytes are written back as
  // read.
  b->config_write(0x3C, 4, (w & ~0xFFu) | 9);
  EXPECT_EQ(b->config_read(0x3C, 4) & 0xFF, 9u);
  EXPECT_EQ(b->config_read(0x3C, 4) & ~0xFFu, w & ~0xFFu);  // the rest unchanged
}

TEST(BoardConfigSpace, RegisterBarDecodesTheWindow) {
  auto b = make();
  // This is the usual PCI sizing step: after writing all ones, the address bits that stay zero
  // give the size. A 256-byte window would read back 0xFFFFFF00, and ~mask + 1 is then 0x100. The
  // low flag bits must read zero for this to work.
  b->config_write(0x10, 4, 0xFFFFFFFF);
  uint32_t mask = b->config_read(0x10, 4);
  uint32_t size = ~mask + 1;
  EXPECT_GE(size, 0x50u);
  // A base address register can only describe a power of two, which has a single bit set.
  EXPECT_EQ(size & (size - 1), 0u);
}

TEST(BoardConfigSpace, StatusWordIsWriteOneToClear) {
  tez::test::ExpectGuestErrors("DMA write outside every bus mapping");
  auto b = make();
  uint8_t buf[16];
  // A bus master access outside every mapping latches a master abort.
  EXPECT_FALSE(b->bus_write(0x5000, buf, sizeof buf));
  // Bit 0x2000 of the PCI status word is the received master abort. Writing zeros leaves it set;
  // only a one in its place clears it.
  EXPECT_NE(b->config_read(6, 2) & 0x2000, 0u);
  b->config_write(6, 2, 0x0000);
  EXPECT_NE(b->config_read(6, 2) & 0x2000, 0u);
  b->config_write(6, 2, 0xFFFF);
  // 0xF900 covers bits 15 to 11 and 8, the error bits that PCI defines as cleared by writing ones.
  EXPECT_EQ(b->config_read(6, 2) & 0xF900, 0u);
}

TEST(BoardConfigSpace, BadAccessesAreGuestErrors) {
  tez::test::ExpectGuestErrors("config ");
  auto b = make();
  b->config_read(1, 4);      // misaligned
  b->config_read(0x100, 4);  // past the space
  b->config_write(0, 3, 0);  // no such width
  EXPECT_EQ(b->guest_errors().size(), 3u);
}

TEST(BoardRegisters, ResetV8LeavesStatus54) {
  auto b = make(2);
  b->reg_write(kR8, 0xFFFE);
  EXPECT_NE(b->reg_read(kR5), 0x54u);  // held in reset: nothing ready
  b->reg_write(kR11, 3);
  b->reg_write(kR12, 0);
  b->reg_write(kR8, 0);
  // 0x54 has 0x04 set (the normal port takes a byte) and 0x10 (the FIFO has room), while 0x02 and
  // 0x08 are clear because nothing waits for the host.
  EXPECT_EQ(b->reg_read(kR5), 0x54u);
  b->reg_write(kR3, 0);
  EXPECT_TRUE(b->guest_errors().empty());
}

TEST(BoardRegisters, ResetV1SequenceLeavesStatus54WhileReleased) {
  auto b = make(3);
  b->reg_write(kR8, 0xFF);
  b->config_write(6, 2, 0xFFFF);
  b->reg_write(kR10, 0x30);
  b->reg_write(kR11, 3);
  b->reg_write(kR12, 0);
  b->reg_write(kR11, 5);
  b->reg_write(kR12, 2);
  b->reg_write(kR9, 0);
  b->reg_write(kR11, 4);
  b->reg_write(kR12, 0x18);
  // The ready status must appear already at this step, with bit 1 still set, and survive the final
  // write of zero.
  b->reg_write(kR8, 2);
  EXPECT_EQ(b->reg_read(kR5), 0x54u);
  b->reg_write(kR8, 0);
  EXPECT_EQ(b->reg_read(kR5), 0x54u);
  EXPECT_TRUE(b->guest_errors().empty());
}

TEST(BoardRegisters, ResetFailureKnob) {
  auto b = make();
  b->set_reset_fails(true);
  reset_v8(*b);
  EXPECT_NE(b->reg_read(kR5), 0x54u);
  // The failure lasts only as long as the knob: the same board comes up with the next reset.
  b->set_reset_fails(false);
  reset_v8(*b);
  EXPECT_EQ(b->reg_read(kR5), 0x54u);
}

TEST(BoardRegisters, ResetDiscardsWhatThePortsHeld) {
  auto b = make();
  b->send_message(Port::Normal, 0x1A, {1, 1});
  // Waiting for the first byte makes sure that the port holds something when the reset comes, with
  // more of the message behind it.
  ASSERT_TRUE(wait_status(*b, 0x02));
  reset_v8(*b);
  EXPECT_EQ(b->reg_read(kR5), 0x54u);
  EXPECT_EQ(b->pending_to_host(Port::Normal), 0u);
}

// Every process that runs a board appends its guest errors to the log of the
// running test, so that a test also sees those of the tools it starts.
TEST(BoardGuestLog, BoardsOfEveryProcessAppendToTheTestsLog) {
  tez::test::ExpectGuestErrors("register read outside the window");
  EXPECT_EQ(tez::test::LoggedGuestErrors(), "");
  auto b = make();
  b->reg_read(0x50);
  // The child makes a board with another number so that its log line can be told apart. _exit ends
  // it on the spot: returning would run the rest of the test program a second time. Board
  // destructors are skipped too, so the line must already be in the log by then.
  pid_t child = fork();
  if (child == 0) {
    BoardConfig c;
    c.number = 3;
    Board other(c);
    other.reg_read(0x54);
    _exit(0);
  }
  int status = 0;
  // Waiting for the child before reading the log makes sure its line is there, after the parent's.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(tez::test::LoggedGuestErrors(),
            "board 0: register read outside the window (address 0x50, value 0x0)\n"
            "board 3: register read outside the window (address 0x54, value 0x0)\n");
}

TEST(BoardRegisters, OutOfWindowAccessesAreGuestErrors) {
  tez::test::ExpectGuestErrors();
  auto b = make();
  // 0x50 is the first offset past the window, and a read there gives all ones. This read, the
  // misaligned 0x02, the write at 0x54 and the status write make four errors.
  EXPECT_EQ(b->reg_read(0x50), 0xFFFFFFFFu);
  b->reg_read(0x02);
  b->reg_write(0x54, 1);
  b->reg_write(kR5, 0);  // status is read-only
  EXPECT_EQ(b->guest_errors().size(), 4u);
  b->clear_guest_errors();
  EXPECT_TRUE(b->guest_errors().empty());
}

TEST(BoardInterrupts, EnableStatusAndWriteOneToClear) {
  tez::test::ExpectGuestErrors("interrupt enable beyond ten sources");
  auto b = make();
  b->reg_write(kR9, 0xFFFFFFFF);
  // Only the ten low enable bits are kept; the bits above them are reported as a guest error.
  EXPECT_EQ(b->reg_read(kR9), 0x3FFu);
  b->raise_status(0x004);
  EXPECT_EQ(b->reg_read(kR10) & 0x004, 0x004u);
  EXPECT_TRUE(b->irq_asserted());
  b->reg_write(kR10, 0x002);  // another bit: nothing changes
  EXPECT_TRUE(b->irq_asserted());
  b->reg_write(kR10, 0x004);
  EXPECT_EQ(b->reg_read(kR10) & 0x004, 0u);
  EXPECT_FALSE(b->irq_asserted());
}

TEST(BoardInterrupts, LineNeedsTheSourceEnabled) {
  auto b = make();
  b->reg_write(kR9, 0);
  b->raise_status(0x008);
  EXPECT_FALSE(b->irq_asserted());
  EXPECT_EQ(b->reg_read(kR10) & 0x008, 0x008u);  // still pending in status
  // A source that became pending while disabled is not forgotten: enabling it raises the line
  // without a new event.
  b->reg_write(kR9, 0x008);
  EXPECT_TRUE(b->irq_asserted());
}

TEST(BoardInterrupts, HostPortSourceIsLevelLike) {
  auto b = make();
  b->halt_cpu();
  b->reg_write(kR9, 0x001);
  b->reg_write(kR4, 0x02);  // normal port has a byte
  EXPECT_FALSE(b->irq_asserted());
  b->send_to_host(Port::Normal, {0x42});
  EXPECT_TRUE(b->irq_asserted());
  // Acknowledging does not drop it while the byte waits.
  b->reg_write(kR10, 0x001);
  EXPECT_EQ(b->reg_read(kR10) & 1, 1u);
  EXPECT_TRUE(b->irq_asserted());
  // Reading kR1 takes the byte and so removes the cause. Only after that does the acknowledge
  // below hold.
  EXPECT_EQ(b->reg_read(kR1), 0x42u);
  b->reg_write(kR10, 0x001);
  EXPECT_FALSE(b->irq_asserted());
}

TEST(BoardInterrupts, ArmingTheMaskFiresAtOnceAndNotifiesWithoutLocks) {
  auto b = make();
  std::atomic<int> notified{0};
  Board* raw = b.get();
  b->set_irq_notify([&] {
    // The board holds none of its locks here: reading it must not deadlock.
    if (raw->irq_asserted()) notified++;
    raw->reg_read(kR5);
  });
  b->reg_write(kR9, 0x001);
  EXPECT_EQ(notified.load(), 0);
  ASSERT_EQ(b->reg_read(kR5) & 0x04, 0x04u);
  // The condition is already true when the mask is set. The interrupt has to fire now, since no
  // later change of the port would bring it.
  b->reg_write(kR4, 0x04);  // the normal port takes a byte already
  EXPECT_GE(notified.load(), 1);
  EXPECT_TRUE(b->irq_asserted());
  // The port still takes bytes, so the mask must go first; otherwise the acknowledge would leave
  // the source pending.
  b->reg_write(kR4, 0);
  b->reg_write(kR10, 0x001);
  EXPECT_FALSE(b->irq_asserted());
}

TEST(BoardInterrupts, BoardEventsRaiseTheLineWithoutHostAccess) {
  BoardConfig c;
  c.time_scale = 1;
  Board b(c);
  b.halt_cpu();
  b.set_port_byte_rate(200);  // a byte every 5 ms
  std::atomic<int> notified{0};
  b.set_irq_notify([&] { notified++; });
  b.reg_write(kR9, 0x001);
  b.reg_write(kR4, 0x02);
  b.send_to_host(Port::Normal, {1, 2});
  ASSERT_TRUE(b.irq_asserted());
  EXPECT_EQ(b.reg_read(kR1), 1u);
  b.reg_write(kR10, 0x001);
  EXPECT_FALSE(b.irq_asserted());
  int before = notified.load();
  // The second byte arrives on the board's own time; only the notify tells.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // The loop looks only at the counter and touches no register, so the notification must come from
  // the board itself. The deadline keeps a missing one from hanging the test.
  while (notified.load() == before && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_GT(notified.load(), before);
  EXPECT_TRUE(b.irq_asserted());
  EXPECT_EQ(b.reg_read(kR1), 2u);
}

TEST(BoardInterrupts, StatusBitsNotInTheMaskRaiseNothing) {
  auto b = make();
  b->reg_write(kR9, 0x3FF);
  // After a reset-like start the status has 0x04 and 0x10 set, but 0x81 selects neither of them.
  b->reg_write(kR4, 0x80 | 0x01);  // no status bits live there
  EXPECT_FALSE(b->irq_asserted());
}

TEST(BoardLifetime, DestroysCleanlyWhileBusy) {
  for (int i = 0; i < 20; ++i) {
    auto b = make();
    b->set_port_byte_rate(1000);
    // At this rate the queue is likely still draining when the board is destroyed at the end of
    // the round; repeating the round varies the moment.
    b->send_to_host(Port::Debug, std::vector<uint8_t>(100, 1));
    b->reg_write(kR2, 0x5C);
    std::thread host([&] {
      for (int k = 0; k < 50; ++k) b->reg_read(kR5);
    });
    // The thread uses the board, so it must end before the board goes; destroying a thread that
    // was not joined would also terminate the program.
    host.join();
  }
}

}  // namespace
}  // namespace tezsim
