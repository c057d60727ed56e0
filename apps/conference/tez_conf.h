// Call object of the conferencing program: call state, identity and the
// call-control messages on the control channel.
#pragma once

#include <stdint.h>
#include <sys/time.h>

#include "tez_audio.h"
#include "tez_video.h"

class TezNetwork;
class TezAddrBook;

enum _ConfState {
  CONF_IDLE = 0, CONF_CALLING, CONF_RECEIVED_CALL, CONF_JOINING, CONF_IN_CONF, CONF_CLOSING
};
extern const char* const ConfStateStr[6];

enum ControlMessage { CNTRL_CALLING = 1, CNTRL_JOINING = 2, CNTRL_HANGUP = 5 };

extern const char* const AudioTypeStr[7];
extern const char* const AudioChannelsStr[2];
extern const char* const AudioSampleRateStr[5];
extern const char* const VideoTypeStr[4];
extern const char* const VideoSizeStr[3];

constexpr int kCallingSize = 148;
// A hang-up sends its HANGUP this many times, this far apart.
constexpr int kHangupCopies = 3;
constexpr int kHangupSpacingMs = 30;

// The call offer in host order; tez_pack_calling/tez_unpack_calling give the
// 148-byte big-endian wire form.
struct CallOffer {
  char caller[120];
  int32_t audio_type;
  int32_t audio_channels;
  int32_t audio_rate;
  int32_t video_type;
  int32_t video_size;
  int32_t video_fps;
};
void tez_pack_calling(const CallOffer& o, unsigned char out[kCallingSize]);
// False when `len` is not 148 or the type word is not CNTRL_CALLING.
bool tez_unpack_calling(const unsigned char* msg, unsigned int len, CallOffer* o);
// Whether every field of an offer names a choice this program has: audio
// type 0-6, channels 0-1, rate index 0-4, video type 0-3, size 0-1 and 1-30
// frames per second (size 2 and rate 0 with no video).
bool tez_offer_valid(const CallOffer& o);

class TezConf {
 public:
  // Ports: local receive base and peer destination base (3752 in service).
  explicit TezConf(int local_port_base = 3752, int peer_port_base = 3752);
  ~TezConf();
  TezConf(const TezConf&) = delete;
  TezConf& operator=(const TezConf&) = delete;

  void setState(int state);
  int state() const { return state_; }
  void settings();
  int call();
  int hangup();
  int callTimedout();
  int callAccepted();
  int joinAccept();
  int joinDeny();
  // Takes one waiting control message (waiting up to wait_ms for one) and
  // acts on it, or, when none is waiting, checks the time-outs. *took tells
  // whether a message was taken; the call timer calls it again while one was.
  int checkControl(bool* took = nullptr, unsigned int wait_ms = 0);

  // Called by the call timer during a call: watches the media of the call
  // for a board that stopped (reset or halted) and restarts them, which
  // sets the board up again. 0 nothing new; 6 the board stopped and the
  // media are being restarted; 7 they run again; 8 they could not be
  // restarted (the call goes on without them until it is hung up).
  int checkMedia();

  TezNetwork* network() { return net_; }
  TezAddrBook* addrBook() { return book_; }
  TezVideo* video() { return video_; }
  TezAudio* audio() { return audio_; }
  const char* ownAddress() const { return own_address_; }
  const unsigned char* lastOffer() const { return offer_; }
  bool loopback() const { return loopback_ != 0; }
  // Media channels of the current call (video 1, audio 2).
  int mediaMask() const;
  // Control messages refused as malformed (wrong size, unknown choices).
  int refusedMessages() const { return refused_; }
  // Time limits of an unanswered call, seconds (15 calling, 10 called).
  void setTimeouts(double calling, double called) {
    calling_timeout_ = calling;
    called_timeout_ = called;
  }

 private:
  bool fromPeer(uint32_t sender);
  bool mediaThreadsEnded(int mask) const;
  void newMedia();
  bool mediaStarted(int mask, bool* up) const;
  enum MediaState { kMediaRunning, kMediaStopping, kMediaStarting, kMediaLost };
  int takeMessage(const unsigned char* msg, unsigned int len, uint32_t sender);
  int refuse(int type, unsigned int len, const char* why);

  unsigned char offer_[kCallingSize];
  int state_;
  unsigned char loopback_;
  int uid_;
  char login_[40];
  char node_[40];
  char own_address_[80];
  struct timeval call_time_;
  TezVideo* video_;
  TezAudio* audio_;
  TezNetwork* net_;
  TezAddrBook* book_;
  int refused_ = 0;
  uint32_t peer_addr_ = 0;  // resolved peer host while calling or in a call
  MediaState media_ = kMediaRunning;
  int media_restarts_ = 0;
  struct timeval media_since_;
  double calling_timeout_ = 15.0;
  double called_timeout_ = 10.0;
};

extern TezConf* conf;

// SIGINT ends the program through tez_conf_exit on the GUI thread; SIGSEGV
// and SIGBUS through tez_conf_grace.
void tez_conf_install_signals();
void tez_conf_exit(int signal);
void tez_conf_grace(int signal);

// Program-wide hand-offs through the call object's network.
int tez_conf_network_transmit(unsigned char* data, unsigned int length, unsigned int timeout_ms,
                              int channel);
int tez_conf_network_receive(unsigned char* data, unsigned int* length, unsigned int timeout_ms,
                             int channel);
