// Audio demo library: single-value device control over the information
// record of the host audio device.
#include "audio_device.h"
#include "tez_stropts.h"

#include <cerrno>
#include <cmath>
#include <cstring>

namespace {

// True when at least one direction bit is set. Callers check this before pick(), which would
// otherwise take a key word without a direction as record.
bool has_dir(unsigned which) { return (which & AUDIO__DIRMASK) != 0; }

// A request the device refused as a value is "no effect"; any other
// failure is the system's.
int refused_or_failed() { return errno == EINVAL ? AUDIO_ERR_NOEFFECT : AUDIO_UNIXERROR; }

int get(int fd, audio_info_t* info) {
  return haudio_ioctl(fd, AUDIO_GETINFO, info) == 0 ? AUDIO_SUCCESS : AUDIO_UNIXERROR;
}

// Apply a record prepared with AUDIO_INITINFO; *before gets the previous
// state when given.
int set(int fd, audio_info_t* info, audio_info_t* before) {
  // AUDIO_SETINFO overwrites its argument with the state before the change, so the request runs on
  // a copy and the caller's record stays as it was.
  audio_info_t copy;
  std::memcpy(&copy, info, sizeof copy);
  if (haudio_ioctl(fd, AUDIO_SETINFO, &copy) != 0) return refused_or_failed();
  if (before) std::memcpy(before, &copy, sizeof copy);
  return AUDIO_SUCCESS;
}

// With both direction bits set, play wins; with neither, the result is record.
audio_prinfo_t& pick(audio_info_t& i, unsigned which) {
  return (which & AUDIO__PLAY) ? i.play : i.record;
}

}  // namespace

extern "C" int audio_getinfo(int fd, audio_info_t* info) {
  if (!info) {
    errno = EFAULT;
    return AUDIO_UNIXERROR;
  }
  return get(fd, info);
}

extern "C" int audio_setinfo(int fd, audio_info_t* info) {
  if (!info) {
    errno = EFAULT;
    return AUDIO_UNIXERROR;
  }
  // The request hands back the old state, hence the second call to fetch the new one. If only that
  // call fails, the change has already been made.
  int rc = set(fd, info, nullptr);
  if (rc != AUDIO_SUCCESS) return rc;
  return get(fd, info);
}

extern "C" int audio__setplayhdr(int fd, Audio_hdr* header, unsigned int which) {
  if (!header) {
    errno = EFAULT;
    return AUDIO_UNIXERROR;
  }
  if (!has_dir(which)) {
    // Returned directly rather than through refused_or_failed(), which would turn this EINVAL into
    // AUDIO_ERR_NOEFFECT.
    errno = EINVAL;
    return AUDIO_UNIXERROR;
  }
  if (which & AUDIO__SET) {
    // The device takes whole samples of one byte order only.
    if (header->samples_per_unit != 1 || header->endian != AUDIO_ENDIAN_BIG ||
        header->bytes_per_unit == 0 || header->bytes_per_unit > 4 || header->channels == 0)
      return AUDIO_ERR_BADHDR;
    audio_info_t info;
    // All ones in the rest of the record leaves the other direction, gains and ports alone while
    // the four format fields change together.
    AUDIO_INITINFO(&info);
    audio_prinfo_t& p = pick(info, which);
    p.sample_rate = header->sample_rate;
    p.channels = header->channels;
    // The record counts bits where the header counts bytes: 2 bytes per unit become a precision of
    // 16, and the read-back below divides by 8 again.
    p.precision = header->bytes_per_unit * 8;
    p.encoding = header->encoding;
    int rc = set(fd, &info, nullptr);
    if (rc != AUDIO_SUCCESS) return rc;
  }
  // A get and a successful set both end here, so after a set the header shows the format the
  // device reports, and its data_size is replaced by AUDIO_UNKNOWN_SIZE.
  audio_info_t cur;
  int rc = get(fd, &cur);
  if (rc != AUDIO_SUCCESS) return rc;
  const audio_prinfo_t& p = pick(cur, which);
  header->sample_rate = p.sample_rate;
  header->samples_per_unit = 1;
  header->bytes_per_unit = p.precision / 8;
  header->channels = p.channels;
  header->encoding = p.encoding;
  header->endian = AUDIO_ENDIAN_BIG;
  header->data_size = AUDIO_UNKNOWN_SIZE;
  return AUDIO_SUCCESS;
}

