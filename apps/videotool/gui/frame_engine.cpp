// The frame engine: decompressFrame is the one routine that puts a frame on
// the screen. In Capture mode it captures from the board, compresses when a
// compressed type is chosen and hands the bits to the recording; in File
// mode it reads the movie's next frame. Then it converts the frame for the
// monitor (colour conversion and scaling at 24 bits, dither or nearest
// colours at 8 bits, or the grey path). Every image operation is deferred
// by the imaging library; intermediates are released (tossed) so that the
// library, or a board handler, carries whole chains out.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cellb_frame.h"
#include "tool.h"

namespace duo {

using namespace videotool;

namespace {

XilLookup* greyLookup = nullptr;  // one band to three, entry i = (i, i, i)

// Pictures of a movie that do not decode: the library reports each as an
// error of the sequence's data (possibly from where the chain is carried
// out, later); the tool tells the user once per movie.
bool pictureFailed = false;
bool failureTold = false;
bool lastRateControlKnown = false;
int lastRateControl = 0;

unsigned long long hrNow() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<unsigned long long>(ts.tv_sec) * 1000000000ull + static_cast<unsigned long long>(ts.tv_nsec);
}

void printTimeStamp(bool hidden) {
  const unsigned long long cur = mavuTimeStamp ? *mavuTimeStamp : 0;
  const unsigned long long now = hrNow();
  const long long lag = static_cast<long long>(now - cur) / 1000000;
  const long long step = static_cast<long long>(cur - mavuTimeStamp_last) / 1000000;
  if (hidden)
    std::fprintf(stderr, "B) cur: %llx - base: %llx: %lld msec (%lld)\n", now, cur, lag, step);
  else
    std::fprintf(stderr, "A) cur: %llx - base: %llx =  %lld msecs (%lld)\n", now, cur, lag, step);
  mavuTimeStamp_last = cur;
}

void scaleBy(XilImage* src, XilImage* dst, float z) { xil_scale(src, dst, "nearest", z, z); }

void restartPlaying() {
  transport.state = kPlaying;
  setState(kPlaying);
  FPSUpdate(kPlaying);
}

// Recording ends at the record length limit, counted from the recording's
// first frame: a frame compressed before it (a redraw while the recording
// was being set up) is not one of the recording's.
void checkRecordLimit() {
  if (transport.state == kRecording && cis &&
      xil_cis_get_write_frame(cis) - recorder.startOfRecording() >= maxRecordSliderValue) {
    RecordStop(0);
    restartPlaying();
  }
}

XilLookup* greyToColour() {
  if (greyLookup) return greyLookup;
  auto* data = static_cast<unsigned char*>(std::malloc(768));
  if (!data) {
    std::fprintf(stderr, "Out of space\n");
    std::exit(-1);
  }
  for (int i = 0; i < 256; ++i) data[3 * i] = data[3 * i + 1] = data[3 * i + 2] = static_cast<unsigned char>(i);
  greyLookup = xil_lookup_create(SystemState, XIL_BYTE, XIL_BYTE, 3, 256, 0, data);
  std::free(data);
  return greyLookup;
}

// 24-bit destination of a three-band frame in image24 (raw or decoded).
void showColour24(XilImage* dst, float z, bool recordDirect) {
  if (z != 1.0f) {
    xil_color_convert(image24, image24c);
    if (recordDirect) saveRasterImage(image24c);
    scaleBy(image24c, dst, z);
    xil_toss(image24c);
  } else if (recordDirect) {
    xil_color_convert(image24, image24c);
    saveRasterImage(image24c);
    xil_copy(image24c, dst);
    xil_toss(image24c);
  } else {
    xil_color_convert(image24, dst);
  }
}

// 8-bit destination: rescale onto the colour cube's ranges, then dither.
void showColour8(XilImage* dst, float z, bool recordDirect, MovieType type) {
  if (recordDirect) {
    xil_color_convert(image24, image24c);
    saveRasterImage(image24c);
    xil_color_convert(image24c, image24);
  }
  xil_rescale(image24, image24, JPEG_scale, JPEG_offset);
  if (z == 1.0f) {
    xil_ordered_dither(image24, dst, colorcube, dmask);
  } else if ((type == kCellB || type == kUYVY) && z == 2.0f) {
    scaleBy(image24, image24s, 2.0f);
    xil_ordered_dither(image24s, dst, colorcube, dmask);
    xil_toss(image24s);
  } else {
    xil_ordered_dither(image24, image8, colorcube, dmask);
    scaleBy(image8, dst, z);
  }
}

void showGrey(XilImage* dst, int depth, float z) {
  const float lowMap = static_cast<float>(GS_Threshold_min);
  const float highMap = static_cast<float>(GS_Threshold_max);
  XilImage* stage1 = image8;
  if (thresholdOn) {
    const float lo = 0.0f, hi = lowMap;
    xil_threshold(image8, image8b, &lo, &hi, &lowMap);
    stage1 = image8b;
  }
  auto stageTwo = [&](XilImage* into) {
    if (thresholdOn) {
      const float lo = highMap, hi = 255.0f;
      xil_threshold(stage1, into, &lo, &hi, &highMap);
    } else {
      xil_copy(stage1, into);
    }
  };
  const bool recording = transport.state == kRecording;
  if (!recording && z == 1.0f && depth == 8) {
    stageTwo(dst);
  } else {
    stageTwo(image8c);
    if (recording) saveRasterImage(image8c);
    if (depth == 24) {
      XilLookup* grey = greyToColour();
      if (z == 1.0f) {
        xil_lookup(image8c, dst, grey);
      } else if (z > 1.0f) {
        xil_lookup(image8c, image24, grey);
        scaleBy(image24, dst, z);
        xil_toss(image24);
      } else {
        scaleBy(image8c, image8s, z);
        xil_lookup(image8s, dst, grey);
        xil_toss(image8s);
      }
    } else if (z == 1.0f) {
      xil_copy(image8c, dst);
    } else {
      scaleBy(image8c, dst, z);
    }
  }
  xil_toss(image8c);
  xil_toss(image8b);
}

void installCellColormap(XilImage* dst) {
  const uint64_t v = xil_lookup_get_version(cmap);
  if (v == cmap_version) return;
  cell_install_cmap(xcmap, dst, cmap, &ilist);
  if (forceColormapInstall && display) XInstallColormap(display, xcmap);
  cmap_version = v;
}

void showCell(XilImage* dst, int depth, float z, int reverse) {
  if (depth == 24) {
    if (z == 1.0f) {
      xil_decompress(cis, dst);
    } else {
      xil_decompress(cis, image24);
      scaleBy(image24, dst, z);
    }
    return;
  }
  xil_decompress(cis, image24);
  // The frame's colormap reaches the lookup when the frame is decoded:
  // decoded now, so that the version says whether it changed.
  xil_sync(image24);
  if (!reverse && cmap) installCellColormap(dst);
  if (z == 1.0f) {
    xil_nearest_color(image24, dst, cmap);
  } else {
    xil_nearest_color(image24, image8, cmap);
    scaleBy(image8, dst, z);
  }
  if (isiconic && display && xcmap) XInstallColormap(display, xcmap);
  if (reverse && cmap) installCellColormap(dst);
}

}  // namespace

