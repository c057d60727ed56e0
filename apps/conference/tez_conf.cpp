#include "tez_conf.h"

#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <xview/xview.h>

#include "tez_addrbook.h"
#include "tez_network.h"
#include "tez_thread.h"

TezConf* conf = nullptr;

const char* const ConfStateStr[6] = {"CONF_IDLE",    "CONF_CALLING", "CONF_RECEIVED_CALL",
                                     "CONF_JOINING", "CONF_IN_CONF", "CONF_CLOSING"};
const char* const AudioTypeStr[7] = {"G722", "G728", "ULAW", "ALAW", "PCM8", "PCM16", "NONE"};
const char* const AudioChannelsStr[2] = {"MONO", "STEREO"};
const char* const AudioSampleRateStr[5] = {"8 KHz", "11.25 KHz", "16 KHz", "22.50 KHz", "32 KHz"};
const char* const VideoTypeStr[4] = {"H261", "CELLB", "JPEG", "VID_NONE"};
const char* const VideoSizeStr[3] = {"CIF", "QCIF", "N/A"};

static void put32(unsigned char* b, int32_t v) {
  uint32_t u = uint32_t(v);
  b[0] = uint8_t(u >> 24); b[1] = uint8_t(u >> 16); b[2] = uint8_t(u >> 8); b[3] = uint8_t(u);
}
static int32_t get32(const unsigned char* b) {
  return int32_t(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
}

void tez_pack_calling(const CallOffer& o, unsigned char out[kCallingSize]) {
  memset(out, 0, kCallingSize);
  put32(out, CNTRL_CALLING);
  size_t n = strnlen(o.caller, 119);
  memcpy(out + 4, o.caller, n);  // the rest of the field stays zero
  put32(out + 124, o.audio_type);
  put32(out + 128, o.audio_channels);
  put32(out + 132, o.audio_rate);
  put32(out + 136, o.video_type);
  put32(out + 140, o.video_size);
  put32(out + 144, o.video_fps);
}

bool tez_unpack_calling(const unsigned char* msg, unsigned int len, CallOffer* o) {
  if (len != unsigned(kCallingSize) || get32(msg) != CNTRL_CALLING) return false;
  memcpy(o->caller, msg + 4, 120);
  o->caller[119] = 0;  // a peer that fills the field leaves no terminator
  o->audio_type = get32(msg + 124);
  o->audio_channels = get32(msg + 128);
  o->audio_rate = get32(msg + 132);
  o->video_type = get32(msg + 136);
  o->video_size = get32(msg + 140);
  o->video_fps = get32(msg + 144);
  return true;
}

bool tez_offer_valid(const CallOffer& o) {
  if (o.audio_type < AUDIO_G722 || o.audio_type > AUDIO_NONE) return false;
  if (o.audio_channels < 0 || o.audio_channels > 1) return false;
  if (o.audio_rate < 0 || o.audio_rate > 4) return false;
  if (o.video_type < VID_H261 || o.video_type > VID_NONE) return false;
  if (o.video_type == VID_NONE) return o.video_size >= 0 && o.video_size <= 2;
  return o.video_size >= 0 && o.video_size <= 1 && o.video_fps >= 1 && o.video_fps <= 30;
}

TezConf::TezConf(int local_port_base, int peer_port_base) {
  conf = this;
  state_ = CONF_IDLE;
  loopback_ = 0;
  tez_time_init();
  video_ = new TezVideo();
  audio_ = new TezAudio();
  net_ = new TezNetwork(*this);
  book_ = new TezAddrBook();
  video_->setNetwork(net_);
  audio_->setNetwork(net_);
  audio_->setVideo(video_);
  net_->setPorts(local_port_base, peer_port_base);
  uid_ = int(getuid());
  struct passwd pw, *res = nullptr;
  char buf[1024];
  // Without a password entry the user is named by the numeric id.
  if (getpwuid_r(uid_t(uid_), &pw, buf, sizeof buf, &res) == 0 && res)
    snprintf(login_, sizeof login_, "%.39s", res->pw_name);
  else
    snprintf(login_, sizeof login_, "%d", uid_);
  struct utsname un;
  if (uname(&un) == 0)
    snprintf(node_, sizeof node_, "%.39s", un.nodename);
  else
    snprintf(node_, sizeof node_, "localhost");
  snprintf(own_address_, sizeof own_address_, "%s@%s", login_, node_);
  if (tez_verbose) printf("You are %s\n", own_address_);
  book_->setuser(login_);
  tez_conf_install_signals();
  memset(offer_, 0, sizeof offer_);
  memset(&call_time_, 0, sizeof call_time_);
  net_->startReceive(4);
}

TezConf::~TezConf() {
  delete book_;
  delete net_;
  delete audio_;
  delete video_;
  if (conf == this) conf = nullptr;
}

void TezConf::setState(int state) {
  if (tez_verbose)
    printf(">>> Changing conference state from [%s] to [%s] <<<\n", ConfStateStr[state_],
           ConfStateStr[state]);
  state_ = state;
  // While a call is placed, offered or held, control datagrams of anyone
  // but its peer are dropped as they arrive, so a flood cannot take the
  // control ring's two slots from the peer's messages.
  net_->acceptControlFrom(state == CONF_IDLE ? 0 : peer_addr_);
}

void TezConf::settings() {
  if (!tez_verbose) return;
  video_->settings();
  audio_->settings();
  net_->settings();
}

int TezConf::mediaMask() const {
  int m = 0;
  if (video_->type != VID_NONE) m |= 1;
  if (audio_->type != AUDIO_NONE) m |= 2;
  return m;
}

int TezConf::refuse(int type, unsigned int len, const char* why) {
  refused_++;
  fprintf(stderr, "Control Error(%d): %s %u\n", type, why, len);
  return 0;
}

bool TezConf::fromPeer(uint32_t sender) {
  // Answers to a call are taken only from the host that was called.
  return peer_addr_ == 0 || sender == peer_addr_;
}

int TezConf::call() {
  unsigned char msg[kCallingSize];
  memset(msg, 0, sizeof msg);
  if (tez_verbose) printf("tez_conf_call()\n");
  settings();
  if (strcmp(own_address_, net_->peerAddress()) == 0) {
    if (tez_verbose) printf("calling ourselves\n");
    loopback_ = 1;
  } else {
    loopback_ = 0;
  }
  peer_addr_ = net_->peerInAddr();
  setState(CONF_CALLING);
  net_->startTransmit(4);
  CallOffer o;
  memset(&o, 0, sizeof o);
  snprintf(o.caller, sizeof o.caller, "%s", own_address_);
  o.audio_type = audio_->type;
  o.audio_channels = audio_->channels;
  o.audio_rate = audio_->rate;
  o.video_type = video_->type;
  if (o.video_type == VID_NONE) {
    o.video_size = 2;
    o.video_fps = 0;
  } else {
    o.video_size = video_->getSize();
    o.video_fps = video_->getFrameRate();
  }
  tez_pack_calling(o, msg);
  net_->transmit(msg, kCallingSize, 10000, TEZ_CHAN_CONTROL);
  tez_new_time(&call_time_);
  return 0;
}

int TezConf::joinAccept() {
  CallOffer o;
  // Only offers whose fields all name known choices are stored.
  if (tez_unpack_calling(offer_, kCallingSize, &o) && tez_offer_valid(o)) {
    audio_->type = o.audio_type;
    audio_->channels = o.audio_channels;
    audio_->rate = o.audio_rate;
    video_->setFormat(o.video_type);
    switch (o.video_type) {
      case VID_H261:
        video_->h261_size = o.video_size;
        video_->h261_fps = o.video_fps;
        break;
      case VID_CELLB:
        video_->cellb_size = o.video_size;
        video_->cellb_fps = o.video_fps;
        break;
      case VID_JPEG:
        video_->jpeg_size = o.video_size;
        video_->jpeg_fps = o.video_fps;
        break;
      default:
        break;
    }
  }
  settings();
  // The peer is the host the offer came from (set when it was taken).
  if (!peer_addr_) peer_addr_ = net_->peerInAddr();
  if (!loopback_) net_->startTransmit(4);
  setState(CONF_IN_CONF);
  unsigned char msg[4];
  put32(msg, CNTRL_JOINING);
  net_->transmit(msg, 4, 10000, TEZ_CHAN_CONTROL);
  tez_msec_sleep(200);
  int mask = mediaMask();
  newMedia();
  net_->startReceive(mask);
  if (!loopback_) net_->startTransmit(mask);
  return 0;
}

// A call's media start with no board trouble on record: what the last call
// saw must not restart this one's.
void TezConf::newMedia() {
  video_->board_stopped = false;
  audio_->board_stopped = false;
  media_ = kMediaRunning;
  media_restarts_ = 0;
}

int TezConf::callAccepted() {
  if (tez_verbose) printf("tez_conf_call_accepted\n");
  setState(CONF_IN_CONF);
  int mask = mediaMask();
  if (!loopback_) newMedia();
  if (!loopback_) net_->startReceive(mask);
  net_->startTransmit(mask);
  return 0;
}

int TezConf::joinDeny() {
  if (!loopback_) setState(CONF_IDLE);
  return 0;
}

int TezConf::callTimedout() {
  if (tez_verbose) printf("tez_conf_call_timedout\n");
  net_->stopTransmit(4);
  setState(CONF_IDLE);
  return 0;
}

int TezConf::hangup() {
  if (state_ == CONF_IN_CONF) {
    if (tez_verbose) printf("TezConf::hangup(): telling farside in process of hanging up\n");
    unsigned char msg[4];
    put32(msg, CNTRL_HANGUP);
    // The HANGUP is the far end's only word that the call is over: it goes
    // out several times, apart, so that one lost datagram does not leave
    // the far end in the call (it acts on the first only), and before the
    // channel closes, however late its thread runs (the stop below gives a
    // thread a few seconds only).
    bool sent = true;
    for (int i = 0; i < kHangupCopies && sent; i++) {
      if (i > 0) tez_msec_sleep(kHangupSpacingMs);
      sent = net_->transmit(msg, 4, 10000, TEZ_CHAN_CONTROL) == 0;
    }
    if (!sent || !net_->flushTransmit(TEZ_CHAN_CONTROL, 10.0))
      fprintf(stderr, "TezConf::hangup(): the HANGUP message could not be sent\n");
  }
  net_->stopTransmit(4);
  int mask = mediaMask();
  net_->stopReceive(mask & 3);
  net_->stopTransmit(mask & 3);
  setState(CONF_IDLE);
  loopback_ = 0;
  return 1;
}

int TezConf::checkControl(bool* took, unsigned int wait_ms) {
  if (tez_verbose) printf("tez_conf_check_control: state %s\n", ConfStateStr[state_]);
  static thread_local unsigned char msg[kTezBigPayload];
  unsigned int len = 0;
  uint32_t sender = 0;
  const bool got = net_->receive(msg, &len, wait_ms, TEZ_CHAN_CONTROL, &sender) == 0;
  if (took) *took = got;
  if (got) return takeMessage(msg, len, sender);
  int result = 0;
  if ((state_ == CONF_CALLING || (loopback_ && state_ == CONF_RECEIVED_CALL)) &&
      tez_mtime_diff(&call_time_) > calling_timeout_) {
    if (tez_verbose) printf("call timed out\n");
    result = 3;
  }
  if (!loopback_ && state_ == CONF_RECEIVED_CALL && tez_mtime_diff(&call_time_) > called_timeout_) {
    if (tez_verbose) printf("call timed out\n");
    result = 3;
  }
  return result;
}

int TezConf::takeMessage(const unsigned char* msg, unsigned int len, uint32_t sender) {
  if (len < 4) return refuse(0, len, "Invalid Size");
  int type = get32(msg);
  switch (type) {
    case CNTRL_CALLING:
      if (tez_verbose) printf("control received CNTRL_CALLING\n");
      if (len != unsigned(kCallingSize)) return refuse(type, len, "Invalid Size");
      {
        CallOffer o;
        if (!tez_unpack_calling(msg, len, &o) || !tez_offer_valid(o))
          return refuse(type, len, "Invalid Offer");
      }
      if (state_ == CONF_IDLE || loopback_) {
        // The caller is the peer until the call is answered.
        if (!loopback_) peer_addr_ = sender;
        setState(CONF_RECEIVED_CALL);
        if (!loopback_) tez_new_time(&call_time_);
        memcpy(offer_, msg, kCallingSize);
        offer_[4 + 119] = 0;
        return 1;
      }
      return 0;
    case CNTRL_JOINING:
      if (!fromPeer(sender)) return 0;
      // Only a call this end placed can be joined (in a call to oneself
      // the own JOINING arrives once the offer has been accepted).
      if (!(state_ == CONF_CALLING || (loopback_ && state_ == CONF_IN_CONF))) return 0;
      if (tez_verbose) printf("control received CNTRL_JOINING: now in conference\n");
      return 4;
    case CNTRL_HANGUP:
      if (!fromPeer(sender)) return 0;
      // Only a call that is held can be ended. A HANGUP in any other state
      // is a late one: a copy of one already taken, or the far end's answer
      // to this end's own, which arrives once this end is idle again or
      // already places its next call (that call must not end with it).
      if (state_ != CONF_IN_CONF) return 0;
      if (tez_verbose) printf("control received CNTRL_HANGUP: hanging up conference\n");
      return loopback_ ? 0 : 5;
    default:
      return 0;
  }
}

namespace {
// A call restarts its media this often at most; a board that keeps
// stopping is given up.
constexpr int kMediaRestarts = 2;
// Far above the slowest start of the media (the thread start limit).
constexpr double kMediaStartSeconds = 120.0;
}  // namespace

bool TezConf::mediaThreadsEnded(int mask) const {
  return net_->threadsEnded(mask) && (!(mask & 1) || video_->threadsEnded()) &&
         (!(mask & 2) || audio_->threadsEnded());
}

// Whether the media of the call have been started; *up: all of them run.
bool TezConf::mediaStarted(int mask, bool* up) const {
  if (((mask & 1) && !video_->start_done) || ((mask & 2) && !audio_->start_done)) return false;
  *up = (!(mask & 1) || video_->transmit_started) && (!(mask & 2) || audio_->transmit_started);
  return true;
}

int TezConf::checkMedia() {
  if (state_ != CONF_IN_CONF) {
    media_ = kMediaRunning;
    media_restarts_ = 0;
    return 0;
  }
  const int mask = mediaMask();
  switch (media_) {
    case kMediaRunning:
      if (!video_->board_stopped && !audio_->board_stopped) return 0;
      // The threads are told to stop and wind down on their own, which on
      // a board that no longer answers takes seconds; the windows stay
      // responsive meanwhile.
      net_->requestStop(mask);
      media_ = kMediaStopping;
      return 6;
    case kMediaStopping:
      if (!mediaThreadsEnded(mask)) return 0;
      net_->stopReceive(mask);
      net_->stopTransmit(mask);
      if (media_restarts_ >= kMediaRestarts) {
        media_ = kMediaLost;
        return 8;
      }
      media_restarts_++;
      // What the stopped threads said on their way out (a last compress on
      // a dead board) is no news about the media started now.
      video_->board_stopped = false;
      audio_->board_stopped = false;
      video_->start_done = false;
      audio_->start_done = false;
      net_->startReceive(mask);
      net_->startTransmit(mask);
      tez_new_time(&media_since_);
      media_ = kMediaStarting;
      return 0;
    case kMediaStarting: {
      bool up = false;
      // A board that cannot be reset or opened again fails the video's
      // start at once: the restart is lost then, whatever the audio's start
      // (which waits on the same board) still takes.
      if ((mask & 1) && video_->start_done && !video_->transmit_started) {
        media_ = kMediaLost;
        return 8;
      }
      if (!mediaStarted(mask, &up)) {
        if (tez_mtime_diff(&media_since_) < kMediaStartSeconds) return 0;
      } else if (up) {
        media_ = kMediaRunning;
        return 7;
      }
      media_ = kMediaLost;
      return 8;
    }
    case kMediaLost:
      return 0;
  }
  return 0;
}

void tez_conf_exit(int) {
  if (tez_verbose) {
    printf("tez_conf_exit(): closing down...\n");
    fflush(stdout);
  }
  if (conf) {
    conf->network()->stopReceive(4);
    conf->hangup();
  }
  if (tez_verbose) printf("tez_conf_exit(): closing down done...\n");
  exit(0);
}

void tez_conf_grace(int) {
  // Runs in the fault's signal handler: only async-signal-safe calls.
  static const char msg[] =
      "Internal application problem detected.\nPlease try starting conference again.\n";
  ssize_t w = write(2, msg, sizeof msg - 1);
  (void)w;
  // A memory fault is a failure; the exit status says so.
  _exit(1);
}

static Notify_value on_sigint(Notify_client, int sig, Notify_signal_mode) {
  tez_conf_exit(sig);
  return NOTIFY_DONE;
}

void tez_conf_install_signals() {
  // Delivered on the GUI thread by the notifier: the exit stops threads and
  // prints, which a signal handler must not do.
  static int client;
  notify_set_signal_func(Notify_client(&client), Notify_func(on_sigint), SIGINT, NOTIFY_SYNC);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = tez_conf_grace;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGSEGV, &sa, nullptr);
  sigaction(SIGBUS, &sa, nullptr);
}

int tez_conf_network_transmit(unsigned char* data, unsigned int length, unsigned int timeout_ms,
                              int channel) {
  if (!conf || !conf->network()) return -1;
  return conf->network()->transmit(data, length, timeout_ms, channel);
}

int tez_conf_network_receive(unsigned char* data, unsigned int* length, unsigned int timeout_ms,
                             int channel) {
  if (!conf || !conf->network()) return -1;
  return conf->network()->receive(data, length, timeout_ms, channel);
}
