// Movies: loading by name (the core finds the type, reads the header and
// maps the bitstream and the audio), the compressed image sequence made
// from the mapped data, the first frame shown and playback started; drops
// of file names on the monitors and the drop target; the Load and Save
// buttons; raster snapshots of the live types.
#include <Xol/FileChooser.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cellb_frame.h"
#include "raster.h"
#include "tool.h"

namespace duo {

using namespace videotool;

// Both shells stay null until the first press of Load or Save creates them; later presses pop the
// same shell up again.
Widget VideoPlayer_FileChooserShell = nullptr;
Widget VideoPlayer_SaveChooserShell = nullptr;

namespace {

// Largest picture a header may give a CellB or UYVY movie.
constexpr int kMaxMovieSide = 4096;

// Clearing the name matters as much as the flags: load_movie_file and the audio check box both
// take an empty audioFilename to mean that the movie has no sound.
void audioOff() {
  transport.audioEnabled = audioChecked = false;
  audioFilename.clear();
  if (VideoPlayer_AudioCheckBox) XtVaSetValues(VideoPlayer_AudioCheckBox, XtNset, False, NULL);
}

// The sequence no longer needs the file's data.
void unload_movie_data(void* data) {
  // A call with null, or with an address other than the start of the current mapping, leaves mfile
  // alone.
  if (data && data == mfile.data) detach_file(mfile);
}

// Whether the bitstream can hold a picture at all, for the types whose
// decoders take any bytes without a complaint: H.261 pictures begin with
// the picture start code (twenty bits 0000 0000 0000 0001 0000, at any bit
// position); CellB codes must cover at least the cells of one picture.
bool holdsAPicture(MovieType type, const unsigned char* data, size_t n, int width, int height) {
  if (type == kH261) {
    uint32_t window = 0;
    size_t bits = 0;
    for (size_t i = 0; i < n; ++i) {
      for (int b = 7; b >= 0; --b) {
        window = ((window << 1) | ((data[i] >> b) & 1u)) & 0xFFFFFu;
        // The window starts as zeros, so it counts only once twenty real bits have gone in.
        // Without that test a file whose first byte is 0x10 would match after eight bits, its
        // missing zeros supplied by the initial value.
        if (++bits >= 20 && window == 0x00010u) return true;
      }
    }
    return false;
  }
  if (type == kCellB) {
    // A cell covers 4 by 4 pixels: a 320x240 picture needs 80 * 60 = 4800 cells.
    const long need = static_cast<long>(width / 4) * (height / 4);
    long cells = 0;
    size_t at = 0;
    // Whole codes, in pieces an int holds.
    while (at < n && cells < need) {
      int len = static_cast<int>(std::min<size_t>(n - at, 1 << 20));
      // The length goes in as the size of the piece and comes back as the bytes used, so a code
      // cut by the end of a piece is read again from its start in the next one.
      const int got = num_cells(data + at, &len);
      // No progress means that no whole code is left; going on would loop forever on the same
      // bytes.
      if (len <= 0) break;
      cells += got;
      at += static_cast<size_t>(len);
    }
    return cells >= need;
  }
  // Other types pass unexamined; load_movie_file still turns them down when the sequence finds no
  // frame in them.
  return true;
}

// The failure exit of load_movie_file, which has no return value: handleNewFile learns of the
// failure by finding kNoMovie. The sequence goes before the mapping, because it may still point
// into the file's data.
void noMovie(const std::string& text) {
  VPnotice(text);
  transport.movieType = kNoMovie;
  cleanupCis();
  detach_file(mfile);
}

}  // namespace

void remove_movie_file() {
  // Pending drawing on the display image is finished first, while the sequence and the data it
  // reads from still exist.
  if (displayImage) xil_sync(displayImage);
  Audio_wrap();
  audioFilename.clear();
  transport.numFramesUnknown = true;
  transport.numFrames = transport.lastFrame = transport.currentFrame = 0;
  transport.currentFrameManuallySet = false;
  cisOutputType = ImageType{};
  cleanupCis();
  videotool::remove_movie_file(mfile, movieAudio, movie);
  // A rate of 0.0 stands for "none known"; load_movie_file, handleNewFile and the audio check box
  // test for it before they use desiredFPS.
  audioFPS = transport.desiredFPS = storedDesiredFPS = 0.0;
}

// Expects the type, size, frame count and rates to be set already, as handleNewFile does from the
// header. On failure it gives a notice and leaves transport.movieType at kNoMovie.
void load_movie_file(const std::string& name) {
  newMovieDecoding();
  setNewMovieType();
  const MovieType type = transport.movieType;
  XilCis* c = xil_cis_create(SystemState, typeStrings[type]);
  if (!c) {
    noMovie("Unable to create CIS\n");
    return;
  }
  // The sequence is handed over before the remaining checks, so the failure paths below do not
  // destroy c themselves but leave it to cleanupCis in noMovie.
  setCis(c);
  // A movie is sought back and forth: every frame stays.
  xil_cis_set_keep_frames(c, 1 << 30);
  // The file is mapped here only if reading its header has not already left it mapped.
  if (!mfile.data && attach_file(mfile, name, useVideoMemoryBuffer) != 0) {
    noMovie("Unable to open " + name + "\n");
    return;
  }
  // For these two types the picture size comes from the header and is given to the sequence before
  // any data. Both sides must lie in 1 to kMaxMovieSide; the range is tested first, so a bad size
  // never reaches the attributes. The cell count in holdsAPicture relies on it too.
  if (type == kCellB || type == kUYVY) {
    if (movieWidth <= 0 || movieHeight <= 0 || movieWidth > kMaxMovieSide || movieHeight > kMaxMovieSide ||
        xil_cis_set_attribute(c, "WIDTH", iv(movieWidth)) != XIL_SUCCESS ||
        xil_cis_set_attribute(c, "HEIGHT", iv(movieHeight)) != XIL_SUCCESS) {
      noMovie("File is not a valid header file\n");
      return;
    }
  }
  if (!holdsAPicture(type, static_cast<const unsigned char*>(mfile.seqData), mfile.seqSize, movieWidth,
                     movieHeight)) {
    noMovie("\nThe movie's pictures cannot be decoded:\n" + name + "\n");
    return;
  }
  const int frames = transport.numFramesUnknown ? 0 : transport.numFrames;
  xil_cis_put_bits_ptr(c, static_cast<int>(mfile.seqSize), frames, const_cast<void*>(mfile.seqData),
                       unload_movie_data);
  // The whole file is there: a last frame that no next one ends is whole.
  xil_cis_flush(c);
  const int have = xil_cis_number_of_frames(c);
  if (have <= 0) {
    noMovie("File is not a valid header file\n");
    return;
  }
  // An unknown count is replaced by the counted one only when there is sound or a frame rate to
  // play against; otherwise it stays marked unknown.
  if (transport.numFramesUnknown && (!audioFilename.empty() || transport.desiredFPS != 0.0)) {
    transport.numFrames = have;
    transport.numFramesUnknown = false;
  }
  // A header that claims more frames than the file holds would seek past
  // the end.
  if (!transport.numFramesUnknown && transport.numFrames > have) transport.numFrames = have;
  // Frames count from 0: a header claiming 300 frames over a file of 250 gives 250 frames and a
  // last frame of 249. A count of 0 still gives the slider the range 0 to 1 instead of an empty
  // one.
  transport.lastFrame = transport.maxFrameSliderValue = transport.numFrames > 0 ? transport.numFrames - 1 : 1;
  showFrameSlider(0, transport.maxFrameSliderValue);
  unsigned w = 0, h = 0, nb = 0;
  xil_imagetype_get_info(xil_cis_get_output_type(c), &w, &h, &nb, nullptr);
  // With the set flag true, the drop sites take their size from this picture instead of the
  // default one.
  cisOutputType = ImageType{true, w, h, nb, kTypeFromCis};
  UpdateAttributes(0);
  decompressFrame(0);
}

void handleNewFile(const std::string& name) {
  // The old movie goes before the new one is examined, so a file that cannot be loaded leaves the
  // tool with no movie.
  remove_movie_file();
  videotool::handleNewFile(name, mfile, movieAudio, movie, useVideoMemoryBuffer);
  if (movie.movieType == kNoMovie) {
    transport.movieType = kNoMovie;
    if (!movie.notice.empty()) VPnotice(movie.notice);
    return;
  }
  const MovieHeader& hd = movie.header;
  transport.movieType = movie.movieType;
  transport.numFrames = hd.numFrames;
  transport.numFramesUnknown = hd.numFramesUnknown;
  transport.desiredFPS = hd.desiredFPS;
  storedDesiredFPS = hd.storedDesiredFPS;
  movieWidth = hd.movieWidth;
  movieHeight = hd.movieHeight;
  currentFilename = hd.currentFilename;
  audioFilename = hd.audioFilename;
  audioFPS = hd.audioFPS;
  audioOffset = hd.audioOffset;
  transport.audioFPS = audioFPS;
  if (!movie.notice.empty()) VPnotice(movie.notice);  // the audio file could not be used
  // This comes before load_movie_file, which looks at audioFilename when it settles an unknown
  // frame count.
  if (!movie.audioChecked) audioOff();
  load_movie_file(currentFilename);
  if (transport.movieType == kNoMovie) {
    // noMovie has given the notice and dropped the sequence; the audio and header state held by
    // the core still has to go.
    videotool::remove_movie_file(mfile, movieAudio, movie);
    return;
  }
  if (movie.audioChecked) {
    AudioFile_init();
    // Set before checkEnableAudio, which works out audioEnabled from it. With sound, the pacer
    // runs at the audio's frame rate; without, at the movie's own rate if it has one.
    audioChecked = true;
    Audio_get_gain(&currentVolume);
    if (VideoPlayer_VolumeSlider) XtVaSetValues(VideoPlayer_VolumeSlider, XtNsliderValue, currentVolume, NULL);
    updateVolume();
    checkEnableAudio();
    if (VideoPlayer_AudioCheckBox) XtVaSetValues(VideoPlayer_AudioCheckBox, XtNset, True, NULL);
    pacer.Speed_init(audioFPS, 4, 1);
  } else if (transport.desiredFPS != 0.0) {
    pacer.Speed_init(transport.desiredFPS, 4, 0);
  }
  if (VideoPlayer_PlayButton) XtCallCallbacks(VideoPlayer_PlayButton, XtNselect, nullptr);
}

// ---- drag and drop -------------------------------------------------------------

namespace {

void VP_getDroppedFileName(Widget w, XtPointer, Atom* selection, Atom* type, XtPointer value, unsigned long* length,
                           int*) {
  (void)selection;
  // A failed transfer arrives here as well, with a null value or a length of 0, and is refused
  // like a reply of the wrong type.
  if (!length || *length == 0 || !value || !type || (*type != atomFileName && *type != atomString)) {
    VPnotice("\nVP_getDroppedFileName: source not FILE_NAME or STRING\n");
  } else {
    // The reply is not a C string: it is taken by its length.
    const std::string name(static_cast<const char*>(value), static_cast<size_t>(*length));
    // Passing c_str() ends the name at its first NUL, so a reply whose length counts the
    // terminator still gives a plain file name.
    handleNewFile(name.c_str());
  }
  // The reply belongs to this callback and is freed on both paths; the sender is then told that
  // the drop is over, also after a refusal.
  if (value) XtFree(static_cast<char*>(value));
  OlDnDDragNDropDone(w, selection ? *selection : 0, XtLastTimestampProcessed(display));
}

void VP_MonitorPopupTrigger_notify(Widget w, Window, Position, Position, Atom selection, Time timestamp,
                                   OlDnDDropSiteID, XtPointer) {
  // The name comes later: the toolkit calls VP_getDroppedFileName once the sender has answered.
  XtGetSelectionValue(w, selection, atomFileName, VP_getDroppedFileName, nullptr, timestamp);
}

}  // namespace

void VideoPlayer_initialize_MonitorPopupDndSite() {
  OlDnDSiteRect rect{0, 0, 320, 236};
  if (cisOutputType.set) {
    // Adding 0.5 before the cast rounds to the nearest pixel: a width of 45 at zoom 0.5 gives
    // 22.5, which becomes 23.
    rect.width = static_cast<Dimension>(cisOutputType.width * zoomFactorX + 0.5f);
    rect.height = static_cast<Dimension>(cisOutputType.height * zoomFactorY + 0.5f);
  } else {
    rect.width = static_cast<Dimension>(320 * zoomFactorX + 0.5f);
    rect.height = static_cast<Dimension>(236 * zoomFactorY + 0.5f);
  }
  for (int i = 0; i < createdMonitors; ++i) {
    // Monitors that already have a site are skipped, so this can run again when more are created;
    // existing sites keep their old rectangle.
    if (!VideoPlayer_PopupCanvas[i] || monitorDropSite[i]) continue;
    monitorDropSite[i] = OlDnDRegisterWidgetDropSite(VideoPlayer_PopupCanvas[i], &rect, 1,
                                                     VP_MonitorPopupTrigger_notify,
                                                     transport.mode == kFileMode ? True : False, nullptr);
  }
}

void VP_VideoDropTarget_dropped(Widget w, XtPointer, XtPointer call) {
  const auto* cd = static_cast<OlDropTargetCallbackStruct*>(call);
  // Of the messages a drop target reports, only the actual drop starts a transfer.
  if (!cd || cd->reason != OL_REASON_DND_TRIGGER) return;
  XtGetSelectionValue(w, cd->selection, atomFileName, VP_getDroppedFileName, nullptr, cd->time);
}

void VideoPlayer_LoadButton_CB1(Widget, XtPointer, XtPointer) {
  if (!VideoPlayer_FileChooserShell) VideoPlayer_FileChooser_create(VideoPlayer_ControlWindow);
  if (VideoPlayer_FileChooserShell) XtPopup(VideoPlayer_FileChooserShell, XtGrabNone);
}

void VideoPlayer_SaveButton_CB1(Widget, XtPointer, XtPointer) {
  if (!VideoPlayer_SaveChooserShell) VideoPlayer_SaveChooser_create(VideoPlayer_ControlWindow);
  if (VideoPlayer_SaveChooserShell) XtPopup(VideoPlayer_SaveChooserShell, XtGrabNone);
}

void VideoPlayer_FileChooser_create(Widget parent) {
  VideoPlayer_FileChooserShell =
      XtVaCreatePopupShell("VideoPlayer_FileChooserShell", fileChooserShellWidgetClass, parent, XtNtitle,
                           "Video File Input", NULL);
  if (VideoPlayer_FileChooserShell)
    XtAddCallback(VideoPlayer_FileChooserShell, XtNinputDocumentCallback, VP_FileChooser_notify, nullptr);
}

void VideoPlayer_SaveChooser_create(Widget parent) {
  VideoPlayer_SaveChooserShell =
      XtVaCreatePopupShell("VideoPlayer_SaveChooserShell", fileChooserShellWidgetClass, parent, XtNtitle,
                           "Video Record File", NULL);
  if (VideoPlayer_SaveChooserShell)
    XtAddCallback(VideoPlayer_SaveChooserShell, XtNoutputDocumentCallback, VP_SaveChooser_notify, nullptr);
}

// ---- raster snapshots ---------------------------------------------------------------

void saveRasterImage(XilImage* image) {
  const std::string name = rasterFileName(recorder.saveName());
  // Opening for writing shows whether the file can be made before the image is exported; it also
  // empties an existing file of that name.
  std::FILE* probe = std::fopen(name.c_str(), "wb");
  if (!probe) {
    VPnotice("Unable to create raster file\n");
    return;
  }
  std::fclose(probe);
  unsigned w = 0, h = 0, nb = 0;
  xil_get_info(image, &w, &h, &nb, nullptr);
  // The pixels are packed without row padding: 320x240 with 3 bands takes 230400 bytes, 960 a row.
  // The view below only points into this vector, which must outlive the write.
  std::vector<unsigned char> pixels(static_cast<size_t>(w) * h * nb);
  if (pixels.empty() || xil_export_data(image, pixels.data(), pixels.size()) != XIL_SUCCESS) {
    std::fprintf(stderr, "failed to export image\n");
    std::exit(1);
  }
  RasterView view;
  view.width = static_cast<int>(w);
  view.height = static_cast<int>(h);
  view.bands = static_cast<int>(nb);
  view.data = pixels.data();
  view.pixelStride = nb;
  view.scanlineStride = static_cast<std::ptrdiff_t>(w) * nb;
  if (!writeRasterFile(name, view)) VPnotice("Unable to create raster file\n");
}

}  // namespace duo
