// The audio tools as programs: usage texts, recording from the simulated
// board into .au files (header, samples, data size, hash marks, timed and
// interrupted runs), playing files to the board byte for byte, looping the
// input to the output, and header printing of good and broken files.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "audio_filehdr.h"
#include "audtool.h"
#include "audtools.h"
#include "child_run.h"
#include "tez_test_env.h"
#include "tezdb.h"

extern "C" {
size_t tezsim_audio_played(int board, uint8_t* out, size_t cap);
size_t tezsim_audio_signal(uint32_t format, uint32_t channels, uint64_t frame, uint8_t* out, size_t n);
}

namespace {

using Result = tez::test::ChildResult;
using tez::test::InterruptWhen;
using tez::test::run_child;

// The run printed `text` at least `ms` milliseconds ago (so that it has been
// at work for a while when it is interrupted).
InterruptWhen after(const std::string& text, int ms) {
  auto seen = std::make_shared<std::chrono::steady_clock::time_point>();
  auto found = std::make_shared<bool>(false);
  return [=](const std::string& out) {
    if (!*found) {
      if (out.find(text) == std::string::npos) return false;
      *found = true;
      *seen = std::chrono::steady_clock::now();
    }
    return std::chrono::steady_clock::now() - *seen >= std::chrono::milliseconds(ms);
  };
}

// The run has printed `text`, and `file` holds more than `bytes` bytes.
InterruptWhen once(const std::string& text, const std::string& file = "", size_t bytes = 0) {
  return [=](const std::string& out) {
    if (out.find(text) == std::string::npos) return false;
    if (file.empty()) return true;
    struct stat st;
    return stat(file.c_str(), &st) == 0 && static_cast<size_t>(st.st_size) > bytes;
  };
}

std::string bin(const std::string& tool) { return std::string(TEZ_BIN_DIR) + "/" + tool; }

Result run_tool(const std::string& tool, const std::vector<std::string>& args, const InterruptWhen& when = nullptr) {
  return tez::test::run_program(bin(tool), args, "", when);
}

// The board layers of a forked child keep some of their objects until the
// process ends; the child's leak check would count them, so it is off there.
bool g_forked_tool = false;

}  // namespace

extern "C" int __lsan_is_turned_off() { return g_forked_tool ? 1 : 0; }

namespace {

// Runs a tool's body inside a forked child and, when the tool ends, stores
// every byte the child's simulated board played in `played_file`.
std::string g_played_file;
void dump_played() {
  size_t n = tezsim_audio_played(0, nullptr, 0);
  std::vector<uint8_t> bytes(n);
  tezsim_audio_played(0, bytes.data(), n);
  std::ofstream(g_played_file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                        static_cast<std::streamsize>(n));
}

Result run_in_child(int (*tool)(int, char**), const std::vector<std::string>& args,
                    const std::string& played_file, unsigned busy_threads = 0) {
  return run_child(
      [&] {
    // Threads that keep every core busy beside the tool: its own threads
    // (the board's, the library's message pump, the signal-driven main
    // flow) then run late and in every order; and a board clock that runs
    // far ahead of the host, so the board starts moving the stream itself
    // before the host paces it.
    if (busy_threads) setenv("TEZ_TIME_SCALE", "100", 1);
    for (unsigned i = 0; i < busy_threads; ++i)
      std::thread([] {
        for (volatile unsigned long k = 0;; k = k + 1) {
        }
      }).detach();
    g_played_file = played_file;
    g_forked_tool = true;
    // The board's store of played bytes must outlive the exit handler.
    tezsim_audio_played(0, nullptr, 0);
    std::atexit(dump_played);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    return tool(static_cast<int>(copy.size()), argv.data());
      });
}

std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

uint32_t be32(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) | b[at + 3];
}

