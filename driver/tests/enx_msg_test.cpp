// Mailbox message protocol against the simulated board's scriptable end:
// every message of the table in both directions on both ports, resync on
// the marker, the image alert, the node pool and its tokens.
#include "driver_fixture.h"

using namespace enxtest;
using tezsim::Port;

namespace {

// Gives each opcode its own run of bytes, such as 0xC5 0xC6 for opcode 0x25 with two bytes. For
// opcodes below 0x2E and lengths up to 8 the bytes lie between 0xA0 and 0xD4, so none of them can
// be mistaken for the 0x5C marker.
std::vector<uint8_t> payload_for(const OpEntry& s) {
  std::vector<uint8_t> p;
  for (int i = 0; i < s.len; i++) p.push_back(static_cast<uint8_t>(0xA0 + s.op + i));
  return p;
}

// What differs between the two ports, so that one test body can run on both.
struct PortCase {
  const char* name;
  Port port;
  // Bit in a table entry's mask that lets the board send the opcode to the host on this port.
  // snd_bit is the same for the other direction.
  uint8_t rcv_bit;
  uint8_t snd_bit;
  unsigned long snd_code;
  // Fetches a received response (odd opcode). req_code fetches a received command (even opcode).
  unsigned long rsp_code;
  unsigned long req_code;
  // What DEVIOCTL_MSG_GET answers when a response waits on this port. req_type is its answer for a
  // command.
  int rsp_type;
  int req_type;
};

const PortCase kPorts[] = {
    {"Normal", Port::Normal, 0x02, 0x04, DEVIOCTL_SND_VCPXI_VCX_CMD, DEVIOCTL_RCV_VCPXI_VCX_RSP,
     DEVIOCTL_DEQ_VCX_RCV_CMD, MSG_VCX_RESPONSE, MSG_VCX_COMMAND},
    {"Debug", Port::Debug, 0x20, 0x40, DEVIOCTL_SND_VCPXI_DBG_CMD, DEVIOCTL_RCV_VCPXI_DBG_RSP,
     DEVIOCTL_DEQ_DBG_RCV_CMD, MSG_DBG_RESPONSE, MSG_DBG_COMMAND},
};

void PrintTo(const PortCase& c, std::ostream* os) { *os << c.name; }

class PortTest : public MessageTest, public ::testing::WithParamInterface<PortCase> {};

TEST_P(PortTest, EveryBoardMessageOfThePortArrivesWithItsPayload) {
  const PortCase& pc = GetParam();
  int seen = 0;
  for (const OpEntry& s : op_table()) {
    if (!(s.mask & pc.rcv_bit)) continue;
    std::vector<uint8_t> pl = payload_for(s);
    board_->send_message(pc.port, s.op, pl);
    // The low bit of the opcode tells the kinds apart: 0x21 is a response, 0x1A a command. It
    // selects both the expected message type and the ioctl that fetches the record.
    bool response = s.op & 1;
    ASSERT_EQ(wait_msg(), response ? pc.rsp_type : pc.req_type) << std::hex << int(s.op);
    VcpxiMessage m{};
    ASSERT_EQ(ioc(fd_, response ? pc.rsp_code : pc.req_code, &m), 0);
    ASSERT_NE(m.handle, 0u);
    // The token fits in 32 bits although the field is wider.
    EXPECT_EQ(m.handle >> 32, 0u);
    EXPECT_EQ(m.opcode, s.op);
    EXPECT_EQ(m.length, s.len);
    EXPECT_EQ(std::vector<uint8_t>(m.payload, m.payload + s.len), pl) << std::hex << int(s.op);
    // The node goes back at once, because the pool of 20 would otherwise run short as the loop
    // goes through the table.
    EXPECT_EQ(ioc(fd_, DEVIOCTL_FREE_VCPXI, &m), 0);
    seen++;
  }
  // Without a lower limit the test would pass with a mask bit that matches no entry and a loop
  // that checks nothing.
  EXPECT_GE(seen, 5);
  EXPECT_EQ(iocv(fd_, DEVIOCTL_MSG_GET, 0), 0);
  // 14 is the full pool of 20 nodes less the reserve of six that the alloc command does not hand
  // out.
  EXPECT_EQ(allocatable(), 14);
}

TEST_P(PortTest, EveryHostMessageOfThePortGoesOutWithItsTableLength) {
  const PortCase& pc = GetParam();
  // Bytes on the wire so far. The board's record of sent bytes grows over the whole loop, so the
  // total and the full byte sequence are compared each time, not the last message alone.
  size_t expected = 0;
  std::vector<uint8_t> all;
  for (const OpEntry& s : op_table()) {
    if (!(s.mask & pc.snd_bit)) continue;
    VcpxiMessage m = alloc();
    ASSERT_NE(m.handle, 0u);
    m.opcode = s.op;
    m.length = 99;  // the table decides the length, not the caller
    std::vector<uint8_t> pl = payload_for(s);
    // The filler would show up in the comparison if the driver sent more bytes than the table
    // length.
    memset(m.payload, 0xEE, sizeof m.payload);
    if (!pl.empty()) memcpy(m.payload, pl.data(), pl.size());
    ASSERT_EQ(ioc(fd_, pc.snd_code, &m), 0) << std::hex << int(s.op);
    // On the wire a message is the marker 0x5C, the opcode and then the payload, so one with a
    // single payload byte takes three bytes.
    all.push_back(0x5C);
    all.push_back(s.op);
    all.insert(all.end(), pl.begin(), pl.end());
    expected += 2 + s.len;
    auto sent = board_->wait_host_sent(pc.port, expected, 3.0);
    ASSERT_EQ(sent, all) << std::hex << int(s.op);
  }
  enx_progress_t p{};
  p.q.port = pc.port == Port::Normal ? 0 : 1;
  p.q.dir = 0;
  ASSERT_EQ(ioc(fd_, DEVIOCTL_PROGRESS, &p), 0);
  // The progress counter includes the marker and the opcode, not the payload alone.
  EXPECT_EQ(p.count, expected);
  // Sent nodes return to the pool by themselves.
  EXPECT_TRUE(wait_until([&] { return allocatable() == 14; }));
}

INSTANTIATE_TEST_SUITE_P(BothPorts, PortTest, ::testing::ValuesIn(kPorts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MessageTest, StrayByteIsReportedAndTheNextMarkerResynchronises) {
  testing::internal::CaptureStderr();
  board_->send_to_host(Port::Normal, {0x33});
  board_->send_message(Port::Normal, 0x21, {0x07});
  // The wait belongs inside the capture. The stray byte comes before the message, so once the
  // message is here the report about the byte has been printed.
  int type = wait_msg();
  std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(type, MSG_VCX_RESPONSE);
  EXPECT_NE(err.find("ENX: TEZ: PortRcv bad state"), std::string::npos) << err;
  VcpxiMessage m{};
  ASSERT_EQ(ioc(fd_, DEVIOCTL_RCV_VCPXI_VCX_RSP, &m), 0);
  EXPECT_EQ(m.opcode, 0x21u);
  EXPECT_EQ(m.payload[0], 0x07);
}

TEST_F(MessageTest, OpcodeNotAllowedOnThePortIsSkipped) {
  // 0x0C travels only toward the board; 0x5C 0x0C is dropped, then a good one.
  board_->send_to_host(Port::Normal, {0x5C, 0x0C});
  board_->send_message(Port::Normal, 0x23, {0x01});
  // 0x0C is even and would have shown up as a command, so a response as the first message means
  // that it was not queued.
  ASSERT_EQ(wait_msg(), MSG_VCX_RESPONSE);
  VcpxiMessage m{};
  ASSERT_EQ(ioc(fd_, DEVIOCTL_RCV_VCPXI_VCX_RSP, &m), 0);
  EXPECT_EQ(m.opcode, 0x23u);
}

TEST_F(MessageTest, ImageAlertIsCountedAndNeverQueued) {
  board_->send_alert(Port::Normal, 0x80, 0x1A);
  // An ordinary message sent after the alert serves as a fence: when it has arrived, the driver is
  // done with the alert, and the checks for its absence mean something.
  board_->send_message(Port::Normal, 0x21, {0x05});
  ASSERT_EQ(wait_msg(), MSG_VCX_RESPONSE);
  EXPECT_EQ(iocv(fd_, DEVIOCTL_MSG_GET, 0), 0);
  VcpxiMessage m{};
  ASSERT_EQ(ioc(fd_, DEVIOCTL_DEQ_VCX_RCV_CMD, &m), 0);
  // An empty queue is no error: the ioctl succeeds and a handle of 0 says that there was nothing
  // to fetch.
  EXPECT_EQ(m.handle, 0u);
  ASSERT_EQ(ioc(fd_, DEVIOCTL_RCV_VCPXI_VCX_RSP, &m), 0);
  EXPECT_EQ(m.opcode, 0x21u);
  EXPECT_EQ(ioc(fd_, DEVIOCTL_FREE_VCPXI, &m), 0);
  EXPECT_EQ(allocatable(), 14);
}

// The node polls readable while the message list holds a message: a poll
// with no limit ends when the board's message arrives, and the consumed
// image alert leaves nothing to read.
TEST_F(MessageTest, NodePollsReadableWhileAMessageWaits) {
  struct pollfd p = {fd_, POLLIN, 0};
  EXPECT_EQ(dn_poll(&p, 1, 0), 0);
  board_->send_alert(Port::Normal, 0x80, 0x1A);
  // The delay lets the poll below begin waiting first, so that the arrival has to wake it.
  std::thread sender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    board_->send_message(Port::Normal, 0x21, {0x05});
  });
  EXPECT_EQ(dn_poll(&p, 1, -1), 1);
  EXPECT_EQ(p.revents, POLLIN);
  sender.join();
  EXPECT_EQ(iocv(fd_, DEVIOCTL_MSG_GET, 0), MSG_VCX_RESPONSE);
  // MSG_GET took the entry off the message list, and that alone ends the readable state. The
  // response itself is still queued and is fetched only afterwards.
  EXPECT_EQ(dn_poll(&p, 1, 0), 0);
  VcpxiMessage m{};
  ASSERT_EQ(ioc(fd_, DEVIOCTL_RCV_VCPXI_VCX_RSP, &m), 0);
  EXPECT_EQ(ioc(fd_, DEVIOCTL_FREE_VCPXI, &m), 0);
}