// The icon's background: the value (1, 0, 0), copied from a memory image
// (the window's own image is written by operations only).
void fillIcon() {
  if (!iconImage) return;
  XilImage* fill = xil_create(SystemState, xil_get_width(iconImage), xil_get_height(iconImage),
                              xil_get_nbands(iconImage), XIL_BYTE);
  if (!fill) return;
  const float one[3] = {1.0f, 0.0f, 0.0f};
  xil_set_value(fill, one);
  xil_copy(fill, iconImage);
  xil_sync(iconImage);
  xil_destroy(fill);
}

namespace {

// The part of the icon image from an origin on: the scaled frame lands
// centred in the icon. A new origin first clears the icon.
XilImage* iconDestination(float ox, float oy) {
  static XilImage* child = nullptr;
  static XilImage* parent = nullptr;
  static int cx = -1, cy = -1;
  if (!iconImage) return nullptr;
  const unsigned w = xil_get_width(iconImage), h = xil_get_height(iconImage);
  const int x = ox > 0 ? static_cast<int>(ox) : 0;
  const int y = oy > 0 ? static_cast<int>(oy) : 0;
  if (child && parent == iconImage && x == cx && y == cy) return child;
  if (child && parent == iconImage) xil_destroy(child);
  child = nullptr;
  if (static_cast<unsigned>(x) >= w || static_cast<unsigned>(y) >= h) return iconImage;
  fillIcon();
  child = xil_create_child(iconImage, static_cast<unsigned>(x), static_cast<unsigned>(y), w - static_cast<unsigned>(x),
                           h - static_cast<unsigned>(y), 0, xil_get_nbands(iconImage));
  parent = iconImage;
  cx = x;
  cy = y;
  return child ? child : iconImage;
}

void subtractHeldBytes() {
  if (transport.movieType == kMpeg1 && cis) transport.currentBytes -= xil_cis_get_bytes_held(cis);
}

}  // namespace

