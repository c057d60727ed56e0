// The callbacks of the tool's controls: each turns a user's choice into the
// engine's settings and the board's device attributes, and keeps the
// windows in step (which controls each source mode shows, the labels of
// the video standard, the audio activation).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "jpeg_quality.h"
#include "install_check.h"
#include "tool.h"

namespace duo {

using namespace videotool;

// Entry n is the frame rate left when n frames are skipped after each one kept: 30 / (n + 1) here
// and 25 / (n + 1) for PAL, cut short, so 25 / 4 = 6.25 reads 6.2. The menu index is used directly
// as skipCount, so the order must stay.
const char* const NTSCSkipStrings[6] = {"30", "15", "10 ", "7.5", "6", "5"};
const char* const PALSkipStrings[6] = {"25", "12.5", "8.3", "6.2", "5", "4"};

namespace {

// Menu callbacks get their item's index packed into the client pointer; code that calls them
// directly packs it with iv().
int indexOf(XtPointer client) { return static_cast<int>(reinterpret_cast<intptr_t>(client)); }

// A missing menu or an index out of range gives an empty label, so the callers can compare it
// without a check of their own.
const char* labelOf(CaptionedMenu* m, int index) {
  return m && index >= 0 && index < m->count ? m->labels[index] : "";
}

// A control that does not exist reads as not set.
bool boxSet(Widget w) {
  Boolean set = False;
  if (w) XtVaGetValues(w, XtNset, &set, NULL);
  return set != False;
}

void setBox(Widget w, bool on) {
  if (w) XtVaSetValues(w, XtNset, on ? True : False, NULL);
}

void setSlider(Widget w, int v) {
  if (w) XtVaSetValues(w, XtNsliderValue, v, NULL);
}

// Which controls each source mode shows (File, Capture, mode 2).
struct WidgetUse {
  // The address of the global variable, not the widget itself, because the tables are set up
  // before the widgets are created; each use reads the current value and skips a null one.
  Widget* widget;
  // Indexed by transport.mode, so the columns must follow the values of the modes, 0 to 2.
  int use[3];
};
const WidgetUse WidgetUseTable[] = {
    {&VideoPlayer_ReverseStep, {1, 0, 0}},
    {&VideoPlayer_VideoDropTarget, {1, 0, 0}},
    {&VideoPlayer_ReverseCheckBox, {1, 0, 0}},
    {&VideoPlayer_RewindButton, {1, 0, 0}},
    {&VideoPlayer_FastForwardButton, {1, 0, 0}},
    {&VideoPlayer_RepeatCheckBox, {1, 0, 0}},
    {&VideoPlayer_G_Control_ar_FrameSlider, {1, 0, 0}},
    {&VideoPlayer_LoadButton, {1, 0, 0}},
    {&VideoPlayer_G_Control_ar_RecordSlider, {0, 1, 0}},
    {&VideoPlayer_BitsPerPixel, {0, 1, 0}},
    {&VideoPlayer_MbitsPerSecond, {0, 1, 0}},
    {&VideoPlayer_SaveButton, {0, 1, 1}},
    {&VideoPlayer_SaveName, {0, 1, 1}},
    {&VideoPlayer_RecordButton, {0, 1, 1}},
};
// Which parameter windows are up (-t: only while movieType is t).
const WidgetUse PopupUseTable[] = {
    {&VideoPlayer_CapturePopup, {0, 1, 0}},
    {&VideoPlayer_MpegPopup, {0, -kMpeg1, 0}},
    {&VideoPlayer_JpegPopup, {0, -kJpeg, 0}},
    {&VideoPlayer_GS_Popup, {0, -kGrayScale, 0}},
};

void popup(Widget shell, bool up) {
  if (!shell) return;
  if (up)
    XtPopup(shell, XtGrabNone);
  else
    XtPopdown(shell);
}

void setDropInterest(bool on) {
  // The sites stay registered; only their interest changes, so coming back to File mode needs no
  // new registration.
  for (int i = 0; i < createdMonitors; ++i)
    if (monitorDropSite[i]) OlDnDSetDropSiteInterest(monitorDropSite[i], on ? True : False);
}

// The imaging library's error handler while a board opens: the board's
// own open report is kept for the notice, three harmless reports are
// dropped, the rest go on.
int device_open_errors(XilError* error) {
  const char* id = xil_error_get_id(error);
  const std::string mine = std::string(dev_type) + "-4";
  // The board's own report replaces whatever is in error_info, while the other errors below are
  // kept only if nothing is there yet. Returning 1 ends the handling here.
  if (id && mine == id) {
    const char* text = xil_error_get_string(error);
    std::snprintf(error_info, sizeof error_info, "%s", text ? text : "");
    return 1;
  }
  if (id && (!std::strcmp(id, "di-188") || !std::strcmp(id, "di-149") || !std::strcmp(id, "di-147"))) return 1;
  // The others go on as well; the first one is the reason the notice
  // gives when the board sends no text of its own.
  if (id && !error_info[0]) {
    const std::string board = dev_type;
    const char* text = xil_error_get_string(error);
    if (board + "-14" == id)
      std::snprintf(error_info, sizeof error_info, "The board could not be opened: another program may be using it.");
    else if (board + "-15" == id)
      std::snprintf(error_info, sizeof error_info,
                    "The board did not start: its reset with the monitor and the DSP program failed.");
    else
      std::snprintf(error_info, sizeof error_info, "Error %s%s%s.", id, text && *text ? ": " : "", text ? text : "");
  }
  // Errors noted for the notice are passed on too; keeping their text does not silence them.
  return xil_call_next_error_handler(error);
}

}  // namespace

// Unmapping hides a control but leaves it managed, so its place in the layout is kept.
void showWidget(Widget w, bool on) {
  if (!w) return;
  if (on)
    XtMapWidget(w);
  else
    XtUnmapWidget(w);
}

void VP_SourceSetting_notify(Widget, XtPointer index, XtPointer) {
  // The choice is recognised by its label, not its position, so the menu can be reordered; an
  // unknown label changes nothing.
  const char* label = labelOf(SourceMenu, indexOf(index));
  int newMode;
  if (!std::strcmp(label, "File"))
    newMode = kFileMode;
  else if (!std::strcmp(label, "Capture"))
    newMode = kCaptureMode;
  else if (!std::strcmp(label, "Broadcast"))
    newMode = kPacketMode;
  else
    return;
  const int oldMode = transport.mode;
  // Choosing the current mode again must stop here, or it would unload the movie being shown.
  if (newMode == oldMode) return;
  // Leaving File mode unloads the movie while the old mode is still set, turns sound off and makes
  // the monitors refuse drops.
  if (oldMode == kFileMode) {
    remove_movie_file();
    transport.audioEnabled = audioChecked = false;
    setBox(VideoPlayer_AudioCheckBox, false);
    setDropInterest(false);
  }
  transport.mode = newMode;
  cleanupCis();
  cisOutputType = ImageType{};
  resetState(kStopped);
  if (newMode == kFileMode) {
    setDropInterest(true);
  } else if (newMode == kCaptureMode) {
    // A board that is already open only goes back to uncompressed capture. Otherwise the device
    // callback opens the current menu entry and does that reset itself.
    if (mavuImage) {
      resetToRAW();
      UpdateAttributes(0);
    } else {
      VP_DeviceSetting_notify(nullptr, iv(DevicesMenu ? DevicesMenu->current : 0), nullptr);
    }
    if (transport.audioEnabled) InitAudioCaptureMode();
    // The image is tested again because the open above may have failed; Play is pressed only with
    // a board.
    if (mavuImage && VideoPlayer_PlayButton) XtCallCallbacks(VideoPlayer_PlayButton, XtNselect, nullptr);
  }
  // This comes last because the parameter windows depend on movieType, which the capture reset
  // changes.
  UpdateVisibleWidgets(oldMode, newMode);
}

void UpdateVisibleWidgets(int oldMode, int newMode) {
  if (newMode < 0 || newMode > 2) return;
  // An old mode outside 0 to 2 means there is no earlier layout to compare with, so each control's
  // row is applied.
  const bool fresh = oldMode < 0 || oldMode > 2;
  for (const WidgetUse& row : WidgetUseTable) {
    if (!*row.widget) continue;
    // Controls with the same use in both modes are left alone. From Capture to Broadcast the Save
    // button stays as it is (1 and 1), while BitsPerPixel is hidden (1 to 0).
    if (!fresh && row.use[oldMode] == row.use[newMode]) continue;
    const int v = row.use[newMode];
    showWidget(*row.widget, v > 0 || (v < 0 && transport.movieType == -v));
  }
  // Unlike the controls, these rows are not skipped when the mode is unchanged, because the movie
  // type can change within Capture mode. An entry of -kJpeg has the JPEG window up while movieType
  // is kJpeg and takes it down otherwise.
  for (const WidgetUse& row : PopupUseTable) {
    if (!*row.widget) continue;
    const int v = row.use[newMode];
    if (v > 0)
      popup(*row.widget, true);
    else if (v < 0)
      popup(*row.widget, transport.movieType == -v);
    else if (!fresh && row.use[oldMode] != 0)
      popup(*row.widget, false);
  }
  // Movie types below kCapture are recorded to a file and have a record length; kCapture and those
  // above it are saved as rasters. The test relies on the order of the MovieType values.
  if (newMode == kCaptureMode) {
    if (VideoPlayer_SaveButton)
      XtVaSetValues(VideoPlayer_SaveButton, XtNlabel, transport.movieType < kCapture ? "Record File:" : "Raster File:",
                    NULL);
    showWidget(VideoPlayer_G_Control_ar_RecordSlider, transport.movieType < kCapture);
  }
}

void VP_DeviceSetting_notify(Widget, XtPointer index, XtPointer) {
  // Static so that the pointer given to the DEVICE_NAME attribute stays valid after this function
  // returns.
  static char path[64];
  const int i = indexOf(index);
  if (i < 0 || i >= captureDevices) return;
  std::snprintf(path, sizeof path, "/dev/%s", captureDeviceNames[static_cast<size_t>(i)].c_str());
  // The image goes before the device it was created from.
  if (mavuImage) xil_destroy(mavuImage);
  mavuImage = nullptr;
  // UpdatePort destroys mavuLuma when it is not null, so the pointer must not keep a child of the
  // old board's image.
  mavuLuma = nullptr;
  if (device) xil_device_destroy(device);
  device = nullptr;
  // Without the board's program files or its control database the open
  // cannot work: the notice says what to set.
  const std::string problem =
      installProblem(std::atoi(captureDeviceNames[static_cast<size_t>(i)].c_str() + dev_name_len));
  // The previous board is already closed at this point, so this return leaves mavuImage null, and
  // the other callbacks then treat the tool as having no board.
  if (!problem.empty()) {
    setState(kStopped);
    VPnotice("Could not open capture board\n" + problem);
    return;
  }
  UpdateXilAttribute("DEVICE_NAME", path);
  // Must be emptied before the open: device_open_errors keeps the first general error only while
  // this text is empty.
  error_info[0] = '\0';
  // The handler is in place just for the open call and is removed straight after it, so errors at
  // other times take their usual way.
  xil_install_error_handler(SystemState, device_open_errors);
  mavuImage = xil_create_from_device(SystemState, dev_type, device);
  xil_remove_error_handler(SystemState, device_open_errors);
  if (mavuImage) {
    void* ts = nullptr;
    if (xil_get_device_attribute(mavuImage, "TIMESTAMP", &ts) == XIL_SUCCESS)
      mavuTimeStamp = static_cast<unsigned long long*>(ts);
    // The port goes first: it finds the video format and makes the luma image before the capture
    // sequence is set up.
    UpdatePort();
    resetToRAW();
    // Put back to -1 so that no figure from the previous board remains when the number of buffers
    // is worked out.
    transport.maxBuffers = -1;
    ComputeMaxBuffers(0);
    UpdateAttributes(0);
  } else {
    setState(kStopped);
    // The notice is cut to 300 bytes: the collected text may be longer.
    std::string text = std::string("Could not open capture board\n") + error_info + "\n";
    if (text.size() > 299) text.resize(299);
    VPnotice(text);
  }
}

// Sends the port to the board, then reads back which video standard it finds there. Without an
// open board only the attribute is updated.
void UpdatePort() {
  UpdateXilAttribute("PORT_V", iv(portNumber));
  if (!mavuImage) return;
  void* v = nullptr;
  const char* format = "UNKNOWN";
  if (xil_get_device_attribute(mavuImage, "FORMAT", &v) == XIL_SUCCESS && v) format = static_cast<const char*>(v);
  // Only a change of standard drops the sequence and relabels the menus; its pictures were set up
  // for the old format. Anything but PAL, including UNKNOWN, gets the NTSC labels.
  if (transport.oldFormat != format) {
    if (VideoPlayer_Format) XtVaSetValues(VideoPlayer_Format, XtNstring, format, NULL);
    transport.oldFormat = format;
    cisOutputType = ImageType{};
    cleanupCis();
    const bool pal = transport.oldFormat == "PAL";
    if (SkipCountMenu) changeMenuStrings(SkipCountMenu, pal ? PALSkipStrings : NTSCSkipStrings);
    if (SrcZoomMenu) changeMenuStrings(SrcZoomMenu, pal ? PALSizeStrings : NTSCSizeStrings);
  }
  // Tested even when the format has not changed, so running capture also stops on a port that had
  // no signal before, unless continueOnNoVideo allows it.
  if (transport.oldFormat == "UNKNOWN" && transport.state != kStopped && !continueOnNoVideo) {
    setState(kStopped);
    VPnotice("No video in selected port\n");
  }
  // The luma image is a window on band 0 over the whole capture image. It is made anew each time,
  // after the old one is destroyed, so that it matches the current width and height.
  if (mavuLuma) xil_destroy(mavuLuma);
  mavuLuma = xil_create_child(mavuImage, 0, 0, xil_get_width(mavuImage), xil_get_height(mavuImage), 0, 1);
}

void resetToRAW() {
  // Returns the tool to uncompressed capture. The menu's first button is set to match, so entry 0
  // of ModeMenu must remain the one for kCapture.
  transport.movieType = kCapture;
  if (ModeMenu) {
    XtVaSetValues(ModeMenu->buttons[0], XtNset, True, NULL);
    generalButtonCallback(ModeMenu->buttons[0], ModeMenu, nullptr);
  }
  setNewMovieType();
  UpdateCaptureCis();
}

void VP_PortSetting_notify(Widget, XtPointer index, XtPointer) {
  const char* label = labelOf(PortMenu, indexOf(index));
  if (!std::strcmp(label, "Port 1"))
    portNumber = 1;
  else if (!std::strcmp(label, "Port 2"))
    portNumber = 2;
  else if (!std::strcmp(label, "S Video"))
    portNumber = 0;
  // Without a board the choice is just remembered in portNumber; UpdatePort applies it when a
  // device is opened.
  if (mavuImage) UpdatePort();
  UpdateAttributes(0);
}

void VP_ModeSetting_notify(Widget, XtPointer index, XtPointer) {
  static const struct {
    const char* label;
    MovieType type;
  } modes[] = {{"Direct", kCapture}, {"GrayScale", kGrayScale}, {"CellB", kCellB}, {"JPEG", kJpeg},
               {"MPEG-1", kMpeg1},   {"H261", kH261},           {"UYVY", kUYVY}};
  // The video is paused while type, sequence and buffers change, and the state returned here lets
  // RestartVideo resume as before. A label not in the table keeps the current type, but the rest
  // is still redone.
  const int old = PauseVideo();
  const char* label = labelOf(ModeMenu, indexOf(index));
  for (const auto& m : modes)
    if (!std::strcmp(m.label, label)) transport.movieType = m.type;
  setNewMovieType();
  UpdateSrcZoomChoices();
  UpdateCaptureCis();
  ComputeMaxBuffers(0);
  UpdateAttributes(0);
  RestartVideo(old);
}

void VP_SkipSetting_notify(Widget, XtPointer index, XtPointer) {
  skipCount = indexOf(index);
  ComputeMaxBuffers(0);
  UpdateXilAttribute("IMAGE_SKIP", iv(skipCount));
}

// ---- audio --------------------------------------------------------------------

void checkEnableAudio() { transport.audioEnabled = audioChecked && !(audioScheme == 1 && !mouseInWindow); }

// Here audioChecked is what the user asked for and audioEnabled whether sound runs now; with
// scheme 1 the two differ while the pointer is outside the window. Sound is stopped or restarted
// only when audioEnabled changes, so repeated enter and leave events do not disturb it.
void UpdateAudioState() {
  if (audioChecked) {
    const bool was = transport.audioEnabled;
    checkEnableAudio();
    if (was && !transport.audioEnabled) {
      Audio_stop();
    } else if (!was && transport.audioEnabled) {
      // Live audio must be set up before it is restarted.
      if (transport.mode == kCaptureMode) InitAudioCaptureMode();
      Audio_restart(transport.currentFrame);
    }
  } else if (transport.audioEnabled) {
    // The box has been cleared while sound was running: it is stopped, the frame rate is updated
    // if the video is moving, and live capture also closes its audio.
    Audio_stop();
    transport.audioEnabled = false;
    if (transport.state != kStopped) FPSUpdate(transport.state);
    if (transport.mode == kCaptureMode) Audio_wrap();
  }
}

void VP_EnterWindow_notify(Widget, XtPointer, XEvent*, Boolean*) {
  mouseInWindow = true;
  UpdateAudioState();
}

void VP_LeaveWindow_notify(Widget, XtPointer, XEvent*, Boolean*) {
  mouseInWindow = false;
  UpdateAudioState();
}

void VP_AudioCheckBox_notify(Widget, XtPointer, XtPointer) {
  const bool wanted = boxSet(VideoPlayer_AudioCheckBox);
  if (wanted == audioChecked) return;
  if (transport.state == kRecording) {
    // The toolkit has already flipped the box, so a refusal has to put it back to the real state.
    setBox(VideoPlayer_AudioCheckBox, audioChecked);
    VPnotice("\nCannot change audio state during recording\n");
    return;
  }
  // Capture takes live sound and needs no file; the other modes do.
  if (wanted && transport.mode != kCaptureMode && audioFilename.empty()) {
    setBox(VideoPlayer_AudioCheckBox, audioChecked);
    VPnotice("\nNo audio file is associated with the current movie\n");
    return;
  }
  if (transport.mode == kFileMode) {
    resetStats();
    // Turning sound on paces the movie by the audio's frame rate; turning it off returns to the
    // movie's own rate, and a rate of 0.0 leaves the pace as it is.
    if (wanted)
      pacer.Speed_set(audioFPS);
    else if (transport.desiredFPS != 0.0)
      pacer.Speed_set(transport.desiredFPS);
  }
  // Flipped before the call, since UpdateAudioState reads it; wanted differs from it here, so the
  // flip gives the wanted value.
  audioChecked = !audioChecked;
  UpdateAudioState();
}

void VP_AudioOptionsButton_notify(Widget, XtPointer, XtPointer) {
  if (VideoPlayer_AudioOptionsPopup) XtPopup(VideoPlayer_AudioOptionsPopup, XtGrabNone);
}

void VP_AudioOutputSetting_notify(Widget, XtPointer index, XtPointer) {
  static const unsigned ports[3] = {AUDIO_SPEAKER, AUDIO_HEADPHONE, AUDIO_LINE_OUT};
  const int i = indexOf(index);
  if (i >= 0 && i < 3) Audio_set_output(ports[i]);
}

void VP_AudioInputSetting_notify(Widget, XtPointer index, XtPointer) {
  Audio_set_input(indexOf(index) == 0 ? AUDIO_MICROPHONE : AUDIO_LINE_IN);
}

void VP_AudioSchemeSetting_notify(Widget, XtPointer index, XtPointer) {
  audioScheme = indexOf(index);
  // Scheme 1 lets the pointer leaving the window stop the sound, so it is refused during a
  // recording. The variable goes back to 0 before the menu is reset.
  if (audioScheme == 1 && transport.state == kRecording) {
    audioScheme = 0;
    VPnotice("Cannot use mouse to control audio during recording");
    activateMenuChoice(AudioSchemeMenu, 0);
    return;
  }
  UpdateAudioState();
}

void updateVolume() {
  Audio_set_gain(currentVolume);
  // The step is 100 / 6 in whole numbers, 16, which spreads the volume over seven pictures: 50
  // gives 3 and 100 gives 6. The limits keep the index within the pixmaps.
  int glyph = static_cast<int>(currentVolume / (100 / 6) + 0.5);
  if (glyph < 0) glyph = 0;
  if (glyph > 6) glyph = 6;
  if (VideoPlayer_VolumeDrawArea && VideoPlayer_VolumePixmaps[glyph])
    XtVaSetValues(VideoPlayer_VolumeDrawArea, XtNbackgroundPixmap, VideoPlayer_VolumePixmaps[glyph], NULL);
}

void VP_VolumeSlider_notify(Widget, XtPointer, XtPointer call) {
  if (!call) return;
  currentVolume = *static_cast<int*>(call);
  updateVolume();
}

void InitAudioCaptureMode() {
  AudioLive_init();
  // The gain is read after the live device is set up, so the slider shows the value the device
  // really has.
  Audio_get_gain(&currentVolume);
  updateVolume();
  setSlider(VideoPlayer_VolumeSlider, currentVolume);
}

// ---- transport controls ---------------------------------------------------------

void VP_RewindButton_notify(Widget, XtPointer, XtPointer) {
  // Another press while rewinding only speeds it up: the rate goes to -2, -3 and so on.
  if (transport.state == kRewind) {
    --transport.skipRate;
    return;
  }
  if (transport.audioEnabled) Audio_stop();
  // Only the current direction changes; playDirection keeps the choice made with the Reverse box.
  transport.currentDirection = 1;
  setState(kRewind);
  // The sign of skipRate gives the direction. Coming from fast forward at 3, min(3, 0) - 1 starts
  // at -1 instead of carrying the old speed over.
  transport.skipRate = std::min(transport.skipRate, 0) - 1;
  installWorkProc(WorkProcKind::kPlay, transport.state);
  startUpdates();
}

void VP_FastForwardButton_notify(Widget, XtPointer, XtPointer) {
  if (transport.state == kFastForward) {
    ++transport.skipRate;
    return;
  }
  if (transport.audioEnabled) Audio_stop();
  transport.currentDirection = 0;
  setState(kFastForward);
  // The mirror of rewind: a rate of -2 becomes max(-2, 0) + 1 = 1.
  transport.skipRate = std::max(transport.skipRate, 0) + 1;
  installWorkProc(WorkProcKind::kPlay, transport.state);
  startUpdates();
}

void VP_StopButton_notify(Widget, XtPointer, XtPointer) { resetState(kStopped); }

void VP_ReverseCheckBox_notify(Widget, XtPointer, XtPointer) {
  // Sound is played forward only: it stops for reverse and, when the box is cleared, starts again
  // from the frame now shown.
  if (boxSet(VideoPlayer_ReverseCheckBox)) {
    transport.playDirection = transport.currentDirection = 1;
    if (transport.audioEnabled) Audio_stop();
  } else {
    transport.playDirection = transport.currentDirection = 0;
    if (transport.audioEnabled) Audio_restart(transport.currentFrame);
  }
}

void VP_RepeatCheckBox_notify(Widget, XtPointer, XtPointer) { transport.repeatMovie = boxSet(VideoPlayer_RepeatCheckBox); }

namespace {

void seekFromSlider(int v) {
  resetState(kSeeking);
  if (VideoPlayer_G_Numeric_fld_FrameSlider) XtVaSetValues(VideoPlayer_G_Numeric_fld_FrameSlider, XtNvalue, v, NULL);
  if (cis) {
    do_xil_cis_seek(cis, v, 0);
    // The argument says whether the seek goes backward, so it must be worked out before
    // currentFrame is overwritten: from frame 40 to 10 it is true.
    decompressFrame(v < transport.currentFrame);
  }
  // The position is recorded even with no sequence loaded.
  transport.currentFrame = v;
  transport.currentFrameManuallySet = true;
  setState(kStopped);
}

int committedValue(Widget w) {
  int v = 0;
  if (w) XtVaGetValues(w, XtNvalue, &v, NULL);
  return v;
}

}  // namespace

void VP_FrameSlider_notify(Widget, XtPointer, XtPointer call) {
  if (call) seekFromSlider(*static_cast<int*>(call));
}

void VP_FrameSliderNumber_notify(Widget w, XtPointer, XtPointer) {
  const int v = committedValue(w);
  // seekFromSlider updates the number field but not the slider, so a typed number has to move the
  // slider here.
  setSlider(VideoPlayer_FrameSlider, v);
  seekFromSlider(v);
}

void VP_RecordSliderNumber_notify(Widget w, XtPointer, XtPointer) {
  const int n = committedValue(w);
  // The frames recorded so far are current - start + 1. With a start of 100 and a current frame of
  // 149 that is 50: a new limit of 50 ends the recording and goes on playing, while 51 lets it
  // continue.
  if (transport.state == kRecording && n <= transport.currentFrame - recorder.startOfRecording() + 1) {
    RecordStop(0);
    setState(kPlaying);
    FPSUpdate(kPlaying);
    setSlider(VideoPlayer_RecordSlider, 0);
  }
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d", n);
  if (VideoPlayer_G_Text_max_RecordSlider) XtVaSetValues(VideoPlayer_G_Text_max_RecordSlider, XtNstring, buf, NULL);
  if (VideoPlayer_RecordSlider) XtVaSetValues(VideoPlayer_RecordSlider, XtNsliderMax, n, NULL);
  maxRecordSliderValue = n;
}

// ---- MPEG-1 --------------------------------------------------------------------

void UpdateMpegPatternChoices(int rateControl) {
  if (!MpegPatternMenu) return;
  // Without rate control only pattern 0 is offered, so it is selected before the others are
  // hidden.
  if (rateControl == 0 && currentMpegPattern != 0) activateMenuChoice(MpegPatternMenu, 0);
  for (int i = 1; i < MpegPatternMenu->count; ++i) showWidget(MpegPatternMenu->buttons[i], rateControl == 1);
}

void VP_MpegPatternSetting_notify(Widget, XtPointer index, XtPointer) {
  const int i = indexOf(index);
  if (i < 0 || i > 9) return;
  // Kept even without a sequence; VP_MpegBitRateSetting_notify sends it again when there is one.
  currentMpegPattern = i;
  if (cis) xil_cis_set_attribute(cis, "COMPRESSOR_PATTERN", const_cast<char*>(MpegPattern[i].pattern));
}

void VP_MpegBitRateSetting_notify(Widget, XtPointer index, XtPointer) {
  const int rc = indexOf(index) ? 1 : 0;
  const bool changed = rc != MpegRateControl;
  MpegRateControl = rc;
  // This may switch back to pattern 0, so it must precede the sending of COMPRESSOR_PATTERN below.
  UpdateMpegPatternChoices(rc);
  setMpegRateControl(rc);
  if (VideoPlayer_MpegQualityCaption)
    XtVaSetValues(VideoPlayer_MpegQualityCaption, XtNstring, rc ? "Bit Rate:" : "Quality: ", NULL);
  // Each kind of control remembers its own value, so switching to and fro loses neither. A stored
  // -1 means not set yet and shows slider position 3 or 27; otherwise a stored 4 shows as 31 - 4 =
  // 27.
  const int stored = rc ? MpegQuality_C : MpegQuality_V;
  setSlider(VideoPlayer_MpegQuality, stored == -1 ? (rc ? 3 : 27) : 31 - stored);
  if (!cis) return;
  // Flushed only when the kind of control really changes, and before the new values go in.
  if (changed) xil_cis_flush(cis);
  xil_cis_set_attribute(cis, "COMPRESSOR_PATTERN", const_cast<char*>(MpegPattern[currentMpegPattern].pattern));
  // Here 31 - MpegQuality_C is the slider position again, the index VP_MpegQuality_notify uses for
  // the same table.
  if (rc == 1 && MpegQuality_C != -1)
    xil_cis_set_attribute(cis, "COMPRESSOR_BITS_PER_SECOND", iv(MpegRateTable[31 - MpegQuality_C]));
  if (rc == 0 && MpegQuality_V != -1 && mavuImage)
    xil_set_device_attribute(mavuImage, "MPEG_FIXED_QUANT", iv(MpegQuality_V));
}

void VP_MpegQuality_notify(Widget, XtPointer, XtPointer call) {
  if (!call) return;
  int s = *static_cast<int*>(call);
  // Limiting the slider to 0 to 30 keeps the stored value, 31 - s, within 31 to 1, the range of an
  // MPEG quantizer: the far right gives 1, the finest. It also bounds the index into
  // MpegRateTable.
  if (s < 0) s = 0;
  if (s > 30) s = 30;
  const int before = MpegRateControl ? MpegQuality_C : MpegQuality_V;
  if (MpegRateControl)
    MpegQuality_C = 31 - s;
  else
    MpegQuality_V = 31 - s;
  const bool mpeg = cis && transport.movieType == kMpeg1;
  // The value is already stored, so a setting made without an MPEG sequence is kept for later.
  if (!mpeg) return;
  if (MpegRateControl) {
    xil_cis_set_attribute(cis, "COMPRESSOR_BITS_PER_SECOND", iv(MpegRateTable[s]));
    if (before != MpegQuality_C) xil_cis_flush(cis);
  } else if (mavuImage) {
    xil_set_device_attribute(mavuImage, "MPEG_FIXED_QUANT", iv(MpegQuality_V));
  }
}

namespace {

// Only stores and displays the number; the board gets all three weights together when they are
// accepted.
void weight(int which, int* store, XtPointer call) {
  if (!call) return;
  *store = *static_cast<int*>(call);
  if (VideoPlayer_MpegWeightField[which]) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%2d", *store);
    XtVaSetValues(VideoPlayer_MpegWeightField[which], XtNstring, buf, NULL);
  }
}

}  // namespace

