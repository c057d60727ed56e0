// The video tool's process-wide state: the options, the board list, the
// imaging-library objects of the frame engine, the settings, the widgets
// and the core objects (transport, pacing, recording, movie file, audio).
// Everything is used from the one GUI thread, so there are no locks.
#ifndef VIDEOTOOL_TOOL_H
#define VIDEOTOOL_TOOL_H

#include <Xol/OpenLook.h>
#include <X11/Xutil.h>
#include <xil/xil.h>

#include <cstdint>
#include <string>
#include <vector>

#include "audio_file.h"
#include "audio_playback.h"
#include "captioned_menu.h"
#include "movie_file.h"
#include "movie_loader.h"
#include "movie_types.h"
#include "pacing.h"
#include "recording.h"
#include "transport.h"

namespace duo {

using videotool::MovieType;

// ---- start-up and options ----------------------------------------------
constexpr int kMaxBoards = 10;
constexpr int kNameField = 20;  // dev_type and dev_name hold 19 characters

extern char dev_type[kNameField];
extern char dev_name[kNameField];
extern int dev_name_len;
extern std::string defaultDevice;
extern std::vector<std::string> captureDeviceNames;         // node names: tez0
extern std::vector<std::string> visibleCaptureDeviceNames;  // menu labels: Board 1
extern int captureDevices;

struct VisualChoice {
  Visual* visual = nullptr;
  int depth = 0;
  int screen = 0;
};
extern VisualChoice visualList[2];
extern const char* depthChoices[2];
extern int createdMonitors;
extern int activeMonitor;

extern const char* mode_strings[2];
extern int num_modes;
extern int default_mode_enum;

extern XilSystemState* SystemState;
extern XilDevice* device;
extern XilColorspace* cspace_ycc601;
extern XilColorspace* cspace_rgb709;

extern bool printJpegQuality, useAudioMemoryBuffer, useVideoMemoryBuffer, forceColormapInstall, verifyCellB,
    continueOnNoVideo, showBuffering, showMpegWeights, iconCommands;
extern int debugAttributes;
extern bool mpeg_enabled, jpeg_qual_workaround;
extern bool initialized;

extern XtAppContext app;
extern Display* display;
extern Widget VideoPlayer_ControlWindow;  // the application shell "Orvane-Duo"
extern Widget iconShell;
extern Widget VideoPlayer_IconCanvas;
extern Window iconWindow;
extern int defaultDepth;
extern Atom atomFileName, atomString;
extern std::string startFile;  // -f

// The whole start-up; returns after step 15 (loop not entered).
void startup(int argc, char** argv);
// Step 16: the event loop; never returns.
[[noreturn]] void eventLoop();
[[noreturn]] void usage(const char* program);
void CheckForCaptureDevices();
void CheckForVisuals(Display* d);
void setFileModeDefault(bool fileGiven);
void UpdateXilAttribute(const char* name, void* value);
inline void* iv(long v) { return reinterpret_cast<void*>(static_cast<intptr_t>(v)); }

// ---- engine (core objects) ---------------------------------------------
extern videotool::Transport transport;
extern videotool::Pacer pacer;
extern videotool::Recorder recorder;
extern videotool::MemFile mfile;
extern videotool::MovieAudioFile movieAudio;
extern videotool::AudioPlayback playback;
extern videotool::LoadedMovie movie;

extern XilCis* cis;
void setCis(XilCis* c);  // keeps the transport's view of the sequence

// Image type of the sequence's frames (or of the shrunk live frame).
struct ImageType {
  bool set = false;
  unsigned width = 0, height = 0, nbands = 0;
  int origin = 0;  // kTypeFromShrunk or kTypeFromCis
};
constexpr int kTypeFromShrunk = 1, kTypeFromCis = 2;
extern ImageType cisOutputType;

// Movie variables beyond the transport's.
extern int movieWidth, movieHeight;
extern std::string currentFilename, audioFilename;
extern double audioFPS, storedDesiredFPS;
extern int audioOffset;
extern int maxRecordSliderValue;

// ---- frame engine --------------------------------------------------------
extern XilImage *mavuImage, *mavuLuma, *shrunkImage, *image24, *image24c, *image24s, *image8, *image8b, *image8c,
    *image8s, *displayImage, *iconImage;
extern unsigned long long* mavuTimeStamp;
extern unsigned long long mavuTimeStamp_last;
extern int shrinkFactor;
extern float zoomFactorX, zoomFactorY;
extern float iconZoomFactor, iconZoomDitherFactor;
extern float iconOriginX, iconOriginY, iconDitherOriginX, iconDitherOriginY;
extern int currentDepth;
extern bool thresholdOn, timeStamps;
extern int GS_Threshold_min, GS_Threshold_max;
extern float JPEG_scale[3], JPEG_offset[3];
extern XilDitherMask* dmask;
extern XilLookup* colorcube;
extern XilLookup* yuv2rgb;
extern XilLookup* cmap;
extern uint64_t cmap_version;
extern Colormap xcmap;
// The cells the Cell decompressor may write (its "RDWR_INDICES").
using IndexList = XilIndexList;
extern IndexList ilist;
extern unsigned long pixels[256];
extern int cmapCells;  // cells of pixels allocated in xcmap
extern int JpegQuality, JpegDecompQuality, MpegRateControl, MpegQuality_V, MpegQuality_C, currentMpegPattern;
extern int MpegWeight_I, MpegWeight_P, MpegWeight_B;
struct MpegPatternRecord {
  const char* pattern;
  int repeat;
};
extern const MpegPatternRecord MpegPattern[10];
extern const int MpegRateTable[31];

void decompressFrame(int reverse);
// The error handler that notes a movie's pictures that do not decode
// (installed at start-up), a new movie's start, and the notice, given once
// per movie when one did not decode.
int movie_data_errors(XilError* error);
void newMovieDecoding();
void tellUndecodablePictures();
void UpdateCaptureCis();
void UpdateAttributes(int force);
void setMpegRateControl(int on);
void cleanupCis();
void setNewMovieType();
void saveRasterImage(XilImage* image);
void VP_MonitorOnOff_notify(Widget w, XtPointer off, XtPointer call);
void VP_TimestampsOnOff_notify(Widget w, XtPointer on, XtPointer call);
void VP_ThresholdOnOff_notify(Widget w, XtPointer on, XtPointer call);
void VP_ShowActionOnOff_notify(Widget w, XtPointer on, XtPointer call);
// The board's capture image is open and shows video.
int validCaptureImage();
// Seek with the decoder's history hint.
void do_xil_cis_seek(XilCis* c, int offset, int whence);
void set_ignore_history(XilCis* c, int on);

// JPEG quality (clamped to 1..100) to the sequence's quantization tables
// and, on the current board, to the board's encoder.
int jpeg_quant_tbls(int quality, XilCis* c);

// ---- colormaps -------------------------------------------------------------
XilLookup* create_cmap(XilSystemState* state, XilCis* c, Display* d, Window w, Visual* v, int screen, Colormap* xc,
                       int type, IndexList* il, XilLookup* yuv, XilLookup* cube, unsigned long* pix);
void cell_install_cmap(Colormap xc, XilImage* image, XilLookup* map, IndexList* il);

// ---- transport glue --------------------------------------------------------
void setState(int s);
void resetState(int s);
int PauseVideo();
void RestartVideo(int s);
void VPnotice(const std::string& text);
void handleEvents();
void FPSUpdate(int startState);
void startUpdates();
void frameSliderUpdate(int tag);
void recordSliderUpdate(int tag);
void resetStats();
void ComputeMaxBuffers(float fps);
void installWorkProc(videotool::WorkProcKind kind, int tag);
void RecordStart();
void RecordStop(int abort);
void setSaveName(const std::string& name);
void VP_PlayButton_notify(Widget w, XtPointer client, XtPointer call);
void VP_RecordButton_notify(Widget w, XtPointer client, XtPointer call);
void VP_ForwardStepButton_notify(Widget w, XtPointer client, XtPointer call);
void VP_ReverseStepButton_notify(Widget w, XtPointer client, XtPointer call);

// ---- movies ----------------------------------------------------------------
void handleNewFile(const std::string& name);
void load_movie_file(const std::string& name);
void remove_movie_file();
void VideoPlayer_initialize_MonitorPopupDndSite();
void VP_VideoDropTarget_dropped(Widget w, XtPointer client, XtPointer call);
void VideoPlayer_LoadButton_CB1(Widget w, XtPointer client, XtPointer call);
void VideoPlayer_SaveButton_CB1(Widget w, XtPointer client, XtPointer call);

// ---- audio -------------------------------------------------------------------
int Audio_init();
int AudioDev_init();
void Audio_set_gain(int g);
int Audio_get_gain(int* g);
void Audio_set_output(unsigned port);
void Audio_set_input(unsigned port);
unsigned Audio_get_output();
unsigned Audio_get_input();
// The movie's audio file, opened and checked by the loader, made ready to
// play: live mode left, the play format noted, the interrupt handled.
void AudioFile_init();
void Audio_update();
double get_audio_frame();
void Audio_restart(int frame);
void Audio_reset();
void Audio_stop();
void Audio_wrap();
void Audio_Record_Pause();
void AudioLive_init();
void AudioLive_OpenDev();
void AudioLive_grab();
void AudioLive_resync();
const Audio_hdr& AudioLive_record_header();
// Play position for audio-driven pacing (wall clock while the device is
// not there).
double audioPosition();
// The interrupt signal arrived while an audio file was in use.
void checkInterrupt();

// ---- settings --------------------------------------------------------------
extern int portNumber;
extern int skipCount;
extern bool audioChecked, audioUntouched, storedAudioEnabled, mouseInWindow;
extern int audioScheme;
extern int currentVolume;
extern bool monitorOff, isiconic;
extern int curZoom;
extern bool repaintWhenDone;
extern char error_info[1024];

extern CaptionedMenu *ZoomMenu, *SrcZoomMenu, *DevicesMenu, *PortMenu, *ModeMenu, *SkipCountMenu, *DepthMenu,
    *SourceMenu, *MpegPatternMenu, *MpegBitRateMenu, *AudioOutputMenu, *AudioInputMenu, *AudioSchemeMenu;

extern const char* const ZoomStrings[6];
extern const char* const ZoomDitherStrings[6];
extern const char* const SrcZoomStrings[5];
extern const char* const NTSCSizeStrings[5];
extern const char* const PALSizeStrings[5];
extern const char* const NTSCSkipStrings[6];
extern const char* const PALSkipStrings[6];

void VP_DeviceSetting_notify(Widget w, XtPointer index, XtPointer call);
void VP_PortSetting_notify(Widget w, XtPointer index, XtPointer call);
void VP_ModeSetting_notify(Widget w, XtPointer index, XtPointer call);
void VP_SkipSetting_notify(Widget w, XtPointer index, XtPointer call);
void VP_SourceSetting_notify(Widget w, XtPointer index, XtPointer call);
void VP_AudioCheckBox_notify(Widget w, XtPointer client, XtPointer call);
void VP_AudioOptionsButton_notify(Widget w, XtPointer client, XtPointer call);
void VP_AudioOutputSetting_notify(Widget w, XtPointer index, XtPointer call);
void VP_AudioInputSetting_notify(Widget w, XtPointer index, XtPointer call);
void VP_AudioSchemeSetting_notify(Widget w, XtPointer index, XtPointer call);
void VP_EnterWindow_notify(Widget w, XtPointer client, XEvent* ev, Boolean* cont);
void VP_LeaveWindow_notify(Widget w, XtPointer client, XEvent* ev, Boolean* cont);
void VP_VolumeSlider_notify(Widget w, XtPointer client, XtPointer call);
void VP_ReverseCheckBox_notify(Widget w, XtPointer client, XtPointer call);
void VP_RepeatCheckBox_notify(Widget w, XtPointer client, XtPointer call);
void VP_RewindButton_notify(Widget w, XtPointer client, XtPointer call);
void VP_StopButton_notify(Widget w, XtPointer client, XtPointer call);
void VP_FastForwardButton_notify(Widget w, XtPointer client, XtPointer call);
void VP_FrameSlider_notify(Widget w, XtPointer client, XtPointer call);
void VP_FrameSliderNumber_notify(Widget w, XtPointer client, XtPointer call);
void VP_RecordSliderNumber_notify(Widget w, XtPointer client, XtPointer call);
void VP_MpegPatternSetting_notify(Widget w, XtPointer index, XtPointer call);
void VP_MpegBitRateSetting_notify(Widget w, XtPointer index, XtPointer call);
void VP_MpegQuality_notify(Widget w, XtPointer client, XtPointer call);
void VP_MpegWeights_I_notify(Widget w, XtPointer client, XtPointer call);
void VP_MpegWeights_P_notify(Widget w, XtPointer client, XtPointer call);
void VP_MpegWeights_B_notify(Widget w, XtPointer client, XtPointer call);
void VideoPlayer_AcceptMpegWeights_CB1(Widget w, XtPointer client, XtPointer call);
void VP_JpegQuality_notify(Widget w, XtPointer client, XtPointer call);
void VP_JpegDecompQuality_notify(Widget w, XtPointer client, XtPointer call);
void VP_JpegDefaultQuality_notify(Widget w, XtPointer client, XtPointer call);
void VP_GS_Threshold_min_notify(Widget w, XtPointer client, XtPointer call);
void VP_GS_Threshold_max_notify(Widget w, XtPointer client, XtPointer call);
void VP_FileChooser_notify(Widget w, XtPointer client, XtPointer call);
void VP_SaveChooser_notify(Widget w, XtPointer client, XtPointer call);
void UpdateVisibleWidgets(int oldMode, int newMode);
void UpdatePort();
void resetToRAW();
void UpdateMpegPatternChoices(int rateControl);
void UpdateAudioState();
void checkEnableAudio();
void InitAudioCaptureMode();
void updateVolume();
MovieType determineMovieType(const std::string& name);
XImage* bits2image(const unsigned char* bits, int width, int height);

// ---- monitor layout, zoom, icon ------------------------------------------------
void VP_ZoomSetting_notify(Widget w, XtPointer index, XtPointer call);
void VP_SrcZoomSetting_notify(Widget w, XtPointer index, XtPointer call);
void VP_DepthSetting_notify(Widget w, XtPointer index, XtPointer call);
void VP_PopupCanvas_repaint(Widget w, XtPointer client, XtPointer call);
void VP_IconCanvas_repaint();
void VP_IconCanvas_buttonPress(Widget w, XtPointer client, XEvent* ev, Boolean* cont);
void VP_IconCanvas_keyPress(Widget w, XtPointer client, XEvent* ev, Boolean* cont);
void VP_ControlWindow_state(Widget w, XtPointer client, XEvent* ev, Boolean* cont);
void resizeMonitorPopup();
void UpdateSrcZoomChoices();
void forceDisplay(int iconic);
void create_IconImage();
void fillIcon();
// Icon layout for a working size (also the unit of the icon rules).
void iconLayout(unsigned w, unsigned h);
// The display image of monitor i's canvas.
XilImage* createDisplayImage(int monitor);

// ---- windows -----------------------------------------------------------------
extern Widget VideoPlayer_MonitorPopup[2];
extern Widget VideoPlayer_PopupCanvas[2];
extern Widget VideoPlayer_G_Scr_Win_PopupCanvas[2];
extern OlDnDDropSiteID monitorDropSite[2];
extern Widget VideoPlayer_VideoPlayerControlPanel, VideoPlayer_PlayButton, VideoPlayer_RecordButton,
    VideoPlayer_ReverseStep, VideoPlayer_ForwardStepButton, VideoPlayer_RewindButton, VideoPlayer_StopButton,
    VideoPlayer_FastForwardButton, VideoPlayer_MonitorOnOff, VideoPlayer_VideoDropTarget, VideoPlayer_AudioCheckBox,
    VideoPlayer_AudioOptionsButton, VideoPlayer_VolumeSlider, VideoPlayer_VolumeDrawArea,
    VideoPlayer_ReverseCheckBox, VideoPlayer_RepeatCheckBox, VideoPlayer_FramesPerSecond, VideoPlayer_BitsPerPixel,
    VideoPlayer_MbitsPerSecond, VideoPlayer_G_Control_ar_FrameSlider, VideoPlayer_G_Numeric_fld_FrameSlider,
    VideoPlayer_FrameSlider, VideoPlayer_G_Text_max_FrameSlider, VideoPlayer_G_Control_ar_RecordSlider,
    VideoPlayer_G_Text_cur_RecordSlider, VideoPlayer_RecordSlider, VideoPlayer_G_Text_max_RecordSlider,
    VideoPlayer_G_Numeric_fld_RecordSlider, VideoPlayer_LoadButton, VideoPlayer_SaveButton, VideoPlayer_SaveName,
    VideoPlayer_DummyForSpace, VideoPlayer_NoticePopup, VideoPlayer_NoticePopup_Text, VideoPlayer_CapturePopup,
    VideoPlayer_Format, VideoPlayer_Buffering, VideoPlayer_AudioOptionsPopup, VideoPlayer_MpegPopup,
    VideoPlayer_MpegQuality, VideoPlayer_MpegQualityCaption, VideoPlayer_GS_Popup, VideoPlayer_GS_Threshold_min,
    VideoPlayer_GS_Threshold_max, VideoPlayer_JpegPopup, VideoPlayer_JpegQuality, VideoPlayer_JpegDecompQuality,
    VideoPlayer_FileChooserShell, VideoPlayer_SaveChooserShell, VideoPlayer_MpegWeightField[3],
    VideoPlayer_MpegWeightSlider[3];
extern Pixmap VideoPlayer_VolumePixmaps[7];

void VideoPlayer_initialize_ControlWindow(Widget form);
void VideoPlayer_initialize_MonitorPopup(Widget shell, int i);
void VideoPlayer_FileChooser_create(Widget parent);
void VideoPlayer_SaveChooser_create(Widget parent);
// Shows or hides a control (maps or unmaps it).
void showWidget(Widget w, bool on);
// Frame slider, its number field and the maximum label.
void showFrameSlider(int value, int maximum);

}  // namespace duo

#endif