int movie_data_errors(XilError* error) {
  if (transport.mode == kFileMode && xil_error_get_category(error) == XIL_ERROR_CIS_DATA) {
    pictureFailed = true;
    return 1;
  }
  return xil_call_next_error_handler(error);
}

void newMovieDecoding() { pictureFailed = failureTold = false; }

void tellUndecodablePictures() {
  if (!pictureFailed) return;
  pictureFailed = false;
  if (failureTold || transport.mode != kFileMode) return;
  failureTold = true;
  VPnotice("\nThe movie's pictures cannot be decoded:\n" + currentFilename + "\n");
}

void set_ignore_history(XilCis* c, int on) {
  static XilCis* lastCis = nullptr;
  static int last = -1;
  if (!c) return;
  const char* compressor = xil_cis_get_compressor(c);
  if (!compressor || (std::strcmp(compressor, "Jpeg") != 0 && std::strcmp(compressor, "CellB") != 0)) return;
  if (c == lastCis && on == last) return;
  xil_cis_set_attribute(c, "IGNORE_HISTORY", iv(on));
  lastCis = c;
  last = on;
}

void do_xil_cis_seek(XilCis* c, int offset, int whence) {
  if (!c) return;
  const int read = xil_cis_get_read_frame(c);
  set_ignore_history(c, whence == 0 ? (offset < read) : (offset < 0));
  // Targets outside the movie are clamped to its frames rather than left
  // to the library, which refuses them.
  int target = whence == 0 ? offset : read + offset;
  const int last = xil_cis_get_write_frame(c);
  if (target > last) target = last;
  if (target < 0) target = 0;
  xil_cis_seek(c, target, 0);
}