TEST_F(MessageTest, OtherAlertNeedsElevenFreeNodes) {
  std::vector<VcpxiMessage> held;
  for (int i = 0; i < 9; i++) held.push_back(alloc());  // 11 free
  board_->send_alert(Port::Normal, 0x01, 0x01);
  ASSERT_EQ(wait_msg(), MSG_VCX_COMMAND);  // now 10 free
  // With 10 nodes free this alert is dropped. The response sent after it still gets a node, so the
  // limit applies to alerts and not to ordinary messages.
  board_->send_alert(Port::Normal, 0x60, 0x60);
  board_->send_message(Port::Normal, 0x21, {0x00});
  ASSERT_EQ(wait_msg(), MSG_VCX_RESPONSE);
  EXPECT_EQ(iocv(fd_, DEVIOCTL_MSG_GET, 0), 0);
  VcpxiMessage m{};
  ASSERT_EQ(ioc(fd_, DEVIOCTL_DEQ_VCX_RCV_CMD, &m), 0);
  EXPECT_EQ(m.opcode, 0x1Au);
  EXPECT_EQ(m.payload[0], 0x01);
  held.push_back(m);
  ASSERT_EQ(ioc(fd_, DEVIOCTL_DEQ_VCX_RCV_CMD, &m), 0);
  EXPECT_EQ(m.handle, 0u);
  ASSERT_EQ(ioc(fd_, DEVIOCTL_RCV_VCPXI_VCX_RSP, &m), 0);
  held.push_back(m);
  // Nine allocated nodes, the first alert and the response make eleven records to give back. One
  // left out would lower the count checked next.
  for (auto& h : held) EXPECT_EQ(ioc(fd_, DEVIOCTL_FREE_VCPXI, &h), 0);
  EXPECT_EQ(allocatable(), 14);
}

