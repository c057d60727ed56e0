// The tool's process-wide state and the glue between the core's transport
// and recorder and the rest of the tool: notices, button colours, the
// statistics and slider time-outs, the toolkit's idle procedure and the
// live sequence as the recorder sees it.
#include "tool.h"

#include <sys/time.h>

#include <Xol/Notice.h>
#include <Xol/OlTest.h>

#include <cstdio>
#include <cstring>

namespace duo {

using namespace videotool;

// ---- start-up ----------------------------------------------------------------
char dev_type[kNameField] = "KVRAtez";
// dev_name_len must equal the length of this name, 3 for "tez"; parseOptions changes the two
// together.
char dev_name[kNameField] = "tez";
int dev_name_len = 3;
// A bare node name without its directory, empty unless -D was given.
std::string defaultDevice;
// Runs parallel to visibleCaptureDeviceNames: entry i of one is the node whose label is entry i of
// the other.
std::vector<std::string> captureDeviceNames;
std::vector<std::string> visibleCaptureDeviceNames;
int captureDevices = 0;
// Only the first createdMonitors entries are valid, and depthChoices uses the same index.
VisualChoice visualList[2];
const char* depthChoices[2] = {nullptr, nullptr};
int createdMonitors = 0;
int activeMonitor = 0;
const char* mode_strings[2] = {"File", nullptr};
int num_modes = 1;
int default_mode_enum = 0;
XilSystemState* SystemState = nullptr;
XilDevice* device = nullptr;
XilColorspace* cspace_ycc601 = nullptr;
XilColorspace* cspace_rgb709 = nullptr;
bool printJpegQuality = false, useAudioMemoryBuffer = false, useVideoMemoryBuffer = false,
     forceColormapInstall = false, verifyCellB = false, continueOnNoVideo = false, showBuffering = false,
     showMpegWeights = false, iconCommands = false;
int debugAttributes = 0;
bool mpeg_enabled = false, jpeg_qual_workaround = false;
// Opens the gate in handleEvents; set at the end of startup and again by eventLoop.
bool initialized = false;
XtAppContext app = nullptr;
Display* display = nullptr;
Widget VideoPlayer_ControlWindow = nullptr;
Widget iconShell = nullptr;
Widget VideoPlayer_IconCanvas = nullptr;
// Either the window of VideoPlayer_IconCanvas, with -IC, or a plain window made in startup.
Window iconWindow = 0;
int defaultDepth = 24;
Atom atomFileName = 0, atomString = 0;
std::string startFile;

// ---- movie ------------------------------------------------------------------
XilCis* cis = nullptr;
ImageType cisOutputType;
int movieWidth = 0, movieHeight = 0;
std::string currentFilename, audioFilename;
double audioFPS = 0.0, storedDesiredFPS = 0.0;
int audioOffset = 0;
int maxRecordSliderValue = 1000;

// ---- frame engine -------------------------------------------------------------
XilImage *mavuImage = nullptr, *mavuLuma = nullptr, *shrunkImage = nullptr, *image24 = nullptr, *image24c = nullptr,
         *image24s = nullptr, *image8 = nullptr, *image8b = nullptr, *image8c = nullptr, *image8s = nullptr,
         *displayImage = nullptr, *iconImage = nullptr;
unsigned long long* mavuTimeStamp = nullptr;
unsigned long long mavuTimeStamp_last = 0;
int shrinkFactor = 2;
float zoomFactorX = 1.0f, zoomFactorY = 1.0f;
float iconZoomFactor = 0.25f, iconZoomDitherFactor = 0.2f;
float iconOriginX = 0, iconOriginY = 0, iconDitherOriginX = 0, iconDitherOriginY = 0;
int currentDepth = 24;
bool thresholdOn = false, timeStamps = false;
int GS_Threshold_min = 32, GS_Threshold_max = 253;
float JPEG_scale[3] = {1, 1, 1}, JPEG_offset[3] = {0, 0, 0};
XilDitherMask* dmask = nullptr;
XilLookup* colorcube = nullptr;
XilLookup* yuv2rgb = nullptr;
XilLookup* cmap = nullptr;
uint64_t cmap_version = 0;
Colormap xcmap = 0;
IndexList ilist = {nullptr, 0};
unsigned long pixels[256];
int cmapCells = 0;
int JpegQuality = -1, JpegDecompQuality = 100, MpegRateControl = 0, MpegQuality_V = 4, MpegQuality_C = 21,
    currentMpegPattern = 0;
int MpegWeight_I = 10, MpegWeight_P = 6, MpegWeight_B = 1;
const MpegPatternRecord MpegPattern[10] = {{"IIII", 4},   {"IP", 8},     {"IPP", 5},       {"IB", 8},
                                           {"IBPB", 4},   {"IBPBPB", 3}, {"IBBIBB", 3},    {"IBBPBB", 3},
                                           {"IBBPBBPBB", 2}, {"IBBPBBPBBPBBPBB", 2}};
const int MpegRateTable[31] = {100000,  200000,  300000,  400000,  500000,  600000,  720000,  800000,
                               900000,  1000000, 1150000, 1200000, 1300000, 1440000, 1500000, 1600000,
                               1700000, 1800000, 1900000, 2000000, 2100000, 2200000, 2300000, 2400000,
                               2500000, 2600000, 2700000, 2800000, 2880000, 3000000, 3450000};

// ---- settings -----------------------------------------------------------------
int portNumber = 1;
int skipCount = 0;
bool audioChecked = false, audioUntouched = false, storedAudioEnabled = false, mouseInWindow = false;
int audioScheme = 0;
int currentVolume = 0;
bool monitorOff = false, isiconic = false;
int curZoom = 0;
bool repaintWhenDone = false;
char error_info[1024];
CaptionedMenu *ZoomMenu = nullptr, *SrcZoomMenu = nullptr, *DevicesMenu = nullptr, *PortMenu = nullptr,
              *ModeMenu = nullptr, *SkipCountMenu = nullptr, *DepthMenu = nullptr, *SourceMenu = nullptr,
              *MpegPatternMenu = nullptr, *MpegBitRateMenu = nullptr, *AudioOutputMenu = nullptr,
              *AudioInputMenu = nullptr, *AudioSchemeMenu = nullptr;

namespace {

// Wall-clock seconds with the microseconds as the fraction: 2 s and 500000 us give 2.5.
double nowSeconds() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return tv.tv_sec + tv.tv_usec / 1000000.0;
}

// The sequence as the transport sees it.
class XilSequence : public TransportSequence {
 public:
  // The methods look at the global cis on each call, so one adapter object serves whichever
  // sequence is current. Without a sequence there is no frame, the read position is 0 and a seek
  // does nothing.
  bool hasFrame() override { return cis && xil_cis_has_frame(cis); }
  int readFrame() override { return cis ? xil_cis_get_read_frame(cis) : 0; }
  void seek(int offset, int whence) override {
    if (cis) do_xil_cis_seek(cis, offset, whence);
  }
};

XilSequence sequence;
// True while idleProc is registered with the toolkit; it keeps a second registration from being
// added.
bool idleInstalled = false;

// The toolkit keeps a work procedure that returns False and removes one that returns True, so
// idleProc stays for as long as runIdle reports true. The flag is cleared just before removal so
// that the next workProcInstalled registers it again. Work requested from inside runIdle adds no
// second procedure, because the flag is still set at that point.
Boolean idleProc(XtPointer) {
  if (transport.runIdle()) return False;
  idleInstalled = false;
  return True;
}

// The tag is the transport state at the moment the timer was armed, carried in the pointer itself.
// The true tells the transport that a timer is calling; the free function FPSUpdate passes false.
void fpsTimer(XtPointer tag, XtIntervalId*) {
  transport.FPSUpdate(static_cast<int>(reinterpret_cast<intptr_t>(tag)), true);
}

// A state without a button of its own, such as stopped or paused, maps to the stop button.
Widget buttonOfState(int s) {
  switch (s) {
    case kRecording: return VideoPlayer_RecordButton;
    case kPlaying: return VideoPlayer_PlayButton;
    case kFastForward: return VideoPlayer_FastForwardButton;
    case kRewind: return VideoPlayer_RewindButton;
    default: return VideoPlayer_StopButton;
  }
}

// One object plays host to both the transport and the recorder, and largely forwards to the free
// functions and widgets of the tool. Calls written with duo:: need that prefix: inside the class
// the plain name finds the method, which would then call itself or fail to match.
class ToolHost : public TransportHost, public RecorderHost {
 public:
  // Both sides.
  void notice(const std::string& text) override { VPnotice(text); }

