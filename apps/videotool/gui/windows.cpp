// The tool's widget tree: the control panel (transport buttons, audio,
// statistics, sliders, file controls, menus), the monitor windows, the
// parameter windows (capture, audio, MPEG-1, GrayScale, JPEG), the notice
// and the file dialogs. The layout is absolute, in a bulletin board.
#include <Xol/BulletinBoard.h>
#include <Xol/CheckBox.h>
#include <Xol/ControlArea.h>
#include <Xol/DrawArea.h>
#include <Xol/DropTarget.h>
#include <Xol/Notice.h>
#include <Xol/NumericField.h>
#include <Xol/OblongButton.h>
#include <Xol/PopupWindow.h>
#include <Xol/ScrolledWindow.h>
#include <Xol/Slider.h>
#include <Xol/StaticText.h>
#include <Xol/TextField.h>
#include <Xol/TextLine.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "tool.h"

namespace duo {

using namespace videotool;

// Both monitor slots are indexed by the number passed to VideoPlayer_initialize_MonitorPopup, the
// same index that picks an entry of visualList. A slot stays null until its monitor is built, and
// the second may never be.
Widget VideoPlayer_MonitorPopup[2] = {nullptr, nullptr};
Widget VideoPlayer_PopupCanvas[2] = {nullptr, nullptr};
Widget VideoPlayer_G_Scr_Win_PopupCanvas[2] = {nullptr, nullptr};
OlDnDDropSiteID monitorDropSite[2] = {nullptr, nullptr};
// Globals start out null and are filled by the builders below. Some stay null for the whole run:
// the capture, GrayScale, MPEG-1 and JPEG widgets without a board, VideoPlayer_Buffering without
// showBuffering, and the weight fields and sliders without showMpegWeights. Code that touches
// these must allow for null.
Widget VideoPlayer_VideoPlayerControlPanel, VideoPlayer_PlayButton, VideoPlayer_RecordButton, VideoPlayer_ReverseStep,
    VideoPlayer_ForwardStepButton, VideoPlayer_RewindButton, VideoPlayer_StopButton, VideoPlayer_FastForwardButton,
    VideoPlayer_MonitorOnOff, VideoPlayer_VideoDropTarget, VideoPlayer_AudioCheckBox, VideoPlayer_AudioOptionsButton,
    VideoPlayer_VolumeSlider, VideoPlayer_VolumeDrawArea, VideoPlayer_ReverseCheckBox, VideoPlayer_RepeatCheckBox,
    VideoPlayer_FramesPerSecond, VideoPlayer_BitsPerPixel, VideoPlayer_MbitsPerSecond,
    VideoPlayer_G_Control_ar_FrameSlider, VideoPlayer_G_Numeric_fld_FrameSlider, VideoPlayer_FrameSlider,
    VideoPlayer_G_Text_max_FrameSlider, VideoPlayer_G_Control_ar_RecordSlider, VideoPlayer_G_Text_cur_RecordSlider,
    VideoPlayer_RecordSlider, VideoPlayer_G_Text_max_RecordSlider, VideoPlayer_G_Numeric_fld_RecordSlider,
    VideoPlayer_LoadButton, VideoPlayer_SaveButton, VideoPlayer_SaveName, VideoPlayer_DummyForSpace,
    VideoPlayer_NoticePopup, VideoPlayer_NoticePopup_Text, VideoPlayer_CapturePopup, VideoPlayer_Format,
    VideoPlayer_Buffering, VideoPlayer_AudioOptionsPopup, VideoPlayer_MpegPopup, VideoPlayer_MpegQuality,
    VideoPlayer_MpegQualityCaption, VideoPlayer_GS_Popup, VideoPlayer_GS_Threshold_min, VideoPlayer_GS_Threshold_max,
    VideoPlayer_JpegPopup, VideoPlayer_JpegQuality, VideoPlayer_JpegDecompQuality, VideoPlayer_MpegWeightField[3],
    VideoPlayer_MpegWeightSlider[3];
// Indexed by loudness level, 0 for the bare loudspeaker up to 6 for six bars. The entries stay 0
// when there is no display.
Pixmap VideoPlayer_VolumePixmaps[7];

namespace {

// ---- glyphs ---------------------------------------------------------------
// Bitmaps with the least significant bit first and lines padded to 16 bits.
constexpr int kGlyph = 32;
// 32 pixels are 4 bytes per line, times 32 lines, so 128 bytes.
constexpr int kGlyphBytes = kGlyph / 8 * kGlyph;
// A line of 16 pixels takes 2 bytes, so 15 lines take 30 bytes.
constexpr int kLoudW = 16, kLoudH = 15, kLoudBytes = 2 * kLoudH;

// A drawing view on a buffer it does not own. The buffer must hold stride times h bytes and be
// zero at the start, because drawing only ever turns bits on.
struct Bitmap {
  int w, h;
  unsigned char* bits;
  void set(int x, int y) {
    // Pixels outside the bitmap are dropped, so a shape may run over an edge without writing past
    // the buffer.
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    // Rounds the line up to whole 16-bit units, in bytes: w = 32 gives 47 / 16 * 2 = 4, and w = 16
    // gives 31 / 16 * 2 = 2.
    const int stride = (w + 15) / 16 * 2;
    // For x = 9, y = 1 and a stride of 4 this is byte 4 + 1 = 5, bit 1.
    bits[y * stride + x / 8] |= static_cast<unsigned char>(1u << (x % 8));
  }
  // Both corners are inclusive: box(8, 8, 23, 23) fills 16 by 16 pixels. A corner pair in the
  // wrong order draws nothing.
  void box(int x0, int y0, int x1, int y1) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) set(x, y);
  }
  // A triangle pointing right (dir 1) or left (-1) with its base at bx.
  void arrow(int bx, int tipx, int cy, int half) {
    // The direction follows from the tip's side of the base, so callers just give the two columns.
    const int dir = tipx > bx ? 1 : -1;
    // With tip and base in the same column the length is 0; the divisor below then becomes 1 and a
    // single pixel at (bx, cy) is drawn.
    const int len = std::abs(tipx - bx);
    for (int i = 0; i <= len; ++i) {
      // The half height shrinks in proportion to the distance from the base, rounded down. For the
      // play glyph (length 16, half 10) column 0 reaches 10 rows each way, rows 6 to 26; column 8
      // gives 10 * 8 / 16 = 5, rows 11 to 21; column 16 is the single tip pixel at row 16.
      const int hh = half * (len - i) / (len ? len : 1);
      for (int y = cy - hh; y <= cy + hh; ++y) set(bx + dir * i, y);
    }
  }
};

