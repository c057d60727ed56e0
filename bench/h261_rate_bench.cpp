// H.261 capture-and-compress through the imaging library against the bit
// rate set for it, in board time: the board's encoder and the host's
// rate-paced stream that reads its bitstream both keep to the board's clock
// (TEZ_TIME_SCALE times real time), so the pictures' bits per board second
// are the set rate whatever the scale.
//
// For each set rate, after a start-up that loads the "h261" program, it
// compresses CIF pictures for `seconds` of real time and prints:
//   kbit/s      bits of the pictures delivered (the stored blank picture,
//               handed on when no picture came in time, left out) per board
//               second (dn_clock_ns), in kilobits
//   ratio       that over the set rate
//   pict/s      pictures delivered per board second
//   blanks      blank pictures handed on instead
//   cpu         the process's processor time over real time (cores)
//   pump us     the board library pump's processor time per board second
// By default it runs itself at time scale 1 and 10; with TEZ_TIME_SCALE set,
// at that scale only.
//
//   bench_h261_rate [seconds per case]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xil/XilDeviceHandler.h>
#include <xil/xil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "H261Blank.h"
#include "devnode.h"
#include "imaging_bench.h"
#include "tez_test_env.h"
#include "tezkern.h"
#include "thread_use.h"

namespace {

using namespace tez::bench;

void* int_value(int v) { return reinterpret_cast<void*>(static_cast<intptr_t>(v)); }

bool is_blank(const uint8_t* p, int n) {
  size_t blank_n = 0;
  const unsigned char* blank = h261_blank_picture(1, &blank_n);
  return size_t(n) == blank_n && std::memcmp(p, blank, blank_n) == 0;
}

double pump_ns() {
  const auto use = tez::bench::thread_use();
  auto it = use.find("tezusr-pump");
  return it == use.end() ? 0 : it->second.ns;
}

int child(double secs) {
  setenv("TEZHOME", TEZ_BENCH_HOME, 0);
  setenv("TEZDBMHOME", TEZ_BENCH_DBM_HOME, 0);
  setenv("TEZ_SIM_BOARDS", "1", 1);
  tez::test::ScopedTestEnv env;
  if (tezkern::boot_from_environment() != 0) return 1;
  XilSystemState* state = xil_open();
  if (!state) return 1;
  xil_install_error_handler(state, count_error);
  XilDevice* device = xil_device_create(state, "KVRAtez");
  if (!device) return 1;
  xil_device_set_value(device, "DEVICE_NAME", const_cast<char*>("/dev/tez0"));
  XilImage* image = xil_create_from_device(state, "KVRAtez", device);
  if (!image) {
    std::fprintf(stderr, "bench_h261_rate: no device image\n");
    return 1;
  }
  std::printf("H.261 CIF capture and compress at time scale %g, bits per board second\n",
              tezkern::time_scale());
  std::printf("%8s %9s %7s %8s %7s %6s %6s %9s\n", "set", "kbit/s", "ratio", "pict/s", "blanks",
              "failed", "cpu", "pump us");
  int status = 0;
  XilCis* cis = xil_cis_create(state, "H261");
  if (!cis) return 1;
  for (int rate : {256, 128}) {
    if (xil_set_device_attribute(image, "H261_BIT_RATE", int_value(rate)) != XIL_SUCCESS) {
      std::fprintf(stderr, "bench_h261_rate: H261_BIT_RATE %d refused\n", rate);
      return 1;
    }
    // The program's start-up, or the stream's restart at the new rate, and
    // the pictures already queued at the old one.
    for (int i = 0; i < 12; ++i) compress_one(state, image, cis, 352, 288);
    int n = 0, f = 0;
    xil_cis_get_bits_ptr(cis, &n, &f);
    g_errors = 0;
    long pictures = 0, blanks = 0;
    double bytes = 0;
    const double cpu0 = cpu_seconds(RUSAGE_SELF), pump0 = pump_ns();
    const long long b0 = dn_clock_ns();
    const Clock::time_point t0 = Clock::now();
    while (seconds_since(t0) < secs) {
      compress_one(state, image, cis, 352, 288);
      // Every picture compressed so far, one after the other (one a call
      // as a rule).
      void* p = xil_cis_get_bits_ptr(cis, &n, &f);
      if (!p || n <= 0) continue;
      if (f == 1 && is_blank(static_cast<uint8_t*>(p), n)) {
        blanks++;
      } else {
        pictures += f;
        bytes += n;
      }
    }
    const double board_s = double(dn_clock_ns() - b0) * 1e-9, wall = seconds_since(t0);
    const double cpu = cpu_seconds(RUSAGE_SELF) - cpu0, pump = pump_ns() - pump0;
    const double kbits = bytes * 8 / board_s / 1000;
    std::printf("%8d %9.1f %7.3f %8.2f %7ld %6d %6.2f %9.0f\n", rate, kbits, kbits / rate,
                pictures / board_s, blanks, g_errors.load(), cpu / wall, pump / 1e3 / board_s);
    if (g_errors) status = 1;
  }
  xil_cis_destroy(cis);
  xil_destroy(image);
  xil_close(state);
  return status;
}


}  // namespace

int main(int argc, char** argv) {
  const double secs = argc > 1 ? std::atof(argv[1]) : 5.0;
  if (!(secs > 0)) {
    std::fprintf(stderr, "usage: bench_h261_rate [seconds per case]\n");
    return 1;
  }
  if (std::getenv("TEZ_TIME_SCALE")) return child(secs);
  int status = run_self("bench_h261_rate", "1", secs);
  status |= run_self("bench_h261_rate", "10", secs);
  return status;
}