void VP_MpegWeights_I_notify(Widget, XtPointer, XtPointer call) { weight(0, &MpegWeight_I, call); }
void VP_MpegWeights_P_notify(Widget, XtPointer, XtPointer call) { weight(1, &MpegWeight_P, call); }
void VP_MpegWeights_B_notify(Widget, XtPointer, XtPointer call) { weight(2, &MpegWeight_B, call); }

void VideoPlayer_AcceptMpegWeights_CB1(Widget, XtPointer, XtPointer) {
  // Static so that the array outlives the call that passes its address. The order I, P, B is the
  // one the attribute is given, and weights are sent only under rate control.
  static int weights[3];
  if (MpegRateControl != 1 || !mavuImage) return;
  weights[0] = MpegWeight_I;
  weights[1] = MpegWeight_P;
  weights[2] = MpegWeight_B;
  xil_set_device_attribute(mavuImage, "MPEG_WEIGHTS", weights);
}

// ---- JPEG ---------------------------------------------------------------------

int jpeg_quant_tbls(int quality, XilCis* c) {
  // The record handed to QUANTIZATION_TABLE: the table's number and a pointer to its rows of eight
  // values. It lives only for the duration of the call.
  struct QuantRecord {
    int index;
    const int (*table)[8];
  };
  // The shared code works out the tables and calls back, first argument for a table, second for
  // the quality value. With a null sequence the tables are dropped, but the workaround still
  // reaches the board's attribute.
  return videotool::jpeg_quant_tbls(
      quality,
      [c](int index, const QuantTable& table) {
        QuantRecord rec{index, table};
        if (c) xil_cis_set_attribute(c, "QUANTIZATION_TABLE", &rec);
      },
      [](int q) {
        if (jpeg_qual_workaround) UpdateXilAttribute("JPEG_QUALITY", iv(q));
      });
}