  // Transport.
  void handleEvents() override { duo::handleEvents(); }
  // Colour 0 is white, 2 gives back the normal font colour and other values are red. The normal
  // colour is read on first use, since this object is built before any widget exists, and it must
  // be read before a button is recoloured, or the highlight itself would be taken for the normal
  // colour.
  void highlight(int s, int colour) override {
    Widget b = buttonOfState(s);
    if (!b) return;
    if (!coloursKnown_) {
      // The three colours, taken once: white, red and the play button's
      // own font colour.
      Pixel font = 0;
      if (VideoPlayer_PlayButton) XtVaGetValues(VideoPlayer_PlayButton, XtNfontColor, &font, NULL);
      fontColour_ = font;
      coloursKnown_ = true;
    }
    if (colour == 2) {
      XtVaSetValues(b, XtNfontColor, fontColour_, NULL);
    } else {
      const char* name = colour == 0 ? "White" : "Red";
      // A typed argument needs the size of its value in bytes with the terminating zero: 4 for
      // "Red", 6 for "White".
      XtVaSetValues(b, XtVaTypedArg, XtNfontColor, XtRString, name, static_cast<int>(std::strlen(name) + 1), NULL);
    }
  }
  // An empty field leaves the recorder's present save name in place.
  void takeSaveName() override {
    if (!VideoPlayer_SaveName) return;
    String name = nullptr;
    XtVaGetValues(VideoPlayer_SaveName, XtNstring, &name, NULL);
    if (name && *name) setSaveName(name);
  }
  void keepAudioWhileRecording() override {
    // "Pointed at" would stop the sound when the pointer leaves: "Always".
    if (audioScheme == 1 && AudioSchemeMenu) activateMenuChoice(AudioSchemeMenu, 0);
  }
  void recordStart() override { RecordStart(); }
  void recordStop(int abort) override { RecordStop(abort); }
  void recordSliderUpdate(int tag) override { duo::recordSliderUpdate(tag); }
  void startUpdates() override { duo::startUpdates(); }
  void decompressFrame(int direction) override { duo::decompressFrame(direction); }
  void frameSliderShow(int value, int maximum) override { showFrameSlider(value, maximum); }
  void audioStop() override { Audio_stop(); }
  void audioRestart(int frame) override { Audio_restart(frame); }
  void audioReset() override { Audio_reset(); }
  double audioPosition() override { return duo::audioPosition(); }
  void audioLiveGrab() override { AudioLive_grab(); }
  bool validCaptureImage() override { return duo::validCaptureImage() != 0; }
  bool haveCaptureImage() override { return mavuImage != nullptr; }
  // Sent straight to the image and not through UpdateXilAttribute, which would record it and
  // replay it to a device made later.
  void flushCaptureBuffers() override {
    if (mavuImage) xil_set_device_attribute(mavuImage, "FLUSH_BUFFERS", iv(0));
  }
  void updateCaptureCis() override { UpdateCaptureCis(); }
  void startLiveAudio() override { InitAudioCaptureMode(); }
  void rasterSnapshot() override { duo::decompressFrame(0); }
  // The limit goes through UpdateXilAttribute so that a device made later gets it too. With
  // -buffers the counts are read back and shown as limit, NUM_BUFFERS and FULL_BUFFERS; 4, 3 and 1
  // appear as " 4/ 3/ 1". The counts arrive as integers inside pointer variables, hence the casts.
  void setMaxBuffers(int v) override {
    UpdateXilAttribute("MAX_BUFFERS", iv(v));
    if (showBuffering && mavuImage && VideoPlayer_Buffering) {
      void* num = nullptr;
      void* full = nullptr;
      xil_get_device_attribute(mavuImage, "NUM_BUFFERS", &num);
      xil_get_device_attribute(mavuImage, "FULL_BUFFERS", &full);
      char buf[32];
      std::snprintf(buf, sizeof buf, "%2d/%2d/%2d", v, static_cast<int>(reinterpret_cast<intptr_t>(num)),
                    static_cast<int>(reinterpret_cast<intptr_t>(full)));
      XtVaSetValues(VideoPlayer_Buffering, XtNstring, buf, NULL);
    }
  }
  void showStats(const std::string& fps, const std::string& bpp, const std::string& mbps) override {
    if (VideoPlayer_FramesPerSecond) XtVaSetValues(VideoPlayer_FramesPerSecond, XtNstring, fps.c_str(), NULL);
    if (VideoPlayer_BitsPerPixel) XtVaSetValues(VideoPlayer_BitsPerPixel, XtNstring, bpp.c_str(), NULL);
    if (VideoPlayer_MbitsPerSecond) XtVaSetValues(VideoPlayer_MbitsPerSecond, XtNstring, mbps.c_str(), NULL);
  }
  // The state is captured when the timer is armed, so FPSUpdate gets the state the timer was
  // started for and not the one current when it fires. A toolkit time-out fires once; a further
  // tick needs another call.
  void armStatsTimer(int ms) override {
    if (app)
      XtAppAddTimeOut(app, static_cast<unsigned long>(ms), fpsTimer,
                      reinterpret_cast<XtPointer>(static_cast<intptr_t>(transport.state)));
  }
  double nowSeconds() override { return duo::nowSeconds(); }
  // Without an application context nothing is registered and the flag stays false, so a later call
  // can still do it.
  void workProcInstalled() override {
    if (!idleInstalled && app) {
      XtAppAddWorkProc(app, idleProc, nullptr);
      idleInstalled = true;
    }
  }

