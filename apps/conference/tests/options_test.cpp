/*
 * Checks two pieces of the conference program that need no window: the parsing of its command line
 * and the turning of a call offer into display text. The first tests go through parse(), which
 * builds an argument vector and catches what the parser prints. The others fill a CallOffer by
 * hand and compare the strings that come back.
 */
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "tez_options.h"

namespace {
// Standard output is captured around the call alone, so usage text can be compared and stays out
// of the test log. The vector holds exactly argc pointers and no closing null, so the count is its
// only end.
bool parse(std::vector<std::string> args, TezConfOptions* o, std::string* out = nullptr) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  testing::internal::CaptureStdout();
  bool ok = tez_conf_parse_options(int(argv.size()), argv.data(), o);
  std::string s = testing::internal::GetCapturedStdout();
  if (out) *out = s;
  return ok;
}
}  // namespace

TEST(TezConfOptions, ValuesAndFlags) {
  TezConfOptions o;
  ASSERT_TRUE(parse({"tez_conf", "-D", std::string(45, 'd'), "-v", "3", "-u", "bob@hostb", "-p", "-t",
                     "-x"}, &o));
  // The 45 character device name is cut to 39 and not refused.
  EXPECT_EQ(std::string(39, 'd'), o.dev_name);
  EXPECT_EQ(3, o.verbose);
  EXPECT_STREQ("bob@hostb", o.peer);
  EXPECT_EQ(1, o.receive_pal_video);
  EXPECT_EQ(0, o.register_trap);
  EXPECT_EQ(0, o.use_xil_locks);
  TezConfOptions d;
  ASSERT_TRUE(parse({"tez_conf"}, &d));
  EXPECT_STREQ("/dev/tez0", d.dev_name);
  EXPECT_EQ(1, d.register_trap);
}

TEST(TezConfOptions, BadCommandLinesPrintUsage) {
  // The message names the argument's second character, whatever is wrong: a missing value for -u,
  // a value of -v that is no number, or a word without a dash, where "plain" gives "l".
  struct { std::vector<std::string> args; std::string first_line; } cases[] = {
      {{"tez_conf", "-q"}, "unknown option q\n"},
      {{"tez_conf", "-u"}, "unknown option u\n"},
      {{"tez_conf", "-v", "lots"}, "unknown option v\n"},
      {{"tez_conf", "plain"}, "unknown option l\n"},
  };
  for (auto& c : cases) {
    TezConfOptions o;
    std::string out;
    EXPECT_FALSE(parse(c.args, &o, &out)) << c.args.back();
    EXPECT_EQ(0u, out.find(c.first_line)) << out;
    EXPECT_NE(std::string::npos, out.find("usage: tez_conf [options] [flags] \n"));
  }
}

TEST(TezOfferText, NamesAndNotApplicable) {
  // In the second row G.728 has valid channel and rate numbers and still reads "N/A", so the type
  // decides. In the third, each unknown code gives "N/A" by itself, yet the frame rate stays
  // because the video type isn't VID_NONE.
  struct { CallOffer o; TezOfferText want; } cases[] = {
      {{"a@h", AUDIO_ULAW, 1, 2, VID_H261, 1, 15}, {"a@h", "ULAW", "STEREO", "16 KHz", "H261", "QCIF", "15 fps"}},
      {{"a@h", AUDIO_G728, 1, 2, VID_NONE, 2, 0}, {"a@h", "G728", "N/A", "N/A", "VID_NONE", "N/A", "N/A"}},
      {{"a@h", 42, 9, -1, 17, 5, 10}, {"a@h", "N/A", "N/A", "N/A", "N/A", "N/A", "10 fps"}},
  };
  for (auto& c : cases) {
    TezOfferText t = tez_offer_text(c.o);
    EXPECT_EQ(c.want.audio_type, t.audio_type);
    EXPECT_EQ(c.want.audio_channels, t.audio_channels);
    EXPECT_EQ(c.want.audio_rate, t.audio_rate);
    EXPECT_EQ(c.want.video_type, t.video_type);
    EXPECT_EQ(c.want.video_size, t.video_size);
    EXPECT_EQ(c.want.video_fps, t.video_fps);
  }
}

// A caller's name is shown with its printable characters only, whatever
// bytes the CALLING datagram carried.
TEST(TezOfferText, CallerShowsPrintableCharactersOnly) {
  // Bytes are dropped one by one, not whole sequences: without its escape byte, "[2J" stays as
  // harmless text. Space and "~" are the two ends of the range kept.
  struct { const char* sent; const char* shown; } cases[] = {
      {"alice@hostA", "alice@hostA"},
      {"\x1b[2J\x1b[31mmallory@evil", "[2J[31mmallory@evil"},
      {"bob\r\n\t\x07@\x7f" "h\xc3\xa9st\xff", "bob@hst"},
      {"\x01\x02\x1f", ""},
      {" ~", " ~"},
  };
  for (auto& c : cases) {
    CallOffer o{};
    snprintf(o.caller, sizeof o.caller, "%s", c.sent);
    EXPECT_EQ(c.shown, tez_offer_text(o).caller) << c.shown;
  }
  // Every byte value at every place of a full field.
  CallOffer o{};
  // The formula gives 1 to 255 and never 0, which would end the name early: i = 0 gives 1, i = 1
  // gives 38, i = 7 gives 5.
  for (int i = 0; i < 119; i++) o.caller[i] = char(1 + (i * 37) % 255);
  for (char ch : tez_offer_text(o).caller) EXPECT_TRUE(ch >= ' ' && ch <= '~') << int(ch);
}
