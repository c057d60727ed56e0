// main() of every test program: points the system at the build's install
// tree and runs the board clock fast, unless the caller's environment says
// otherwise, then runs the tests.
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  setenv("TEZHOME", TEZ_TEST_HOME, 0);
  setenv("TEZDBMHOME", TEZ_TEST_DBM_HOME, 0);
  setenv("TEZ_TIME_SCALE", "10", 0);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