extern "C" int audio__setval(int fd, unsigned int* value, unsigned int which) {
  if (!value) {
    errno = EFAULT;
    return AUDIO_UNIXERROR;
  }
  if (!has_dir(which)) {
    errno = EINVAL;
    return AUDIO_UNIXERROR;
  }
  const unsigned item = which & AUDIO__ITEMMASK;
  if (!(which & AUDIO__SET)) {
    audio_info_t cur;
    int rc = get(fd, &cur);
    if (rc != AUDIO_SUCCESS) return rc;
    const audio_prinfo_t& p = pick(cur, which);
    switch (item) {
      case AUDIO__PORT: *value = p.port; break;
      case AUDIO__SAMPLES: *value = p.samples; break;
      case AUDIO__ERROR: *value = p.error; break;
      case AUDIO__EOF: *value = p.eof; break;
      case AUDIO__OPEN: *value = p.open; break;
      case AUDIO__ACTIVE: *value = p.active; break;
      case AUDIO__WAITING: *value = p.waiting; break;
      case AUDIO__BALANCE: *value = p.balance; break;
      default:
        // An item without a case, such as a gain, leaves *value untouched.
        return AUDIO_ERR_NOEFFECT;
    }
    return AUDIO_SUCCESS;
  }
  audio_info_t info;
  AUDIO_INITINFO(&info);
  audio_prinfo_t& p = pick(info, which);
  const unsigned v = *value;
  switch (item) {
    case AUDIO__PORT: p.port = v; break;
    case AUDIO__SAMPLES: p.samples = v; break;
    case AUDIO__EOF: p.eof = v; break;
    // Flags and balance are bytes; a value that does not fit one is refused
    // rather than cut to a byte that could read as "leave unchanged".
    case AUDIO__ERROR:
      // A byte of 255 means "leave unchanged" to the device, so 255 must be stopped here, as must
      // 256, which would be cut to 0.
      if (v > 1) return AUDIO_ERR_NOEFFECT;
      p.error = static_cast<unsigned char>(v);
      break;
    case AUDIO__WAITING:
      if (v > 1) return AUDIO_ERR_NOEFFECT;
      p.waiting = static_cast<unsigned char>(v);
      break;
    case AUDIO__BALANCE:
      if (v > AUDIO_RIGHT_BALANCE) return AUDIO_ERR_NOEFFECT;
      p.balance = static_cast<unsigned char>(v);
      break;
    default:  // open and active are the device's to say
      return AUDIO_ERR_NOEFFECT;
  }
  // The old value comes out of the set request itself, which saves a separate read before it.
  // *value is written only once the set has succeeded.
  audio_info_t before;
  int rc = set(fd, &info, &before);
  if (rc != AUDIO_SUCCESS) return rc;
  const audio_prinfo_t& b = pick(before, which);
  // Needs no default, since the first switch has already returned for other items.
  switch (item) {
    case AUDIO__PORT: *value = b.port; break;
    case AUDIO__SAMPLES: *value = b.samples; break;
    case AUDIO__EOF: *value = b.eof; break;
    case AUDIO__ERROR: *value = b.error; break;
    case AUDIO__WAITING: *value = b.waiting; break;
    case AUDIO__BALANCE: *value = b.balance; break;
  }
  return AUDIO_SUCCESS;
}