// Static storage makes these all zero before drawGlyphs runs, which Bitmap relies on. They are
// writable because the glyphs are drawn at run time instead of being stored as tables.
unsigned char play_button_bits[kGlyphBytes], record_button_bits[kGlyphBytes], rstep_button_bits[kGlyphBytes],
    step_button_bits[kGlyphBytes], rew_button_bits[kGlyphBytes], stop_button_bits[kGlyphBytes],
    ffwd_button_bits[kGlyphBytes];
// The first index is the loudness level, matching VideoPlayer_VolumePixmaps.
unsigned char loudness_icon_bits[7][kLoudBytes];

// Has to run before glyphButton and makeVolumePixmaps read the buffers, or the buttons and the
// volume icon would come out blank. Running it again changes nothing, since the same bits are set.
void drawGlyphs() {
  Bitmap play{kGlyph, kGlyph, play_button_bits};
  play.arrow(9, 25, 16, 10);
  Bitmap rec{kGlyph, kGlyph, record_button_bits};
  // A filled disc of radius 10. The centre lies at 15.5, between the two middle pixels, so the
  // disc is symmetric in the 32-pixel square and spans rows and columns 6 to 25.
  for (int y = 0; y < kGlyph; ++y)
    for (int x = 0; x < kGlyph; ++x)
      if ((x - 15.5) * (x - 15.5) + (y - 15.5) * (y - 15.5) <= 100.0) rec.set(x, y);
  // The two step glyphs mirror each other about column 16: the bar at 7 to 10 here becomes 22 to
  // 25 below, and the base at 25 becomes 7. Change them together.
  Bitmap rstep{kGlyph, kGlyph, rstep_button_bits};
  rstep.box(7, 6, 10, 26);
  rstep.arrow(25, 12, 16, 10);
  Bitmap step{kGlyph, kGlyph, step_button_bits};
  step.arrow(7, 20, 16, 10);
  step.box(22, 6, 25, 26);
  // Two triangles in a row: the base of the left one and the tip of the right one share column 16.
  // Fast forward mirrors this about the same column.
  Bitmap rew{kGlyph, kGlyph, rew_button_bits};
  rew.arrow(16, 4, 16, 9);
  rew.arrow(28, 16, 16, 9);
  Bitmap stop{kGlyph, kGlyph, stop_button_bits};
  stop.box(8, 8, 23, 23);
  Bitmap ffwd{kGlyph, kGlyph, ffwd_button_bits};
  ffwd.arrow(4, 16, 16, 9);
  ffwd.arrow(16, 28, 16, 9);
  // Loudness: a loudspeaker and 0 to 6 bars of growing height.
  for (int level = 0; level < 7; ++level) {
    Bitmap l{kLoudW, kLoudH, loudness_icon_bits[level]};
    l.box(0, 5, 2, 9);
    // The horn has its wide side at column 2 with rows 1 to 13 and narrows to one pixel at column
    // 5, leaving column 6 free before the first bar.
    l.arrow(2, 5, 7, 6);
    // The b / 2 term adds a gap after every second bar, so bars 0 to 5 stand in columns 7, 8, 10,
    // 11, 13 and 14. Their tops are at rows 12, 10, 8, 6, 4 and 2 and all end at row 13, which
    // just fits the 16 by 15 icon; a seventh bar would not.
    for (int b = 0; b < level; ++b) l.box(7 + b + b / 2, 12 - 2 * b, 7 + b + b / 2, 13);
  }
}

// ---- helpers ----------------------------------------------------------------


Widget glyphButton(const char* name, Widget parent, int x, int y, int w, int h, const unsigned char* bits) {
  // The bits must be a full 32 by 32 glyph, whatever size the button has. If no image can be made,
  // the button falls back to showing its widget name, so it remains usable. The 5 after "gray" is
  // the string's size with its terminating zero, as XtVaTypedArg requires.
  XImage* image = bits2image(bits, kGlyph, kGlyph);
  Widget b;
  if (image)
    b = XtVaCreateManagedWidget(name, oblongButtonWidgetClass, parent, XtNx, x, XtNy, y, XtNwidth, w, XtNheight, h,
                                XtNlabelImage, image, XtVaTypedArg, XtNbackground, XtRString, "gray", 5, NULL);
  else
    b = XtVaCreateManagedWidget(name, oblongButtonWidgetClass, parent, XtNx, x, XtNy, y, XtNwidth, w, XtNheight, h,
                                XtNlabel, name, XtVaTypedArg, XtNbackground, XtRString, "gray", 5, NULL);
  return b;
}

