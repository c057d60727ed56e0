// Start-up of the video tool: the imaging library and the toolkit, the
// command line, the boards in the device directory, the visuals the tool
// can show on, the windows, the dither tables, the first source and the
// movie named on the command line; then the event loop.
#include <X11/Xmu/Editres.h>
#include <Xol/DrawArea.h>
#include <dirent.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "devnode.h"
#include "example_display.h"
#include "tool.h"

namespace duo {

using namespace videotool;

namespace {

std::string programName = "OrvaneDuo";
// The answer depends on the label setFileModeDefault last put into the first entry, so startup
// calls that function before it calls this one. Until then the table in tool.cpp holds "File"
// there, which gives file mode.
int toolMode() {
  // The mode of the start source: the first entry of the mode menu.
  return std::strcmp(mode_strings[0], "File") == 0 ? kFileMode : kCaptureMode;
}

// The toolkit keeps using the returned pointer after this call, so the text lives in a static
// string; a second call overwrites it. An absent or empty locale becomes "en". Only the message
// category is switched, so numbers are still formatted and parsed with a decimal point.
String setLocale(Display*, String locale, XtPointer) {
  static std::string current;
  current = (locale && *locale) ? locale : "en";
  std::setlocale(LC_MESSAGES, current.c_str());
  return const_cast<String>(current.c_str());
}

// Every device attribute given so far, so that a device object made again
// (another board chosen) carries them all.
std::map<std::string, void*>& givenAttributes() {
  // Names are copied into the keys, but the values are kept as bare pointers and handed out again
  // later. A value that points to a buffer therefore needs that buffer to stay alive as long as a
  // device may be made from this map.
  static std::map<std::string, void*> m;
  return m;
}

// A name must be shorter than the field, because the terminating zero needs the last byte. One
// that is too long is refused instead of cut, and the field keeps its old content.
bool copyName(char* field, const char* value) {
  if (!value || std::strlen(value) >= kNameField) return false;
  std::snprintf(field, kNameField, "%s", value);
  return true;
}

// Base 0 lets the prefix choose the notation: "16" and "0x10" both give 16, while "010" gives 8.
// Trailing characters make the text invalid. The limits keep the result within an int and also
// catch the extreme values strtol returns on overflow. On failure *out is left alone, so a default
// stays in force.
bool parseInt(const char* text, int* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  const long v = std::strtol(text, &end, 0);
  if (*end != '\0' || v < -1000000000L || v > 1000000000L) return false;
  *out = static_cast<int>(v);
  return true;
}

// Whatever the toolkit recognised has already been taken out of argv by XtOpenDisplay, so an
// argument that matches nothing here ends the program through usage. The code after each usage
// call relies on it not returning.
void parseOptions(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that takes a value and comes last has none.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage(argv[0]);
      return argv[++i];
    };
    if (a == "-f") {
      startFile = value();
    } else if (a == "-D") {
      // Only the last path component is kept, because CheckForCaptureDevices compares it with bare
      // directory entries: "/dev/tez1" becomes "tez1", and "tez1" stays as it is.
      const char* path = value();
      const char* slash = std::strrchr(path, '/');
      defaultDevice = slash ? slash + 1 : path;
    } else if (a == "-dev_type") {
      if (!copyName(dev_type, value())) usage(argv[0]);
    } else if (a == "-dev_name") {
      if (!copyName(dev_name, value())) usage(argv[0]);
      // The length has to follow the name, since the directory scan uses it both to match the
      // prefix and to find the board number behind it.
      dev_name_len = static_cast<int>(std::strlen(dev_name));
    } else if (a == "-gamma") {
      dither_gamma_enable = 0;
    } else if (a == "-dither_ver") {
      if (!parseInt(value(), &dither_version)) usage(argv[0]);
    } else if (a == "-V") {
      std::printf("Tool Version %d.%d.%d\n", 1, 1, 1);
      std::fflush(stdout);
    } else if (a == "-pjq") {
      printJpegQuality = true;
    } else if (a == "-amb") {
      useAudioMemoryBuffer = true;
    } else if (a == "-vmb") {
      useVideoMemoryBuffer = true;
    } else if (a == "-fcmap") {
      forceColormapInstall = true;
    } else if (a == "-vcb") {
      verifyCellB = true;
    } else if (a == "-NV") {
      continueOnNoVideo = true;
    } else if (a == "-buffers") {
      showBuffering = true;
    } else if (a == "-weights") {
      showMpegWeights = true;
    } else if (a == "-Flags") {
      if (!parseInt(value(), &debugAttributes)) usage(argv[0]);
    } else if (a == "-IC") {
      iconCommands = true;
    } else {
      usage(argv[0]);
    }
  }
}

