// The broadcast protocol (broadcast.h): datagrams, the sender's splitting,
// the receiver's sockets and the reassembly of frames.
#include "broadcast.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cellb_frame.h"
#include "example_window.h"

// Cuts encoded frames into fixed-size UDP datagrams, sends them to a list of destinations, and
// rebuilds frames from what arrives. transmit_data gives each packet a mask that names its place
// in the frame, then sends it through pack_packet and transmit_packet. On the other side
// receive_packet waits for a datagram, and receive_datagram checks it, stores it by index and ANDs
// its mask into the receiver's; 0 means the frame is complete and goes to the actions object.
// Session and frame numbers separate new datagrams from stale or repeated ones. initialize_receive
// must precede receive_packet, and init_receiver must precede receive_datagram.
int verbose = 0;

namespace {

// Debugging trace of the H.261 reassembly; no option sets it.
int pdebug = 0;

// The receiver's mask before any packet of the current frame has been counted: every bit is still
// outstanding.
constexpr uint16_t kAllPackets = 0xFFFF;
constexpr uint16_t kNotLastBit = 0x8000;  // set in every packet but the last

// Header fields are written byte by byte, high byte first, so the wire format does not depend on
// the host's byte order.
void put16(unsigned char* p, uint16_t v) {
  p[0] = static_cast<unsigned char>(v >> 8);
  p[1] = static_cast<unsigned char>(v);
}
void put32(unsigned char* p, uint32_t v) {
  put16(p, static_cast<uint16_t>(v >> 16));
  put16(p + 2, static_cast<uint16_t>(v));
}
uint16_t get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t get32(const unsigned char* p) {
  // The cast comes before the shift because a uint16_t would be promoted to int, and shifting its
  // top bit by 16 would reach the sign bit.
  return static_cast<uint32_t>(get16(p)) << 16 | get16(p + 2);
}

// The two masks a packet of index i may carry: not last, last.
uint16_t middleMask(int i) { return static_cast<uint16_t>(~(1u << i)); }
// A last packet clears its own bit and all higher ones, so the AND over a complete frame is 0.
// With three packets: 0xFFFE & 0xFFFD & 0x0003 = 0. A frame of one packet carries mask 0 and is
// complete at once.
uint16_t lastMask(int i) { return static_cast<uint16_t>((1u << i) - 1); }

// Division rounding toward minus infinity.
long long floorDiv(long long a, long long b) {
  // C++ division truncates toward zero, so a negative inexact quotient is lowered by one: -5 / 4
  // gives -1 and becomes -2.
  long long q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The length is a separate argument because the reassembly functions reuse a packet's header with
// the length of the whole frame.
void writeHeader(unsigned char* out, const BroadcastPacket& p, int total) {
  put32(out, p.session);
  put32(out + 4, p.frame);
  put16(out + 8, static_cast<uint16_t>(total));
  put16(out + 10, p.mask);
  put16(out + 12, p.x);
  put16(out + 14, p.y);
}

}  // namespace

// ---------------------------------------------------------------- datagrams

void pack_packet(const BroadcastPacket& p, unsigned char wire[kPacketSize]) {
  // The whole payload array goes out whatever the length says, which keeps every datagram at
  // kPacketSize, the one size unpack_packet accepts.
  writeHeader(wire, p, p.length);
  memcpy(wire + kPacketHeaderSize, p.payload, kPayloadSize);
}

// Returns false for a wrong size, a length outside 1 to kPayloadSize, or a mask that fits no
// packet index. *p may already be partly overwritten then, so callers must not use it after a
// false result.
bool unpack_packet(const unsigned char* wire, size_t n, BroadcastPacket* p) {
  if (n != kPacketSize) return false;
  p->session = get32(wire);
  p->frame = get32(wire + 4);
  p->length = get16(wire + 8);
  p->mask = get16(wire + 10);
  p->x = get16(wire + 12);
  p->y = get16(wire + 14);
  if (p->length < 1 || p->length > kPayloadSize) return false;
  int i = packetnum(p->mask);
  // The index alone is not enough: 0x0005 has its lowest clear bit at 1, but index 1 allows only
  // 0xFFFD or 0x0001. Any other mask would clear the wrong bits in the receiver's mask.
  if (i >= kMaxPackets || (p->mask != middleMask(i) && p->mask != lastMask(i))) return false;
  memcpy(p->payload, wire + kPacketHeaderSize, kPayloadSize);
  return true;
}

int broadcast_port(int channel) {
  // The sum is cut to 16 bits, so a large channel wraps round into the port range.
  return static_cast<int>((static_cast<long>(kBroadcastBasePort) + channel) & 0xFFFF);
}

// The index is the position of the lowest clear bit, which both mask forms share: 0xFFFD gives 1
// and 0x0003 gives 2. With all 16 bits set the result is 16.
int packetnum(uint16_t mask) {
  int i = 0;
  while (i < 16 && (mask >> i & 1)) ++i;
  return i;
}

// ---------------------------------------------------------------- sender

namespace {

bool resolve(const char* name, in_addr* addr) {
  // A leading digit means a dotted address and is never looked up as a name, so a host name that
  // starts with a digit fails here.
  if (name[0] >= '0' && name[0] <= '9') return inet_aton(name, addr) != 0;
  hostent* h = gethostbyname(name);
  if (!h || h->h_addrtype != AF_INET || !h->h_addr_list[0]) {
    fprintf(stderr, "Transmit gethostbyname '%s'  %s\n", name, hstrerror(h_errno));
    return false;
  }
  memcpy(addr, h->h_addr_list[0], sizeof *addr);
  return true;
}

// Clears the low byte of the address in host order, which takes the net to be 24 bits wide.
// printDestination recognises a subnet by that zero byte.
in_addr subnet(in_addr a) {
  a.s_addr = htonl(ntohl(a.s_addr) & 0xFFFFFF00u);
  return a;
}

void addDestination(TransmitState* ts, in_addr a, int port) {
  // Destinations beyond the table's size are dropped without a message.
  if (ts->ndestinations >= kMaxTransmitAddresses) return;
  sockaddr_in& d = ts->destinations[ts->ndestinations++];
  memset(&d, 0, sizeof d);
  d.sin_family = AF_INET;
  d.sin_port = htons(static_cast<uint16_t>(port));
  d.sin_addr = a;
}

void printDestination(const sockaddr_in& d) {
  uint32_t a = ntohl(d.sin_addr.s_addr);
  const char* name;
  if ((a & 0xFF) == 0) {
    name = "SUBNET";
  } else {
    hostent* h = gethostbyaddr(&d.sin_addr, sizeof d.sin_addr, AF_INET);
    if (!h) fprintf(stderr, "gethostbyaddr: %s\n", hstrerror(h_errno));
    name = h ? h->h_name : "CAN NOT FIND";
  }
  printf("Sending to %d.%d.%d.%d\t\t%s\n", a >> 24, a >> 16 & 0xFF, a >> 8 & 0xFF, a & 0xFF, name);
}

}  // namespace

TransmitState* initialize_transmit(const BroadcastParams* params) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) {
    perror("Transmit socket");
    return nullptr;
  }
  // Without SO_BROADCAST the socket layer refuses to send to a broadcast address.
  int on = 1;
  if (setsockopt(s, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) < 0) {
    perror("Transmit setsockopt");
    close(s);
    return nullptr;
  }
  auto* ts = static_cast<TransmitState*>(calloc(1, sizeof(TransmitState)));
  if (!ts) {
    close(s);
    return nullptr;
  }
  // From here on close_transmit releases both the socket and the memory, so the later error paths
  // need only that call.
  ts->socket = s;
  // The process id makes a restarted sender normally appear as a new session, which lets receivers
  // accept its frame numbers starting again from 0.
  ts->session = static_cast<uint32_t>(getpid()) | kSessionBit;
  const int port = broadcast_port(params->channel);
  for (int i = 0; i < params->ndestinations; ++i) {
    const char* entry = params->destinations[i];
    // A leading capital S asks for the subnet of the address that follows; the letter is removed
    // before the lookup.
    bool net = entry[0] == 'S';
    in_addr a;
    if (!resolve(net ? entry + 1 : entry, &a)) continue;
    addDestination(ts, net ? subnet(a) : a, port);
  }
  // The local net is the default only when no destination was given. If some were given and none
  // resolved, the check below fails the call instead.
  if (params->ndestinations == 0) {
    char host[256];
    if (gethostname(host, sizeof host) < 0) {
      perror("Transmit gethostname");
      close_transmit(ts);
      return nullptr;
    }
    // gethostname need not terminate a name that it had to truncate.
    host[sizeof host - 1] = 0;
    hostent* h = gethostbyname(host);
    if (!h || h->h_addrtype != AF_INET || !h->h_addr_list[0]) {
      fprintf(stderr, "Transmit gethostbyname: %s\n", hstrerror(h_errno));
      close_transmit(ts);
      return nullptr;
    }
    in_addr a;
    memcpy(&a, h->h_addr_list[0], sizeof a);
    if (verbose) printf("Broadcasting on local net from %s\n", host);
    addDestination(ts, subnet(a), port);
  }
  if (ts->ndestinations == 0) {
    fprintf(stderr, "Transmit: no destination could be resolved\n");
    close_transmit(ts);
    return nullptr;
  }
  if (verbose) {
    printf("Session number = %d\n", static_cast<int>(ts->session));
    for (int i = 0; i < ts->ndestinations; ++i) printDestination(ts->destinations[i]);
  }
  return ts;
}

