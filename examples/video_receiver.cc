// video_receiver and video_receiver_h261: receive the examples' broadcast on
// one channel, reassemble the frames, decompress them with the imaging
// library and show them in a window, until the given number of frames has
// been shown or the window is closed. Built twice: with H261_RECEIVER the
// program also takes H.261 frames.
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "broadcast.h"
#include "example_support.h"
#include "example_window.h"
#ifdef H261_RECEIVER
#include "H261Blank.h"
#endif

namespace {

#ifdef H261_RECEIVER
// The position in this table is what -C stores as the codec and what is later compared with the
// CODEC_ constants, so the order must match their values and kCodecCount must match the length.
const char* const kCodecNames[] = {"Jpeg", "CellB", "UYVY", "H261"};
constexpr int kCodecCount = 4;
constexpr const char* kChoices = "[ CellB | Jpeg | UYVY | H261]";
#else
const char* const kCodecNames[] = {"Jpeg", "CellB", "UYVY"};
constexpr int kCodecCount = 3;
constexpr const char* kChoices = "[ CellB | Jpeg | UYVY ]";
#endif

// The imaging library or the window cannot be had.
constexpr int kNoDisplayStatus = -1;

// Replaced by argv[0] at the start of main, before option parsing can reach usage().
const char* program = "video_receiver";

// Exits with status 1 and does not return, which lets number() use its value without a further
// check.
[[noreturn]] void usage(const char* bad = nullptr) {
  if (bad) fprintf(stderr, "ERROR: bad parameter [%s]\n", bad);
  fprintf(stderr,
          "Usage: %s [options]\n\n"
          "  Legal Options:                                        Default\n"
          "    -C <name>   Compression type                        CellB\n"
          "                %s\n"
          "    -c <n>      receive channel [0-9]                   0\n"
          "    -f <n>      frames to receive                       18000\n"
          "    -x <n>      x coord of display window               (random)\n"
          "    -y <n>      y coord of display window               (random)\n"
          "    -b          enable display of partial CellB frames\n"
          "    -E          exit on first error\n"
          "    -v          print verbose messages\n",
          program, kChoices);
  exit(1);
}

int number(const char* word) {
  int v;
  if (!parse_int(word, &v)) usage(word);
  return v;
}

// Fills in the defaults first, then lets the options override them. The memset leaves the channel
// at 0 and the flags off, so only nonzero defaults are set by hand.
void initialize_parameters(int argc, char** argv, BroadcastParams* p) {
  memset(p, 0, sizeof *p);
  p->codec_name = "CellB";
  p->codec = CODEC_CELLB;
  p->frames = 18000;
  p->x = p->y = -1;
  p->width = 320;
  p->height = 240;
  p->shrink_x = p->shrink_y = 1;
  p->preview = 1;
  int c;
  // Silences getopt's own messages. An unknown option or a missing argument then lands in the
  // default case, which prints the usage text instead.
  opterr = 0;
  while ((c = getopt(argc, argv, "C:c:f:x:y:bEv")) != -1) {
    switch (c) {
      case 'C': {
        bool found = false;
        for (int i = 0; i < kCodecCount && !found; ++i) {
          // The match ignores case but needs the whole name: "-C jpeg" matches entry 0 and stores
          // the table's spelling "Jpeg", while "-C jpg" ends in usage().
          if (!strcasecmp(optarg, kCodecNames[i])) {
            p->codec = i;
            p->codec_name = kCodecNames[i];
            found = true;
          }
        }
        if (!found) usage(optarg);
        break;
      }
      case 'c': p->channel = number(optarg); break;
      case 'f': p->frames = number(optarg); break;
      case 'x': p->x = number(optarg); break;
      case 'y': p->y = number(optarg); break;
      case 'b': p->cell_boundary = 1; break;
      case 'E': p->exit_on_error = 1; break;
      case 'v': verbose = 1; break;
      default: usage();
    }
  }
  // getopt stops at the first word that is not an option or moves such words to the end. Either
  // way a stray word is left at optind and rejected.
  if (optind < argc) usage(argv[optind]);
  snprintf(p->title, sizeof p->title, "Video Conference: %.5s", p->codec_name);
  // Checked after the loop because -b may come before -C on the command line. The option is
  // dropped with a message and the program carries on.
  if (p->cell_boundary && p->codec != CODEC_CELLB) {
    printf("-b option only valid for CellB\n");
    p->cell_boundary = 0;
  }
}

// The sequence the frames go into, and how a new picture size reaches it.
class Decoder : public ReceiveActions {
 public:
  // Keeps a reference to the parameters, so they must outlive the decoder. The window comes later
  // through attach(), which has to happen before resize() or frame() runs, since both use it.
  Decoder(const BroadcastParams& params, XilSystemState* state, XilCis* cis)
      : params_(params), state_(state), cis_(cis) {}
  void attach(WindowState* window) { window_ = window; }

  int maxFrames() const { return params_.codec == CODEC_H261 ? 4 : 1; }

  // Sets the picture size on the sequence for CellB and UYVY only. For the other codecs this does
  // nothing, and prime() supplies a first picture instead.
  void setSize(int width, int height) {
    if (params_.codec == CODEC_CELLB || params_.codec == CODEC_UYVY) {
      xil_cis_set_attribute(cis_, "WIDTH", xil_int_value(width));
      xil_cis_set_attribute(cis_, "HEIGHT", xil_int_value(height));
    }
  }

