// The maintenance programs run as child processes: command lines, exact
// output, exit status, error paths, and boards with faults.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_run.h"
#include "devnode.h"
#include "maint.h"
#include "tez_test_env.h"
#include "tezdb.h"
#include "tezkern.h"
#include "tezsim/board.h"
#include "tez_guest_errors.h"

namespace {

using tez::test::ChildResult;
using tez::test::run_child;
using tez::test::run_program;

// Runs the maintenance programs in child processes and compares their output, error text and exit
// status with what is expected. Trace images are built with ring_image and write_file and handed
// to the reader as files; the live trace tests instead keep a second process holding the board
// open while the reader runs. The fault tests call tez_diags_main inside a forked child, because
// the simulated board they alter lives in that process's memory. Tests that need files or
// databases create a ScopedTestEnv first and take their paths from it.
std::string bin(const char* name) { return std::string(TEZ_BIN_DIR) + "/" + name; }

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Stores each word big-endian at byte 4 * slot, the order in which the reader loads an image: {5,
// 0x41424344} puts 41 42 43 44 at bytes 20 to 23. Slots not named stay 0, and a slot must be in 0
// to 1023 because nothing checks it.
std::vector<uint8_t> ring_image(const std::vector<std::pair<int, uint32_t>>& words) {
  std::vector<uint8_t> img(4096, 0);
  for (auto& w : words) {
    uint8_t* p = &img[4 * w.first];
    p[0] = uint8_t(w.second >> 24);
    p[1] = uint8_t(w.second >> 16);
    p[2] = uint8_t(w.second >> 8);
    p[3] = uint8_t(w.second);
  }
  return img;
}

// A newline at the end adds no empty element, so the size is the number of printed lines; empty
// output gives an empty vector.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

uint32_t db_value(const std::string& path, const char* name) {
  tez_db* h = tez_db_open(path.c_str());
  EXPECT_NE(h, nullptr) << path;
  // This value comes back when the database does not open, and the tests also expect it for a
  // record that is not there. A failed open is recorded as a test failure, but the test goes on.
  uint32_t v = 0xDEADBEEF;
  if (h) {
    tez_db_find(h, name, &v);
    tez_db_close(h);
  }
  return v;
}

// ---------------------------------------------------------------- tez_trace

TEST(TezTrace, SavedImageWithoutMarkerPrintsSlotsOneToEnd) {
  tez::test::ScopedTestEnv env;
  std::string img = env.root() + "/ring";
  // Neither word is the marker, so the index stays 0. The last byte of the second word is 0, which
  // is not printable, so that word must come out in hex although its other bytes are letters.
  write_file(img, ring_image({{5, 0x41424344}, {6, 0x41424300}}));
  ChildResult r = run_program(bin("tez_trace"), {img});
  ASSERT_EQ(r.status, 0) << r.err;
  auto l = lines(r.out);
  // Slots 1 to 1023 are printed and slot 0 is left out, so slot n is on line n - 1.
  ASSERT_EQ(l.size(), 1023u);
  EXPECT_EQ(l.front(), "  1:\t0x00000000");
  EXPECT_EQ(l[4], "  5:\tABCD");
  EXPECT_EQ(l[5], "  6:\t0x41424300");
  EXPECT_EQ(l.back(), "1023:\t0x00000000");
}

TEST(TezTrace, MarkerInLastSlotPrintsFromSlotZero) {
  tez::test::ScopedTestEnv env;
  std::string img = env.root() + "/ring";
  // A tag followed by an address: a saved image does not resolve it.
  write_file(img, ring_image({{1023, 0x2a2a2a2a}, {0, 0x70726e74}, {1, 0x12345678}, {1022, 0x7e212020}}));
  ChildResult r = run_program(bin("tez_trace"), {img});
  ASSERT_EQ(r.status, 0) << r.err;
  auto l = lines(r.out);
  // The walk starts at (1023 + 1) % 1024 = 0 and stops before 1023, so here line n is slot n.
  ASSERT_EQ(l.size(), 1023u);
  EXPECT_EQ(l[0], "  0:\tprnt");
  EXPECT_EQ(l[1], "  1:\t0x12345678");
  // The ~ is the byte 0x7e itself, not the prefix for a set high bit. Blanks count as printable,
  // so the two at the end of the line are kept.
  EXPECT_EQ(l[1022], "1022:\t~!  ");
}

TEST(TezTrace, MarkerInMiddleStartsAfterIt) {
  tez::test::ScopedTestEnv env;
  std::string img = env.root() + "/ring";
  // Slot 101, just after the marker, is the oldest entry and slot 99, just before it, the newest;
  // the output must wrap from 1023 to 0 between them.
  write_file(img, ring_image({{100, 0x2a2a2a2a}, {101, 0x6f6c6421}, {99, 0x6e657721}}));
  ChildResult r = run_program(bin("tez_trace"), {img});
  auto l = lines(r.out);
  ASSERT_EQ(l.size(), 1023u);
  EXPECT_EQ(l.front(), "101:\told!");
  EXPECT_EQ(l.back(), " 99:\tnew!");
}

TEST(TezTrace, ErrorsOfTheSavedImage) {
  tez::test::ScopedTestEnv env;
  ChildResult r = run_program(bin("tez_trace"), {env.root() + "/none"});
  // The reader exits with the errno of the failed open, so the status can be compared with ENOENT
  // directly.
  EXPECT_EQ(r.status, ENOENT);
  EXPECT_EQ(r.err, "tez_trace: could not open `" + env.root() +
                       "/none' as trace file (No such file or directory)\n"
                       "tez_trace: fatal error, exiting (No such file or directory)\n");
  std::string shorter = env.root() + "/short";
  // One byte less than the ring: the read loop meets the end of the file with 4095 bytes and must
  // refuse the image.
  write_file(shorter, std::vector<uint8_t>(4095, 0));
  r = run_program(bin("tez_trace"), {shorter});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("tez_trace: could not read enx_trace"), std::string::npos) << r.err;
  // The whole image is read before the first entry is printed, so a failure leaves standard output
  // empty.
  EXPECT_EQ(r.out, "");
}

// An image that ends early has no errno behind it: the message says how
// much it holds, not the text of whatever errno an earlier call left, and
// the status is 1. An image that cannot be read at all gives its errno.
TEST(TezTrace, ShortOrUnreadableImageSaysWhy) {
  tez::test::ScopedTestEnv env;
  const struct {
    size_t bytes;
    const char* reason;
  } cases[] = {
      {4095, "the image holds 4095 of 4096 bytes"},
      {0, "the image holds 0 of 4096 bytes"},
      {100, "the image holds 100 of 4096 bytes"},
  };
  for (const auto& c : cases) {
    std::string img = env.root() + "/short";
    // Opening the stream truncates the file, so the same path can serve each case. The bytes are
    // those of the marker, which shows that the length is checked before any marker is looked for.
    write_file(img, std::vector<uint8_t>(c.bytes, 0x2a));
    ChildResult r = run_program(bin("tez_trace"), {img});
    EXPECT_EQ(r.status, 1) << c.bytes;
    // The reason stands on both lines, because report() ends the message and the exit notice with
    // the same text.
    EXPECT_EQ(r.err, std::string("tez_trace: could not read enx_trace (") + c.reason + ")\n" +
                         "tez_trace: fatal error, exiting (" + c.reason + ")\n");
    EXPECT_EQ(r.out, "");
  }
  // A directory opens but does not read.
  std::string dir = env.root() + "/ringdir";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ChildResult r = run_program(bin("tez_trace"), {dir});
  // Opening a directory for reading succeeds and the read then fails, so this takes the path where
  // errno is saved across close().
  EXPECT_EQ(r.status, EISDIR);
  EXPECT_EQ(r.err, "tez_trace: could not read enx_trace (Is a directory)\n"
                   "tez_trace: fatal error, exiting (Is a directory)\n");
}

TEST(TezTrace, UnknownOptionPrintsUsage) {
  // No test environment is needed: the option is refused before any file or kernel memory is
  // opened.
  ChildResult r = run_program(bin("tez_trace"), {"-x"});
  EXPECT_EQ(r.status, 1);
  // Searched for rather than compared whole, since getopt prints its own complaint about the
  // option first.
  EXPECT_NE(r.err.find(
                "usage:  enx-trace [ opts ] [ trace-image ] > trace.out\n"
                "          -n namelist    -- namelist of kernel; default is /dev/ksyms\n"
                "          -d image       -- memory image; default is /dev/mem\n"
                "\n"
                "         If specified, trace-image is used instead of /dev/mem for the image.\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out, "");
}

TEST(TezTrace, LiveReadWithoutARunningKernelFails) {
  tez::test::ScopedTestEnv env;
  // Without an argument the reader takes the live path, and here no other process has been started
  // to hold a board open.
  ChildResult r = run_program(bin("tez_trace"), {});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("tez_trace: kvm_open(`/dev/ksyms', `/dev/mem') failed"), std::string::npos) << r.err;
}

// A process that holds board 0 open, with the driver tracing the given
// words (host order); a format string can be placed at a low address that
// fits a ring word. The trace reader runs in another process meanwhile.
ChildResult trace_live(const std::vector<uint32_t>& words, uint32_t string_address = 0,
                       const char* text = nullptr) {
  // Two one-byte handshakes: the holder reports on ready once its setup is over, and the parent
  // writes to done after the reader has finished. The holder must stay alive in between, since the
  // reader looks at its memory.
  int ready[2], done[2];
  if (pipe(ready) != 0 || pipe(done) != 0) return {};
  pid_t holder = fork();
  if (holder == 0) {
    close(ready[0]);
    close(done[1]);
    char ok = 0;
    int fd = dn_open("/dev/tez0", O_RDWR);
    // RTLD_NOLOAD gives a handle only if the module is already loaded, so the symbols below belong
    // to the copy in use. This has to follow dn_open for that reason.
    void* m = dlopen(tezkern::default_module_path().c_str(), RTLD_NOW | RTLD_NOLOAD);
    bool placed = true;
    // When an address is given it must be page aligned, and text must be non-null and fit in 4096
    // bytes with its terminator.
    if (string_address != 0) {
      void* p = mmap(reinterpret_cast<void*>(uintptr_t(string_address)), 4096, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
      // With MAP_FIXED_NOREPLACE an occupied address makes the call fail instead of replacing the
      // mapping. A kernel that does not know the flag may map elsewhere, so the address itself is
      // compared.
      placed = p == reinterpret_cast<void*>(uintptr_t(string_address));
      if (placed) strcpy(static_cast<char*>(p), text);
    }
    if (fd >= 0 && m != nullptr && placed) {
      auto* debug = static_cast<uint32_t*>(dlsym(m, "enx_debug"));
      // Tried first under its C++ name, in which ji encodes the parameters unsigned int and int,
      // then under its plain name in case it has C linkage.
      auto trace = reinterpret_cast<uint32_t (*)(uint32_t, int)>(dlsym(m, "_Z12enx_do_traceji"));
      if (trace == nullptr) trace = reinterpret_cast<uint32_t (*)(uint32_t, int)>(dlsym(m, "enx_do_trace"));
      if (debug && trace) {
        *debug = 1;
        for (uint32_t w : words) trace(w, 0);
        ok = 1;
      }
    }
    // Written even when the setup failed, with ok still 0, so the parent is not left waiting.
    if (write(ready[1], &ok, 1) != 1) _exit(2);
    char c;
    // Blocks until the parent writes its byte or closes its end, which keeps the board open and
    // the string mapped. The child leaves with _exit so that it does not run the exit handlers
    // inherited from the test program.
    if (read(done[0], &c, 1) < 0) _exit(3);
    _exit(0);
  }
  // The parent must drop its copy of the write end: if the holder dies early, the read below then
  // sees the end of the pipe instead of waiting forever.
  close(ready[1]);
  close(done[0]);
  char ok = 0;
  if (read(ready[0], &ok, 1) != 1) ok = 0;
  ChildResult r;
  // If the setup failed the reader is not started and r keeps its status of -1, so the status
  // checks in the callers do not take it for a success.
  if (ok == 1) r = run_program(bin("tez_trace"), {});
  // Lets the holder go in either case; without this byte waitpid would wait for a process that is
  // itself waiting.
  if (write(done[1], "x", 1) != 1) ADD_FAILURE();
  waitpid(holder, nullptr, 0);
  close(ready[0]);
  close(done[1]);
  if (ok != 1) ADD_FAILURE() << "the driver's trace entry was not found";
  return r;
}

// The text after the slot number of a printed entry.
std::string entry(const std::string& line) { return line.substr(line.find('\t')); }

TEST(TezTrace, LiveReadOfARunningKernel) {
  tez::test::ScopedTestEnv env;
  ChildResult r = trace_live({0x41424344, 0x00000007, 0x41424300});
  ASSERT_EQ(r.status, 0) << r.err;
  auto l = lines(r.out);
  // One line for the index and 1023 for the entries, so the newest entry is at l[1023] and those
  // before it count down from there.
  ASSERT_EQ(l.size(), 1024u);
  ASSERT_EQ(l[0].rfind("enx_trace_idx: ", 0), 0u);
  // The prefix "enx_trace_idx: " is 15 characters long, so the number starts at position 15.
  int idx = std::stoi(l[0].substr(15));
  // Whatever the driver traced while opening comes first; ours are last.
  // The newest entry sits in the slot before the index.
  char newest[32];
  // Adding 1023 modulo 1024 steps back one slot without going negative: index 0 gives 1023 and
  // index 5 gives 4.
  snprintf(newest, sizeof newest, "%3d:\t0x41424300", (idx + 1023) % 1024);
  EXPECT_EQ(l[1023], newest);
  EXPECT_EQ(entry(l[1021]), "\tABCD");
  EXPECT_EQ(entry(l[1022]), "\t0x00000007");
}

TEST(TezTrace, LiveReadResolvesAFormatString) {
  tez::test::ScopedTestEnv env;
  // The address fits in a 32-bit ring word, and its first byte, 0x10, is not printable, so the
  // word takes the hex branch where strings are looked up. The string begins with four printable
  // characters, as the reader requires.
  ChildResult r = trace_live({0x70726e74, 0x10000000}, 0x10000000, "x=%d\n");
  ASSERT_EQ(r.status, 0) << r.err;
  auto l = lines(r.out);
  ASSERT_EQ(l.size(), 1024u);
  EXPECT_EQ(entry(l[1022]), "\tprnt");
  // The string is shown as it stands, with %d not filled in and its final newline removed.
  EXPECT_EQ(entry(l[1023]), "\t0x10000000\tx=%d");
}

TEST(TezTrace, LiveTagBeforeAnUnreadableAddressIsFatal) {
  tez::test::ScopedTestEnv env;
  // The word after the tag is an address in the first page, where no string has been placed, so
  // the lookup itself has to fail.
  ChildResult r = trace_live({0x64707274, 0x00000010});
  EXPECT_NE(r.status, 0);
  // The text in the parentheses is left open; the test asks just that some cause is given.
  EXPECT_NE(r.err.find("tez_trace: could not read printf string ("), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("tez_trace: fatal error, exiting ("), std::string::npos) << r.err;
}

// ---------------------------------------------------------------- tez_db_reset

TEST(TezDbReset, ListsFifteenRecords) {
  tez::test::ScopedTestEnv env;
  // No name is given, so the program uses its default, tezctl_0, relative to the directory the
  // child is started in.
  ChildResult r = run_program(bin("tez_db_reset"), {"-v"}, env.dbmdir());
  ASSERT_EQ(r.status, 0) << r.err;
  auto l = lines(r.out);
  // One heading and fifteen records, so item[n] is on line n + 1.
  ASSERT_EQ(l.size(), 16u);
  EXPECT_EQ(l[0], "####### verifying database tezctl_0 KEY method ####### ");
  EXPECT_EQ(l[1], "item[0] 65280\t vcp_volume_left");
  EXPECT_EQ(l[13], "item[12] 1\t VideoFormatNtsc");
  EXPECT_EQ(l[15], "item[14] 0\t vcp_echo_cancellation");
}

TEST(TezDbReset, MissingFile) {
  tez::test::ScopedTestEnv env;
  // The root directory holds no tezctl_0 of its own, so the default name does not open. The
  // heading is still expected, as it is printed before the failure.
  ChildResult r = run_program(bin("tez_db_reset"), {"-v"}, env.root());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "####### verifying database tezctl_0 KEY method ####### \n");
  EXPECT_EQ(r.err, "open failed\n");
}

TEST(TezDbReset, ResetClearsTheLockRegionThenLists) {
  tez::test::ScopedTestEnv env;
  std::string path = env.dbmdir() + "/tezctl_1";
  {
    // Opened for both reading and writing so that the file is not truncated: just the first 24
    // bytes are overwritten and the records behind them stay.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.write("\xff\xff\xff\xff garbage of a dead lock", 24);
  }
  ChildResult r = run_program(bin("tez_db_reset"), {"-v", "-r", "-n", path});
  ASSERT_EQ(r.status, 0) << r.err;
  auto l = lines(r.out);
  // Two headings, for the reset and for the listing, and fifteen records.
  ASSERT_EQ(l.size(), 17u);
  EXPECT_EQ(l[0], "####### reset database " + path + " ####### ");
  EXPECT_EQ(l[1], "####### verifying database " + path + " KEY method ####### ");
  std::ifstream f(path, std::ios::binary);
  std::vector<char> head(24);
  f.read(head.data(), 24);
  EXPECT_EQ(head, std::vector<char>(24, 0));
  // The reset must clear the head of the file and leave the records readable.
  EXPECT_EQ(db_value(path, "VideoFormatNtsc"), 1u);
}

TEST(TezDbReset, ShortFileAndBadArgument) {
  tez::test::ScopedTestEnv env;
  std::string path = env.root() + "/short";
  // The file exists but is only 100 bytes long, so the reset has to fail on its size or content,
  // not on a missing name.
  write_file(path, std::vector<uint8_t>(100, 0));
  ChildResult r = run_program(bin("tez_db_reset"), {"-r", "-n", path});
  EXPECT_EQ(r.status, 1);
  r = run_program(bin("tez_db_reset"), {"-x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("[-v] [-r] [-n name]"), std::string::npos);
  // Without options nothing is asked for, so even a directory without a database gives status 0
  // and no output.
  r = run_program(bin("tez_db_reset"), {}, env.root());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
}

// ---------------------------------------------------------------- tez_dram

TEST(TezDram, WritesEveryBoardDatabase) {
  tez::test::ScopedTestEnv env;
  // No board is named, so all eight databases are expected to change, in ascending order.
  ChildResult r = run_program(bin("tez_dram"), {"-s", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string expect;
  for (int b = 0; b < 8; ++b) expect += "changing " + env.dbmdir() + "/tezctl_" + std::to_string(b) + "\n";
  EXPECT_EQ(r.out, expect);
  for (int b = 0; b < 8; ++b) EXPECT_EQ(db_value(env.dbmdir() + "/tezctl_" + std::to_string(b), "DramSize"), 2u);
}

TEST(TezDram, OnlyTheNamedBoardAndMissingDatabases) {
  tez::test::ScopedTestEnv env;
  ChildResult r = run_program(bin("tez_dram"), {"-s", "2", "-D", "/dev/tez1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "changing " + env.dbmdir() + "/tezctl_1\n");
  // The records start at 1, so writing 2 tells a changed database from an untouched one.
  EXPECT_EQ(db_value(env.dbmdir() + "/tezctl_0", "DramSize"), 1u);
  EXPECT_EQ(db_value(env.dbmdir() + "/tezctl_1", "DramSize"), 2u);
  unlink((env.dbmdir() + "/tezctl_3").c_str());
  r = run_program(bin("tez_dram"), {"-s", "2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tez_db_open open " + env.dbmdir() + "/tezctl_3 failed\nunable to open file " +
                       env.dbmdir() + "/tezctl_3\n");
  // The first run changed board 1 alone, so a 2 here shows that the second run went on past the
  // missing board 3, although it ends with status 1.
  EXPECT_EQ(db_value(env.dbmdir() + "/tezctl_7", "DramSize"), 2u);
}

TEST(TezDram, RecordMissingIsLeftAlone) {
  tez::test::ScopedTestEnv env;
  std::string path = env.dbmdir() + "/tezctl_0";
  const char* names[] = {"VideoFormatNtsc"};
  const int32_t values[] = {1};
  // Puts a database with a single record, and no DramSize, in place of the one for board 0.
  ASSERT_EQ(tez_db_create(path.c_str(), names, values, 1), 0);
  // The board is given as a bare number here, where the test above uses a device path.
  ChildResult r = run_program(bin("tez_dram"), {"-s", "1", "-D", "0"});
  EXPECT_EQ(r.out, "changing " + path + "\n");
  // The program says it is changing the file, yet the record must not be added.
  EXPECT_EQ(db_value(path, "DramSize"), 0xDEADBEEFu);
  EXPECT_EQ(db_value(path, "VideoFormatNtsc"), 1u);
}

struct UsageCase {
  std::vector<std::string> args;
};
class TezDramUsage : public ::testing::TestWithParam<UsageCase> {};
TEST_P(TezDramUsage, PrintsUsageAndChangesNothing) {
  tez::test::ScopedTestEnv env;
  ChildResult r = run_program(bin("tez_dram"), GetParam().args);
  EXPECT_EQ(r.status, 1);
  // The usage text goes to standard output and repeats the program's path as it was started.
  EXPECT_EQ(r.out, "usage " + bin("tez_dram") + " -s size\n  -s <size> : legal values are 1 and 2\n");
  EXPECT_EQ(db_value(env.dbmdir() + "/tezctl_0", "DramSize"), 1u);
}
// The cases are no option at all, a size above and below the legal range, a number with text after
// it, an unknown option, and -s without its value.
INSTANTIATE_TEST_SUITE_P(Args, TezDramUsage,
                         ::testing::Values(UsageCase{{}}, UsageCase{{"-s", "3"}}, UsageCase{{"-s", "0"}},
                                           UsageCase{{"-s", "2x"}}, UsageCase{{"-q"}},
                                           UsageCase{{"-s"}}));

// ---------------------------------------------------------------- tez_diags

const char* const kPhases =
    "Alert(0x0e00)\nAlert(0x0d00)\nAlert(0x0d01)\nAlert(0x0d02)\nAlert(0x0d03)\nAlert(0x0d04)\n"
    "Alert(0x0d05)\n";

TEST(TezDiags, RunsTheDiagnosticProgramToCompletion) {
  tez::test::ScopedTestEnv env;
  ChildResult r = run_program(bin("tez_diags"), {});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string("selected device tez0 ucode diag ini diag.ini\n"
                               "Alert(0x0101)\nAlert(0x6060)\n") +
                       kPhases + "Alert(0x5555)\nexiting\n");
}

TEST(TezDiags, AlertsSwitchedOffAndSecondBoard) {
  tez::test::ScopedTestEnv env;
  // The child inherits the variable. It is unset straight after the run, before the first ASSERT,
  // so a failing test cannot pass it on to later ones.
  setenv("TEZ_SIM_BOARDS", "2", 1);
  ChildResult r = run_program(bin("tez_diags"), {"-D", "/dev/tez1", "-v", "2"});
  unsetenv("TEZ_SIM_BOARDS");
  ASSERT_EQ(r.status, 0) << r.err;
  // With -v 2 the alerts of kPhases are gone, while the start and completion alerts are still
  // printed.
  EXPECT_EQ(r.out,
            "selected device tez1 ucode diag ini diag.ini\nAlert(0x0101)\nAlert(0x6060)\n"
            "Alert(0x5555)\nexiting\n");
}

TEST(TezDiags, UnknownArgumentPrintsUsage) {
  tez::test::ScopedTestEnv env;
  ChildResult r = run_program(bin("tez_diags"), {"-x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "usage: " + bin("tez_diags") +
                       " [options]\n"
                       "  Legal Options                     Defaults\n"
                       "    -u %s        ucode filename       diag\n"
                       "    -i %s        ini   filename       diag.ini\n"
                       "    -v %d        verbose level mask     0\n");
}

TEST(TezDiags, MissingProgramFails) {
  tez::test::ScopedTestEnv env;
  ChildResult r = run_program(bin("tez_diags"), {"-u", "nosuch", "-i", "nosuch.ini"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ENXLoad Failed\n"), std::string::npos) << r.err;
  // The monitor's alert after the reset may come before or after the failure.
  std::string first = "selected device tez0 ucode nosuch ini nosuch.ini\n";
  EXPECT_TRUE(r.out == first || r.out == first + "Alert(0x0101)\n") << r.out;
}

TEST(TezDiags, ProgramWithoutCompletionRunsUntilInterrupted) {
  tez::test::ScopedTestEnv env;
  ChildResult r = run_program(bin("tez_diags"), {"-u", "vscale", "-i", "vscale.ini", "-v", "2"}, "",
                              [](const std::string& out) { return out.find("Alert(0x6060)\n") != std::string::npos; });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "selected device tez0 ucode vscale ini vscale.ini\nAlert(0x0101)\nAlert(0x6060)\n");
}

}  // namespace

// Leak check of sanitizer builds: a forked child that ends with exit()
// reports the kernel's process-wide objects made before the fork as lost.
extern "C" const char* __lsan_default_suppressions() {
  // The sanitizer runtime finds this function by its name, so it needs C linkage and must stay
  // outside the unnamed namespaces. Each line of the result is one pattern, matched against the
  // stack of the allocation.
  return "leak:_GLOBAL__sub_I_sync.cpp\nleak:_GLOBAL__sub_I_devnode.cpp\n";
}

namespace {

// Runs tez_diags in a child whose board has the fault that set_fault makes.
template <class F>
ChildResult diags_with_fault(F set_fault, std::vector<std::string> args = {}) {
  // The program's body is called directly and not started with exec, which would discard the
  // booted kernel and the altered board. Capturing by reference is sound because run_child waits
  // for the child before it returns.
  return run_child([&] {
    // Statuses 90 and 91 mark a failed setup, to tell it from the statuses of the program itself.
    if (tezkern::boot(tezkern::boards_from_environment()) != 0) return 90;
    auto* board = dynamic_cast<tezsim::Board*>(tezkern::hardware(0));
    if (board == nullptr) return 91;
    set_fault(*board);
    std::vector<std::string> all = {"tez_diags"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of all, so that vector must not change from here on. The
    // closing null is not counted in argc.
    for (auto& a : all) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    return tez_diags_main(static_cast<int>(all.size()), argv.data());
  });
}

TEST(TezDiags, ShortedAddressLineIsReportedWithItsParameters) {
  tez::test::ScopedTestEnv env;
  // Address line 15 shorted to 16: the upper half of each 64 KB of the
  // tested window lands on its lower half.
  ChildResult r = diags_with_fault([](tezsim::Board& b) { b.set_shorted_address_line(15); });
  // The program reports a memory fault through alerts and still ends normally. The address comes
  // low half first: 0x0000 and then 0x0002 make 0x20000.
  ASSERT_EQ(r.status, 0) << r.err;
  // The address test: the word at 0x20000 was overwritten by a later one
  // that aliases it; parameters are the address and the differing bits.
  EXPECT_NE(r.out.find("Alert(0x0d01)\nAlert(0x1e01)\nAlert(0x0000)\nAlert(0x0002)\nAlert(0x0000)\n"
                       "Alert(0x0000)\nAlert(0x0100)\nAlert(0x0101)\nAlert(0x0100)\nAlert(0x0100)\n"
                       "Alert(0x0d02)"),
            std::string::npos)
      << r.out;
  // The completion alert must still follow, so the tests after the failing one were not cut off.
  EXPECT_NE(r.out.find("Alert(0x5555)\nexiting\n"), std::string::npos);
}

TEST(TezDiags, StuckDataBitStopsTheProgramLoad) {
  tez::test::ExpectGuestErrors("jump to code without a known program");
  tez::test::ScopedTestEnv env;
  ChildResult r = diags_with_fault([](tezsim::Board& b) { b.set_stuck_data_bit(5, true); });
  // Unlike the shorted address line, which is found by the running diagnostic, this fault already
  // spoils the load, so the program ends with status 1.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ENXLoad Failed\n"), std::string::npos) << r.err;
}

TEST(TezDiags, MissingDspIsReported) {
  tez::test::ScopedTestEnv env;
  ChildResult r = diags_with_fault([](tezsim::Board& b) { b.set_dsp_present(false); });
  // A missing DSP is a finding, not a failure of the run: its alert stands directly before the
  // completion alert and the status is 0.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Alert(0x1e10)\nAlert(0x5555)\nexiting\n"), std::string::npos) << r.out << r.err;
}

TEST(TezDiags, SilentPortFailsTheReset) {
  tez::test::ScopedTestEnv env;
  ChildResult r = diags_with_fault([](tezsim::Board& b) { b.set_port_silent(tezsim::Port::Normal, true); });
  EXPECT_EQ(r.status, 1);
  // Not even the reset alert 0x0101 may appear, as it would have to come through the silent port.
  EXPECT_EQ(r.out, "selected device tez0 ucode diag ini diag.ini\n");
  // The board comes out of reset, but nothing it says reaches the host.
  EXPECT_NE(r.err.find("ENXLoad Failed\n"), std::string::npos) << r.err;
}

}  // namespace