// Stops at the first destination that fails and returns 0, so those after it do not get this
// datagram. transmit_data ignores the result and goes on with the next packet.
int transmit_packet(TransmitState* ts, const unsigned char* datagram) {
  for (int i = 0; i < ts->ndestinations; ++i) {
    ssize_t n = sendto(ts->socket, datagram, kPacketSize, 0,
                       reinterpret_cast<const sockaddr*>(&ts->destinations[i]),
                       sizeof ts->destinations[i]);
    if (n != kPacketSize) return 0;
  }
  return 1;
}

namespace {

// Lengths of the packets one frame is cut into (cell-boundary mode cuts
// between whole CellB codes).
int cutFrame(const unsigned char* bits, int nbytes, bool cells, int lengths[kMaxPackets + 1]) {
  int count = 0, pos = 0;
  while (pos < nbytes) {
    int length = nbytes - pos;
    if (length > kPayloadSize) {
      length = kPayloadSize;
      if (cells) {
        int whole = length;
        num_cells(bits + pos, &whole);
        // If no whole code is reported the full payload length stays, so pos still advances and
        // the loop ends.
        if (whole > 0) length = whole;
      }
    }
    // Checked before the store; the caller takes any result above kMaxPackets as a frame that is
    // too large.
    if (count == kMaxPackets) return kMaxPackets + 1;
    lengths[count++] = length;
    pos += length;
  }
  return count;
}

}  // namespace

