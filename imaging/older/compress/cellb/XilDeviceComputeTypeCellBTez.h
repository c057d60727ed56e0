// The older interface's CellB compression type (xilcomputeCellB_KVRAtez):
// half-size frames encoded by the board's "cellb" program, everything else
// encoded on the host through the library's CellB compressor, one frame per
// call either way.
#pragma once

#include <atomic>

#include "OlderCompute.h"

// The state the CellB type keeps for one board: the board encoder's
// settings (read by the board device's hook and the parse thread) and the
// frame of skip codes.
struct TezOlderCellBState : TezOlderDeviceState {
  enum { kFrameBytes = 27648 };
  std::atomic<int> debug{0};
  int frame_rate = 10;
  int image_skip = 3;
  int pal = 0;
  int cif = 1;
  std::atomic<unsigned> width{320}, height{240};
  unsigned char blank_frame[kFrameBytes];
};

class XilDeviceComputeTypeCellBTez : public XilDeviceComputeTypeTezCodec {
 public:
  XilDeviceComputeTypeCellBTez();
  explicit XilDeviceComputeTypeCellBTez(const char* type_name);
  int describeMembers();
  int CaptureScale8NearestCompress(XilOp* op, int count);
};

// Cuts the board's CellB bitstream into frames by counting cells: a byte
// from 0x80 up skips (byte - 127) cells, any other byte starts a 4-byte
// cell code.
typedef int (*ParseCellBCallback)(unsigned char* frame, unsigned length, void* context);

class ParseCellB {
 public:
  enum { kStoreSize = 27648 };
  ParseCellB(unsigned width, unsigned height);
  ~ParseCellB();
  ParseCellB(const ParseCellB&) = delete;
  ParseCellB& operator=(const ParseCellB&) = delete;
  void reset();
  int parseBuffer(unsigned char* data, int length, ParseCellBCallback callback, void* context) {
    return doParse(data, length, callback, context);
  }
  int doParse(unsigned char* data, int length, ParseCellBCallback callback, void* context);

  unsigned width, height;
  unsigned stored = 0;
  unsigned long cell_count = 0;
  unsigned carry = 0;
  unsigned long cells_per_frame = 0;
  unsigned char* store = nullptr;
  int dropped = 0;  // frames that outgrew the store

 private:
  void append(const unsigned char* from, size_t n);
  void deliver(ParseCellBCallback callback, void* context);
  bool debug_ = false;
  bool overflow_ = false;
};

// A frame of skip codes only for width x height; its length.
int fillBlankFrame(int width, int height, unsigned char* buffer);

// The code of one cell of a raw 4:2:2 frame: `cell` is the cell's first
// word, `stride` the line length in words; SBus and PCI byte order.
Xil_unsigned32 encode_cell_1(XilDeviceCompressionCellB* compression, const unsigned char* cell, unsigned stride);
Xil_unsigned32 pci_encode_cell_1(XilDeviceCompressionCellB* compression, const unsigned char* cell,
                                 unsigned stride);