extern "C" int audio__setgain(int fd, double* gain, unsigned int which) {
  if (!gain) {
    errno = EFAULT;
    return AUDIO_UNIXERROR;
  }
  // The monitor gain belongs to neither direction, so it is chosen only when no direction bit is
  // set. With one set, the item bits are not looked at and that direction's gain is used.
  const bool monitor = !has_dir(which) && (which & AUDIO__ITEMMASK) == AUDIO__MONGAIN;
  if (!has_dir(which) && !monitor) {
    errno = EINVAL;
    return AUDIO_UNIXERROR;
  }
  if (which & AUDIO__SET) {
    double g = *gain;
    // NaN fails both comparisons of the clamp below and would reach lround(), whose result for it
    // is unspecified.
    if (std::isnan(g)) {
      errno = EINVAL;
      return AUDIO_UNIXERROR;
    }
    g = g < 0.0 ? 0.0 : g > 1.0 ? 1.0 : g;
    // Scales 0.0..1.0 to 0..255, rounding halves up: 0.5 gives 127.5, stored as 128, which reads
    // back as about 0.502. The clamp keeps v within 255, well away from the all-ones word.
    unsigned v = static_cast<unsigned>(std::lround(g * AUDIO_MAX_GAIN));
    audio_info_t info;
    AUDIO_INITINFO(&info);
    if (monitor)
      info.monitor_gain = v;
    else
      pick(info, which).gain = v;
    int rc = set(fd, &info, nullptr);
    if (rc != AUDIO_SUCCESS) return rc;
  }
  // Reading back also after a set gives the caller the gain in the device's own steps.
  audio_info_t cur;
  int rc = get(fd, &cur);
  if (rc != AUDIO_SUCCESS) return rc;
  unsigned v = monitor ? cur.monitor_gain : pick(cur, which).gain;
  *gain = double(v) / AUDIO_MAX_GAIN;
  return AUDIO_SUCCESS;
}

extern "C" int audio__setpause(int fd, unsigned int which) {
  if (!has_dir(which)) {
    errno = EINVAL;
    return AUDIO_UNIXERROR;
  }
  const unsigned item = which & AUDIO__ITEMMASK;
  if (item != AUDIO__PAUSE && item != AUDIO__RESUME) return AUDIO_ERR_NOEFFECT;
  const unsigned char flag = item == AUDIO__PAUSE ? 1 : 0;
  audio_info_t info;
  AUDIO_INITINFO(&info);
  // Tests each bit by itself instead of using pick(), so AUDIO__PLAYREC changes both directions in
  // one request.
  if (which & AUDIO__PLAY) info.play.pause = flag;
  if (which & AUDIO__RECORD) info.record.pause = flag;
  return set(fd, &info, nullptr);
}

extern "C" int audio__flush(int fd, unsigned int which) {
  // Data written is the play side and data read is the record side, so play maps to FLUSHW and
  // record to FLUSHR; both can go in one request.
  int how = 0;
  if (which & AUDIO__PLAY) how |= FLUSHW;
  if (which & AUDIO__RECORD) how |= FLUSHR;
  if (how == 0) {
    errno = EINVAL;
    return AUDIO_UNIXERROR;
  }
  return haudio_ioctl(fd, I_FLUSH, how) == 0 ? AUDIO_SUCCESS : AUDIO_UNIXERROR;
}

extern "C" int audio_drain(int fd, int interruptible) {
  for (;;) {
    if (haudio_ioctl(fd, AUDIO_DRAIN, 0) == 0) return AUDIO_SUCCESS;
    // Only EINTR gets past this line. The wait then starts again, unless the caller asked for
    // signals to end it.
    if (errno != EINTR) return AUDIO_UNIXERROR;
    if (interruptible) return AUDIO_ERR_INTERRUPTED;
  }
}

extern "C" int audio_play_eof(int fd) {
  // A write of zero bytes stands for the marker, so 0 is the success result here and the null
  // buffer has no data to supply.
  return haudio_write(fd, nullptr, 0) == 0 ? AUDIO_SUCCESS : AUDIO_UNIXERROR;
}