void put_be32(std::vector<uint8_t>& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

std::vector<uint8_t> au_header(uint32_t hdr_size, uint32_t data_size, uint32_t enc, uint32_t rate,
                               uint32_t channels, const std::string& info) {
  std::vector<uint8_t> b;
  put_be32(b, AUDIO_FILE_MAGIC);
  put_be32(b, hdr_size);
  put_be32(b, data_size);
  put_be32(b, enc);
  put_be32(b, rate);
  put_be32(b, channels);
  b.insert(b.end(), info.begin(), info.end());
  while (b.size() < hdr_size) b.push_back(0);
  return b;
}

std::string sox_info(const std::string& path) {
  std::string out = path + ".sox";
  std::string cmd = std::string(TEZ_SOX) + " --i " + path + " > " + out + " 2>&1";
  if (std::system(cmd.c_str()) != 0) return "";
  std::ifstream f(out);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Where the bytes start in the board's signal (format code of the board),
// or -1 when they are not one unbroken stretch of it.
long signal_offset(uint32_t board_format, uint32_t channels, const std::vector<uint8_t>& got) {
  if (got.size() < 64) return -1;
  const size_t search = 65536;
  std::vector<uint8_t> ref(got.size() + search);
  if (tezsim_audio_signal(board_format, channels, 0, ref.data(), ref.size()) != ref.size()) return -1;
  auto it = std::search(ref.begin(), ref.begin() + search + 64, got.begin(), got.begin() + 64);
  if (it == ref.begin() + search + 64) return -1;
  long at = it - ref.begin();
  return std::equal(got.begin(), got.end(), ref.begin() + at) ? at : -1;
}

// Whether `got` is the board's signal (format code of the board) in
// pieces: it starts within the signal's first 64 KiB, and where it does not
// go on with the signal's next frame it goes on, within the next 64 KiB of
// the signal, with a piece of at least `piece` bytes (or with what is left).
// `jumps` counts the places where bytes were left out.
bool signal_in_pieces(uint32_t board_format, uint32_t channels, size_t frame_bytes,
                      const std::vector<uint8_t>& got, size_t piece, int* jumps) {
  *jumps = 0;
  const size_t window = 65536;
  // The frame at which the piece at got[i] starts, searched from frame `from` on.
  auto find = [&](size_t i, uint64_t from, uint64_t* at) {
    size_t need = std::min(piece, got.size() - i);
    std::vector<uint8_t> ref(window + need);
    if (tezsim_audio_signal(board_format, channels, from, ref.data(), ref.size()) != ref.size()) return false;
    for (size_t k = 0; k <= window; k += frame_bytes)
      if (std::equal(got.begin() + static_cast<long>(i), got.begin() + static_cast<long>(i + need),
                     ref.begin() + static_cast<long>(k))) {
        *at = from + k / frame_bytes;
        return true;
      }
    return false;
  };
  uint64_t at = 0;  // the signal's frame at got[i]
  if (got.size() < piece || !find(0, 0, &at)) return false;
  size_t i = 0;
  std::vector<uint8_t> ref;
  for (;;) {
    // As far as the bytes go on with the signal from frame `at`.
    size_t left = got.size() - i;
    ref.resize(left);
    if (tezsim_audio_signal(board_format, channels, at, ref.data(), left) != left) return false;
    size_t same = 0;
    while (same < left && got[i + same] == ref[same]) ++same;
    same -= same % frame_bytes;
    i += same;
    at += same / frame_bytes;
    if (left - same < frame_bytes) return true;
    // Bytes left out: the next piece starts on a later frame.
    if (!find(i, at + 1, &at)) return false;
    ++*jumps;
  }
}

// A test name from words: letters and digits kept, the rest as '_'.
std::string test_name(size_t index, const std::vector<std::string>& words) {
  std::string n = "c" + std::to_string(index);
  for (const auto& w : words) {
    n += "_";
    for (char ch : w.substr(0, 24)) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  }
  return n;
}

template <typename Case>
std::string tool_args_name(const ::testing::TestParamInfo<Case>& info) {
  std::vector<std::string> words = {info.param.tool};
  words.insert(words.end(), info.param.args.begin(), info.param.args.end());
  return test_name(info.index, words);
}

template <typename Case>
std::string args_name(const ::testing::TestParamInfo<Case>& info) {
  return test_name(info.index, info.param.args);
}

class AudioTools : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const { return env_.root() + "/" + name; }
  tez::test::ScopedTestEnv env_;
};

// ---------------------------------------------------------------------------
// Command lines

const char kRecUsage[] =
    "usage: %s [options] -o filename\n"
    "Legal Options:                                  Defaults\n"
    " <-D device>   : device name                   /dev/tez0\n"
    " <-f format>   : encoding format               0\n"
    "                 (0=ULAW,  1=ALAW, 2=PCM8,\n"
    "                  3=PCM16, 4=G722, 5=G728)\n"
    " <-r rate>     : sample rate                   8000\n"
    "                 (8000, 11025, 16000, 22050)\n"
    " <-c channels> : channels (1,2)                1\n"
    " <-p port>     : input port (0=LINE,1=MIC)     0\n"
    " <-g gain>     : input gain (0..1.0)           .125\n"
    " <-m mgain>    : monitor gain (0..1.0)         0\n"
    " <-i info>     : audio file string info        \"\"\n"
    " <-b size>     : buffer size                   1000\n"
    " <-h amount>   : print hash marks after amount 0\n"
    " <-B>          : use blocking io for reads      \n"
    " <-s secs>     : seconds to run for, 0==forever 0\n";

const char kLoopUsage[] =
    "usage: %s [options]\n"
    "Legal Options:                                   Defaults\n"
    " <-D device>   : device name                    /dev/tez0\n"
    " <-f format>   : encoding format                0\n"
    "                 (0=ULAW,  1=ALAW, 2=PCM8,\n"
    "                  3=PCM16, 4=G722, 5=G728)\n"
    " <-r rate>     : sample rate                    8000\n"
    "                 (8000, 11025, 16000, 22050)\n"
    " <-c channels> : channels (1,2)                 1\n"
    " <-p port>     : input port (0=LINE,1=MIC)      0\n"
    " <-g gain>     : input gain (0..1.0)            0.125\n"
    " <-v gain>     : output gain (0..1.0)           1.0\n"
    " <-b size>     : buffer size                    1000\n"
    " <-s secs>     : seconds to run for, 0==forever 0\n";

const char kPlayUsage[] =
    "usage: %s  [options] -i filename\n"
    "Legal Options:                                  Defaults\n"
    " <-D device>   : device name                   /dev/tez0)\n"
    " <-v gain>     : output gain (0...1.0)         1.0\n"
    " <-b size>     : buffer size                   1000\n"
    " <-B>          : use blocking io for writes      \n";

std::string with_program(const char* text, const std::string& program) {
  std::string s(text);
  s.replace(s.find("%s"), 2, program);
  return s;
}

struct UsageCase {
  const char* tool;
  std::vector<std::string> args;
  const char* usage;
  int status;
  const char* out;
};

class UsageTest : public AudioTools, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(UsageTest, PrintsTheUsageTextAndTheStatus) {
  const UsageCase& c = GetParam();
  Result r = run_tool(c.tool, c.args);
  EXPECT_EQ(r.err, with_program(c.usage, bin(c.tool)));
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Tools, UsageTest,
    ::testing::Values(
        // Without the output file nothing can be recorded: a failure.
        UsageCase{"tez_audrec", {}, kRecUsage, 1, ""},
        UsageCase{"tez_audrec", {"-x"}, kRecUsage, 1, ""},
        // Only the second character counts.
        UsageCase{"tez_audrec", {"+?"}, kRecUsage, 0, ""},
        UsageCase{"tez_audrec", {"-g", "0.5"}, kRecUsage, 1, "gain 0.500000\n"},
        UsageCase{"tez_audrec", {"-o", "/nonexistent-dir/x.au"}, kRecUsage, 1,
                  "could not create /nonexistent-dir/x.au\n"},
        UsageCase{"tez_audloop", {"-o"}, kLoopUsage, 1, ""},
        UsageCase{"tez_audloop", {"-?"}, kLoopUsage, 0, ""},
        UsageCase{"tez_audplay", {}, kPlayUsage, 1, ""},
        UsageCase{"tez_audplay", {"-i", "/nonexistent.au"}, kPlayUsage, 1,
                  "file /nonexistent.au is not an audio file\n"},
        UsageCase{"tez_audplay", {"-b", "5000", "-q"}, kPlayUsage, 1,
                  "Desired buffer size 5000 too large. Using 4096\n"}),
    tool_args_name<UsageCase>);

TEST_F(AudioTools, AudhdrWithoutArgumentPrintsItsUsage) {
  Result r = run_tool("tez_audhdr", {});
  EXPECT_EQ(r.err, "usage: " + bin("tez_audhdr") + " filename\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.status, 1);
}

struct BadValue {
  const char* tool;
  std::vector<std::string> args;
  const char* err;
};

class BadValueTest : public AudioTools, public ::testing::WithParamInterface<BadValue> {};

TEST_P(BadValueTest, IsRefusedWithAClearMessage) {
  const BadValue& c = GetParam();
  Result r = run_tool(c.tool, c.args);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("initializing"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Tools, BadValueTest,
    ::testing::Values(BadValue{"tez_audrec", {"-o", "/dev/null", "-f", "ulaw"}, "bad value \"ulaw\" for option -f"},
                      BadValue{"tez_audrec", {"-o", "/dev/null", "-s"}, "option -s needs a value"},
                      BadValue{"tez_audrec", {"-o", "/dev/null", "-g", "1x"}, "bad value \"1x\" for option -g"},
                      BadValue{"tez_audrec", {"-o", std::string(100, 'n')}, "too long"},
                      BadValue{"tez_audrec", {"-o", "/dev/null", "-D", "/dev/" + std::string(90, 't') + "tez0"},
                               "too long"},
                      BadValue{"tez_audloop", {"-r", "99999999999999999999"}, "for option -r"},
                      BadValue{"tez_audplay", {"-b", "0"}, "bad value \"0\" for option -b"},
                      BadValue{"tez_audplay", {"-v", "nan"}, "for option -v"}),
    tool_args_name<BadValue>);

struct CtlName {
  const char* device;
  const char* control;
};

class CtlNameTest : public ::testing::TestWithParam<CtlName> {};

TEST_P(CtlNameTest, FollowsTheDeviceName) {
  char buf[audtool::kNameField];
  ASSERT_TRUE(audtool::get_audioctl_name(buf, sizeof buf, GetParam().device));
  EXPECT_STREQ(buf, GetParam().control);
}

INSTANTIATE_TEST_SUITE_P(Names, CtlNameTest,
                         ::testing::Values(CtlName{"/dev/tez0", "/dev/tezctl0"}, CtlName{"/dev/tez7", "/dev/tezctl7"},
                                           CtlName{"/dev/audio", "/dev/audioctl"}, CtlName{"", "ctl"}));

TEST(CtlNameLimit, ANameThatDoesNotFitIsRefused) {
  char buf[audtool::kNameField];
  std::string fits(audtool::kNameField - 4, 'a');
  std::string too_long(audtool::kNameField - 3, 'a');
  EXPECT_TRUE(audtool::get_audioctl_name(buf, sizeof buf, fits.c_str()));
  EXPECT_EQ(std::strlen(buf), audtool::kNameField - 1);
  EXPECT_FALSE(audtool::get_audioctl_name(buf, sizeof buf, too_long.c_str()));
}

// ---------------------------------------------------------------------------
// Recording

struct RecordCase {
  std::vector<std::string> args;
  uint32_t encoding, rate, spu, bpu, channels;  // of the header record
  uint32_t file_encoding;                       // code in the file
  uint32_t board_format;                        // the board's format variable
  const char* sox_encoding;                     // null: sox is not asked
};

class RecordTest : public AudioTools, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(RecordTest, WritesTheHeaderAndTheBoardsSamples) {
  const RecordCase& c = GetParam();
  std::string file = path("rec.au");
  std::vector<std::string> args = {"-o", file, "-s", "1", "-i", "take one"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  Result r = run_tool("tez_audrec", args);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  char expect[256];
  std::snprintf(expect, sizeof expect,
                "initializing audio device...\n"
                "Recording: encoding=%u sample_rate=%u samples_per_unit=%u\n"
                "           bytes_per_unit=%u channels=%u endian=0\n",
                c.encoding, c.rate, c.spu, c.bpu, c.channels);
  EXPECT_EQ(r.out, expect);

  std::vector<uint8_t> b = file_bytes(file);
  ASSERT_GE(b.size(), 32u);
  EXPECT_EQ(be32(b, 0), AUDIO_FILE_MAGIC);
  const uint32_t hdr_size = be32(b, 4);
  EXPECT_EQ(hdr_size, 32u);
  EXPECT_EQ(be32(b, 12), c.file_encoding);
  EXPECT_EQ(be32(b, 16), c.rate);
  EXPECT_EQ(be32(b, 20), c.channels);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[24]), 8), "take one");
  // The run's end stored the size of what was recorded.
  EXPECT_EQ(be32(b, 8), b.size() - hdr_size);
  std::vector<uint8_t> data(b.begin() + hdr_size, b.end());
  // Some of the board's sound, however slowly the machine ran the second.
  EXPECT_GE(data.size(), 64u);
  EXPECT_GE(signal_offset(c.board_format, c.channels, data), 0) << "not the board's signal";

  if (c.sox_encoding) {
    std::string info = sox_info(file);
    EXPECT_NE(info.find(c.sox_encoding), std::string::npos) << info;
    EXPECT_NE(info.find("Sample Rate    : " + std::to_string(c.rate)), std::string::npos) << info;
    EXPECT_NE(info.find("Channels       : " + std::to_string(c.channels)), std::string::npos) << info;
    EXPECT_NE(info.find("Comment        : 'take one'"), std::string::npos) << info;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, RecordTest,
    ::testing::Values(RecordCase{{}, 1, 8000, 1, 1, 1, 1, 1, "8-bit u-law"},
                      RecordCase{{"-f", "1", "-r", "11025"}, 2, 11025, 1, 1, 1, 27, 2, "8-bit A-law"},
                      RecordCase{{"-f", "2", "-c", "2"}, 3, 8000, 1, 1, 2, 2, 3, "8-bit Signed Integer PCM"},
                      RecordCase{{"-f", "3", "-r", "16000", "-c", "2"}, 3, 16000, 1, 2, 2, 3, 0,
                                 "16-bit Signed Integer PCM"},
                      // Blocking reads record the same.
                      RecordCase{{"-f", "3", "-B"}, 3, 8000, 1, 2, 1, 3, 0, "16-bit Signed Integer PCM"},
                      // G.722 is 8000 bytes a second, mono, whatever -r and -c say.
                      RecordCase{{"-f", "4", "-r", "22050", "-c", "2"}, 102, 8000, 1, 1, 1, 24, 16, nullptr},
                      // Unknown format, rate and channel count fall back.
                      RecordCase{{"-f", "7", "-r", "12345", "-c", "3"}, 1, 8000, 1, 1, 1, 1, 1, "8-bit u-law"}),
    args_name<RecordCase>);

TEST_F(AudioTools, RecordWithNegativeTimeWritesOnlyTheHeader) {
  std::string file = path("empty.au");
  Result r = run_tool("tez_audrec", {"-o", file, "-s", "-1"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<uint8_t> b = file_bytes(file);
  ASSERT_EQ(b.size(), 32u);
  EXPECT_EQ(be32(b, 0), AUDIO_FILE_MAGIC);
  EXPECT_EQ(be32(b, 8), 0u);
}

TEST_F(AudioTools, HashMarksComeOnePerWriteAfterEachAmount) {
  std::string file = path("hash.au");
  // Interrupted once more than 40000 bytes are in the file.
  Result r = run_tool("tez_audrec", {"-o", file, "-s", "0", "-h", "10000"}, once("Recording:", file, 32 + 40000));
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<uint8_t> b = file_bytes(file);
  ASSERT_GT(b.size(), 32u);
  const size_t bytes = b.size() - 32;
  // Writes are at most 4096 bytes, so every mark of 10000 is reached by
  // its own write: one mark for each multiple of 10000 below the count.
  const size_t marks = static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '#'));
  EXPECT_EQ(marks, (bytes - 1) / 10000);
  EXPECT_GT(marks, 3u);
}

TEST_F(AudioTools, AnInterruptedRecordingStoresItsDataSize) {
  std::string file = path("int.au");
  Result r = run_tool("tez_audrec", {"-o", file, "-s", "0"}, once("Recording:", file, 32 + 4096));
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<uint8_t> b = file_bytes(file);
  ASSERT_GT(b.size(), 32u);
  EXPECT_EQ(be32(b, 8), b.size() - 32);
  std::vector<uint8_t> data(b.begin() + 32, b.end());
  EXPECT_GE(signal_offset(1, 1, data), 0);
}

TEST_F(AudioTools, AMissingBoardIsAFailure) {
  std::string au = path("ok.au");
  write_file(au, au_header(32, 0, 1, 8000, 1, ""));
  for (auto& [tool, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"tez_audrec", {"-o", path("x.au"), "-D", "/dev/tez5"}},
           {"tez_audloop", {"-D", "/dev/tez5"}},
           {"tez_audplay", {"-i", au, "-D", "/dev/tez5"}}}) {
    Result r = run_tool(tool, args);
    EXPECT_EQ(r.status, 1) << tool;
    EXPECT_EQ(r.out, "initializing audio device...\ncould not open quilby audio device\n") << tool << ": " << r.err;
  }
}

// The record port as the board's control database keeps it (0 line, 1
// microphone), -1 when it cannot be read.
long stored_input(const std::string& dbmdir) {
  tez_db* db = tez_db_open((dbmdir + "/tezctl_0").c_str());
  if (!db) return -1;
  uint32_t v = 0;
  long r = tez_db_find(db, "vcp_input_select", &v) >= 0 ? static_cast<long>(v) : -1;
  tez_db_close(db);
  return r;
}

TEST_F(AudioTools, PortCodeSelectsTheInputAndOtherCodesLeaveIt) {
  auto record_with_port = [&](const char* port) {
    Result r = run_tool("tez_audrec", {"-o", path("port.au"), "-s", "-1", "-p", port});
    EXPECT_EQ(r.status, 0) << r.err;
    return stored_input(env_.dbmdir());
  };
  const long line = record_with_port("2");
  const long mic = record_with_port("1");
  ASSERT_NE(line, -1);
  EXPECT_NE(line, mic);
  EXPECT_EQ(record_with_port("0"), mic);
  EXPECT_EQ(record_with_port("7"), mic);
  EXPECT_EQ(record_with_port("2"), line);
  EXPECT_EQ(record_with_port("0"), line);
}

// ---------------------------------------------------------------------------
// Playing

struct PlayCase {
  std::vector<std::string> args;
  uint32_t encoding, rate, channels, bpu;
  size_t bytes;
  const char* first_line;  // printed before the device start, or ""
};

class PlayTest : public AudioTools, public ::testing::WithParamInterface<PlayCase> {};

TEST_P(PlayTest, TheFilesBytesReachTheBoardUnchanged) {
  const PlayCase& c = GetParam();
  std::vector<uint8_t> file = au_header(32, static_cast<uint32_t>(c.bytes), c.encoding, c.rate, c.channels, "");
  std::vector<uint8_t> data(c.bytes);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i * 7 + i / 251) & 0xFF);
  file.insert(file.end(), data.begin(), data.end());
  std::string name = path("play.au");
  write_file(name, file);
  std::string played = path("played.raw");
  std::vector<std::string> args = {"tez_audplay", "-i", name};
  args.insert(args.end(), c.args.begin(), c.args.end());
  Result r = run_in_child(tez_audplay_main, args, played);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const uint32_t enc = c.encoding == 27 ? 2 : c.encoding;
  char expect[512];
  std::snprintf(expect, sizeof expect,
                "%sinitializing audio device...\n"
                "playing file %s \n"
                "   encoding=%u sample_rate=%u samples_per_unit=1\n"
                "   bytes_per_unit=%u channels=%u endian=0\n",
                c.first_line, name.c_str(), enc, c.rate, c.bpu, c.channels);
  EXPECT_EQ(r.out, expect);
  std::vector<uint8_t> got = file_bytes(played);
  // The board takes pairs of bytes: a lone last byte of a file is not played.
  data.resize(data.size() & ~size_t{1});
  EXPECT_EQ(got.size(), data.size());
  auto diff = std::mismatch(got.begin(), got.end(), data.begin(), data.end());
  EXPECT_TRUE(diff.first == got.end() && diff.second == data.end())
      << "first difference at byte " << (diff.first - got.begin());
}

