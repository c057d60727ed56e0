/* The headers compile as C, and the records keep their layout there. */
#include "audio_device.h"
#include "tez_stropts.h"

#include <stddef.h>

int tez_audio_headers_c_check(void) {
  audio_info_t info;
  Audio_hdr hdr = {8000, 1, 1, 1, AUDIO_ENCODING_ULAW, AUDIO_ENDIAN_BIG, AUDIO_UNKNOWN_SIZE};
  aud_info* same = &info;
  AUDIO_INITINFO(same);
  (void)hdr;
  return (int)(sizeof(audio_info_t) + offsetof(audio_info_t, monitor_gain) +
               (info.play.gain == 0xFFFFFFFFu ? 1 : 0) + (FIONREAD == 0x4004667F ? 1 : 0));
}
