// Transport of the conferencing program: three UDP channels (video, audio,
// control), each with a transmit and a receive thread and two-slot rings.
#pragma once

#include <limits.h>
#include <stdint.h>

#include <atomic>

#include <synch.h>

#include "tez_thread.h"
#include "tez_udp.h"

enum { TEZ_CHAN_VIDEO = 0, TEZ_CHAN_AUDIO = 1, TEZ_CHAN_CONTROL = 2, TEZ_NCHAN = 3 };
constexpr int kTezBasePort = 3752;

enum _NetworkStatus {
  NET_VIDEO_SENT = 0, NET_VIDEO_RECEIVED, NET_VIDEO_DROPPED,
  NET_AUDIO_SENT, NET_AUDIO_RECEIVED, NET_AUDIO_DROPPED
};

// Adds n to a statistics counter, which stops at INT_MAX rather than wrap.
inline void tez_count_up(std::atomic<int>& counter, int n) {
  int v = counter.load();
  while (!counter.compare_exchange_weak(v, v > INT_MAX - n ? INT_MAX : v + n)) {
  }
}

struct TezNetSlot {
  unsigned char data[kTezBigPayload];
  uint32_t length;
  uint32_t sender;  // IPv4 address (network order) the frame came from
};

struct TezRing {
  sema_t free_sem;
  sema_t full_sem;
  int producer = 0;
  int consumer = 0;
  TezNetSlot* slot[2] = {nullptr, nullptr};
};

class TezConf;

class TezNetwork {
 public:
  // The call object that owns the network: its video and audio sides start
  // and stop with their channel's receive thread.
  explicit TezNetwork(TezConf& owner);
  ~TezNetwork();
  TezNetwork(const TezNetwork&) = delete;
  TezNetwork& operator=(const TezNetwork&) = delete;

  void settings();
  void addHost(const char* host);
  void setUserHost(const char* userhost);
  int startTransmit(int mask);
  int startReceive(int mask);
  int stopTransmit(int mask);
  int stopReceive(int mask);
  // Tells the network threads of the channels in mask to stop, and through
  // them the media threads of those channels, without waiting; the
  // channels are closed by the next stop or start of them.
  void requestStop(int mask);
  // Whether the network threads of the channels in mask have ended.
  bool threadsEnded(int mask) const;
  const char* getStatus(int what);

  // Ring hand-offs (the program-wide functions forward to the call's network).
  int transmit(const unsigned char* data, unsigned int length, unsigned int timeout_ms, int channel);
  // Waits until the frames handed to a channel's transmit ring have gone
  // out, for at most `seconds` (or until the channel has no running
  // thread); false when some are still queued.
  bool flushTransmit(int channel, double seconds);
  int receive(unsigned char* data, unsigned int* length, unsigned int timeout_ms, int channel,
              uint32_t* sender = nullptr);

  // Ports: local receive port and peer destination port of each channel.
  void setPorts(int local_base, int peer_base);
  int localPort(int channel) const { return local_port_[channel]; }
  int peerPort(int channel) const { return peer_port_[channel]; }

  const char* peerAddress() const { return peer_; }
  int hostCount() const { return nhosts_; }
  const char* host(int i) const { return hosts_[i]; }
  // Address (network order) of the configured peer host, 0 when none or a subnet.
  uint32_t peerInAddr() const;

  TezConf& owner() { return owner_; }
  // Control datagrams are taken from this IPv4 address (network order)
  // only; 0 takes them from anyone.
  void acceptControlFrom(uint32_t address);

  std::atomic<int> counter[6];
  // Datagrams refused per channel: short, malformed, or from another sender.
  std::atomic<int> refused[TEZ_NCHAN];
  TezReassembly reassembly[TEZ_NCHAN];
  std::atomic<uint32_t> frame_no[TEZ_NCHAN];
  // Frames handed to each transmit ring and not yet sent.
  std::atomic<int> queued[TEZ_NCHAN];
  TransmitState* tstate[TEZ_NCHAN] = {nullptr, nullptr, nullptr};
  ReceiveState* rstate[TEZ_NCHAN] = {nullptr, nullptr, nullptr};
  TezThread* tthread[TEZ_NCHAN];
  TezThread* rthread[TEZ_NCHAN];
  TezRing tring[TEZ_NCHAN];
  TezRing rring[TEZ_NCHAN];
  // Argument of each channel's network threads.
  struct ChanArg {
    TezNetwork* net;
    int channel;
  } thread_arg[TEZ_NCHAN];

 private:
  void resetRing(TezRing& r);
  // Whether a channel state left open by a thread that did not stop in time
  // is free again (that thread has ended since): it is closed then.
  bool reclaimTransmit(int c);
  bool reclaimReceive(int c);

  TezConf& owner_;
  uint32_t control_from_ = 0;
  char peer_[120];
  char hosts_[32][120];
  int nhosts_ = 0;
  int socktype_;
  int local_port_[TEZ_NCHAN];
  int peer_port_[TEZ_NCHAN];
  char status_[32];
};
