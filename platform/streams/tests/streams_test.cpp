// STREAMS requests on emulated and real descriptors, and SIGPOLL delivery.
#include "tez_stropts.h"
#include "tez_signal_guard.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Written by the handler and read by the test body, hence volatile sig_atomic_t. SetUp sets it
// back to 0, so the counts in a test start from its own signals.
volatile sig_atomic_t g_polls = 0;
void on_poll(int) { g_polls = g_polls + 1; }

// Installs a counting SIGPOLL handler for the length of one test and puts the previous action back
// afterwards, so that other tests don't inherit the handler.
class SigpollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_poll;
    sigemptyset(&sa.sa_mask);
    // The previous action is saved in old_, the only record TearDown has to restore from.
    ASSERT_EQ(sigaction(SIGPOLL, &sa, &old_), 0);
    g_polls = 0;
  }
  void TearDown() override { sigaction(SIGPOLL, &old_, nullptr); }

  // SIGIO from the kernel arrives asynchronously.
  static bool wait_polls(int n) {
    // Gives up after 2000 sleeps of 1 ms, about two seconds, and returns early once the count is
    // reached.
    for (int i = 0; i < 2000 && g_polls < n; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // More signals than asked for also count as success, as the kernel may raise several for one
    // event.
    return g_polls >= n;
  }
  struct sigaction old_;
};

// Holds the arguments of the latest call to record_handler and the number of calls so far. The
// starting values differ from what the tests expect to find after a call.
struct Seen {
  int fd = -1;
  int request = 0;
  void* arg = nullptr;
  int calls = 0;
};

// Stands in for an emulated device: ctx is the Seen object given to str_register. FIONREAD stores
// 140 and returns 1, a result distinct from the 0 a real socket gives, so a test can tell who
// answered. Other requests fail with ENOTTY.
int record_handler(void* ctx, int fd, int request, void* arg) {
  Seen* s = static_cast<Seen*>(ctx);
  s->fd = fd;
  s->request = request;
  s->arg = arg;
  s->calls++;
  if (request == FIONREAD) {
    *static_cast<int*>(arg) = 140;
    return 1;
  }
  errno = ENOTTY;
  return -1;
}

// Far above the numbers the kernel gives to real descriptors, which are handed out lowest first,
// so it does not collide with an open one.
constexpr int kEmulatedFd = 0x20697400;

TEST(StreamsValues, PlatformRequestValues) {
  EXPECT_EQ(I_NREAD, 0x5301);
  EXPECT_EQ(I_FLUSH, 0x5305);
  EXPECT_EQ(I_SETSIG, 0x5309);
  EXPECT_EQ(static_cast<unsigned>(FIONREAD), 0x4004667Fu);
  EXPECT_EQ(S_INPUT, 1);
  EXPECT_EQ(S_OUTPUT, 4);
  EXPECT_EQ(S_MSG, 8);
  EXPECT_EQ(SIGPOLL, SIGIO);
  // Our own requests differ from each other and from the platform's.
  const int ours[] = {I_SRDOPT, I_GRDOPT, I_GETSIG};
  for (int a : ours) {
    EXPECT_NE(a, I_NREAD);
    EXPECT_NE(a, I_FLUSH);
    EXPECT_NE(a, I_SETSIG);
    EXPECT_NE(a, 0x541B);
  }
}