Widget readOnlyField(const char* name, Widget parent, int x, int y, const char* caption, const char* text,
                     int chars, int width) {
  // The field's own width follows its caption and characters.
  (void)width;
  // A position of 0, 0 means "let the parent lay it out", which suits the control areas of the
  // parameter windows. The bulletin board does no such layout, so fields placed on the main panel
  // need a nonzero coordinate.
  if (x || y)
    return XtVaCreateManagedWidget(name, textLineWidgetClass, parent, XtNx, x, XtNy, y, XtNcaption, caption,
                                   XtNstring, text, XtNcharsVisible, chars, XtNmaximumSize, 10, XtNeditType,
                                   OL_TEXT_READ, NULL);
  return XtVaCreateManagedWidget(name, textLineWidgetClass, parent, XtNcaption, caption, XtNstring, text,
                                 XtNcharsVisible, chars, XtNmaximumSize, 10, XtNeditType, OL_TEXT_READ, NULL);
}

// Made from a read-only text line with its underline off, so it looks like plain text but cannot
// be edited.
Widget boldCaption(const char* name, Widget parent, const char* text) {
  return XtVaCreateManagedWidget(name, textLineWidgetClass, parent, XtNstring, text, XtNfont, "OlDefaultBoldFont",
                                 XtNeditType, OL_TEXT_READ, XtNunderline, False, NULL);
}

// All these labels share one widget name, so a resource setting for "label" reaches every one of
// them.
Widget label(Widget parent, const char* text) {
  return XtVaCreateManagedWidget("label", staticTextWidgetClass, parent, XtNstring, text, NULL);
}

// The control area places its children from left to right in the order of creation, so the order
// of the label and slider calls in the builders is the order on the screen.
Widget row(const char* name, Widget parent) {
  return XtVaCreateManagedWidget(name, controlAreaWidgetClass, parent, XtNorientation, OL_HORIZONTAL, NULL);
}

// Creates the window without showing it; something else has to pop it up. The application shell
// must already exist as its parent. x and y count only when place is true, and the caller fills
// the control area returned through panel.
Widget paramWindow(const char* name, const char* title, int pushpin, int x, int y, bool place, Widget* panel) {
  Widget shell;
  if (place)
    shell = XtVaCreatePopupShell(name, popupWindowShellWidgetClass, VideoPlayer_ControlWindow, XtNtitle, title,
                                 XtNpushpin, pushpin, XtNx, x, XtNy, y, NULL);
  else
    shell = XtVaCreatePopupShell(name, popupWindowShellWidgetClass, VideoPlayer_ControlWindow, XtNtitle, title,
                                 XtNpushpin, pushpin, NULL);
  // Starts as null because XtVaGetValues writes the variable only if the shell has the resource.
  // The caller gets the same pointer.
  Widget upper = nullptr;
  XtVaGetValues(shell, XtNupperControlArea, &upper, NULL);
  if (upper) XtVaSetValues(upper, XtNborderWidth, 1, NULL);
  *panel = upper;
  return shell;
}

// The span equals the width of 100 pixels, and there are no end boxes. setValCallback decides
// whether a value set by the program also runs the slider's callbacks; of the sliders made here
// only the JPEG pair asks for that.
Widget hSlider(const char* name, Widget parent, int lo, int hi, int value, bool setValCallback) {
  return XtVaCreateManagedWidget(name, sliderWidgetClass, parent, XtNorientation, OL_HORIZONTAL, XtNsliderMin, lo,
                                 XtNsliderMax, hi, XtNsliderValue, value, XtNendBoxes, False, XtNwidth, 100, XtNspan,
                                 100, XtNuseSetValCallback, setValCallback ? True : False, NULL);
}

// Sets a menu's choice without running its own callback.
void preselect(CaptionedMenu* m, int index) {
  // A menu that was not created or an index outside 0 to count - 1 is ignored, so callers need not
  // check first.
  if (!m || index < 0 || index >= m->count) return;
  XtVaSetValues(m->buttons[index], XtNset, True, NULL);
  generalButtonCallback(m->buttons[index], m, nullptr);
}

// Occupies the same place, (10, 140), as the recording group, so the two must not be visible
// together. The maximum of 100 is held in three widgets, the number field, the slider and the
// label at its right, and they have to change together, as showFrameSlider does for a real
// sequence.
Widget Frame_slider_group(Widget panel) {
  VideoPlayer_G_Control_ar_FrameSlider =
      XtVaCreateManagedWidget("VideoPlayer_G_Control_ar_FrameSlider", controlAreaWidgetClass, panel, XtNx, 10, XtNy,
                              140, XtNorientation, OL_HORIZONTAL, NULL);
  Widget g = VideoPlayer_G_Control_ar_FrameSlider;
  VideoPlayer_G_Numeric_fld_FrameSlider =
      XtVaCreateManagedWidget("VideoPlayer_G_Numeric_fld_FrameSlider", numericFieldWidgetClass, g, XtNcaption,
                              "Frame:", XtNcharsVisible, 3, XtNvalue, 0, XtNminimum, 0, XtNmaximum, 100, NULL);
  label(g, "0");
  VideoPlayer_FrameSlider = hSlider("VideoPlayer_FrameSlider", g, 0, 100, 0, false);
  VideoPlayer_G_Text_max_FrameSlider =
      XtVaCreateManagedWidget("VideoPlayer_G_Text_max_FrameSlider", staticTextWidgetClass, g, XtNstring, "100", NULL);
  return g;
}