// Playing with every core busy in the tool's own process and a fast board:
// the tool once waited for ever here, when a paced write of the library
// crossed a request of the board's own for the same bytes.
TEST_F(AudioTools, PlayOnABusyMachineDeliversEveryByte) {
  const size_t bytes = 40000;
  std::vector<uint8_t> file = au_header(32, static_cast<uint32_t>(bytes), 1, 8000, 1, "");
  std::vector<uint8_t> data(bytes);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i * 13 + i / 509) & 0xFF);
  file.insert(file.end(), data.begin(), data.end());
  std::string name = path("busy.au");
  write_file(name, file);
  unsigned cores = std::max(2u, std::thread::hardware_concurrency());
  for (const char* mode : {"-b", "-B"}) {
    std::string played = path(std::string("busy") + mode + ".raw");
    std::vector<std::string> args = {"tez_audplay", "-i", name, mode};
    if (std::string(mode) == "-b") args.push_back("1000");
    Result r = run_in_child(tez_audplay_main, args, played, cores);
    ASSERT_EQ(r.status, 0) << mode << r.out << r.err;
    EXPECT_EQ(file_bytes(played), data) << mode;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, PlayTest,
    ::testing::Values(PlayCase{{}, 1, 8000, 1, 1, 24000, ""},
                      PlayCase{{"-b", "333"}, 27, 8000, 1, 1, 10001, ""},
                      PlayCase{{"-b", "5000"}, 3, 16000, 2, 2, 64000,
                               "Desired buffer size 5000 too large. Using 4096\n"},
                      PlayCase{{"-B"}, 1, 8000, 1, 1, 30002, ""},
                      // Chunks of odd size: the library takes pairs of bytes.
                      PlayCase{{"-b", "1"}, 1, 8000, 1, 1, 3000, ""},
                      PlayCase{{"-B", "-b", "4096"}, 3, 8000, 1, 2, 20000, ""},
                      PlayCase{{}, 1, 8000, 1, 1, 0, ""}),
    args_name<PlayCase>);