// Adapts the repaint call to the toolkit's handler signature. It serves the icon canvas widget;
// the plain icon window has no widget, so eventLoop repaints that one itself.
void iconExposed(Widget, XtPointer, XEvent*, Boolean*) { VP_IconCanvas_repaint(); }

}  // namespace

void usage(const char* program) {
  std::fprintf(stderr, "Usage %s [options]\n", program ? program : programName.c_str());
  std::fprintf(stderr, "  Capture Options                                Defaults\n");
  std::fprintf(stderr, "    -D %%s               - initial /dev name      /dev/%s0\n", "tez");
  std::fprintf(stderr, "    -dev_type %%s        - device type            %s\n", "KVRAtez");
  std::fprintf(stderr, "    -dev_name %%s        - device name            %s\n", "tez");
  std::fprintf(stderr, "    -dither_ver %%d      - dither version         %d\n", dither_version);
  std::fprintf(stderr, "    -gamma               - disable dither gamma   \n");
  std::fprintf(stderr, "  File Options:\n");
  std::fprintf(stderr, "    -f %%s         - filename for video playback\n");
  std::fprintf(stderr, "  Misc Options:\n");
  std::fprintf(stderr, "    -V             - print tool version\n");
  std::exit(1);
}

// Remembers the attribute, then passes it to the open capture image and to the device object.
// DEVICE_NAME is kept from the open image and goes to the device only. The first call made once
// the library is open also creates the device, with whatever dev_type holds then, so the options
// must be parsed before that.
void UpdateXilAttribute(const char* name, void* value) {
  if (!name) return;
  givenAttributes()[name] = value;
  if (mavuImage && std::strcmp(name, "DEVICE_NAME") != 0) xil_set_device_attribute(mavuImage, name, value);
  if (!device && SystemState) {
    device = xil_device_create(SystemState, dev_type);
    if (!device) return;  // an unknown device type: only the open image gets it
    // The new attribute is already in the map, so this replay covers it too, along with those
    // given while there was no device. That is why the branch returns without setting it again.
    for (const auto& a : givenAttributes()) xil_device_set_value(device, a.first.c_str(), a.second);
    return;
  }
  if (device) xil_device_set_value(device, name, value);
}

// Rebuilds both board lists from the device directory. With the name "tez", the entry "tez0" is
// taken, "tezctl0" is skipped as a control node, and names with another prefix are ignored. A
// directory that cannot be opened leaves the lists empty and the count at zero, which
// setFileModeDefault turns into a file-only tool.
void CheckForCaptureDevices() {
  captureDeviceNames.clear();
  visibleCaptureDeviceNames.clear();
  captureDevices = 0;
  const char* dir = dn_devdir();
  DIR* d = dir ? opendir(dir) : nullptr;
  if (d) {
    const std::string ctl = std::string(dev_name) + "ctl";
    while (struct dirent* e = readdir(d)) {
      const char* name = e->d_name;
      if (std::strncmp(name, dev_name, static_cast<size_t>(dev_name_len)) != 0) continue;
      if (std::strncmp(name, ctl.c_str(), ctl.size()) == 0) continue;
      // The lists hold ten boards; more are not listed.
      if (captureDevices >= kMaxBoards) break;
      // Starting from the end means a name that sorts before none of the others is appended. The
      // comparison is textual, so "tez10" sorts before "tez2".
      size_t at = captureDeviceNames.size();
      for (size_t i = 0; i < captureDeviceNames.size(); ++i) {
        if (std::strcmp(name, captureDeviceNames[i].c_str()) < 0 || defaultDevice == name) {
          at = i;
          break;
        }
      }
      char labelText[32];
      // Labels count from one while nodes count from zero: "tez0" is shown as "Board 1" and "tez3"
      // as "Board 4".
      std::snprintf(labelText, sizeof labelText, "Board %d", std::atoi(name + dev_name_len) + 1);
      // Both lists get their entry at the same position, so one index finds the node name and its
      // label.
      captureDeviceNames.insert(captureDeviceNames.begin() + static_cast<long>(at), name);
      visibleCaptureDeviceNames.insert(visibleCaptureDeviceNames.begin() + static_cast<long>(at), labelText);
      ++captureDevices;
    }
    closedir(d);
  }
  // Without a board these calls are skipped, because the first of them would create a device
  // object.
  if (captureDevices > 0) {
    UpdateXilAttribute("PORT_V", iv(portNumber));
    UpdateXilAttribute("IMAGE_SKIP", iv(skipCount));
    if (debugAttributes != 0) UpdateXilAttribute("DEBUG", iv(debugAttributes));
  }
}