int transmit_data(const unsigned char* bits, int nbytes, int width, int height,
                  TransmitState* ts, const BroadcastParams* params) {
  BroadcastPacket p;
  // Cleared because pack_packet sends the full payload array, including bytes past the length that
  // were never filled in.
  memset(&p, 0, sizeof p);
  p.session = ts->session;
  // The number is used up even when the frame turns out empty or too large, so no two calls share
  // one.
  p.frame = ts->frame_counter++;
  p.x = static_cast<uint16_t>(width);
  p.y = static_cast<uint16_t>(height);
  // The width test keeps row_cells at 1 or more, as it is a divisor below.
  const bool cells = params->cell_boundary && params->codec == CODEC_CELLB && width >= 4;
  int lengths[kMaxPackets + 1];
  const int n = nbytes > 0 ? cutFrame(bits, nbytes, cells, lengths) : 0;
  if (n > kMaxPackets) {
    if (verbose)
      printf("Not sending frame %d due to size (%d) > maximum\n",
             static_cast<int>(ts->frame_counter), nbytes);
    return 0;
  }
  const int row_cells = width / 4;
  int column = 0, row = 0, pos = 0;
  unsigned char wire[kPacketSize];
  for (int i = 0; i < n; ++i) {
    const bool last = i == n - 1;
    // Packet 0 keeps the picture size in x and y. In cell mode later packets carry the pixel
    // position of their first cell, which fix_big_packet uses to measure gaps.
    if (i > 0) {
      p.x = static_cast<uint16_t>(cells ? 4 * column : last ? 0 : width);
      p.y = static_cast<uint16_t>(cells ? 4 * row : last ? 0 : height);
    }
    p.length = static_cast<uint16_t>(lengths[i]);
    p.mask = last ? lastMask(i) : middleMask(i);
    if (cells && !last) {
      int whole = lengths[i];
      // Advances to the start of the next packet, after this one's position was stored. At width
      // 352 a row has 88 cells, so 100 cells lead to column 12, row 1, and the next packet carries
      // x 48, y 4.
      column += num_cells(bits + pos, &whole);
      row += column / row_cells;
      column %= row_cells;
    }
    memcpy(p.payload, bits + pos, static_cast<size_t>(lengths[i]));
    pack_packet(p, wire);
    transmit_packet(ts, wire);
    pos += lengths[i];
    // The delay is in milliseconds and is also taken after the last packet, which spaces
    // successive frames too.
    if (params->packet_delay > 0) usleep(static_cast<useconds_t>(params->packet_delay) * 1000);
  }
  return pos;
}

