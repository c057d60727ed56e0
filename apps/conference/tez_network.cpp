/*
 * Moves frames between the program and the network over three channels. Each direction of a
 * channel has its own thread and a two-slot ring guarded by two semaphores, one counting free
 * slots and one counting filled slots. Outgoing frames go from transmit() through a ring to
 * tNetThrd; incoming ones come from ReceivePackets in rNetThrd and are collected with receive(). A
 * start opens the channel state and empties the ring before the thread runs. A stop closes that
 * state only once the thread has ended, since the thread uses it until then.
 */
#include "tez_network.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>

#include <initializer_list>

#include "tez_conf.h"
#include "tez_audio.h"
#include "tez_video.h"

static const char* const kChanName[TEZ_NCHAN] = {"Video", "Audio", "Cntrl"};
static const char kChanLetter[TEZ_NCHAN] = {'V', 'A', 'C'};

TezNetwork::TezNetwork(TezConf& owner) : owner_(owner) {
  static const char* const names[6] = {"Network Video Transmit", "Network Video Receive",
                                       "Network Audio Transmit", "Network Audio Receive",
                                       "Network Control Transmit", "Network Control Receive"};
  for (int c = 0; c < TEZ_NCHAN; c++) {
    for (TezRing* r : {&tring[c], &rring[c]}) {
      // The free count starts at 2, one per slot, and the full count at 0. The filling side takes
      // free and posts full, the emptying side does the reverse, so together they never exceed 2.
      if (sema_init(&r->free_sem, 2, USYNC_THREAD, nullptr) != 0 ||
          sema_init(&r->full_sem, 0, USYNC_THREAD, nullptr) != 0)
        fprintf(stderr, "sema_init t[%d] error\n", c);
      for (int i = 0; i < 2; i++) r->slot[i] = new TezNetSlot();
      r->producer = r->consumer = 0;
    }
    frame_no[c] = 0;
    queued[c] = 0;
    thread_arg[c] = {this, c};
    tthread[c] = new TezThread(names[2 * c]);
    rthread[c] = new TezThread(names[2 * c + 1]);
    local_port_[c] = peer_port_[c] = kTezBasePort + c;
  }
  for (auto& n : counter) n = 0;
  for (auto& n : refused) n = 0;
  socktype_ = SOCK_DGRAM;
  peer_[0] = 0;
  for (auto& h : hosts_) h[0] = 0;
  status_[0] = 0;
}

TezNetwork::~TezNetwork() {
  stopReceive(7);
  stopTransmit(7);
  for (int c = 0; c < TEZ_NCHAN; c++) {
    // A state still open belongs to a thread that did not stop in time: it
    // is given one more stop, and left alone if it still runs (it may still
    // use the state).
    if (tstate[c]) {
      tthread[c]->stop();
      reclaimTransmit(c);
    }
    if (rstate[c]) {
      rthread[c]->stop();
      reclaimReceive(c);
    }
    delete tthread[c];
    delete rthread[c];
    for (TezRing* r : {&tring[c], &rring[c]}) {
      for (auto& s : r->slot) delete s;
      sema_destroy(&r->free_sem);
      sema_destroy(&r->full_sem);
    }
  }
}

void TezNetwork::setPorts(int local_base, int peer_base) {
  for (int c = 0; c < TEZ_NCHAN; c++) {
    local_port_[c] = local_base + c;
    peer_port_[c] = peer_base + c;
  }
}

void TezNetwork::settings() {
  printf("Network Settings\n");
  printf("----------------\n");
  if (nhosts_ == 0)
    printf("Broadcasting Mode\n");
  else
    for (int i = 0; i < nhosts_; i++) printf("Sending to host: %s\n", hosts_[i]);
}

void TezNetwork::addHost(const char* host) {
  if (tez_verbose) printf("Adding host %s\n", host);
  // Slot 0 is overwritten on each call, so a second host replaces the first rather than joining
  // it.
  snprintf(hosts_[0], sizeof hosts_[0], "%s", host);
  nhosts_ = 1;
}

void TezNetwork::setUserHost(const char* userhost) {
  if (tez_verbose) printf("tez_conf_set_address(%s)\n", userhost);
  snprintf(peer_, sizeof peer_, "%s", userhost);
  // The host is what follows the first '@': "user@alpha" gives "alpha". Without one the text stays
  // in peer_ but the host list is left as it was.
  const char* at = strchr(peer_, '@');
  if (!at) {
    fprintf(stderr, "Invalid user@host name %s\n", userhost);
    return;
  }
  addHost(at + 1);
}

