// Audio side of the conferencing program: the audio settings and the two
// audio threads of a call, over the board's audio library. The transmit
// thread sends whatever the board has recorded as one frame; the receive
// thread plays the peer's blocks.
#pragma once

#include <atomic>

#include "audio_device.h"
#include "tez_thread.h"

class TezNetwork;
class TezVideo;

enum _AudioType {
  AUDIO_G722 = 0, AUDIO_G728, AUDIO_ULAW, AUDIO_ALAW, AUDIO_PCM8,
  AUDIO_PCM16, AUDIO_NONE
};
enum _AudioStatus { AUDIO_TX_BITRATE = 0, AUDIO_RX_BITRATE };
enum { AUDIO_PORT_LINE_IN = 0, AUDIO_PORT_MIC_IN = 1 };

extern const char* const AudioPortStr[2];

class TezAudio {
 public:
  TezAudio();
  ~TezAudio();
  TezAudio(const TezAudio&) = delete;
  TezAudio& operator=(const TezAudio&) = delete;

  // The network whose audio rings the threads use, and the video side whose
  // first frame the audio of a call waits for.
  void setNetwork(TezNetwork* net) { net_ = net; }
  void setVideo(TezVideo* video) { video_ = video; }

  void settings();
  int start();
  int stop();
  const char* getStatus(int what);

  std::atomic<int> type{AUDIO_ULAW};
  std::atomic<int> channels{0};
  std::atomic<int> rate{0};
  std::atomic<int> port{AUDIO_PORT_LINE_IN};
  std::atomic<int> vol_output{255}, vol_input{30}, vol_monitor{0};
  std::atomic<unsigned char> aes{1};
  std::atomic<unsigned char> output_enable{1}, input_enable{1};

  std::atomic<int> tx_bitrate{0}, rx_bitrate{0};
  // Set by the transmit thread when the board, which recorded before in
  // this call, records nothing any more (it was reset or halted); cleared
  // by start().
  std::atomic<bool> board_stopped{false};
  // Set when start() has returned: whether the transmit thread runs.
  std::atomic<bool> start_done{false}, transmit_started{false};
  // Whether both audio threads have ended (true when none ran).
  bool threadsEnded() const;
  int audio_fd = -1;
  int control_fd = -1;

  TezThread* transmitThread() { return tthread_; }
  TezThread* receiveThread() { return rthread_; }

 private:
  friend void* tAudThrd(void*);
  friend void* rAudThrd(void*);

  // Closes the descriptors of the last call once both threads have ended.
  void release();
  int startThreads();

  TezNetwork* net_ = nullptr;
  TezVideo* video_ = nullptr;
  TezThread* tthread_ = nullptr;
  TezThread* rthread_ = nullptr;
  char status_[32];
};

void tez_audio_dynamic_update(int snapshot, TezAudio* audio);
void tez_audio_set_audio_hdr(TezAudio* audio, Audio_hdr* header);
// The control device of an audio device path; control holds the path plus 4 bytes.
void get_audioctl_name(char* control, const char* device);
void tez_audio_poll_handler(int signal);