// Entries are packed in the order found, so on a display with only a 24 bit visual that one has
// index 0. The same index is used for the depth labels, the monitor popups and their canvases. The
// program ends if neither visual exists, so index 0 is filled whenever this returns.
void CheckForVisuals(Display* d) {
  createdMonitors = 0;
  const int screen = DefaultScreen(d);
  const struct {
    int depth;
    int cls;
    const char* label;
  } wanted[2] = {{8, PseudoColor, "8 bit"}, {24, TrueColor, "24 bit"}};
  for (const auto& w : wanted) {
    XVisualInfo templ{};
    templ.screen = screen;
    templ.depth = w.depth;
    templ.c_class = w.cls;
    int n = 0;
    XVisualInfo* vi = XGetVisualInfo(d, VisualScreenMask | VisualDepthMask | VisualClassMask, &templ, &n);
    if (vi && n > 0) {
      visualList[createdMonitors] = VisualChoice{vi[0].visual, w.depth, screen};
      depthChoices[createdMonitors] = w.label;
      ++createdMonitors;
    }
    // Only the array of descriptions is released. The Visual kept in visualList belongs to the
    // display connection and remains valid.
    if (vi) XFree(vi);
  }
  if (createdMonitors == 0) {
    std::fprintf(stderr, "Unable to open either an 8 or 24 bit visual\n");
    std::exit(-1);
  }
}

// The first label is the mode the tool starts in, and default_mode_enum points at it. A file on
// the command line puts "File" first even when there are boards; with no boards num_modes hides
// the second entry.
void setFileModeDefault(bool fileGiven) {
  if (captureDevices == 0) {
    mode_strings[0] = "File";
    num_modes = 1;
  } else if (fileGiven) {
    mode_strings[0] = "File";
    mode_strings[1] = "Capture";
    num_modes = 2;
  } else {
    mode_strings[0] = "Capture";
    mode_strings[1] = "File";
    num_modes = 2;
  }
  default_mode_enum = 0;
}