void TezNetwork::acceptControlFrom(uint32_t address) {
  // The address is kept for later starts, where startReceive copies it into the new control state;
  // a state already open gets it at once.
  control_from_ = address;
  if (rstate[TEZ_CHAN_CONTROL]) rstate[TEZ_CHAN_CONTROL]->accept_from = address;
}

// A dotted address is converted directly. Any other name is resolved by opening a temporary
// transmit state for the control channel, reading its first destination and closing it again;
// tstate is not touched.
uint32_t TezNetwork::peerInAddr() const {
  if (nhosts_ == 0 || hosts_[0][0] == 'S') return 0;
  struct in_addr a;
  if (inet_pton(AF_INET, hosts_[0], &a) == 1) return a.s_addr;
  TransmitState* ts = initialize_transmit(const_cast<TezNetwork*>(this), TEZ_CHAN_CONTROL);
  uint32_t r = 0;
  if (ts) {
    if (ts->ndest > 0) r = ts->dest[0].sin_addr.s_addr;
    close_transmit(ts);
  }
  return r;
}

using ThreadArg = TezNetwork::ChanArg;

static void* tNetThrd(void* arg) {
  TezNetwork* net = static_cast<ThreadArg*>(arg)->net;
  int c = static_cast<ThreadArg*>(arg)->channel;
  TezThread* th = net->tthread[c];
  TezRing& r = net->tring[c];
  r.producer = r.consumer = 0;
  if (tez_verbose) printf("***** Network Transmit tNetThrd%c Entering\n", kChanLetter[c]);
  th->markStarted();
  // Sleep before each look and test "running" only when the ring is empty, so
  // a frame queued just before the stop (a HANGUP) still goes out.
  for (;;) {
    tez_msec_sleep(5);
    if (sema_trywait(&r.full_sem) != 0) {
      if (th->running()) continue;
      break;
    }
    TezNetSlot* s = r.slot[r.consumer];
    // The frame is sent straight from the slot, so free_sem is posted only after transmit_data
    // returns; posted earlier, transmit() could overwrite data still being sent. queued also drops
    // after the send, so flushTransmit waits for the send itself and not just the hand-off.
    transmit_data(s->data, int(s->length), net->tstate[c], net, c, 0);
    if (c == TEZ_CHAN_VIDEO) net->counter[NET_VIDEO_SENT]++;
    if (c == TEZ_CHAN_AUDIO) net->counter[NET_AUDIO_SENT]++;
    net->queued[c]--;
    sema_post(&r.free_sem);
    r.consumer = (r.consumer + 1) % 2;
  }
  if (tez_verbose) printf("***** Network Transmit tNetThrd%c Exiting *****\n", kChanLetter[c]);
  th->markStopped();
  return nullptr;
}

static void* rNetThrd(void* arg) {
  TezNetwork* net = static_cast<ThreadArg*>(arg)->net;
  int c = static_cast<ThreadArg*>(arg)->channel;
  TezThread* th = net->rthread[c];
  TezRing& r = net->rring[c];
  r.producer = r.consumer = 0;
  ReceivePackets(net, th, c, 1);
  if (tez_verbose) printf("***** Network Receive rNetThrd%c Entering\n", kChanLetter[c]);
  th->markStarted();
  // A media channel waits here for its own transmit thread, so with receive alone started it
  // delivers nothing until startTransmit is called too. If a stop comes during the wait, the media
  // side was never started, so the thread leaves without reaching the stop() calls at the end.
  if (c != TEZ_CHAN_CONTROL) {
    while (!net->tthread[c]->running() && th->running()) tez_msec_sleep(5);
    if (!th->running()) {
      if (tez_verbose)
        printf("***** Network Receive rNetThrd%c Exiting Early *****\n", kChanLetter[c]);
      th->markStopped();
      return nullptr;
    }
    if (c == TEZ_CHAN_VIDEO) net->owner().video()->start();
    if (c == TEZ_CHAN_AUDIO) net->owner().audio()->start();
  }
  while (th->running()) {
    tez_msec_sleep(5);
    // A slot is claimed before a frame is read, so while both slots are full the loop only sleeps
    // and reads nothing.
    if (sema_trywait(&r.free_sem) != 0) continue;
    BigPacketType* big = ReceivePackets(net, th, c, 0);
    if (!big) {
      // No frame came, so the claimed slot goes back.
      sema_post(&r.free_sem);
      break;
    }
    if (c == TEZ_CHAN_VIDEO) net->counter[NET_VIDEO_RECEIVED]++;
    if (c == TEZ_CHAN_AUDIO) net->counter[NET_AUDIO_RECEIVED]++;
    if (c == TEZ_CHAN_CONTROL && tez_verbose) printf("control received data %d\n", big->header.length);
    TezNetSlot* s = r.slot[r.producer];
    memcpy(s->data, big->payload, big->header.length);
    s->length = big->header.length;
    s->sender = net->reassembly[c].sender();
    // Posted after data, length and sender are written, since receive() may read the slot at once.
    sema_post(&r.full_sem);
    r.producer = (r.producer + 1) % 2;
  }
  if (tez_verbose) printf("***** Network Receive rNetThrd%c Exiting *****\n", kChanLetter[c]);
  if (c == TEZ_CHAN_VIDEO) net->owner().video()->stop();
  if (c == TEZ_CHAN_AUDIO) net->owner().audio()->stop();
  // Comes last, after the media side has stopped, because take_back may close the channel state
  // from here on.
  th->markStopped();
  return nullptr;
}

