// The waits and reports of the JPEG handler and its splitter (the ones all
// handlers share are in CompressPipeline.h).
#pragma once

#include "CompressPipeline.h"

namespace tezjpeg {

// The board's "jpeg" program and its encode stream: automatic, 3 board
// buffers of 8192 bytes, frame nodes of 61440 bytes, blocks of 8192.
constexpr tezcc::EncoderStream kEncoder{"jpeg", "jpeg.ini", 0x8F20, 1, 8192, 3, 61440, 8192};

// Polls of 10 ms per frame interval of the encoder (IMAGE_SKIP + 1).
constexpr int kTakePollsPerInterval = 100;   // a compress waiting for an image
constexpr int kQueuePollsPerInterval = 300;  // the parse thread waiting for a free node

// The splitter's reports, under the file name "ParseJpeg".
constexpr tezcc::Report kNoStore{XIL_ERROR_OTHER, "KVRAtez-52"};      // after tezcc::kNoMemory
constexpr tezcc::Report kImageTooBig{XIL_ERROR_OTHER, "KVRAtez-50"};  // outgrew the store

}  // namespace tezjpeg
