/*
 * Carries frames over UDP as fixed-size datagrams and rebuilds them on the other side. When
 * sending, transmit_data cuts a frame into pieces, stamps each with a header and lets
 * transmit_packet send it to every destination in turn. When receiving, ReceivePackets takes a
 * free buffer from the channel's TezReassembly, has receive_packet fill it and feeds it to add,
 * until a frame is complete. The per-channel sockets, reassembly state and counters hang off
 * TezNetwork. A state from the initialize functions must exist before traffic flows and is freed
 * by the matching close function.
 */
#include "tez_udp.h"

#include <arpa/inet.h>
#include <errno.h>
#include <limits.h>
#include <netdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <new>

#include "tez_network.h"
#include "tez_thread.h"

// Shifting puts the most significant byte first whatever the host's byte order: 0x12345678 is
// written as 12 34 56 78. get32 undoes exactly this.
static void put32(unsigned char* b, uint32_t v) {
  b[0] = uint8_t(v >> 24); b[1] = uint8_t(v >> 16); b[2] = uint8_t(v >> 8); b[3] = uint8_t(v);
}
static void put16(unsigned char* b, uint16_t v) { b[0] = uint8_t(v >> 8); b[1] = uint8_t(v); }
static uint32_t get32(const unsigned char* b) {
  return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}
static uint16_t get16(const unsigned char* b) { return uint16_t(b[0] << 8 | b[1]); }

void tez_put_header(PacketType* p, const PacketHeader& h) {
  put32(p->header + 0, h.session);
  put32(p->header + 4, h.frame);
  put32(p->header + 8, h.flags);
  put16(p->header + 12, h.length);
  put16(p->header + 14, h.mask);
}

PacketHeader tez_get_header(const PacketType* p) {
  PacketHeader h;
  h.session = get32(p->header + 0);
  h.frame = get32(p->header + 4);
  h.flags = get32(p->header + 8);
  h.length = get16(p->header + 12);
  h.mask = get16(p->header + 14);
  return h;
}

int packetnum(unsigned short mask) {
  int n = 0;
  while (n < 16 && (mask & (1u << n))) n++;
  return n;
}

// An inner packet clears only its own bit; the last one clears its own bit and all above it.
// ANDing the masks of a whole frame therefore gives 0 in any arrival order. For three packets:
// 0xFFFE & 0xFFFD = 0xFFFC, and 0xFFFC & 0x0003 = 0. A frame of one packet has mask 0.
unsigned short tez_packet_mask(int index, bool last) {
  return last ? (unsigned short)((1u << index) - 1) : (unsigned short)~(1u << index);
}

bool tez_mask_valid(unsigned short mask) {
  int i = packetnum(mask);
  // 0xFFFF has no zero bit, so packetnum gives 16, one past the end of the packet table.
  if (i >= kTezMaxPackets) return false;
  return mask == tez_packet_mask(i, true) || mask == tez_packet_mask(i, false);
}

// Joins the payloads in index order, skipping empty entries. packets[0] must not be null, as its
// header is the base of the result.
void create_big_packet(BigPacketType* big, PacketType** packets) {
  big->header = tez_get_header(packets[0]);
  size_t total = 0;
  for (int i = 0; i < kTezMaxPackets; i++) {
    if (!packets[i]) continue;
    PacketHeader h = tez_get_header(packets[i]);
    size_t n = h.length > kTezPayloadSize ? kTezPayloadSize : h.length;  // checked on entry too
    if (total + n > sizeof big->payload) break;
    memcpy(big->payload + total, packets[i]->payload, n);
    total += n;
    big->header.flags = h.flags;
  }
  // Sixteen full payloads make 65280 bytes, which still fits the 16-bit length.
  big->header.length = uint16_t(total);
}

TezReassembly::TezReassembly() {
  memset(store_, 0, sizeof store_);
  memset(table_, 0, sizeof table_);
  memset(&big_, 0, sizeof big_);
}

