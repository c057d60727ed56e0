// Board software models: what runs on the simulated board's CPU.
//
// After a reset the ROM monitor serves the debug port. A jump (ROM monitor
// jump, JMP or JSR message) hands the board's CPU thread the code at the
// target address; the
// simulator reads a tag there,
//     "SIMPROG\0" <model name> "\0"
// and runs the BoardProgram registered under that model name. A board
// program file made by our generator puts the tag at START, so the host loads
// and starts it exactly as it would on a board; the model keeps its variables
// in board memory at the addresses of the file's symbols.
//
// A model is ordinary blocking code running on the board thread. Every call
// of BoardContext that waits may throw BoardInterrupted when the board is
// reset, halted or destroyed; let it pass (catch only your own exceptions).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tezsim/board.h"

namespace tezsim {

// Thrown out of waiting BoardContext calls when the running software must
// stop (board reset, halt, destruction). Not derived from std::exception so
// that a model's catch (const std::exception&) does not swallow it.
struct BoardInterrupted {};

// Tag that marks the start of modelled board code.
constexpr char kProgramTag[8] = {'S', 'I', 'M', 'P', 'R', 'O', 'G', '\0'};
constexpr size_t kProgramNameMax = 32;

// Opcodes of the mailbox message protocol (payload lengths in message_length).
enum : uint8_t {
  kMsgReadByte = 0x00, kMsgReadByteResponse = 0x01, kMsgWriteByte = 0x02,
  kMsgReadWord = 0x04, kMsgReadWordResponse = 0x05, kMsgWriteWord = 0x06,
  kMsgReadDword = 0x08, kMsgReadDwordResponse = 0x09, kMsgWriteDword = 0x0A,
  kMsgReadBlock = 0x0C, kMsgReadBlockResponse = 0x0D,
  kMsgWriteBlock = 0x0E, kMsgWriteBlockResponse = 0x0F,
  kMsgReadRegister = 0x10, kMsgReadRegisterResponse = 0x11, kMsgWriteRegister = 0x12,
  kMsgJmp = 0x14, kMsgJsr = 0x16, kMsgRet = 0x18, kMsgAlert = 0x1A,
  kMsgOpen = 0x20, kMsgOpenResponse = 0x21, kMsgClose = 0x22, kMsgCloseResponse = 0x23,
  kMsgReadIo = 0x24, kMsgReadResponse = 0x25, kMsgWriteIo = 0x26, kMsgWriteResponse = 0x27,
  kMsgSeek = 0x28, kMsgSeekResponse = 0x29,
  kMsgWriteIoFlags = 0x2A, kMsgWriteIoFlagsResponse = 0x2B,
  kMsgReadIoFlags = 0x2C, kMsgReadIoFlagsResponse = 0x2D,
  kMsgLastOpcode = 0x2D,
};
constexpr uint8_t kMsgMarker = 0x5C;
constexpr unsigned kCpuRegisters = 38;

// Payload length of an opcode on the wire, or -1 for an unused opcode.
int message_length(uint8_t opcode);

// A framed message as a model receives or sends it.
struct Message {
  Port port = Port::Normal;
  uint8_t opcode = 0;
  std::vector<uint8_t> payload;
};

// The CPU's view of the board, handed to the running model.
class BoardContext {
 public:
  virtual ~BoardContext() = default;

  // ---- mailbox ports (bytes from the host, bytes toward the host)
  virtual bool byte_available(Port port) = 0;
  virtual uint8_t get_byte(Port port) = 0;   // waits
  // Waits at most board_seconds; false on timeout.
  virtual bool get_byte_for(Port port, uint8_t* byte, double board_seconds) = 0;
  virtual void put_bytes(Port port, const uint8_t* data, size_t len) = 0;
  void put_byte(Port port, uint8_t b) { put_bytes(port, &b, 1); }
  // Frames and sends a message (applies the stray-byte and duplicate faults).
  virtual void send_message(Port port, uint8_t opcode, const std::vector<uint8_t>& payload) = 0;
  void send_alert(Port port, uint8_t type, uint8_t subtype) {
    send_message(port, kMsgAlert, {type, subtype});
  }
  // Reads bytes until one framed message with a known opcode is complete on
  // either port (bytes outside a frame are skipped); waits at most
  // board_seconds when that is >= 0. False on timeout.
  virtual bool receive_message(Message* out, double board_seconds) = 0;

  // ---- programmed-I/O FIFO, 16-bit words (byte0 << 8 | byte1)
  virtual void fifo_push(uint16_t word) = 0;          // toward the host; waits for room
  virtual uint16_t fifo_pull() = 0;                   // from the host; waits for a word
  virtual bool fifo_try_push(uint16_t word) = 0;
  virtual bool fifo_try_pull(uint16_t* word) = 0;
  virtual void fifo_clear_to_host() = 0;
  // Many words at once: as many as the FIFO takes (gives) now, without
  // waiting; the number moved.
  virtual size_t fifo_try_push_words(const uint16_t* words, size_t n) {
    size_t k = 0;
    while (k < n && fifo_try_push(words[k])) ++k;
    return k;
  }
  virtual size_t fifo_try_pull_words(uint16_t* words, size_t n) {
    size_t k = 0;
    while (k < n && fifo_try_pull(&words[k])) ++k;
    return k;
  }
  // All n words, waiting for room (for words) as the host moves them.
  virtual void fifo_push_words(const uint16_t* words, size_t n) {
    for (size_t k = 0; k < n; ++k) fifo_push(words[k]);
  }
  virtual void fifo_pull_words(uint16_t* words, size_t n) {
    for (size_t k = 0; k < n; ++k) words[k] = fifo_pull();
  }