  // Recorder.
  void setState(int s) override { duo::setState(s); }
  double now() override { return duo::nowSeconds(); }
  int liveReadFrame() override { return cis ? xil_cis_get_read_frame(cis) : 0; }
  void flushLive() override {
    if (cis) xil_cis_flush(cis);
  }
  // Both outputs are cleared first, so a false return leaves a null pointer and a count of 0. The
  // size is checked while it is still signed, because a negative one would turn into a huge count
  // in the cast. No copy is made here: the caller gets the library's own pointer.
  bool takeLiveBits(const void*& bits, std::size_t& count) override {
    bits = nullptr;
    count = 0;
    if (!cis) return false;
    int nbytes = 0, nframes = 0;
    void* p = xil_cis_get_bits_ptr(cis, &nbytes, &nframes);
    if (!p || nbytes <= 0) return false;
    bits = p;
    count = static_cast<std::size_t>(nbytes);
    return true;
  }
  int outputWidth() override { return static_cast<int>(outputSize(true)); }
  int outputHeight() override { return static_cast<int>(outputSize(false)); }
  // Goes through the free function and not directly to the transport, so that the current settings
  // are copied over first.
  void computeMaxBuffers() override { ComputeMaxBuffers(0); }
  void dimAudioCheckBox(bool dim) override {
    if (VideoPlayer_AudioCheckBox) XtSetSensitive(VideoPlayer_AudioCheckBox, dim ? False : True);
  }

