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

// One run: the transmitter, the capture image (or its centred child) that
// frames are taken from, the shrunk work image, the sequence, the preview
// window and the bitstream file. Each start-up step prints why it failed
// and answers false; the caller then closes the library and ends with
// status 1.
class Sender {
 public:
  explicit Sender(BroadcastParams& params) : p_(params) {}

  bool openTransmitter();
  bool openLibrary();
  bool openCapture();
  bool fitCaptureWindow();
  bool makeWorkImage();
  bool openPreview();
  bool makeSequence();
  void openBitstreamFile();
  void sendFrames();
  // Reports the rate, writes what the sequence still holds and closes
  // everything; the program's status.
  int finish();
  int fail() {
    if (state_) xil_close(state_);
    return 1;
  }

 private:
  void compressFrame();
  void sendAvailableFrames();

  BroadcastParams& p_;
  TransmitState* ts_ = nullptr;
  XilSystemState* state_ = nullptr;
  XilImage* capture_ = nullptr;
  unsigned W_ = 0, H_ = 0, bands_ = 0;
  int sx_ = 1, sy_ = 1;  // shrink factors, never 0
  XilImage* source_ = nullptr;
  XilImage* child_ = nullptr;
  int sw_ = 0, sh_ = 0;  // the compressed picture's size
  XilImage* work_ = nullptr;
  WindowState* window_ = nullptr;
  XilCis* cis_ = nullptr;
  FILE* out_ = nullptr;
  bool writeFailed_ = false;
  // Frames of the last read that later iterations do not read again.
  int owed_ = 0;
  timeval start_{}, end_{};
};

bool Sender::openTransmitter() {
  if (!p_.transmit) return true;
  ts_ = initialize_transmit(&p_);
  return ts_ != nullptr;
}

bool Sender::openLibrary() {
  state_ = xil_open();
  if (!state_) {
    fprintf(stderr, "unable to open xil library\n");
    return false;
  }
  return true;
}

// The capture image of the device named, its input port, a video format
// the board knows and its buffering.
bool Sender::openCapture() {
  XilDevice* device = xil_device_create(state_, "KVRAtez");
  if (!device) {
    fprintf(stderr, "Unable to create a device object\n");
    return false;
  }
  if (p_.device_name) xil_device_set_value(device, "DEVICE_NAME", const_cast<char*>(p_.device_name));
  capture_ = xil_create_from_device(state_, "KVRAtez", device);
  if (!capture_) {
    fprintf(stderr, "ERROR: failed to open KVRAtez device\n");
    return false;
  }
  xil_device_destroy(device);

  xil_set_device_attribute(capture_, "PORT_V", xil_int_value(p_.input_port));
  if (device_int_attribute(capture_, "FORMAT_V") == 0) {
    fprintf(stderr, "Unknown video format, exiting.\n");
    return false;
  }
  xil_set_device_attribute(capture_, "IMAGE_SKIP", xil_int_value(p_.skip));
  xil_set_device_attribute(capture_, "MAX_BUFFERS", xil_int_value(p_.max_buffers));
  void* format = nullptr;
  xil_get_device_attribute(capture_, "FORMAT", &format);
  XilDataType type;
  xil_get_info(capture_, &W_, &H_, &bands_, &type);
  return true;
}

// The capture window within the picture, its size aligned to what the
// codec takes after the shrink; warns when a frame may need more packets
// than a frame may have.
bool Sender::fitCaptureWindow() {
  if (p_.width == -1) p_.width = static_cast<int>(W_);
  if (p_.height == -1) p_.height = static_cast<int>(H_);
  if (p_.width > static_cast<int>(W_) || p_.height > static_cast<int>(H_) || p_.width < 1 || p_.height < 1) {
    fprintf(stderr, "ERROR: Maximum width & height are %d & %d\n", W_, H_);
    return false;
  }
  sx_ = p_.shrink_x ? p_.shrink_x : 1;
  sy_ = p_.shrink_y ? p_.shrink_y : 1;
  p_.shrink_x = sx_;
  p_.shrink_y = sy_;

  if (p_.transmit && p_.width * p_.height / (sx_ * sy_ * 4) > kCellBMaxFrame)
    printf(" Warning: Max number of packets can be exceeded \n"
           "   given this size frame. No packets will be trans-\n"
           "   mitted on any frame in which the maximum number \n"
           "   of packets is exceeded.\n\n"
           "   You can increase -s or reduce -w or -h\n");

  if (p_.codec == CODEC_CELLB) {
    if (round_half(static_cast<double>(p_.width) / sx_) % 4) {
      p_.width = (p_.width / sx_) / 4 * 4 * sx_;
      printf("capture width adjusted to %d\n", p_.width);
    }
    if (round_half(static_cast<double>(p_.height) / sy_) % 4) {
      p_.height = (p_.height / sy_) / 4 * 4 * sy_;
      printf("capture height adjusted to %d\n", p_.height);
    }
  } else if (p_.codec == CODEC_UYVY) {
    if (round_half(static_cast<double>(p_.width) / sx_) % 2) {
      p_.width = (p_.width / sx_) / 2 * 2 * sx_;
      printf("capture width adjusted to %d\n", p_.width);
    }
  }
  if (p_.width < 1 || p_.height < 1) {
    fprintf(stderr, "ERROR: capture window too small for -s %d\n", sx_);
    return false;
  }
  return true;
}

