// Video side of the conferencing program: the video settings and the two
// video threads of a call. The transmit thread captures from the board
// through the imaging library, compresses each picture and hands its bits
// to the network; the receive thread decompresses the peer's frames and
// shows them in the "Far View" window.
#pragma once

#include <atomic>

#include <synch.h>

#include <xil/xil.h>

#include "tez_thread.h"

class TezNetwork;

enum _VideoType { VID_H261 = 0, VID_CELLB = 1, VID_JPEG = 2, VID_NONE = 3 };
enum _VideoSize { VIDEO_CIF = 0, VIDEO_QCIF = 1 };
enum _VideoStatus { VIDEO_TX_BITRATE = 0, VIDEO_RX_BITRATE, VIDEO_TX_FRAMERATE, VIDEO_RX_FRAMERATE };
enum { VIDEO_PORT_SVIDEO = 0, VIDEO_PORT_COMP1 = 1 };

extern const char* const VideoPortStr[2];

// IMAGE_SKIP for a frame rate: 30 / rate - 1, or 30 for rate 0.
int tez_image_skip(int fps);

class TezVideo {
 public:
  TezVideo();
  ~TezVideo();
  TezVideo(const TezVideo&) = delete;
  TezVideo& operator=(const TezVideo&) = delete;

  // The network whose video rings the threads use.
  void setNetwork(TezNetwork* net) { net_ = net; }
  TezNetwork* network() const { return net_; }

  void settings();
  void setFormat(int type);
  int createXilLock();
  int lockXil();
  int releaseXil();
  int getFrameRate();
  int getSize();
  int start();
  int stop();
  const char* getStatus(int what);

  // Settings (written by the GUI thread, read by the threads each loop).
  std::atomic<int> type{VID_H261};
  std::atomic<int> h261_fps{10}, h261_bitrate{256}, h261_maxquant{10}, h261_refresh{3000};
  std::atomic<unsigned char> h261_pip{1};
  std::atomic<int> h261_size{VIDEO_QCIF};
  std::atomic<int> cellb_fps{10}, cellb_size{VIDEO_QCIF};
  std::atomic<int> jpeg_fps{10}, jpeg_quality{50}, jpeg_size{VIDEO_QCIF};
  std::atomic<int> port{VIDEO_PORT_COMP1};
  std::atomic<int> output_select{0};
  std::atomic<int> brightness{-1}, contrast{-1}, hue{-1}, gain_u{-1}, gain_v{-1};
  std::atomic<unsigned char> show_local{1}, show_far{1};

  // Statistics, refreshed about once a second while the threads run.
  std::atomic<int> tx_bitrate{0}, rx_bitrate{0}, tx_framerate{0}, rx_framerate{0};

  // State shared with the audio side and the settings update: the board's
  // capture image, the imaging library of the call, and whether audio waits
  // for the first video frame of the call.
  XilImage* tez_image = nullptr;
  XilSystemState* xil_sys_state = nullptr;
  std::atomic<unsigned char> bAudioInitWait{1};

  TezThread* transmitThread() { return tthread_; }
  TezThread* receiveThread() { return rthread_; }

  // Frames the threads could not use (bad size, refused by the network).
  std::atomic<int> tx_dropped{0};
  // Set by the transmit thread when the board stopped sending pictures in
  // the middle of the call (it was reset or halted); cleared by start().
  std::atomic<bool> board_stopped{false};
  // Set when start() has returned: whether the transmit thread runs.
  std::atomic<bool> start_done{false}, transmit_started{false};
  // Whether both video threads have ended (true when none ran).
  bool threadsEnded() const;

 private:
  friend void* tVidThrd(void*);
  friend void* rVidThrd(void*);

  // Destroys the capture image and closes the library of the last call
  // once both threads have ended.
  void release();

  TezNetwork* net_ = nullptr;
  // The library lock: a ticket lock over the mutex, served in turn.
  mutex_t xil_lock_;
  cond_t xil_turn_;
  unsigned long xil_next_ticket_ = 0;
  unsigned long xil_serving_ = 0;
  bool have_lock_ = false;
  TezThread* tthread_ = nullptr;
  TezThread* rthread_ = nullptr;
  char status_[32];
};

// Applies the settings changed since the last snapshot to the board image
// and the sequence; with snapshot non-zero it only takes the snapshot.
void tez_video_dynamic_update(int snapshot, TezVideo* video, XilCis* cis);
