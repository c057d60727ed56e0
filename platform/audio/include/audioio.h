/* Host audio device: the information record, its ioctls and the device of
 * ours that stands in for the host's own audio device.
 *
 * The device nodes "/dev/audio" (data) and "/dev/audioctl" (control) are
 * served by the haudio_* calls below; any other path or descriptor passes to
 * the operating system unchanged. The device lives in a directory given by
 * the setting TEZ_HOST_AUDIO_DIR (default /tmp/tez-<uid>/audio), so that
 * separate opens, also of separate processes, see one device:
 *   state       the information record and the queue bookkeeping
 *   play.raw    every byte the device accepted for play, appended in order
 *   record.raw  optional: the record source, read from its start at every
 *               record open and repeated at its end; without it the device
 *               records a 1 kHz tone at half level in the record format
 *   play.lock, record.lock   held while a direction is open (exclusive)
 * Time: the device plays and records at its sample rate times the setting
 * TEZ_TIME_SCALE (default 1, read at the first use), like the simulated board.
 *
 * Linear samples are big-endian, as in .au files, so a file's data can be
 * written to the device as it is.
 *
 * Request values: ours, in a range no Linux driver uses; they are served only
 * by haudio_ioctl() and never reach the Linux ioctl(). The STREAMS requests of
 * tez_stropts.h (I_FLUSH, I_SETSIG, FIONREAD, I_NREAD) work on the device's
 * descriptors through haudio_ioctl() and through str_ioctl().
 */
#ifndef TEZ_AUDIOIO_H
#define TEZ_AUDIOIO_H

#include <stddef.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One direction of the information record: 56 bytes. */
typedef struct audio_prinfo {
  unsigned int sample_rate; /* samples per second */
  unsigned int channels;    /* 1 or 2 */
  unsigned int precision;   /* bits per sample */
  unsigned int encoding;    /* AUDIO_ENCODING_* */
  unsigned int gain;        /* AUDIO_MIN_GAIN..AUDIO_MAX_GAIN */
  unsigned int port;        /* selected port(s) */
  unsigned int avail_ports; /* ports the direction has (read only) */
  unsigned int _xxx[2];     /* reserved */
  unsigned int buffer_size; /* bytes per transfer asked for */
  unsigned int samples;     /* sample frames played or recorded */
  unsigned int eof;         /* end-of-file markers played */
  unsigned char pause;      /* 1 while paused */
  unsigned char error;      /* 1 after an underflow (play) or overflow (record) */
  unsigned char waiting;    /* kept for the program */
  unsigned char balance;    /* AUDIO_LEFT_BALANCE..AUDIO_RIGHT_BALANCE */
  unsigned short minordev;  /* read only */
  unsigned char open;       /* 1 while a descriptor holds the direction (read only) */
  unsigned char active;     /* 1 while data flows (read only) */
} audio_prinfo_t;

/* The information record: 132 bytes. */
typedef struct audio_info {
  audio_prinfo_t play;
  audio_prinfo_t record;
  unsigned int monitor_gain;
  unsigned char output_muted;
  unsigned char _xxx[3];
  unsigned int _yyy[3];
} audio_info_t;

#ifdef __cplusplus
static_assert(sizeof(audio_prinfo_t) == 56, "direction record is 56 bytes");
static_assert(sizeof(audio_info_t) == 132, "information record is 132 bytes");
#else
_Static_assert(sizeof(audio_prinfo_t) == 56, "direction record is 56 bytes");
_Static_assert(sizeof(audio_info_t) == 132, "information record is 132 bytes");
#endif

/* The audio library's names for the same records. A library that defines
 * them itself defines TEZ_NO_AUD_INFO_NAMES before including this header. */
#ifndef TEZ_NO_AUD_INFO_NAMES
typedef audio_prinfo_t aud_dir_info;
typedef audio_info_t aud_info;
#endif

