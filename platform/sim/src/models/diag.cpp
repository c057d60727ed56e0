// Model of the "diag" board program: the board's own diagnostics.
//
// It announces its start with alert 0x60/0x60, then runs its memory tests
// over a window of SRAM that no program uses while it runs, saving and
// restoring the window around each test. With USE_DIAG_ALERTS non-zero (the
// default) it reports as it goes:
//   0x0D/0x0p  phase p begins (0 random data, 1 address, 2 increment,
//              3 flat field, 4 ramp, 5 sine)
//   0x0E/0x00  information: the memory window tested
//   0x1E/0x01  memory error, followed by the parameters 0x00/b (the four
//              bytes of the failing address, most significant first) and
//              0x01/b (the four bytes of the bits that differ)
//   0x1E/0x10  DSP error: the DSP was not brought up, no parameters
// Completion is always reported with 0x55/0x55, also when alerts are off;
// the number of errors is left in diag_errors and diag_done is set.
// After that the program keeps serving the monitor's requests.
#include <cstring>
#include <vector>

#include "models/model_support.h"

namespace tezsim::models {

namespace {

constexpr double kPoll = 0.02;
constexpr double kAlertGap = 0.02;
// Window of board memory tested: above every program's data (programs link
// at 0x1000 and stay small) and below the monitor at the top of SRAM.
constexpr uint32_t kWindowBase = 0x20000;
constexpr uint32_t kWindowBytes = 0x20000;
constexpr uint32_t kWords = kWindowBytes / 4;
constexpr int kPhases = 6;
// At most this many errors are reported per phase; the rest are counted.
constexpr int kReportedPerPhase = 1;

uint32_t lcg(uint32_t& s) {
  s = s * 1664525u + 1013904223u;
  return s;
}

// The value phase p expects in word i after it has written the window.
uint32_t pattern(int phase, uint32_t i, uint32_t& seed) {
  switch (phase) {
    case 0: return lcg(seed);
    case 1: return kWindowBase + i * 4;            // each word holds its address
    case 2: return i * 0x01010101u;
    case 3: return (i & 1) ? 0xFFFFFFFFu : 0x00000000u;
    case 4: return (i & 0xFF) * 0x01010101u;
    default: {
      // A coarse sine table (a quarter wave mirrored) in 8-bit steps.
      static const uint8_t quarter[17] = {128, 140, 152, 165, 176, 188, 198, 208, 218,
                                          226, 234, 240, 245, 250, 253, 254, 255};
      unsigned k = i & 63;
      unsigned q = k & 15;
      uint8_t v = (k < 16) ? quarter[q] : (k < 32) ? quarter[16 - q]
                : (k < 48) ? uint8_t(256 - quarter[q]) : uint8_t(256 - quarter[16 - q]);
      return v * 0x01010101u;
    }
  }
}

class DiagProgram final : public BoardProgram {
 public:
  void run(BoardContext& cpu) override {
    ProgramVars vars;
    vars.load(cpu);
    RequestServer server;
    cpu.send_alert(Port::Normal, 0x60, 0x60);
    // Let the host take the start acknowledgement before the reports begin.
    serve_for(cpu, server, 0.05);
    const bool alerts = vars.get(cpu, "USE_DIAG_ALERTS") != 0;
    uint32_t errors = 0;
    if (alerts) send(cpu, 0x0E, 0x00);
    std::vector<uint8_t> saved(kWindowBytes);
    for (int phase = 0; phase < kPhases; ++phase) {
      if (alerts) send(cpu, 0x0D, static_cast<uint8_t>(phase));
      cpu.read_memory(kWindowBase, saved.data(), saved.size());
      errors += test_phase(cpu, phase, alerts);
      cpu.write_memory(kWindowBase, saved.data(), saved.size());
      serve_for(cpu, server, 0.0);
    }
    if (vars.has("_vcp_dsp_present") && vars.get(cpu, "_vcp_dsp_present") == 0) {
      ++errors;
      if (alerts) send(cpu, 0x1E, 0x10);
    }
    vars.set(cpu, "diag_errors", errors);
    vars.set(cpu, "diag_done", 1);
    send(cpu, 0x55, 0x55);
    for (;;) {
      Message m;
      if (server.next(cpu, &m, kPoll))
        cpu.guest_error("diag request it does not serve", m.opcode, unsigned(m.port));
    }
  }

 private:
  // Reports go out at the pace of the board's tests, not back to back.
  static void send(BoardContext& cpu, uint8_t type, uint8_t subtype) {
    cpu.send_alert(Port::Normal, type, subtype);
    cpu.sleep(kAlertGap);
  }

  static void serve_for(BoardContext& cpu, RequestServer& server, double seconds) {
    Message m;
    // A zero wait still takes what is already there.
    if (server.next(cpu, &m, seconds))
      cpu.guest_error("diag request it does not serve", m.opcode, unsigned(m.port));
  }

  static uint32_t test_phase(BoardContext& cpu, int phase, bool alerts) {
    uint32_t seed = 0x19940622u + static_cast<uint32_t>(phase);
    for (uint32_t i = 0; i < kWords; ++i) cpu.poke32(kWindowBase + i * 4, pattern(phase, i, seed));
    seed = 0x19940622u + static_cast<uint32_t>(phase);
    uint32_t errors = 0;
    for (uint32_t i = 0; i < kWords; ++i) {
      uint32_t want = pattern(phase, i, seed);
      uint32_t got = cpu.peek32(kWindowBase + i * 4);
      if (got == want) continue;
      if (alerts && errors < kReportedPerPhase) {
        uint32_t address = kWindowBase + i * 4;
        uint32_t bits = got ^ want;
        send(cpu, 0x1E, 0x01);
        for (int b = 3; b >= 0; --b) send(cpu, 0x00, static_cast<uint8_t>(address >> (8 * b)));
        for (int b = 3; b >= 0; --b) send(cpu, 0x01, static_cast<uint8_t>(bits >> (8 * b)));
      }
      ++errors;
    }
    return errors;
  }
};

TEZSIM_REGISTER_PROGRAM("diag", DiagProgram);

}  // namespace

}  // namespace tezsim::models
