// Datagram format of the conferencing program and frame reassembly.
// Every datagram is exactly 4096 bytes: a 16-byte big-endian header and a
// 4080-byte payload; a frame travels as at most 16 of them.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>

class TezNetwork;
namespace tezconf {
class TezThread;
}
using tezconf::TezThread;

constexpr int kTezPacketSize = 4096;
constexpr int kTezHeaderSize = 16;
constexpr int kTezPayloadSize = kTezPacketSize - kTezHeaderSize;  // 4080
constexpr int kTezMaxPackets = 16;
constexpr int kTezMaxFrame = kTezMaxPackets * kTezPayloadSize;  // 65280
constexpr int kTezBigPayload = 85680;
constexpr int kTezMaxDestinations = 64;

// Header fields in host order; the wire copy lives in PacketType.
struct PacketHeader {
  uint32_t session;
  uint32_t frame;
  uint32_t flags;
  uint16_t length;
  uint16_t mask;
};

#pragma pack(push, 1)
struct PacketType {
  unsigned char header[kTezHeaderSize];  // big-endian session, frame, flags, length, mask
  unsigned char payload[kTezPayloadSize];
};
#pragma pack(pop)
static_assert(sizeof(PacketType) == kTezPacketSize, "datagram must be 4096 bytes");

void tez_put_header(PacketType* p, const PacketHeader& h);
PacketHeader tez_get_header(const PacketType* p);

struct BigPacketType {
  PacketHeader header;  // packet 0's header; length = total payload, flags = last packet's
  unsigned char payload[kTezBigPayload];
};

// Index of a packet: the number of consecutive one bits from bit 0.
int packetnum(unsigned short mask);
// Mask of packet `index`; `last` for the frame's final packet.
unsigned short tez_packet_mask(int index, bool last);
// A mask is well formed when it is one of the two forms tez_packet_mask makes.
bool tez_mask_valid(unsigned short mask);

void create_big_packet(BigPacketType* big, PacketType** packets);

// Reassembly state of one channel, kept between frames.
//
// Frame numbers are taken within a window around the current one: a packet
// up to kTezFrameWindow frames ahead is a newer frame, up to as many behind
// a stale one. A packet further away in either direction (a forged far-off
// number, or a sender that started counting again) is dropped and kept in
// mind; only when the next packet from that sender lies within the window
// of it do the frames continue from there. A single datagram therefore
// never stops reception, and the frames lost at a jump are counted at most
// kTezFrameWindow at a time.
constexpr uint32_t kTezFrameWindow = 300;

class TezReassembly {
 public:
  enum Result { kNeedMore, kFrame, kRejected, kStale, kDuplicate };
  TezReassembly();
  // Forgets the sender, its frame and the frame in progress (a new call).
  void reset();
  // Buffer for the next datagram, one the frame in progress does not use.
  PacketType* nextBuffer();
  // Feeds one received datagram of `bytes` bytes from IPv4 `sender` (network
  // order). Adds lost frames to *dropped. kFrame: frame() holds the frame.
  // A datagram of another channel's session form (the channel bit in the
  // session word's top four bits) is rejected.
  Result add(PacketType* p, size_t bytes, uint32_t sender, int channel, int* dropped);
  BigPacketType* frame() { return &big_; }
  uint32_t sender() const { return sender_; }

 private:
  void startFrame(uint32_t frame);

  // One buffer more than a frame has packets, so a fresh datagram never
  // lands in a buffer the frame in progress still points to.
  PacketType store_[kTezMaxPackets + 1];
  int next_ = 0;
  PacketType* table_[kTezMaxPackets];
  bool have_session_ = false;
  uint32_t session_ = 0;
  uint32_t sender_ = 0;
  uint32_t frame_ = 0;
  uint16_t mask_ = 0;
  // A far-off frame number seen last, waiting to be confirmed.
  bool have_far_ = false;
  uint32_t far_ = 0;
  BigPacketType big_;
};

struct TransmitState {
  int socket;
  int ndest;
  struct sockaddr_in dest[kTezMaxDestinations];
  int session;
};

struct ReceiveState {
  int socket;
  struct sockaddr_in local;
  struct pollfd pfd;
  // Only datagrams from this IPv4 address (network order) are taken; 0 takes
  // all. The call object changes it for the control channel while its
  // receive thread runs.
  std::atomic<uint32_t> accept_from;
  uint32_t last_sender;
  size_t last_bytes;
  int foreign;  // datagrams from other senders, dropped since the last look
};

TransmitState* initialize_transmit(TezNetwork* net, int channel);
void transmit_data(unsigned char* data, int length, TransmitState* ts, TezNetwork* net, int channel,
                   int flags);
int transmit_packet(TransmitState* ts, PacketType* packet);
void close_transmit(TransmitState* ts);

ReceiveState* initialize_receive(TezNetwork* net, int channel);
bool receive_packet(ReceiveState* rs, PacketType* packet, TezThread* thread);
void close_receive(ReceiveState* rs);

BigPacketType* ReceivePackets(TezNetwork* net, TezThread* thread, int channel, int reset);