void close_transmit(TransmitState* ts) {
  if (!ts) return;
  close(ts->socket);
  free(ts);
}

// ---------------------------------------------------------------- receiver

namespace {
// One poll entry for the whole process: a second initialize_receive replaces the socket that
// receive_packet waits on, so only one receiver can be in use at a time.
struct pollfd pollfds[1];
}

ReceiveState* initialize_receive(const BroadcastParams* params) {
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  if (s < 0) {
    perror("socket");
    return nullptr;
  }
  // Several receivers of one machine listen on one channel.
  int on = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  auto* rs = static_cast<ReceiveState*>(calloc(1, sizeof(ReceiveState)));
  if (!rs) {
    close(s);
    return nullptr;
  }
  rs->socket = s;
  rs->address.sin_family = AF_INET;
  rs->address.sin_addr.s_addr = htonl(INADDR_ANY);
  rs->address.sin_port = htons(static_cast<uint16_t>(broadcast_port(params->channel)));
  if (bind(s, reinterpret_cast<sockaddr*>(&rs->address), sizeof rs->address) < 0) {
    perror("bind");
    close(s);
    free(rs);
    return nullptr;
  }
  pollfds[0].fd = s;
  pollfds[0].events = POLLIN;
  return rs;
}

// Blocks until a datagram arrives, waking at least every 100 ms so that window events are still
// handled; window may be null. The buffer must hold kReceiveBufferSize bytes, and the result can
// exceed that for an oversized datagram, so it must be checked before use as a length.
ssize_t receive_packet(WindowState* window, ReceiveState* rs, unsigned char* buffer) {
  for (;;) {
    if (window) check_events(window);
    int r = poll(pollfds, 1, 100);
    if (r < 0) {
      if (errno == EINTR) continue;
      perror("poll failed");
      close(rs->socket);
      // Marks the socket as closed so that close_receive does not close the descriptor again.
      rs->socket = -1;
      return -1;
    }
    if (r > 0 && (pollfds[0].revents & POLLIN)) break;
  }
  pollfds[0].revents = 0;
  // The true size tells an oversized datagram from a whole one.
  return recv(rs->socket, buffer, kReceiveBufferSize, MSG_TRUNC);
}

