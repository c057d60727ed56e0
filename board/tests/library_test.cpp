// Library start-up, argument checks, install paths, profile settings and the
// utilities; none of these needs a board.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "drvif.h"
#include "instance.h"
#include "paths.h"
#include "tez_test_env.h"
#include "tezusr.h"

namespace {

using namespace tez::usr;

// ENXOpen refuses a null callback, so the tests pass this one to get as far as the argument they
// are about.
void nop_cb(HENX, uint32_t, void*) {}

// Changes a setting between two LibMain calls: if the second call set the boards up again, the 5
// would be lost. A descriptor of -1 marks a board that is not open, as start-up alone opens none.
TEST(LibMain, SecondCallChangesNothing) {
  tez::test::ScopedTestEnv env;
  EXPECT_EQ(LibMain(ENX_LIB_MARKER), 1);
  EXPECT_EQ(tez_usr_global.marker, ENX_LIB_MARKER);
  board_of(2).VideoOutBt = 5;
  EXPECT_EQ(LibMain(ENX_LIB_MARKER), 1);
  EXPECT_EQ(board_of(2).VideoOutBt, 5u);
  EXPECT_EQ(board_of(2).fd.load(), -1);
  EXPECT_EQ(WEP(), 1);
}

TEST(LibMain, ReadsStdoutAndDramSizeFromEachBoardsDatabase) {
  tez::test::ScopedTestEnv env;
  ASSERT_EQ(LibMain(ENX_LIB_MARKER), 1);
  for (int i = 0; i < kMaxBoards; ++i) {
    EXPECT_EQ(board_of(i).Stdout, 1u);  // no record: the default
    EXPECT_EQ(board_of(i).DramSize, 1u);
    EXPECT_EQ(board_of(i).dbnum, static_cast<uint32_t>(i));
    // A client slot carries the number of the board it belongs to; slot 3 stands in for the rest.
    EXPECT_EQ(board_of(i).slots[3].board, static_cast<uint32_t>(i));
  }
}

TEST(ENXOpen, RefusesBadArgumentsWithANullHandle) {
  tez::test::ScopedTestEnv env;
  LibMain(ENX_LIB_MARKER);
  // The handle starts as a value that is not null, so the null found afterwards must have been
  // stored by the refused call. It is set again before the next try for the same reason.
  HENX h = reinterpret_cast<HENX>(0x1234);
  EXPECT_EQ(ENXOpen(nullptr, 0, nop_cb, 100), ENX_ERR_PARAM);
  EXPECT_EQ(ENXOpen(&h, 0, nullptr, 100), ENX_ERR_PARAM);
  EXPECT_EQ(h, nullptr);
  h = reinterpret_cast<HENX>(0x1234);
  EXPECT_EQ(ENXOpen(&h, 0, nop_cb, 0), ENX_ERR_PARAM);
  EXPECT_EQ(h, nullptr);
}

// The board number sits above the low four bits of the open flags: board 8 gives 0x81 and board 15
// gives 0xF1. Both ways of naming a board, the flags and TEZDEVICE, must refuse one outside the
// table before it is used as an index.
TEST(ENXOpen, RefusesBoardNumbersOutsideTheTable) {
  tez::test::ScopedTestEnv env;
  LibMain(ENX_LIB_MARKER);
  for (uint16_t n = 8; n <= 15; ++n) {
    HENX h = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ENXOpen(&h, static_cast<uint16_t>((n << 4) | 1), nop_cb, 100), ENX_ERR_DEVOPEN) << n;
    EXPECT_NE(testing::internal::GetCapturedStderr().find("outside"), std::string::npos);
    EXPECT_EQ(h, nullptr);
  }
  struct Case {
    std::string device;
  } bad[] = {{"/dev/tez8"}, {"/dev/tez9"}, {"/dev/tezx"}, {""}, {"/dev/" + std::string(80, 'a') + "0"}};
  for (const Case& c : bad) {
    setenv("TEZDEVICE", c.device.c_str(), 1);
    HENX h = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ENXOpen(&h, 0x01, nop_cb, 100), ENX_ERR_DEVOPEN) << c.device;
    EXPECT_NE(testing::internal::GetCapturedStderr().find("TEZDEVICE"), std::string::npos);
    EXPECT_EQ(h, nullptr);
  }
  // The environment belongs to the whole process; left set, the last bad name could reach later
  // opens.
  unsetenv("TEZDEVICE");
}

