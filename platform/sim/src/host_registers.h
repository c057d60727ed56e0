// Register indices of the board's host window (register n at byte offset
// 4 n). The board core serves 0 to 10 and forwards the video side's six
// (11, 12, 14, 16, 18, 19) to it; 6, 7, 13, 15 and 17 only keep what is
// written (the FIFO has no fill-level register).
#pragma once

namespace tezsim {

enum : unsigned {
  // the host interface (board core)
  kRegFifo = 0,
  kRegNormalPort = 1,
  kRegDebugPort = 2,
  kRegTransferMode = 3,
  kRegHostMask = 4,
  kRegHostStatus = 5,
  kRegControl = 8,
  kRegIrqEnable = 9,
  kRegIrqStatus = 10,
  // the overlay controller's index/data pair and the video mode
  kRegVpicIndex = 11,
  kRegVpicData = 12,
  kRegVpicDataHigh = 14,
  kRegVideoMode = 16,
  // the DSP host port
  kRegDspAddress = 18,
  kRegDspData = 19,
};

}  // namespace tezsim