void close_receive(ReceiveState* rs) {
  if (!rs) return;
  if (rs->socket >= 0) close(rs->socket);
  free(rs);
}

// ---------------------------------------------------------------- reassembly

int create_big_packet(unsigned char* out, const PacketTable& table) {
  // Packet 0 supplies the header, including the picture size, so nothing can be built without it.
  if (!table.entry[0]) return 0;
  int total = 0;
  for (int i = 0; i < kMaxPackets; ++i) {
    const BroadcastPacket* p = table.entry[i];
    if (!p) continue;
    memcpy(out + kPacketHeaderSize + total, p->payload, p->length);
    total += p->length;
  }
  // Written last because the total length is known only after the payloads have been joined.
  writeHeader(out, *table.entry[0], total);
  return total;
}

bool add_skip_codes(unsigned char** out, int* total, const BroadcastPacket& prev, int prev_x,
                    int prev_y, int next_x, int next_y, int width, int height, int room) {
  // A narrower picture has no whole cell in a row, and a width of 0 would be a divisor below.
  if (width < 4) return false;
  int n = prev.length;
  const long long cells = num_cells(prev.payload, &n);
  // Finds where the previous packet ended, then counts the cells up to the next. At width 352, 100
  // cells from (0, 0) end at (48, 4). If the next packet starts at (16, 8), that is 4 * 352 / 16 =
  // 88 cells for the row less 8 for the column, so 80 are skipped.
  const long long e = prev_x + 4 * cells;
  const long long rows = e / width;
  const long long end_x = e - rows * width;
  const long long end_y = prev_y + 4 * rows;
  long long count = floorDiv((next_y - end_y) * width, 16) + floorDiv(next_x - end_x, 4);
  // No further than one cell row past the picture's last cell.
  const long long left = floorDiv((height - end_y) * width, 16) + floorDiv(width - end_x, 4);
  if (count > left) count = left;
  // Adjacent or overlapping packets need no filling, which is not an error.
  if (count <= 0) return true;
  // Room is reckoned at one byte for up to 32 skipped cells, so 80 cells need 3 bytes. Testing
  // before the write keeps add_skip inside the buffer.
  if ((count + 31) / 32 > room) return false;
  int written = add_skip(*out, static_cast<int>(count));
  *out += written;
  *total += written;
  return true;
}

// Builds a showable CellB frame from an incomplete set by putting skip codes where packets are
// missing. Returns 0 without packet 0 or when the result would not fit; on success it returns 1
// and the length is in the header.
int fix_big_packet(unsigned char* out, const PacketTable& table) {
  const BroadcastPacket* first = table.entry[0];
  if (!first) return 0;
  const int width = first->x, height = first->y;
  const int capacity = kReassemblySize - kPacketHeaderSize;
  unsigned char* o = out + kPacketHeaderSize;
  int total = 0, last = -1, prev_x = 0, prev_y = 0;
  bool saw_last = false;
  for (int i = 0; i < kMaxPackets; ++i) {
    const BroadcastPacket* p = table.entry[i];
    if (!p) continue;
    // A jump in the index means packets were lost between the last one copied and this one. The
    // codes must go in before this payload to keep the cells in picture order.
    if (last >= 0 && last != i - 1 &&
        !add_skip_codes(&o, &total, *table.entry[last], prev_x, prev_y, p->x, p->y, width, height,
                        capacity - total))
      return 0;
    // Packet 0 starts at (0, 0) and its x and y are the picture size, so they must not be taken as
    // a position.
    if (i > 0) {
      prev_x = p->x;
      prev_y = p->y;
    }
    if (p->length > capacity - total) return 0;
    memcpy(o, p->payload, p->length);
    o += p->length;
    total += p->length;
    last = i;
    if (!(p->mask & kNotLastBit)) {
      saw_last = true;
      break;
    }
  }
  // The end of the frame was lost, so the rest of the picture is skipped. Entry 0 exists, so last
  // is at least 0 here.
  if (!saw_last && !add_skip_codes(&o, &total, *table.entry[last], prev_x, prev_y, width, height,
                                   width, height, capacity - total))
    return 0;
  writeHeader(out, *first, total);
  return 1;
}