// The fake client is readable, zeroed memory that belongs to no board. Some calls also get
// arguments that are poor in themselves, such as a null pointer or an unknown name, yet the answer
// must be ENX_ERR_HANDLE: the handle is judged first.
TEST(Handles, EveryHandleCallRefusesADeadHandle) {
  tez::test::ScopedTestEnv env;
  LibMain(ENX_LIB_MARKER);
  enx_client fake{};
  HENX h = &fake;
  uint32_t u = 0;
  uint16_t w = 0;
  char buf[80];
  ENXSTATISTICS st{};
  // The size is filled in so that a wrong structure size cannot be the reason for the refusal.
  st.dwSize = sizeof st;
  ENXDUMPMEM dump{};
  EXPECT_EQ(ValidHENX(nullptr), 0);
  EXPECT_EQ(ValidHENX(h), 0);
  // Lying inside the slot table is not enough; the slot must also be in use.
  EXPECT_EQ(ValidHENX(&board_of(0).slots[1]), 0);  // a free slot
  EXPECT_EQ(ENXClose(h), ENX_ERR_HANDLE);
  EXPECT_EQ(ENXStatistics(h, &st), ENX_ERR_HANDLE);
  EXPECT_EQ(ENXGetDeviceNum(h), ENX_ERR_HANDLE);
  EXPECT_EQ(ENXGetDeviceHandle(h, &u), ENX_ERR_HANDLE);
  EXPECT_EQ(ENXGetVideoFormat(h), ENX_ERR_HANDLE);
  EXPECT_EQ(ENXGetVpicVersion(h), ENX_ERR_HANDLE);
  EXPECT_EQ(ENXGetDriverVersion(h), ENX_ERR_HANDLE);
  EXPECT_EQ(ENXLockInitialization(h), ENX_ERR_HANDLE);
  EXPECT_EQ(ENXReleaseInitialization(h), ENX_ERR_HANDLE);
  EXPECT_EQ(ENXResetSystem(h, "monitor", &u, "dsp.exe"), ENX_ERR_HANDLE);
  EXPECT_EQ(ENXTerminate(h), ENX_ERR_HANDLE);
  EXPECT_EQ(ENXDSPInitialized(h), ENX_ERR_HANDLE);
  EXPECT_EQ(ENXJump(h, nullptr), ENX_ERR_HANDLE);
  EXPECT_EQ(ENXJumpDone(h, 1), ENX_ERR_HANDLE);
  EXPECT_EQ(ENXCall(h, "x"), ENX_ERR_HANDLE);
  EXPECT_EQ(ENXGetExeName(h, buf, sizeof buf), ENX_ERR_HANDLE);
  EXPECT_EQ(ENXGetDspName(h, buf, sizeof buf), ENX_ERR_HANDLE);
  EXPECT_EQ(ENXGetVarAddress(h, "x", &u), ENX_ERR_HANDLE);
  EXPECT_EQ(ENXSetVar(h, 0, 0), ENX_ERR_HANDLE);
  EXPECT_EQ(ENXSetVarEx(h, 0, 0, 1), ENX_ERR_HANDLE);
  EXPECT_EQ(ENXGetVar(h, 0, &u), ENX_ERR_HANDLE);
  EXPECT_EQ(ENXGetVarEx(h, 0, &u, 1), ENX_ERR_HANDLE);
  EXPECT_EQ(ENXDumpMem(h, "x", &dump), ENX_ERR_HANDLE);
  EXPECT_EQ(ENXFillMem(h, "x", 0, 2), ENX_ERR_HANDLE);
  EXPECT_EQ(ENXReadRegister(h, 0, &u), ENX_ERR_HANDLE);
  EXPECT_EQ(ENXWriteRegister(h, 0, 0), ENX_ERR_HANDLE);
  EXPECT_EQ(ENXSetActivePort(h, 0), ENX_ERR_HANDLE);
  EXPECT_EQ(ENXGetActivePort(h, &w), ENX_ERR_HANDLE);
}