// Searches round the ring from next_ for a buffer the table does not point to. The buffer is not
// reserved by this: it becomes part of the frame only when add puts it in the table, so one whose
// datagram was turned away can be handed out again.
PacketType* TezReassembly::nextBuffer() {
  const int n = kTezMaxPackets + 1;
  for (int k = 0; k < n; k++) {
    PacketType* p = &store_[next_];
    next_ = (next_ + 1) % n;
    bool used = false;
    for (PacketType* t : table_) used = used || t == p;
    if (!used) return p;
  }
  return &store_[0];  // unreachable: the table holds at most 16 of 17
}

void TezReassembly::reset() {
  next_ = 0;
  memset(table_, 0, sizeof table_);
  // With no session held, the next well-formed datagram sets the session and the frame number,
  // whatever its number is.
  have_session_ = false;
  session_ = 0;
  sender_ = 0;
  frame_ = 0;
  mask_ = 0;
  have_far_ = false;
  far_ = 0;
}

void TezReassembly::startFrame(uint32_t frame) {
  memset(table_, 0, sizeof table_);
  // Each set bit stands for a packet still missing; add clears them, and 0 means the frame is
  // complete. Clearing the table also frees the old frame's buffers for nextBuffer.
  mask_ = 0xFFFF;
  frame_ = frame;
}

TezReassembly::Result TezReassembly::add(PacketType* p, size_t bytes, uint32_t sender, int channel,
                                         int* dropped) {
  // A short read, an out-of-range length or a mask no sender makes cannot be
  // placed in the table without reading or writing beyond a payload.
  if (bytes != size_t(kTezPacketSize)) return kRejected;
  // The format checks come before any state is changed, so a malformed datagram leaves the frame
  // in progress as it was. The table keeps the pointer p itself, which is why p has to come from
  // nextBuffer.
  PacketHeader h = tez_get_header(p);
  if (h.length == 0 || h.length > kTezPayloadSize || !tez_mask_valid(h.mask)) return kRejected;
  // Every sender marks its session word with the channel's bit.
  if ((h.session & 0xF0000000u) != (0x10000000u << channel)) return kRejected;

  // The session word is the sender's process id; two hosts may share one, so
  // the sender's address is part of the session.
  if (!have_session_ || h.session != session_ || sender != sender_) {
    if (tez_verbose)
      printf("[%d] changing session from %d to %d\n", channel, int(session_), int(h.session));
    session_ = h.session;
    sender_ = sender;
    have_session_ = true;
    have_far_ = false;
    startFrame(h.frame);
  }
  int lost = 0;
  // Unsigned subtraction keeps the distances right when the counter wraps: with frame_ at
  // 0xFFFFFFFF and a packet of frame 1, ahead is 2 and behind is huge.
  const uint32_t ahead = h.frame - frame_, behind = frame_ - h.frame;
  if (ahead != 0 && ahead <= kTezFrameWindow) {
    // An unfinished current frame is lost along with those skipped. With frame 10 unfinished, a
    // packet of frame 13 loses 10, 11 and 12, so 3; had frame 10 been complete, only 11 and 12
    // would count.
    if (mask_ != 0) {
      lost = int(ahead);
      if (tez_verbose)
        printf(">>>>> [%d] dropping %u due to getting packet %u (flags %x) %d frames dropped\n",
               channel, frame_, h.frame, mask_, lost);
    } else if (ahead > 1) {
      lost = int(ahead - 1);
      if (tez_verbose)
        printf("***** [%d] packet %u did not arrive got packet %u last packet %u %d frames dropped\n",
               channel, frame_ + 1, h.frame, frame_, lost);
    }
    startFrame(h.frame);
  } else if (ahead != 0 && behind <= kTezFrameWindow) {
    // A packet near the current frame cancels the remembered far-off number, so a later far-off
    // packet has to be confirmed anew.
    have_far_ = false;
    if (tez_verbose)
      printf("##### [%d] received stale packet %u, current frame %u\n", channel, h.frame, frame_);
    return kStale;
  } else if (ahead != 0) {
    // Far off: taken only when the sender's next packet confirms it.
    if (!have_far_ || h.frame - far_ > kTezFrameWindow) {
      if (tez_verbose)
        printf("##### [%d] dropping packet %u far from current frame %u\n", channel, h.frame, frame_);
      // Example: the current frame is 5000 and the sender starts again at 0. The packet of frame 0
      // is dropped and remembered; a next packet of frames 0 to 300 is then accepted. A number
      // below far_ wraps to a large difference and becomes the new candidate instead.
      have_far_ = true;
      far_ = h.frame;
      return kStale;
    }
    if (tez_verbose)
      printf("##### [%d] frames continue at %u after %u\n", channel, h.frame, frame_);
    // The distance of such a jump says nothing about losses, so only the unfinished frame is
    // counted.
    if (mask_ != 0) lost = 1;
    startFrame(h.frame);
  }
  have_far_ = false;
  // The sum stops at INT_MAX, since signed overflow is undefined.
  if (dropped && lost) *dropped = *dropped > INT_MAX - lost ? INT_MAX : *dropped + lost;
  // A repeat of a packet of the frame just delivered must not deliver it twice.
  if (mask_ == 0) return kDuplicate;
  int idx = packetnum(h.mask);
  // A repeated packet of an unfinished frame just replaces its own entry, and ANDing the same mask
  // again changes nothing.
  table_[idx] = p;
  mask_ &= h.mask;
  if (mask_ != 0) return kNeedMore;
  if (!table_[0]) return kRejected;  // cannot complete without packet 0's header
  create_big_packet(&big_, table_);
  return kFrame;
}

