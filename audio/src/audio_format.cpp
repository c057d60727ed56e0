// The audio information record, the sample format header, and the writing
// of a format into the board program's variables with its acknowledgement.
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "audio_internal.h"

namespace wem {

// The state reported to and changed by callers, with separate play and record halves.
// tez_audio_getinfo and tez_audio_setinfo hold the queue lock while they touch it.
aud_info cur_aud_info;
// Board codes and not plain values: rate 0 stands for 8000 Hz and format 1 for u-law. They agree
// with the record's defaults in set_defaults.
uint32_t desired_clock_rate = 0, desired_data_format = 1, desired_channels = 1;
// 64000 is 8000 samples of 8 bits on one channel. play_buf_size holds 240 until setAudioFormat
// reads the board's own figure.
uint32_t uTargetBitRate = 64000, play_buf_size = 240, desired_buf_size = 240;

namespace {

// The position of each rate equals the clock code that set_format assigns it, from 0 for 8000 to 6
// for 48000, so a new rate needs an entry here and a case there.
constexpr uint32_t kRates[] = {8000, 11025, 16000, 22050, 32000, 44000, 48000};

bool known_rate(uint32_t r) {
  for (uint32_t k : kRates)
    if (k == r) return true;
  return false;
}

// Leaves port, avail_ports and _xxx alone; the two callers set the ports, which differ by
// direction. The size of 480 covers two buffers of 240.
void set_defaults(aud_dir_info* d) {
  d->sample_rate = 8000;
  d->channels = 1;
  d->precision = 8;
  d->encoding = AUDIO_ENCODING_ULAW;
  d->gain = 128;
  d->buffer_size = 480;
  d->samples = 0;
  d->eof = 0;
  d->pause = 0;
  d->error = 0;
  d->waiting = 0;
  d->balance = 0;
  d->minordev = 0;
  d->open = 0;
  d->active = 0;
}

// Returns false, with a message for a failed read, when either the lookup or the read of the
// variable fails.
bool get_var(HENX h, const char* name, uint32_t* value, bool report_lookup = true) {
  uint32_t a = 0;
  int r = ENXGetVarAddress(h, name, &a);
  if (r != 0) {
    if (report_lookup) std::fprintf(stderr, "ENXGetVarAddress Failed: %d\n", r);
    return false;
  }
  r = ENXGetVar(h, a, value);
  if (r != 0) {
    std::fprintf(stderr, "ENXGetVar Failed: %d\n", r);
    return false;
  }
  return true;
}

// Waits until the variable at address holds value or seconds have passed.
void PauseVar(HENX h, int seconds, uint32_t address, uint32_t value) {
  // Starts at a value that differs from the wanted one, so the loop cannot end before the board
  // has really been read.
  uint32_t current = value == 0 ? 1 : 0;
  timeval start;
  gettimeofday(&start, nullptr);
  for (unsigned pass = 1;; ++pass) {
    usleep(9000);
    // The board is read on every 21st pass, so with 9 ms sleeps the first answer comes after about
    // 190 ms at the earliest.
    if (pass % 21 == 0) ENXGetVar(h, address, &current);
    if (current == value) return;
    timeval now;
    gettimeofday(&now, nullptr);
    double elapsed = (now.tv_sec - start.tv_sec) + (now.tv_usec - start.tv_usec) * 1e-6;
    // The fraction is dropped, so a limit of 20 ends the wait at the first pass where 20 full
    // seconds have gone by. The caller is not told of the timeout; it shows just as the message
    // below.
    if (static_cast<long>(elapsed) >= seconds) break;
  }
  std::fprintf(stderr, "AUDIOACM,PauseVar: Audio driver timeout!");
}

bool verify_format(uint32_t sr, uint32_t spu, uint32_t bpu, uint32_t ch, uint32_t enc, uint32_t endian,
                   uint32_t ds) {
  AUD_TRACE(10, "verify_format: sr %d spu %d bpu %d ch %d enc %x end %d ds %d\n", sr, spu, bpu, ch, enc,
            endian, ds);
  bool rate_ok, spu_ok, bpu_ok, ch_ok;
  switch (enc) {
    case AUDIO_ENCODING_ULAW:
    case AUDIO_ENCODING_ALAW:
      rate_ok = known_rate(sr), spu_ok = spu == 1, bpu_ok = bpu == 1, ch_ok = ch == 1 || ch == 2;
      break;
    case AUDIO_ENCODING_LINEAR:
      rate_ok = known_rate(sr), spu_ok = spu == 1, bpu_ok = bpu == 1 || bpu == 2, ch_ok = ch == 1 || ch == 2;
      break;
    case AUDIO_ENCODING_G722:
      rate_ok = sr == 8000, spu_ok = spu == 1, bpu_ok = bpu == 1, ch_ok = ch == 1;
      break;
    case AUDIO_ENCODING_G728:
      rate_ok = sr == 1600, spu_ok = spu == 8, bpu_ok = bpu == 10, ch_ok = ch == 1;
      break;
    default:
      std::fprintf(stderr, "Currenlty not support encoding format %d\n", enc);
      return false;
  }
  if (!rate_ok) std::fprintf(stderr, "invalid sample_rate: %d\n", sr);
  if (!spu_ok) std::fprintf(stderr, "invalid samples_per_unit: %d\n", spu);
  if (!bpu_ok) std::fprintf(stderr, "invalid bytes_per_unit: %d\n", bpu);
  if (!ch_ok) std::fprintf(stderr, "invalid channels: %d\n", ch);
  if (endian != 0) {
    std::fprintf(stderr, "invalid endian: %d\n", endian);
    return false;
  }
  return true;
}

// Translates the header into board codes, stops the streams that the change affects, lets
// aud_jump_device hand the format to the board and then restarts what it stopped. The result is -1
// when stopping or flushing a stream failed, although the change is still carried through.
int set_format(int fd, const Audio_hdr& hd) {
  // Kept to find out below whether the header changes anything.
  uint32_t old_rate = desired_clock_rate, old_format = desired_data_format, old_channels = desired_channels;
  AUD_TRACE(5, "************ set_format ************\n");
  bool lin16 = false;
  switch (hd.encoding) {
    case AUDIO_ENCODING_ULAW: desired_data_format = 1; break;
    case AUDIO_ENCODING_ALAW: desired_data_format = 2; break;
    case AUDIO_ENCODING_LINEAR:
      // One-byte linear data has board code 3 and wider data code 0; the latter also counts as 16
      // bits in the bit rate.
      desired_data_format = hd.bytes_per_unit == 1 ? 3 : 0;
      lin16 = hd.bytes_per_unit != 1;
      break;
    case AUDIO_ENCODING_G722: desired_data_format = 16; break;
    case AUDIO_ENCODING_G728: desired_data_format = 17; break;
    default: break;
  }
  if (hd.channels == 1 || hd.channels == 2) desired_channels = hd.channels;
  switch (hd.sample_rate) {
    case 1600:
    case 8000: desired_clock_rate = 0; break;
    case 11025: desired_clock_rate = 1; break;
    case 16000: desired_clock_rate = 2; break;
    case 22050: desired_clock_rate = 3; break;
    case 32000: desired_clock_rate = 4; break;
    case 44000: desired_clock_rate = 5; break;
    case 48000: desired_clock_rate = 6; break;
    default: break;
  }
  // Two-channel 16-bit data at 48000 gives 16 * 2 * 48000 = 1536000, and mono u-law at 8000 gives
  // 64000. setAudioFormat picks the latency factor from this figure.
  if (hd.encoding == AUDIO_ENCODING_G728)
    uTargetBitRate = 64000;
  else
    uTargetBitRate = (lin16 ? 16u : 8u) * (hd.channels == 2 ? 2u : 1u) * hd.sample_rate;
  // The board has one format for both directions, so both halves of the record follow the header.
  for (aud_dir_info* d : {&cur_aud_info.play, &cur_aud_info.record}) {
    d->sample_rate = hd.sample_rate;
    d->precision = hd.bytes_per_unit * 8;
    d->channels = hd.channels;
    d->encoding = hd.encoding;
  }
  AUD_TRACE(5, "new format %d %d %d : %d %d %d %d, old %d %d %d %d\n", desired_clock_rate,
            desired_data_format, desired_channels, hd.sample_rate, hd.bytes_per_unit * 8, hd.channels,
            hd.encoding, old_rate, old_format, old_channels, desired_buf_size);
  // The buffer size takes part because tez_audio_setinfo may have changed uBufSize since
  // setAudioFormat last stored the size in use in desired_buf_size.
  bool same = desired_clock_rate == old_rate && desired_data_format == old_format &&
              desired_channels == old_channels && desired_buf_size == uBufSize;
  bool restart_play = false, restart_record = false;
  int result = 0;
  if (same) AUD_TRACE(5, "new format same as previous format: no change\n");
  // An unchanged format leaves playback running without a gap, provided the board program has been
  // started.
  if (!(same && ucode_loaded)) {
    if (same) AUD_TRACE(5, "format no yet started\n");
    AUD_TRACE(5, "new format: flushing streams...\n");
    if (stream_started(splay)) {
      AUD_TRACE(5, "new format: flushing play\n");
      if (TezAudStream_stop(splay) < 0) result = -1;
      set_active(true, 0);
      if (TezAudStream_flush(splay) < 0) result = -1;
      restart_play = true;
    }
  }
  // Stands outside the test above, so a running recording is stopped, flushed and restarted even
  // when the format stays the same.
  if (stream_started(srec)) {
    AUD_TRACE(5, "new format: flushing record\n");
    if (TezAudStream_stop(srec) < 0) result = -1;
    set_active(false, 0);
    if (TezAudStream_flush(srec) < 0) result = -1;
    restart_record = true;
  }
  // Must come between stopping and restarting: it can change uDmaSize, which the restarts use.
  // Streams it opens for the first time it also starts, and the restart flags cover just those
  // stopped above, so no stream is started twice.
  aud_jump_device(fd);
  AUD_TRACE(10, "new format: restarting streams...\n");
  if (restart_play) aud_stream_start(kPlayStream, uBitRate, uDmaSize);
  if (restart_record) aud_stream_start(kRecordStream, uBitRate, uDmaSize);
  return result;
}

}  // namespace

// Rounds a request up to whole board play buffers. With a unit of 240, 500 becomes 720 and 100
// becomes 240. A result of 0, possible when the unit is 0, becomes 2, and anything above
// kMaxBufferSize is cut to it.
uint32_t fit_buffer_size(uint32_t b) {
  // A board that reports no play buffer size leaves the size as asked.
  uint32_t unit = play_buf_size;
  uint32_t v;
  if (unit == 0)
    v = b;
  else if (b > unit)
    v = (b + unit - 1) / unit * unit;
  else
    v = unit;
  if (v > kMaxBufferSize || v == 0) {
    if (v > kMaxBufferSize)
      AUD_TRACE(5, "uBufSize buffer size %d > TEZ_AUD_MAX_BUFFER_SIZE %d\n", v, kMaxBufferSize);
    v = v == 0 ? 2 : kMaxBufferSize;
  }
  return v;
}

void set_default_play_ainfo(aud_info* info) {
  set_defaults(&info->play);
  info->play.port = 6;
  info->play.avail_ports = 6;
}

void set_default_record_ainfo(aud_info* info) {
  set_defaults(&info->record);
  info->record.port = 2;
  info->record.avail_ports = 3;
}

// Writes the desired codes into the board program's variables. Mode 1 is used before the program
// runs and returns once they are stored. The other modes first halt the data flow, wait for the
// acknowledgement, fit the buffer size to the board and let the data flow again.
void setAudioFormat(HENX h, int mode) {
  if (mode != 1 && tez_debug_audio != 0) {
    std::printf("Setting audio format: bitrate %d\n", uTargetBitRate);
    std::printf("Desired clock rate  = %ld\n", static_cast<long>(desired_clock_rate));
    std::printf("Desired data format = %ld\n", static_cast<long>(desired_data_format));
    std::printf("Desired channels    = %ld\n", static_cast<long>(desired_channels));
  }
  uint32_t a_send = 0, a_change = 0;
  int r = ENXGetVarAddress(h, "vcp_send_data", &a_send);
  if (r != 0) {
    std::fprintf(stderr, "ENXGetVarAddress Failed: %d\n", r);
    return;
  }
  r = ENXGetVarAddress(h, "vcp_change_settings", &a_change);
  if (r != 0) {
    std::fprintf(stderr, "ENXGetVarAddress vcp_change_settings Failed: %d\n", r);
    return;
  }
  if (mode != 1 && (r = ENXSetVar(h, a_send, 0)) != 0) {
    std::fprintf(stderr, "ENXSetVar Failed: %d\n", r);
    return;
  }
  // The addresses are all looked up before the first value is stored, so a missing variable cannot
  // leave the board with half a format.
  uint32_t a_rate = 0, a_format = 0, a_channels = 0, a_latency = 0;
  if ((r = ENXGetVarAddress(h, "vcp_clock_rate", &a_rate)) != 0) {
    std::fprintf(stderr, "ENXGetVarAddress vcp_clock_rate Failed: %d\n", r);
    return;
  }
  if ((r = ENXGetVarAddress(h, "vcp_data_format", &a_format)) != 0) {
    std::fprintf(stderr, "ENXGetVarAddress vcp_data_format Failed: %d\n", r);
    return;
  }
  if ((r = ENXGetVarAddress(h, "vcp_channels", &a_channels)) != 0) {
    std::printf("ENXGetVarAddress vcp_channels Failed: %d\n", r);
    return;
  }
  if ((r = ENXGetVarAddress(h, "vcx_low_latency_val", &a_latency)) != 0) {
    std::fprintf(stderr, "ENXGetVarAddress Failed: %d\n", r);
    return;
  }
  uint32_t latency = vcx_low_latency_val;
  // Faster streams get a larger value: a base of 240 stays 240 below 256000 bit/s, becomes 1920
  // from there and 3840 from 512000. The product is local, so repeated calls do not compound it.
  if (uTargetBitRate >= 256000) latency *= uTargetBitRate < 512000 ? 8 : 16;
  if (ENXSetVar(h, a_rate, desired_clock_rate) != 0) std::fprintf(stderr, "Error setting vcp_clock_rate");
  if (ENXSetVar(h, a_format, desired_data_format) != 0) std::fprintf(stderr, "Error setting vcp_data_format");
  if (ENXSetVar(h, a_channels, desired_channels) != 0) std::fprintf(stderr, "Error setting vcp_channels");
  AUD_TRACE(5, "desired_latency_val = %d\n", latency);
  if (ENXSetVar(h, a_latency, latency) != 0) std::fprintf(stderr, "Error setting vcx_low_latency_val");
  // Comes after the other values because it tells the board program to take them over.
  if (ENXSetVar(h, a_change, 1) != 0) std::fprintf(stderr, "Error setting vcp_change_settings");
  if (mode == 1) return;
  // The program sets the variable back to 0 when it has taken the new settings; the wait lasts up
  // to 20 seconds. The buffer sizes are read afterwards since they may depend on the format.
  PauseVar(h, 20, a_change, 0);
  uint32_t v = 0;
  if (!get_var(h, "audio_buf_size", &v)) return;
  AUD_TRACE(5, "audio_buf_size %d\n", v);
  if (!get_var(h, "silence_buf_size", &v)) return;
  AUD_TRACE(5, "silence_buf_size %d\n", v);
  if (!get_var(h, "play_buf_size", &v)) return;
  play_buf_size = v;
  // The record's buffer_size covers two buffers, hence the half: 480 matches a board size of 240.
  // When they differ, the size in use is fitted again to the new unit.
  if (cur_aud_info.play.buffer_size / 2 != play_buf_size) {
    uBufSize = uDmaSize = fit_buffer_size(uBufSize);
  }
  // set_format compares this with uBufSize to notice a later change of size.
  desired_buf_size = uBufSize;
  AUD_TRACE(5, "play_buf_size %d vbuf_size %d uBufSize %d\n", play_buf_size,
            cur_aud_info.play.buffer_size, uBufSize);
  if ((r = ENXSetVar(h, a_send, 1)) != 0) std::fprintf(stderr, "ENXSetVar Failed: %d\n", r);
}

}  // namespace wem