// The source: the capture image, or a child of it centred in the picture
// when the capture window is smaller; and the work image it is shrunk into.
bool Sender::makeWorkImage() {
  source_ = capture_;
  if (p_.width < static_cast<int>(W_) || p_.height < static_cast<int>(H_)) {
    child_ = xil_create_child(capture_, (W_ - static_cast<unsigned>(p_.width)) / 2,
                              (H_ - static_cast<unsigned>(p_.height)) / 2, static_cast<unsigned>(p_.width),
                              static_cast<unsigned>(p_.height), 0, bands_);
    if (!child_) {
      fprintf(stderr, "ERROR: failed to open child image on KVRAtez\n");
      return false;
    }
    source_ = child_;
  }
  sw_ = round_half(static_cast<double>(xil_get_width(source_)) / sx_);
  sh_ = round_half(static_cast<double>(xil_get_height(source_)) / sy_);
  work_ = xil_create(state_, static_cast<unsigned>(sw_), static_cast<unsigned>(sh_), bands_, XIL_BYTE);
  if (!work_) {
    fprintf(stderr, "ERROR: failed to create the work image\n");
    return false;
  }
  return true;
}

bool Sender::openPreview() {
  if (!p_.preview) return true;
  window_ = initialize_window(&p_, state_);
  if (!window_) {
    fprintf(stderr, "ERROR: Unable to create window. ");
    return false;
  }
  return true;
}

// A sequence of the codec that keeps one frame; CellB and JPEG frames
// stand alone (no history), JPEG is interleaved 4:1:1.
bool Sender::makeSequence() {
  cis_ = xil_cis_create(state_, p_.codec_name);
  if (!cis_) {
    fprintf(stderr, "ERROR: failed to create the compressed image sequence\n");
    return false;
  }
  xil_cis_set_keep_frames(cis_, 1);
  xil_cis_set_max_frames(cis_, 1);
  if (p_.codec == CODEC_CELLB || p_.codec == CODEC_JPEG)
    xil_cis_set_attribute(cis_, "IGNORE_HISTORY", xil_int_value(1));
  if (p_.codec == CODEC_JPEG) xil_cis_set_attribute(cis_, "ENCODE_411_INTERLEAVED", xil_int_value(1));
  return true;
}

// No message when the file cannot be opened: nothing is written then.
void Sender::openBitstreamFile() { out_ = p_.bitstream_file ? fopen(p_.bitstream_file, "w") : nullptr; }

// Shrinks the source into the work image and compresses it; the work
// image is tossed after the sync, as the board's handler still gets the
// capture-scale-compress chain whole.
void Sender::compressFrame() {
  xil_scale(source_, work_, "nearest", 1.0f / static_cast<float>(sx_), 1.0f / static_cast<float>(sy_));
  xil_compress(work_, cis_);
  xil_cis_sync(cis_);
  xil_toss(work_);
}

// The frames the sequence has: unless an earlier read still owes them,
// written to the file and sent; then one of them shown in the preview (the
// read is undone first, so that it decodes what was sent).
void Sender::sendAvailableFrames() {
  if (!xil_cis_has_frame(cis_)) return;
  int nframes = 0;
  bool read = false;
  if (owed_ == 0) {
    int nbytes = 0;
    void* bits = xil_cis_get_bits_ptr(cis_, &nbytes, &nframes);
    if (bits) {
      read = true;
      if (out_ && !writeAll(out_, bits, nbytes)) writeFailed_ = true;
      if (ts_) transmit_data(static_cast<unsigned char*>(bits), nbytes, sw_, sh_, ts_, &p_);
      owed_ = nframes > 0 ? nframes : 1;
    }
  }
  if (window_) {
    if (read) xil_cis_seek(cis_, -nframes, 1);
    display(window_, cis_);
  }
}

// The frame loop: the clock starts after the first compression, so the
// report leaves that frame out.
void Sender::sendFrames() {
  gettimeofday(&start_, nullptr);
  for (int n = 0; n < p_.frames; ++n) {
    if (window_) check_events(window_);
    compressFrame();
    if (n == 0) gettimeofday(&start_, nullptr);
    sendAvailableFrames();
    if (owed_ > 0) --owed_;
  }
  gettimeofday(&end_, nullptr);
}

int Sender::finish() {
  print_frame_rate(p_.frames - 1, start_, end_);
  if (out_) {
    xil_cis_flush(cis_);
    while (xil_cis_has_frame(cis_)) {
      int nbytes = 0, nframes = 0;
      void* bits = xil_cis_get_bits_ptr(cis_, &nbytes, &nframes);
      if (!bits) break;
      if (!writeAll(out_, bits, nbytes)) writeFailed_ = true;
    }
    if (fclose(out_) != 0) writeFailed_ = true;
    if (writeFailed_) fprintf(stderr, "ERROR: writing the bitstream file %s failed\n", p_.bitstream_file);
  }
  close_transmit(ts_);
  if (window_) close_window(window_);
  xil_destroy(work_);
  if (child_) xil_destroy(child_);
  xil_destroy(capture_);
  xil_cis_destroy(cis_);
  xil_close(state_);
  return writeFailed_ ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  program = argv[0];
  BroadcastParams params;
  initialize_parameters(argc, argv, &params);
  Sender sender(params);
  if (!sender.openTransmitter()) return 1;
  if (!sender.openLibrary() || !sender.openCapture() || !sender.fitCaptureWindow() || !sender.makeWorkImage() ||
      !sender.openPreview() || !sender.makeSequence())
    return sender.fail();
  sender.openBitstreamFile();
  sender.sendFrames();
  return sender.finish();
}