// Lies on top of the frame slider group. The slider, the label and the number field all start from
// 1000. The field has a lower limit but no upper one here, and it is the only part of the group
// that gets a callback in this file.
Widget Record_slider_group(Widget panel) {
  VideoPlayer_G_Control_ar_RecordSlider =
      XtVaCreateManagedWidget("VideoPlayer_G_Control_ar_RecordSlider", controlAreaWidgetClass, panel, XtNx, 10, XtNy,
                              140, XtNorientation, OL_HORIZONTAL, NULL);
  Widget g = VideoPlayer_G_Control_ar_RecordSlider;
  boldCaption("VideoPlayer_G_Text_title_RecordSlider", g, "Recording Length:");
  VideoPlayer_G_Text_cur_RecordSlider = XtVaCreateManagedWidget("VideoPlayer_G_Text_cur_RecordSlider",
                                                                staticTextWidgetClass, g, XtNstring, "     0", NULL);
  label(g, "  0");
  VideoPlayer_RecordSlider = hSlider("VideoPlayer_RecordSlider", g, 0, 1000, 0, false);
  VideoPlayer_G_Text_max_RecordSlider =
      XtVaCreateManagedWidget("VideoPlayer_G_Text_max_RecordSlider", staticTextWidgetClass, g, XtNstring, "1000", NULL);
  VideoPlayer_G_Numeric_fld_RecordSlider =
      XtVaCreateManagedWidget("VideoPlayer_G_Numeric_fld_RecordSlider", numericFieldWidgetClass, g, XtNcharsVisible, 6,
                              XtNvalue, 1000, XtNminimum, 0, NULL);
  return g;
}

void noticeConfirm(Widget, XtPointer, XtPointer) {
  // Only takes the notice off the screen; the shell is kept for the next message.
  if (VideoPlayer_NoticePopup) XtPopdown(VideoPlayer_NoticePopup);
}

// The client data tells whether the monitor goes off: null when the box is selected, 1 when it is
// cleared. This is the reverse of the other check boxes that pass a state, where 1 means on.
void monitorToggle(Widget w, XtPointer off, XtPointer call) { VP_MonitorOnOff_notify(w, off, call); }

// The order of the strings in these tables matters, because choices are handled by index:
// buildAudioOptions preselects 2 for "Line Out" and 1 for "Headphone" and "Line In". Reordering a
// table means changing the code that uses its indexes.
const char* const kPorts[3] = {"Port 1", "Port 2", "S Video"};
// Filled at run time because "MPEG-1" is optional. Six slots are exactly enough for the full list,
// so a further mode needs a larger array.
const char* kModes[6];
const char* const kAudioOut[3] = {"Speaker", "Headphone", "Line Out"};
const char* const kAudioIn[2] = {"Microphone", "Line In"};
const char* const kSchemes[2] = {"Always", "Pointed at"};
const char* const kRates[2] = {"Variable", "Constant"};
const char* const kPatterns[10] = {"I", "IP", "IPP", "IB", "IBPB", "IBPBPB", "IBBIBB", "IBBPBB", "IBBPBBPBB",
                                   "IBBPBBPBBPBBPBB"};

// Called only when there is at least one board, after the board names and mpeg_enabled are
// settled. Fills the window from top to bottom in the order of the calls.
void buildCapturePopup() {
  Widget panel;
  VideoPlayer_CapturePopup = paramWindow("VideoPlayer_CapturePopup", "Capture Parameters", OL_IN, 600, 4, true, &panel);
  // Keeps the pointer where the user left it when the window pops up.
  XtVaSetValues(VideoPlayer_CapturePopup, XtNpointerWarping, False, NULL);
  // The menu keeps the label table: it lives as long as the program.
  static std::vector<const char*> boards;
  // The entries point into the strings of visibleCaptureDeviceNames, so that vector must not
  // change after this. It also needs at least captureDevices names, since the menu is told to read
  // that many. Build the window once: another pass would append the names again.
  for (const std::string& s : visibleCaptureDeviceNames) boards.push_back(s.c_str());
  DevicesMenu = createCaptionedAbbrevMenu(panel, "Board Select:", boards.data(), captureDevices, 0, 0, 0,
                                          VP_DeviceSetting_notify);
  SrcZoomMenu = createCaptionedAbbrevMenu(panel, "Source Size:", SrcZoomStrings, 5, 0, 0, 0, VP_SrcZoomSetting_notify);
  PortMenu = createCaptionedAbbrevMenu(panel, "Input:", kPorts, 3, 0, 0, 0, VP_PortSetting_notify);
  int n = 0;
  kModes[n++] = "Direct";
  kModes[n++] = "GrayScale";
  kModes[n++] = "CellB";
  kModes[n++] = "JPEG";
  // The optional entry shifts what follows: "UYVY" is index 5 with MPEG-1 and index 4 without, so
  // a mode index has no fixed meaning for that entry.
  if (mpeg_enabled) kModes[n++] = "MPEG-1";
  kModes[n++] = "UYVY";
  ModeMenu = createCaptionedAbbrevMenu(panel, "Mode:", kModes, n, 0, 0, 0, VP_ModeSetting_notify);
  // Starts with the NTSC labels. The PAL table also has six entries, so the same number of buttons
  // serves both.
  SkipCountMenu = createCaptionedAbbrevMenu(panel, "Frames/Sec:", NTSCSkipStrings, 6, 0, 0, 0, VP_SkipSetting_notify);
  VideoPlayer_Format = readOnlyField("VideoPlayer_Format", panel, 0, 0, "Format:", "UNKNOWN", 8, 0);
  // The buffer counts and the two check boxes appear only with the showBuffering option.
  if (showBuffering) {
    VideoPlayer_Buffering = readOnlyField("VideoPlayer_Buffering", panel, 0, 0, "Buffers(M/N/F):", " 0/ 0/ 0", 9, 0);
    Widget ts = XtVaCreateManagedWidget("Timestamps", checkBoxWidgetClass, panel, XtNlabel, "Timestamps", XtNset,
                                        False, NULL);
    // One handler serves both callbacks: the client data carries the new state, 1 for on and null
    // for off.
    XtAddCallback(ts, XtNselect, VP_TimestampsOnOff_notify, iv(1));
    XtAddCallback(ts, XtNunselect, VP_TimestampsOnOff_notify, nullptr);
    Widget sa = XtVaCreateManagedWidget("Show Action", checkBoxWidgetClass, panel, XtNlabel, "Show Action", XtNset,
                                        False, NULL);
    XtAddCallback(sa, XtNselect, VP_ShowActionOnOff_notify, iv(1));
    XtAddCallback(sa, XtNunselect, VP_ShowActionOnOff_notify, nullptr);
  }
}