void VP_JpegQuality_notify(Widget, XtPointer, XtPointer call) {
  if (!call) return;
  JpegQuality = *static_cast<int*>(call);
  // The quality is stored in any case, but new tables go out only to a JPEG sequence.
  if (cis && transport.movieType == kJpeg) jpeg_quant_tbls(JpegQuality, cis);
  if (printJpegQuality) std::fprintf(stderr, "JPEG COMPRESSION QUALITY = %d\n", JpegQuality);
}

void VP_JpegDecompQuality_notify(Widget, XtPointer, XtPointer call) {
  if (!call) return;
  JpegDecompQuality = *static_cast<int*>(call);
  if (cis && transport.movieType == kJpeg) xil_cis_set_attribute(cis, "DECOMPRESSION_QUALITY", iv(JpegDecompQuality));
  if (printJpegQuality) std::fprintf(stderr, "   JPEG DECOMPRESSION QUALITY = %d\n", JpegDecompQuality);
}

void VP_JpegDefaultQuality_notify(Widget, XtPointer, XtPointer) {
  setSlider(VideoPlayer_JpegQuality, 50);
  setSlider(VideoPlayer_JpegDecompQuality, 100);
}

// ---- GrayScale ------------------------------------------------------------------

void VP_GS_Threshold_min_notify(Widget, XtPointer, XtPointer call) {
  if (!call) return;
  GS_Threshold_min = *static_cast<int*>(call);
  // Keeps the minimum from passing the maximum by pushing the other slider along: with a maximum
  // of 100, a minimum of 120 moves both to 120.
  if (GS_Threshold_min > GS_Threshold_max) {
    GS_Threshold_max = GS_Threshold_min;
    setSlider(VideoPlayer_GS_Threshold_max, GS_Threshold_max);
  }
}

