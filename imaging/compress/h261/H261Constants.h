// The waits and reports of the H.261 handler (the ones all handlers share
// are in CompressPipeline.h).
#pragma once

#include "CompressPipeline.h"

namespace tezh261 {

// The board's streams of both interfaces: the encoder's (board to host)
// and the decoder's (host to board), in blocks of 2048 bytes through 8
// board buffers, into frame nodes of 57344 bytes (4 of them for the
// decoder).
constexpr int kEncodeStream = 0x8F01;
constexpr int kDecodeStream = 0xCF01;
constexpr int kBlockSize = 2048;
constexpr int kBoardBuffers = 8;
constexpr int kFrameBytes = 57344;
constexpr int kDecodeFrames = 4;

// Polls of 10 ms per frame interval of the encoder (IMAGE_SKIP + 1).
constexpr int kTakePollsPerInterval = 100;   // a compress waiting for a picture
constexpr int kQueuePollsPerInterval = 300;  // the parse thread waiting for a free node

// Feeding the decoder: polls of 10 ms for a free frame node.
constexpr int kDecodeNodePolls = 299;

constexpr tezcc::Report kStreamStop{XIL_ERROR_OTHER, "KVRAtez-35"};     // new bit rate
constexpr tezcc::Report kStreamRestart{XIL_ERROR_OTHER, "KVRAtez-34"};  // new bit rate
constexpr tezcc::Report kDecodeStart{XIL_ERROR_OTHER, "Stream start Failed"};
constexpr tezcc::Report kNoDecodeNode{XIL_ERROR_OTHER, "KVRAtez-65"};      // none came free in time
constexpr tezcc::Report kDecodePictureTooBig{XIL_ERROR_OTHER, "KVRAtez-29"};

// The splitter's reports, under the file name "ParseH261" (kNoStore after
// tezcc::kNoMemory).
constexpr tezcc::Report kNoStore{XIL_ERROR_OTHER, "Unable to create Stored buf"};
constexpr tezcc::Report kNotParseMode{XIL_ERROR_OTHER,
                                      "Can not call parseBuffer if initialized with findNext"};
constexpr tezcc::Report kNotSearchMode{
    XIL_ERROR_OTHER, "Can not call findNextFrame if initialized with findNext FALSE\n"};

// Reports of the decoding side go out under this file name.
constexpr const char* kDecodeFile = "DecompressColorConvert";

}  // namespace tezh261