  // A decoder that needs a first picture of the size gets one.
  void prime(int width, int height) {
    // Compresses a new image into the sequence and decompresses it straight back, so the sequence
    // has seen a picture of this size. The sync makes the library finish its deferred work before
    // the image is destroyed.
    if (params_.codec == CODEC_JPEG) {
      XilImage* im = xil_create(state_, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                3, XIL_BYTE);
      if (!im) return;
      xil_compress(im, cis_);
      xil_decompress(cis_, im);
      xil_sync(im);
      xil_destroy(im);
    }
#ifdef H261_RECEIVER
    if (params_.codec == CODEC_H261) {
      size_t n = 0;
      // Only a width of 352 selects the first kind of blank picture; any other width gets the
      // second.
      const unsigned char* blank = h261_blank_picture(width == 352, &n);
      xil_cis_put_bits(cis_, static_cast<int>(n), 0, const_cast<unsigned char*>(blank));
    }
#endif
  }

  // The reset comes before the new size and the priming picture, because it would otherwise
  // discard that picture. The frame limit is set again last.
  void resize(int width, int height) override {
#ifdef H261_RECEIVER
    if (verbose) printf("resizing video %dx%d\n", width, height);
#endif
    ::resize(window_, width, height);
    xil_cis_reset(cis_);
    setSize(width, height);
    prime(width, height);
    xil_cis_set_max_frames(cis_, maxFrames());
  }

  void frame(unsigned char* bits, int length, bool complete) override {
    // An empty frame is ignored and leaves the display as it was.
    if (length <= 0) return;
#ifdef H261_RECEIVER
    if (complete) {
      xil_cis_put_bits(cis_, length, 0, bits);
    } else {
      xil_cis_put_bits_ptr(cis_, length, 1, bits, nullptr);
    }
#else
    (void)complete;
    xil_cis_put_bits_ptr(cis_, length, 1, bits, nullptr);
#endif
    // Adding bits need not yield a whole picture, so the window is updated only when the sequence
    // reports one.
    if (xil_cis_has_frame(cis_)) display(window_, cis_);
  }

 private:
  const BroadcastParams& params_;
  XilSystemState* state_;
  XilCis* cis_;
  WindowState* window_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  program = argv[0];
  BroadcastParams params;
  initialize_parameters(argc, argv, &params);
  ReceiveState* rs = initialize_receive(&params);
  if (!rs) return 1;

  XilSystemState* state = xil_open();
  if (!state) {
    fprintf(stderr, "unable to open xil library\n");
    return kNoDisplayStatus;
  }
  XilCis* cis = xil_cis_create(state, params.codec_name);
  if (!cis) {
    fprintf(stderr, "ERROR: failed to create the compressed image sequence\n");
    xil_close(state);
    return 1;
  }
  Decoder decoder(params, state, cis);
  // This starting size is used for every codec, but setSize() ignores it for Jpeg and H261. H261
  // gets its 352x288 from the priming picture below.
  decoder.setSize(320, 240);
  xil_cis_set_max_frames(cis, decoder.maxFrames());

  WindowState* window = initialize_window(&params, state);
  if (!window) {
    fprintf(stderr, "ERROR: Unable to create window. ");
    xil_close(state);
    return kNoDisplayStatus;
  }
  decoder.attach(window);
  const bool h261 = params.codec == CODEC_H261;
  const int width = h261 ? 352 : 320, height = h261 ? 288 : 240;
  decoder.prime(width, height);

  // A count of zero or less ends successfully without receiving. It also protects the loop below,
  // where a negative count cast to unsigned long would become a huge limit.
  if (params.frames < 1) {
    close_window(window);
    close_receive(rs);
    xil_close(state);
    return 0;
  }

  auto* receiver = new Receiver;
  init_receiver(receiver, params.codec, params.cell_boundary, width, height);
  // Packets take the buffers in turn, so a packet's bytes stay intact until kReceiveBuffers more
  // have been requested. Static storage keeps the array off the stack.
  static unsigned char ring[kReceiveBuffers][kReceiveBufferSize];
  unsigned index = 0;
  // Counts frames shown, not packets or frames received: with -f 100, dropped frames do not count
  // towards the 100.
  while (receiver->counters.shown < static_cast<unsigned long>(params.frames)) {
    unsigned char* buffer = ring[index++ % kReceiveBuffers];
    ssize_t n = receive_packet(window, rs, buffer);
    // A negative result ends the program with status 1, even if some frames were shown. Zero is
    // passed on like any other length.
    if (n < 0) {
      close_window(window);
      close_receive(rs);
      xil_close(state);
      return 1;
    }
    receive_datagram(receiver, buffer, n, &decoder);
  }
  if (verbose)
    printf("%lu frames shown, %lu dropped, %lu stale packets, %lu repeated, %lu malformed datagrams\n",
           receiver->counters.shown, receiver->counters.dropped_frames, receiver->counters.stale,
           receiver->counters.repeats, receiver->counters.malformed);
  // The counters live in the receiver, so it is deleted only after they are printed. The sequence
  // is destroyed before the library state it was created from is closed.
  delete receiver;
  close_window(window);
  close_receive(rs);
  xil_cis_destroy(cis);
  xil_close(state);
  return 0;
}