TEST_F(AudioTools, PlayOfABrokenHeaderFails) {
  std::string name = path("short.au");
  std::vector<uint8_t> b = au_header(32, 0, 1, 8000, 1, "");
  b.resize(10);
  write_file(name, b);
  Result r = run_tool("tez_audplay", {"-i", name});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("unable to read audio header from " + name + "\n"), std::string::npos) << r.out;
}

// ---------------------------------------------------------------------------
// Looping

TEST_F(AudioTools, LoopCopiesTheInputToTheOutput) {
  std::string played = path("loop.raw");
  Result r = run_in_child(tez_audloop_main, {"tez_audloop", "-s", "2", "-f", "3"}, played);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "initializing audio device...\n"
            "Looping: encoding=3 sample_rate=8000 samples_per_unit=1\n"
            "           bytes_per_unit=2 channels=1 endian=0\n");
  std::vector<uint8_t> got = file_bytes(played);
  ASSERT_GT(got.size(), 8000u);
  // A pass that finds the play side full drops what it could not write (a
  // late pass on a busy machine does), so the played bytes are the input in
  // pieces: each pass plays at least the first buffer of what it read, and
  // a pass copies 50 bytes or more.
  int jumps = 0;
  EXPECT_TRUE(signal_in_pieces(0, 1, 2, got, 48, &jumps))
      << "the board did not play its own input (" << jumps << " places with bytes left out)";
}