namespace {

// Step 1: the number of the frame about to be shown.
void advanceFrameNumber(MovieType type) {
  if (type >= kCell && type <= kUYVY)
    transport.currentFrame = cis ? xil_cis_get_read_frame(cis) : 0;
  else if (type == kCapture || type == kGrayScale)
    ++transport.currentFrame;
  transport.currentFrameManuallySet = false;
}

// Step 2, Capture mode: one frame from the board, reduced by the shrink
// factor into image8 (GrayScale) or image24 (Direct), or into shrunkImage
// and compressed into the live sequence. False when there is nothing to
// show this time (no capture image, no frame compressed yet, a rebuilt
// sequence); *heldBytes is what the sequence holds after the compression.
bool captureFrame(MovieType type, int* heldBytes) {
  if (!validCaptureImage()) return false;
  const float shrink = 1.0f / static_cast<float>(shrinkFactor);
  if (type == kGrayScale) {
    if (!mavuLuma || !image8) return false;
    scaleBy(mavuLuma, image8, shrink);
    transport.currentBytes += transport.pixelsPerFrame;
    return true;
  }
  if (type == kCapture) {
    if (!image24) return false;
    scaleBy(mavuImage, image24, shrink);
    transport.currentBytes += transport.pixelsPerFrame * (monitorOff ? 3 : currentDepth / 8);
    return true;
  }
  if (type < kCell || type > kUYVY) {
    VPnotice("\nUnsupported decompress attempted\n");
    return false;
  }
  if (!cis || !shrunkImage) return false;
  scaleBy(mavuImage, shrunkImage, shrink);
  xil_compress(shrunkImage, cis);
  // Released before the compression is carried out, so that the capture,
  // the reduction and the compression go to the board's handler as one
  // chain.
  xil_toss(shrunkImage);
  xil_cis_sync(cis);
  if (xil_cis_get_write_invalid(cis)) {
    UpdateCaptureCis();
    return false;
  }
  if (!xil_cis_has_frame(cis)) {
    checkRecordLimit();
    return false;
  }
  *heldBytes = xil_cis_get_bytes_held(cis);
  if (*heldBytes == 0) return false;
  transport.currentBytes += *heldBytes;
  return true;
}

// Step 3, Recording a compressed type: the complete compressed data goes
// to the bitstream file (a write that stores nothing abandons the
// recording), the record length limit is looked at, and the last frame
// taken is put back so that it can still be shown.
void recordCompressedFrames() {
  int nbytes = 0, nframes = 0;
  void* bits = xil_cis_get_bits_ptr(cis, &nbytes, &nframes);
  if (nframes > 0) recorder.noteFrames(nframes);
  if (bits && nbytes > 0 && !recorder.writeVideo(bits, static_cast<size_t>(nbytes))) {
    RecordStop(1);
    restartPlaying();
    VPnotice("error in recording...\nDisk Full?");
  }
  checkRecordLimit();
  if (nframes > 0) xil_cis_seek(cis, -1, 1);
}

// Step 4 (-vcb): the live CellB frame must code every cell of the picture
// in exactly its bytes; it is put back to be decoded as usual.
void verifyCellBFrame(int heldBytes) {
  unsigned w = 0, h = 0;
  xil_imagetype_get_info(xil_cis_get_output_type(cis), &w, &h, nullptr, nullptr);
  int n = 0, f = 0;
  auto* bits = static_cast<unsigned char*>(xil_cis_get_bits_ptr(cis, &n, &f));
  if (!bits || f <= 0) return;
  int counted = heldBytes > 0 ? heldBytes : n;
  if (counted > n) counted = n;
  const int cells = num_cells(bits, &counted);
  const int should = static_cast<int>(w * h / 16);
  if (cells != should || counted != n) {
    std::fprintf(stderr, "Bad CellB compress frame # %d\n", xil_cis_get_read_frame(cis) - 1);
    std::fprintf(stderr, "newbytes %d, nbytes %d, numcells %d, should be %d\n", counted, n, cells, should);
  }
  xil_cis_seek(cis, -f, 1);
}

// Step 5, monitor hidden: a movie's frame is skipped undecoded, a raw live
// frame only completed.
void skipHiddenFrame() {
  if (cis) {
    if (xil_cis_has_frame(cis)) xil_cis_seek(cis, 1, 1);
  } else if (transport.mode == kCaptureMode && image24) {
    xil_sync(image24);
  }
  subtractHeldBytes();
  if (timeStamps) printTimeStamp(true);
}

// Where the frame is shown: the icon (at the default depth, with its zoom
// and centred from its origin) or the active monitor.
struct Destination {
  XilImage* image = nullptr;
  int depth = 24;
  float zoom = 1.0f;
};

// Step 6.
Destination chooseDestination(MovieType type) {
  Destination d;
  if (isiconic) {
    create_IconImage();
    d.depth = defaultDepth;
    const bool undithered = type == kCell || defaultDepth == 24;
    d.zoom = undithered ? iconZoomFactor : iconZoomDitherFactor;
    d.image = undithered ? iconDestination(iconOriginX, iconOriginY)
                         : iconDestination(iconDitherOriginX, iconDitherOriginY);
  } else {
    d.image = displayImage;
    d.depth = currentDepth;
    d.zoom = zoomFactorX;
  }
  return d;
}

// Step 7: decodes (or takes the raw live frame) and converts it for the
// destination by movie type; a Direct frame being recorded is also written
// as a raster file. False when there was nothing to show.
bool showFrame(MovieType type, const Destination& d, int reverse) {
  const bool recordDirect = transport.state == kRecording && type == kCapture;
  switch (type) {
    case kCell:
      if (!cis) return false;
      showCell(d.image, d.depth, d.zoom, reverse);
      return true;
    case kGrayScale:
      if (!image8) return false;
      showGrey(d.image, d.depth, d.zoom);
      return true;
    case kJpeg:
    case kCellB:
    case kH261:
    case kMpeg1:
    case kUYVY:
    case kCapture:
      if (!image24) return false;
      if (type != kCapture) {
        if (!cis) return false;
        xil_decompress(cis, image24);
      }
      if (d.depth == 24)
        showColour24(d.image, d.zoom, recordDirect);
      else
        showColour8(d.image, d.zoom, recordDirect, type);
      subtractHeldBytes();
      return true;
    default:
      VPnotice("\nUnsupported decompress attempted\n");
      return false;
  }
}

// Step 8: time stamps, the working images released, the sequence's
// history hint back on, and the live audio restarted with a run's first
// frame.
void finishFrame(MovieType type) {
  if (timeStamps) printTimeStamp(false);
  xil_toss(image24);
  xil_toss(image8);
  if (cis) set_ignore_history(cis, 0);
  if (transport.mode == kCaptureMode && transport.audioEnabled) {
    const bool live = type == kCapture || type == kGrayScale;
    if (transport.currentFrame == 0 || (live && transport.currentFrame == 1)) AudioLive_resync();
  }
}

void produceFrame(int reverse) {
  const MovieType type = transport.movieType;
  advanceFrameNumber(type);
  int heldBytes = 0;
  if (transport.mode == kCaptureMode && !captureFrame(type, &heldBytes)) return;
  if (transport.state == kRecording && type >= kCell && type <= kUYVY && cis) recordCompressedFrames();
  if (type == kCellB && verifyCellB && transport.mode == kCaptureMode && cis) verifyCellBFrame(heldBytes);
  if (monitorOff) {
    skipHiddenFrame();
    return;
  }
  const Destination d = chooseDestination(type);
  if (!d.image) return;
  if (!showFrame(type, d, reverse)) return;
  finishFrame(type);
}

}  // namespace