// ---- sending side ----

TransmitState* initialize_transmit(TezNetwork* net, int channel) {
  // Returns null on failure, with the socket closed and the state freed; otherwise the caller owns
  // the result and ends it with close_transmit. With no hosts configured, failing to resolve the
  // local name is fatal, while a configured host that fails to resolve is merely skipped.
  TransmitState* ts = new (std::nothrow) TransmitState();
  if (!ts) return nullptr;
  ts->socket = socket(AF_INET, SOCK_DGRAM, 0);
  if (ts->socket < 0) {
    perror("Transmit socket");
    delete ts;
    return nullptr;
  }
  int on = 1;
  // The socket layer refuses to send to a broadcast address unless this option is set.
  if (setsockopt(ts->socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0) {
    perror("Transmit setsockopt");
    close(ts->socket);
    delete ts;
    return nullptr;
  }
  ts->ndest = 0;
  int port = net->peerPort(channel);
  auto add = [&](struct in_addr a, bool subnet) {
    if (ts->ndest >= kTezMaxDestinations) return;
    // The mask is applied in host order so that it clears the last octet: a host ending in .17
    // becomes the subnet ending in .0.
    if (subnet) a.s_addr = htonl((ntohl(a.s_addr) & 0xFFFFFF00u));
    struct sockaddr_in& d = ts->dest[ts->ndest++];
    memset(&d, 0, sizeof d);
    d.sin_family = AF_INET;
    d.sin_port = htons(uint16_t(port));
    d.sin_addr = a;
  };
  auto resolve = [](const char* name, struct in_addr* out) -> bool {
    struct addrinfo hints, *res = nullptr;
    memset(&hints, 0, sizeof hints);
    // Asking for IPv4 only is what makes the cast of the result to sockaddr_in valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    if (getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) return false;
    *out = reinterpret_cast<struct sockaddr_in*>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
    return true;
  };
  if (net->hostCount() == 0) {
    char name[256];
    if (gethostname(name, sizeof name) < 0) {
      perror("Transmit gethostname");
      close(ts->socket);
      delete ts;
      return nullptr;
    }
    // A name that was cut to fit may come back without its terminator.
    name[sizeof name - 1] = 0;
    if (tez_verbose) printf("Broadcasting on local net from %s\n", name);
    struct in_addr a;
    if (!resolve(name, &a)) {
      perror("Transmit gethostbyname");
      close(ts->socket);
      delete ts;
      return nullptr;
    }
    add(a, true);
  } else {
    for (int i = 0; i < net->hostCount(); i++) {
      const char* h = net->host(i);
      // A leading capital S marks a subnet entry and is stripped before the rest is read as an
      // address or a name.
      bool subnet = h[0] == 'S';
      if (subnet) h++;
      struct in_addr a;
      bool ok = (h[0] >= '0' && h[0] <= '9') ? inet_pton(AF_INET, h, &a) == 1 : resolve(h, &a);
      if (!ok) {
        fprintf(stderr, "Transmit gethostbyname '%s'  %s\n", h, strerror(errno ? errno : ENOENT));
        continue;
      }
      add(a, subnet);
    }
  }
  ts->session = int(getpid());
  if (tez_verbose) {
    printf("Session number = %d\n", ts->session);
    for (int i = 0; i < ts->ndest; i++) {
      uint32_t a = ntohl(ts->dest[i].sin_addr.s_addr);
      char name[NI_MAXHOST] = "SUBNET";
      // Destinations with a zero last octet keep the name SUBNET and skip the reverse lookup.
      if ((a & 255) != 0 &&
          getnameinfo(reinterpret_cast<struct sockaddr*>(&ts->dest[i]), sizeof ts->dest[i], name, sizeof name,
                      nullptr, 0, NI_NAMEREQD) != 0) {
        perror("gethostbyaddr");
        snprintf(name, sizeof name, "CAN NOT FIND");
      }
      printf("Sending to %d.%d.%d.%d\t\t%s\n", a >> 24, (a >> 16) & 255, (a >> 8) & 255, a & 255, name);
    }
  }
  return ts;
}

int transmit_packet(TransmitState* ts, PacketType* packet) {
  for (int i = 0; i < ts->ndest; i++) {
    // The full packet size is sent even for a short last piece, because add rejects a datagram of
    // another size.
    ssize_t n = sendto(ts->socket, packet, kTezPacketSize, 0,
                       reinterpret_cast<struct sockaddr*>(&ts->dest[i]), sizeof ts->dest[i]);
    if (n < kTezPacketSize) return 0;
  }
  return 1;
}

void transmit_data(unsigned char* data, int length, TransmitState* ts, TezNetwork* net, int channel,
                   int flags) {
  // The number is used up even if the frame is then not sent, so the peer sees a gap and counts
  // the frame as dropped.
  uint32_t frame = net->frame_no[channel].fetch_add(1);
  if (length > kTezMaxFrame) {
    if (tez_verbose)
      fprintf(stderr, "Not sending frame %u due to size (%d) > maximum\n", frame, length);
    return;
  }
  if (length <= 0 || !ts) return;
  PacketType pkt;
  // Clearing keeps uninitialised stack bytes off the wire. A short last piece is followed by
  // leftovers of the piece before it, which the receiver ignores by the header's length.
  memset(&pkt, 0, sizeof pkt);
  PacketHeader h;
  // The channel's bit goes into the top four bits, which add compares exactly, so the process id
  // must stay below 0x10000000.
  h.session = uint32_t(ts->session) | (0x10000000u << channel);
  h.frame = frame;
  h.flags = uint32_t(flags);
  int off = 0;
  for (int i = 0; off < length; i++) {
    int left = length - off;
    // For 10000 bytes the pieces are 4080, 4080 and 1840, with masks 0xFFFE, 0xFFFD and 0x0003. A
    // remainder of exactly 4080 counts as last, so no empty packet follows.
    bool last = left <= kTezPayloadSize;
    int n = last ? left : kTezPayloadSize;
    h.length = uint16_t(n);
    h.mask = tez_packet_mask(i, last);
    tez_put_header(&pkt, h);
    memcpy(pkt.payload, data + off, size_t(n));
    transmit_packet(ts, &pkt);
    off += n;
  }
}

void close_transmit(TransmitState* ts) {
  if (!ts) return;
  close(ts->socket);
  delete ts;
}

// ---- receiving side ----

ReceiveState* initialize_receive(TezNetwork* net, int channel) {
  ReceiveState* rs = new (std::nothrow) ReceiveState();
  if (!rs) return nullptr;
  rs->socket = socket(AF_INET, SOCK_DGRAM, 0);
  if (rs->socket < 0) {
    perror("socket");
    delete rs;
    return nullptr;
  }
  memset(&rs->local, 0, sizeof rs->local);
  rs->local.sin_family = AF_INET;
  rs->local.sin_addr.s_addr = htonl(INADDR_ANY);
  rs->local.sin_port = htons(uint16_t(net->localPort(channel)));
  if (bind(rs->socket, reinterpret_cast<struct sockaddr*>(&rs->local), sizeof rs->local) < 0) {
    perror("bind");
    close(rs->socket);
    delete rs;
    return nullptr;
  }
  // UDP reads already return one datagram and drop what does not fit.
  rs->pfd.fd = rs->socket;
  rs->pfd.events = POLLIN;
  // No event pending makes the first receive_packet call poll before it reads.
  rs->pfd.revents = 0;
  rs->accept_from.store(0);
  rs->last_sender = 0;
  rs->last_bytes = 0;
  rs->foreign = 0;
  return rs;
}

bool receive_packet(ReceiveState* rs, PacketType* packet, TezThread* thread) {
  for (;;) {
    while (thread->running() && !(rs->pfd.revents & POLLIN)) {
      // The 100 ms limit lets the loop look at running() regularly, so a stop request is noticed
      // even when no datagrams come.
      int r = poll(&rs->pfd, 1, 100);
      if (r < 0) {
        if (errno == EINTR) continue;
        perror("poll failed");
        return false;
      }
    }
    if (!thread->running()) return false;
    // Cleared before the read so that the next round polls again instead of blocking in recvfrom,
    // where a stop request would go unseen.
    rs->pfd.revents = 0;
    struct sockaddr_in from;
    socklen_t fl = sizeof from;
    // On Linux MSG_TRUNC makes the result the datagram's real length, not the part stored: one of
    // 5000 bytes gives 5000, and add rejects it by size.
    ssize_t n = recvfrom(rs->socket, packet, kTezPacketSize, MSG_TRUNC,
                         reinterpret_cast<struct sockaddr*>(&from), &fl);
    if (n < 0) continue;  // nothing usable in the buffer: wait for the next datagram
    // Datagrams from anyone but the peer of the call are not taken as the peer's.
    const uint32_t only = rs->accept_from.load();
    if (only != 0 && from.sin_addr.s_addr != only) {
      rs->foreign++;
      continue;
    }
    rs->last_sender = from.sin_addr.s_addr;
    rs->last_bytes = size_t(n);
    return true;
  }
}

// The receive thread must be done with the state first, as receive_packet keeps using it and its
// socket.
void close_receive(ReceiveState* rs) {
  if (!rs) return;
  close(rs->socket);
  delete rs;
}

BigPacketType* ReceivePackets(TezNetwork* net, TezThread* thread, int channel, int reset) {
  // Blocks until a frame is complete and returns null when the thread stops, polling fails or the
  // channel has no receive state. The frame returned lives inside the channel's TezReassembly: it
  // must not be freed, and the next completed frame overwrites it.
  TezReassembly& ra = net->reassembly[channel];
  if (reset) {
    ra.reset();
    return nullptr;
  }
  ReceiveState* rs = net->rstate[channel];
  for (;;) {
    if (!thread->running() || !rs) return nullptr;
    PacketType* p = ra.nextBuffer();
    bool got = receive_packet(rs, p, thread);
    // Collected before the check of got, so that foreign datagrams seen just before a stop are
    // still counted.
    if (rs->foreign) {
      net->refused[channel] += rs->foreign;
      rs->foreign = 0;
    }
    if (!got) return nullptr;
    int dropped = 0;
    TezReassembly::Result r = ra.add(p, rs->last_bytes, rs->last_sender, channel, &dropped);
    if (r == TezReassembly::kRejected) {
      net->refused[channel]++;
      if (tez_verbose)
        printf("[%d] dropping a malformed datagram of %zu bytes\n", channel, rs->last_bytes);
    }
    // Losses are booked before the frame is returned, since the packet that reveals a gap can
    // itself complete a one-packet frame.
    if (dropped) {
      if (channel == TEZ_CHAN_VIDEO) tez_count_up(net->counter[NET_VIDEO_DROPPED], dropped);
      if (channel == TEZ_CHAN_AUDIO) tez_count_up(net->counter[NET_AUDIO_DROPPED], dropped);
    }
    if (r == TezReassembly::kFrame) return ra.frame();
  }
}