TEST(Names, ForDeviceRefusesBoardsOutsideTheTableAndSmallBuffers) {
  tez::test::ScopedTestEnv env;
  LibMain(ENX_LIB_MARKER);
  char buf[16];
  EXPECT_EQ(ENXGetExeNameForDevice(8, buf, sizeof buf), ENX_ERR_PARAM);
  EXPECT_EQ(ENXGetDspNameForDevice(-1, buf, sizeof buf), ENX_ERR_PARAM);
  EXPECT_EQ(ENXGetExeNameForDevice(0, nullptr, sizeof buf), ENX_ERR_PARAM);
  // Only the last component, "vscale", is kept as the name. Its 6 characters need a buffer of 7,
  // and a smaller one is refused rather than given a shortened name.
  WritePrivateProfileString(0, "DynamicVCP", "ExeFile", "/x/y/vscale", nullptr);
  EXPECT_EQ(ENXGetExeNameForDevice(0, buf, 6), ENX_ERR_PARAM);  // length 6 needs 7
  ASSERT_EQ(ENXGetExeNameForDevice(0, buf, 7), 0);
  EXPECT_STREQ(buf, "vscale");
  // A name that was never set is no error: the call succeeds with an empty string.
  ASSERT_EQ(ENXGetDspNameForDevice(0, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
}

// The failure ends the process that issued the command, so it has to happen in a child. If the
// command returned instead, the child would leave with status 0 and the last check would fail.
TEST(ExitOnFailure, AFailingBoardCommandEndsTheProcessWithStatusOne) {
  pid_t pid = fork();
  if (pid == 0) {
    LibMain(ENX_LIB_MARKER);
    int fd = dup(2);
    // The number is stored first and closed afterwards, so the board looks open while the kernel
    // no longer knows the descriptor.
    board_of(0).fd = fd;
    close(fd);  // the board's descriptor is gone: every ioctl fails
    EnxDrv_RomPeek(0, 0x100);
    // _exit skips the exit handlers and the output buffers that the child inherited from the test
    // program.
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // Status 1 must come from a normal exit; a child killed by a signal has no exit status to
  // compare.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST(Paths, DatabaseDirectoryFollowsTezdbmhome) {
  tez::test::ScopedTestEnv env;
  EXPECT_EQ(std::string(get_db_path()), env.root() + "/dbm/");
}

// The roots here are 131 characters long. The call reports the variable by name, and the path it
// leaves behind must still be shorter than kPathSize, so a caller with a buffer of that size can
// copy it.
TEST(Paths, OverlongRootsAreRefused) {
  tez::test::ScopedTestEnv env;
  setenv("TEZDBMHOME", ("/" + std::string(130, 'd')).c_str(), 1);
  testing::internal::CaptureStderr();
  std::string p = get_db_path();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("TEZDBMHOME too long"), std::string::npos);
  EXPECT_LT(p.size(), static_cast<size_t>(kPathSize));
  setenv("TEZHOME", ("/" + std::string(130, 'h')).c_str(), 1);
  testing::internal::CaptureStderr();
  get_quilby_path();
  EXPECT_NE(testing::internal::GetCapturedStderr().find("TEZHOME too long"), std::string::npos);
  EXPECT_LT(strlen(quilby_path()), static_cast<size_t>(kPathSize));
}

// The lookup also tries ./monitor, so the test moves to a directory that has none.
TEST(Paths, MissingMonitorMakesTheResetLookupFail) {
  tez::test::ScopedTestEnv env;
  setenv("TEZHOME", env.root().c_str(), 1);  // no quilby/ there
  char cwd[512];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(env.root().c_str()), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(get_path(), nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  // The message is checked only on machines without a monitor at the installed path.
  if (access("/opt/KVRAtez/quilby/monitor", F_OK) != 0) {
    EXPECT_NE(err.find("error: QuilbyN monitor not found (./monitor)"), std::string::npos) << err;
  }
  EXPECT_EQ(get_dsp(0, "dsp.exe"), nullptr);  // no reset composed a monitor path
  // The working directory is shared by all tests of the process, so it is put back.
  ASSERT_EQ(chdir(cwd), 0);
}

TEST(Profile, IntegersComeFromTheBoardsDatabase) {
  tez::test::ScopedTestEnv env;
  LibMain(ENX_LIB_MARKER);
  // Each call passes a default that differs from the stored value, so the result tells its source:
  // 1 comes from a record, while 7 is the default of a key that has none. A board without a
  // database also yields the default, but with a message on stderr.
  EXPECT_EQ(GetPrivateProfileInt(0, "general", "VideoFormatNtsc", 9, nullptr), 1);
  EXPECT_EQ(GetPrivateProfileInt(0, "Files", "MemStream", 7, nullptr), 7);
  setenv("TEZ_USR_DEBUG", "1", 1);
  testing::internal::CaptureStdout();
  EXPECT_EQ(GetPrivateProfileInt(0, "Files", "Stdout", 3, nullptr), 3);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("lookup(-1):  Stdout value is 3"),
            std::string::npos);
  unsetenv("TEZ_USR_DEBUG");
  testing::internal::CaptureStderr();
  EXPECT_EQ(GetPrivateProfileInt(9, "x", "DramSize", 4, nullptr), 4);  // no tezctl_9
  EXPECT_NE(testing::internal::GetCapturedStderr().find("GetPrivateProfileInt error opening"),
            std::string::npos);
}

// Both kinds of slash separate components, so "a/b\dsp.exe" is kept as "dsp.exe". Lengths are cut
// in two places: 300 letters are stored as 199, and a buffer of 80 receives 79 and the closing
// zero.
TEST(Profile, FileNamesKeepTheirLastComponentAndFitTheBuffer) {
  tez::test::ScopedTestEnv env;
  LibMain(ENX_LIB_MARKER);
  char buf[80];
  WritePrivateProfileString(1, "DynamicVCP", "DspFile", "a/b\\dsp.exe", nullptr);
  GetPrivateProfileString(1, "DynamicVCP", "DspFile", "", buf, sizeof buf, nullptr);
  EXPECT_STREQ(buf, "dsp.exe");
  WritePrivateProfileString(1, "DynamicVCP", "ExeFile", std::string(300, 'n').c_str(), nullptr);
  EXPECT_EQ(strlen(board_of(1).exe_name), 199u);
  GetPrivateProfileString(1, "DynamicVCP", "ExeFile", "", buf, sizeof buf, nullptr);
  EXPECT_EQ(strlen(buf), 79u);
  // Keys are compared whole: "DspFile" is set for this board, yet "Dsp" finds nothing and gets the
  // default.
  GetPrivateProfileString(1, "DynamicVCP", "Dsp", "deflt", buf, sizeof buf, nullptr);
  EXPECT_STREQ(buf, "deflt");
}

// The first two messages print nothing. The others end in exactly one newline: it is added to
// "hello", not doubled after "line", and printed alone for the empty string.
TEST(Utilities, DebugStringsAndScanning) {
  testing::internal::CaptureStdout();
  OutputDebugString("Finish loading");
  OutputDebugString("343 vp i x");
  OutputDebugString("hello");
  OutputDebugString("line\n");
  OutputDebugString("");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "hello\nline\n\n");
  EXPECT_STREQ(SkipWhite("  \tx"), "x");
  // A leading minus and underscores count as part of the word, while the plus sign ends it.
  EXPECT_STREQ(SkipAlnum("-ab_1+c"), "+c");
  EXPECT_STREQ(SkipAlnum("-"), "");
  // An equals sign ends a word, but as the first character it is itself stepped over, so a scan
  // loop always moves on.
  EXPECT_STREQ(SkipNonWhite("=x"), "x");
  EXPECT_STREQ(SkipNonWhite("abc=d"), "=d");
  EXPECT_STREQ(SkipNonWhite("abc d"), " d");
  char s[] = "text \t\n";
  SkipTrailingWhite(s);
  EXPECT_STREQ(s, "text");
  // The second argument is a list of words, each closed by a zero, with an empty word at its end.
  // They must be found in the order listed, so "out NTSC" fails; an empty list matches any text.
  EXPECT_TRUE(StrSet("NTSC video out", "NTSC\0out\0"));
  EXPECT_FALSE(StrSet("out NTSC", "NTSC\0out\0"));
  EXPECT_TRUE(StrSet("anything", ""));
  for (char c : std::string("!<=>?;")) EXPECT_TRUE(Separator(c));
  EXPECT_FALSE(Separator('a'));
}

// Header and data share one block, with the data directly behind the header, so one free releases
// both. Without capacity there is no data and the pointer is null. Unlike free, the release call
// refuses a null header.
TEST(Utilities, StreamHeadersCarryTheirSizeAndData) {
  StreamHeader* h = ENXAllocStreamHeader(100);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->dwCapacity, 100u);
  EXPECT_EQ(h->lpData, reinterpret_cast<uint8_t*>(h + 1));
  EXPECT_EQ(h->dwCount, 0u);
  memset(h->lpData, 0xAB, 100);
  EXPECT_EQ(ENXFreeStreamHeader(h), 0);
  StreamHeader* e = ENXAllocStreamHeader(0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->lpData, nullptr);
  EXPECT_EQ(ENXFreeStreamHeader(e), 0);
  EXPECT_EQ(ENXFreeStreamHeader(nullptr), ENX_ERR_PARAM);
}

}  // namespace
