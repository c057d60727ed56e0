// Board program models found in a plug-in library on the first jump.
#include <gtest/gtest.h>

#include <cstdlib>

#include "host_side.h"

namespace tezsim {
namespace {

using namespace tezsim::test;

TEST(BoardPlugins, JumpLoadsTheModelLibrary) {
  setenv("TEZSIM_MODEL_LIBS", "/nonexistent/libnothing.so:" TEZSIM_TEST_MODELS, 1);
  BoardConfig c;
  c.time_scale = 10;
  Board b(c);
  ASSERT_TRUE(start_model(b, "test-plugin-greeter", 0x2000));
  auto alert = receive_message(b, Port::Normal);
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->opcode, 0x1A);
  EXPECT_EQ(alert->payload, (std::vector<uint8_t>{0x60, 0x60}));
  EXPECT_EQ(load_program_plugins(), 1);  // once per process; the broken path skipped
}

}  // namespace
}  // namespace tezsim