namespace {

// Each row is a mask and the value required under it: a single one bit, one place lower in each
// row, with four zero bits below it. The row number is the bit phase that findp returns.
const uint32_t pcs_masks[8][2] = {
    {0xFFF80000, 0x00800000}, {0xFFFC0000, 0x00400000}, {0xFFFE0000, 0x00200000},
    {0xFFFF0000, 0x00100000}, {0xFFFF8000, 0x00080000}, {0xFFFFC000, 0x00040000},
    {0xFFFFE000, 0x00020000}, {0xFFFFF000, 0x00010000},
};

// Row r: eight macroblock-address stuffing codewords (0000 0001 111) as one
// periodic bit string, started r bits later than row 0.
const unsigned char stuff_data[8][11] = {
    {0x01, 0xe0, 0x3c, 0x07, 0x80, 0xf0, 0x1e, 0x03, 0xc0, 0x78, 0x0f},
    {0x03, 0xc0, 0x78, 0x0f, 0x01, 0xe0, 0x3c, 0x07, 0x80, 0xf0, 0x1e},
    {0x07, 0x80, 0xf0, 0x1e, 0x03, 0xc0, 0x78, 0x0f, 0x01, 0xe0, 0x3c},
    {0x0f, 0x01, 0xe0, 0x3c, 0x07, 0x80, 0xf0, 0x1e, 0x03, 0xc0, 0x78},
    {0x1e, 0x03, 0xc0, 0x78, 0x0f, 0x01, 0xe0, 0x3c, 0x07, 0x80, 0xf0},
    {0x3c, 0x07, 0x80, 0xf0, 0x1e, 0x03, 0xc0, 0x78, 0x0f, 0x01, 0xe0},
    {0x78, 0x0f, 0x01, 0xe0, 0x3c, 0x07, 0x80, 0xf0, 0x1e, 0x03, 0xc0},
    {0xf0, 0x1e, 0x03, 0xc0, 0x78, 0x0f, 0x01, 0xe0, 0x3c, 0x07, 0x80},
};

// Indexed with 7 - nh, this gives the byte at which create_big_h261_packet ends the stuffing.
const unsigned char stuff_mask[8] = {0x0F, 0x1E, 0x3C, 0x78, 0xF0, 0xE0, 0xC0, 0x80};

// First payload word of a packet, big-endian (short payloads padded with 0).
uint32_t firstWord(const BroadcastPacket& p) {
  unsigned char b[4] = {0, 0, 0, 0};
  memcpy(b, p.payload, p.length < 4 ? p.length : 4);
  return get32(b);
}

}  // namespace

// Returns the bit phase 0 to 7 of the start code in the word, or 8 if there is none. 0x00010000
// matches the last row and gives 7.
int findp(uint32_t word) {
  for (int k = 0; k < 8; ++k) {
    if ((word & pcs_masks[k][0]) == pcs_masks[k][1]) {
      if (pdebug)
        printf("[%d]  v: 0x%.8X  m: 0x%.8X  p: 0x%.8X\n", k, word, pcs_masks[k][0],
               pcs_masks[k][1]);
      return k;
    }
  }
  printf("did not find psc in 0x%.8X\n", word);
  return 8;
}

