// video_sender: captures live video from the board through the imaging
// library, shrinks and compresses each picture (CellB, JPEG or UYVY) and
// broadcasts the frames with the examples' broadcast protocol; optionally
// writes the bitstream to a file and shows a preview of what it sends.
#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "broadcast.h"
#include "example_support.h"
#include "example_window.h"

namespace {

const char* const kCodecNames[] = {"Jpeg", "CellB", "UYVY"};
constexpr int kCellBMaxFrame = 18144;  // every cell coded, against 16 packets

const char* program = "video_sender";

[[noreturn]] void usage(const char* bad = nullptr) {
  if (bad) fprintf(stderr, "ERROR: bad parameter [%s]\n", bad);
  fprintf(stderr,
          "Usage: %s [options]\n\n"
          "  Legal Options:                                        Default\n"
          "    -C <name>   Compression type                        CellB\n"
          "                [ CellB | Jpeg | UYVY ]\n"
          "    -H <host>   destination hostname                    local subnet\n"
          "    -c <n>      broadcast channel [0-9]                 0\n"
          "    -F <file>   file of destination hostnames           none\n"
          "    -D <name>   name of quilby device                   /dev/tez0\n"
          "    -I <n>      select input channel                    1\n"
          "    -P <n>      delay x ms per transmit                 0\n"
          "    -d <file>   save bitstream in file                  NULL\n"
          "    -f <n>      frames to broadcast                     18000\n"
          "    -i <n>      frames to skip between capture          0\n"
          "    -m <n>      maximum frames to buffer                2\n"
          "    -s <n>      shrink factor                           2\n"
          "    -w <n>      width of capture window                 NTSC:640,PAL:768\n"
          "    -h <n>      height of capture window                NTSC:480,PAL:576\n"
          "    -x <n>      x coord of display window               (random)\n"
          "    -y <n>      y coord of display window               (random)\n"
          "\n"
          "  Legal Switches:\n"
          "    -p          disable preview\n"
          "    -b          enable display of partial CellB frames by receiver\n"
          "    -t          disable transmission\n"
          "    -E          exit on first error\n"
          "    -v          print verbose messages\n",
          program);
  exit(1);
}

int number(const char* word, int min = -2147483647 - 1) {
  int v;
  if (!parse_int(word, &v) || v < min) usage(word);
  return v;
}

void addDestination(BroadcastParams* p, const char* entry) {
  if (p->ndestinations >= kMaxDestinations || strlen(entry) > kMaxDestinationName) usage(entry);
  strcpy(p->destinations[p->ndestinations++], entry);
}

// The words of the -F file after the -H entries, up to the list's size.
void readDestinationFile(BroadcastParams* p, const char* name) {
  FILE* f = fopen(name, "r");
  if (!f) {
    fprintf(stderr, "Error in file open '%s'\n", name);
    exit(1);
  }
  char word[kMaxDestinationName + 1];
  int n = 0, c;
  while (p->ndestinations < kMaxDestinations) {
    c = fgetc(f);
    if (c == EOF || isspace(c)) {
      if (n > 0) {
        word[n] = 0;
        strcpy(p->destinations[p->ndestinations++], word);
        n = 0;
      }
      if (c == EOF) break;
      continue;
    }
    if (n == kMaxDestinationName) {
      word[n] = 0;
      fclose(f);
      usage(word);
    }
    word[n++] = static_cast<char>(c);
  }
  fclose(f);
}

void initialize_parameters(int argc, char** argv, BroadcastParams* p) {
  memset(p, 0, sizeof *p);
  p->codec_name = "CellB";
  p->codec = CODEC_CELLB;
  p->x = p->y = -1;
  p->width = p->height = -1;
  p->shrink_x = p->shrink_y = 2;
  p->frames = 18000;
  p->preview = 1;
  p->input_port = 1;
  p->max_buffers = 2;
  p->transmit = 1;
  const char* file = nullptr;
  int c;
  opterr = 0;
  while ((c = getopt(argc, argv, "C:k:s:H:F:D:I:P:c:d:f:i:m:w:h:x:y:pbtEv")) != -1) {
    switch (c) {
      case 'C': {
        bool found = false;
        for (int i = 0; i < 3 && !found; ++i) {
          if (!strcasecmp(optarg, kCodecNames[i])) {
            p->codec = i;
            p->codec_name = kCodecNames[i];
            found = true;
          }
        }
        if (!found) usage(optarg);
        break;
      }
      case 'k': break;
      case 's': p->shrink_x = p->shrink_y = number(optarg, 0); break;
      case 'H': addDestination(p, optarg); break;
      case 'F': file = optarg; break;
      case 'D': p->device_name = optarg; break;
      case 'I': p->input_port = number(optarg); break;
      case 'P': p->packet_delay = number(optarg, 0); break;
      case 'c': p->channel = number(optarg); break;
      case 'd': p->bitstream_file = optarg; break;
      case 'f': p->frames = number(optarg); break;
      case 'i': p->skip = number(optarg, 0); break;
      case 'm': p->max_buffers = number(optarg, 0); break;
      case 'w': p->width = number(optarg, -1); break;
      case 'h': p->height = number(optarg, -1); break;
      case 'x': p->x = number(optarg); break;
      case 'y': p->y = number(optarg); break;
      case 'p': p->preview = 0; break;
      case 'b': p->cell_boundary = 1; break;
      case 't': p->transmit = 0; break;
      case 'E': p->exit_on_error = 1; break;
      case 'v': verbose = 1; break;
      default: usage();
    }
  }
  if (optind < argc) usage(argv[optind]);
  snprintf(p->title, sizeof p->title, "Video Broadcast: %.5s", p->codec_name);
  if (p->cell_boundary && p->codec != CODEC_CELLB) {
    printf("-b option only valid for CellB\n");
    p->cell_boundary = 0;
  }
  if (file) readDestinationFile(p, file);
}

bool writeAll(FILE* f, const void* data, int n) {
  return n <= 0 || fwrite(data, 1, static_cast<size_t>(n), f) == static_cast<size_t>(n);
}

}  // namespace

