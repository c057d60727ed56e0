// The exported calls: each serves a board audio descriptor on the board and
// hands every other path or descriptor, arguments and result unchanged, to
// the host audio device and the operating system.
#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>

#include "audio_internal.h"
#include "audioio.h"

namespace {

// Takes the one optional argument as a pointer for both callers. The list is passed by value, so
// the caller keeps its own and must still call va_end.
void* variadic_argument(va_list ap) { return va_arg(ap, void*); }

}  // namespace

extern "C" {

int wem_audio_init(const char* vcp_program, const char* dsp_program) {
  return tez_audio_init(vcp_program, dsp_program);
}

// The text tez anywhere in the path selects the board, so /dev/tez0 and /dev/tezctl0 go there
// while /dev/audio does not. A null path goes to the host side.
int wem_open(const char* path, int flags, int mode) {
  if (path && std::strstr(path, "tez")) return tez_open(path, flags, mode);
  return haudio_open(path, flags, mode);
}

// The descriptor number alone decides, not whether it is open. The number 0x206974FF still goes to
// tez_close, which refuses it.
int wem_close(int fd) { return WEM_IS_BOARD_FD(fd) ? tez_close(fd) : haudio_close(fd); }

int wem_ioctl(int fd, int request, ...) {
  va_list ap;
  va_start(ap, request);
  void* argument = variadic_argument(ap);
  va_end(ap);
  if (WEM_IS_BOARD_FD(fd)) return tez_ioctl(fd, request, argument);
  return haudio_ioctl(fd, request, argument);
}

// Foreign descriptors go straight to the system's fcntl here, whereas wem_ioctl hands them to the
// host audio layer.
int wem_fcntl(int fd, int command, ...) {
  va_list ap;
  va_start(ap, command);
  void* argument = variadic_argument(ap);
  va_end(ap);
  if (WEM_IS_BOARD_FD(fd)) return tez_fcntl(fd, command, argument);
  return fcntl(fd, command, argument);
}

// The host result is narrowed to int, which keeps an error of -1 as it is.
int wem_read(int fd, void* buffer, unsigned count) {
  if (WEM_IS_BOARD_FD(fd)) return tez_read(fd, buffer, count);
  return static_cast<int>(haudio_read(fd, buffer, count));
}

int wem_write(int fd, const void* buffer, unsigned count) {
  if (WEM_IS_BOARD_FD(fd)) return tez_write(fd, buffer, count);
  return static_cast<int>(haudio_write(fd, buffer, count));
}

int wem_audio_getinfo(int fd, aud_info* info) {
  return WEM_IS_BOARD_FD(fd) ? tez_audio_getinfo(fd, info) : audio_getinfo(fd, info);
}

int wem_audio_setinfo(int fd, aud_info* info) {
  return WEM_IS_BOARD_FD(fd) ? tez_audio_setinfo(fd, info) : audio_setinfo(fd, info);
}

// The header works in both directions: with AUDIO__SET in the key it is applied, and without it
// the current format is written into it.
int wem_audio__setplayhdr(int fd, Audio_hdr* header, unsigned key) {
  return WEM_IS_BOARD_FD(fd) ? tez_audio__setplayhdr(fd, header, key) : audio__setplayhdr(fd, header, key);
}

int wem_audio__setval(int fd, unsigned* value, unsigned key) {
  return WEM_IS_BOARD_FD(fd) ? tez_audio__setval(fd, value, key) : audio__setval(fd, value, key);
}

int wem_audio__setgain(int fd, double* gain, unsigned key) {
  return WEM_IS_BOARD_FD(fd) ? tez_audio__setgain(fd, gain, key) : audio__setgain(fd, gain, key);
}

int wem_audio__setpause(int fd, unsigned key) {
  return WEM_IS_BOARD_FD(fd) ? tez_audio__setpause(fd, key) : audio__setpause(fd, key);
}

int wem_audio__flush(int fd, unsigned key) {
  return WEM_IS_BOARD_FD(fd) ? tez_audio__flush(fd, key) : audio__flush(fd, key);
}

int wem_audio_drain(int fd, int flag) {
  return WEM_IS_BOARD_FD(fd) ? tez_audio_drain(fd, flag) : audio_drain(fd, flag);
}

int wem_audio_play_eof(int fd) { return WEM_IS_BOARD_FD(fd) ? tez_audio_play_eof(fd) : audio_play_eof(fd); }

}  // extern "C"
