// The exported board API as other deliverables see it: every function is
// exported from libtezusr, and every function that takes a client handle
// refuses one that is not a live client slot with -109.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tez_test_env.h"
#include "tezdb.h"
#include "tezusr.h"

namespace {

// The names are plain strings looked up at run time, so a function that is gone fails the test and
// not the link. The list is kept by hand: a new export is checked only once it is added here, and
// one that takes a client handle also needs an entry in HandleCalls.
const char* const kExported[] = {
    "LibMain", "WEP", "ENXOpen", "ENXClose", "ENXStatistics", "ENXDoTasks", "ENXGetDeviceNum",
    "ENXGetDeviceHandle", "ENXGetVideoFormat", "ENXGetVpicVersion", "ENXGetDriverVersion",
    "ENXGetNumberOfDevices", "ENXLockInitialization", "ENXReleaseInitialization",
    "ENXResetSystem", "ENXTerminate", "ENXDSPInitialized", "ENXLoad", "ENXLoadSymbols",
    "ENXJump", "ENXJumpDone", "ENXCall", "ENXGetExeName", "ENXGetExeNameForDevice",
    "ENXGetDspName", "ENXGetDspNameForDevice", "ENXGetVarAddress", "ENXSetVar", "ENXSetVarEx",
    "ENXGetVar", "ENXGetVarEx", "ENXDumpMem", "ENXFillMem", "ENXReadRegister",
    "ENXWriteRegister", "ENXSetActivePort", "ENXGetActivePort", "ENXStreamOpen",
    "ENXStreamClose", "ENXStreamName", "ENXStreamRead", "ENXStreamWrite", "ENXStreamContinuous",
    "ENXStreamLoopBack", "ENXStreamMemory", "ENXStreamAddBuffer", "ENXStreamReturnBuffers",
    "ENXAllocStreamHeader", "ENXFreeStreamHeader", "ENXStreamAuto", "ENXStreamNewRate",
    "ENXStreamStop", "ENXStreamRestart", "ENX_VPICPause", "ENX_VPICDraw", "ENX_VPICResume",
    "ENX_VPICSyncScreen", "ENX_VPICSetGraphics", "ENX_VPICSetScreen", "ENX_VPICSetMask",
    "ENX_VPICEnableScreen", "ENX_VPICScreenDma", "ENXOpenControl", "ENXCloseControl",
    "ENXSetVarControl", "ENXGetVarControl", "ENXControlRunning", "tez_db_open", "tez_db_close",
    "tez_db_nkeys", "tez_db_get", "tez_db_find", "tez_db_set", "get_db_path", "ENXLocal_delay",
};

TEST(ExportedApi, EveryFunctionIsExportedFromTheBoardLibrary) {
  for (const char* name : kExported) {
    SCOPED_TRACE(name);
    // RTLD_DEFAULT searches the loaded objects in order and returns the first match, which could
    // come from another library or the test program. The name being found is therefore not enough,
    // and dladdr is asked which file the address belongs to.
    void* sym = dlsym(RTLD_DEFAULT, name);
    // A missing name ends the whole test here, since there is no address to examine. A name found
    // in the wrong library is only recorded, and the loop goes on.
    ASSERT_NE(sym, nullptr);
    Dl_info info;
    ASSERT_NE(dladdr(sym, &info), 0);
    // A substring match, so the directory before the library name and a version suffix after it do
    // not matter.
    EXPECT_NE(std::string(info.dli_fname).find("libtezusr.so"), std::string::npos)
        << info.dli_fname;
  }
}

// One API function with all arguments but the handle already filled in, so that functions with
// different signatures can run in the same loop.
struct Call {
  const char* name;
  std::function<int(HENX)> call;
};

// The lambdas run after this function has returned, so the buffers they point to must be static;
// that also lets them be used without a capture. The calls share these buffers and nothing reads
// the results, so what one call leaves behind does not matter to the next.
std::vector<Call> HandleCalls() {
  static ENXSTATISTICS st;
  static ENXDUMPMEM dump;
  static char buf[64];
  static uint32_t u32;
  static uint16_t u16;
  static const int32_t rect[4] = {0, 0, 8, 8};
  // Sizes and pointers are filled in as for a real call, so that a refusal comes from the handle
  // and not from an unset size or a missing buffer.
  st.dwSize = sizeof st;
  dump.lpBuffer = buf;
  dump.wCapacity = sizeof buf;
  // ENXStreamOpen and ENXStreamAddBuffer get a null third argument and must still answer with the
  // handle error, so the handle has to be judged before the other arguments. The same goes for
  // names such as "test", as no program was loaded.
  return {
      {"ENXClose", [](HENX h) { return ENXClose(h); }},
      {"ENXStatistics", [](HENX h) { return ENXStatistics(h, &st); }},
      {"ENXGetDeviceNum", [](HENX h) { return ENXGetDeviceNum(h); }},
      {"ENXGetDeviceHandle", [](HENX h) { return ENXGetDeviceHandle(h, &u32); }},
      {"ENXGetVideoFormat", [](HENX h) { return ENXGetVideoFormat(h); }},
      {"ENXGetVpicVersion", [](HENX h) { return ENXGetVpicVersion(h); }},
      {"ENXGetDriverVersion", [](HENX h) { return ENXGetDriverVersion(h); }},
      {"ENXLockInitialization", [](HENX h) { return ENXLockInitialization(h); }},
      {"ENXReleaseInitialization", [](HENX h) { return ENXReleaseInitialization(h); }},
      {"ENXResetSystem", [](HENX h) { return ENXResetSystem(h, "monitor", &u32, "dsp.exe"); }},
      {"ENXTerminate", [](HENX h) { return ENXTerminate(h); }},
      {"ENXDSPInitialized", [](HENX h) { return ENXDSPInitialized(h); }},
      {"ENXLoad", [](HENX h) { return ENXLoad(h, "test", "test.ini"); }},
      {"ENXLoadSymbols", [](HENX h) { return ENXLoadSymbols(h, "test"); }},
      {"ENXJump", [](HENX h) { return ENXJump(h, "START"); }},
      {"ENXJumpDone", [](HENX h) { return ENXJumpDone(h, 1); }},
      {"ENXCall", [](HENX h) { return ENXCall(h, "test_sub"); }},
      {"ENXGetExeName", [](HENX h) { return ENXGetExeName(h, buf, sizeof buf); }},
      {"ENXGetDspName", [](HENX h) { return ENXGetDspName(h, buf, sizeof buf); }},
      {"ENXGetVarAddress", [](HENX h) { return ENXGetVarAddress(h, "test_dword", &u32); }},
      {"ENXSetVar", [](HENX h) { return ENXSetVar(h, 0x1000, 1); }},
      {"ENXSetVarEx", [](HENX h) { return ENXSetVarEx(h, 0x1000, 1, ENX_WIDTH_8); }},
      {"ENXGetVar", [](HENX h) { return ENXGetVar(h, 0x1000, &u32); }},
      {"ENXGetVarEx", [](HENX h) { return ENXGetVarEx(h, 0x1000, &u32, ENX_WIDTH_16); }},
      {"ENXDumpMem", [](HENX h) { return ENXDumpMem(h, "test_dword", &dump); }},
      {"ENXFillMem", [](HENX h) { return ENXFillMem(h, "test_bytes", 0, 4); }},
      {"ENXReadRegister", [](HENX h) { return ENXReadRegister(h, 3, &u32); }},
      {"ENXWriteRegister", [](HENX h) { return ENXWriteRegister(h, 3, 0); }},
      {"ENXSetActivePort", [](HENX h) { return ENXSetActivePort(h, 0); }},
      {"ENXGetActivePort", [](HENX h) { return ENXGetActivePort(h, &u16); }},
      {"ENXStreamOpen", [](HENX h) { return ENXStreamOpen(h, 0x8001, nullptr); }},
      {"ENXStreamClose", [](HENX h) { return ENXStreamClose(h, 0x8001); }},
      {"ENXStreamName", [](HENX h) { return ENXStreamName(h, 0x8001, buf); }},
      {"ENXStreamRead", [](HENX h) { return ENXStreamRead(h, 0x8001, 2); }},
      {"ENXStreamWrite", [](HENX h) { return ENXStreamWrite(h, 0xC001, 2); }},
      {"ENXStreamContinuous", [](HENX h) { return ENXStreamContinuous(h, 0xC001); }},
      {"ENXStreamLoopBack", [](HENX h) { return ENXStreamLoopBack(h, 0x8001, 0xC002); }},
      {"ENXStreamMemory", [](HENX h) { return ENXStreamMemory(h, 0x8001); }},
      {"ENXStreamAddBuffer", [](HENX h) { return ENXStreamAddBuffer(h, 0x8001, nullptr); }},
      {"ENXStreamReturnBuffers", [](HENX h) { return ENXStreamReturnBuffers(h, 0x8001); }},
      {"ENXStreamAuto", [](HENX h) { return ENXStreamAuto(h, 0xC001, 384, 2048); }},
      {"ENXStreamNewRate", [](HENX h) { return ENXStreamNewRate(h, 0xC001, 384, 2048); }},
      {"ENXStreamStop", [](HENX h) { return ENXStreamStop(h, 0xC001); }},
      {"ENXStreamRestart", [](HENX h) { return ENXStreamRestart(h); }},
      {"ENX_VPICPause", [](HENX h) { return ENX_VPICPause(h); }},
      {"ENX_VPICDraw", [](HENX h) { return ENX_VPICDraw(h); }},
      {"ENX_VPICResume", [](HENX h) { return ENX_VPICResume(h); }},
      {"ENX_VPICSyncScreen", [](HENX h) { return ENX_VPICSyncScreen(h, 1); }},
      {"ENX_VPICSetGraphics", [](HENX h) { return ENX_VPICSetGraphics(h, 64, 64, 6); }},
      {"ENX_VPICSetScreen", [](HENX h) { return ENX_VPICSetScreen(h, 1, 0, rect); }},
      {"ENX_VPICSetMask", [](HENX h) { return ENX_VPICSetMask(h, 1, 0, rect); }},
      {"ENX_VPICEnableScreen", [](HENX h) { return ENX_VPICEnableScreen(h, 1); }},
      {"ENX_VPICScreenDma", [](HENX h) { return ENX_VPICScreenDma(h, 1, 1); }},
  };
}

// Gives ENXOpen a callback to register; the test waits for no event, so it does nothing.
void on_event(HENX, uint32_t, void*) {}

// A pointer that never was a handle, a stale handle of a closed client and
// null are all refused, whatever the other arguments are.
TEST(ExportedApi, EveryHandleCallRefusesWhatIsNotALiveClientSlot) {
  tez::test::ScopedTestEnv env;
  ASSERT_EQ(LibMain(ENX_LIB_MARKER), 1);
  HENX closed = nullptr;
  // Both steps are asserted: if the open failed, closed would still be null, and the stale case
  // would silently repeat the null case.
  ASSERT_EQ(ENXOpen(&closed, ENX_OPEN_BOARD(0) | ENX_OPEN_THIS_BOARD, on_event, 1000), 0);
  ASSERT_EQ(ENXClose(closed), 0);
  int stack_word = 0;
  // The three need different checks. The address of a local variable is not null but belongs to no
  // slot. The closed handle was valid a moment ago, so its address alone does not give it away;
  // the slot's state must.
  const HENX bad[] = {reinterpret_cast<HENX>(&stack_word), closed, nullptr};
  for (const Call& c : HandleCalls()) {
    SCOPED_TRACE(c.name);
    // EXPECT keeps the loop going, so one run reports each function that takes a bad handle, named
    // by the trace. The same three values serve all calls, ENXClose and ENXTerminate included,
    // since a refused call must leave nothing changed.
    for (HENX h : bad) EXPECT_EQ(c.call(h), ENX_ERR_HANDLE);
  }
}

}  // namespace