TEST_F(AudioTools, AnInterruptedLoopStopsCleanly) {
  Result r = run_tool("tez_audloop", {"-s", "0"}, after("Looping:", 500));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Looping: encoding=1"), std::string::npos);
}

TEST_F(AudioTools, AnInterruptedPlayStopsCleanly) {
  std::string name = path("long.au");
  std::vector<uint8_t> file = au_header(32, 400000, 1, 8000, 1, "");
  file.resize(file.size() + 400000, 0x7F);  // 50 s of sound, 5 s at the test's speed
  write_file(name, file);
  Result r = run_tool("tez_audplay", {"-i", name}, after("playing file", 500));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("playing file " + name), std::string::npos);
}

TEST_F(AudioTools, LoopWithNegativeTimeEndsAtOnce) {
  Result r = run_tool("tez_audloop", {"-s", "-1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Looping: encoding=1"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Header printing

TEST_F(AudioTools, AudhdrPrintsAGoodHeader) {
  std::string name = path("good.au");
  std::vector<uint8_t> b = au_header(64, 4, 3, 22050, 2, "a comment");
  b.insert(b.end(), {1, 2, 3, 4});
  write_file(name, b);
  Result r = run_tool("tez_audhdr", {name});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "audio header for " + name +
                       ": \n"
                       "   encoding=3 sample_rate=22050 samples_per_unit=1\n"
                       "   bytes_per_unit=2 channels=2 endian=0\n"
                       "   info: (a comment)\n");
}

TEST_F(AudioTools, AudhdrCutsALongInfoTextToItsField) {
  std::string name = path("long.au");
  std::string info(300, 'i');
  write_file(name, au_header(24 + 300 + 4, 0, 1, 8000, 1, info));
  Result r = run_tool("tez_audhdr", {name});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("   info: (" + std::string(119, 'i') + ")\n"), std::string::npos) << r.out;
}

struct BrokenFile {
  const char* name;
  std::vector<uint8_t> bytes;
  const char* message;  // %s: the file name
};

class AudhdrBroken : public AudioTools, public ::testing::WithParamInterface<BrokenFile> {};

TEST_P(AudhdrBroken, GivesAClearError) {
  const BrokenFile& c = GetParam();
  std::string name = path(c.name);
  write_file(name, c.bytes);
  Result r = run_tool("tez_audhdr", {name});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, with_program(c.message, name));
}

