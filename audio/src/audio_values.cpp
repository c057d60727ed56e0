// Single values, gains, pause, flush, drain and end of file of the board
// audio descriptors.
#include <sys/time.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "audio_internal.h"

namespace wem {
namespace {

// The low byte of a key names the item and the flag bits lie above it. The key 0x80020001
// therefore splits into item 1 and the flags AUDIO__SET and AUDIO__RECORD.
constexpr unsigned kItemMask = 0xFF;

// Which descriptors may pause or flush a direction.
bool may_play(int fd) { return fd == WEM_AUDIO_FD_PLAY || fd == WEM_AUDIO_FD_PLAYREC || fd == WEM_AUDIO_FD_CONTROL; }
bool may_record(int fd) {
  return fd == WEM_AUDIO_FD_RECORD || fd == WEM_AUDIO_FD_PLAYREC || fd == WEM_AUDIO_FD_CONTROL;
}

// A gain the caller gives, kept within 0..1 so the conversions to board
// values stay defined (NaN counts as 0).
double clamp_gain(double g) {
  // The test is negated so that NaN, for which every ordered comparison is false, ends here
  // together with zero and the negatives. Written as g <= 0.0 it would let NaN reach the integer
  // conversions.
  if (!(g > 0.0)) return 0.0;
  return g > 1.0 ? 1.0 : g;
}

// Returns false when the item has no setter, which includes AUDIO__OPEN and AUDIO__ACTIVE although
// get_value reads them. A refused record port still returns true, because the item is known, and
// reports through *result instead.
bool set_value(aud_dir_info& d, bool play, unsigned item, unsigned* value, int* result) {
  const char* dn = play ? "play" : "record";
  switch (item) {
    case AUDIO__PORT:
      if (play) {
        // The play port does not depend on the caller's value: setting it to 2 stores 6.
        d.port = 6;
      } else if (*value == AUDIO_LINE_IN || *value == AUDIO_MICROPHONE) {
        // Line in becomes control value 0 and the microphone 1. The field changes after the
        // control layer has accepted the value, so it does not run ahead of the control.
        if (set_vcx_value(s_hCtl, TEZ_CTL_INPUT_SELECT, *value == AUDIO_LINE_IN ? 0 : 1)) d.port = *value;
      } else {
        *result = AUDIO_ERR_NOEFFECT;
      }
      AUD_TRACE(10, "setting %s port to %d\n", dn, d.port);
      return true;
    case AUDIO__BALANCE: d.balance = static_cast<uint8_t>(*value); return true;
    case AUDIO__SAMPLES: {
      // Setting the counter swaps it with the caller's value, so a caller can read and reset it in
      // one step under the queue lock. With 480 samples counted, setting 0 leaves 0 in the field
      // and hands back 480.
      unsigned old = d.samples;
      d.samples = *value;
      *value = old;
      return true;
    }
    case AUDIO__ERROR: d.error = static_cast<uint8_t>(*value); return true;
    case AUDIO__EOF: d.eof = *value; return true;
    case AUDIO__WAITING: d.waiting = static_cast<uint8_t>(*value); return true;
    default: return false;
  }
}

bool get_value(const aud_dir_info& d, unsigned item, unsigned* value) {
  switch (item) {
    case AUDIO__PORT: *value = d.port; return true;
    case AUDIO__BALANCE: *value = d.balance; return true;
    case AUDIO__SAMPLES: *value = d.samples; return true;
    case AUDIO__ERROR: *value = d.error; return true;
    case AUDIO__EOF: *value = d.eof; return true;
    case AUDIO__OPEN: *value = d.open; return true;
    case AUDIO__ACTIVE: *value = d.active; return true;
    case AUDIO__WAITING: *value = d.waiting; return true;
    default: return false;
  }
}

}  // namespace
}  // namespace wem

using namespace wem;