/* Fill a record with all-ones bytes: every field then means "leave as it
 * is" to AUDIO_SETINFO. */
#define AUDIO_INITINFO(i) memset((void*)(i), 0xFF, sizeof(audio_info_t))

/* Device description (AUDIO_GETDEV). */
typedef struct audio_device {
  char name[16];
  char version[16];
  char config[16];
} audio_device_t;

/* Encodings: the codes of the information record and of Audio_hdr. */
#define AUDIO_ENCODING_NONE 0
#define AUDIO_ENCODING_ULAW 1
#define AUDIO_ENCODING_ALAW 2
#define AUDIO_ENCODING_LINEAR 3
#define AUDIO_ENCODING_FLOAT 6
#define AUDIO_ENCODING_G721 101
#define AUDIO_ENCODING_G722 102
#define AUDIO_ENCODING_G723 103
#define AUDIO_ENCODING_DVI 104
#define AUDIO_ENCODING_G728 728

/* Gains and balance. */
#define AUDIO_MIN_GAIN 0
#define AUDIO_MID_GAIN 128
#define AUDIO_MAX_GAIN 255
#define AUDIO_LEFT_BALANCE 0
#define AUDIO_MID_BALANCE 32
#define AUDIO_RIGHT_BALANCE 64

/* Play ports (bit mask). */
#define AUDIO_SPEAKER 0x01
#define AUDIO_HEADPHONE 0x02
#define AUDIO_LINE_OUT 0x04
/* Record ports (one at a time). */
#define AUDIO_MICROPHONE 0x01
#define AUDIO_LINE_IN 0x02

/* Requests (values of ours, see above). */
#define TEZ_AUDIO_IOC_BASE 0x7A410000
#define AUDIO_GETINFO (TEZ_AUDIO_IOC_BASE | 0x01) /* audio_info_t* out */
#define AUDIO_SETINFO (TEZ_AUDIO_IOC_BASE | 0x02) /* audio_info_t* in; out: the state before */
#define AUDIO_DRAIN (TEZ_AUDIO_IOC_BASE | 0x03)   /* wait until the play queue is empty */
#define AUDIO_GETDEV (TEZ_AUDIO_IOC_BASE | 0x04)  /* audio_device_t* out */

/* Device calls. Paths and descriptors that are not the audio device's pass
 * to the operating system (haudio_ioctl hands STREAMS requests to
 * str_ioctl, which translates them for real descriptors). */
int haudio_open(const char* path, int flags, ...);
int haudio_close(int fd);
ssize_t haudio_read(int fd, void* buffer, size_t count);
ssize_t haudio_write(int fd, const void* buffer, size_t count);
int haudio_ioctl(int fd, int request, ...);
/* stat() that reports the device nodes as character devices. */
int haudio_stat(const char* path, struct stat* st);

/* 1 when fd is an open descriptor of the audio device (data or control). */
int haudio_isdevice(int fd);
/* 1 for "/dev/audio", "/dev/audioctl" and their names in the device
 * directory. */
int haudio_isdevicepath(const char* path);
/* The device directory now in effect (created on demand); a static buffer. */
const char* haudio_dir(void);

/* The device's own record signal for a format, from the byte offset of the
 * record stream on: what a read returns when there is no record.raw. Returns
 * the bytes written (count, or 0 for a format the device does not record). */
size_t haudio_generate(const audio_prinfo_t* format, unsigned long long offset, void* buffer,
                       size_t count);

/* Bytes of play data the device holds at most; a write beyond blocks or
 * (non-blocking) takes only what fits. */
#define HAUDIO_PLAY_QUEUE_BYTES (256 * 1024)
/* Bytes of recorded data the device keeps for the reader; older data is
 * dropped and the record error flag raised. */
#define HAUDIO_RECORD_QUEUE_BYTES (256 * 1024)

#ifdef __cplusplus
}
#endif

#endif /* TEZ_AUDIOIO_H */