 private:
  // Width and height come from the same query on the sequence's output type; with no sequence both
  // are 0.
  static unsigned outputSize(bool width) {
    if (!cis) return 0;
    unsigned w = 0, h = 0;
    xil_imagetype_get_info(xil_cis_get_output_type(cis), &w, &h, nullptr, nullptr);
    return width ? w : h;
  }
  bool coloursKnown_ = false;
  Pixel fontColour_ = 0;
};

// These two stand before pacer, transport and recorder because those take references to them when
// they are constructed, and objects in one source file are initialised in the order they are
// defined.
SystemPacingClock pacingClock;
ToolHost host;

}  // namespace

Pacer pacer(pacingClock);
Transport transport(host, pacer);
Recorder recorder(host);
MemFile mfile;
MovieAudioFile movieAudio;
AudioPlayback playback(movieAudio);
LoadedMovie movie;

// Keeps the raw handle and the transport's view in step: the transport sees the adapter exactly
// when there is a sequence. Assigning cis alone would leave the transport with the old answer. The
// previous sequence is not closed here.
void setCis(XilCis* c) {
  cis = c;
  transport.cis = c ? &sequence : nullptr;
}

// ---- transport -----------------------------------------------------------------

void setState(int s) { transport.setState(s); }
void resetState(int s) { transport.resetState(s); }
int PauseVideo() { return transport.PauseVideo(); }
void RestartVideo(int s) { transport.RestartVideo(s); }
void resetStats() { transport.resetStats(); }
// The transport holds its own copies of these settings, so they are refreshed before each
// calculation made through this function. The horizontal zoom stands for both directions.
void ComputeMaxBuffers(float fps) {
  transport.monitorOff = monitorOff;
  transport.isiconic = isiconic;
  transport.skipCount = skipCount;
  transport.zoom = zoomFactorX;
  transport.ComputeMaxBuffers(fps);
}
void FPSUpdate(int startState) { transport.FPSUpdate(startState, false); }

