// The older interface's H.261 compression type (xilcomputeH261_KVRAtez):
// capture-and-compress on the board's encoder, and decoding on the board
// with the picture shown on the board's output or read back into an image.
// The H261zv library derives its type from this one.
#pragma once

#include <atomic>

#include "OlderCapture.h"
#include "OlderCompute.h"

// The state an H.261 type keeps for one board: the encoder's settings (read
// by the board device's hooks and the parse thread) and the decoding side's.
struct TezOlderH261State : TezOlderDeviceState {
  // Compress side.
  std::atomic<int> debug{0};
  int bit_rate = 256;
  std::atomic<int> frame_rate_index{3};
  int max_quant = 10;
  int pal = 0;
  std::atomic<int> cif{1};
  int cif_written = -1;  // vcx_dwH261EncCif as last written
  // Decode side.
  std::atomic<int> debug_decompress{0};
  int pending_change = 0;
};

class XilDeviceComputeTypeH261Tez : public XilDeviceComputeTypeTezCodec {
 public:
  XilDeviceComputeTypeH261Tez();
  explicit XilDeviceComputeTypeH261Tez(const char* type_name);
  ~XilDeviceComputeTypeH261Tez() override;
  int describeMembers();

  int CaptureScale8NearestCompress(XilOp* op, int count);
  int DecompressColorConvert(XilOp* op, int count);

  // The state of this type for the board of `io`, made on first use.
  TezOlderH261State* stateOf(XilDeviceInputOutputTez* io) { return tez_older_state<TezOlderH261State>(this, io); }

  short decompress_op = -1, colorconvert_op = -1, rescale_op = -1;
  // The decoder's debug level before a board is known (TEZ_XIL_DEBUG_H261_D).
  int debug_decompress = 0;
};

// The board device's hooks for the "h261" program (they take the device
// object as a TezBoardOwner; the pre-jump hook reads the state record it was
// set with).
int BeforeH261Jump(void* io);
int H261VideoOutputFunc(void* io);

namespace tezolder {

// Reads a decoded picture back from the board into an image.
class DisplayProcess {
 public:
  DisplayProcess(XilDeviceInputOutputTez* io, XilImage* image, float sx, float sy);
  virtual int fullDisplay();
  virtual void setupRoi() {}
  virtual ~DisplayProcess();
  int ok() const { return ok_; }
  int doDisplay(int mode);

  typedef void (DisplayProcess::*Copy)(const unsigned char* src, unsigned char* dst, long row);
  int ok_ = 0;
  XilImage* image;
  XilDeviceInputOutputTez* io;
  XilMemoryStorageByte storage{};
  int scratch = 0;
  unsigned x = 0, y = 0, width = 0, height = 0;
  Copy copy = nullptr;
};

class DPScaleColorConvert : public DisplayProcess {
 public:
  DPScaleColorConvert(XilDeviceInputOutputTez* io, XilImage* image, float sx, float sy);
  int fullDisplay() override;
  void setupRoi() override;
  void convert(const unsigned char* s, unsigned char* d, long row);
  Copy24 copier;
  int direct = 0;
};

class DPDither : public DisplayProcess {
 public:
  DPDither(XilDeviceInputOutputTez* io, XilImage* image, float sx, float sy, int colorcube);
  void setupRoi() override;
  void dither(const unsigned char* s, unsigned char* d, long row);
  CopyDither copier;
  int colorcube;
};

// The source line of destination row `row` of a read-back of `rows` rows
// from `lines` lines: on NTSC six rows take five lines (a line is shown
// twice after each row that is a multiple of 6), elsewhere one line a row.
unsigned tez_display_source_line(unsigned row, bool ntsc);

}  // namespace tezolder