int main(int argc, char** argv) {
  program = argv[0];
  BroadcastParams params;
  initialize_parameters(argc, argv, &params);

  TransmitState* ts = nullptr;
  if (params.transmit) {
    ts = initialize_transmit(&params);
    if (!ts) return 1;
  }

  XilSystemState* state = xil_open();
  if (!state) {
    fprintf(stderr, "unable to open xil library\n");
    return 1;
  }
  XilDevice* device = xil_device_create(state, "KVRAtez");
  if (!device) {
    fprintf(stderr, "Unable to create a device object\n");
    xil_close(state);
    return 1;
  }
  if (params.device_name)
    xil_device_set_value(device, "DEVICE_NAME", const_cast<char*>(params.device_name));
  XilImage* capture = xil_create_from_device(state, "KVRAtez", device);
  if (!capture) {
    fprintf(stderr, "ERROR: failed to open KVRAtez device\n");
    xil_close(state);
    return 1;
  }
  xil_device_destroy(device);

  xil_set_device_attribute(capture, "PORT_V", xil_int_value(params.input_port));
  if (device_int_attribute(capture, "FORMAT_V") == 0) {
    fprintf(stderr, "Unknown video format, exiting.\n");
    xil_close(state);
    return 1;
  }
  xil_set_device_attribute(capture, "IMAGE_SKIP", xil_int_value(params.skip));
  xil_set_device_attribute(capture, "MAX_BUFFERS", xil_int_value(params.max_buffers));
  void* format = nullptr;
  xil_get_device_attribute(capture, "FORMAT", &format);

  unsigned W, H, bands;
  XilDataType type;
  xil_get_info(capture, &W, &H, &bands, &type);
  if (params.width == -1) params.width = static_cast<int>(W);
  if (params.height == -1) params.height = static_cast<int>(H);
  if (params.width > static_cast<int>(W) || params.height > static_cast<int>(H) ||
      params.width < 1 || params.height < 1) {
    fprintf(stderr, "ERROR: Maximum width & height are %d & %d\n", W, H);
    xil_close(state);
    return 1;
  }
  const int sx = params.shrink_x ? params.shrink_x : 1;
  const int sy = params.shrink_y ? params.shrink_y : 1;
  params.shrink_x = sx;
  params.shrink_y = sy;

  if (params.transmit && params.width * params.height / (sx * sy * 4) > kCellBMaxFrame)
    printf(" Warning: Max number of packets can be exceeded \n"
           "   given this size frame. No packets will be trans-\n"
           "   mitted on any frame in which the maximum number \n"
           "   of packets is exceeded.\n\n"
           "   You can increase -s or reduce -w or -h\n");

  if (params.codec == CODEC_CELLB) {
    if (round_half(static_cast<double>(params.width) / sx) % 4) {
      params.width = (params.width / sx) / 4 * 4 * sx;
      printf("capture width adjusted to %d\n", params.width);
    }
    if (round_half(static_cast<double>(params.height) / sy) % 4) {
      params.height = (params.height / sy) / 4 * 4 * sy;
      printf("capture height adjusted to %d\n", params.height);
    }
  } else if (params.codec == CODEC_UYVY) {
    if (round_half(static_cast<double>(params.width) / sx) % 2) {
      params.width = (params.width / sx) / 2 * 2 * sx;
      printf("capture width adjusted to %d\n", params.width);
    }
  }
  if (params.width < 1 || params.height < 1) {
    fprintf(stderr, "ERROR: capture window too small for -s %d\n", sx);
    xil_close(state);
    return 1;
  }

  XilImage* source = capture;
  XilImage* child = nullptr;
  if (params.width < static_cast<int>(W) || params.height < static_cast<int>(H)) {
    child = xil_create_child(capture, (W - static_cast<unsigned>(params.width)) / 2,
                             (H - static_cast<unsigned>(params.height)) / 2,
                             static_cast<unsigned>(params.width),
                             static_cast<unsigned>(params.height), 0, bands);
    if (!child) {
      fprintf(stderr, "ERROR: failed to open child image on KVRAtez\n");
      xil_close(state);
      return 1;
    }
    source = child;
  }
  const int sw = round_half(static_cast<double>(xil_get_width(source)) / sx);
  const int sh = round_half(static_cast<double>(xil_get_height(source)) / sy);
  XilImage* work = xil_create(state, static_cast<unsigned>(sw), static_cast<unsigned>(sh), bands,
                              XIL_BYTE);
  if (!work) {
    fprintf(stderr, "ERROR: failed to create the work image\n");
    xil_close(state);
    return 1;
  }

  WindowState* window = nullptr;
  if (params.preview) {
    window = initialize_window(&params, state);
    if (!window) {
      fprintf(stderr, "ERROR: Unable to create window. ");
      xil_close(state);
      return 1;
    }
  }

  XilCis* cis = xil_cis_create(state, params.codec_name);
  if (!cis) {
    fprintf(stderr, "ERROR: failed to create the compressed image sequence\n");
    xil_close(state);
    return 1;
  }
  xil_cis_set_keep_frames(cis, 1);
  xil_cis_set_max_frames(cis, 1);
  if (params.codec == CODEC_CELLB || params.codec == CODEC_JPEG)
    xil_cis_set_attribute(cis, "IGNORE_HISTORY", xil_int_value(1));
  if (params.codec == CODEC_JPEG)
    xil_cis_set_attribute(cis, "ENCODE_411_INTERLEAVED", xil_int_value(1));

  FILE* out = params.bitstream_file ? fopen(params.bitstream_file, "w") : nullptr;
  bool write_failed = false;

  timeval start, end;
  gettimeofday(&start, nullptr);
  int owed = 0;
  for (int n = 0; n < params.frames; ++n) {
    if (window) check_events(window);
    xil_scale(source, work, "nearest", 1.0f / static_cast<float>(sx), 1.0f / static_cast<float>(sy));
    xil_compress(work, cis);
    xil_cis_sync(cis);
    xil_toss(work);
    if (n == 0) gettimeofday(&start, nullptr);
    if (xil_cis_has_frame(cis)) {
      int nframes = 0;
      bool read = false;
      if (owed == 0) {
        int nbytes = 0;
        void* bits = xil_cis_get_bits_ptr(cis, &nbytes, &nframes);
        if (bits) {
          read = true;
          if (out && !writeAll(out, bits, nbytes)) write_failed = true;
          if (ts) transmit_data(static_cast<unsigned char*>(bits), nbytes, sw, sh, ts, &params);
          owed = nframes > 0 ? nframes : 1;
        }
      }
      if (window) {
        if (read) xil_cis_seek(cis, -nframes, 1);
        display(window, cis);
      }
    }
    if (owed > 0) --owed;
  }
  gettimeofday(&end, nullptr);
  print_frame_rate(params.frames - 1, start, end);

  if (out) {
    xil_cis_flush(cis);
    while (xil_cis_has_frame(cis)) {
      int nbytes = 0, nframes = 0;
      void* bits = xil_cis_get_bits_ptr(cis, &nbytes, &nframes);
      if (!bits) break;
      if (!writeAll(out, bits, nbytes)) write_failed = true;
    }
    if (fclose(out) != 0) write_failed = true;
    if (write_failed) fprintf(stderr, "ERROR: writing the bitstream file %s failed\n", params.bitstream_file);
  }
  close_transmit(ts);
  if (window) close_window(window);
  xil_destroy(work);
  if (child) xil_destroy(child);
  xil_destroy(capture);
  xil_cis_destroy(cis);
  xil_close(state);
  return write_failed ? 1 : 0;
}