void VP_GS_Threshold_max_notify(Widget, XtPointer, XtPointer call) {
  if (!call) return;
  GS_Threshold_max = *static_cast<int*>(call);
  // The same rule from the other side: a maximum below the minimum pulls the minimum down with it.
  if (GS_Threshold_max < GS_Threshold_min) {
    GS_Threshold_min = GS_Threshold_max;
    setSlider(VideoPlayer_GS_Threshold_min, GS_Threshold_min);
  }
}

// ---- files -------------------------------------------------------------------

void VP_FileChooser_notify(Widget, XtPointer, XtPointer call) {
  const auto* cd = static_cast<OlFileChooserCallbackStruct*>(call);
  if (!cd || !cd->file_name) return;
  const std::string path = std::string(cd->directory ? cd->directory : ".") + "/" + cd->file_name;
  // File mode is entered before loading, because the mode change drops the current sequence and
  // would otherwise throw away the movie just loaded.
  if (transport.mode != kFileMode && SourceMenu) {
    for (int i = 0; i < SourceMenu->count; ++i)
      if (!std::strcmp(SourceMenu->labels[i], "File")) activateMenuChoice(SourceMenu, i);
  }
  handleNewFile(path);
}

void VP_SaveChooser_notify(Widget, XtPointer, XtPointer call) {
  const auto* cd = static_cast<OlFileChooserCallbackStruct*>(call);
  if (!cd || !cd->file_name) return;
  const std::string path = std::string(cd->directory ? cd->directory : ".") + "/" + cd->file_name;
  // Only the name is set here; nothing is written yet.
  setSaveName(path);
  if (VideoPlayer_SaveName) XtVaSetValues(VideoPlayer_SaveName, XtNstring, path.c_str(), NULL);
}