// Bit c of mask selects channel c: mask 5 (1 + 4) starts video and control. The first channel that
// fails ends the call with -1; those started before it keep running and later ones are not tried.
int TezNetwork::startTransmit(int mask) {
  if (tez_verbose) printf("tez_conf_network_start_transmit %x\n", mask);
  for (int c = 0; c < TEZ_NCHAN; c++) {
    if (!(mask & (1 << c))) continue;
    if (tstate[c] && !reclaimTransmit(c)) {
      fprintf(stderr, "Start %s Transmit Failing: already channel open\n", kChanName[c]);
      return -1;
    }
    tstate[c] = initialize_transmit(this, c);
    if (!tstate[c]) return -1;
    resetRing(tring[c]);
    queued[c] = 0;
    tthread[c]->start(tNetThrd, &thread_arg[c]);
  }
  return 0;
}

int TezNetwork::startReceive(int mask) {
  if (tez_verbose) printf("tez_conf_network_start_receive %x\n", mask);
  for (int c = 0; c < TEZ_NCHAN; c++) {
    if (!(mask & (1 << c))) continue;
    if (rstate[c] && !reclaimReceive(c)) {
      fprintf(stderr, "Start %s Receive Failing: already channel open\n", kChanName[c]);
      return -1;
    }
    rstate[c] = initialize_receive(this, c);
    if (!rstate[c]) return -1;
    resetRing(rring[c]);
    // Media of a call come from the called peer only; offers on the control
    // channel may come from anyone, so the call object checks those senders.
    rstate[c]->accept_from = c == TEZ_CHAN_CONTROL ? control_from_ : peerInAddr();
    // Started last, so the thread finds accept_from already set.
    rthread[c]->start(rNetThrd, &thread_arg[c]);
  }
  return 0;
}

// A channel starts with empty rings: frames left over from the last call
// (a slot taken but not filled, a frame not collected) are dropped.
void TezNetwork::resetRing(TezRing& r) {
  // Both counts are drained to zero first, so the two posts give exactly 2 free and 0 full, even
  // if the last call left 1 free, 0 full and a slot still claimed.
  while (sema_trywait(&r.full_sem) == 0) {
  }
  while (sema_trywait(&r.free_sem) == 0) {
  }
  sema_post(&r.free_sem);
  sema_post(&r.free_sem);
  r.producer = r.consumer = 0;
}

// A thread that did not stop in time still runs and still uses its
// channel's state (socket, destinations): the state stays open until the
// thread has ended, and is closed by the next start or stop of the channel.
int TezNetwork::stopTransmit(int mask) {
  if (tez_verbose) printf("tez_conf_network_stop_transmit %x\n", mask);
  for (int c = 0; c < TEZ_NCHAN; c++) {
    if (!(mask & (1 << c)) || !tstate[c]) continue;
    if (tthread[c]->stop() != 0) {
      // The thread may have ended just after the wait for it ran out, so the state is tried once
      // more before it is reported as open.
      if (!reclaimTransmit(c))
        fprintf(stderr, "%s Transmit still runs: its channel stays open until it ends\n", kChanName[c]);
      continue;
    }
    close_transmit(tstate[c]);
    tstate[c] = nullptr;
  }
  return 0;
}

int TezNetwork::stopReceive(int mask) {
  if (tez_verbose) printf("tez_conf_network_stop_receive %x\n", mask);
  for (int c = 0; c < TEZ_NCHAN; c++) {
    if (!(mask & (1 << c)) || !rstate[c]) continue;
    if (rthread[c]->stop() != 0) {
      if (!reclaimReceive(c))
        fprintf(stderr, "%s Receive still runs: its channel stays open until it ends\n", kChanName[c]);
      continue;
    }
    close_receive(rstate[c]);
    rstate[c] = nullptr;
  }
  return 0;
}