void buildGrayScalePopup() {
  Widget panel;
  // The GrayScale, MPEG-1 and JPEG windows all open at (834, 4), to the right of the capture
  // window, so if several are up they cover one another.
  VideoPlayer_GS_Popup = paramWindow("VideoPlayer_GS_Popup", "GrayScale Parameters", OL_IN, 834, 4, true, &panel);
  boldCaption("caption", panel, "Threshold");
  Widget r1 = row("low", panel);
  label(r1, "Low ");
  // Both sliders have the same range and start from the current threshold globals. Nothing here
  // keeps the low value below the high one; that is left to the handlers.
  VideoPlayer_GS_Threshold_min = hSlider("VideoPlayer_GS_Threshold_min", r1, 32, 253, GS_Threshold_min, false);
  XtAddCallback(VideoPlayer_GS_Threshold_min, XtNsliderMoved, VP_GS_Threshold_min_notify, nullptr);
  Widget r2 = row("high", panel);
  label(r2, "High");
  VideoPlayer_GS_Threshold_max = hSlider("VideoPlayer_GS_Threshold_max", r2, 32, 253, GS_Threshold_max, false);
  XtAddCallback(VideoPlayer_GS_Threshold_max, XtNsliderMoved, VP_GS_Threshold_max_notify, nullptr);
  Widget t = XtVaCreateManagedWidget("Threshold Active", checkBoxWidgetClass, panel, XtNlabel, "Threshold Active",
                                     XtNset, False, NULL);
  XtAddCallback(t, XtNselect, VP_ThresholdOnOff_notify, iv(1));
  XtAddCallback(t, XtNunselect, VP_ThresholdOnOff_notify, nullptr);
}

void buildMpegPopup() {
  Widget panel;
  VideoPlayer_MpegPopup = paramWindow("VideoPlayer_MpegPopup", "MPEG-1 Parameters", OL_IN, 834, 4, true, &panel);
  VideoPlayer_MpegQualityCaption = boldCaption("VideoPlayer_MpegQualityCaption", panel, "Quality: ");
  Widget r = row("quality", panel);
  label(r, "Low");
  // The range 0 to 30 gives 31 positions, as many as MpegRateTable has entries.
  VideoPlayer_MpegQuality = hSlider("VideoPlayer_MpegQuality", r, 0, 30, 27, false);
  XtAddCallback(VideoPlayer_MpegQuality, XtNsliderMoved, VP_MpegQuality_notify, nullptr);
  label(r, "High");
  MpegBitRateMenu = createCaptionedAbbrevMenu(panel, "Bit Rate:", kRates, 2, 0, 0, 0, VP_MpegBitRateSetting_notify);
  MpegPatternMenu = createCaptionedAbbrevMenu(panel, "Pattern:", kPatterns, 10, 0, 0, 0, VP_MpegPatternSetting_notify);
  // Only the first pattern, "I", is left showing at the start. The other nine buttons are hidden,
  // not removed, so each pattern keeps its index.
  if (MpegPatternMenu)
    for (int i = 1; i < 10; ++i) showWidget(MpegPatternMenu->buttons[i], false);
  // Everything after this line belongs to the weights. A control that should always appear must be
  // added above it.
  if (!showMpegWeights) return;
  boldCaption("weights", panel, "Rate Control Weights");
  Widget accept = XtVaCreateManagedWidget("Accept Weights", oblongButtonWidgetClass, panel, XtNlabel, "Accept Weights",
                                          NULL);
  XtAddCallback(accept, XtNselect, VideoPlayer_AcceptMpegWeights_CB1, nullptr);
  // The three tables run in the order I, P, B, which is also the index order of the field and
  // slider arrays. They must stay parallel, or a slider would drive the wrong weight.
  static const char* const names[3] = {"I:", "P:", "B:"};
  const int values[3] = {MpegWeight_I, MpegWeight_P, MpegWeight_B};
  XtCallbackProc procs[3] = {VP_MpegWeights_I_notify, VP_MpegWeights_P_notify, VP_MpegWeights_B_notify};
  for (int i = 0; i < 3; ++i) {
    Widget wr = row(names[i], panel);
    char text[8];
    // Pads to two places, so a weight of 5 shows as " 5" and lines up with 20, the slider's upper
    // end.
    std::snprintf(text, sizeof text, "%2d", values[i]);
    VideoPlayer_MpegWeightField[i] = readOnlyField(names[i], wr, 0, 0, names[i], text, 2, 0);
    label(wr, "1");
    VideoPlayer_MpegWeightSlider[i] = hSlider(names[i], wr, 1, 20, values[i], false);
    XtAddCallback(VideoPlayer_MpegWeightSlider[i], XtNsliderMoved, procs[i], nullptr);
    label(wr, "20");
  }
}

void buildJpegPopup() {
  Widget panel;
  VideoPlayer_JpegPopup = paramWindow("VideoPlayer_JpegPopup", "JPEG Parameters", OL_IN, 834, 4, true, &panel);
  boldCaption("caption", panel, "Compression Quality:");
  Widget r1 = row("compression", panel);
  label(r1, "Low");
  // The range 1 to 100 is the one jpeg_quant_tbls clamps to. The starting values, 50 here and 100
  // for decompression, are fixed in this function and not read from the quality globals.
  VideoPlayer_JpegQuality = hSlider("VideoPlayer_JpegQuality", r1, 1, 100, 50, true);
  XtAddCallback(VideoPlayer_JpegQuality, XtNsliderMoved, VP_JpegQuality_notify, nullptr);
  label(r1, "High");
  boldCaption("caption", panel, "Decompression Quality:");
  Widget r2 = row("decompression", panel);
  label(r2, "Low");
  VideoPlayer_JpegDecompQuality = hSlider("VideoPlayer_JpegDecompQuality", r2, 1, 100, 100, true);
  XtAddCallback(VideoPlayer_JpegDecompQuality, XtNsliderMoved, VP_JpegDecompQuality_notify, nullptr);
  label(r2, "High");
  Widget d = XtVaCreateManagedWidget("Default Quality", oblongButtonWidgetClass, panel, XtNlabel, "Default Quality",
                                     NULL);
  XtAddCallback(d, XtNselect, VP_JpegDefaultQuality_notify, nullptr);
}