void installWorkProc(WorkProcKind kind, int tag) { transport.installWorkProc({kind, tag}); }

// Callbacks run from in here, in the middle of the caller's work, and may change the transport's
// state or the current sequence. A caller should look at those again afterwards instead of relying
// on values read before.
void handleEvents() {
  if (!initialized || !app) return;
  // Only what is there now: pending events and due time-outs, never the
  // idle procedures (the caller is one of them).
  while (XtAppPending(app)) XtAppProcessEvent(app, XtIMXEvent | XtIMTimer);
}

// The exclusive grab keeps input from the other windows until the notice is closed, but the call
// itself returns at once and does not wait for the user. Before the popup has been built the text
// is dropped.
void VPnotice(const std::string& text) {
  if (!VideoPlayer_NoticePopup) return;
  if (VideoPlayer_NoticePopup_Text) XtVaSetValues(VideoPlayer_NoticePopup_Text, XtNstring, text.c_str(), NULL);
  XtPopup(VideoPlayer_NoticePopup, XtGrabExclusive);
}

namespace {

// A time-out fires once, so each tick goes back through frameSliderUpdate, which decides whether
// to arm the next.
void frameSliderTimer(XtPointer tag, XtIntervalId*) { frameSliderUpdate(static_cast<int>(reinterpret_cast<intptr_t>(tag))); }
void recordSliderTimer(XtPointer tag, XtIntervalId*) {
  recordSliderUpdate(static_cast<int>(reinterpret_cast<intptr_t>(tag)));
}
// Milliseconds between slider updates, so the sliders move about once a second.
constexpr unsigned long timeoutSpace = 1000;

}  // namespace

// Brings the slider, the numeric field and the maximum label to the same values. Limit and value
// go in one call, so a widget is not left holding a new value with an old limit.
void showFrameSlider(int value, int maximum) {
  if (VideoPlayer_FrameSlider) XtVaSetValues(VideoPlayer_FrameSlider, XtNsliderMax, maximum, XtNsliderValue, value, NULL);
  if (VideoPlayer_G_Numeric_fld_FrameSlider)
    XtVaSetValues(VideoPlayer_G_Numeric_fld_FrameSlider, XtNmaximum, maximum, XtNvalue, value, NULL);
  if (VideoPlayer_G_Text_max_FrameSlider) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d", maximum);
    XtVaSetValues(VideoPlayer_G_Text_max_FrameSlider, XtNstring, buf, NULL);
  }
}

