// The waits and reports of the MPEG-1 handler and its splitter (the ones
// all handlers share are in CompressPipeline.h).
#pragma once

#include "CompressPipeline.h"

namespace tezmpeg1 {

// The board's "mpegenc.brix" program and its encode stream: 16 board
// buffers of 16384 bytes, frame nodes of 204800 bytes. Not automatic: the
// encoder writes the stream into the lent buffers itself; the block size
// (8192) and the rate it starts with (0) are only recorded.
constexpr tezcc::EncoderStream kEncoder{"mpegenc.brix", "mpeg.ini", 0x8F30, 0, 16384, 16, 204800, 8192};

// Polls of 10 ms per frame interval of the encoder (IMAGE_SKIP + 1).
constexpr int kTakePollsPerInterval = 10000;  // a compress waiting for a unit
constexpr int kQueuePollsPerInterval = 300;   // the parse thread waiting for a free node

// An attribute asks for what the board cannot code; the set-up then refuses.
constexpr tezcc::Report kAttributeRefused{XIL_ERROR_OTHER, "KVRAtez-30"};
constexpr tezcc::Report kSettingsRefused{XIL_ERROR_OTHER, "KVRAtez-26"};

// The splitter's reports, under the file name "ParseMpeg1".
constexpr tezcc::Report kNoStore{XIL_ERROR_OTHER, "KVRAtez-49"};
constexpr tezcc::Report kUnitTooBig{XIL_ERROR_OTHER, "KVRAtez-50"};  // outgrew the store

}  // namespace tezmpeg1