std::vector<uint8_t> cut(std::vector<uint8_t> b, size_t n) {
  b.resize(n);
  return b;
}

// A header whose size field claims hdr_size bytes.
std::vector<uint8_t> with_size(uint32_t hdr_size) {
  std::vector<uint8_t> b = au_header(32, 0, 1, 8000, 1, "");
  for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<uint8_t>(hdr_size >> (24 - 8 * i));
  return b;
}

INSTANTIATE_TEST_SUITE_P(
    Files, AudhdrBroken,
    ::testing::Values(
        BrokenFile{"empty.au", {}, "file %s is not an audio file\n"},
        BrokenFile{"garbage.au", {'R', 'I', 'F', 'F', 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
                                  18, 19, 20, 21, 22, 23, 24, 25, 26, 27},
                   "file %s is not an audio file\n"},
        BrokenFile{"magic-only.au", {'.', 's', 'n', 'd'}, "unable to read audio header from %s\n"},
        BrokenFile{"truncated.au", cut(au_header(32, 0, 1, 8000, 1, ""), 20), "unable to read audio header from %s\n"},
        BrokenFile{"huge.au", with_size(0x7FFFFFF0u), "unable to read audio header from %s\n"},
        BrokenFile{"all-ones.au", with_size(0xFFFFFFFFu), "unable to read audio header from %s\n"},
        BrokenFile{"small-size.au", with_size(8), "unable to read audio header from %s\n"}),
    [](const ::testing::TestParamInfo<BrokenFile>& i) { return test_name(i.index, {i.param.name}); });

TEST_F(AudioTools, AudhdrOfAMissingFile) {
  Result r = run_tool("tez_audhdr", {path("missing.au")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "file " + path("missing.au") + " is not an audio file\n");
}

}  // namespace