void buildAudioOptions() {
  Widget panel;
  // Unlike the other parameter windows it starts unpinned and without a position of its own.
  VideoPlayer_AudioOptionsPopup = paramWindow("VideoPlayer_AudioOptionsPopup", "Audio Options", OL_OUT, 0, 0, false,
                                              &panel);
  AudioOutputMenu = createCaptionedAbbrevMenu(panel, "Output:", kAudioOut, 3, 0, 0, 0, VP_AudioOutputSetting_notify);
  AudioInputMenu = createCaptionedAbbrevMenu(panel, "Input:", kAudioIn, 2, 0, 0, 0, VP_AudioInputSetting_notify);
  AudioSchemeMenu = createCaptionedAbbrevMenu(panel, "Active when:", kSchemes, 2, 0, 0, 0,
                                              VP_AudioSchemeSetting_notify);
  // The output is a set of port bits, so several may be on at once, while the menu shows one. Line
  // out wins over the headphone: with both bits set, entry 2 is chosen. With neither, nothing is
  // preselected and the menu keeps its initial choice.
  const unsigned out = Audio_get_output();
  if (out & AUDIO_LINE_OUT)
    preselect(AudioOutputMenu, 2);
  else if (out & AUDIO_HEADPHONE)
    preselect(AudioOutputMenu, 1);
  // The input is compared as a single value, not tested as a bit.
  if (Audio_get_input() == AUDIO_LINE_IN) preselect(AudioInputMenu, 1);
}

// Needs the loudness bits drawn and the control panel created, because the icons take their
// colours from the panel.
void makeVolumePixmaps() {
  // Without a display the pixmaps stay 0, which the caller tests before using them.
  if (!display) return;
  // Black and white are only a fallback, kept if the panel does not supply its own colours.
  Pixel fg = BlackPixel(display, DefaultScreen(display)), bg = WhitePixel(display, DefaultScreen(display));
  XtVaGetValues(VideoPlayer_VideoPlayerControlPanel, XtNforeground, &fg, XtNbackground, &bg, NULL);
  // The Xlib call reads the same layout that Bitmap writes, least significant bit first; 16 pixels
  // fill whole bytes, so the padding agrees as well. A background pixmap must have the depth of
  // its window, hence the default depth of the screen.
  for (int i = 0; i < 7; ++i)
    VideoPlayer_VolumePixmaps[i] = XCreatePixmapFromBitmapData(
        display, DefaultRootWindow(display), reinterpret_cast<char*>(loudness_icon_bits[i]), kLoudW, kLoudH, fg, bg,
        static_cast<unsigned>(DefaultDepth(display, DefaultScreen(display))));
}

}  // namespace

