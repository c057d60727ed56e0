/* Audio demo library: device control of the host audio device through its
 * information record, the sample format header Audio_hdr, and the .au file
 * header helpers (audio_filehdr.h). C linkage.
 *
 * Results: AUDIO_SUCCESS (0), AUDIO_ERR_NOEFFECT (4) when the device
 * ignored or refused a value, AUDIO_UNIXERROR (-1) when a call of the
 * device failed (errno tells why, EINVAL for a key word without a
 * direction), and the AUDIO_ERR_* codes below for header problems.
 */
#ifndef TEZ_AUDIO_DEVICE_H
#define TEZ_AUDIO_DEVICE_H

#include "audioio.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sample format header: seven u32 in this order. */
typedef struct Audio_hdr {
  unsigned int sample_rate;      /* samples per second */
  unsigned int samples_per_unit; /* samples in one unit of the encoding */
  unsigned int bytes_per_unit;   /* bytes in one unit */
  unsigned int channels;         /* interleaved channels */
  unsigned int encoding;         /* AUDIO_ENCODING_* */
  unsigned int endian;           /* AUDIO_ENDIAN_BIG, the only one used */
  unsigned int data_size;        /* bytes of data, AUDIO_UNKNOWN_SIZE when not known */
} Audio_hdr;

#define AUDIO_ENDIAN_BIG 0
#define AUDIO_ENDIAN_LITTLE 1
#define AUDIO_UNKNOWN_SIZE 0xFFFFFFFFu

/* Result codes. */
#define AUDIO_SUCCESS 0
#define AUDIO_UNIXERROR (-1)
#define AUDIO_ERR_BADHDR 1      /* an Audio_hdr that makes no sense */
#define AUDIO_ERR_BADFILEHDR 2  /* a file header that is truncated or no .au header */
#define AUDIO_ERR_BADARG 3      /* a null pointer or a buffer too small */
#define AUDIO_ERR_NOEFFECT 4    /* the device ignored the request */
#define AUDIO_ERR_ENCODING 5    /* an encoding that cannot be handled */
#define AUDIO_ERR_INTERRUPTED 6 /* a drain interrupted by a signal */

/* Key word of the single-value calls. */
#define AUDIO__SET 0x80000000u
#define AUDIO__PLAY 0x00010000u
#define AUDIO__RECORD 0x00020000u
#define AUDIO__PLAYREC (AUDIO__PLAY | AUDIO__RECORD)
#define AUDIO__DIRMASK AUDIO__PLAYREC
#define AUDIO__ITEMMASK 0x000000FFu
/* Items (low 8 bits). */
#define AUDIO__NONE 0
#define AUDIO__PORT 1
#define AUDIO__SAMPLES 2
#define AUDIO__ERROR 3
#define AUDIO__EOF 4
#define AUDIO__OPEN 5
#define AUDIO__ACTIVE 6
#define AUDIO__WAITING 7
#define AUDIO__GAIN 8
#define AUDIO__MONGAIN 9
#define AUDIO__PAUSE 10
#define AUDIO__RESUME 11
#define AUDIO__BALANCE 12

/* Information record. */
int audio_getinfo(int fd, audio_info_t* info);
/* Applies every field that is not all ones; on return info holds the state
 * after the change. */
int audio_setinfo(int fd, audio_info_t* info);

/* Format of a direction as a header: get, or set with AUDIO__SET. The play
 * bit is looked at first. */
int audio__setplayhdr(int fd, Audio_hdr* header, unsigned int which);
/* One value (port, samples, error, eof, open, active, waiting, balance) of a
 * direction; a set stores the previous value in *value. */
int audio__setval(int fd, unsigned int* value, unsigned int which);
/* A gain 0.0..1.0 of a direction, or the monitor gain (AUDIO__MONGAIN
 * without a direction); a set stores the gain the device took in *gain. */
int audio__setgain(int fd, double* gain, unsigned int which);
/* AUDIO__PAUSE or AUDIO__RESUME of the directions given. */
int audio__setpause(int fd, unsigned int which);
/* Discard the queued data of the directions given. */
int audio__flush(int fd, unsigned int which);
/* Wait until everything written has been played. With interruptible
 * non-zero a signal ends the wait with AUDIO_ERR_INTERRUPTED. */
int audio_drain(int fd, int interruptible);
/* Queue an end-of-file marker behind the data written so far. */
int audio_play_eof(int fd);