TEST_F(MessageTest, AllocKeepsAReserveOfSixNodes) {
  std::vector<VcpxiMessage> held;
  for (int i = 0; i < 14; i++) {
    VcpxiMessage m = alloc();
    ASSERT_NE(m.handle, 0u) << i;
    held.push_back(m);
  }
  // Six nodes are still free at this point, and the command refuses all the same. The refusal is a
  // record of zeros.
  VcpxiMessage none = alloc();
  EXPECT_EQ(none.handle, 0u);
  VcpxiMessage zero{};
  EXPECT_EQ(memcmp(&none, &zero, sizeof zero), 0);
  for (auto& h : held) EXPECT_EQ(ioc(fd_, DEVIOCTL_FREE_VCPXI, &h), 0);
}

TEST_F(MessageTest, ReturnedRecordsAreCheckedAgainstTheOwnerState) {
  VcpxiMessage bogus{};
  bogus.handle = 0;
  EXPECT_EQ(ioc(fd_, DEVIOCTL_FREE_VCPXI, &bogus), -EFAULT);
  bogus.handle = 0xDEADBEEF;
  EXPECT_EQ(ioc(fd_, DEVIOCTL_FREE_VCPXI, &bogus), -EFAULT);
  // The address of a readable record is refused like any other number, so the driver must look the
  // token up and not follow it as a pointer.
  bogus.handle = reinterpret_cast<uintptr_t>(&bogus);
  EXPECT_EQ(ioc(fd_, DEVIOCTL_SND_VCPXI_VCX_CMD, &bogus), -EFAULT);
  EXPECT_EQ(ioc(fd_, DEVIOCTL_FREE_VCPXI_ISR, &bogus), -EFAULT);
  EXPECT_EQ(ioc(fd_, DEVIOCTL_ENQ_VCXRCVRSP, &bogus), -EFAULT);

  // Freed twice: the second return names a free node.
  VcpxiMessage m = alloc();
  ASSERT_NE(m.handle, 0u);
  EXPECT_EQ(ioc(fd_, DEVIOCTL_FREE_VCPXI, &m), 0);
  // The test asks only for some error here, not for a certain code.
  EXPECT_NE(ioc(fd_, DEVIOCTL_FREE_VCPXI, &m), 0);
  EXPECT_NE(ioc(fd_, DEVIOCTL_SND_VCPXI_VCX_CMD, &m), 0);

  // A queued node cannot be freed or queued again.
  VcpxiMessage q = alloc();
  q.opcode = 0x21;
  q.length = 1;
  // Queueing takes the node from the caller. From here on the token in q gives no right to it,
  // until the node is fetched again under a new token.
  ASSERT_EQ(ioc(fd_, DEVIOCTL_ENQ_VCXRCVRSP, &q), 0);
  EXPECT_EQ(ioc(fd_, DEVIOCTL_FREE_VCPXI, &q), -EINVAL);
  EXPECT_EQ(ioc(fd_, DEVIOCTL_ENQ_VCXRCVRSP, &q), -EINVAL);
  VcpxiMessage back{};
  ASSERT_EQ(ioc(fd_, DEVIOCTL_RCV_VCPXI_VCX_RSP, &back), 0);
  EXPECT_EQ(back.opcode, 0x21u);
  // The old token of the node no longer names it: each lending gets a new one.
  EXPECT_NE(back.handle, q.handle);
  // The node is lent out again at this moment, as back. Accepting the old token would free it
  // under its new holder.
  EXPECT_NE(ioc(fd_, DEVIOCTL_FREE_VCPXI, &q), 0);
  EXPECT_EQ(ioc(fd_, DEVIOCTL_FREE_VCPXI, &back), 0);
  EXPECT_EQ(allocatable(), 14);
}