MovieType determineMovieType(const std::string& name) { return movieTypeFromFileName(name); }

XImage* bits2image(const unsigned char* bits, int width, int height) {
  if (!display || !VideoPlayer_ControlWindow) return nullptr;
  // Rows are padded to whole 16-bit units: a width of 16 takes 2 bytes and a width of 17 takes 4.
  // The source bits must have the same padding.
  const int bytesPerLine = (width + 15) / 16 * 2;
  // The image gets its own copy on the heap, because XDestroyImage frees the data along with the
  // image; the caller's array is left alone.
  auto* data = static_cast<char*>(std::malloc(static_cast<size_t>(bytesPerLine * height)));
  if (!data) return nullptr;
  std::memcpy(data, bits, static_cast<size_t>(bytesPerLine * height));
  XImage* im = XCreateImage(display, DefaultVisual(display, DefaultScreen(display)), 1, XYBitmap, 0, data,
                            static_cast<unsigned>(width), static_cast<unsigned>(height), 16, bytesPerLine);
  if (!im) {
    // No image was made to take over the copy, so it is freed here.
    std::free(data);
    return nullptr;
  }
  // XCreateImage fills in the server's bit and byte order; the source bits have the leftmost pixel
  // in the lowest bit, so both are set explicitly.
  im->bitmap_bit_order = LSBFirst;
  im->byte_order = LSBFirst;
  return im;
}

}  // namespace duo
