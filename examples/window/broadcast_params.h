// The parameter record of the broadcast programs (video_sender and the
// receivers), read by the examples' window routines as well.
#pragma once

enum {
  kMaxDestinations = 32,     // destination entries of the sender
  kMaxDestinationName = 63,  // characters of one entry
  kMaxTitle = 64
};

// Codec codes of the broadcast programs; only the receivers take H.261.
enum BroadcastCodec { CODEC_JPEG = 0, CODEC_CELLB = 1, CODEC_UYVY = 2, CODEC_H261 = 3 };

struct BroadcastParams {
  char destinations[kMaxDestinations][kMaxDestinationName + 1];
  int ndestinations;
  const char* codec_name;  // "CellB", "Jpeg", "UYVY", "H261"
  int codec;               // BroadcastCodec
  int x, y;                // window position; negative: not given
  int width, height;       // capture (sender) or start picture size; -1: full
  int shrink_x, shrink_y;
  int channel;
  int frames;
  int preview;
  int input_port;
  const char* device_name;  // null: the handler's default
  char title[kMaxTitle];
  int skip;
  int max_buffers;
  const char* bitstream_file;
  int cell_boundary;
  int transmit;
  int packet_delay;  // milliseconds after every datagram
  int exit_on_error;
};

// Set by -v.
extern int verbose;