// Builds the whole control panel and the parameter windows. The application shell, the option
// flags, the board list and the monitor and mode counts must be set before the call. Audio is
// initialised first because buildAudioOptions asks for the current ports, and the glyphs are drawn
// before any button uses them.
void VideoPlayer_initialize_ControlWindow(Widget form) {
  Audio_init();
  drawGlyphs();
  VideoPlayer_VideoPlayerControlPanel =
      XtVaCreateManagedWidget("VideoPlayer_VideoPlayerControlPanel", bulletinBoardWidgetClass, form, XtNx, 0, XtNy, 0,
                              XtNborderWidth, 1, NULL);
  Widget p = VideoPlayer_VideoPlayerControlPanel;

  VideoPlayer_PlayButton = glyphButton("VideoPlayer_PlayButton", p, 190, 10, 100, 42, play_button_bits);
  // Record and reverse step share the same place and size, left of the play button, so only one of
  // them should be visible at a time.
  VideoPlayer_RecordButton = glyphButton("VideoPlayer_RecordButton", p, 130, 10, 60, 42, record_button_bits);
  XtVaSetValues(VideoPlayer_RecordButton, XtVaTypedArg, XtNfontColor, XtRString, "Red", 4, NULL);
  VideoPlayer_MonitorOnOff = XtVaCreateManagedWidget("VideoPlayer_MonitorOnOff", checkBoxWidgetClass, p, XtNx, 20,
                                                     XtNy, 5, XtNlabel, "Monitor", XtNset, True, NULL);
  // Selecting the box passes null, "not off", and clearing it passes 1; see monitorToggle.
  XtAddCallback(VideoPlayer_MonitorOnOff, XtNselect, monitorToggle, nullptr);
  XtAddCallback(VideoPlayer_MonitorOnOff, XtNunselect, monitorToggle, iv(1));

  // The notice shell is created once, and its text area is kept so that the message can be changed
  // later.
  VideoPlayer_NoticePopup = XtVaCreatePopupShell("VideoPlayer_NoticePopup", noticeShellWidgetClass,
                                                 VideoPlayer_ControlWindow, XtNemanateWidget, p, NULL);
  Widget controls = nullptr;
  XtVaGetValues(VideoPlayer_NoticePopup, XtNtextArea, &VideoPlayer_NoticePopup_Text, XtNcontrolArea, &controls, NULL);
  if (controls) {
    Widget confirm = XtVaCreateManagedWidget("Confirm", oblongButtonWidgetClass, controls, XtNlabel, "Confirm", NULL);
    XtAddCallback(confirm, XtNselect, noticeConfirm, nullptr);
  }

  VideoPlayer_ReverseStep = glyphButton("VideoPlayer_ReverseStep", p, 130, 10, 60, 42, rstep_button_bits);
  VideoPlayer_ForwardStepButton = glyphButton("VideoPlayer_ForwardStepButton", p, 290, 10, 60, 42, step_button_bits);
  VideoPlayer_VideoDropTarget =
      XtVaCreateManagedWidget("VideoPlayer_VideoDropTarget", dropTargetWidgetClass, p, XtNx, 380, XtNy, 15, NULL);

  VideoPlayer_AudioCheckBox = XtVaCreateManagedWidget("VideoPlayer_AudioCheckBox", checkBoxWidgetClass, p, XtNx, 10,
                                                      XtNy, 30, XtNlabel, "Audio", XtNset, False, NULL);
  // Both callbacks pass null, so the handler cannot tell on from off by its client data. The same
  // goes for the Reverse and Repeat boxes.
  XtAddCallback(VideoPlayer_AudioCheckBox, XtNselect, VP_AudioCheckBox_notify, nullptr);
  XtAddCallback(VideoPlayer_AudioCheckBox, XtNunselect, VP_AudioCheckBox_notify, nullptr);
  VideoPlayer_AudioOptionsButton = XtVaCreateManagedWidget("VideoPlayer_AudioOptionsButton", oblongButtonWidgetClass,
                                                           p, XtNx, 95, XtNy, 72, XtNlabel, "+", NULL);
  VideoPlayer_VolumeSlider = XtVaCreateManagedWidget(
      "VideoPlayer_VolumeSlider", sliderWidgetClass, p, XtNx, 100, XtNy, 30, XtNorientation, OL_VERTICAL, XtNsliderMin,
      0, XtNsliderMax, 100, XtNsliderValue, 0, XtNendBoxes, False, XtNwidth, 30, XtNspan, 40, XtNuseSetValCallback,
      True, NULL);
  VideoPlayer_VolumeDrawArea =
      XtVaCreateManagedWidget("VideoPlayer_VolumeDrawArea", drawAreaWidgetClass, p, XtNx, 105, XtNy, 10, XtNwidth,
                              kLoudW, XtNheight, kLoudH, NULL);
  makeVolumePixmaps();
  // A nonzero first entry shows that the pixmaps were made. The panel starts with level 0, the
  // loudspeaker without bars, to match the slider's starting value of 0.
  if (VideoPlayer_VolumePixmaps[0])
    XtVaSetValues(VideoPlayer_VolumeDrawArea, XtNbackgroundPixmap, VideoPlayer_VolumePixmaps[0], NULL);

  VideoPlayer_ReverseCheckBox = XtVaCreateManagedWidget("VideoPlayer_ReverseCheckBox", checkBoxWidgetClass, p, XtNx,
                                                        10, XtNy, 51, XtNlabel, "Reverse", NULL);
  XtAddCallback(VideoPlayer_ReverseCheckBox, XtNselect, VP_ReverseCheckBox_notify, nullptr);
  XtAddCallback(VideoPlayer_ReverseCheckBox, XtNunselect, VP_ReverseCheckBox_notify, nullptr);
  VideoPlayer_RepeatCheckBox = XtVaCreateManagedWidget("VideoPlayer_RepeatCheckBox", checkBoxWidgetClass, p, XtNx, 10,
                                                       XtNy, 72, XtNlabel, "Repeat", NULL);
  XtAddCallback(VideoPlayer_RepeatCheckBox, XtNselect, VP_RepeatCheckBox_notify, nullptr);
  XtAddCallback(VideoPlayer_RepeatCheckBox, XtNunselect, VP_RepeatCheckBox_notify, nullptr);
  VideoPlayer_RewindButton = glyphButton("VideoPlayer_RewindButton", p, 130, 60, 70, 42, rew_button_bits);
  VideoPlayer_StopButton = glyphButton("VideoPlayer_StopButton", p, 200, 60, 80, 42, stop_button_bits);
  VideoPlayer_FastForwardButton = glyphButton("VideoPlayer_FastForwardButton", p, 280, 60, 70, 42, ffwd_button_bits);

  // The last argument, 70, has no effect; readOnlyField ignores it.
  VideoPlayer_FramesPerSecond = readOnlyField("VideoPlayer_FramesPerSecond", p, 365, 170, "FPS:", "--.-", 5, 70);
  VideoPlayer_BitsPerPixel = readOnlyField("VideoPlayer_BitsPerPixel", p, 200, 170, "Bits/Pixel:", "--.-", 5, 70);
  VideoPlayer_MbitsPerSecond = readOnlyField("VideoPlayer_MbitsPerSecond", p, 10, 170, "Mbits/sec:", "--.--", 6, 70);

  Frame_slider_group(p);
  Record_slider_group(p);

  // Load and the raster file button also share one place, so they are alternatives; the name field
  // to the right begins with the recorder's save name.
  VideoPlayer_LoadButton = XtVaCreateManagedWidget("VideoPlayer_LoadButton", oblongButtonWidgetClass, p, XtNx, 10,
                                                   XtNy, 116, XtNlabel, "Load", NULL);
  VideoPlayer_SaveButton = XtVaCreateManagedWidget("VideoPlayer_SaveButton", oblongButtonWidgetClass, p, XtNx, 10,
                                                   XtNy, 116, XtNlabel, "Raster File:", NULL);
  VideoPlayer_SaveName = XtVaCreateManagedWidget("VideoPlayer_SaveName", textFieldWidgetClass, p, XtNx, 120, XtNy,
                                                 116, XtNcharsVisible, 20, XtNstring, recorder.saveName().c_str(), NULL);
  // The spacer only gives the panel its size.
  VideoPlayer_DummyForSpace = XtVaCreateManagedWidget("VideoPlayer_DummyForSpace", oblongButtonWidgetClass, p, XtNx,
                                                      10, XtNy, 172, XtNlabel, "Dummy", XtNmappedWhenManaged, False,
                                                      NULL);

  ZoomMenu = createCaptionedAbbrevMenu(p, "Zoom:", ZoomDitherStrings, 6, 365, 91, 0, VP_ZoomSetting_notify);
  // Built even without a board, unlike the four windows below.
  buildAudioOptions();
  if (captureDevices > 0) {
    buildCapturePopup();
    buildGrayScalePopup();
    buildMpegPopup();
    buildJpegPopup();
  }
  // createdMonitors must not exceed the two entries of depthChoices; the same holds for num_modes
  // and mode_strings below.
  DepthMenu = createCaptionedAbbrevMenu(p, "Display:", depthChoices, createdMonitors, 365, 70, 0,
                                        VP_DepthSetting_notify);
  SourceMenu = createCaptionedAbbrevMenu(p, "Video Source:", mode_strings, num_modes, 365, 48, 0,
                                         VP_SourceSetting_notify);

  // The transport, slider and file callbacks are attached last, when the panel and the parameter
  // windows exist, so the handlers find the widgets they may use.
  XtAddCallback(VideoPlayer_ReverseStep, XtNselect, VP_ReverseStepButton_notify, nullptr);
  XtAddCallback(VideoPlayer_RecordButton, XtNselect, VP_RecordButton_notify, nullptr);
  XtAddCallback(VideoPlayer_PlayButton, XtNselect, VP_PlayButton_notify, VideoPlayer_ControlWindow);
  XtAddCallback(VideoPlayer_ForwardStepButton, XtNselect, VP_ForwardStepButton_notify, nullptr);
  XtAddCallback(VideoPlayer_VideoDropTarget, XtNdndTriggerCallback, VP_VideoDropTarget_dropped, nullptr);
  XtAddCallback(VideoPlayer_VolumeSlider, XtNsliderMoved, VP_VolumeSlider_notify, nullptr);
  XtAddCallback(VideoPlayer_RewindButton, XtNselect, VP_RewindButton_notify, nullptr);
  XtAddCallback(VideoPlayer_StopButton, XtNselect, VP_StopButton_notify, nullptr);
  XtAddCallback(VideoPlayer_FastForwardButton, XtNselect, VP_FastForwardButton_notify, nullptr);
  XtAddCallback(VideoPlayer_FrameSlider, XtNsliderMoved, VP_FrameSlider_notify, nullptr);
  XtAddCallback(VideoPlayer_AudioOptionsButton, XtNselect, VP_AudioOptionsButton_notify, nullptr);
  // The number fields report a value once it is committed, not at each key.
  XtAddCallback(VideoPlayer_G_Numeric_fld_FrameSlider, XtNcommitCallback, VP_FrameSliderNumber_notify, nullptr);
  XtAddCallback(VideoPlayer_G_Numeric_fld_RecordSlider, XtNcommitCallback, VP_RecordSliderNumber_notify, nullptr);
  XtAddCallback(VideoPlayer_LoadButton, XtNselect, VideoPlayer_LoadButton_CB1, nullptr);
  XtAddCallback(VideoPlayer_SaveButton, XtNselect, VideoPlayer_SaveButton_CB1, nullptr);
}