// The one routine that puts a frame on the screen, and on the capture and
// record path too: in Capture mode it captures the frame from the board,
// compresses it when a compressed type is chosen and hands the compressed
// bits to the recording before it shows the frame; in File mode it reads
// the movie's next frame. Pictures of a movie that failed to decode since
// the last call are told of before and after.
void decompressFrame(int reverse) {
  tellUndecodablePictures();
  produceFrame(reverse);
  tellUndecodablePictures();
}

void cleanupCis() {
  if (cis) xil_cis_destroy(cis);
  setCis(nullptr);
}

void setMpegRateControl(int on) {
  if (mavuImage) {
    xil_set_device_attribute(mavuImage, "MPEG_RATE_CONTROL", iv(on));
    if (mavuLuma) xil_destroy(mavuLuma);
    mavuLuma = xil_create_child(mavuImage, 0, 0, xil_get_width(mavuImage), xil_get_height(mavuImage), 0, 1);
  }
  if (lastRateControlKnown && on != lastRateControl) resizeMonitorPopup();
  lastRateControlKnown = true;
  lastRateControl = on;
}

void UpdateCaptureCis() {
  if (transport.state == kRecording) resetState(kStopped);
  cleanupCis();
  const MovieType type = transport.movieType;
  if (type >= kCell && type <= kUYVY) {
    XilCis* c = xil_cis_create(SystemState, typeStrings[type]);
    if (c) {
      xil_cis_set_keep_frames(c, 6);
      xil_cis_set_max_frames(c, 6);
    }
    setCis(c);
  }
  transport.currentFrame = 0;
  resetStats();
  switch (type) {
    case kJpeg:
      setMpegRateControl(0);
      if (!cis) break;
      xil_cis_set_attribute(cis, "ENCODE_411_INTERLEAVED", iv(1));
      if (JpegQuality != -1) jpeg_quant_tbls(JpegQuality, cis);
      if (JpegDecompQuality != -1) xil_cis_set_attribute(cis, "DECOMPRESSION_QUALITY", iv(JpegDecompQuality));
      break;
    case kCellB:
    case kUYVY:
      setMpegRateControl(0);
      if (cis && cisOutputType.set) {
        xil_cis_set_attribute(cis, "WIDTH", iv(cisOutputType.width));
        xil_cis_set_attribute(cis, "HEIGHT", iv(cisOutputType.height));
      }
      break;
    case kMpeg1:
      if (cis) xil_cis_set_attribute(cis, "COMPRESSOR_INSERT_VIDEO_SEQUENCE_END", iv(1));
      setMpegRateControl(MpegRateControl);
      if (!cis) break;
      // The pattern goes as its string; the library's compressor repeats
      // it as it needs.
      xil_cis_set_attribute(cis, "COMPRESSOR_PATTERN", const_cast<char*>(MpegPattern[currentMpegPattern].pattern));
      if (MpegRateControl == 0 && MpegQuality_V != -1 && mavuImage)
        xil_set_device_attribute(mavuImage, "MPEG_FIXED_QUANT", iv(MpegQuality_V));
      if (MpegRateControl == 1 && MpegQuality_C != -1)
        xil_cis_set_attribute(cis, "COMPRESSOR_BITS_PER_SECOND", iv(MpegRateTable[31 - MpegQuality_C]));
      break;
    default:
      setMpegRateControl(0);
      break;
  }
}