TEST_F(MessageTest, TokensFromBeforeARestartAreRefused) {
  VcpxiMessage m = alloc();
  ASSERT_NE(m.handle, 0u);
  ASSERT_EQ(iocv(fd_, DEVIOCTL_TERM_VCP_ISR, 0), 0);
  ASSERT_EQ(iocv(fd_, DEVIOCTL_INIT_VCP_ISR, 0), 0);
  EXPECT_EQ(ioc(fd_, DEVIOCTL_FREE_VCPXI, &m), -EFAULT);
  // The node held in m was not given back, yet all 14 can be allocated, so the restart rebuilds
  // the pool and does not wait for lent nodes.
  EXPECT_EQ(allocatable(), 14);
}

TEST_F(MessageTest, SendRefusesOpcodesTheTableDoesNotLetOut) {
  struct Bad {
    unsigned long code;
    uint32_t op;
  };
  const Bad bad[] = {
      {DEVIOCTL_SND_VCPXI_VCX_CMD, 0x2E},  // past the table
      {DEVIOCTL_SND_VCPXI_VCX_CMD, 0xFFFFFFFF},
      {DEVIOCTL_SND_VCPXI_VCX_CMD, 0x03},  // unused
      {DEVIOCTL_SND_VCPXI_VCX_CMD, 0x01},  // received only
      {DEVIOCTL_SND_VCPXI_VCX_CMD, 0x18},  // debug port only
      {DEVIOCTL_SND_VCPXI_DBG_CMD, 0x0C},  // normal port only
  };
  // A new node for each case, and it is freed again after the refusal, so a failure in one case
  // does not reach the next.
  for (const Bad& b : bad) {
    VcpxiMessage m = alloc();
    ASSERT_NE(m.handle, 0u);
    m.opcode = b.op;
    EXPECT_EQ(ioc(fd_, b.code, &m), -EINVAL) << std::hex << b.op;
    // The node stays with the caller.
    EXPECT_EQ(ioc(fd_, DEVIOCTL_FREE_VCPXI, &m), 0);
  }
  EXPECT_TRUE(board_->host_sent(Port::Normal).empty());
  VcpxiMessage e = alloc();
  e.opcode = 0x21;
  // First a known opcode with a length that is too large, then a good length with an opcode past
  // the table, so each refusal has one cause. The free at the end shows that both left the node
  // with the caller.
  e.length = 9;
  EXPECT_EQ(ioc(fd_, DEVIOCTL_ENQ_VCXRCVRSP, &e), -EINVAL);
  e.length = 1;
  e.opcode = 0x2E;
  EXPECT_EQ(ioc(fd_, DEVIOCTL_ENQ_VCXRCVRSP, &e), -EINVAL);
  EXPECT_EQ(ioc(fd_, DEVIOCTL_FREE_VCPXI, &e), 0);
}

