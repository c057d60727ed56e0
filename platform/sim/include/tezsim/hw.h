// The simulated tez board as the in-process kernel sees it: one PCI function
// with a configuration space, register set 1 (twenty 32-bit registers), a
// level-triggered interrupt line and a bus address map for DMA.
//
// Everything else of the simulated board (its ports, FIFO, memory, chips,
// overlay controller, capture engine and the board software models) sits
// behind this interface; tests reach it through tezsim/board.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace tezsim {

class Board;

// Settings of one simulated board (defaults: a fully fitted board).
struct BoardConfig {
  int number = 0;                      // board number N of /dev/tezN
  uint16_t device_id = 2;              // PCI device id: 2 overlay v8, 3 overlay v1
  uint32_t subsystem = 0x00031576;     // PCI subsystem word (board revision)
  double time_scale = 1.0;             // >1 runs the board's timing faster
};

// Kernel-facing view of one board.
class Hardware {
 public:
  virtual ~Hardware() = default;

  // PCI configuration space (256 bytes), little-endian words as PCI defines.
  virtual uint32_t config_read(unsigned offset, unsigned width) = 0;
  virtual void config_write(unsigned offset, unsigned width, uint32_t value) = 0;

  // Register set 1: byte offset 4 * index, 0x50 bytes, 32-bit accesses only.
  virtual uint32_t reg_read(unsigned offset) = 0;
  virtual void reg_write(unsigned offset, uint32_t value) = 0;
  // n accesses of one register in a row (the FIFO): the same as n single
  // accesses, which a board may carry out at once.
  virtual void reg_read_repeated(unsigned offset, uint32_t* values, size_t n) {
    for (size_t i = 0; i < n; ++i) values[i] = reg_read(offset);
  }
  virtual void reg_write_repeated(unsigned offset, const uint32_t* values, size_t n) {
    for (size_t i = 0; i < n; ++i) reg_write(offset, values[i]);
  }

  // Level of the interrupt line (interrupt status & enable != 0).
  virtual bool irq_asserted() = 0;
  // Called (from any thread, without board locks held) whenever the line may
  // have risen. The kernel then calls the handler while the line is up.
  virtual void set_irq_notify(std::function<void()> notify) = 0;
  // True when the thread calling the notify may run the interrupt handler
  // itself, as a processor takes an interrupt between two instructions: it
  // is the board's own processor, which holds no lock and waits for nothing
  // the handler does. Otherwise the kernel's interrupt thread runs it.
  virtual bool interrupt_may_run_here() const { return false; }

  // DMA: memory the kernel binds for the device gets a 32-bit bus address.
  virtual uint32_t bus_map(void* host, size_t length) = 0;
  virtual void bus_unmap(uint32_t bus_address) = 0;
};

// The machine: every simulated board of the process.
std::unique_ptr<Hardware> create_board(const BoardConfig& config);

}  // namespace tezsim
