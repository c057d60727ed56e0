/* libwemaudio: the host audio device API served on a tez board.
 *
 * A program written for the host's audio device calls wem_open, wem_read,
 * wem_write, wem_ioctl and the wem_audio_* device controls wherever it
 * called the platform's functions. A path containing "tez" opens a board
 * audio descriptor (0x20697400 record, 0x20697401 play, 0x20697402 both,
 * 0x20697403 the control device for paths containing "tezctl"); every other
 * path and descriptor passes, arguments and result unchanged, to the host
 * audio device stand-in and the operating system. C linkage.
 *
 * Results of the board side: 0 success, 4 the request had no effect, -1
 * failure (one line on stderr); read and write return byte counts.
 */
#ifndef WEMAUDIO_H
#define WEMAUDIO_H

#include "audio_device.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Board audio descriptors. */
#define WEM_AUDIO_FD_BASE 0x20697400
#define WEM_AUDIO_FD_RECORD 0x20697400
#define WEM_AUDIO_FD_PLAY 0x20697401
#define WEM_AUDIO_FD_PLAYREC 0x20697402
#define WEM_AUDIO_FD_CONTROL 0x20697403
#define WEM_IS_BOARD_FD(fd) ((((unsigned)(fd)) & ~0xFFu) == (unsigned)WEM_AUDIO_FD_BASE)

/* Board program and DSP program names (null: accept what runs, else load
 * "vscale"; DSP "dsp.exe"). Must come before the first wem_open of a board
 * path. */
int wem_audio_init(const char* vcp_program, const char* dsp_program);

int wem_open(const char* path, int flags, int mode);
int wem_close(int fd);
/* The argument is an int or a pointer, as the request wants. */
int wem_ioctl(int fd, int request, ...);
int wem_fcntl(int fd, int command, ...);
int wem_read(int fd, void* buffer, unsigned count);
int wem_write(int fd, const void* buffer, unsigned count);

int wem_audio_getinfo(int fd, aud_info* info);
int wem_audio_setinfo(int fd, aud_info* info);
int wem_audio__setplayhdr(int fd, Audio_hdr* header, unsigned key);
int wem_audio__setval(int fd, unsigned* value, unsigned key);
int wem_audio__setgain(int fd, double* gain, unsigned key);
int wem_audio__setpause(int fd, unsigned key);
int wem_audio__flush(int fd, unsigned key);
int wem_audio_drain(int fd, int flag);
int wem_audio_play_eof(int fd);

/* .au file header on any descriptor (never the board). */
int wem_audio_write_filehdr(int fd, Audio_hdr* header, char* info, unsigned info_length);
/* 0, or 1 for a wrong magic or a truncated header. */
int wem_audio_read_filehdr(int fd, Audio_hdr* header, char* info, unsigned info_size);
int wem_audio_isaudiofile(const char* path);

/* The board sides, for callers that know they hold a board descriptor. */
int tez_audio_init(const char* vcp_program, const char* dsp_program);
int tez_open(const char* path, int flags, int mode);
int tez_close(int fd);
int tez_read(int fd, void* buffer, unsigned count);
int tez_write(int fd, const void* buffer, unsigned count);
int tez_ioctl(int fd, int request, void* argument);
int tez_fcntl(int fd, int command, void* argument);
int tez_audio_getinfo(int fd, aud_info* info);
int tez_audio_setinfo(int fd, aud_info* info);
int tez_audio__setplayhdr(int fd, Audio_hdr* header, unsigned key);
int tez_audio__setval(int fd, unsigned* value, unsigned key);
int tez_audio__setgain(int fd, double* gain, unsigned key);
int tez_audio__setpause(int fd, unsigned key);
int tez_audio__flush(int fd, unsigned key);
int tez_audio_drain(int fd, int flag);
int tez_audio_play_eof(int fd);

#ifdef __cplusplus
}
#endif

#endif /* WEMAUDIO_H */