void frameSliderUpdate(int tag) {
  if (transport.mode == kFileMode) {
    // A movie of unknown length stretches the slider as it plays: with a maximum of 100 and frame
    // 120 reached, maximum and value both become 120. Otherwise only the value moves.
    if (transport.numFramesUnknown && transport.currentFrame > transport.maxFrameSliderValue) {
      transport.maxFrameSliderValue = transport.currentFrame;
      showFrameSlider(transport.currentFrame, transport.currentFrame);
    } else {
      if (VideoPlayer_FrameSlider) XtVaSetValues(VideoPlayer_FrameSlider, XtNsliderValue, transport.currentFrame, NULL);
      if (VideoPlayer_G_Numeric_fld_FrameSlider)
        XtVaSetValues(VideoPlayer_G_Numeric_fld_FrameSlider, XtNvalue, transport.currentFrame, NULL);
    }
  }
  // The tag is the state the updates were started for. They go on while that state lasts or the
  // transport is paused; after a change to another state the pending tick updates once more and
  // the chain ends. A negative tag asks for a single update without a timer.
  if (tag >= 0 && app && (transport.state == tag || transport.state == kPaused))
    XtAppAddTimeOut(app, timeoutSpace, frameSliderTimer, reinterpret_cast<XtPointer>(static_cast<intptr_t>(tag)));
}

void recordSliderUpdate(int tag) {
  // Both ends count: a recording that began at frame 10 and has reached frame 14 is 5 frames long.
  // Outside recording and pause the display goes back to 0.
  const int length = (transport.state == kRecording || transport.state == kPaused)
                         ? transport.currentFrame - recorder.startOfRecording() + 1
                         : 0;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d", length);
  if (VideoPlayer_G_Text_cur_RecordSlider) XtVaSetValues(VideoPlayer_G_Text_cur_RecordSlider, XtNstring, buf, NULL);
  if (VideoPlayer_RecordSlider) XtVaSetValues(VideoPlayer_RecordSlider, XtNsliderValue, length, NULL);
  // Follows the same rule as the frame slider: the chain lasts while the tagged state or a pause
  // does, and a negative tag arms nothing.
  if (tag >= 0 && app && (transport.state == tag || transport.state == kPaused))
    XtAppAddTimeOut(app, timeoutSpace, recordSliderTimer, reinterpret_cast<XtPointer>(static_cast<intptr_t>(tag)));
}

// Updates at once and starts the timer chains with the present state as their tag. The new state
// must already be set: tagged with the old one, the frame slider's chain would end at its first
// tick, unless the transport were paused by then.
void startUpdates() {
  FPSUpdate(transport.state);
  frameSliderUpdate(transport.state);
}

// ---- transport buttons --------------------------------------------------------

void VP_PlayButton_notify(Widget, XtPointer client, XtPointer) {
  // Client data 0 asks for a recording; 1 or the control window for play.
  transport.playButton(client == nullptr ? kRecording : kPlaying);
}

void VP_RecordButton_notify(Widget, XtPointer, XtPointer) { transport.recordButton(); }

void VP_ForwardStepButton_notify(Widget, XtPointer, XtPointer) { transport.forwardStep(); }
void VP_ReverseStepButton_notify(Widget, XtPointer, XtPointer) { transport.reverseStep(); }

// ---- recording -----------------------------------------------------------------

void setSaveName(const std::string& name) { recorder.setSaveName(name); }

// The audio header is asked for only when sound is recorded; otherwise the recorder gets a
// value-initialised one.
void RecordStart() {
  recorder.RecordStart(transport.movieType, transport.audioEnabled,
                       transport.audioEnabled ? AudioLive_record_header() : Audio_hdr{});
}

void RecordStop(int abort) { recorder.RecordStop(abort); }

}  // namespace duo