// Joins H.261 frames that may start at different bit phases, inserting stuffing between them where
// needed. *prev carries state from frame to frame, so frames must be passed in the order shown,
// with the same variable each time.
int create_big_h261_packet(unsigned char* out, const PacketTable& table, uint32_t* prev) {
  if (pdebug) printf("###############################################\n");
  int last = -1;
  for (int i = 0; i < kMaxPackets; ++i)
    if (table.entry[i]) last = i;
  if (!table.entry[0]) {
    printf("internal failure: no first packet data\n");
    return 0;
  }
  if (last < 0 || !table.entry[last]) {
    printf("internal failure: no last packet data\n");
    return 0;
  }
  const uint32_t next = firstWord(*table.entry[0]);
  // ph is the phase the previous frame left behind in *prev, nh the phase at which this frame
  // begins.
  const int ph = findp(*prev), nh = findp(next);
  if (pdebug) printf("new %.8x prev %.8x ph %d nh %d\n", next, *prev, ph, nh);
  unsigned char* o = out + kPacketHeaderSize;
  int total = 0;
  // A start code that cannot be found gives nothing to join to.
  if (next != *prev && ph != nh && ph < 8 && nh < 8) {
    if (pdebug) printf("****************** STUFFING *******************\n");
    // The row is chosen by the old phase and its length by the new one. For ph 7 and nh 3 it is
    // row 0, searched for 0xF0; that is found at index 5, so six bytes are copied.
    const unsigned char* row = stuff_data[7 - ph];
    int n = 0;
    while (n < 11 && row[n] != stuff_mask[7 - nh]) ++n;
    if (n == 11) {
      printf("internal failure: end stuff mask not found\n");
    } else {
      ++n;
    }
    if (pdebug) {
      printf("stuffing: ");
      for (int i = 0; i < n; ++i) printf("%.2x", row[i]);
      printf("\n");
    }
    memcpy(o, row, static_cast<size_t>(n));
    o += n;
    total += n;
    if (pdebug) printf("copy in stuff_buffer %d\n", n);
  } else if (pdebug) {
    printf("OK to ADD Frame\n");
  }
  // Stops short of the last packet, whose payload is not copied; its first word goes into *prev
  // for comparison with the next frame.
  for (int i = 0; i < last; ++i) {
    const BroadcastPacket* p = table.entry[i];
    if (!p) continue;
    memcpy(o, p->payload, p->length);
    o += p->length;
    total += p->length;
  }
  writeHeader(out, *table.entry[0], total);
  *prev = firstWord(*table.entry[last]);
  if (pdebug) {
    printf("next frame 0x%.8X\n", *prev);
    printf("===============================================\n");
  }
  return total;
}

// ---------------------------------------------------------------- receiving

namespace {

constexpr int kMaxPictureSide = 1024;

void clearTable(Receiver* r) {
  for (bool& p : r->present) p = false;
}

// The table points into r->packets and copies nothing, so it must be used before those packets are
// overwritten.
PacketTable tableOf(const Receiver* r) {
  PacketTable t;
  for (int i = 0; i < kMaxPackets; ++i) t.entry[i] = r->present[i] ? &r->packets[i] : nullptr;
  return t;
}

}  // namespace

void init_receiver(Receiver* r, int codec, int partial_mode, int width, int height) {
  memset(r, 0, sizeof *r);
  r->codec = codec;
  r->partial_mode = partial_mode;
  // A mask of 0 would mean that the current frame is already complete, so the memset alone is not
  // enough.
  r->mask = kAllPackets;
  r->width = width;
  r->height = height;
  r->prev = 0x00010000;  // a byte-aligned picture start code
}

// Limits both sides to 1 to 1024, then applies the codec's own rule: whole 4 x 4 cells for CellB,
// pixel pairs for UYVY, and CIF or QCIF for H.261.
bool picture_size_ok(int codec, int width, int height) {
  if (width < 1 || height < 1 || width > kMaxPictureSide || height > kMaxPictureSide) return false;
  switch (codec) {
    case CODEC_CELLB:
      return width % 4 == 0 && height % 4 == 0;
    case CODEC_UYVY:
      return width % 2 == 0;
    case CODEC_H261:
      return (width == 352 && height == 288) || (width == 176 && height == 144);
    default:
      return true;
  }
}

