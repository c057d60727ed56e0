// Points a test program at the build's install tree and fast board clock
// before any test runs, unless its environment already says otherwise.
#include <cstdlib>

namespace {

const bool kEnvSet = [] {
  setenv("TEZHOME", TEZ_BUILD_HOME, 0);
  setenv("TEZDBMHOME", TEZ_BUILD_DBM_HOME, 0);
  setenv("TEZ_TIME_SCALE", "10", 0);
  return true;
}();

}  // namespace
