// The frame DMA step against the reference image of the install tree: the
// board's fixed test image matches it on a good board, and any difference in
// the compared first half of the frame fails the step at the first byte
// that differs.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "child_run.h"
#include "tez_test_env.h"

namespace {

using tez::test::ChildResult;
using tez::test::run_program;

// Runs the built teztest program against a prepared reference image and checks its exit status and
// messages. The compare tests load the installed image, may alter or shorten it, write it to the
// test environment's root and run the DMA step alone. The constants give the layout: 240 runs of
// 320 bytes make the 76800 compared bytes, half of a 153600-byte frame.
constexpr size_t kRun = 320, kRuns = 240, kCompared = kRun * kRuns, kFrame = 2 * kCompared;

std::string bin(const char* name) { return std::string(TEZ_BIN_DIR) + "/" + name; }

std::vector<char> installed_reference() {
  const char* home = std::getenv("TEZHOME");
  // A missing variable or file yields an empty vector, which the size checks in the tests then
  // catch.
  std::ifstream f(std::string(home ? home : "") + "/tez_dma.ref", std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void write_reference(const std::string& dir, const std::vector<char>& image) {
  // The stream is flushed and closed on return, so the child started afterwards finds the whole
  // file.
  std::ofstream f(dir + "/tez_dma.ref", std::ios::binary);
  f.write(image.data(), static_cast<std::streamsize>(image.size()));
}

TEST(DmaReference, InstalledImageIsOneFrame) {
  EXPECT_EQ(installed_reference().size(), kFrame);
}

struct RefCase {
  const char* name;
  long flip;   // offset of a byte made different; -1 none
  long size;   // bytes of the reference kept; -1 all
  int status;  // of teztest -v
  const char* differs;  // VERBOSE 4001 expected, or null
};

class DmaReferenceCompare : public ::testing::TestWithParam<RefCase> {};

TEST_P(DmaReferenceCompare, MatchesOnlyTheBoardImage) {
  const RefCase& c = GetParam();
  tez::test::ScopedTestEnv env;
  std::vector<char> image = installed_reference();
  ASSERT_EQ(image.size(), kFrame);
  // The exclusive-or changes the byte whatever its value was.
  if (c.flip >= 0) image[size_t(c.flip)] = static_cast<char>(image[size_t(c.flip)] ^ 0x40);
  if (c.size >= 0) image.resize(size_t(c.size));
  write_reference(env.root(), image);
  ChildResult r = run_program(bin("teztest"), {"-v", "-o", "S=0x20"}, env.root());
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  // A skipped compare would let the matching cases pass without testing anything, so message 4003
  // must be absent.
  EXPECT_EQ(r.out.find("4003"), std::string::npos) << r.out;
  if (c.differs) {
    // The newline closes the match, so "byte 3" cannot pass for "byte 33".
    EXPECT_NE(r.out.find(std::string("teztest: VERBOSE: 4001: image differs from the reference at ") +
                         c.differs + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err, "teztest: ERROR: 6204: frame DMA image compare failed\n");
  } else {
    EXPECT_EQ(r.out.find("4001"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DmaReferenceCompare,
    ::testing::Values(RefCase{"Exact", -1, -1, 0, nullptr},
                      RefCase{"OnlyTheComparedHalf", -1, long(kCompared), 0, nullptr},
                      RefCase{"DiffersBeyondTheComparedHalf", long(kCompared) + 5, -1, 0, nullptr},
                      RefCase{"DiffersInTheFirstByte", 0, -1, 1, "line 0 byte 0"},
                      RefCase{"DiffersInsideTheImage", 17 * long(kRun) + 33, -1, 1, "line 17 byte 33"},
                      RefCase{"DiffersInTheLastComparedByte", long(kCompared) - 1, -1, 1,
                              "line 239 byte 319"},
                      RefCase{"ShortFileEndsInFF", -1, 1000, 1, "line 3 byte 40"}),
    [](const ::testing::TestParamInfo<RefCase>& i) { return std::string(i.param.name); });

TEST(DmaReference, RunOnErrorReturnsTheCompareCode) {
  tez::test::ScopedTestEnv env;
  std::vector<char> image = installed_reference();
  ASSERT_EQ(image.size(), kFrame);
  image[kRun * 100 + 7] ^= 0x01;
  write_reference(env.root(), image);
  ChildResult r = run_program(bin("teztest"), {"-r", "-o", "S=0x20"}, env.root());
  EXPECT_EQ(r.status, 1);
  // The code is the DMA step constant 0x200000 plus message id 6204, which is 0x183C. With the
  // default single pass and repeat it is added once.
  EXPECT_EQ(r.err,
            "teztest: ERROR: 6204: frame DMA image compare failed\n"
            "teztest: ERROR: 6004: self-test failed with code 20183c\n");
}

}  // namespace