// The order of checks matters: a datagram is validated, then matched to a session and frame, and
// only then may it resize the picture, close an unfinished frame or be stored.
void receive_datagram(Receiver* r, const unsigned char* data, ssize_t n, ReceiveActions* actions) {
  BroadcastPacket p;
  if (n < 0 || !unpack_packet(data, static_cast<size_t>(n), &p)) {
    ++r->counters.malformed;
    return;
  }
  const int index = packetnum(p.mask);
  // Only packet 0 carries the picture size; in later packets x and y may be a position or 0.
  if (index == 0 && !picture_size_ok(r->codec, p.x, p.y)) {
    ++r->counters.malformed;
    return;
  }
  if (p.session != r->session) {
    if (verbose)
      printf("changing session from %d to %d\n", static_cast<int>(r->session),
             static_cast<int>(p.session));
    clearTable(r);
    // The new session's frame number is taken as it is, even if lower, as it would otherwise count
    // as stale. An unfinished frame of the old session is discarded without being counted as
    // dropped.
    r->frame = p.frame;
    r->session = p.session;
    r->mask = kAllPackets;
    ++r->counters.sessions;
  }
  // Neither a stale datagram nor a repeat of the frame already shown may act
  // on the picture size: each resize resets the sequence and the window.
  if (p.frame < r->frame) {
    if (verbose)
      printf("received stale packet %d, current frame %d\n", static_cast<int>(p.frame),
             static_cast<int>(r->frame));
    ++r->counters.stale;
    return;
  }
  // The mask stays 0 after a frame has been shown, so late copies of its packets end here and it
  // is not shown twice.
  if (p.frame == r->frame && r->mask == 0) {
    ++r->counters.repeats;
    return;
  }
  if (index == 0 && (p.x != r->width || p.y != r->height)) {
    r->width = p.x;
    r->height = p.y;
    actions->resize(r->width, r->height);
  }
  if (p.frame > r->frame) {
    // A packet of a newer frame ends the wait for the current one, which is shown in part or
    // dropped.
    if (r->mask != 0) {
      PacketTable t = tableOf(r);
      // Only CellB has skip codes to fill the gaps, and fix_big_packet also fails when packet 0 is
      // missing; both cases fall through to the drop.
      if (r->partial_mode && r->codec == CODEC_CELLB && fix_big_packet(r->big, t)) {
        actions->frame(r->big + kPacketHeaderSize, get16(r->big + 8), false);
        ++r->counters.shown;
      } else {
        if (verbose)
          printf("dropping %d due to getting packet %d (flags %x)\n", static_cast<int>(r->frame),
                 static_cast<int>(p.frame), r->mask);
        ++r->counters.dropped_frames;
      }
    }
    // Must follow the use of t, since the next packet is stored over the ones it points to.
    clearTable(r);
    r->frame = p.frame;
    r->mask = kAllPackets;
  }
  r->packets[index] = p;
  r->present[index] = true;
  // Packets may arrive in any order: 0x0003, then 0xFFFE, then 0xFFFD gives 0x0003, 0x0002, 0. A
  // duplicate clears no further bits and merely replaces its stored copy.
  r->mask = static_cast<uint16_t>(r->mask & p.mask);
  if (r->mask == 0) {
    PacketTable t = tableOf(r);
    int length = r->codec == CODEC_H261 ? create_big_h261_packet(r->big, t, &r->prev)
                                        : create_big_packet(r->big, t);
    // The last argument tells a complete frame from one patched with skip codes, which is passed
    // with false.
    actions->frame(r->big + kPacketHeaderSize, length, true);
    ++r->counters.shown;
  }
}

// ---------------------------------------------------------------- options

bool parse_int(const char* word, int* value) {
  if (!word || !*word) return false;
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old error would be
  // mistaken for a new one.
  errno = 0;
  long v = strtol(word, &end, 10);
  // The whole word must be a decimal number. The range test matters where long is wider than int,
  // and on failure *value keeps its old contents.
  if (errno || *end || v < -2147483647L - 1 || v > 2147483647L) return false;
  *value = static_cast<int>(v);
  return true;
}
