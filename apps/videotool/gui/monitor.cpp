// Monitor layout, zoom, display depth and the icon: the monitor windows and
// the frame engine's working images follow the source size, the zoom and
// the active depth; exposed monitors are drawn again; while the control
// window is iconified the frames go to the icon, which also takes mouse
// and key commands.
#include <X11/keysym.h>
#include <sys/time.h>

#include <cstdio>
#include <cstring>

#include "tool.h"

namespace duo {

using namespace videotool;

// The menu index picks the label, and the position matters: index 3 is 1/4X in the first list but
// 1/5X in the second. The three source lists below run in step, so entry 0 of each means half
// size.
const char* const ZoomStrings[6] = {"1X", "2X", "1/2X", "1/4X", "1/8X", "1/16X"};
const char* const ZoomDitherStrings[6] = {"1X", "2X", "1/3X", "1/5X", "1/9X", "1/15X"};
const char* const SrcZoomStrings[5] = {"1/2X", "1X", "1/4X", "1/8X", "1/16X"};
const char* const NTSCSizeStrings[5] = {"320x240", "640x480", "160x120", "80x60", "40x30"};
const char* const PALSizeStrings[5] = {"384x288", "768x576", "192x144", "96x72", "48x36"};

namespace {

constexpr int kIconWidth = 80, kIconHeight = 60;
constexpr int kDefaultViewWidth = 320, kDefaultViewHeight = 236;

// Source sizes offered per movie type (1/2X, 1X, 1/4X, 1/8X, 1/16X); the
// last row is GrayScale, which takes the sizes of the other live type.
const int SrcZoomActive[kMovieTypeCount][5] = {
    {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {1, 1, 1, 0, 0}, {1, 1, 1, 1, 0}, {0, 0, 0, 0, 0},
    {1, 0, 0, 0, 0}, {1, 1, 1, 1, 0}, {1, 1, 1, 1, 0}, {1, 1, 1, 1, 0},
};

// One table serves both label lists, so it must hold a row for every text in either. A label
// without a row leaves the zoom as it was.
struct ZoomFactor {
  const char* label;
  float factor;
};
const ZoomFactor kZoomFactors[] = {{"1X", 1.0f},          {"2X", 2.0f},         {"1/2X", 0.5f},
                                   {"1/3X", 1.0f / 3},    {"1/4X", 0.25f},      {"1/5X", 0.2f},
                                   {"1/8X", 0.125f},      {"1/9X", 1.0f / 9},   {"1/15X", 1.0f / 15},
                                   {"1/16X", 0.0625f}};

// Turns a source size label into its divisor: "1/4X" gives 4 and "1X" gives 1. A null or other
// text, such as "2X", keeps the current divisor. The result is thus never a new zero, which
// matters because resizeMonitorPopup divides by it.
int shrinkOfLabel(const char* label, int current) {
  if (!label) return current;
  if (std::strcmp(label, "1X") == 0) return 1;
  int d = 0;
  if (std::sscanf(label, "1/%dX", &d) == 1 && d > 0) return d;
  return current;
}

// Takes the pointer by reference and clears it, so a second call does nothing and no caller keeps
// a handle to a destroyed image.
void destroyImage(XilImage*& im) {
  if (im) xil_destroy(im);
  im = nullptr;
}

// A side of 0, as a small frame divided by a large factor can give, is raised to 1. The result may
// still be null if XIL fails to create the image.
XilImage* makeImage(unsigned w, unsigned h, unsigned bands, XilColorspace* cs) {
  if (w == 0) w = 1;
  if (h == 0) h = 1;
  XilImage* im = xil_create(SystemState, w, h, bands, XIL_BYTE);
  if (im && cs) xil_set_colorspace(im, cs);
  return im;
}

OlDnDSiteRect dropRect{0, 0, kDefaultViewWidth, kDefaultViewHeight};

}  // namespace

// Finds the scale and the centring offset of a frame in the icon, once for plain and once for
// dithered drawing. For 320x240, n is 4: the plain factor is 1/4, filling 80x60 at offset 0,0,
// while the dithered one is 1/5, giving 64x48 at offset 8,6.
void iconLayout(unsigned w, unsigned h) {
  // The division rounds down, so for n up to 3 the scaled frame can be larger than the icon. The
  // offsets then turn negative and the frame stays centred: 120x90 gives n = 1 and offsets of -20
  // and -15.
  const unsigned n = std::max(w / kIconWidth, h / kIconHeight);
  if (n == 0) {
    // Smaller than the icon: enlarged as far as it still fits in both
    // directions (a frame of no size stays at its size).
    unsigned m = 1;
    if (w > 0 && h > 0) m = std::min(kIconWidth / w, kIconHeight / h);
    if (m == 0) m = 1;
    iconZoomFactor = iconZoomDitherFactor = static_cast<float>(m);
  } else if (n <= 3) {
    iconZoomFactor = iconZoomDitherFactor = 1.0f / static_cast<float>(n);
  } else {
    // The dithered divisor is rounded up to an odd number and the plain one to a multiple of 4.
    // With n = 5 they are 5 and 8, with n = 8 they are 9 and 8.
    iconZoomDitherFactor = 1.0f / static_cast<float>(n % 2 ? n : n + 1);
    iconZoomFactor = 1.0f / static_cast<float>((n + 3) / 4 * 4);
  }
  iconOriginX = (kIconWidth - w * iconZoomFactor) * 0.5f;
  iconOriginY = (kIconHeight - h * iconZoomFactor) * 0.5f;
  iconDitherOriginX = (kIconWidth - w * iconZoomDitherFactor) * 0.5f;
  iconDitherOriginY = (kIconHeight - h * iconZoomDitherFactor) * 0.5f;
}

// Rebuilds everything that depends on the frame size. Callers pause the video first, because the
// images the frames pass through are destroyed and made anew here. Any image pointer kept from
// before the call is stale afterwards.
void resizeMonitorPopup() {
  if (transport.mode == kCaptureMode && mavuImage) {
    destroyImage(shrunkImage);
    const unsigned w = xil_get_width(mavuImage) / static_cast<unsigned>(shrinkFactor);
    const unsigned h = xil_get_height(mavuImage) / static_cast<unsigned>(shrinkFactor);
    shrunkImage = makeImage(w, h, 3, nullptr);
    // An output type that did not come from the shrunk image is kept if its size still fits, and
    // only the statistics start again. In all other cases the type is taken from the shrunk image
    // and the capture stream is updated to match.
    if (cisOutputType.set && cisOutputType.origin != kTypeFromShrunk && cisOutputType.width == w &&
        cisOutputType.height == h) {
      resetStats();
    } else {
      cisOutputType = ImageType{true, w, h, 3, kTypeFromShrunk};
      UpdateCaptureCis();
    }
  }
  // The work size is the unzoomed frame, the view size is what the monitor shows. A 640x480 frame
  // at 1/2X works at 640x480 and shows at 320x240. Without a known type, both are the zoomed
  // default size.
  unsigned viewW, viewH, workW, workH;
  if (cisOutputType.set) {
    viewW = static_cast<unsigned>(cisOutputType.width * zoomFactorX);
    viewH = static_cast<unsigned>(cisOutputType.height * zoomFactorY);
    workW = cisOutputType.width;
    workH = cisOutputType.height;
    transport.pixelsPerFrame = static_cast<int>(workW * workH);
  } else {
    viewW = static_cast<unsigned>(kDefaultViewWidth * zoomFactorX + 0.5f);
    viewH = static_cast<unsigned>(kDefaultViewHeight * zoomFactorY + 0.5f);
    workW = viewW;
    workH = viewH;
    transport.pixelsPerFrame = 1;
  }
  // The conversion cuts off fractions, so a tiny frame at a small zoom could end at 0, which is no
  // valid window size.
  if (viewW == 0) viewW = 1;
  if (viewH == 0) viewH = 1;

  // The order counts: outstanding drawing is finished and the old image dropped before its window
  // changes size, and the resize requests are sent before a new image is made from that window.
  if (displayImage) xil_sync(displayImage);
  destroyImage(displayImage);
  for (int i = 0; i < createdMonitors; ++i) {
    if (VideoPlayer_PopupCanvas[i])
      XtVaSetValues(VideoPlayer_PopupCanvas[i], XtNwidth, static_cast<Dimension>(viewW), XtNheight,
                    static_cast<Dimension>(viewH), NULL);
    if (VideoPlayer_G_Scr_Win_PopupCanvas[i])
      XtVaSetValues(VideoPlayer_G_Scr_Win_PopupCanvas[i], XtNviewWidth, static_cast<Dimension>(viewW),
                    XtNviewHeight, static_cast<Dimension>(viewH), NULL);
  }
  if (display) XFlush(display);
  // Every monitor is resized, but only the active one gets a display image. It is null while that
  // window does not exist, and the footers then keep their old text.
  displayImage = createDisplayImage(activeMonitor);
  if (displayImage) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%dx%d", xil_get_width(displayImage), xil_get_height(displayImage));
    for (int i = 0; i < createdMonitors; ++i)
      if (VideoPlayer_MonitorPopup[i]) XtVaSetValues(VideoPlayer_MonitorPopup[i], XtNrightFooterString, buf, NULL);
  }

