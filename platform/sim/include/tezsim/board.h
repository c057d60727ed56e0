// The simulated tez board as tests and board software models see it.
//
// tezsim::Board implements the kernel-facing tezsim::Hardware (hw.h) and adds
// the board end: what the host sent on each port, bytes and messages toward
// the host, the programmed-I/O FIFO from the board's side, board memory, and
// the fault knobs. Board software (ROM monitor, monitor, mini-monitor, board
// programs) runs on the board's own CPU thread as BoardProgram models
// (tezsim/program.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tezsim/hw.h"

namespace tezsim {

class VideoUnit;

// The two mailbox ports of the host interface.
enum class Port { Normal = 0, Debug = 1 };

// Status bits of register 5 (host port status) and register 4 (its mask).
enum : uint32_t {
  kStatusNormalHasByte = 0x02,
  kStatusNormalTakes = 0x04,
  kStatusFifoHasData = 0x08,
  kStatusFifoHasRoom = 0x10,
  kStatusDebugHasByte = 0x20,
  kStatusDebugTakes = 0x40,
  kStatusAfterReset = 0x54,
};

// Interrupt sources of registers 9 and 10.
enum : uint32_t {
  kIrqHostPort = 0x001,
  kIrqAllSources = 0x3FF,
};

// An access the real board would not have taken, or a request its software
// could not serve. Tests assert that a run recorded none.
struct GuestError {
  std::string what;      // short description
  uint32_t address = 0;  // register offset, config offset or board address
  uint32_t value = 0;    // value written, or width
};

// Faults that board software models honour (read them with
// BoardContext::faults()). All off by default.
struct BoardFaults {
  int busy_answers = 0;          // the next N block/stream requests are answered busy (-2)
  bool stray_byte = false;       // a stray byte goes out before each answer message
  bool duplicate_answer = false; // every answer message is sent twice
  bool oversized_answer = false; // block reads push one word more than asked
};

class Board : public Hardware {
 public:
  explicit Board(const BoardConfig& config);
  ~Board() override;
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // Hardware
  uint32_t config_read(unsigned offset, unsigned width) override;
  void config_write(unsigned offset, unsigned width, uint32_t value) override;
  uint32_t reg_read(unsigned offset) override;
  void reg_write(unsigned offset, uint32_t value) override;
  bool irq_asserted() override;
  void set_irq_notify(std::function<void()> notify) override;
  bool interrupt_may_run_here() const override;
  uint32_t bus_map(void* host, size_t length) override;
  void bus_unmap(uint32_t bus_address) override;

  const BoardConfig& config() const;

  // DMA as the board's bus master sees it: false (and a latched master abort
  // in the PCI status word) when [bus, bus+len) is not inside one mapping.
  bool bus_write(uint32_t bus, const void* data, size_t len);
  bool bus_read(uint32_t bus, void* data, size_t len);
  // The same as a write made in place: fill gets the memory behind
  // [bus, bus+len) (the mapping is held meanwhile).
  bool bus_fill(uint32_t bus, size_t len, const std::function<void(uint8_t*)>& fill);
  // Processor time of the board's own threads (board CPU, port timer,
  // capture engine), in seconds: the simulation's share of a process.
  double board_cpu_seconds() const;
  // ORs bits into interrupt status register 10 (board events).
  void raise_status(uint32_t bits);

  // ---- guest errors
  std::vector<GuestError> guest_errors() const;
  void clear_guest_errors();

  // ---- board end: mailbox ports
  // Every byte the host wrote to the port since the last reset (or clear),
  // up to 1 MiB.
  std::vector<uint8_t> host_sent(Port port) const;
  void clear_host_sent(Port port);
  // Waits (real seconds) until the host has sent at least count bytes on the
  // port; returns what was sent so far.
  std::vector<uint8_t> wait_host_sent(Port port, size_t count, double seconds) const;
  // The next framed message (0x5C, opcode, payload of the opcode's length)
  // in what the host sent on the port, read from a cursor that starts at the
  // last reset or clear; bytes outside a frame are skipped. Waits at most
  // `seconds`; false when no whole message came.
  bool wait_host_message(Port port, uint8_t* opcode, std::vector<uint8_t>* payload,
                         double seconds);
  // Queues bytes toward the host; they reach the port's data register at the
  // port's byte rate.
  void send_to_host(Port port, const std::vector<uint8_t>& bytes);
  // A framed message: 0x5C, opcode, payload.
  void send_message(Port port, uint8_t opcode, const std::vector<uint8_t>& payload);
  void send_alert(Port port, uint8_t type, uint8_t subtype);
  // Bytes still queued toward the host (not yet read by it).
  size_t pending_to_host(Port port) const;

  // ---- board end: programmed-I/O FIFO
  bool fifo_push(uint16_t word);     // toward the host; false when full
  bool fifo_pull(uint16_t* word);    // from the host; false when empty
  // Waiting forms (real seconds): true when every word went, or count words came.
  bool fifo_push_words(const std::vector<uint16_t>& words, double seconds);
  bool fifo_pull_words(std::vector<uint16_t>* out, size_t count, double seconds);
  size_t fifo_to_host_count() const;
  size_t fifo_to_board_count() const;
  void set_fifo_depth(size_t words); // words per direction (default and at most 8192)

  // ---- board end: memory (board byte order: words are big-endian)
  uint32_t peek32(uint32_t address);
  void poke32(uint32_t address, uint32_t value);
  void read_memory(uint32_t address, void* out, size_t len);
  void write_memory(uint32_t address, const void* data, size_t len);

  // ---- board software
  // Name of the model the board CPU runs: "rom" after a reset, "halted" when
  // it stopped (halt_cpu, a jump to no known program), "reset" while held in
  // reset, else the model name of the program.
  std::string current_program() const;
  bool wait_program(const std::string& name, double seconds) const;
  void halt_cpu();   // the CPU stops until the next board reset
  uint32_t cpu_register(unsigned index) const;  // processor registers 0-37

  // ---- knobs
  void set_port_byte_rate(double bytes_per_second);  // 0: unpaced (default)
  void set_port_silent(Port port, bool silent);  // bytes from the board are lost
  void set_port_stuck(Port port, bool stuck);    // the port takes no byte from the host
  void set_reset_fails(bool fails);              // status reads 0 after a reset, CPU dead
  void set_sram_size(uint32_t bytes);            // 0x80000 (default) or 0x40000 (wraps)
  void set_stuck_data_bit(int bit, bool value);  // bit -1: none
  // Address line LA`line` shorted to LA`line`+1 (2-17; both carry the AND of
  // the two); -1: none.
  void set_shorted_address_line(int line);
  void set_board_revision(unsigned revision);    // bits 4-7 of the revision word
  void set_faults(const BoardFaults& faults);
  BoardFaults faults() const;

  // Fitting of the video side (the video unit's knobs; no effect in a build
  // without it). A board without a DSP fails the DSP presence test.
  void set_dsp_present(bool present);
  void set_decoder_present(bool present);
  void set_encoder_present(bool present);

  // The video part of the board (I2C chips, DSP, overlay, capture), or null
  // in a build without it.
  VideoUnit* video();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The Board behind a Hardware made by create_board (null for anything else).
Board* as_board(Hardware* hw);

}  // namespace tezsim
