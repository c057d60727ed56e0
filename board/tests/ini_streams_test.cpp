// Stream lines of a program's .ini file name the host files of the streams
// the board opens afterwards; a name that is a path is refused at the open.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "stream_fixture.h"

namespace stream_test {
namespace {

struct IniNameCase {
  const char* line;      // the stream line put into "[VCP]"
  uint16_t open_id;      // the stream the board opens afterwards
  int32_t open_result;   // what the board's open answers
  const char* file;      // the host file that must hold the bytes; null: none
};

class IniStreamNames : public StreamTest {
 protected:
  // test.ini with extra lines at the top of its "[VCP]" section.
  void write_ini(const std::string& name, const std::vector<std::string>& extra) {
    std::ifstream in(path("test.ini"));
    std::ostringstream out;
    std::string line;
    while (std::getline(in, line)) {
      out << line << "\n";
      if (line.rfind("[VCP]", 0) == 0)
        for (const std::string& e : extra) out << e << "\n";
    }
    std::ofstream(path(name), std::ios::trunc) << out.str();
  }
  void start_with(const std::string& ini) {
    h_ = open_client();
    uint32_t flags = 0;
    ASSERT_EQ(ENXResetSystem(h_, "monitor", &flags, "dsp.exe"), 0);
    ASSERT_EQ(ENXLoad(h_, "test", ini.c_str()), 0);
    g_events.clear();
    ASSERT_EQ(ENXJump(h_, nullptr), 0);
    ASSERT_TRUE(wait_alert(0x00600060u)) << "the test program did not start";
    ASSERT_EQ(ENXGetVarAddress(h_, "test_bss_buffer", &script_), 0);
    ASSERT_EQ(ENXGetVarAddress(h_, "test_bss_dword", &go_), 0);
  }
  std::string name_of(uint16_t id) {
    LockMsg(0);
    const char* n = StreamName(0, id);
    std::string r = n ? n : "(none)";
    ReleaseMsg(0);
    return r;
  }
};

TEST_F(IniStreamNames, BoardOpensTheFilesTheIniNamed) {
  const IniNameCase cases[] = {
      {"stream 0x0805 = fromini.bin", 0x0805, 0, "fromini.bin"},
      {"stre 0x0806 other.bin ; a comment", 0x0806, 0, "other.bin"},
      {"str 0x0900 = cls", 0x0907, 0, "cls.007"},
      {"stream 0x0808", 0x0808, 0, "vcplsd.008"},
      {"stream 0x0809 = ../escape.bin", 0x0809, -6, nullptr},
      {"stream 0x080A = /tmp/absolute.bin", 0x080A, -6, nullptr},
      {"stream 0x080B = sub/inner.bin", 0x080B, -6, nullptr},
      {"stream 0x080C = bad name here", 0x080C, 0, "vcplsd.012"},  // dropped line
      {"streamer 0x080D = notastream.bin", 0x080D, 0, "vcplsd.013"},  // an assignment, dropped
  };
  std::vector<std::string> lines;
  for (const IniNameCase& c : cases) lines.push_back(c.line);
  write_ini("names.ini", lines);
  start_with("names.ini");

  for (const IniNameCase& c : cases) {
    SCOPED_TRACE(c.line);
    testing::internal::CaptureStderr();
    auto r = run({{kOpen, 0, c.open_id, 0}});
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(r[0], c.open_result);
    if (!c.file) continue;
    r = run({{kWrite, 0, c.open_id, 100}, {kClose, 0, c.open_id, 0}});
    EXPECT_EQ(r, (std::vector<int32_t>{100, 0}));
    std::vector<uint8_t> want(100);
    for (size_t i = 0; i < want.size(); ++i) want[i] = pattern(i);
    EXPECT_EQ(read_file(c.file), want);
  }
  namespace fs = std::filesystem;
  EXPECT_FALSE(fs::exists(home_ + "/escape.bin"));
  EXPECT_FALSE(fs::exists("/tmp/absolute.bin"));
  EXPECT_FALSE(fs::exists(path("notastream.bin")));
  // The assignments after the stream lines were still carried out.
  uint32_t addr = 0, v = 0;
  ASSERT_EQ(ENXGetVarAddress(h_, "test_dword", &addr), 0);
  ASSERT_EQ(ENXGetVar(h_, addr, &v), 0);
  EXPECT_EQ(v, 0x01020304u);
}

TEST_F(IniStreamNames, ALaterLineAndTheHostReplaceAName) {
  write_ini("twice.ini", {"stream 0xCF07 = first.bit", "stream 0xCF07 = second.bit"});
  start_with("twice.ini");
  EXPECT_EQ(name_of(0xCF07), "second.bit");
  // The host reads the file the .ini named.
  write_file("second.bit", bytes(3000, 9));
  ASSERT_EQ(ENXStreamOpen(h_, 0xCF07, nullptr), 0);
  EXPECT_TRUE(host_open(0xCF07));
  ASSERT_EQ(ENXStreamClose(h_, 0xCF07), 0);
  // The host's own name wins over the .ini's until the next load.
  ASSERT_EQ(ENXStreamName(h_, 0xCF07, "host.bit"), 0);
  EXPECT_EQ(name_of(0xCF07), "host.bit");
}

TEST_F(IniStreamNames, MoreNamesThanTheTableHoldsDoNotStopTheLoad) {
  std::vector<std::string> lines;
  for (int i = 0; i < 40; ++i) {
    char buf[64];
    snprintf(buf, sizeof buf, "stream 0x%04X = many%02d.bin", 0x0A00 + i + 1, i);
    lines.push_back(buf);
  }
  write_ini("many.ini", lines);
  start_with("many.ini");
  EXPECT_EQ(name_of(0x0A01), "many00.bin");
  // Names past the table's end are not kept: those streams keep the default.
  EXPECT_EQ(name_of(0x0A28), "vcphsd.040");
  uint32_t addr = 0, v = 0;
  ASSERT_EQ(ENXGetVarAddress(h_, "test_dword", &addr), 0);
  ASSERT_EQ(ENXGetVar(h_, addr, &v), 0);
  EXPECT_EQ(v, 0x01020304u);
}

}  // namespace
}  // namespace stream_test