TEST_F(MessageTest, TableWithAnOverlongUsedEntryIsRefusedAndTheOldOneStays) {
  auto table = cmd_table();
  // The table is indexed by opcode, and this entry normally has length 1. A length of 9 is more
  // than a message may carry.
  table[0x21].length = 9;
  EXPECT_EQ(ioc(fd_, DEVIOCTL_ISR_DLL_INIT, table.data()), -EINVAL);
  // Had the refused table taken effect even in part, the driver would wait for nine payload bytes
  // and this one-byte message would not complete.
  board_->send_message(Port::Normal, 0x21, {0x42});
  ASSERT_EQ(wait_msg(), MSG_VCX_RESPONSE);
  VcpxiMessage m{};
  ASSERT_EQ(ioc(fd_, DEVIOCTL_RCV_VCPXI_VCX_RSP, &m), 0);
  EXPECT_EQ(m.length, 1u);
  EXPECT_EQ(m.payload[0], 0x42);
}

TEST_F(MessageTest, FailedCopyOutDoesNotLoseTheNode) {
  tezkern::inject_copy_fault(1);
  VcpxiMessage m{};
  EXPECT_EQ(ioc(fd_, DEVIOCTL_ALLOC_VCPXI, &m), -EFAULT);
  // The node had been taken from the pool before the copy failed, so a full count shows that it
  // was put back.
  EXPECT_EQ(allocatable(), 14);
  board_->send_message(Port::Normal, 0x21, {0x11});
  ASSERT_EQ(wait_msg(), MSG_VCX_RESPONSE);
  tezkern::inject_copy_fault(1);
  EXPECT_EQ(ioc(fd_, DEVIOCTL_RCV_VCPXI_VCX_RSP, &m), -EFAULT);
  // The message stayed in the queue through the failed copy, and the second call gets the same one
  // with its payload.
  ASSERT_EQ(ioc(fd_, DEVIOCTL_RCV_VCPXI_VCX_RSP, &m), 0);
  EXPECT_EQ(m.payload[0], 0x11);
  EXPECT_EQ(ioc(fd_, DEVIOCTL_FREE_VCPXI, &m), 0);
}