void TezNetwork::requestStop(int mask) {
  for (int c = 0; c < TEZ_NCHAN; c++) {
    if (!(mask & (1 << c))) continue;
    rthread[c]->requestStop();
    tthread[c]->requestStop();
  }
}

bool TezNetwork::threadsEnded(int mask) const {
  for (int c = 0; c < TEZ_NCHAN; c++)
    if ((mask & (1 << c)) && (!rthread[c]->ended() || !tthread[c]->ended())) return false;
  return true;
}

namespace {
// Closes a channel state once its thread has ended; false while it runs.
template <typename State>
bool take_back(State*& state, TezThread* thread, void (*close)(State*)) {
  if (!state) return true;
  // running() turning false is not enough: after that tNetThrd still drains its ring and rNetThrd
  // still stops its media side. Only stopped() shows that the state is out of use.
  if (thread->running() || !thread->stopped()) return false;
  close(state);
  state = nullptr;
  return true;
}
}  // namespace

bool TezNetwork::reclaimTransmit(int c) { return take_back(tstate[c], tthread[c], close_transmit); }

bool TezNetwork::reclaimReceive(int c) { return take_back(rstate[c], rthread[c], close_receive); }

bool TezNetwork::flushTransmit(int channel, double seconds) {
  if (channel < 0 || channel >= TEZ_NCHAN) return false;
  double deadline = tez_msec_time() + seconds;
  while (queued[channel] > 0 && tstate[channel] && tthread[channel]->running() && tez_msec_time() < deadline)
    tez_msec_sleep(5);
  // queued is read again here, so a deadline that passes just as the last frame goes out still
  // gives true.
  return queued[channel] <= 0;
}

const char* TezNetwork::getStatus(int what) {
  if (what < 0 || what > 5) {
    fprintf(stderr, "Unknown network status query %d\n", what);
    status_[0] = 0;
    return status_;
  }
  // The text lives in a buffer of the object that the next query overwrites.
  snprintf(status_, sizeof status_, "%d", counter[what].load());
  return status_;
}

int TezNetwork::transmit(const unsigned char* data, unsigned int length, unsigned int timeout_ms,
                         int channel) {
  if (channel < 0 || channel >= TEZ_NCHAN) return -1;
  // A frame longer than a slot cannot be queued; it is refused, not cut.
  if (length > unsigned(kTezBigPayload)) return -1;
  TezRing& r = tring[channel];
  // Attempts, not a clock, bound the wait: timeout_ms 20 gives 5 tries with four sleeps of 5
  // between them, and 0 gives one try without a sleep.
  int tries = timeout_ms ? int(timeout_ms / 5 + 1) : 1;
  int rc;
  for (;;) {
    rc = sema_trywait(&r.free_sem);
    tries--;
    if (rc == 0) break;
    if (tries <= 0) return rc;
    tez_msec_sleep(5);
  }
  TezNetSlot* s = r.slot[r.producer];
  memcpy(s->data, data, length);
  s->length = length;
  // Raised before full_sem is posted; otherwise tNetThrd could send the frame and lower the count
  // first, taking it to -1.
  queued[channel]++;
  sema_post(&r.full_sem);
  r.producer = (r.producer + 1) % 2;
  return 0;
}

int TezNetwork::receive(unsigned char* data, unsigned int* length, unsigned int timeout_ms,
                        int channel, uint32_t* sender) {
  if (channel < 0 || channel >= TEZ_NCHAN) {
    fprintf(stderr, "tez_conf_network_receive: invalid type %d\n", channel);
    return -1;
  }
  TezRing& r = rring[channel];
  int tries = timeout_ms ? int(timeout_ms / 5 + 1) : 1;
  int rc;
  for (;;) {
    rc = sema_trywait(&r.full_sem);
    tries--;
    if (rc == 0) break;
    if (tries <= 0) return rc;
    tez_msec_sleep(5);
    // Checked only after a failed try, so frames left in the ring can still be collected once the
    // thread has stopped, while a caller waiting on an empty ring returns early.
    if (!rthread[channel]->running()) return rc;
  }
  TezNetSlot* s = r.slot[r.consumer];
  // The caller's buffer must have room for a full slot of kTezBigPayload bytes, as the length is
  // reported only after the copy.
  memcpy(data, s->data, s->length);
  *length = s->length;
  if (sender) *sender = s->sender;
  sema_post(&r.free_sem);
  r.consumer = (r.consumer + 1) % 2;
  return 0;
}