/* Shorthands. */
#define audio_get_play_config(fd, h) audio__setplayhdr((fd), (h), AUDIO__PLAY)
#define audio_set_play_config(fd, h) audio__setplayhdr((fd), (h), AUDIO__SET | AUDIO__PLAY)
#define audio_get_record_config(fd, h) audio__setplayhdr((fd), (h), AUDIO__RECORD)
#define audio_set_record_config(fd, h) audio__setplayhdr((fd), (h), AUDIO__SET | AUDIO__RECORD)
#define audio_flush_play(fd) audio__flush((fd), AUDIO__PLAY)
#define audio_flush_record(fd) audio__flush((fd), AUDIO__RECORD)
#define audio_flush(fd) audio__flush((fd), AUDIO__PLAYREC)
#define audio_pause_play(fd) audio__setpause((fd), AUDIO__PLAY | AUDIO__PAUSE)
#define audio_pause_record(fd) audio__setpause((fd), AUDIO__RECORD | AUDIO__PAUSE)
#define audio_pause(fd) audio__setpause((fd), AUDIO__PLAYREC | AUDIO__PAUSE)
#define audio_resume_play(fd) audio__setpause((fd), AUDIO__PLAY | AUDIO__RESUME)
#define audio_resume_record(fd) audio__setpause((fd), AUDIO__RECORD | AUDIO__RESUME)
#define audio_resume(fd) audio__setpause((fd), AUDIO__PLAYREC | AUDIO__RESUME)
#define audio_get_play_port(fd, v) audio__setval((fd), (v), AUDIO__PLAY | AUDIO__PORT)
#define audio_set_play_port(fd, v) audio__setval((fd), (v), AUDIO__SET | AUDIO__PLAY | AUDIO__PORT)
#define audio_get_record_port(fd, v) audio__setval((fd), (v), AUDIO__RECORD | AUDIO__PORT)
#define audio_set_record_port(fd, v) \
  audio__setval((fd), (v), AUDIO__SET | AUDIO__RECORD | AUDIO__PORT)
#define audio_get_play_samples(fd, v) audio__setval((fd), (v), AUDIO__PLAY | AUDIO__SAMPLES)
#define audio_set_play_samples(fd, v) \
  audio__setval((fd), (v), AUDIO__SET | AUDIO__PLAY | AUDIO__SAMPLES)
#define audio_get_record_samples(fd, v) audio__setval((fd), (v), AUDIO__RECORD | AUDIO__SAMPLES)
#define audio_set_record_samples(fd, v) \
  audio__setval((fd), (v), AUDIO__SET | AUDIO__RECORD | AUDIO__SAMPLES)
#define audio_get_play_error(fd, v) audio__setval((fd), (v), AUDIO__PLAY | AUDIO__ERROR)
#define audio_set_play_error(fd, v) audio__setval((fd), (v), AUDIO__SET | AUDIO__PLAY | AUDIO__ERROR)
#define audio_get_record_error(fd, v) audio__setval((fd), (v), AUDIO__RECORD | AUDIO__ERROR)
#define audio_set_record_error(fd, v) \
  audio__setval((fd), (v), AUDIO__SET | AUDIO__RECORD | AUDIO__ERROR)
#define audio_get_play_eof(fd, v) audio__setval((fd), (v), AUDIO__PLAY | AUDIO__EOF)
#define audio_set_play_eof(fd, v) audio__setval((fd), (v), AUDIO__SET | AUDIO__PLAY | AUDIO__EOF)
#define audio_get_play_open(fd, v) audio__setval((fd), (v), AUDIO__PLAY | AUDIO__OPEN)
#define audio_get_record_open(fd, v) audio__setval((fd), (v), AUDIO__RECORD | AUDIO__OPEN)
#define audio_get_play_active(fd, v) audio__setval((fd), (v), AUDIO__PLAY | AUDIO__ACTIVE)
#define audio_get_record_active(fd, v) audio__setval((fd), (v), AUDIO__RECORD | AUDIO__ACTIVE)
#define audio_get_play_waiting(fd, v) audio__setval((fd), (v), AUDIO__PLAY | AUDIO__WAITING)
#define audio_set_play_waiting(fd, v) \
  audio__setval((fd), (v), AUDIO__SET | AUDIO__PLAY | AUDIO__WAITING)
#define audio_get_record_waiting(fd, v) audio__setval((fd), (v), AUDIO__RECORD | AUDIO__WAITING)
#define audio_set_record_waiting(fd, v) \
  audio__setval((fd), (v), AUDIO__SET | AUDIO__RECORD | AUDIO__WAITING)
#define audio_get_play_balance(fd, v) audio__setval((fd), (v), AUDIO__PLAY | AUDIO__BALANCE)
#define audio_set_play_balance(fd, v) \
  audio__setval((fd), (v), AUDIO__SET | AUDIO__PLAY | AUDIO__BALANCE)
#define audio_get_play_gain(fd, g) audio__setgain((fd), (g), AUDIO__PLAY | AUDIO__GAIN)
#define audio_set_play_gain(fd, g) audio__setgain((fd), (g), AUDIO__SET | AUDIO__PLAY | AUDIO__GAIN)
#define audio_get_record_gain(fd, g) audio__setgain((fd), (g), AUDIO__RECORD | AUDIO__GAIN)
#define audio_set_record_gain(fd, g) \
  audio__setgain((fd), (g), AUDIO__SET | AUDIO__RECORD | AUDIO__GAIN)
#define audio_get_monitor_gain(fd, g) audio__setgain((fd), (g), AUDIO__MONGAIN)
#define audio_set_monitor_gain(fd, g) audio__setgain((fd), (g), AUDIO__SET | AUDIO__MONGAIN)

#ifdef __cplusplus
}
#endif

#include "audio_filehdr.h"

#endif /* TEZ_AUDIO_DEVICE_H */