extern "C" {

// The descriptor is not used, since the values live in the one shared cur_aud_info. The result
// leaves 0 under the lock just when set_value refuses a record port.
int tez_audio__setval(int, unsigned* value, unsigned key) {
  if (!audio_api_mutex || !value) return -1;
  unsigned item = key & kItemMask;
  if (!(key & (AUDIO__PLAY | AUDIO__RECORD))) {
    std::fprintf(stderr, "tez_audio__setval error %x %x\n", key, item);
    return -1;
  }
  // The lock order is audio_api_mutex first, then queue_mutex, with release in reverse. Code that
  // needs both must keep this order or two threads can block each other.
  TezMutex_lock(audio_api_mutex);
  int result = 0;
  // A key with both direction flags counts as play.
  bool play = (key & AUDIO__PLAY) != 0;
  // The port goes through the control layer, which waits for the board's
  // message thread: never while holding the queue lock that thread takes.
  bool guarded = item != AUDIO__PORT;
  if (guarded) TezMutex_lock(queue_mutex);
  aud_dir_info& d = play ? cur_aud_info.play : cur_aud_info.record;
  if (key & AUDIO__SET) {
    if (!set_value(d, play, item, value, &result)) {
      if (play)
        AUD_TRACE(10, "unknown set play attribute\n");
      else
        std::fprintf(stderr, "unknown set record attribute %d\n", item);
    }
  } else if (!get_value(d, item, value)) {
    if (play)
      AUD_TRACE(10, "unknown get play attribute\n");
    else
      AUD_TRACE(10, "unknown get record attribute\n");
  }
  if (guarded) TezMutex_unlock(queue_mutex);
  TezMutex_unlock(audio_api_mutex);
  return result;
}

// The play flag is tested first, then the record flag, and the monitor item counts only when
// neither is set. Setting converts the clamped gain to a board value and a 0..255 field; getting
// reads the control and refreshes the field from it.
int tez_audio__setgain(int, double* gain, unsigned key) {
  if (!audio_api_mutex || !gain) return -1;
  TezMutex_lock(audio_api_mutex);
  int result = 0;
  unsigned item = key & kItemMask;
  if (key & AUDIO__SET) {
    double g = clamp_gain(*gain);
    if (key & AUDIO__PLAY) {
      // The volume control uses the upper half of a byte: 0.0 gives 128, 1.0 gives 255, and 0.5
      // gives 191.5, which the cast cuts to 191.
      int v = static_cast<int>(127.0 * g + 128);
      set_vcx_value(s_hCtl, TEZ_CTL_VOLUME_LEFT, v);
      set_vcx_value(s_hCtl, TEZ_CTL_VOLUME_RIGHT, v);
      cur_aud_info.play.gain = static_cast<unsigned>(g * 255.0);
      AUD_TRACE(10, "setting play gain to %f => %d %d\n", g, v, cur_aud_info.play.gain);
    } else if (key & AUDIO__RECORD) {
      // Unlike the volume, the record gain spans the whole byte from 0, so 0.5 gives 127.
      int v = static_cast<int>(255.0 * g);
      set_vcx_value(s_hCtl, TEZ_CTL_GAIN_LEFT, v);
      set_vcx_value(s_hCtl, TEZ_CTL_GAIN_RIGHT, v);
      cur_aud_info.record.gain = static_cast<unsigned>(g * 255.0);
      AUD_TRACE(10, "setting record gain to %f => %d\n", g, v);
    } else if (item == AUDIO__MONGAIN) {
      set_vcx_value(s_hCtl, TEZ_CTL_MIXING, static_cast<int>(127.0 * g + 128));
      cur_aud_info.monitor_gain = static_cast<unsigned>(g * 255.0);
    } else {
      result = -1;
    }
  } else {
    if (key & AUDIO__PLAY) {
      *gain = (get_vcx_value(s_hCtl, TEZ_CTL_VOLUME_LEFT) - 128) / 127.0;
      // The caller gets the plain quotient, while the field is clamped first because converting a
      // negative double to unsigned is undefined. A volume set to 0.5 reads back as (191 - 128) /
      // 127, about 0.496, since the set cut off the fraction.
      cur_aud_info.play.gain = static_cast<unsigned>(clamp_gain(*gain) * 255.0);
      AUD_TRACE(10, "getting play gain of %f => %d\n", *gain, cur_aud_info.play.gain);
    } else if (key & AUDIO__RECORD) {
      *gain = get_vcx_value(s_hCtl, TEZ_CTL_GAIN_LEFT) / 255.0;
      cur_aud_info.record.gain = static_cast<unsigned>(clamp_gain(*gain) * 255.0);
      AUD_TRACE(10, "getting record gain of %f => %d\n", *gain, cur_aud_info.record.gain);
    } else if (item == AUDIO__MONGAIN) {
      *gain = (get_vcx_value(s_hCtl, TEZ_CTL_MIXING) - 128) / 127.0;
      cur_aud_info.monitor_gain = static_cast<unsigned>(clamp_gain(*gain) * 255.0);
    } else {
      result = -1;
    }
  }
  TezMutex_unlock(audio_api_mutex);
  return result;
}

int tez_audio__setpause(int fd, unsigned key) {
  if (!audio_api_mutex || !handle_of(fd)) {
    std::fprintf(stderr, "tez_audio__setpause invalid fd %x\n", static_cast<unsigned>(fd));
    return -1;
  }
  TezMutex_lock(audio_api_mutex);
  AUD_TRACE(10, "^^^^^^^ tez_audio__setpause flags %x %d %d\n", key, cur_aud_info.play.pause,
            cur_aud_info.record.pause);
  int result = 0;
  unsigned item = key & kItemMask;
  if (item == AUDIO__PAUSE) {
    // The loop body runs once and serves as a target for break. Play is handled before record, so
    // a failure on the play side leaves the record side as it was.
    do {
      // A direction whose stream is not open is passed over before the permission check, so such a
      // request returns 0 even for a descriptor that could not pause it.
      if ((key & AUDIO__PLAY) && stream_open(splay)) {
        if (!may_play(fd)) {
          std::fprintf(stderr, "pause play persmission denied\n");
          result = -1;
          break;
        }
        if (TezAudStream_stop(splay) < 0) {
          result = -1;
          break;
        }
        set_active(true, 0);
        cur_aud_info.play.pause = 1;
      }
      if ((key & AUDIO__RECORD) && stream_open(srec)) {
        if (!may_record(fd)) {
          std::fprintf(stderr, "pause rec persmission denied\n");
          result = -1;
          break;
        }
        if (TezAudStream_stop(srec) < 0) {
          result = -1;
          break;
        }
        set_active(false, 0);
        cur_aud_info.record.pause = 1;
      }
    } while (false);
  } else if (item == AUDIO__RESUME) {
    do {
      if (key & AUDIO__PLAY) {
        if (!stream_open(splay)) {
          std::fprintf(stderr, "resuming play but play not open\n");
        } else {
          if (!may_play(fd)) {
            std::fprintf(stderr, "pause play persmission denied\n");
            result = -1;
            break;
          }
          // The pause flag is cleared after the stream has started. If the start fails, play still
          // counts as paused and a later flush will not restart it.
          if (aud_stream_start(kPlayStream, uBitRate, uDmaSize) < 0) {
            result = -1;
            break;
          }
          cur_aud_info.play.pause = 0;
        }
      }
      if (key & AUDIO__RECORD) {
        if (!stream_open(srec)) {
          std::fprintf(stderr, "resuming record but record not open\n");
        } else {
          if (!may_record(fd)) {
            std::fprintf(stderr, "pause rec persmission denied\n");
            result = -1;
            break;
          }
          aud_stream_start(kRecordStream, uBitRate, uDmaSize);
          cur_aud_info.record.pause = 0;
        }
      }
    } while (false);
  } else {
    std::fprintf(stderr, "tez_audio__setpause error\n");
    result = AUDIO_ERR_NOEFFECT;
  }
  // The signal is sent after audio_api_mutex is released, and the flag is copied inside a short
  // QueueGuard scope. Neither of these locks is then held here while send_sigpoll runs.
  TezMutex_unlock(audio_api_mutex);
  bool signal;
  {
    QueueGuard g;
    signal = signal_m_enabled != 0;
  }
  if (signal) send_sigpoll("setpause");
  return result;
}

int tez_audio__flush(int fd, unsigned key) {
  if (!audio_api_mutex || !handle_of(fd)) {
    std::fprintf(stderr, "tez_audio__flush invalid fd %x\n", static_cast<unsigned>(fd));
    return -1;
  }
  TezMutex_lock(audio_api_mutex);
  AUD_TRACE(10, "tez_audio__flush[%d] flags %x\n", fd & 0xFF, key);
  int result = 0;
  bool flushed_play = false, flushed_record = false;
  // Stops and empties one direction; false ends the flush (result set).
  auto flush_one = [&](TezAudStream* s, bool play, bool* flushed) {
    // A closed stream ends the flush with the result still 0. With both flags set and no play
    // stream, the record side is therefore not reached.
    if (!stream_open(s)) return false;
    if (!(play ? may_play(fd) : may_record(fd))) {
      std::fprintf(stderr, play ? "flush play persmission denied\n" : "flush rec persmission denied\n");
      result = -1;
      return false;
    }
    // The stream is stopped and marked idle before it is flushed. The flushed flag is set last, so
    // a direction that failed halfway is not restarted below.
    if (TezAudStream_stop(s) < 0) {
      result = -1;
      return false;
    }
    set_active(play, 0);
    if (TezAudStream_flush(s) < 0) {
      result = -1;
      return false;
    }
    *flushed = true;
    return true;
  };
  // Play not asked for counts as success, so a record-only key goes straight to the record side.
  if (!(key & AUDIO__PLAY) || flush_one(splay, true, &flushed_play)) {
    if (key & AUDIO__RECORD) flush_one(srec, false, &flushed_record);
  }
  // Restarting waits until both directions have been dealt with, and a paused direction stays
  // stopped until it is resumed.
  if (flushed_play && !cur_aud_info.play.pause && aud_stream_start(kPlayStream, uBitRate, uDmaSize) < 0)
    result = -1;
  if (flushed_record && !cur_aud_info.record.pause &&
      aud_stream_start(kRecordStream, uBitRate, uDmaSize) < 0)
    result = -1;
  TezMutex_unlock(audio_api_mutex);
  return result;
}

// Takes queue_mutex alone, so a thread waiting here does not hold up calls that need
// audio_api_mutex. There is one wait and no loop: it ends on a wake-up or at the deadline and
// returns 0 either way, so a caller that needs an empty queue must check and call again.
int tez_audio_drain(int, int) {
  if (!queue_mutex) return 0;
  TezMutex_lock(queue_mutex);
  if (qplay && TezAudQueue_peekFull(qplay)) {
    timeval tv;
    gettimeofday(&tv, nullptr);
    // The deadline is the start of the next whole second. A call at 12.7 s waits until 13.0 s, so
    // the wait lasts at most one second and often less.
    timespec ts{tv.tv_sec + 1, 0};
    int r = pthread_cond_timedwait(&audio_drain_cond, &queue_mutex->m, &ts);
    // The wait releases the queue lock, so qplay is tested again before it is used.
    if (r != 0 && qplay && TezAudQueue_peekFull(qplay) && tez_debug_audio != 0)
      std::fprintf(stderr, "tez_audio_drain failed %x\n", r);
  }
  TezMutex_unlock(queue_mutex);
  return 0;
}

// A write of length zero is the end-of-file marker, which tez_write places behind what is already
// queued.
int tez_audio_play_eof(int fd) {
  tez_write(fd, nullptr, 0);
  return 0;
}

}  // extern "C"