void startup(int argc, char** argv) {
  if (argc > 0 && argv[0]) programName = argv[0];
  OlToolkitInitialize(nullptr);
  SystemState = xil_open();
  if (!SystemState) {
    std::fprintf(stderr, "initializing XIL library failed\n");
    std::exit(1);
  }
  xil_install_error_handler(SystemState, movie_data_errors);
  cspace_ycc601 = xil_colorspace_get_by_name(SystemState, "ycc601");
  cspace_rgb709 = xil_colorspace_get_by_name(SystemState, "rgb709");

  XtSetLanguageProc(nullptr, setLocale, nullptr);
  app = XtCreateApplicationContext();
  // This must come before parseOptions: it removes toolkit options such as -display from argv and
  // lowers argc, and parseOptions would reject them.
  display = XtOpenDisplay(app, nullptr, "OrvaneDuo", "VideoPlayer", nullptr, 0, &argc, argv);
  if (!display) {
    std::fprintf(stderr, "Could not open display.");
    std::exit(1);
  }

  iconShell = XtVaAppCreateShell("IconWindow", "VideoPlayer", topLevelShellWidgetClass, display, NULL);
  VideoPlayer_IconCanvas =
      XtVaCreateManagedWidget("VideoPlayer_IconCanvas", drawAreaWidgetClass, iconShell, XtNwidth, 80, XtNheight, 60,
                              XtVaTypedArg, XtNbackground, XtRString, "Black", 6, NULL);
  XtRealizeWidget(iconShell);
  // Only the window manager shows an icon window.
  if (XtWindow(iconShell)) XUnmapWindow(display, XtWindow(iconShell));
  // The canvas has a window only once its shell is realized. With -IC this window stays the icon;
  // otherwise a plain one replaces it below.
  iconWindow = XtWindow(VideoPlayer_IconCanvas);

  parseOptions(argc, argv);
  mpeg_enabled = std::strcmp(dev_type, "QDLTmavu") == 0;
  jpeg_qual_workaround = std::strcmp(dev_type, "KVRAtez") == 0;

  // The icon window is chosen before the control window is created, because it is passed in as a
  // resource there.
  if (!iconCommands) {
    const int screen = DefaultScreen(display);
    iconWindow = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 80, 60, 0,
                                     BlackPixel(display, screen), BlackPixel(display, screen));
  }

  VideoPlayer_ControlWindow = XtVaAppCreateShell("Orvane-Duo", "VideoPlayer", applicationShellWidgetClass, display,
                                                 XtNresizeCorners, False, XtNtitle, "Orvane-Duo Tool", XtNiconName,
                                                 "Orvane-Duo", XtNiconWindow, iconWindow, XtNx, 4, XtNy, 4, NULL);
  // Editres talks through client messages, which no event mask selects; hence the empty mask and
  // True for nonmaskable events.
  XtAddEventHandler(VideoPlayer_ControlWindow, 0, True, _XEditResCheckMessages, nullptr);
  defaultDepth = DefaultDepth(display, DefaultScreen(display));

  // The order matters: setFileModeDefault reads the number of boards found here, and toolMode
  // further down reads the label it writes.
  CheckForCaptureDevices();
  setFileModeDefault(!startFile.empty());
  CheckForVisuals(display);

  VideoPlayer_initialize_ControlWindow(VideoPlayer_ControlWindow);
  UpdateVisibleWidgets(kNoMode, toolMode());
  atomFileName = XInternAtom(display, "FILE_NAME", False);
  atomString = XInternAtom(display, "STRING", False);

  for (int i = 0; i < createdMonitors; ++i) {
    char title[64];
    std::snprintf(title, sizeof title, "Orvane-Duo Monitor (%d bit)", visualList[i].depth);
    VideoPlayer_MonitorPopup[i] = XtVaCreatePopupShell("VideoPlayer_MonitorPopup", topLevelShellWidgetClass,
                                                       VideoPlayer_ControlWindow, XtNtitle, title, XtNx, 4, XtNy,
                                                       270 + 20 * i, NULL);
    VideoPlayer_initialize_MonitorPopup(VideoPlayer_MonitorPopup[i], i);
    XtAddCallback(VideoPlayer_MonitorPopup[i], XtNpopdownCallback, VP_MonitorOnOff_notify, iv(1));
  }

  setState(kStopped);
  XtRealizeWidget(VideoPlayer_ControlWindow);
  // The monitors get their windows here but stay hidden; only the active one is popped up, after
  // its display image has been made.
  for (int i = 0; i < createdMonitors; ++i) XtRealizeWidget(VideoPlayer_MonitorPopup[i]);
  VideoPlayer_initialize_MonitorPopupDndSite();

  currentDepth = visualList[activeMonitor].depth;
  displayImage = createDisplayImage(activeMonitor);
  if (displayImage) {
    char size[32];
    std::snprintf(size, sizeof size, "%dx%d", xil_get_width(displayImage), xil_get_height(displayImage));
    for (int i = 0; i < createdMonitors; ++i)
      XtVaSetValues(VideoPlayer_MonitorPopup[i], XtNrightFooterString, size, NULL);
  }
  XtPopup(VideoPlayer_MonitorPopup[activeMonitor], XtGrabNone);

  XtAddEventHandler(VideoPlayer_ControlWindow, StructureNotifyMask, False, VP_ControlWindow_state, nullptr);
  XtAddEventHandler(VideoPlayer_VideoPlayerControlPanel, KeyPressMask, False, VP_IconCanvas_keyPress, nullptr);
  XtAddEventHandler(VideoPlayer_IconCanvas, KeyPressMask, False, VP_IconCanvas_keyPress, nullptr);
  XtAddEventHandler(VideoPlayer_IconCanvas, ButtonPressMask, False, VP_IconCanvas_buttonPress, nullptr);
  XtAddEventHandler(VideoPlayer_IconCanvas, ExposureMask, False, iconExposed, nullptr);
  for (int i = 0; i < createdMonitors; ++i) {
    XtAddEventHandler(VideoPlayer_PopupCanvas[i], KeyPressMask, False, VP_IconCanvas_keyPress, nullptr);
    XtAddEventHandler(VideoPlayer_PopupCanvas[i], EnterWindowMask, False, VP_EnterWindow_notify, nullptr);
    XtAddEventHandler(VideoPlayer_PopupCanvas[i], LeaveWindowMask, False, VP_LeaveWindow_notify, nullptr);
  }

  init_memfile(mfile);
  get_dither_info(SystemState, JPEG_scale, JPEG_offset, &dmask, &yuv2rgb, &colorcube);

  VP_SourceSetting_notify(nullptr, iv(default_mode_enum), nullptr);
  if (!startFile.empty()) handleNewFile(startFile);
  // Until this is set handleEvents returns at once, so the steps above cannot dispatch events into
  // a half-built tool.
  initialized = true;
}

void eventLoop() {
  initialized = true;
  if (iconCommands) {
    XtAppMainLoop(app);
    std::exit(0);
  }
  // The plain icon window was made with Xlib alone, so its expose events have to be selected here
  // and recognised by window in the loop. With -IC the icon is a widget and the toolkit's own loop
  // is enough.
  XSelectInput(display, iconWindow, ExposureMask);
  for (;;) {
    XEvent ev;
    XtAppNextEvent(app, &ev);
    if (ev.type == Expose && ev.xany.window == iconWindow) VP_IconCanvas_repaint();
    XtDispatchEvent(&ev);
  }
}

}  // namespace duo
