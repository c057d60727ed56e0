/* .au audio file header: big-endian words magic ".snd", header size, data
 * size, encoding, sample rate, channels, then the info text padded with
 * zero bytes. The header size is 24 plus the info text, rounded up to a
 * multiple of 32 (32 without a text), so that files match those the board
 * audio library writes.
 */
#ifndef TEZ_AUDIO_FILEHDR_H
#define TEZ_AUDIO_FILEHDR_H

#include "audio_device.h"

#ifdef __cplusplus
extern "C" {
#endif

#define AUDIO_FILE_MAGIC 0x2E736E64u /* ".snd" */
#define AUDIO_FILE_FIXED_SIZE 24u    /* the six words before the info text */
#define AUDIO_FILE_HDR_ALIGN 32u

/* File encoding codes. */
#define AUDIO_FILE_ENCODING_NONE 0
#define AUDIO_FILE_ENCODING_MULAW_8 1
#define AUDIO_FILE_ENCODING_LINEAR_8 2
#define AUDIO_FILE_ENCODING_LINEAR_16 3
#define AUDIO_FILE_ENCODING_LINEAR_24 4
#define AUDIO_FILE_ENCODING_LINEAR_32 5
#define AUDIO_FILE_ENCODING_FLOAT 6
#define AUDIO_FILE_ENCODING_DOUBLE 7
#define AUDIO_FILE_ENCODING_ADPCM_G721 23
#define AUDIO_FILE_ENCODING_ADPCM_G722 24
#define AUDIO_FILE_ENCODING_ADPCM_G723_3 25
#define AUDIO_FILE_ENCODING_ADPCM_G723_5 26
#define AUDIO_FILE_ENCODING_ALAW_8 27
#define AUDIO_FILE_ENCODING_DVI 104
#define AUDIO_FILE_ENCODING_G728 728

/* Header size for an info text of info_length bytes (null info: 0). */
unsigned int audio_filehdr_size(unsigned int info_length);

/* File code for a header; an encoding outside the table is written as its
 * own number (the reader passes unknown codes through the same way). */
unsigned int audio_file_encoding(const Audio_hdr* header);

/* Build the whole header into buffer (size bytes). *length gets the header
 * size, also when the buffer is too small (AUDIO_ERR_BADARG). */
int audio_encode_filehdr(const Audio_hdr* header, const char* info, unsigned int info_length,
                         unsigned char* buffer, unsigned int size, unsigned int* length);

/* Decode the six words at the start of a file (length bytes available).
 * *header_size (may be null) gets the header size. AUDIO_ERR_BADFILEHDR for
 * fewer than 24 bytes, another magic or a header size below 24. A file code
 * outside the table sets the encoding to that number and leaves
 * samples_per_unit, bytes_per_unit and endian as they were. */
int audio_decode_filehdr(const unsigned char* bytes, unsigned int length, Audio_hdr* header,
                         unsigned int* header_size);

/* Write a header with the info text at the current position. */
int audio_write_filehdr(int fd, const Audio_hdr* header, const char* info,
                        unsigned int info_length);

/* Read a header from the current position and leave the descriptor at the
 * first sample. The info text goes to info (at most info_size - 1 bytes and
 * a terminating zero; info may be null). A header that is truncated, is no
 * .au header or claims a header size beyond the end of the file gives
 * AUDIO_ERR_BADFILEHDR. */
int audio_read_filehdr(int fd, Audio_hdr* header, char* info, unsigned int info_size);

/* Store a new data size in the header of an open, seekable .au file; the
 * file position is kept. */
int audio_rewrite_filesize(int fd, unsigned int data_size);

/* 1 when the named file starts with ".snd", else 0. */
int audio_isaudiofile(const char* path);

/* 0 when two headers describe the same format (data_size not compared),
 * 1 when they differ. */
int audio_cmp_hdr(const Audio_hdr* a, const Audio_hdr* b);

/* Conversions between bytes and seconds of a format (0 for a format with
 * no rate or no unit size). */
double audio_bytes_to_secs(const Audio_hdr* header, unsigned int bytes);
unsigned int audio_secs_to_bytes(const Audio_hdr* header, double seconds);

#ifdef __cplusplus
}
#endif

#endif /* TEZ_AUDIO_FILEHDR_H */