  destroyImage(image24);
  destroyImage(image24c);
  destroyImage(image24s);
  destroyImage(image8);
  destroyImage(image8b);
  destroyImage(image8c);
  destroyImage(image8s);
  // Images with the suffix s have the view size and receive zoomed pixels, the others have the
  // work size. The first three carry three bands for 24-bit display, the rest a single band.
  image24 = makeImage(workW, workH, 3, cspace_ycc601);
  image24c = makeImage(workW, workH, 3, cspace_rgb709);
  image24s = makeImage(viewW, viewH, 3, nullptr);
  image8 = makeImage(workW, workH, 1, nullptr);
  image8b = makeImage(workW, workH, 1, nullptr);
  image8c = makeImage(workW, workH, 1, nullptr);
  image8s = makeImage(viewW, viewH, 1, nullptr);

  // All monitors share one size, so a single rectangle serves every drop site.
  dropRect.width = static_cast<Dimension>(viewW);
  dropRect.height = static_cast<Dimension>(viewH);
  for (int i = 0; i < createdMonitors; ++i)
    if (monitorDropSite[i]) OlDnDUpdateDropSiteGeometry(monitorDropSite[i], &dropRect, 1);

  iconLayout(workW, workH);
}

// Returns null until the canvas has been realized, so callers must test the result. The caller
// owns the image.
XilImage* createDisplayImage(int monitor) {
  Widget canvas = VideoPlayer_PopupCanvas[monitor];
  if (!canvas || !display || !XtWindow(canvas)) return nullptr;
  XilImage* im = xil_create_from_window(SystemState, display, XtWindow(canvas));
  if (im && visualList[monitor].depth == 24) xil_set_colorspace(im, cspace_rgb709);
  return im;
}

// Pauses around the rebuild, since resizeMonitorPopup destroys images that running video would
// still use, then returns to the earlier state.
void VP_ZoomSetting_notify(Widget, XtPointer index, XtPointer) {
  const int old = PauseVideo();
  curZoom = static_cast<int>(reinterpret_cast<intptr_t>(index));
  if (ZoomMenu && curZoom >= 0 && curZoom < ZoomMenu->count) {
    // Matched by text rather than by index, since the same index stands for different factors in
    // the two label lists.
    for (const ZoomFactor& z : kZoomFactors)
      if (std::strcmp(z.label, ZoomMenu->labels[curZoom]) == 0) zoomFactorX = zoomFactorY = z.factor;
  }
  resizeMonitorPopup();
  if (transport.mode == kCaptureMode) ComputeMaxBuffers(0);
  RestartVideo(old);
  // Catches up on a repaint that VP_PopupCanvas_repaint put off while the video was paused.
  if (repaintWhenDone && transport.state >= kStopped) {
    VP_PopupCanvas_repaint(nullptr, nullptr, nullptr);
    repaintWhenDone = false;
  }
}

void VP_SrcZoomSetting_notify(Widget, XtPointer index, XtPointer) {
  const int i = static_cast<int>(reinterpret_cast<intptr_t>(index));
  if (i >= 0 && i < 5) shrinkFactor = shrinkOfLabel(SrcZoomStrings[i], shrinkFactor);
  // With the type cleared, resizeMonitorPopup cannot keep the old size in capture mode and derives
  // it from the new divisor.
  cisOutputType = ImageType{};
  UpdateAttributes(1);
}

void UpdateSrcZoomChoices() {
  if (!SrcZoomMenu) return;
  const int* row = SrcZoomActive[transport.movieType];
  // A choice the movie type does not offer falls back to entry 0 before the buttons are hidden.
  // With the row {1, 0, 0, 0, 0} and 1/4X chosen, the menu moves to 1/2X and shows only that
  // button.
  if (!row[SrcZoomMenu->current]) activateMenuChoice(SrcZoomMenu, 0);
  for (int i = 0; i < SrcZoomMenu->count && i < 5; ++i) showWidget(SrcZoomMenu->buttons[i], row[i] != 0);
}

void VP_DepthSetting_notify(Widget, XtPointer index, XtPointer) {
  const int i = static_cast<int>(reinterpret_cast<intptr_t>(index));
  if (i < 0 || i >= createdMonitors) return;
  // Read once, so that the two on/off calls below are either both made or both skipped. The first
  // runs while activeMonitor is still the old index, the second with the new one.
  const bool hidden = monitorOff;
  const int old = PauseVideo();
  if (!hidden) VP_MonitorOnOff_notify(VideoPlayer_MonitorOnOff, iv(1), nullptr);
  activeMonitor = i;
  currentDepth = visualList[i].depth;
  if (!hidden) VP_MonitorOnOff_notify(VideoPlayer_MonitorOnOff, nullptr, nullptr);
  ComputeMaxBuffers(0);
  UpdateAttributes(1);
  RestartVideo(old);
  // A stopped video brings no new frame by itself, so the current one is drawn again. A running
  // one only needs its statistics restarted.
  if (transport.state == kStopped) {
    VP_PopupCanvas_repaint(nullptr, nullptr, nullptr);
  } else if (transport.state == kRecording || transport.state == kPlaying) {
    resetStats();
    FPSUpdate(transport.state);
  }
}

void VP_PopupCanvas_repaint(Widget, XtPointer, XtPointer) {
  if (transport.state == kPaused) {
    repaintWhenDone = true;
    return;
  }
  repaintWhenDone = false;
  forceDisplay(0);
}

// Draws the current frame once, to the icon or to the monitor. The flag isiconic is borrowed to
// choose the target and put back at the end, so the window's real state is not lost.
void forceDisplay(int iconic) {
  const bool saved = isiconic;
  isiconic = iconic != 0;
  if (transport.mode == kCaptureMode && mavuImage) {
    xil_set_device_attribute(mavuImage, "FLUSH_BUFFERS", iv(0));
    decompressFrame(0);
  } else if (transport.mode == kFileMode && cis && transport.state == kStopped && xil_cis_get_read_frame(cis) > 0) {
    // The read position is one past the frame last shown, so it steps back by one: at position 12,
    // frame 11 is drawn again. At position 0 there is nothing to step back to, hence the test
    // above.
    xil_cis_seek(cis, -1, 1);
    decompressFrame(0);
  }
  isiconic = saved;
}

// Does nothing once the image exists, and a failed attempt is simply repeated at the next call.
void create_IconImage() {
  if (iconImage || !display || !iconWindow) return;
  iconImage = xil_create_from_window(SystemState, display, iconWindow);
  if (!iconImage) return;
  if (defaultDepth == 24) xil_set_colorspace(iconImage, cspace_rgb709);
  fillIcon();
}

void VP_IconCanvas_repaint() {
  create_IconImage();
  forceDisplay(1);
}

// Iconifying saves the sound switch and the wanted frame rate, then runs silently at audioFPS.
// Mapping the window restores both and restarts the sound at the current frame.
void VP_ControlWindow_state(Widget, XtPointer, XEvent* ev, Boolean*) {
  if (!ev) return;
  if (ev->type == UnmapNotify) {
    const int old = PauseVideo();
    isiconic = true;
    // The sound must stop before its switch is cleared, and the switch is saved before it is
    // cleared, or the setting would be lost.
    if (transport.audioEnabled) Audio_stop();
    audioUntouched = true;
    storedAudioEnabled = transport.audioEnabled;
    transport.audioEnabled = false;
    storedDesiredFPS = transport.desiredFPS;
    transport.desiredFPS = audioFPS;
    if (transport.mode == kCaptureMode && VideoPlayer_CapturePopup) XtPopdown(VideoPlayer_CapturePopup);
    handleEvents();
    create_IconImage();
    RestartVideo(old);
    if (!iconCommands) VP_IconCanvas_repaint();
  } else if (ev->type == MapNotify) {
    isiconic = false;
    transport.desiredFPS = storedDesiredFPS;
    // False once the a key was used on the icon. The user's newer choice then wins over the saved
    // one.
    if (audioUntouched) {
      transport.audioEnabled = storedAudioEnabled;
      if (transport.audioEnabled) Audio_restart(transport.currentFrame);
    }
    if (transport.mode == kCaptureMode && VideoPlayer_CapturePopup) XtPopup(VideoPlayer_CapturePopup, XtGrabNone);
  }
}

// Two presses of button 1 less than 400 ms apart open the control window: times 1000 and 1300 do,
// 1000 and 1400 do not. The first press has no predecessor, and a clock that wrapped gives no
// positive gap, so neither counts.
void VP_IconCanvas_buttonPress(Widget, XtPointer, XEvent* ev, Boolean* cont) {
  static Time last = 0;
  if (!ev || ev->type != ButtonPress || ev->xbutton.button != Button1) return;
  const Time t = ev->xbutton.time;
  const long gap = static_cast<long>(t - last);
  if (last != 0 && gap > 0 && gap < 400 && VideoPlayer_ControlWindow) {
    XtMapWidget(VideoPlayer_ControlWindow);
    if (display && XtWindow(VideoPlayer_ControlWindow)) XMapWindow(display, XtWindow(VideoPlayer_ControlWindow));
  }
  last = t;
  // Keeps Xt from passing the press on to the remaining handlers.
  if (cont) *cont = False;
}

void VP_IconCanvas_keyPress(Widget, XtPointer, XEvent* ev, Boolean*) {
  if (!ev || ev->type != KeyPress) return;
  // Index 0 asks for the unshifted key, so the letter commands work with Shift held too.
  const KeySym sym = XLookupKeysym(&ev->xkey, 0);
  switch (sym) {
    case XK_p:
    case XK_Up:
      if (transport.state > kPlaying) {
        transport.playDirection = transport.currentDirection = 0;
        // Audio_restart also sets the pacer to the current frame, so it comes before play begins.
        if (transport.audioEnabled) Audio_restart(transport.currentFrame);
        VP_PlayButton_notify(VideoPlayer_PlayButton, iv(1), nullptr);
      }
      break;
    case XK_Down:
      transport.playDirection = transport.currentDirection = 1;
      if (transport.audioEnabled) Audio_stop();
      VP_PlayButton_notify(VideoPlayer_PlayButton, iv(1), nullptr);
      break;
    case XK_Right: VP_ForwardStepButton_notify(nullptr, nullptr, nullptr); break;
    case XK_Left: VP_ReverseStepButton_notify(nullptr, nullptr, nullptr); break;
    case XK_s: VP_StopButton_notify(nullptr, nullptr, nullptr); break;
    case XK_a:
      audioUntouched = false;
      if (VideoPlayer_AudioCheckBox) {
        Boolean set = False;
        XtVaGetValues(VideoPlayer_AudioCheckBox, XtNset, &set, NULL);
        XtVaSetValues(VideoPlayer_AudioCheckBox, XtNset, set ? False : True, NULL);
      }
      VP_AudioCheckBox_notify(VideoPlayer_AudioCheckBox, nullptr, nullptr);
      break;
    case XK_l: VideoPlayer_LoadButton_CB1(VideoPlayer_LoadButton, nullptr, nullptr); break;
    case XK_KP_Add:
      if (VideoPlayer_VolumeSlider)
        XtVaSetValues(VideoPlayer_VolumeSlider, XtNsliderValue, std::min(currentVolume + 10, 100), NULL);
      break;
    case XK_KP_Subtract:
    case XK_F24:
      if (VideoPlayer_VolumeSlider)
        XtVaSetValues(VideoPlayer_VolumeSlider, XtNsliderValue, std::max(currentVolume - 10, 0), NULL);
      break;
    default: break;
  }
}

}  // namespace duo