  // ---- board memory and the CPU's registers (0-37)
  virtual uint32_t peek32(uint32_t address) = 0;
  virtual void poke32(uint32_t address, uint32_t value) = 0;
  virtual void read_memory(uint32_t address, void* out, size_t len) = 0;
  virtual void write_memory(uint32_t address, const void* data, size_t len) = 0;
  virtual uint32_t cpu_register(unsigned index) = 0;
  virtual void set_cpu_register(unsigned index, uint32_t value) = 0;

  // ---- control flow
  // Hands the CPU to the code at address (does not return).
  [[noreturn]] virtual void jump(uint32_t address, uint32_t argument) = 0;
  // Runs the code at address as a subroutine; returns when it executes ret().
  virtual void call(uint32_t address) = 0;
  // Returns from a subroutine entered with call(); false at the outermost level.
  virtual bool can_return() = 0;
  [[noreturn]] virtual void ret() = 0;
  // The entry address and argument the running model was started with.
  virtual uint32_t entry_address() = 0;
  virtual uint32_t argument() = 0;

  // ---- time and events
  virtual void sleep(double board_seconds) = 0;
  // Waits until the host touches a port or the FIFO, or board_seconds pass.
  virtual void wait_activity(double board_seconds) = 0;
  // Waits until a byte arrives on either port, or (when asked for, not 0)
  // the FIFO toward the host has room_words of room or the FIFO from the
  // host data_words words (a board takes what a block still needs, at most
  // half the FIFO, before it moves on), or board_seconds pass. Other changes
  // of the host interface do not wake it.
  virtual void wait_host(double board_seconds, size_t room_words, size_t data_words) {
    (void)room_words;
    (void)data_words;
    wait_activity(board_seconds);
  }
  virtual double time_scale() = 0;

  // ---- environment
  virtual BoardFaults faults() = 0;
  // Consumes one busy answer of the busy_answers fault; true when this
  // request must be answered busy.
  virtual bool take_busy_answer() = 0;
  virtual void guest_error(const std::string& what, uint32_t address, uint32_t value) = 0;
  virtual Board& board() = 0;
};

// One model of board software. A fresh instance runs for each entry.
class BoardProgram {
 public:
  virtual ~BoardProgram() = default;
  // Runs the software; returning halts the CPU until the next reset.
  virtual void run(BoardContext& cpu) = 0;
};

using ProgramFactory = std::function<std::unique_ptr<BoardProgram>()>;

// Process-wide registry of models by name. Registering a name again replaces
// the earlier model.
//
// Models may live in plug-in libraries: on the first jump to a model that is
// not registered, the board loads every library named in TEZSIM_MODEL_LIBS
// (colon-separated paths), or, when that is unset, "libtezboardmodels.so"
// from the directory of the tezsim library itself; their static initialisers
// register the models (TEZSIM_REGISTER_PROGRAM). A library that cannot be
// loaded is skipped with a message on stderr (silently for the default name
// when it does not exist).
void register_program(const std::string& model, ProgramFactory factory);
bool program_registered(const std::string& model);
// Loads the plug-in libraries now (once per process); returns how many loaded.
int load_program_plugins();

#define TEZSIM_REGISTER_PROGRAM_CAT2(a, b) a##b
#define TEZSIM_REGISTER_PROGRAM_CAT(a, b) TEZSIM_REGISTER_PROGRAM_CAT2(a, b)
// Registers class `type` (default-constructible BoardProgram) as `model` at
// load time of the library that contains this line.
#define TEZSIM_REGISTER_PROGRAM(model, type)                                        \
  static const bool TEZSIM_REGISTER_PROGRAM_CAT(tezsim_registered_, __LINE__) = [] { \
    ::tezsim::register_program(model, [] { return std::make_unique<type>(); });      \
    return true;                                                                     \
  }()

// The tag bytes for a model, as a program file puts them at its entry.
std::vector<uint8_t> program_tag(const std::string& model);

// The monitor's request service, for programs that keep serving the host's
// memory, block, register, jump, call and return requests while they run
// (block requests move their data through the FIFO, so a program that uses
// the FIFO itself waits until busy() is false).
class RequestServer {
 public:
  RequestServer();
  ~RequestServer();
  RequestServer(const RequestServer&) = delete;
  RequestServer& operator=(const RequestServer&) = delete;

  // Serves m when it is one of those requests; false for any other message.
  bool serve(BoardContext& cpu, const Message& m);
  // Moves the block data the FIFO allows now; true when a word moved.
  bool pump(BoardContext& cpu);
  bool busy() const;
  // The program's main loop step: pumps blocks and serves requests until a
  // message arrives that is not a request of the service; false when none
  // came within board_seconds (< 0: wait for ever).
  bool next(BoardContext& cpu, Message* out, double board_seconds);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Models this library provides: "monitor" (reports with alert 0x01/0x01 and
// serves the memory, block, register, jump, call and return requests on both
// ports) and "minimon" (the same service, no alert).
std::unique_ptr<BoardProgram> make_monitor_program(bool send_alert);

}  // namespace tezsim
