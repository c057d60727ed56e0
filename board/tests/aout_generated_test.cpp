// The board software files that the build generates pass the library's own
// program file checks, and their tags name the models and variables.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "aout.h"
// The tag format lives with the generator; this test reads it from there.
#include "tezboardsw/program_tag.h"

namespace tez::board {
namespace {

// Gives an empty string when TEZHOME is unset. The tests append file names to the result, so they
// run REQUIRE_GENERATED_FILES first.
std::string QuilbyDir() {
  const char* home = std::getenv("TEZHOME");
  return home ? std::string(home) + "/quilby" : std::string();
}

// Looks at the directory only. If it exists but a program file in it is missing, the tests fail
// instead of being skipped.
bool HaveGeneratedFiles() {
  struct stat sb;
  std::string dir = QuilbyDir();
  return !dir.empty() && stat(dir.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

// A file that can't be opened gives an empty vector, not an error, so callers need their own size
// check or an earlier successful load of the same path.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper function it
// would leave only the helper, and the test would go on. The closing static_assert takes the
// semicolon written after the macro.
#define REQUIRE_GENERATED_FILES()                                                      \
  if (!HaveGeneratedFiles()) GTEST_SKIP() << "no generated board software in TEZHOME"; \
  static_assert(true, "")

struct ProgramCase {
  const char* file;
  const char* model;
  std::vector<std::pair<const char*, uint8_t>> vars;  // name and width
};

// The lists name variables that must be present with the given width. Further symbols in a file
// are not an error.
const ProgramCase kPrograms[] = {
    {"monitor", "monitor", {{"mon_version", 4}, {"mon_buffer", 1}}},
    {"test", "test",
     {{"_vcp_dsp_present", 4}, {"vcx_standard", 4}, {"test_byte", 1}, {"test_word", 2},
      {"test_dword", 4}, {"test_nowidth", 0}, {"test_string", 1}, {"test_ptr", 4},
      {"test_sub", 0}, {"vcp_volume_left", 4}}},
    {"vscale", "vscale",
     {{"_vcp_dsp_present", 4}, {"vcx_standard", 4},
      {"vcp_volume_left", 4}, {"vcp_volume_right", 4}, {"vcp_gain_left", 4}, {"vcp_gain_right", 4},
      {"vcp_mixing", 4}, {"video_brightness", 4}, {"video_contrast", 4}, {"video_hue", 4},
      {"video_gain_u", 4}, {"video_gain_v", 4}, {"vcp_input_select", 4}, {"video_port", 4},
      {"vcp_echo_cancellation", 4}, {"vcp_change_settings", 4}, {"update_video_params", 4},
      {"vcp_clock_rate", 4}, {"vcp_data_format", 4}, {"vcp_channels", 4}, {"vcx_low_latency_val", 4},
      {"vcp_send_data", 4}, {"audio_buf_size", 4}, {"silence_buf_size", 4}, {"play_buf_size", 4},
      {"vcx_video_pci", 4}, {"video_pal", 4}, {"vcx_fields_alert", 4}, {"vcx_field_skip", 4},
      {"vcx_video_width", 4}, {"vcx_video_height", 4}, {"vcx_video_size_update", 4},
      {"scn_outputcntl", 4}}},
};

TEST(GeneratedPrograms, PassTheFileChecksAndCarryTheirTag) {
  REQUIRE_GENERATED_FILES();
  for (const ProgramCase& c : kPrograms) {
    SCOPED_TRACE(c.file);
    std::string path = QuilbyDir() + "/" + c.file;
    // A fresh loader for each program, so each is laid out as the first one loaded; that is why
    // _etext is expected at kDefaultSramSize every time.
    ProgramLoader st;
    InitLoader(st);
    ASSERT_EQ(LoadSymbolsFromPath(st, path.c_str()), 0);
    EXPECT_EQ(st.header.entry % 4, 0u);
    EXPECT_EQ(st.layout[kLayoutStart], st.header.entry);
    EXPECT_EQ(st.layout[kLayoutEtext], kDefaultSramSize);

    // The host-side variables the system uses by name, with their widths.
    for (const auto& v : c.vars) {
      const Symbol* s = SymbolLookupExact(st.symbols, v.first);
      ASSERT_NE(s, nullptr) << v.first;
      EXPECT_EQ(s->width, v.second) << v.first;
    }

    // The tag at START, read from the file where the download takes it.
    std::vector<uint8_t> bytes = ReadAll(path);
    // The file's text begins with its header at offset 0, so the distance from tstart to START is
    // also START's offset in the file.
    uint32_t start_in_file = st.layout[kLayoutStart] - st.layout[kLayoutTstart];
    // Also catches an empty read, and a START below tstart, whose unsigned difference would wrap
    // to a huge offset.
    ASSERT_LT(start_in_file, bytes.size());
    boardsw::ProgramTag tag;
    // The length stops at the end of the text, so the parser can't run on into the data. With
    // START at 32 and a text size of 64 it gets 32 bytes.
    ASSERT_TRUE(boardsw::ParseProgramTag(bytes.data() + start_in_file, st.header.text_size - start_in_file, &tag));
    EXPECT_EQ(tag.model, c.model);
    EXPECT_EQ(tag.version, boardsw::kProgramTagVersion);
    // Every directory entry agrees with the symbol table.
    uint32_t text_shift = st.layout[kLayoutStart] - tag.linked_start;
    // Data and bss are expected at their linked addresses, so these values compare without a
    // shift; only text entries move.
    EXPECT_EQ(tag.linked_dstart, st.layout[kLayoutDstart]);
    EXPECT_EQ(tag.linked_end, st.layout[kLayoutEnd]);
    ASSERT_FALSE(tag.entries.empty());
    for (const boardsw::TagEntry& e : tag.entries) {
      const Symbol* s = SymbolLookupExact(st.symbols, e.name.c_str());
      ASSERT_NE(s, nullptr) << e.name;
      // For example, text linked with START at 0x20 and loaded with START at 0x8020 has a shift of
      // 0x8000, and an entry at 0x30 is expected at 0x8030.
      uint32_t actual = e.section == boardsw::kTagText ? e.address + text_shift : e.address;
      EXPECT_EQ(s->value, actual) << e.name;
      EXPECT_EQ(tag.BoardAddress(e, st.layout[kLayoutStart], false), actual) << e.name;
      EXPECT_EQ(s->width, e.width) << e.name;
      if (e.section != boardsw::kTagText) {
        EXPECT_GE(e.address, st.layout[kLayoutDstart]) << e.name;
        // The end address is one past the last byte, so an entry that ends exactly there is
        // allowed: 16 bytes at 0x1010 fit an end of 0x1020.
        EXPECT_LE(e.address + e.size, st.layout[kLayoutEnd]) << e.name;
      }
    }
  }
}

TEST(GeneratedPrograms, ProgramsLoadAfterTheMonitorWithoutOverlappingIt) {
  REQUIRE_GENERATED_FILES();
  // One loader serves all the loads, and InitLoader must not be repeated between them: the later
  // programs are placed by what the monitor's load left in it.
  ProgramLoader st;
  InitLoader(st);
  ASSERT_EQ(LoadSymbolsFromPath(st, (QuilbyDir() + "/monitor").c_str()), 0);
  // Copied now because the next load overwrites the layout. The programs must fit between these
  // two: data from the monitor's end upward, text ending at or below the monitor's text.
  const uint32_t monitor_text = st.layout[kLayoutTstart];
  const uint32_t monitor_end = st.layout[kLayoutEnd];
  // The second vscale checks that a program can be loaded again after another has taken its place.
  for (const char* file : {"vscale", "test", "vscale"}) {
    SCOPED_TRACE(file);
    ASSERT_EQ(LoadSymbolsFromPath(st, (QuilbyDir() + "/" + file).c_str()), 0);
    EXPECT_GE(st.layout[kLayoutDstart], monitor_end);
    EXPECT_EQ(st.layout[kLayoutTstart], st.layout[kLayoutEnd]);  // text after its own bss
    EXPECT_LE(st.layout[kLayoutEtext], monitor_text);
    EXPECT_EQ(st.layout[kLayoutStart] % 4, 0u);
  }
}

TEST(GeneratedPrograms, MiniMonitorLayout) {
  REQUIRE_GENERATED_FILES();
  ProgramLoader st;
  // Set before the load, since the flag decides the layout: data then starts at kFirstFreeAddress
  // with no monitor loaded ahead of it.
  st.mini_monitor = true;
  ASSERT_EQ(LoadSymbolsFromPath(st, (QuilbyDir() + "/vscale").c_str()), 0);
  EXPECT_EQ(st.layout[kLayoutDstart], kFirstFreeAddress);
  const Symbol* s = SymbolLookupExact(st.symbols, "vcx_standard");
  ASSERT_NE(s, nullptr);
  EXPECT_GE(s->value, kFirstFreeAddress);
  EXPECT_LT(s->value, st.layout[kLayoutEnd]);
  // The simulated board finds the same addresses from the tag alone.
  std::vector<uint8_t> bytes = ReadAll(QuilbyDir() + "/vscale");
  uint32_t start_in_file = kAoutHeaderSize;  // START follows the header
  boardsw::ProgramTag tag;
  ASSERT_TRUE(boardsw::ParseProgramTag(bytes.data() + start_in_file, bytes.size() - start_in_file, &tag));
  // Confirms the assumption above that START directly follows the header.
  ASSERT_EQ(tag.linked_start, kAoutHeaderSize);
  for (const boardsw::TagEntry& e : tag.entries) {
    const Symbol* sym = SymbolLookupExact(st.symbols, e.name.c_str());
    ASSERT_NE(sym, nullptr) << e.name;
    // The last argument is true to match mini_monitor; the test with the ordinary layout passes
    // false.
    EXPECT_EQ(tag.BoardAddress(e, st.layout[kLayoutStart], true), sym->value) << e.name;
  }
}

TEST(GeneratedDspProgram, HasTheDspTextFormat) {
  REQUIRE_GENERATED_FILES();
  std::vector<uint8_t> text = ReadAll(QuilbyDir() + "/dsp.exe");
  ASSERT_FALSE(text.empty());
  std::vector<std::string> lines;
  std::string cur;
  for (uint8_t c : text) {
    if (c == '\n') {
      lines.push_back(cur);
      cur.clear();
    } else {
      cur += static_cast<char>(c);
    }
  }
  // Text after the last line feed would still be in cur and never reach lines.
  EXPECT_TRUE(cur.empty()) << "the last line ends with a line feed";
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front()[0], '\x1b');
  EXPECT_EQ(lines.back()[0], '\x1b');
  // Between the ESC lines: blocks of a header, an address, words, '#'.
  size_t i = 1;
  int blocks = 0;
  // The bound leaves out the last line, which is the closing ESC line and not part of a block.
  while (i + 1 < lines.size()) {
    const std::string& h = lines[i];
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[0], '@');
    EXPECT_TRUE(h[1] == 'P' || h[1] == 'D');
    EXPECT_EQ(h[2], 'A');
    ASSERT_LT(i + 1, lines.size());
    // strtoul gives 0 for text that is not a number, so this tests the range only. The digits are
    // checked by the loop below, which starts at the address line.
    unsigned long addr = std::strtoul(lines[i + 1].c_str(), nullptr, 16);
    EXPECT_LT(addr, 0x4000ul);
    for (i += 1; i < lines.size() && lines[i] != "#"; ++i) {
      for (char c : lines[i]) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << lines[i];
    }
    // Running off the end means that the block had no '#'. For lines ESC, @PA, 0100, 12AB, '#',
    // ESC, i goes from 1 to 4 here and then to 5, which ends the outer loop.
    ASSERT_LT(i, lines.size());
    ++i;
    ++blocks;
  }
  // Two ESC lines with nothing between them would pass all the checks above.
  EXPECT_GE(blocks, 1);
}

}  // namespace
}  // namespace tez::board
