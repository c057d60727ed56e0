// The broadcast protocol of the example programs: one-way UDP datagrams by
// which video_sender sends compressed frames to any number of receivers.
//
// Every datagram is 1150 bytes, big-endian: session (the sender's process id
// OR 0x10000000), frame number, payload length (1..1134), packet mask, x, y,
// then 1134 payload bytes. A frame of n <= 16 packets is sent in order;
// packet i < n-1 carries mask NOT(1 << i), the last (1 << i) - 1, so ANDing
// the masks of all packets gives 0. Packet 0 carries the picture size; in
// cell-boundary mode (CellB) later packets carry their first cell's position.
//
// A receiver completes a frame when its mask reaches 0 and gives it up as
// soon as a packet of a later frame arrives (or, in partial mode, shows it
// with skip codes over the gaps). Datagrams that are not 1150 bytes, carry a
// length outside 1..1134, a mask that is none of the two forms of its
// packet index, or a picture size the codec cannot take are dropped and
// counted; a table entry keeps its own copy of its datagram. A stale
// datagram, or one of a frame already shown, is dropped before its picture
// size is looked at.
#pragma once

#include <netinet/in.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "broadcast_params.h"

struct WindowState;

enum {
  kBroadcastBasePort = 3752,
  kPacketSize = 1150,
  kPacketHeaderSize = 16,
  kPayloadSize = 1134,
  kMaxPackets = 16,
  kMaxFrameBytes = kMaxPackets * kPayloadSize,  // 18144
  kReceiveBufferSize = 1152,
  kReceiveBuffers = 16,
  kReassemblySize = 23832,  // header and 23816 frame bytes
  kMaxTransmitAddresses = 64,
  kSessionBit = 0x10000000
};

// A datagram in host form.
struct BroadcastPacket {
  uint32_t session;
  uint32_t frame;
  uint16_t length;
  uint16_t mask;
  uint16_t x, y;
  unsigned char payload[kPayloadSize];
};

void pack_packet(const BroadcastPacket& packet, unsigned char wire[kPacketSize]);
// False for a datagram that is not a well-formed packet (size, length,
// packet index or mask).
bool unpack_packet(const unsigned char* wire, size_t n, BroadcastPacket* packet);

// UDP port of a channel.
int broadcast_port(int channel);

// ---------------------------------------------------------------- sender

struct TransmitState {
  int socket;
  int ndestinations;
  struct sockaddr_in destinations[kMaxTransmitAddresses];
  uint32_t session;
  uint32_t frame_counter;
};

// Opens the socket and resolves the destination list; null after printing
// why (socket, broadcast option, host look-ups, no destination at all).
TransmitState* initialize_transmit(const BroadcastParams* params);
// Splits one compressed frame into datagrams and sends them; returns the
// number of bytes sent (0 when the frame was too large to send).
int transmit_data(const unsigned char* bits, int nbytes, int width, int height,
                  TransmitState* state, const BroadcastParams* params);
// Sends one 1150-byte datagram to every destination: 1, or 0 when a send
// fell short (the remaining destinations are skipped).
int transmit_packet(TransmitState* state, const unsigned char* datagram);
void close_transmit(TransmitState* state);

// -------------------------------------------------------------- receiver

struct ReceiveState {
  int socket;
  struct sockaddr_in address;
};

// Binds the channel's port on every local address (shared with other
// receivers on the same machine); null after printing why.
ReceiveState* initialize_receive(const BroadcastParams* params);
// Waits for a datagram (handling the window's events meanwhile) and reads
// it into buffer (kReceiveBufferSize bytes); returns the datagram's true
// size, which may exceed the buffer, or -1 when polling failed (the socket
// is then closed).
ssize_t receive_packet(WindowState* window, ReceiveState* state, unsigned char* buffer);
void close_receive(ReceiveState* state);

// ---------------------------------------------------------- reassembly

// Index of a packet from its mask: the position of the lowest clear bit
// (16 for a mask of all ones).
int packetnum(uint16_t mask);

// The packets of the frame being received, by index (null: not received).
struct PacketTable {
  const BroadcastPacket* entry[kMaxPackets];
};

// Complete frame: the header of packet 0 (its length replaced by the total)
// and the payloads in index order into out (kReassemblySize bytes); returns
// the total payload bytes.
int create_big_packet(unsigned char* out, const PacketTable& table);
// Partial CellB frame with skip codes over the missing packets; 0 when
// packet 0 is missing or the skip codes would not fit, else 1.
int fix_big_packet(unsigned char* out, const PacketTable& table);
// Skip codes for the cells between the end of packet prev (at prev_x,
// prev_y) and next_x, next_y in a width x height picture, written at *out;
// the count is held to the cells left in the picture (one cell row beyond
// its end included) and to `room` bytes. False when they do not fit.
bool add_skip_codes(unsigned char** out, int* total, const BroadcastPacket& prev, int prev_x,
                    int prev_y, int next_x, int next_y, int width, int height, int room);
// Complete H.261 frame: stuffing that joins it to the previous picture's
// alignment, the payloads of all packets but the last; *prev is the word
// that holds the next picture's start code. Returns the total bytes.
int create_big_h261_packet(unsigned char* out, const PacketTable& table, uint32_t* prev);
// Alignment 0..7 of the picture start code in a big-endian word, 8 when
// there is none.
int findp(uint32_t word);

// What the receiving program does with what reassembly yields.
class ReceiveActions {
 public:
  virtual ~ReceiveActions() = default;
  // Packet 0 announced another picture size (already checked for the codec).
  virtual void resize(int width, int height) = 0;
  // A frame assembled in out (after its 16-byte header), complete or, in
  // partial mode, with skip codes over lost packets.
  virtual void frame(unsigned char* bits, int length, bool complete) = 0;
};

struct ReceiveCounters {
  unsigned long malformed;  // dropped before any use
  unsigned long stale;
  unsigned long repeats;  // datagrams of a frame already shown
  unsigned long dropped_frames;
  unsigned long shown;
  unsigned long sessions;
};

// Reassembly state of one receiving program.
struct Receiver {
  int codec;         // BroadcastCodec
  int partial_mode;  // -b
  uint32_t session;
  uint32_t frame;
  uint16_t mask;
  int width, height;
  bool present[kMaxPackets];
  BroadcastPacket packets[kMaxPackets];
  unsigned char big[kReassemblySize];
  uint32_t prev;  // H.261: word holding the next picture's start code
  ReceiveCounters counters;
};

void init_receiver(Receiver* r, int codec, int partial_mode, int width, int height);
// Whether a picture size can be shown for the codec.
bool picture_size_ok(int codec, int width, int height);
// Applies the receiving steps to one datagram of n bytes.
void receive_datagram(Receiver* r, const unsigned char* data, ssize_t n, ReceiveActions* actions);

// ------------------------------------------------------------- options

// Decimal integer of the whole word; false for anything else.
bool parse_int(const char* word, int* value);