void UpdateAttributes(int force) {
  for (int i = 0; i < createdMonitors; ++i)
    if (VideoPlayer_MonitorPopup[i])
      XtVaSetValues(VideoPlayer_MonitorPopup[i], XtNleftFooterString, visibleTypeStrings[transport.movieType], NULL);
  if (currentDepth == 8 && display && VideoPlayer_PopupCanvas[activeMonitor]) {
    const VisualChoice& v = visualList[activeMonitor];
    if (cmap) {
      if (xcmap && cmapCells > 0) XFreeColors(display, xcmap, pixels, cmapCells, 0);
      cmapCells = 0;
      if (cmap != yuv2rgb) xil_lookup_destroy(cmap);
      cmap = nullptr;
    }
    cmap = create_cmap(SystemState, cis, display, XtWindow(VideoPlayer_PopupCanvas[activeMonitor]), v.visual,
                       v.screen, &xcmap, transport.movieType, &ilist, yuv2rgb, colorcube, pixels);
  }
  if (cmap && defaultDepth == 8 && VideoPlayer_ControlWindow && XtWindow(VideoPlayer_ControlWindow))
    XSetWindowColormap(display, XtWindow(VideoPlayer_ControlWindow), xcmap);
  if (transport.movieType == kCell && currentDepth == 8 && cmap && cis) {
    cmap_version = xil_lookup_get_version(cmap);
    xil_cis_set_attribute(cis, "DECOMPRESSOR_COLORMAP", cmap);
    xil_cis_set_attribute(cis, "RDWR_INDICES", &ilist);
  }
  const bool sameSize = cisOutputType.set && image24 && xil_get_width(image24) == cisOutputType.width &&
                        xil_get_height(image24) == cisOutputType.height;
  if (!(force == 0 && sameSize)) resizeMonitorPopup();
}

void setNewMovieType() {
  const MovieType type = transport.movieType;
  const char* const* labels = (type == kCell || type == kGrayScale) ? ZoomStrings : ZoomDitherStrings;
  if (ZoomMenu && ZoomMenu->labels != labels) {
    const bool differs = std::strcmp(ZoomMenu->labels[curZoom], labels[curZoom]) != 0;
    changeMenuStrings(ZoomMenu, labels);
    if (differs) VP_ZoomSetting_notify(nullptr, reinterpret_cast<XtPointer>(static_cast<intptr_t>(curZoom)), nullptr);
  }
  UpdateVisibleWidgets(transport.mode, transport.mode);
}

void VP_MonitorOnOff_notify(Widget w, XtPointer off, XtPointer) {
  const bool hide = off != nullptr;
  if (w == VideoPlayer_MonitorOnOff && VideoPlayer_MonitorPopup[activeMonitor]) {
    if (hide)
      XtPopdown(VideoPlayer_MonitorPopup[activeMonitor]);
    else
      XtPopup(VideoPlayer_MonitorPopup[activeMonitor], XtGrabNone);
  }
  if (VideoPlayer_MonitorOnOff) XtVaSetValues(VideoPlayer_MonitorOnOff, XtNset, hide ? False : True, NULL);
  monitorOff = hide;
  ComputeMaxBuffers(0);
}

void VP_TimestampsOnOff_notify(Widget, XtPointer on, XtPointer) { timeStamps = on != nullptr; }
void VP_ThresholdOnOff_notify(Widget, XtPointer on, XtPointer) { thresholdOn = on != nullptr; }
void VP_ShowActionOnOff_notify(Widget, XtPointer on, XtPointer) {
  if (SystemState) xil_state_set_show_action(SystemState, on != nullptr);
}

int validCaptureImage() {
  if (!mavuImage && DevicesMenu) VP_DeviceSetting_notify(nullptr, reinterpret_cast<XtPointer>(static_cast<intptr_t>(DevicesMenu->current)), nullptr);
  if (!mavuImage) return 0;
  if (transport.oldFormat != "UNKNOWN" || continueOnNoVideo) return 1;
  UpdatePort();
  if (transport.oldFormat == "UNKNOWN") return 0;
  UpdateAttributes(0);
  return 1;
}

}  // namespace duo
