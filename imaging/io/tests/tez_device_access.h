// The board device's record as the tests see it: they fake facts of a board
// (its byte order, video standard, VIDEO_OUT, descriptor) and look at a
// pending set-up change directly.
#pragma once

#include "TezBoard.h"

struct TezDeviceTestAccess {
  static TezDevice::Record& record(TezDevice* d) { return d->r_; }
};

inline auto& tez_record(TezDevice* d) { return TezDeviceTestAccess::record(d); }