// Follows one descriptor through its whole life: no mask, a mask, a replaced mask, a cleared mask,
// unregistered. str_sigpoll returns 1 when it raised the signal, 0 when the mask did not ask for
// the event and -1 for an unknown descriptor. The count is read straight after each call, so the
// signal must have arrived by the time the call returns.
TEST_F(SigpollTest, EmulatedDescriptorSignalsOnlyForAskedEvents) {
  Seen seen;
  ASSERT_EQ(str_register(kEmulatedFd, record_handler, &seen), 0);
  EXPECT_EQ(str_sigpoll(kEmulatedFd, S_INPUT), 0) << "no mask yet";
  EXPECT_EQ(g_polls, 0);

  ASSERT_EQ(str_ioctl(kEmulatedFd, I_SETSIG, S_INPUT | S_MSG), 0);
  EXPECT_EQ(seen.calls, 0) << "I_SETSIG is kept by the streams layer";
  EXPECT_EQ(str_sigmask(kEmulatedFd), S_INPUT | S_MSG);
  int mask = 0;
  EXPECT_EQ(str_ioctl(kEmulatedFd, I_GETSIG, &mask), 0);
  EXPECT_EQ(mask, S_INPUT | S_MSG);

  EXPECT_EQ(str_sigpoll(kEmulatedFd, S_OUTPUT), 0);
  EXPECT_EQ(g_polls, 0);
  EXPECT_EQ(str_sigpoll(kEmulatedFd, S_INPUT), 1);
  EXPECT_EQ(g_polls, 1);
  // One common bit is enough: the mask is 1|8 = 9, the events are 8|4 = 12, and 9 & 12 leaves 8.
  // However many bits match, one signal is raised.
  EXPECT_EQ(str_sigpoll(kEmulatedFd, S_MSG | S_OUTPUT), 1);
  EXPECT_EQ(g_polls, 2);

  // Bits not given are switched off.
  ASSERT_EQ(str_ioctl(kEmulatedFd, I_SETSIG, S_OUTPUT), 0);
  EXPECT_EQ(str_sigpoll(kEmulatedFd, S_INPUT), 0);
  EXPECT_EQ(str_sigpoll(kEmulatedFd, S_OUTPUT), 1);
  EXPECT_EQ(g_polls, 3);
  // A mask of 0 ends the request for signals altogether, so I_GETSIG then fails with EINVAL
  // instead of reporting 0.
  ASSERT_EQ(str_ioctl(kEmulatedFd, I_SETSIG, 0), 0);
  EXPECT_EQ(str_sigpoll(kEmulatedFd, S_ALL_EVENTS), 0);
  EXPECT_EQ(str_ioctl(kEmulatedFd, I_GETSIG, &mask), -1);
  EXPECT_EQ(errno, EINVAL);

  EXPECT_EQ(str_ioctl(kEmulatedFd, I_SETSIG, 0x10000), -1) << "unknown event bits";
  EXPECT_EQ(errno, EINVAL);

  // Unregistering drops the descriptor itself, so str_sigpoll now fails with ENOENT, where an
  // empty mask only gave 0.
  ASSERT_EQ(str_unregister(kEmulatedFd), 0);
  EXPECT_EQ(str_sigpoll(kEmulatedFd, S_INPUT), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(str_unregister(kEmulatedFd), -1);
}

TEST(Streams, EmulatedDescriptorGetsOtherRequests) {
  Seen seen;
  ASSERT_EQ(str_register(kEmulatedFd + 1, record_handler, &seen), 0);
  int n = 0;
  // The handler's own return value comes back to the caller unchanged, here 1.
  EXPECT_EQ(str_ioctl(kEmulatedFd + 1, FIONREAD, &n), 1);
  EXPECT_EQ(n, 140);
  EXPECT_EQ(seen.fd, kEmulatedFd + 1);
  EXPECT_EQ(seen.request, FIONREAD);
  EXPECT_EQ(seen.arg, &n);
  // This request carries an integer in the argument, not an address. The handler receives it as a
  // pointer value, which is why the check below casts it back. Its errno must also reach the
  // caller.
  EXPECT_EQ(str_ioctl(kEmulatedFd + 1, I_FLUSH, FLUSHRW), -1);
  EXPECT_EQ(errno, ENOTTY);
  EXPECT_EQ(seen.request, I_FLUSH);
  EXPECT_EQ(reinterpret_cast<intptr_t>(seen.arg), FLUSHRW);
  // Registering this number again without a handler fails and leaves the first registration in
  // place, as the unregister below still succeeds.
  EXPECT_EQ(str_register(kEmulatedFd + 1, nullptr, nullptr), -1);
  EXPECT_EQ(str_unregister(kEmulatedFd + 1), 0);
}

TEST_F(SigpollTest, SigsendToOwnProcess) {
  EXPECT_EQ(sigsend(P_PID, getpid(), SIGPOLL), 0);
  EXPECT_EQ(g_polls, 1);
  // An id of 0 with P_PID means the calling process, so this too reaches our own handler.
  EXPECT_EQ(sigsend(P_PID, 0, SIGPOLL), 0);
  EXPECT_EQ(g_polls, 2);
  EXPECT_EQ(str_raise_sigpoll(), 0);
  EXPECT_EQ(g_polls, 3);
  EXPECT_EQ(sigsend(P_ALL, 0, SIGPOLL), -1);
  EXPECT_EQ(errno, EINVAL);
}

// A signal sent to the thread while a guard is alive waits for the guard
// to go, and comes in then; nested guards let it in only when the outer one
// goes.
TEST_F(SigpollTest, SignalGuardHoldsOffSigpollUntilItGoes) {
  {
    tezstreams::SignalGuard outer;
    {
      tezstreams::SignalGuard inner;
      // The signal is blocked here, so it stays pending. When the inner guard goes it must put
      // back the mask it found, which still blocks SIGPOLL, rather than simply unblock the signal.
      ASSERT_EQ(pthread_kill(pthread_self(), SIGPOLL), 0);
    }
    sigset_t now;
    // With a null new set the call changes nothing and only reads the current mask.
    ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &now), 0);
    EXPECT_EQ(sigismember(&now, SIGPOLL), 1);
    EXPECT_EQ(sigismember(&now, SIGINT), 1);
    EXPECT_EQ(sigismember(&now, SIGALRM), 1);
    EXPECT_EQ(g_polls, 0);
  }
  // The pending signal is delivered as the outer guard restores the mask, so no waiting is needed
  // before the count is read.
  EXPECT_EQ(g_polls, 1);
  sigset_t after;
  ASSERT_EQ(pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
  EXPECT_EQ(sigismember(&after, SIGPOLL), 0);
}