TEST_F(MessageTest, RetWithoutPayloadCompletesWithItsOpcode) {
  VcpxiMessage m = alloc();
  // A debug port opcode whose table length is 0, so the message is finished after the marker and
  // the opcode, two bytes in all.
  m.opcode = 0x18;
  ASSERT_EQ(ioc(fd_, DEVIOCTL_SND_VCPXI_DBG_CMD, &m), 0);
  auto sent = board_->wait_host_sent(Port::Debug, 2, 3.0);
  EXPECT_EQ(sent, (std::vector<uint8_t>{0x5C, 0x18}));
}

TEST_F(MessageTest, BoardInterruptRunsOnTheInterruptThread) {
  uint64_t calls = tezkern::interrupt_calls(0);
  board_->send_message(Port::Normal, 0x25, {0x00, 0x10});
  ASSERT_EQ(wait_msg(), MSG_VCX_RESPONSE);
  EXPECT_GT(tezkern::interrupt_calls(0), calls);
  enx_progress_t p{};
  p.q.port = 0;
  p.q.dir = 1;
  ASSERT_EQ(ioc(fd_, DEVIOCTL_PROGRESS, &p), 0);
  // Direction 1 counts received bytes: the marker, opcode 0x25 and two payload bytes make 4.
  EXPECT_EQ(p.count, 4u);
}

}  // namespace

namespace {

TEST_F(MessageTest, EnablingTheHostPortWithAByteWaitingInterruptsAtOnce) {
  // The fixture leaves the message service running, so it is stopped first. The message then
  // arrives with the interrupt source off.
  ASSERT_EQ(iocv(fd_, DEVIOCTL_TERM_VCP_ISR, 0), 0);
  uint64_t calls = tezkern::interrupt_calls(0);
  board_->send_message(Port::Normal, 0x23, {0x09});
  ASSERT_TRUE(wait_until([&] { return board_->pending_to_host(Port::Normal) <= 3; }));
  // Gives a wrongly raised interrupt time to show up before the call count is compared.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(tezkern::interrupt_calls(0), calls);  // source off: no handler call
  EXPECT_EQ(iocv(fd_, DEVIOCTL_MSG_GET, 0), 0);
  // Nothing more is sent after this point, so the message can only arrive if enabling the source
  // takes notice of the byte that is already waiting.
  ASSERT_EQ(iocv(fd_, DEVIOCTL_INIT_VCP_ISR, 0), 0);
  ASSERT_EQ(wait_msg(), MSG_VCX_RESPONSE);
  EXPECT_GT(tezkern::interrupt_calls(0), calls);
  EXPECT_EQ(iocv(fd_, DEVIOCTL_DISABLE_INTR, 0), 1);
  EXPECT_EQ(iocv(fd_, DEVIOCTL_DISABLE_INTR, 0), 0);
}

}  // namespace

