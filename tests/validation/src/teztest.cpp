// teztest: the board self-test as a validation suite module.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tez_selftest.h"
#include "vts.h"

namespace {

// Runs the board self-test one step at a time as chosen by a suboption string, and reports the sum
// of the failure codes. main hands process_args to test_init; the parser stores the step mask, the
// repeat counts and the device in the variables below. runtest then walks the six mask bits and
// has subtest make one tez_test call for each selected bit. The initial values here are therefore
// the defaults: steps 0x3F, each run once, on board 0.
int subtests = 0x3F;
int loops_per_test = 1;
int loops_per_seq = 1;
int device_number = 0;
char device_buffer[128] = "tez0";

// The module's message catalog.
const hwt_catalog_entry kCatalog[] = {
    {2000, "Usage: %s [-o dev=device_name][,S=n][,F=n][,B=n]"},
    {2001, "%s: S selects the steps (bit n: step n+1), tN leaves step N out"},
    {2002, "%s: F repeats the whole test, B repeats each step"},
    {2900, "opening the board"},
    {2901, "testing the SRAM"},
    {2902, "resetting the board"},
    {2903, "testing the DRAM"},
    {2904, "testing the audio loop"},
    {2905, "testing the frame DMA"},
    {2118, "writing the raster file %s"},
    {2119, "writing the frame dump %s"},
    {4001, "image differs from the reference at line %d byte %d"},
    {4002, "cannot create %s"},
    {4003, "no reference image %s; compare skipped"},
    {0x1E00, "DRAM error parameter %x"},
    {6001, "unknown suboption %s"},
    {6004, "self-test failed with code %x"},
    {6100, "ENXStreamStop of the record stream failed: %d"},
    {6101, "ENXStreamStop of the play stream failed: %d"},
    {6102, "ENXStreamReturnBuffers of the record stream failed: %d"},
    {6103, "ENXStreamReturnBuffers of the play stream failed: %d"},
    {6104, "ENXStreamClose of the record stream failed: %d"},
    {6105, "ENXStreamClose of the play stream failed: %d"},
    {6106, "ENXOpen failed"},
    {6107, "ENXResetSystem failed"},
    {6108, "ENXLoad failed"},
    {6109, "ENXJump failed"},
    {6110, "ENXGetVarAddress failed: %d"},
    {6111, "ENXSetVar %s failed: %d"},
    {6112, "ENXGetVarAddress vcp_clock_rate failed: %d"},
    {6113, "ENXGetVarAddress vcp_data_format failed: %d"},
    {6114, "ENXGetVarAddress vcp_channels failed: %d"},
    {6115, "ENXGetVarAddress vcp_change_settings failed: %d"},
    {6116, "setting vcp_clock_rate failed"},
    {6117, "setting vcp_data_format failed"},
    {6118, "setting vcp_channels failed"},
    {6119, "setting vcp_change_settings failed"},
    {6123, "ENXStreamMemory failed: %d"},
    {6124, "ENXStreamOpen failed: %d"},
    {6125, "ENXStreamAuto failed"},
    {6126, "ENXStreamAddBuffer failed: %d"},
    {6128, "SRAM test failed"},
    {6200, "ENX_VPICSetGraphics failed: %d"},
    {6201, "ENX_VPICSetScreen failed: %d"},
    {6202, "ENX_VPICScreenDma failed: %d"},
    {6203, "frame read failed: errno %d"},
    {6204, "frame DMA image compare failed"},
};

// Expands to two statements, so it needs a braced body around it.
#define TRACED(name) \
  strncpy(func_name, name, sizeof func_name - 1); \
  trace_before(0)

// Shifting by 16 turns a mask bit into a step constant of tez_selftest.h: 0x20 becomes 0x200000,
// kTestDma. A deselected step returns 0, just as a passing one does.
uint32_t subtest(int bit) {
  TRACED("subtest");
  uint32_t rc = 0;
  if (subtests & bit)
    rc = tez::selftest::tez_test(device_number, static_cast<uint32_t>(bit) << 16,
                                 tez::selftest::Flavour::kModule);
  trace_after(0);
  return rc;
}

// A whole decimal number; false for anything else.
bool parse_decimal(const char* s, long* out) {
  // A suboption given without "=" arrives here as null, which strtol must not see.
  if (s == nullptr || *s == '\0') return false;
  char* end = nullptr;
  long v = strtol(s, &end, 10);
  if (*end != '\0') return false;
  *out = v;
  return true;
}

// Suboptions take effect in the order they are read: "t3,S=0x3F" brings step 3 back, while
// "S=0x3F,t3" ends with 0x3B. Returns 1 only if no suboption was bad.
int process_args(char* text) {
  TRACED("process_args");
  // The switch below works on positions in this table, so t1 to t6 must stay first and in step
  // order, and the null entry must end it.
  static char* const tokens[] = {const_cast<char*>("t1"), const_cast<char*>("t2"),
                                 const_cast<char*>("t3"), const_cast<char*>("t4"),
                                 const_cast<char*>("t5"), const_cast<char*>("t6"),
                                 const_cast<char*>("F"),  const_cast<char*>("B"),
                                 const_cast<char*>("S"),  const_cast<char*>("dev"), nullptr};
  int bad = 0;
  char* options = text;
  char* value = nullptr;
  while (*options != '\0') {
    // getsubopt moves options on to the next item, so the start of this one is kept for the error
    // messages.
    char* item = options;
    int which = getsubopt(&options, tokens, &value);
    long n = 0;
    switch (which) {
      case 0: case 1: case 2: case 3: case 4: case 5:
        subtests &= ~(1 << which);
        break;
      case 6:
      case 7:
        if (!parse_decimal(value, &n)) {
          hwt_message(1, VTS_ERROR, 0, 6001, item);
          ++bad;
        } else if (which == 6) {
          loops_per_test = static_cast<int>(n);
        } else {
          loops_per_seq = static_cast<int>(n);
        }
        break;
      case 8: {
        char* end = nullptr;
        bool hex = value && (strncmp(value, "0x", 2) == 0 || strncmp(value, "0X", 2) == 0);
        long v = value ? strtol(hex ? value + 2 : value, &end, hex ? 16 : 10) : 0;
        // The null test must come first, because end is still null then. Comparing end with the
        // start of the digits refuses "S=" and "S=0x"; "S=0x20" is read from "20" in base 16 and
        // gives 32, the DMA step alone.
        if (value == nullptr || end == (hex ? value + 2 : value) || *end != '\0') {
          hwt_message(1, VTS_ERROR, 0, 6001, item);
          ++bad;
        } else {
          subtests = static_cast<int>(v);
        }
        break;
      }
      case 9: {
        size_t len = value ? strlen(value) : 0;
        // The 5 is the length of "/dev/": a name of 122 characters plus the terminator just fills
        // the 128 bytes.
        if (len == 0 || len + 5 >= sizeof device_buffer) {
          hwt_message(1, VTS_ERROR, 0, 6001, item);
          ++bad;
        } else {
          snprintf(device_buffer, sizeof device_buffer, "/dev/%s", value);
          device_number = value[len - 1] - '0';
        }
        break;
      }
      default:
        hwt_message(1, VTS_ERROR, 0, 6001, value ? value : item);
        ++bad;
        break;
    }
  }
  trace_after(0);
  return bad == 0;
}

void test_usage() {
  TRACED("test_usage");
  hwt_message(0, VTS_CONSOLE, 0, 2000, hwt_test_name());
  hwt_message(0, VTS_CONSOLE, 0, 2001, hwt_test_name());
  hwt_message(0, VTS_CONSOLE, 0, 2002, hwt_test_name());
  trace_after(0);
}

// With F=2 and B=3 a selected step runs three times in a row in each of two passes. The loops do
// not stop at a nonzero code, and codes are added, so one that occurs twice comes back doubled.
uint32_t runtest() {
  TRACED("runtest");
  uint32_t sum = 0;
  for (int pass = 1; pass <= loops_per_test; ++pass)
    for (int n = 0; n < 6; ++n)
      for (int k = 0; k < loops_per_seq; ++k) sum += subtest(1 << n);
  trace_after(0);
  return sum;
}

}  // namespace

extern "C" void clean_up(void) {
  TRACED("clean_up");
  trace_after(0);
}

extern "C" void msg_callback(void) {}

int main(int argc, char** argv) {
  TRACED("main");
  versionid = "1.3";
  // Points at the buffer itself, so a dev suboption parsed later shows through without setting
  // this again.
  device_name = device_buffer;
  test_modes = VTS_MODE_OFFLINE;
  // Must precede test_init, since process_args already reports by message id.
  hwt_set_catalog(kCatalog, static_cast<int>(sizeof kCatalog / sizeof kCatalog[0]));
  test_init(argc, argv, process_args, test_usage, "[dev=device_name][,S=n][,F=n][,B=n]");
  uint32_t sum = runtest();
  if (sum != 0) hwt_message(1, VTS_ERROR, 0, 6004, sum);
  trace_after(0);
  test_end();
  return 0;
}