// A sender and a bound receiver on the loopback interface. Datagrams keep their boundaries, which
// lets the tests tell the size of the next message from the total waiting.
class UdpPair : public ::testing::Test {
 protected:
  void SetUp() override {
    rx_ = socket(AF_INET, SOCK_DGRAM, 0);
    tx_ = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(rx_, 0);
    ASSERT_GE(tx_, 0);
    // The port stays 0, so the kernel picks a free one, and getsockname below fetches it into
    // addr_ for send_bytes to use.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(rx_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof addr_;
    ASSERT_EQ(getsockname(rx_, reinterpret_cast<sockaddr*>(&addr_), &len), 0);
  }
  void TearDown() override {
    close(rx_);
    close(tx_);
  }
  // A failed ASSERT here leaves only this helper; the calling test goes on.
  void send_bytes(size_t n) {
    std::string s(n, 'x');
    ASSERT_EQ(sendto(tx_, s.data(), n, 0, reinterpret_cast<sockaddr*>(&addr_), sizeof addr_),
              static_cast<ssize_t>(n));
  }
  int rx_ = -1, tx_ = -1;
  sockaddr_in addr_{};
};

TEST_F(UdpPair, FionreadAndNreadOnSocket) {
  int n = -1;
  EXPECT_EQ(str_ioctl(rx_, FIONREAD, &n), 0);
  EXPECT_EQ(n, 0);
  // I_NREAD reports through both channels: the return value says whether a message waits, and n
  // receives the size of the first one.
  EXPECT_EQ(str_ioctl(rx_, I_NREAD, &n), 0) << "no message waiting";
  send_bytes(123);
  send_bytes(7);
  // Allows about a second for the first datagram to become visible on the receiver.
  for (int i = 0; i < 1000; ++i) {
    if (str_ioctl(rx_, FIONREAD, &n) == 0 && n > 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(n, 123) << "the next datagram's size";
  // Two datagrams were sent and the result is still 1, so it must not be read as the exact number
  // of messages.
  EXPECT_EQ(str_ioctl(rx_, I_NREAD, &n), 1);
  EXPECT_EQ(n, 123);
}

// The read mode is remembered and reported back by I_GRDOPT, while reading from the socket goes on
// as before. A value that is no valid mode is refused.
TEST_F(UdpPair, SrdoptIsAcceptedWithoutEffect) {
  EXPECT_EQ(str_ioctl(rx_, I_SRDOPT, RMSGD), 0);
  int mode = -1;
  EXPECT_EQ(str_ioctl(rx_, I_GRDOPT, &mode), 0);
  EXPECT_EQ(mode, RMSGD);
  EXPECT_EQ(str_ioctl(rx_, I_SRDOPT, RNORM), 0);
  EXPECT_EQ(str_ioctl(rx_, I_SRDOPT, RMODEMASK), -1);
  EXPECT_EQ(errno, EINVAL);
  send_bytes(10);
  char buf[32];
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // MSG_DONTWAIT makes a missing datagram fail the test instead of blocking it.
  EXPECT_EQ(recv(rx_, buf, sizeof buf, MSG_DONTWAIT), 10);
}

TEST_F(UdpPair, FlushDropsWaitingInput) {
  // Two datagrams, so that a flush which dropped only the first would leave 60 bytes to be seen.
  send_bytes(50);
  send_bytes(60);
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(str_ioctl(rx_, I_FLUSH, FLUSHR), 0);
  int n = -1;
  EXPECT_EQ(str_ioctl(rx_, FIONREAD, &n), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(str_ioctl(rx_, I_FLUSH, 7), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST(Streams, BadDescriptorFails) {
  int n = 0;
  EXPECT_EQ(str_ioctl(-1, FIONREAD, &n), -1);
  EXPECT_EQ(errno, EBADF);
  // Setting the mode has no effect on reading, yet the descriptor must still be checked.
  EXPECT_EQ(str_ioctl(-1, I_SRDOPT, RNORM), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(str_ioctl(-1, I_SETSIG, S_INPUT), -1);
}

TEST_F(SigpollTest, RealSocketRaisesSigpollOnInput) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ASSERT_EQ(str_ioctl(sv[0], I_SETSIG, S_INPUT), 0);
  EXPECT_EQ(str_sigmask(sv[0]), S_INPUT);
  int mask = 0;
  EXPECT_EQ(str_ioctl(sv[0], I_GETSIG, &mask), 0);
  EXPECT_EQ(mask, S_INPUT);
  // Signals raised while the mask was being set must not satisfy the wait for the one caused by
  // the write.
  g_polls = 0;
  ASSERT_EQ(write(sv[1], "abc", 3), 3);
  EXPECT_TRUE(wait_polls(1));
  int n = 0;
  EXPECT_EQ(str_ioctl(sv[0], FIONREAD, &n), 0);
  EXPECT_EQ(n, 3);

  // Clearing the mask must also switch off O_ASYNC, or the kernel would go on sending signals
  // nobody asked for.
  ASSERT_EQ(str_ioctl(sv[0], I_SETSIG, 0), 0);
  EXPECT_EQ(fcntl(sv[0], F_GETFL) & O_ASYNC, 0);
  close(sv[0]);
  close(sv[1]);
}

TEST(Streams, MaskOfAClosedDescriptorIsNotInherited) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  struct sigaction ign, old;
  std::memset(&ign, 0, sizeof ign);
  // This test has no handler installed, and the default action of SIGPOLL on Linux ends the
  // process, so the signal is ignored until the old action is restored.
  ign.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPOLL, &ign, &old), 0);
  ASSERT_EQ(str_ioctl(sv[0], I_SETSIG, S_INPUT | S_OUTPUT), 0);
  int number = sv[0];
  close(sv[0]);
  // The pipe takes over the number just closed. A mask kept by number alone would now show up on
  // an unrelated descriptor.
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(p[0], number) << "the lowest free number comes back";
  EXPECT_EQ(str_sigmask(p[0]), 0);
  int mask = 0;
  EXPECT_EQ(str_ioctl(p[0], I_GETSIG, &mask), -1);
  close(p[0]);
  close(p[1]);
  close(sv[1]);
  sigaction(SIGPOLL, &old, nullptr);
}

}  // namespace
