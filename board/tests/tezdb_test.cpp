// Control database files: layout, lookups, bounds, and sharing between
// processes.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tez_test_env.h"
#include "tezdb.h"

namespace {

// Exercises the control database through its C interface and, beside it, through plain file reads
// and writes on the same path. Every test makes its own ScopedTestEnv and works on the files in
// that environment's database directory, so changed values do not carry over. The direct access
// proves what is really on disk: byte order, record offsets and the effect of the lock. The last
// two tests fork a child that opens the database itself, and use pipes to order the steps of the
// two processes.
std::string db_file(const tez::test::ScopedTestEnv& env, int n) {
  return env.dbmdir() + "/tezctl_" + std::to_string(n);
}

// Reads the word through a descriptor of its own, past the library and its lock, and assembles it
// by hand, so the result does not depend on the host's byte order. If the file cannot be opened,
// the expectation fails and the result is 0.
uint32_t be32_at(const std::string& path, size_t off) {
  int fd = open(path.c_str(), O_RDONLY);
  uint8_t b[4] = {};
  EXPECT_EQ(pread(fd, b, 4, static_cast<off_t>(off)), 4);
  close(fd);
  return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

TEST(TezDb, InstalledFileHoldsTheSixteenControlsAtTheirDefaults) {
  tez::test::ScopedTestEnv env;
  // The order of the rows matters: the position is the record index that tez_db_get is asked for,
  // and other tests here rely on it, such as 5 for video_brightness and 11 for video_port.
  struct Row {
    const char* name;
    int32_t value;
  } rows[] = {
      {"vcp_volume_left", 255 << 8}, {"vcp_volume_right", 255 << 8}, {"vcp_gain_left", 63 << 8},
      {"vcp_gain_right", 63 << 8},   {"vcp_mixing", 128 << 8},       {"video_brightness", 0},
      {"video_contrast", 216},       {"video_hue", 0},               {"video_gain_u", 254},
      {"video_gain_v", 180},         {"vcp_input_select", 0},        {"video_port", 0},
      {"VideoFormatNtsc", 1},        {"VideoOutBt", 0},              {"vcp_echo_cancellation", 0},
      {"DramSize", 1},
  };
  for (int board = 0; board < 8; ++board) {
    tez_db* db = tez_db_open(db_file(env, board).c_str());
    ASSERT_NE(db, nullptr) << board;
    for (int i = 0; i < 16; ++i) {
      char name[TEZ_DB_NAME_SIZE];
      uint32_t v = 0;
      // Success is reported as the index itself, so 0 is a valid answer and only a negative result
      // means failure.
      ASSERT_EQ(tez_db_get(db, static_cast<uint32_t>(i), name, &v), i);
      EXPECT_STREQ(name, rows[i].name);
      EXPECT_EQ(static_cast<int32_t>(v), rows[i].value) << rows[i].name;
    }
    tez_db_close(db);
  }
  // The layout on disk: big-endian value words at 64 + 44 * i.
  EXPECT_EQ(be32_at(db_file(env, 0), 64), 255u << 8);
  // Offset 64 is the 24-byte lock region plus the 40-byte name of record 0. Record 6,
  // video_contrast, has its value at 64 + 264 = 328.
  EXPECT_EQ(be32_at(db_file(env, 0), 64 + 44 * 6), 216u);
  int fd = open((env.dbmdir() + "/tezctl_t3").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(lseek(fd, 0, SEEK_END), 128);
  close(fd);
}

TEST(TezDb, FindSetAndUnknownKeys) {
  tez::test::ScopedTestEnv env;
  tez_db* db = tez_db_open(db_file(env, 0).c_str());
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(tez_db_nkeys(), 16);
  uint32_t v = 0;
  // Values travel as unsigned words, so -100 is stored in two's complement as 0xFFFFFF9C and comes
  // back with a cast.
  EXPECT_EQ(tez_db_set(db, "video_brightness", static_cast<uint32_t>(-100)), 5);
  EXPECT_EQ(tez_db_find(db, "video_brightness", &v), 5);
  EXPECT_EQ(static_cast<int32_t>(v), -100);
  EXPECT_EQ(be32_at(db_file(env, 0), 64 + 44 * 5), 0xFFFFFF9Cu);

  struct Case {
    const char* key;
  } unknown[] = {{"Stdout"}, {"videoformatntsc"}, {""}, {"vcp_volume_left_and_much_longer_than_forty_chars"}};
  for (const Case& c : unknown) {
    // The marker value shows that a failed find leaves the caller's variable untouched.
    uint32_t out = 0xDEADBEEF;
    EXPECT_EQ(tez_db_find(db, c.key, &out), -1) << c.key;
    EXPECT_EQ(out, 0xDEADBEEFu) << c.key;
    EXPECT_EQ(tez_db_set(db, c.key, 7), -1) << c.key;
  }
  EXPECT_EQ(tez_db_find(nullptr, "DramSize", &v), -1);
  EXPECT_EQ(tez_db_set(nullptr, "DramSize", 2), -1);
  EXPECT_EQ(tez_db_get(nullptr, 0, nullptr, &v), -1);
  EXPECT_EQ(tez_db_get(db, 16, nullptr, &v), -1);
  tez_db_close(db);
  tez_db_close(nullptr);
}

TEST(TezDb, MissingShortAndUnterminatedFiles) {
  tez::test::ScopedTestEnv env;
  std::string missing = env.dbmdir() + "/nothing_here";
  testing::internal::CaptureStderr();
  EXPECT_EQ(tez_db_open(missing.c_str()), nullptr);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "tez_db_open open " + missing + " failed\n");
  EXPECT_NE(access(missing.c_str(), F_OK), 0);  // not created

  std::string shortf = env.dbmdir() + "/short";
  int fd = open(shortf.c_str(), O_WRONLY | O_CREAT, 0644);
  // Three bytes cannot hold the 728 of a database, so the open must fail and say so on stderr.
  ASSERT_EQ(write(fd, "abc", 3), 3);
  close(fd);
  testing::internal::CaptureStderr();
  EXPECT_EQ(tez_db_open(shortf.c_str()), nullptr);
  EXPECT_FALSE(testing::internal::GetCapturedStderr().empty());

  // A name that fills its 40 bytes without a terminator comes back bounded.
  std::string path = db_file(env, 1);
  fd = open(path.c_str(), O_WRONLY);
  char full[40];
  memset(full, 'x', sizeof full);
  // Offset 24 is the name of record 0. The 40 bytes fill it up to offset 63, right before its
  // value at 64.
  ASSERT_EQ(pwrite(fd, full, sizeof full, 24), 40);
  close(fd);
  tez_db* db = tez_db_open(path.c_str());
  ASSERT_NE(db, nullptr);
  char name[TEZ_DB_NAME_SIZE + 8];
  memset(name, 'Q', sizeof name);
  uint32_t v = 0;
  EXPECT_EQ(tez_db_get(db, 0, name, &v), 0);
  // The copy keeps 39 characters and puts the terminator in byte 39. Byte 40 still holds its 'Q',
  // so nothing was written past TEZ_DB_NAME_SIZE.
  EXPECT_EQ(strlen(name), 39u);
  EXPECT_EQ(name[40], 'Q');
  tez_db_close(db);
}

TEST(TezDb, SecondProcessSeesValuesWithoutReopening) {
  tez::test::ScopedTestEnv env;
  std::string path = db_file(env, 2);
  tez_db* db = tez_db_open(path.c_str());
  ASSERT_NE(db, nullptr);
  int to_child[2], to_parent[2];
  ASSERT_EQ(pipe(to_child), 0);
  ASSERT_EQ(pipe(to_parent), 0);
  pid_t pid = fork();
  if (pid == 0) {
    // The child opens a handle of its own instead of using the inherited one, and leaves through
    // _exit so that it does not run on into the test framework. The exit codes 2 to 4 tell which
    // step failed.
    tez_db* mine = tez_db_open(path.c_str());
    char c;
    if (!mine || read(to_child[0], &c, 1) != 1) _exit(2);
    uint32_t v = 0;
    if (tez_db_find(mine, "video_hue", &v) != 7 || v != 42) _exit(3);
    tez_db_set(mine, "video_port", 2);
    if (write(to_parent[1], "k", 1) != 1) _exit(4);
    _exit(0);
  }
  // The value is set before the byte is sent, so the child's find cannot run too early.
  ASSERT_EQ(tez_db_set(db, "video_hue", 42), 7);
  ASSERT_EQ(write(to_child[1], "g", 1), 1);
  char c;
  ASSERT_EQ(read(to_parent[0], &c, 1), 1);
  uint32_t v = 0;
  // The parent's handle was opened before the child wrote, so reading 2 here shows the change
  // arriving through the existing mapping.
  EXPECT_EQ(tez_db_find(db, "video_port", &v), 11);
  EXPECT_EQ(v, 2u);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  tez_db_close(db);
}

TEST(TezDb, ValueAccessWaitsForTheLockRegion) {
  tez::test::ScopedTestEnv env;
  std::string path = db_file(env, 3);
  int holder = open(path.c_str(), O_RDWR);
  ASSERT_GE(holder, 0);
  // Zeroing the structure is required: open file description locks demand that l_pid is 0.
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = TEZ_DB_LOCK_SIZE;
  ASSERT_EQ(fcntl(holder, F_OFD_SETLK, &fl), 0);
  int done[2];
  ASSERT_EQ(pipe(done), 0);
  pid_t pid = fork();
  if (pid == 0) {
    tez_db* db = tez_db_open(path.c_str());
    if (!db) _exit(2);
    tez_db_set(db, "video_contrast", 300);
    if (write(done[1], "s", 1) != 1) _exit(3);
    _exit(0);
  }
  // With the parent's write end closed, a child that dies early gives end of file on the later
  // read instead of a hang.
  close(done[1]);
  // While the region is held, the child's set cannot finish.
  struct timespec pause = {0, 200 * 1000 * 1000};
  nanosleep(&pause, nullptr);
  int flags = fcntl(done[0], F_GETFL);
  // Non-blocking for the moment, so that an empty pipe answers -1 at once while the child is held
  // up.
  fcntl(done[0], F_SETFL, flags | O_NONBLOCK);
  char c;
  EXPECT_EQ(read(done[0], &c, 1), -1);
  EXPECT_EQ(be32_at(path, 64 + 44 * 6), 216u);
  fl.l_type = F_UNLCK;
  ASSERT_EQ(fcntl(holder, F_OFD_SETLK, &fl), 0);
  // Blocking again, so the next read waits until the child has got the lock and finished its set.
  fcntl(done[0], F_SETFL, flags);
  EXPECT_EQ(read(done[0], &c, 1), 1);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(be32_at(path, 64 + 44 * 6), 300u);
  close(holder);
}

}  // namespace