namespace {

// The message dump switch (DEVIOCTL_DEBUG_QUEUE) belongs to its board: it
// does not dump the other board's messages, the other board's reset does
// not turn it off, and the board's own reset does.
class DumpSwitchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<tezsim::BoardConfig> cfg(2);
    for (int b : {0, 1}) {
      cfg[b].number = b;
      cfg[b].time_scale = tezkern::time_scale();
    }
    ASSERT_EQ(tezkern::boot(cfg), 0);
    for (int b : {0, 1}) {
      fd_[b] = dn_open(("/dev/tez" + std::to_string(b)).c_str(), O_RDWR);
      ASSERT_GE(fd_[b], 0) << strerror(errno);
      board_[b] = tezsim::as_board(tezkern::hardware(b));
      ASSERT_NE(board_[b], nullptr);
    }
  }
  void TearDown() override {
    // The debug value belongs to the whole module, so clearing it through one board is enough. A
    // level left set would make later tests print.
    if (fd_[0] >= 0) iocv(fd_[0], DEVIOCTL_DEBUG_LEVEL, 0);
    for (int fd : fd_) {
      // Descriptors start at -1, so a set-up that stopped halfway closes only what it opened. The
      // boards are shut down after that.
      if (fd >= 0) dn_close(fd);
    }
    tezkern::shutdown();
  }

  // The message service as the library starts it, the board's own
  // software halted so that only the test speaks on its ports.
  void start_service(int b) {
    board_[b]->halt_cpu();
    auto table = cmd_table();
    ASSERT_EQ(ioc(fd_[b], DEVIOCTL_ISR_DLL_INIT, table.data()), 0);
    // Stopping before starting gives a full restart whether or not the service was running, and
    // MSG_INIT comes last.
    ASSERT_EQ(iocv(fd_[b], DEVIOCTL_TERM_VCP_ISR, 0), 0);
    ASSERT_EQ(iocv(fd_[b], DEVIOCTL_INIT_VCP_ISR, 0), 0);
    ASSERT_EQ(iocv(fd_[b], DEVIOCTL_MSG_INIT, 0), 0);
  }

  // What the driver prints while board b hands it one response.
  std::string output_of_one_message(int b) {
    testing::internal::CaptureStderr();
    board_[b]->send_message(Port::Normal, 0x01, {0x11});
    int type = 0;
    // On a time-out type stays 0 and the check after the capture reports it, so the result of the
    // wait itself is not needed.
    wait_until([&] {
      type = iocv(fd_[b], DEVIOCTL_MSG_GET, 0);
      return type != 0;
    });
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(type, MSG_VCX_RESPONSE) << b;
    VcpxiMessage m{};
    EXPECT_EQ(ioc(fd_[b], DEVIOCTL_RCV_VCPXI_VCX_RSP, &m), 0);
    EXPECT_EQ(ioc(fd_[b], DEVIOCTL_FREE_VCPXI, &m), 0);
    return out;
  }

  tez::test::ScopedTestEnv env_;
  int fd_[2] = {-1, -1};
  tezsim::Board* board_[2] = {nullptr, nullptr};
};

TEST_F(DumpSwitchTest, IsTheBoardsOwn) {
  ASSERT_EQ(iocv(fd_[0], DEVIOCTL_DEBUG_LEVEL, 1), 0);  // module-wide: trace mask 0x1
  ASSERT_EQ(iocv(fd_[0], DEVIOCTL_DEBUG_QUEUE, 1), 0);
  // Resets the other board after the switch was set on board 0. The dump expected from board 0
  // below shows that its switch survived.
  ASSERT_EQ(iocv(fd_[1], DEVIOCTL_RESET, 0), 0);
  start_service(0);
  start_service(1);
  const std::string dumped = output_of_one_message(0);
  EXPECT_NE(dumped.find(" VCX E PortRcv: 1\n"), std::string::npos) << dumped;
  EXPECT_NE(dumped.find("READ_BYTE_RESPONSE data: 11\n"), std::string::npos) << dumped;
  const std::string other = output_of_one_message(1);
  // The debug value applies to this board too, so the missing dump is due to the switch alone.
  EXPECT_EQ(other.find("PortRcv"), std::string::npos) << other;

  ASSERT_EQ(iocv(fd_[0], DEVIOCTL_RESET, 0), 0);
  // The service is started again after the reset, so that the message gets through and only the
  // dump is missing.
  start_service(0);
  const std::string after_reset = output_of_one_message(0);
  EXPECT_EQ(after_reset.find("PortRcv"), std::string::npos) << after_reset;
}

}  // namespace
