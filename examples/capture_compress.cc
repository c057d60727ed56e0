// capture_compress: captures live video from the board through the imaging
// library, compresses a number of frames as CellB, JPEG, H.261 or MPEG-1 with
// the board's compression handlers and writes the bitstream to a file, the
// frames exactly as the sequence delivers them, with no container.
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "broadcast.h"
#include "example_support.h"
#include "example_display.h"

namespace {

// Takes frames from the capture device one at a time, compresses them and writes the resulting
// bits to a file. main turns the options into Settings, sets up the device image, an optional
// scaled image and the compressed sequence, then runs the frame loop. After a frame is compressed,
// either write_frames or drop_frames empties the sequence. The choice rests on g_errors, which
// counting_handler raises from inside library calls and main compares before and after. The work
// must therefore be synchronised before that comparison, and a flush after the loop brings out
// frames the compressor still holds.
enum Codec { kJpeg = 0, kCellB = 1, kH261 = 2, kMpeg1 = 3 };
// Indexed by Codec, so the order must match the enum. The same strings are the compressor names
// given to xil_cis_create.
const char* const kCodecNames[] = {"Jpeg", "CellB", "H261", "Mpeg1"};

const char* program = "capture_compress";

// Never returns, which lets callers go on without a check of their own. The text is a format
// string, hence the doubled percent signs.
[[noreturn]] void usage(const char* bad = nullptr) {
  if (bad) fprintf(stderr, "ERROR: bad parameter [%s]\n", bad);
  fprintf(stderr,
          "Usage: %s [options]\n"
          "  Legal Options:                                   Default\n"
          "    -o %%s   save bitstream in file                   NULL\n"
          "    -C %%s   Compression type                         CellB\n"
          "            [ CellB | Jpeg | H261 | Mpeg1 ]\n"
          "    -s %%d   shrink factor                            2\n"
          "    -I %%d   select input channel                     1\n"
          "    -f %%d   frames to capture                        100\n"
          "    -i %%d   frames to skip between capture           0\n"
          "    -D %%s   name of tez device                       /dev/tez0\n"
          "  H261 Options:\n"
          "    -B %%d   bitrate in kbits/sec                     256\n"
          "    -Q %%d   max quantization                         10\n"
          "  Mpeg1 Options:\n"
          "    -B %%d   bitrate in kbits/sec                     2000\n"
          "    -R %%d   rate control flag                        1\n"
          "    -Q %%d   fixed quantization value                 10\n"
          "  Legal Switches:\n"
          "    -E      exit on first error\n"
          "    -T      display timestamp and frame numbers\n",
          program);
  exit(1);
}

// The default minimum is the lowest int, so options that pass no minimum accept negative values;
// -f -5, for example, makes the frame loop run zero times.
int number(const char* word, int min = -2147483647 - 1) {
  int v;
  if (!parse_int(word, &v) || v < min) usage(word);
  return v;
}

// The defaults are repeated as text in usage, so change both together. A null device leaves the
// library's own default name in place.
struct Settings {
  const char* output = nullptr;
  int codec = kCellB;
  int shrink = 2, port = 1, frames = 100, skip = 0;
  const char* device = nullptr;
  int h261_rate = 256, mpeg_rate = 2000, h261_quant = 10, mpeg_quant = 10, rate_control = 1;
  bool exit_on_error = false, stamps = false;
};

Settings parse(int argc, char** argv) {
  Settings s;
  int c;
  opterr = 0;
  while ((c = getopt(argc, argv, "B:Q:o:C:s:I:f:i:D:R:ET")) != -1) {
    switch (c) {
      // -B and -Q set the values of both codecs because -C may come later on the command line;
      // main then reads the one that belongs to the chosen codec.
      case 'B': s.h261_rate = s.mpeg_rate = number(optarg, 1); break;
      case 'Q': s.h261_quant = s.mpeg_quant = number(optarg, 1); break;
      case 'o': s.output = optarg; break;
      case 'C': {
        bool found = false;
        for (int i = 0; i < 4 && !found; ++i) {
          if (!strcasecmp(optarg, kCodecNames[i])) {
            s.codec = i;
            found = true;
          }
        }
        if (!found) usage(optarg);
        break;
      }
      case 's': s.shrink = number(optarg, 0); break;
      case 'I': s.port = number(optarg); break;
      case 'f': s.frames = number(optarg); break;
      case 'i': s.skip = number(optarg, 0); break;
      case 'D': s.device = optarg; break;
      case 'R': s.rate_control = number(optarg); break;
      case 'E': s.exit_on_error = true; break;
      case 'T': s.stamps = true; break;
      default: usage();
    }
  }
  if (optind < argc) usage(argv[optind]);
  // Checked after all options are read, since -o may stand anywhere among them.
  if (!s.output) {
    fprintf(stderr, "\n***ERROR: must set `-o' option for output movie filename.\n\n");
    usage();
  }
  return s;
}

// Errors the imaging library reported so far (a failed capture among them).
// A frame compressed while one came is no good frame: it is not written.
int g_errors = 0;
bool g_exit_on_error = false;

// Runs inside whichever library call failed. Passing the error on keeps the library's usual
// report, while the raised count tells main that the current frame is spoiled.
int counting_handler(XilError* error) {
  ++g_errors;
  if (g_exit_on_error) return error_handler(error);  // says so and exits 1
  return xil_call_next_error_handler(error);
}

// Takes every frame the sequence holds and throws them away.
void drop_frames(XilCis* cis) {
  // Fetching the bits is what moves the sequence past them, so the pointer itself is not needed.
  // The break on null prevents an endless loop if a frame is announced but not delivered.
  while (xil_cis_has_frame(cis)) {
    int nbytes = 0, nframes = 0;
    if (!xil_cis_get_bits_ptr(cis, &nbytes, &nframes)) break;
  }
}

// Writes every frame the sequence holds; false when a write failed.
bool write_frames(FILE* f, XilCis* cis) {
  // A failed write does not stop the loop: the sequence is still emptied, so no old frames are
  // left for the next pass.
  bool ok = true;
  while (xil_cis_has_frame(cis)) {
    int nbytes = 0, nframes = 0;
    void* bits = xil_cis_get_bits_ptr(cis, &nbytes, &nframes);
    if (!bits) break;
    if (nbytes > 0 && fwrite(bits, 1, static_cast<size_t>(nbytes), f) != static_cast<size_t>(nbytes))
      ok = false;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  program = argv[0];
  Settings s = parse(argc, argv);
  FILE* out = fopen(s.output, "w");
  if (!out) {
    fprintf(stderr, "failed to open output movie file.\n");
    return 1;
  }
  XilSystemState* state = xil_open();
  if (!state) {
    fprintf(stderr, "unable to open xil library\n");
    return 1;
  }
  // Set before the handler is installed, so that its first call already sees the choice.
  g_exit_on_error = s.exit_on_error;
  xil_install_error_handler(state, counting_handler);
  XilDevice* device = xil_device_create(state, "KVRAtez");
  if (!device) {
    fprintf(stderr, "Unable to create a device object\n");
    xil_close(state);
    return 1;
  }
  if (s.device) xil_device_set_value(device, "DEVICE_NAME", const_cast<char*>(s.device));
  xil_device_set_value(device, "PORT_V", xil_int_value(s.port));
  XilImage* capture = xil_create_from_device(state, "KVRAtez", device);
  // The device object carries the settings into the capture image and is finished with here,
  // whether or not the image was made.
  xil_device_destroy(device);
  if (!capture) {
    fprintf(stderr, "failed to open KVRAtez device\n");
    xil_close(state);
    return 1;
  }
  // device_int_attribute also gives 0 when the attribute cannot be read, so that case ends here
  // too.
  const int format_v = device_int_attribute(capture, "FORMAT_V");
  if (format_v == 0) {
    fprintf(stderr, "Unknown video format, exiting.\n");
    xil_close(state);
    return 1;
  }
  if (s.codec == kH261) {
    xil_set_device_attribute(capture, "H261_BIT_RATE", xil_int_value(s.h261_rate));
    xil_set_device_attribute(capture, "H261_MAX_QUANT", xil_int_value(s.h261_quant));
  } else if (s.codec == kMpeg1) {
    xil_set_device_attribute(capture, "MPEG_RATE_CONTROL", xil_int_value(s.rate_control));
    xil_set_device_attribute(capture, "MPEG_FIXED_QUANT", xil_int_value(s.mpeg_quant));
  }
  if (s.skip != 0) xil_set_device_attribute(capture, "IMAGE_SKIP", xil_int_value(s.skip));
  unsigned W, H, bands;
  xil_get_info(capture, &W, &H, &bands, nullptr);

  // A width of 0 means no scaling: no target is made and the capture image is compressed directly.
  // This happens with CellB or Jpeg and -s 0.
  unsigned tw = 0, th = 0;
  if (s.codec == kH261) {
    if (s.shrink == 2) {
      tw = 352, th = 288;
    } else if (s.shrink == 4) {
      tw = 176, th = 144;
    } else {
      fprintf(stderr, "Invalid scale factor for H261 Compression: only 2 and 4 legal\n");
      xil_close(state);
      return 1;
    }
  } else if (s.codec == kMpeg1) {
    if (s.shrink != 2) {
      fprintf(stderr, "ERROR: scalefactor is: %d, should be 2 for Mpeg1\n", s.shrink);
      xil_close(state);
      return 1;
    }
    tw = 352, th = 240;
  } else if (s.shrink != 0) {
    // Rounded to the nearest pixel: 640 / 3 = 213.33 gives 213. A huge factor can reach 0, as 640
    // / 2000 + 0.5 = 0.82 truncates to 0, and is refused below.
    tw = static_cast<unsigned>(round_half(static_cast<double>(W) / s.shrink));
    th = static_cast<unsigned>(round_half(static_cast<double>(H) / s.shrink));
    if (tw == 0 || th == 0) {
      fprintf(stderr, "ERROR: shrink factor %d leaves no picture\n", s.shrink);
      xil_close(state);
      return 1;
    }
  }
  XilImage* target = tw ? xil_create(state, tw, th, bands, XIL_BYTE) : nullptr;

  XilCis* cis = xil_cis_create(state, kCodecNames[s.codec]);
  if (!cis) {
    fprintf(stderr, "ERROR: failed to create the compressed image sequence\n");
    xil_close(state);
    return 1;
  }
  const int keep = s.codec == kH261 ? 3 : s.codec == kMpeg1 ? 6 : 1;
  xil_cis_set_keep_frames(cis, keep);
  xil_cis_set_max_frames(cis, keep);
  // The option is in kbits/sec and the attribute in bits, so 2000 becomes 2000000.
  if (s.codec == kMpeg1)
    xil_cis_set_attribute(cis, "COMPRESSOR_BITS_PER_SECOND", xil_int_value(s.mpeg_rate * 1000L));
  if (s.codec == kJpeg) xil_cis_set_attribute(cis, "ENCODE_411_INTERLEAVED", xil_int_value(1));

  void* stamp_value = nullptr;
  // The attribute's value is an address, read again for each frame. It stays null if the query
  // fails, and then no stamps are printed.
  xil_get_device_attribute(capture, "TIMESTAMP", &stamp_value);
  const int64_t* stamp = static_cast<const int64_t*>(stamp_value);
  int64_t last_stamp = 0;

  bool ok = true;
  int lost = 0;  // frames not written: an error came while they were made
  timeval start, end;
  gettimeofday(&start, nullptr);
  for (int n = 0; n < s.frames; ++n) {
    XilImage* src = capture;
    if (s.codec == kH261 || s.codec == kMpeg1) {
      // The axes have separate factors so that the picture fills the fixed codec size: with format
      // 2 and H.261 at shrink 2, 352 / 640 = 0.55 across and 288 / 480 = 0.6 down.
      const float fw = format_v == 2 ? 640.0f : 768.0f, fh = format_v == 2 ? 480.0f : 576.0f;
      xil_scale(capture, target, "nearest", static_cast<float>(tw) / fw, static_cast<float>(th) / fh);
      src = target;
    } else if (target) {
      xil_scale(capture, target, "nearest", 1.0f / static_cast<float>(s.shrink),
                1.0f / static_cast<float>(s.shrink));
      src = target;
    }
    const int errors_before = g_errors;
    xil_compress(src, cis);
    // The library may defer the compression; this forces it to run now, so its errors are counted
    // before the test below.
    xil_cis_sync(cis);
    xil_toss(src);
    if (s.stamps && stamp) {
      // The board's handler numbers no frames (its FRAME_NUMBER stays 0):
      // they are counted here, and the first has no earlier stamp to be
      // measured from.
      int64_t now = *stamp;
      const int number = device_int_attribute(capture, "FRAME_NUMBER");
      // The division by 1000000 turns nanoseconds into milliseconds: a difference of 40000000
      // prints as 40.
      printf("frame[%.4d] cur stamp: %llx from last: %lld msec\n", number != 0 ? number : n,
             static_cast<unsigned long long>(now),
             static_cast<long long>(n == 0 ? 0 : (now - last_stamp) / 1000000));
      last_stamp = now;
    }
    // Emptying the sequence after an error keeps spoiled bits from being written by the next pass.
    if (g_errors != errors_before) {
      drop_frames(cis);
      ++lost;
    } else if (!write_frames(out, cis)) {
      ok = false;
    }
    // Restarts the clock after the first frame, leaving its start-up cost out of the rate. The
    // report therefore counts one frame fewer: 99 for the default 100.
    if (n == 0) gettimeofday(&start, nullptr);
  }
  // The flush can deliver frames and raise errors of its own, so it gets a fresh error count to
  // compare with.
  const int errors_before_flush = g_errors;
  xil_cis_flush(cis);
  if (g_errors != errors_before_flush)
    drop_frames(cis);
  else if (!write_frames(out, cis))
    ok = false;
  gettimeofday(&end, nullptr);
  print_frame_rate(s.frames - 1, start, end);
  // fwrite may only have filled a buffer, so a full disk can first show up here or in fclose.
  if (fflush(out) != 0) ok = false;
  if (fclose(out) != 0) ok = false;
  if (!ok) fprintf(stderr, "ERROR: writing %s failed\n", s.output);
  // Comes after the write-failure message, so that lost frames alone do not print it but still
  // make the exit status 1.
  if (lost > 0) {
    fprintf(stderr, "ERROR: %d of %d frames lost to imaging errors, not written to %s\n", lost, s.frames,
            s.output);
    ok = false;
  }
  // The sequence and images belong to the library state, so they are released before it is closed.
  xil_cis_destroy(cis);
  if (target) xil_destroy(target);
  xil_destroy(capture);
  xil_close(state);
  return ok ? 0 : 1;
}