// Fills the shell of monitor i, 0 or 1, with a scrolled window and a drawing canvas. For monitor 0
// it also creates the frame images, so the imaging library's state and the visual list must be
// ready by then.
void VideoPlayer_initialize_MonitorPopup(Widget shell, int i) {
  Dimension w = 320, h = 236;
  if (cisOutputType.set) {
    // The zoomed size is cut down to whole pixels: a width of 161 at a factor of 1.5 gives 241.5
    // and so 241. Without a known image type the default of 320 by 236 stays.
    w = static_cast<Dimension>(cisOutputType.width * zoomFactorX);
    h = static_cast<Dimension>(cisOutputType.height * zoomFactorY);
    std::printf("Using cisOutputType\n");
  }
  // The view is as large as the canvas created below, so the whole picture shows at first without
  // scrolling.
  VideoPlayer_G_Scr_Win_PopupCanvas[i] =
      XtVaCreateManagedWidget("VideoPlayer_G_Scr_Win_PopupCanvas", scrolledWindowWidgetClass, shell, XtNviewWidth, w,
                              XtNviewHeight, h, NULL);
  VideoPlayer_PopupCanvas[i] = XtVaCreateManagedWidget(
      "VideoPlayer_PopupCanvas", drawAreaWidgetClass, VideoPlayer_G_Scr_Win_PopupCanvas[i], XtNx, 0, XtNy, 0, XtNwidth,
      w, XtNheight, h, XtVaTypedArg, XtNbackground, XtRString, "Black", 6, NULL);
  // The two working images belong to the tool, not to a window, and are made once, with monitor 0,
  // at the canvas size: three bands for image24 and one for image8.
  if (i == 0) {
    image24 = xil_create(SystemState, w, h, 3, XIL_BYTE);
    // The colour space is attached only if the image was created and the first monitor has a
    // 24-bit visual.
    if (image24 && visualList[i].depth == 24) xil_set_colorspace(image24, cspace_ycc601);
    image8 = xil_create(SystemState, w, h, 1, XIL_BYTE);
  }
  // Both monitors use the same handler with null client data, so it has to tell them apart by the
  // widget it is given.
  XtAddCallback(VideoPlayer_PopupCanvas[i], XtNexposeCallback, VP_PopupCanvas_repaint, nullptr);
}

}  // namespace duo