using namespace wem;

extern "C" {

int tez_audio_getinfo(int, aud_info* out) {
  if (!out) return 0;
  // Before tez_audio_init there are no locks to take, so the record is copied directly.
  if (!audio_api_mutex) {
    std::memcpy(out, &cur_aud_info, sizeof cur_aud_info);
    return 0;
  }
  TezMutex_lock(audio_api_mutex);
  {
    // The API lock is taken before the queue lock, here as in tez_open and tez_audio_setinfo; the
    // reverse order elsewhere could deadlock.
    QueueGuard g;
    std::memcpy(out, &cur_aud_info, sizeof cur_aud_info);
  }
  TezMutex_unlock(audio_api_mutex);
  return 0;
}

// Applies a partial update: a field whose top bit is set, as in a structure filled with 0xFF
// bytes, means "leave as it is". Callers can therefore fill the structure with ones and set just
// the fields they want changed.
int tez_audio_setinfo(int fd, aud_info* in) {
  if (!in || !audio_api_mutex) return 0;
  TezMutex_lock(audio_api_mutex);
  AUD_TRACE(10, "tez_audio_setinfo[%d]\n", fd & 0xFF);
  int result = 0;
  // Returns whether the value was stored, which the buffer size below relies on.
  auto take32 = [](const char* dir, const char* field, unsigned& cur, unsigned v) {
    if (static_cast<int>(v) < 0) return false;
    AUD_TRACE(10, "tez_audio_setinfo changed %s %s: old %d new %d\n", dir, field, cur, v);
    cur = v;
    return true;
  };
  auto take8 = [](const char* dir, const char* field, unsigned char& cur, unsigned char v) {
    if (v >= 0x80) return;
    AUD_TRACE(10, "tez_audio_setinfo changed %s %s: old %d new %d\n", dir, field, cur, v);
    cur = v;
  };
  // The fields in record order: play half, record half, monitor gain,
  // output mute. The port splits a half in two.
  auto before_port = [&](const char* dn, aud_dir_info& c, const aud_dir_info& n) {
    take32(dn, "sample_rate", c.sample_rate, n.sample_rate);
    take32(dn, "channels", c.channels, n.channels);
    take32(dn, "precision", c.precision, n.precision);
    take32(dn, "encoding", c.encoding, n.encoding);
    take32(dn, "gain", c.gain, n.gain);
  };
  auto after_port = [&](const char* dn, aud_dir_info& c, const aud_dir_info& n) {
    take32(dn, "avail_ports", c.avail_ports, n.avail_ports);
    take32(dn, "_xxx[0]", c._xxx[0], n._xxx[0]);
    take32(dn, "_xxx[1]", c._xxx[1], n._xxx[1]);
    // The requested size is split over two buffers before fitting: 1000 gives 500, which becomes
    // 720 with a board unit of 240. The record keeps the 1000 as asked.
    if (take32(dn, "buffer_size", c.buffer_size, n.buffer_size)) {
      uBufSize = uDmaSize = fit_buffer_size(n.buffer_size / 2);
      AUD_TRACE(5, "new buffer size %d\n", uBufSize);
    }
    take32(dn, "samples", c.samples, n.samples);
    take32(dn, "eof", c.eof, n.eof);
    take8(dn, "pause", c.pause, n.pause);
    take8(dn, "error", c.error, n.error);
    take8(dn, "waiting", c.waiting, n.waiting);
    take8(dn, "balance", c.balance, n.balance);
    // The same top-bit rule as for the other fields, applied at 16 bits.
    if (n.minordev < 0x8000) c.minordev = n.minordev;
    take8(dn, "open", c.open, n.open);
    take8(dn, "active", c.active, n.active);
  };
  {
    QueueGuard g;
    aud_dir_info& play = cur_aud_info.play;
    before_port("play", play, in->play);
    // A port of zero or above is stored as 6 whatever was asked, the value the play defaults also
    // use.
    if (static_cast<int>(in->play.port) >= 0) take32("play", "port", play.port, 6);
    after_port("play", play, in->play);
    before_port("record", cur_aud_info.record, in->record);
  }
  // The record port goes through the control layer, which waits for the
  // board's message thread: with the queue lock that thread takes released.
  unsigned port = in->record.port;
  if (static_cast<int>(port) >= 0) {
    if (port == AUDIO_LINE_IN || port == AUDIO_MICROPHONE) {
      // The control layer answers nonzero on success, and just then is the port recorded. Line
      // input selects 0 and the microphone 1.
      if (set_vcx_value(s_hCtl, TEZ_CTL_INPUT_SELECT, port == AUDIO_LINE_IN ? 0 : 1) != 0) {
        QueueGuard g;
        take32("record", "port", cur_aud_info.record.port, port);
      }
    } else {
      // Just the port is turned down; the fields before it are already stored and those after it
      // still follow.
      result = AUDIO_ERR_NOEFFECT;
    }
  }
  {
    QueueGuard g;
    after_port("record", cur_aud_info.record, in->record);
    if (static_cast<int>(in->monitor_gain) >= 0) {
      AUD_TRACE(10, "tez_audio_setinfo changed monitor_gain : old %d new %d\n", cur_aud_info.monitor_gain,
                in->monitor_gain);
      cur_aud_info.monitor_gain = in->monitor_gain;
    }
    if (in->output_muted < 0x80) {
      AUD_TRACE(10, "tez_audio_setinfo changed output_muted: old %d new %d\n", cur_aud_info.output_muted,
                in->output_muted);
      cur_aud_info.output_muted = in->output_muted;
    }
  }
  TezMutex_unlock(audio_api_mutex);
  return result;
}

// With AUDIO__SET the header becomes the format of both directions, whichever of the two direction
// flags is given. Without it the header is filled from the record, and the play half wins when
// both flags are set.
int tez_audio__setplayhdr(int fd, Audio_hdr* hd, unsigned key) {
  if (!hd || !audio_api_mutex) return AUDIO_ERR_NOEFFECT;
  TezMutex_lock(audio_api_mutex);
  AUD_TRACE(10, "tez_audio__setplayhdr[%d] flags %x\n", fd & 0xFF, key);
  int result = 0;
  if (key & AUDIO__SET) {
    if (!(key & (AUDIO__PLAY | AUDIO__RECORD))) {
      result = AUDIO_ERR_NOEFFECT;
    } else if (!verify_format(hd->sample_rate, hd->samples_per_unit, hd->bytes_per_unit, hd->channels,
                              hd->encoding, hd->endian, hd->data_size)) {
      result = AUDIO_ERR_NOEFFECT;
    } else {
      // The one board format of both directions; a descriptor without a
      // board connection changes the record and the format state, and the
      // board calls that need its (null) handle are refused by the board
      // library.
      set_format(fd, *hd);
    }
  } else {
    const aud_dir_info* d = (key & AUDIO__PLAY)     ? &cur_aud_info.play
                            : (key & AUDIO__RECORD) ? &cur_aud_info.record
                                                    : nullptr;
    if (!d) {
      result = AUDIO_ERR_NOEFFECT;
    } else {
      hd->sample_rate = d->sample_rate;
      // The record has no field for this, so it is derived from the encoding. The next line
      // reverses the multiplication by 8 in set_format, so a precision of 16 gives 2 bytes.
      hd->samples_per_unit = d->encoding == AUDIO_ENCODING_G728 ? 8 : 1;
      hd->bytes_per_unit = d->precision / 8;
      hd->channels = d->channels;
      hd->encoding = d->encoding;
      hd->endian = 0;
      hd->data_size = AUDIO_UNKNOWN_SIZE;
    }
  }
  TezMutex_unlock(audio_api_mutex);
  return result;
}

}  // extern "C"
