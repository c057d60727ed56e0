// Construction of the conferencing program's windows: the eleven windows
// in the generated style (one create function per object, one initialize
// function per window), their menus and their pictures.
#include "tez_conf_ui.h"

#include <stdlib.h>
#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <xview/frame.h>
#include <xview/icon.h>
#include <xview/svrimage.h>

// The key under which each object carries a pointer to its window's record (XV_KEY_DATA). It is 0
// until tez_conf_start fills it from xv_unique_key, which must happen before the first create
// function runs, or the records would be stored under key 0.
int INSTANCE = 0;

namespace {

// The five callback shapes of the panel items. xv_create and xv_set take callbacks through a
// variable argument list, where the compiler checks nothing, so the typed parameters of the
// helpers below are the place where a wrong signature is caught.
typedef void (*ButtonProc)(Panel_item, Event*);
typedef void (*ValueProc)(Panel_item, int, Event*);
// The same place in the argument list holds an index in ValueProc and a bit mask in BitsProc, so a
// handler cannot be moved between the two kinds of choice without a change to how it reads its
// value.
typedef void (*BitsProc)(Panel_item, unsigned int, Event*);
typedef Panel_setting (*TextProc)(Panel_item, Event*);
typedef int (*ListProc)(Panel_item, char*, Xv_opaque, Panel_list_op, Event*, int);

// ---- pictures ----

// A 5 x 7 font of the letters the pictures use; rows top down, bit 4 left.
const std::map<char, std::vector<unsigned char>>& font() {
  // Built at the first call and kept until the program ends, so the references and iterators
  // handed out stay valid. A new picture word needs its letters added here first, since the
  // drawing code passes over a character it does not find.
  static const std::map<char, std::vector<unsigned char>> f = {
      {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}},
      {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
      {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}}, {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}},
      {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}}, {'/', {0x01, 0x02, 0x02, 0x04, 0x08, 0x08, 0x10}},
      {'a', {0x00, 0x00, 0x0E, 0x01, 0x0F, 0x11, 0x0F}}, {'d', {0x01, 0x01, 0x0D, 0x13, 0x11, 0x11, 0x0F}},
      {'e', {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E}}, {'g', {0x00, 0x0F, 0x11, 0x11, 0x0F, 0x01, 0x0E}},
      {'i', {0x04, 0x00, 0x0C, 0x04, 0x04, 0x04, 0x0E}}, {'l', {0x0C, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
      {'m', {0x00, 0x00, 0x1A, 0x15, 0x15, 0x11, 0x11}}, {'n', {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11}},
      {'o', {0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E}}, {'p', {0x00, 0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10}},
      {'r', {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10}}, {'s', {0x00, 0x00, 0x0F, 0x10, 0x0E, 0x01, 0x1E}},
      {'t', {0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06}}, {'u', {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0D}},
      {'w', {0x00, 0x00, 0x11, 0x11, 0x15, 0x15, 0x0A}}, {'c', {0x00, 0x00, 0x0E, 0x10, 0x10, 0x11, 0x0E}},
      {'z', {0x00, 0x00, 0x1F, 0x02, 0x04, 0x08, 0x1F}}, {'f', {0x06, 0x09, 0x08, 0x1C, 0x08, 0x08, 0x08}},
      {'_', {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F}},
  };
  return f;
}

// A one-bit picture of 16-bit words, most significant bit leftmost.
struct Bitmap {
  // Both sizes are in pixels. They fix the row length in words, so they must not change after the
  // constructor has sized bits.
  int w, h;
  std::vector<unsigned short> bits;
  // A row is rounded up to whole 16-bit words. A width of 48 gives (48 + 15) / 16 = 3 words, so 48
  // rows take 144 words; the 64 by 64 icon takes 4 words a row, 256 in all. The zeros are an empty
  // picture.
  Bitmap(int width, int height) : w(width), h(height), bits(size_t((width + 15) / 16) * height, 0) {}
  void set(int x, int y) {
    // Points outside the picture are dropped here, so the shape methods need no clipping of their
    // own and cannot write past the ends of bits.
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    // The row picks a group of words, x / 16 the word in it and x % 16 the bit, counted from the
    // left. In a 48 wide picture the point (20, 2) is word 2 * 3 + 1 = 7 with the bit 0x8000 >> 4
    // = 0x0800.
    bits[size_t(y) * ((w + 15) / 16) + x / 16] |= static_cast<unsigned short>(0x8000u >> (x % 16));
  }
  // Both corners belong to the rectangle: (10, 6) to (38, 11) covers 29 columns and 6 rows. The
  // first corner must be the upper left one, because with the corners swapped the loops do not run
  // and nothing is drawn.
  void rect(int x0, int y0, int x1, int y1, bool fill = false) {
    for (int y = y0; y <= y1; y++)
      for (int x = x0; x <= x1; x++)
        if (fill || y == y0 || y == y1 || x == x0 || x == x1) set(x, y);
  }
  void line(int x0, int y0, int x1, int y1) {
    // The longer of the two distances is the number of steps, so neighbouring points touch and the
    // line has no gaps, whichever way it slopes.
    int n = abs(x1 - x0) > abs(y1 - y0) ? abs(x1 - x0) : abs(y1 - y0);
    // Each point is worked out from the start, so rounding does not add up along the line. From
    // (24, 41) to (20, 47) there are n = 6 steps, and step 3 gives (24 - 12 / 6, 41 + 18 / 6) =
    // (22, 44). For a single point n is 0, and the divisor 1 stands in for it.
    for (int i = 0; i <= n; i++) set(x0 + (x1 - x0) * i / (n ? n : 1), y0 + (y1 - y0) * i / (n ? n : 1));
  }
  // Tests each point of the square around the centre by its squared distance, which keeps the work
  // in whole numbers.
  void circle(int cx, int cy, int r, bool fill = false) {
    for (int y = -r; y <= r; y++)
      for (int x = -r; x <= r; x++) {
        // A filled circle takes each d up to r * r. An outline takes the band of about one pixel
        // inside it: for r = 10 the points with d from 81 to 100.
        int d = x * x + y * y;
        if (fill ? d <= r * r : (d <= r * r && d >= (r - 1) * (r - 1))) set(cx + x, cy + y);
      }
  }
  // Text centred on the line whose top is y.
  void text(const char* s, int y) {
    // A letter is 5 columns wide and has 1 empty column after it, so a word of n letters needs n *
    // 6 - 1 columns.
    int n = int(strlen(s));
    // The + 1 takes the empty column after the last letter out of the sum. "Setup" in a 48 wide
    // picture starts at (48 - 30 + 1) / 2 = 9 and ends in column 37. Eight letters are the most
    // that fit in 48 columns.
    int x = (w - n * 6 + 1) / 2;
    for (int i = 0; i < n; i++, x += 6) {
      auto it = font().find(s[i]);
      // The loop still moves x on by 6 here, so a letter the font lacks leaves a gap and the rest
      // of the word keeps its place.
      if (it == font().end()) continue;
      // Seven rows by five columns. The mask 0x10 >> c walks from bit 4 to bit 0 as c goes from
      // left to right, which is the bit order of the font's rows.
      for (int r = 0; r < 7; r++)
        for (int c = 0; c < 5; c++)
          if (it->second[size_t(r)] & (0x10 >> c)) set(x + c, y + r);
    }
  }
};

// The symbol of each picture above its word(s).
Bitmap draw_picture(const std::string& name) {
  // All button pictures share this size, so the main window's buttons line up. A name that matches
  // no branch comes back as an empty picture, not as an error.
  Bitmap b(48, 48);
  if (name == "setup") {
    // A toothed wheel: the rim, a solid hub, and eight short teeth that begin on the rim.
    b.circle(24, 15, 10);
    b.circle(24, 15, 4, true);
    for (int k = 0; k < 8; k++) {
      // The offsets of the eight teeth from the centre, clockwise from the top. The slanted ones
      // use 7 because 10 times the cosine of 45 degrees is about 7.07, which puts them on the same
      // rim of radius 10.
      static const int dx[8] = {0, 7, 10, 7, 0, -7, -10, -7}, dy[8] = {-10, -7, 0, 7, 10, 7, 0, -7};
      // The outer end lies three tenths further out. The product comes before the division so that
      // whole numbers keep the fraction: 10 * 13 / 10 is 13 and 7 * 13 / 10 is 9, while 13 / 10
      // alone would be 1.
      b.line(24 + dx[k], 15 + dy[k], 24 + dx[k] * 13 / 10, 15 + dy[k] * 13 / 10);
    }
    b.text("Setup", 36);
  } else if (name == "call" || name == "hangup") {
    // A handset: lifted for a call, laid down for hanging up.
    int y = name == "call" ? 6 : 14;
    // The bar and the two ends hang on y and move together, while the base below stays put. For
    // "call" the ends reach row 18, clear of the base; for "hangup" they reach row 26, the top row
    // of the base, so the handset rests on it.
    b.rect(10, y, 38, y + 5, true);
    b.rect(8, y + 4, 14, y + 12, true);
    b.rect(34, y + 4, 40, y + 12, true);
    b.rect(14, 26, 34, 31);
    b.text(name == "call" ? "Call" : "Hangup", 37);
  } else if (name == "view") {
    // The outline of an eye, drawn column by column, with the upper and the lower lid at the same
    // distance from row 15.
    for (int x = -14; x <= 14; x++) {
      // A parabola: 196 is 14 * 14, so the lids are 8 rows from the middle at x = 0 and meet at x
      // = 14 and x = -14. In between, x = 7 gives 8 - 392 / 196 = 6.
      int dy = 8 - x * x * 8 / 196;
      b.set(24 + x, 15 - dy);
      b.set(24 + x, 15 + dy);
    }
    b.circle(24, 15, 5, true);
    b.text("View", 36);
  } else if (name == "address") {
    b.rect(12, 4, 36, 30);
    // The solid strip of four columns along the left edge is the spine of the book.
    b.rect(12, 4, 15, 30, true);
    // Steps of 5 from 10 up to 24 give three lines, at rows 10, 15 and 20. They start at column
    // 19, clear of the spine.
    for (int y = 10; y <= 24; y += 5) b.line(19, y, 32, y);
    b.text("Address", 36);
  } else if (name == "avpanel") {
    // Four slider tracks, at columns 12, 20, 28 and 36, each with a solid knob.
    for (int i = 0; i < 4; i++) {
      int x = 12 + i * 8;
      b.line(x, 4, x, 22);
      // The remainder sets the knobs at different heights and keeps them on the track: the tops
      // fall on rows 6, 11, 16 and 7, and each knob is four rows high.
      b.rect(x - 2, 6 + (i * 5) % 14, x + 2, 9 + (i * 5) % 14, true);
    }
    // The two words need two lines, so the symbol above has to end before row 27. A line of text
    // is 7 rows high, which leaves rows 34 to 36 empty between the words.
    b.text("A/V", 27);
    b.text("Panel", 37);
  } else if (name == "videofmt") {
    // A camera: the body, and a lens drawn as a triangle whose tip touches the body's right edge
    // at row 12.
    b.rect(8, 4, 32, 20);
    b.line(32, 12, 40, 6);
    b.line(32, 12, 40, 18);
    b.line(40, 6, 40, 18);
    b.text("Video", 26);
    b.text("Format", 37);
  } else if (name == "audiofmt") {
    // A loudspeaker: a solid box, the horn opening to the right, and two bent lines for the sound,
    // the outer one larger than the inner one.
    b.rect(10, 8, 16, 16, true);
    b.line(16, 8, 24, 2);
    b.line(16, 16, 24, 22);
    b.line(24, 2, 24, 22);
    b.line(29, 7, 32, 12);
    b.line(32, 12, 29, 17);
    b.line(34, 4, 38, 12);
    b.line(38, 12, 34, 20);
    b.text("Audio", 26);
    b.text("Format", 37);
  }
  return b;
}

// The server image of a picture, made once. The image keeps a pointer to
// its bits, so the cache owns them for as long as the image lives: an
// entry whose image is gone (the toolkit was reset) is made again and its
// old bits freed; what is left is freed with the cache at the end.
struct Picture {
  // The pixels that image points to. They must not be freed or replaced while that image is still
  // in use.
  std::unique_ptr<Bitmap> bits;
  Server_image image = XV_NULL;
};
Server_image picture(const char* name) {
  // Keyed by picture name, so the two users of a name would share one image. The static map lives
  // to the end of the program, and with it the bits of the images in it.
  static std::map<std::string, Picture> made;
  // The first request for a name inserts an empty entry, which the test below sees by its null
  // bits.
  Picture& p = made[name];
  // bits is tested first, so the toolkit is not asked about an entry that was never filled. A
  // width of 0 is taken as the sign that the image no longer exists.
  if (p.bits && xv_get(p.image, XV_WIDTH) != 0) return p.image;
  auto b = std::make_unique<Bitmap>(draw_picture(name));
  // The image is made on the new bitmap while the entry still holds the old one. The pointer given
  // here is into the bitmap's own storage, which stays where it is when the unique_ptr is moved
  // below.
  Server_image img = xv_create(XV_NULL, SERVER_IMAGE, SERVER_IMAGE_DEPTH, 1, XV_WIDTH, b->w, XV_HEIGHT,
                               b->h, SERVER_IMAGE_BITS, b->bits.data(), NULL);
  // This assignment is what frees the old bits, so it comes after the new image has been made.
  p.bits = std::move(b);
  p.image = img;
  return img;
}

// The icon: a television set above the program's name, with its mask.
void make_icon(Xv_opaque frame) {
  // Static because the server images keep pointers to these bits, which therefore have to outlive
  // the call. They are shared by each icon made, and so must not be redrawn for one of them.
  static Bitmap pic(64, 64), mask(64, 64);
  static bool drawn = false;
  // The drawing is done once, but the images and the icon below are made anew at each call, on the
  // same bits.
  if (!drawn) {
    drawn = true;
    // Two frames, one inside the other, make the case and the screen of the set; the lines after
    // them are its legs, its foot and its aerial.
    pic.rect(6, 4, 57, 41);
    pic.rect(10, 8, 53, 37);
    pic.line(24, 41, 20, 47);
    pic.line(40, 41, 44, 47);
    pic.line(16, 47, 48, 47);
    pic.circle(18, 1, 0);
    pic.line(26, 3, 20, 0);
    pic.line(38, 3, 44, 0);
    const char* word = "tez_conf";
    // The eight letters take 48 columns with their gaps, so the word starts at (64 - 48 + 1) / 2 =
    // 8 and ends in column 54.
    int n = int(strlen(word)), x = (64 - n * 6 + 1) / 2;
    // Follows the same steps as Bitmap::text, with the top row at 53, so the word fills rows 53 to
    // 59, below the foot of the set at row 47.
    for (int i = 0; i < n; i++, x += 6) {
      auto f = font().find(word[i]);
      if (f == font().end()) continue;
      for (int r = 0; r < 7; r++)
        for (int c = 0; c < 5; c++)
          if (f->second[size_t(r)] & (0x10 >> c)) pic.set(x + c, 53 + r);
    }
    // The mask marks what the icon covers: one block for the set, one column wider than it on each
    // side, and one for the word with two rows to spare above and below. Rows 49 and 50 are in
    // neither block, so the background shows between them.
    mask.rect(5, 0, 58, 48, true);
    mask.rect(4, 51, 59, 61, true);
  }
  Server_image image = xv_create(XV_NULL, SERVER_IMAGE, SERVER_IMAGE_DEPTH, 1, XV_WIDTH, 64, XV_HEIGHT, 64,
                                 SERVER_IMAGE_BITS, pic.bits.data(), NULL);
  Server_image m = xv_create(XV_NULL, SERVER_IMAGE, SERVER_IMAGE_DEPTH, 1, XV_WIDTH, 64, XV_HEIGHT, 64,
                             SERVER_IMAGE_BITS, mask.bits.data(), NULL);
  // The frame owns the icon. The mask has an effect together with ICON_TRANSPARENT: the pixels
  // outside it are left to the background.
  Icon icon = xv_create(frame, ICON, ICON_IMAGE, image, ICON_MASK_IMAGE, m, XV_LABEL, "tez_conf",
                        ICON_TRANSPARENT, TRUE, NULL);
  // Creating an icon under the frame does not yet make it the frame's icon; this line does.
  xv_set(frame, FRAME_ICON, icon, NULL);
}

// ---- object kinds ----

Xv_opaque main_frame(Xv_opaque ip, Xv_opaque owner, const char* label, int w, int h) {
  // As in the helpers that follow, XV_KEY_DATA hangs the window's record (ip) on the new object
  // under INSTANCE. A callback that is given just the item can get the record back with xv_get and
  // reach the other objects of the window. The footer asked for here is the line that the call
  // timer writes to.
  Xv_opaque f = xv_create(owner, FRAME, XV_KEY_DATA, INSTANCE, ip, XV_INSTANCE_NAME, "main_window",
                          XV_WIDTH, w, XV_HEIGHT, h, XV_LABEL, label, FRAME_SHOW_FOOTER, TRUE,
                          FRAME_SHOW_RESIZE_CORNER, FALSE, NULL);
  if (f) make_icon(f);
  return f;
}

// A pop-up starts hidden, so creating all of them at the start puts nothing on the screen. The
// value of pin is the first state of the pushpin: with the pin in, the window stays up after a
// button in it is pressed; with it out, XView may take the window down.
Xv_opaque popup_frame(Xv_opaque ip, Xv_opaque owner, const char* name, const char* label, int w, int h,
                      int pin) {
  Xv_opaque f = xv_create(owner, FRAME_CMD, XV_KEY_DATA, INSTANCE, ip, XV_INSTANCE_NAME, name, XV_WIDTH, w,
                          XV_HEIGHT, h, XV_LABEL, label, XV_SHOW, FALSE, FRAME_SHOW_FOOTER, FALSE,
                          FRAME_SHOW_RESIZE_CORNER, FALSE, FRAME_CMD_PUSHPIN_IN, pin, NULL);
  // The command frame's own panel gives way to the pop-up's panel.
  if (f) xv_set(xv_get(f, FRAME_CMD_PANEL), XV_SHOW, FALSE, NULL);
  return f;
}

Xv_opaque plain_panel(Xv_opaque ip, Xv_opaque owner, const char* name) {
  // The panel starts in the corner and stretches to both edges, so the size given to the frame is
  // the only place where a window's size is set.
  return xv_create(owner, PANEL, XV_KEY_DATA, INSTANCE, ip, XV_INSTANCE_NAME, name, XV_X, 0, XV_Y, 0,
                   XV_WIDTH, WIN_EXTEND_TO_EDGE, XV_HEIGHT, WIN_EXTEND_TO_EDGE, WIN_BORDER, FALSE, NULL);
}

// For a window divided into panels one above the other: the width fills the frame while the top
// and the height are given. The last section may pass WIN_EXTEND_TO_EDGE as h to take what is
// left.
Xv_opaque section_panel(Xv_opaque ip, Xv_opaque owner, const char* name, int y, int h, int border) {
  return xv_create(owner, PANEL, XV_KEY_DATA, INSTANCE, ip, XV_INSTANCE_NAME, name, XV_X, 0, XV_Y, y,
                   XV_WIDTH, WIN_EXTEND_TO_EDGE, XV_HEIGHT, h, WIN_BORDER, border, NULL);
}

// inactive and show are separate: a button can be on the screen but greyed, as Call is at the
// start, or usable but hidden, as Hangup is.
Xv_opaque image_button(Xv_opaque ip, Xv_opaque owner, const char* name, int x, int y, Server_image img,
                       ButtonProc proc, int inactive, int show) {
  return xv_create(owner, PANEL_BUTTON, XV_KEY_DATA, INSTANCE, ip, XV_INSTANCE_NAME, name, XV_X, x, XV_Y, y,
                   PANEL_LABEL_IMAGE, img, PANEL_NOTIFY_PROC, proc, PANEL_INACTIVE, inactive, XV_SHOW, show,
                   NULL);
}

// Text buttons are created active; just their visibility can be chosen. The label also decides the
// button's width, so a longer word may run into its neighbour at a fixed x.
Xv_opaque text_button(Xv_opaque ip, Xv_opaque owner, const char* name, int x, int y, const char* label,
                      ButtonProc proc, int show) {
  return xv_create(owner, PANEL_BUTTON, XV_KEY_DATA, INSTANCE, ip, XV_INSTANCE_NAME, name, XV_X, x, XV_Y, y,
                   PANEL_LABEL_STRING, label, PANEL_NOTIFY_PROC, proc, XV_SHOW, show, NULL);
}

// The menu has to exist before the button, since it is passed in at creation. No notify procedure
// is set, because the menu's items carry their own.
Xv_opaque menu_button(Xv_opaque ip, Xv_opaque owner, const char* name, int x, int y, const char* label,
                      Server_image img, int label_width, Menu menu) {
  Xv_opaque b = xv_create(owner, PANEL_BUTTON, XV_KEY_DATA, INSTANCE, ip, XV_INSTANCE_NAME, name, XV_X, x,
                          XV_Y, y, PANEL_ITEM_MENU, menu, NULL);
  // A failed create comes back as it is, so the caller stores 0 in the record and no attribute is
  // set on a null object.
  if (!b) return b;
  // Label, image and width are each set when given. A null or 0 leaves the toolkit's own setting,
  // which is why they are not part of the create call.
  if (label) xv_set(b, PANEL_LABEL_STRING, label, NULL);
  if (img) xv_set(b, PANEL_LABEL_IMAGE, img, NULL);
  if (label_width) xv_set(b, PANEL_LABEL_WIDTH, label_width, NULL);
  return b;
}

// shown is the number of characters on the screen and stored the most the field holds; longer text
// scrolls inside it. read_only stops the user from typing but not the program from setting
// PANEL_VALUE, which is how the status and join windows are filled.
Xv_opaque text_field(Xv_opaque ip, Xv_opaque owner, const char* name, int x, int y, const char* label,
                     int shown, int stored, int read_only, const char* value, TextProc proc) {
  Xv_opaque t = xv_create(owner, PANEL_TEXT, XV_KEY_DATA, INSTANCE, ip, XV_INSTANCE_NAME, name, XV_X, x,
                          XV_Y, y, PANEL_LAYOUT, PANEL_HORIZONTAL, PANEL_VALUE_DISPLAY_LENGTH, shown,
                          PANEL_VALUE_STORED_LENGTH, stored, PANEL_READ_ONLY, read_only, PANEL_VALUE, value,
                          NULL);
  if (!t) return t;
  if (label) xv_set(t, PANEL_LABEL_STRING, label, NULL);
  // Fields that merely show something pass no procedure and keep the toolkit's default one.
  if (proc) xv_set(t, PANEL_NOTIFY_PROC, proc, NULL);
  return t;
}

// Fixed text in bold. It is also used as the label of a slider or a field that has none of its
// own, so label and item have to be moved together by hand.
Xv_opaque message(Xv_opaque ip, Xv_opaque owner, const char* name, int x, int y, const char* label) {
  return xv_create(owner, PANEL_MESSAGE, XV_KEY_DATA, INSTANCE, ip, XV_INSTANCE_NAME, name, XV_X, x, XV_Y, y,
                   PANEL_LABEL_STRING, label, PANEL_LABEL_BOLD, TRUE, NULL);
}

// The list ends at a null pointer, so an array without one would be read past its end. The
// position of a string is the number by which the item later names it, which ties the order of the
// strings to the handler that reads the value.
void add_choices(Xv_opaque item, const char* const* choices) {
  for (int i = 0; choices[i]; i++) xv_set(item, PANEL_CHOICE_STRING, i, choices[i], NULL);
}

// A pull-down choice, of which one entry is chosen at a time. value is the entry chosen now and
// default_value the one the toolkit treats as the default.
Xv_opaque choice_stack(Xv_opaque ip, Xv_opaque owner, const char* name, int x, int y, const char* label,
                       Server_image img, int layout, int ncols, const char* const* choices, int value,
                       int default_value, ValueProc proc) {
  Xv_opaque c = xv_create(owner, PANEL_CHOICE_STACK, XV_KEY_DATA, INSTANCE, ip, XV_INSTANCE_NAME, name, XV_X,
                          x, XV_Y, y, PANEL_LAYOUT, layout, NULL);
  if (!c) return c;
  if (label) xv_set(c, PANEL_LABEL_STRING, label, NULL);
  if (img) xv_set(c, PANEL_LABEL_IMAGE, img, NULL);
  // 0 leaves the arrangement to the toolkit; 1 puts the entries in a single column.
  if (ncols) xv_set(c, PANEL_CHOICE_NCOLS, ncols, NULL);
  add_choices(c, choices);
  // value and default_value are indexes into the choices, so they are set after the choices have
  // been added.
  xv_set(c, PANEL_VALUE, value, PANEL_DEFAULT_VALUE, default_value, PANEL_NOTIFY_PROC, proc, NULL);
  return c;
}

// Buttons side by side in one row, of which exactly one is pressed: PANEL_CHOOSE_NONE is off, so
// pressing the chosen one again cannot leave the item without a value.
Xv_opaque exclusive_choice(Xv_opaque ip, Xv_opaque owner, const char* name, int x, int y, const char* label,
                           const char* const* choices, int value, ValueProc proc) {
  Xv_opaque c = xv_create(owner, PANEL_CHOICE, XV_KEY_DATA, INSTANCE, ip, XV_INSTANCE_NAME, name, XV_X, x,
                          XV_Y, y, PANEL_LAYOUT, PANEL_HORIZONTAL, PANEL_CHOOSE_ONE, TRUE, PANEL_CHOOSE_NONE,
                          FALSE, PANEL_CHOICE_NROWS, 1, PANEL_LABEL_STRING, label, NULL);
  if (!c) return c;
  add_choices(c, choices);
  // The value names a choice by its index, so the strings have to be there first.
  xv_set(c, PANEL_VALUE, value, PANEL_NOTIFY_PROC, proc, NULL);
  return c;
}

// With PANEL_CHOOSE_ONE off, each choice is on or off by itself, and the value is a mask with bit
// i for choice i. A value of 1 turns on the first choice alone, and 7 turns on the first three.
// The package decides whether they look like check boxes or toggles.
Xv_opaque check_choice(Xv_opaque ip, Xv_opaque owner, const char* name, const Xv_pkg* pkg, int x, int y,
                       const char* label, int layout, const char* const* choices, int value, BitsProc proc) {
  Xv_opaque c = xv_create(owner, pkg, XV_KEY_DATA, INSTANCE, ip, XV_INSTANCE_NAME, name, XV_X, x, XV_Y, y,
                          PANEL_LAYOUT, layout, PANEL_CHOOSE_ONE, FALSE, NULL);
  if (!c) return c;
  if (label) xv_set(c, PANEL_LABEL_STRING, label, NULL);
  add_choices(c, choices);
  xv_set(c, PANEL_VALUE, value, PANEL_NOTIFY_PROC, proc, NULL);
  return c;
}

// The look and the direction of a slider in one value: the first is horizontal with its number
// shown, and the other two are the bare ones of the A/V panel.
enum SliderStyle { kSettingsSlider, kPanelHorizontal, kPanelVertical };

// The settings windows' sliders show their value and end boxes; the A/V
// panel's show neither value, range nor end boxes.
Xv_opaque slider(Xv_opaque ip, Xv_opaque owner, const char* name, int x, int y, int lo, int hi, int value,
                 SliderStyle style, ValueProc proc) {
  // One flag drives both the number and the end boxes. As an argument of xv_create it is widened
  // to int, which is the size the toolkit reads for a boolean attribute.
  bool settings = style == kSettingsSlider;
  // Each slider is 100 pixels long, whatever its range. A wide range is therefore coarse: over 0
  // to 255 one pixel is worth about two and a half steps.
  return xv_create(owner, PANEL_SLIDER, XV_KEY_DATA, INSTANCE, ip, XV_INSTANCE_NAME, name, XV_X, x, XV_Y, y,
                   PANEL_DIRECTION, style == kPanelVertical ? PANEL_VERTICAL : PANEL_HORIZONTAL,
                   PANEL_SLIDER_WIDTH, 100, PANEL_SHOW_VALUE, settings, PANEL_SHOW_RANGE, FALSE,
                   PANEL_SLIDER_END_BOXES, settings, PANEL_MIN_VALUE, lo, PANEL_MAX_VALUE, hi, PANEL_VALUE,
                   value, PANEL_NOTIFY_PROC, proc, NULL);
}

// One row can be chosen, or none. PANEL_READ_ONLY keeps the user from editing the rows in place;
// rows is the number visible at once, and a longer list scrolls.
Xv_opaque scrolling_list(Xv_opaque ip, Xv_opaque owner, const char* name, int x, int y, int width, int rows,
                         ListProc proc) {
  return xv_create(owner, PANEL_LIST, XV_KEY_DATA, INSTANCE, ip, XV_INSTANCE_NAME, name, XV_X, x, XV_Y, y,
                   PANEL_LIST_WIDTH, width, PANEL_LIST_DISPLAY_ROWS, rows, PANEL_CHOOSE_ONE, TRUE,
                   PANEL_CHOOSE_NONE, TRUE, PANEL_READ_ONLY, TRUE, PANEL_NOTIFY_PROC, proc, NULL);
}

}  // namespace

// ---- menus ----

Menu tez_conf_view_m_create(tez_conf_main_window_objects* ip, Xv_opaque owner) {
  // The title is passed empty when there is an owner, because the pin window set up below brings
  // the title "View" itself. Each MENU_ITEM list ends with its own NULL, and the second NULL at
  // the end closes the whole menu; leaving one out would run the lists together.
  Menu m = xv_create(XV_NULL, MENU_COMMAND_MENU, XV_KEY_DATA, INSTANCE, ip, XV_INSTANCE_NAME, "view_m",
                     MENU_TITLE_ITEM, owner ? "" : "View", MENU_ITEM, XV_KEY_DATA, INSTANCE, ip,
                     MENU_STRING, "Local Video", MENU_GEN_PROC, show_local_video, NULL, MENU_ITEM,
                     XV_KEY_DATA, INSTANCE, ip, MENU_STRING, "Far Video", MENU_GEN_PROC, show_far_video,
                     NULL, MENU_ITEM, XV_KEY_DATA, INSTANCE, ip, MENU_STRING, "Status", MENU_GEN_PROC,
                     tez_conf_view_m_item2_callback, NULL, NULL);
  // Makes the menu one that can be pinned up as a window of its own, which needs a frame to belong
  // to. Without an owner the menu works, but cannot be pinned.
  if (m && owner) xv_set(m, MENU_GEN_PIN_WINDOW, owner, "View", NULL);
  return m;
}

// The items' procedures are set with MENU_GEN_PROC. XView calls such a procedure when it shows the
// menu as well as when the item is chosen, with an operation code that tells which, so a handler
// has to test that code before it acts.
Menu tez_conf_ab_file_menu_create(tez_conf_address_popup_objects* ip, Xv_opaque) {
  return xv_create(XV_NULL, MENU_COMMAND_MENU, XV_KEY_DATA, INSTANCE, ip, XV_INSTANCE_NAME, "ab_file_menu",
                   MENU_ITEM, XV_KEY_DATA, INSTANCE, ip, MENU_STRING, "Load", MENU_GEN_PROC, ab_file_load,
                   NULL, MENU_ITEM, XV_KEY_DATA, INSTANCE, ip, MENU_STRING, "Store", MENU_GEN_PROC,
                   ab_file_store, NULL, NULL);
}

// This menu has a procedure of its own (ab_sort) besides one for each item. The first
// MENU_GEN_PROC stands outside any MENU_ITEM list and so belongs to the menu; moved into a list,
// it would belong to that item.
Menu tez_conf_ab_sort_menu_create(tez_conf_address_popup_objects* ip, Xv_opaque) {
  return xv_create(XV_NULL, MENU_COMMAND_MENU, XV_KEY_DATA, INSTANCE, ip, XV_INSTANCE_NAME, "ab_sort_menu",
                   MENU_GEN_PROC, ab_sort, MENU_ITEM, XV_KEY_DATA, INSTANCE, ip, MENU_STRING, "User",
                   MENU_GEN_PROC, ab_sort_user, NULL, MENU_ITEM, XV_KEY_DATA, INSTANCE, ip, MENU_STRING,
                   "First", MENU_GEN_PROC, ab_sort_first, NULL, MENU_ITEM, XV_KEY_DATA, INSTANCE, ip,
                   MENU_STRING, "Last", MENU_GEN_PROC, ab_sort_last, NULL, MENU_ITEM, XV_KEY_DATA, INSTANCE,
                   ip, MENU_STRING, "Email", MENU_GEN_PROC, ab_sort_email, NULL, NULL);
}

// ---- windows ----

tez_conf_main_window_objects* Tez_conf_main_window = nullptr;

// The pattern of all the initialize functions. Given no record, it takes one from calloc, whose
// zeros mark each object as not made yet; each line then makes what is still 0. A second call with
// the same record fills in just what is absent. Null is returned when the record cannot be
// allocated. The global pointer is set by the caller.
tez_conf_main_window_objects* tez_conf_main_window_objects_initialize(tez_conf_main_window_objects* ip, Xv_opaque owner) {
  if (!ip && !(ip = static_cast<tez_conf_main_window_objects*>(calloc(1, sizeof(tez_conf_main_window_objects))))) return nullptr;
  // The order follows ownership: the frame first, then the panel in it, then the items on the
  // panel. Each create call gets its owner out of the record, so an owner has to be stored before
  // its children are made.
  if (!ip->main_window) ip->main_window = tez_conf_main_window_main_window_create(ip, owner);
  if (!ip->main_controls) ip->main_controls = tez_conf_main_window_main_controls_create(ip, ip->main_window);
  if (!ip->setup_b) ip->setup_b = tez_conf_main_window_setup_b_create(ip, ip->main_controls);
  if (!ip->call_b) ip->call_b = tez_conf_main_window_call_b_create(ip, ip->main_controls);
  if (!ip->hangup_b) ip->hangup_b = tez_conf_main_window_hangup_b_create(ip, ip->main_controls);
  if (!ip->view_b) ip->view_b = tez_conf_main_window_view_b_create(ip, ip->main_controls);
  if (!ip->address_b) ip->address_b = tez_conf_main_window_address_b_create(ip, ip->main_controls);
  if (!ip->av_panel_button) ip->av_panel_button = tez_conf_main_window_av_panel_button_create(ip, ip->main_controls);
  if (!ip->main_user_tf) ip->main_user_tf = tez_conf_main_window_main_user_tf_create(ip, ip->main_controls);
  return ip;
}

// tez_conf_start passes XV_NULL as owner, which makes this the program's base frame. The last
// item, the address field, starts at row 90 of the 113.
Xv_opaque tez_conf_main_window_main_window_create(tez_conf_main_window_objects* ip, Xv_opaque owner) {
  return main_frame(Xv_opaque(ip), owner, "Orvane-Duo Conference Application", 375, 113);
}

// Without a border and with no fixed size, so it fills the frame; the x and y of the items below
// are counted from its upper left corner.
Xv_opaque tez_conf_main_window_main_controls_create(tez_conf_main_window_objects* ip, Xv_opaque owner) {
  return plain_panel(Xv_opaque(ip), owner, "main_controls");
}

// The five button places are at x = 10, 80, 150, 230 and 300, all at y = 10. The step after the
// View button is 80 instead of 70.
Xv_opaque tez_conf_main_window_setup_b_create(tez_conf_main_window_objects* ip, Xv_opaque owner) {
  return image_button(Xv_opaque(ip), owner, "setup_b", 10, 10, picture("setup"), tez_conf_main_window_setup_b_notify_callback, FALSE, TRUE);
}

// Created inactive. tez_conf_start releases it when a peer was given at the start, and the call
// timer releases it again when a call ends.
Xv_opaque tez_conf_main_window_call_b_create(tez_conf_main_window_objects* ip, Xv_opaque owner) {
  return image_button(Xv_opaque(ip), owner, "call_b", 80, 10, picture("call"), tez_conf_main_window_call_b_notify_callback, TRUE, TRUE);
}

// Lies exactly on top of Call and is created hidden. The two must not be shown at the same time,
// so code that shows one hides the other first, as timeout_common does.
Xv_opaque tez_conf_main_window_hangup_b_create(tez_conf_main_window_objects* ip, Xv_opaque owner) {
  return image_button(Xv_opaque(ip), owner, "hangup_b", 80, 10, picture("hangup"), tez_conf_main_window_hangup_b_notify_callback, FALSE, FALSE);
}

// The menu is made here and gets the main frame as its pin owner. That is read from the record, so
// the frame has to be stored there before this function runs.
Xv_opaque tez_conf_main_window_view_b_create(tez_conf_main_window_objects* ip, Xv_opaque owner) {
  return menu_button(Xv_opaque(ip), owner, "view_b", 150, 10, nullptr, picture("view"), 42, tez_conf_view_m_create(ip, ip->main_window));
}

// Shown and usable from the start: the address book does not depend on the state of a call.
Xv_opaque tez_conf_main_window_address_b_create(tez_conf_main_window_objects* ip, Xv_opaque owner) {
  return image_button(Xv_opaque(ip), owner, "address_b", 230, 10, picture("address"), tez_conf_main_window_address_b_notify_callback, FALSE, TRUE);
}

// Like the address button, it needs no call to be in progress, so the sound and picture controls
// can be set beforehand.
Xv_opaque tez_conf_main_window_av_panel_button_create(tez_conf_main_window_objects* ip, Xv_opaque owner) {
  return image_button(Xv_opaque(ip), owner, "av_panel_button", 300, 10, picture("avpanel"), tez_conf_main_window_av_panel_button_notify_callback, FALSE, TRUE);
}

// Shows 22 characters of up to 80; a longer address scrolls. set_address is the field's notify
// procedure. tez_conf_start writes a peer into the field directly with PANEL_VALUE.
Xv_opaque tez_conf_main_window_main_user_tf_create(tez_conf_main_window_objects* ip, Xv_opaque owner) {
  return text_field(Xv_opaque(ip), owner, "main_user_tf", 50, 90, "user@host:", 22, 80, FALSE, "", set_address);
}

// Null until tez_conf_start stores the result of the initialize function, and null again after
// tez_conf_objects_free. Code that follows the pointer has to run between the two. The same holds
// for the globals of the other windows.
tez_conf_setup_popup_objects* Tez_conf_setup_popup = nullptr;

// Each of the two formats gets a setting and a Properties button to its right. As in the main
// window, the frame and the panel come before the items placed on them.
tez_conf_setup_popup_objects* tez_conf_setup_popup_objects_initialize(tez_conf_setup_popup_objects* ip, Xv_opaque owner) {
  if (!ip && !(ip = static_cast<tez_conf_setup_popup_objects*>(calloc(1, sizeof(tez_conf_setup_popup_objects))))) return nullptr;
  if (!ip->setup_popup) ip->setup_popup = tez_conf_setup_popup_setup_popup_create(ip, owner);
  if (!ip->setup_controls) ip->setup_controls = tez_conf_setup_popup_setup_controls_create(ip, ip->setup_popup);
  if (!ip->video_setting) ip->video_setting = tez_conf_setup_popup_video_setting_create(ip, ip->setup_controls);
  if (!ip->video_properties_b) ip->video_properties_b = tez_conf_setup_popup_video_properties_b_create(ip, ip->setup_controls);
  if (!ip->audio_setting) ip->audio_setting = tez_conf_setup_popup_audio_setting_create(ip, ip->setup_controls);
  if (!ip->audio_properties_b) ip->audio_properties_b = tez_conf_setup_popup_audio_properties_b_create(ip, ip->setup_controls);
  if (!ip->setup_close_button) ip->setup_close_button = tez_conf_setup_popup_setup_close_button_create(ip, ip->setup_controls);
  return ip;
}

// Starts with the pin in, so the window stays up while several settings are changed, and it has a
// Close button of its own.
Xv_opaque tez_conf_setup_popup_setup_popup_create(tez_conf_setup_popup_objects* ip, Xv_opaque owner) {
  return popup_frame(Xv_opaque(ip), owner, "setup_popup", "Setup", 237, 155, TRUE);
}

Xv_opaque tez_conf_setup_popup_setup_controls_create(tez_conf_setup_popup_objects* ip, Xv_opaque owner) {
  return plain_panel(Xv_opaque(ip), owner, "setup_controls");
}

Xv_opaque tez_conf_setup_popup_video_setting_create(tez_conf_setup_popup_objects* ip, Xv_opaque owner) {
  // The handler is given the index, so the order matters: 0 is H261, 1 CellB, 2 Jpeg and 3 None. A
  // new format in the middle would shift those after it.
  static const char* const choices[] = {"H261", "CellB", "Jpeg", "None", nullptr};
  // Starts at H261 and has that as its default too. The picture takes the place of a text label,
  // so the label argument is null.
  return choice_stack(Xv_opaque(ip), owner, "video_setting", 10, 10, nullptr, picture("videofmt"), PANEL_HORIZONTAL, 1, choices, 0, 0, set_video_format);
}

// Level with the video setting at y = 10. It names no format; which window opens is left to
// setup_show_video_props.
Xv_opaque tez_conf_setup_popup_video_properties_b_create(tez_conf_setup_popup_objects* ip, Xv_opaque owner) {
  return text_button(Xv_opaque(ip), owner, "video_properties_b", 150, 10, "Properties", setup_show_video_props, TRUE);
}

Xv_opaque tez_conf_setup_popup_audio_setting_create(tez_conf_setup_popup_objects* ip, Xv_opaque owner) {
  // The index goes from 0 for G722 to 6 for None and is what set_audio_format receives. Inserting
  // a name would change the meaning of the numbers after it.
  static const char* const choices[] = {"G722", "G728", "ulaw", "alaw", "PCM8", "PCM16", "None", nullptr};
  // Starts at index 2, ulaw. The General Audio Settings window starts at its own index 0 in both
  // lists, which is Mono and 8000, so the three together give the first audio format shown to the
  // user.
  return choice_stack(Xv_opaque(ip), owner, "audio_setting", 10, 70, nullptr, picture("audiofmt"), PANEL_HORIZONTAL, 1, choices, 2, 2, set_audio_format);
}

// Level with the audio setting at y = 70. Unlike the video button it has a handler generated for
// this window alone.
Xv_opaque tez_conf_setup_popup_audio_properties_b_create(tez_conf_setup_popup_objects* ip, Xv_opaque owner) {
  return text_button(Xv_opaque(ip), owner, "audio_properties_b", 150, 70, "Properties", tez_conf_setup_popup_audio_properties_b_notify_callback, TRUE);
}

// Closing is left to the handler. The record and its objects stay, so the window opens the next
// time with the settings it had.
Xv_opaque tez_conf_setup_popup_setup_close_button_create(tez_conf_setup_popup_objects* ip, Xv_opaque owner) {
  return text_button(Xv_opaque(ip), owner, "setup_close_button", 100, 120, "Close", tez_conf_setup_popup_setup_close_button_notify_callback, TRUE);
}

tez_conf_audio_popup_objects* Tez_conf_audio_popup = nullptr;

// Fills the record of the audio settings window: two pull-down choices, a check box and the Close
// button, all on one panel.
tez_conf_audio_popup_objects* tez_conf_audio_popup_objects_initialize(tez_conf_audio_popup_objects* ip, Xv_opaque owner) {
  if (!ip && !(ip = static_cast<tez_conf_audio_popup_objects*>(calloc(1, sizeof(tez_conf_audio_popup_objects))))) return nullptr;
  if (!ip->audio_popup) ip->audio_popup = tez_conf_audio_popup_audio_popup_create(ip, owner);
  if (!ip->audio_controls) ip->audio_controls = tez_conf_audio_popup_audio_controls_create(ip, ip->audio_popup);
  if (!ip->audio_channels_setting) ip->audio_channels_setting = tez_conf_audio_popup_audio_channels_setting_create(ip, ip->audio_controls);
  if (!ip->audio_sampling_rate_setting) ip->audio_sampling_rate_setting = tez_conf_audio_popup_audio_sampling_rate_setting_create(ip, ip->audio_controls);
  if (!ip->audio_echo_suppress_setting) ip->audio_echo_suppress_setting = tez_conf_audio_popup_audio_echo_suppress_setting_create(ip, ip->audio_controls);
  if (!ip->audio_close_button) ip->audio_close_button = tez_conf_audio_popup_audio_close_button_create(ip, ip->audio_controls);
  return ip;
}

// Starts with the pin out, like the codec windows, while the Setup window that leads here starts
// pinned.
Xv_opaque tez_conf_audio_popup_audio_popup_create(tez_conf_audio_popup_objects* ip, Xv_opaque owner) {
  return popup_frame(Xv_opaque(ip), owner, "audio_popup", "General Audio Settings", 247, 98, FALSE);
}

Xv_opaque tez_conf_audio_popup_audio_controls_create(tez_conf_audio_popup_objects* ip, Xv_opaque owner) {
  return plain_panel(Xv_opaque(ip), owner, "audio_controls");
}

Xv_opaque tez_conf_audio_popup_audio_channels_setting_create(tez_conf_audio_popup_objects* ip, Xv_opaque owner) {
  // The handler is given the index and not the number of channels: 0 stands for one channel and 1
  // for two.
  static const char* const choices[] = {"Mono", "Stereo", nullptr};
  return choice_stack(Xv_opaque(ip), owner, "audio_channels_setting", 10, 10, "Channels", XV_NULL, PANEL_VERTICAL, 0, choices, 0, 0, audio_set_channels);
}

Xv_opaque tez_conf_audio_popup_audio_sampling_rate_setting_create(tez_conf_audio_popup_objects* ip, Xv_opaque owner) {
  // The strings are for the eye; audio_set_samplerate gets the index, so 8000 arrives as 0 and
  // 32000 as 4.
  static const char* const choices[] = {"8000", "11025", "16000", "22050", "32000", nullptr};
  return choice_stack(Xv_opaque(ip), owner, "audio_sampling_rate_setting", 94, 10, "Sample Rate", XV_NULL, PANEL_VERTICAL, 0, choices, 0, 0, audio_set_samplerate);
}

Xv_opaque tez_conf_audio_popup_audio_echo_suppress_setting_create(tez_conf_audio_popup_objects* ip, Xv_opaque owner) {
  static const char* const choices[] = {"On", nullptr};
  // The value is a mask with one bit: 1 is on, which is the first state, and 0 is off.
  return check_choice(Xv_opaque(ip), owner, "audio_echo_suppress_setting", PANEL_CHECK_BOX, 189, 10, "AES", PANEL_VERTICAL, choices, 1, audio_set_aes);
}

// Placed in the second row at y = 70, below the choices at y = 10, in a window 98 high.
Xv_opaque tez_conf_audio_popup_audio_close_button_create(tez_conf_audio_popup_objects* ip, Xv_opaque owner) {
  return text_button(Xv_opaque(ip), owner, "audio_close_button", 100, 70, "Close", tez_conf_audio_popup_audio_close_button_notify_callback, TRUE);
}

tez_conf_cellb_popup_objects* Tez_conf_cellb_popup = nullptr;

// Follows the common pattern; this codec has just a picture size and a frame rate to set.
tez_conf_cellb_popup_objects* tez_conf_cellb_popup_objects_initialize(tez_conf_cellb_popup_objects* ip, Xv_opaque owner) {
  if (!ip && !(ip = static_cast<tez_conf_cellb_popup_objects*>(calloc(1, sizeof(tez_conf_cellb_popup_objects))))) return nullptr;
  if (!ip->cellb_popup) ip->cellb_popup = tez_conf_cellb_popup_cellb_popup_create(ip, owner);
  if (!ip->cellb_controls) ip->cellb_controls = tez_conf_cellb_popup_cellb_controls_create(ip, ip->cellb_popup);
  if (!ip->cellb_cif_setting) ip->cellb_cif_setting = tez_conf_cellb_popup_cellb_cif_setting_create(ip, ip->cellb_controls);
  if (!ip->cellb_frame_rate_slider) ip->cellb_frame_rate_slider = tez_conf_cellb_popup_cellb_frame_rate_slider_create(ip, ip->cellb_controls);
  if (!ip->cellb_framerate_message) ip->cellb_framerate_message = tez_conf_cellb_popup_cellb_framerate_message_create(ip, ip->cellb_controls);
  if (!ip->cellb_close_button) ip->cellb_close_button = tez_conf_cellb_popup_cellb_close_button_create(ip, ip->cellb_controls);
  return ip;
}

// The width of 289 leaves room for the slider, its number and its end boxes, and for the words
// "Frame Rate" that start at x = 196.
Xv_opaque tez_conf_cellb_popup_cellb_popup_create(tez_conf_cellb_popup_objects* ip, Xv_opaque owner) {
  return popup_frame(Xv_opaque(ip), owner, "cellb_popup", "CellB Settings", 289, 95, FALSE);
}

Xv_opaque tez_conf_cellb_popup_cellb_controls_create(tez_conf_cellb_popup_objects* ip, Xv_opaque owner) {
  return plain_panel(Xv_opaque(ip), owner, "cellb_controls");
}

Xv_opaque tez_conf_cellb_popup_cellb_cif_setting_create(tez_conf_cellb_popup_objects* ip, Xv_opaque owner) {
  // The handler gets 0 for CIF and 1 for QCIF. The H261 and Jpeg windows list the sizes in the
  // same order.
  static const char* const choices[] = {"CIF", "QCIF", nullptr};
  // Starts at 1, QCIF, the smaller picture. When the far end hangs up, the call timer makes this
  // setting active again, together with those of the two other codecs.
  return exclusive_choice(Xv_opaque(ip), owner, "cellb_cif_setting", 10, 10, "Video Size:", choices, 1, cellb_set_videosize);
}

Xv_opaque tez_conf_cellb_popup_cellb_frame_rate_slider_create(tez_conf_cellb_popup_objects* ip, Xv_opaque owner) {
  // From 1 to 30, starting at 10. The lowest value is 1, so the slider cannot ask for a rate of 0.
  // The H261 and Jpeg windows use the same three numbers.
  return slider(Xv_opaque(ip), owner, "cellb_frame_rate_slider", 10, 40, 1, 30, 10, kSettingsSlider, cellb_set_framerate);
}

// The slider has no label of its own, so its name is this message to the right of it, one pixel
// lower than the slider's y.
Xv_opaque tez_conf_cellb_popup_cellb_framerate_message_create(tez_conf_cellb_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "cellb_framerate_message", 196, 41, "Frame Rate");
}

// In a row of its own under the slider, at y = 70 of the 95.
Xv_opaque tez_conf_cellb_popup_cellb_close_button_create(tez_conf_cellb_popup_objects* ip, Xv_opaque owner) {
  return text_button(Xv_opaque(ip), owner, "cellb_close_button", 120, 70, "Close", tez_conf_cellb_popup_cellb_close_button_notify_callback, TRUE);
}

tez_conf_avpanel_popup_objects* Tez_conf_avpanel_popup = nullptr;

// The largest of the single-panel windows. All its items share one panel, so their order here does
// not affect where they appear: each has a fixed x and y. What matters is that avpanel_controls is
// made before them.
tez_conf_avpanel_popup_objects* tez_conf_avpanel_popup_objects_initialize(tez_conf_avpanel_popup_objects* ip, Xv_opaque owner) {
  if (!ip && !(ip = static_cast<tez_conf_avpanel_popup_objects*>(calloc(1, sizeof(tez_conf_avpanel_popup_objects))))) return nullptr;
  if (!ip->avpanel_popup) ip->avpanel_popup = tez_conf_avpanel_popup_avpanel_popup_create(ip, owner);
  if (!ip->avpanel_controls) ip->avpanel_controls = tez_conf_avpanel_popup_avpanel_controls_create(ip, ip->avpanel_popup);
  if (!ip->avpanel_vol_msg) ip->avpanel_vol_msg = tez_conf_avpanel_popup_avpanel_vol_msg_create(ip, ip->avpanel_controls);
  if (!ip->avpanel_aud_inputsel_setting) ip->avpanel_aud_inputsel_setting = tez_conf_avpanel_popup_avpanel_aud_inputsel_setting_create(ip, ip->avpanel_controls);
  if (!ip->avpanel_brightness_slider) ip->avpanel_brightness_slider = tez_conf_avpanel_popup_avpanel_brightness_slider_create(ip, ip->avpanel_controls);
  if (!ip->avpenel_brightness_message) ip->avpenel_brightness_message = tez_conf_avpanel_popup_avpenel_brightness_message_create(ip, ip->avpanel_controls);
  if (!ip->avpanel_vol_output_msg) ip->avpanel_vol_output_msg = tez_conf_avpanel_popup_avpanel_vol_output_msg_create(ip, ip->avpanel_controls);
  if (!ip->avpanel_vol_input_msg) ip->avpanel_vol_input_msg = tez_conf_avpanel_popup_avpanel_vol_input_msg_create(ip, ip->avpanel_controls);
  if (!ip->avpanel_vol_monitor_msg) ip->avpanel_vol_monitor_msg = tez_conf_avpanel_popup_avpanel_vol_monitor_msg_create(ip, ip->avpanel_controls);
  if (!ip->avpanel_contrast_slider) ip->avpanel_contrast_slider = tez_conf_avpanel_popup_avpanel_contrast_slider_create(ip, ip->avpanel_controls);
  if (!ip->avpenel_contrast_message) ip->avpenel_contrast_message = tez_conf_avpanel_popup_avpenel_contrast_message_create(ip, ip->avpanel_controls);
  if (!ip->audio_volume_slider) ip->audio_volume_slider = tez_conf_avpanel_popup_audio_volume_slider_create(ip, ip->avpanel_controls);
  if (!ip->audio_gain_slider) ip->audio_gain_slider = tez_conf_avpanel_popup_audio_gain_slider_create(ip, ip->avpanel_controls);
  if (!ip->audio_monitor_slider) ip->audio_monitor_slider = tez_conf_avpanel_popup_audio_monitor_slider_create(ip, ip->avpanel_controls);
  if (!ip->avpanel_vid_inputsel_setting) ip->avpanel_vid_inputsel_setting = tez_conf_avpanel_popup_avpanel_vid_inputsel_setting_create(ip, ip->avpanel_controls);
  if (!ip->avpanel_hue_slider) ip->avpanel_hue_slider = tez_conf_avpanel_popup_avpanel_hue_slider_create(ip, ip->avpanel_controls);
  if (!ip->avpenel_hue_message) ip->avpenel_hue_message = tez_conf_avpanel_popup_avpenel_hue_message_create(ip, ip->avpanel_controls);
  if (!ip->avpanel_gainu_slider) ip->avpanel_gainu_slider = tez_conf_avpanel_popup_avpanel_gainu_slider_create(ip, ip->avpanel_controls);
  if (!ip->avpenel_gainu_message) ip->avpenel_gainu_message = tez_conf_avpanel_popup_avpenel_gainu_message_create(ip, ip->avpanel_controls);
  if (!ip->avpanel_vid_outputsel_setting) ip->avpanel_vid_outputsel_setting = tez_conf_avpanel_popup_avpanel_vid_outputsel_setting_create(ip, ip->avpanel_controls);
  if (!ip->avpanel_gainv_slider) ip->avpanel_gainv_slider = tez_conf_avpanel_popup_avpanel_gainv_slider_create(ip, ip->avpanel_controls);
  if (!ip->avpenel_gainv_message) ip->avpenel_gainv_message = tez_conf_avpanel_popup_avpenel_gainv_message_create(ip, ip->avpanel_controls);
  if (!ip->avpanel_close_button) ip->avpanel_close_button = tez_conf_avpanel_popup_avpanel_close_button_create(ip, ip->avpanel_controls);
  if (!ip->avpanel_codecprops_button) ip->avpanel_codecprops_button = tez_conf_avpanel_popup_avpanel_codecprops_button_create(ip, ip->avpanel_controls);
  if (!ip->audio_output_enable_setting) ip->audio_output_enable_setting = tez_conf_avpanel_popup_audio_output_enable_setting_create(ip, ip->avpanel_controls);
  if (!ip->audio_input_enable_setting) ip->audio_input_enable_setting = tez_conf_avpanel_popup_audio_input_enable_setting_create(ip, ip->avpanel_controls);
  return ip;
}

// Wide enough for three groups side by side: the volume sliders from x = 16, the input and output
// choices at x = 190, and the picture sliders from x = 295 with their names at x = 415.
Xv_opaque tez_conf_avpanel_popup_avpanel_popup_create(tez_conf_avpanel_popup_objects* ip, Xv_opaque owner) {
  return popup_frame(Xv_opaque(ip), owner, "avpanel_popup", "Audio & Video  Panel", 501, 192, TRUE);
}

Xv_opaque tez_conf_avpanel_popup_avpanel_controls_create(tez_conf_avpanel_popup_objects* ip, Xv_opaque owner) {
  return plain_panel(Xv_opaque(ip), owner, "avpanel_controls");
}

// The heading over the three volume columns, whose own names stand 20 rows lower at y = 30.
Xv_opaque tez_conf_avpanel_popup_avpanel_vol_msg_create(tez_conf_avpanel_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "avpanel_vol_msg", 42, 10, "Volume Control");
}

Xv_opaque tez_conf_avpanel_popup_avpanel_aud_inputsel_setting_create(tez_conf_avpanel_popup_objects* ip, Xv_opaque owner) {
  // audio_set_inputselect receives 0 for the line input and 1 for the microphone.
  static const char* const choices[] = {"Line In", "Mic In", nullptr};
  // Starts at the line input, which is also the default. A user with a microphone has to change it
  // here.
  return choice_stack(Xv_opaque(ip), owner, "avpanel_aud_inputsel_setting", 190, 10, "Audio Input", XV_NULL, PANEL_VERTICAL, 0, choices, 0, 0, audio_set_inputselect);
}

Xv_opaque tez_conf_avpanel_popup_avpanel_brightness_slider_create(tez_conf_avpanel_popup_objects* ip, Xv_opaque owner) {
  // A range that lies evenly about 0, the start value, so the knob begins in the middle and both
  // directions have the same reach.
  return slider(Xv_opaque(ip), owner, "avpanel_brightness_slider", 295, 10, -127, 127, 0, kPanelHorizontal, video_set_brightness);
}

// The names of the messages beside the picture sliders are spelled avpenel in the record, the
// function and the instance name alike. The three have to stay the same as one another if one is
// changed.
Xv_opaque tez_conf_avpanel_popup_avpenel_brightness_message_create(tez_conf_avpanel_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "avpenel_brightness_message", 415, 10, "Brightness");
}

// The heading of the first volume column. The column is kept together by hand: this word at x =
// 16, the slider at x = 31 and the check box under it at x = 33.
Xv_opaque tez_conf_avpanel_popup_avpanel_vol_output_msg_create(tez_conf_avpanel_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "avpanel_vol_output_msg", 16, 30, "Output");
}

// The second column: the word at x = 74, the gain slider at x = 83 and its check box at x = 84.
Xv_opaque tez_conf_avpanel_popup_avpanel_vol_input_msg_create(tez_conf_avpanel_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "avpanel_vol_input_msg", 74, 30, "Input");
}

// The third column: the word at x = 121 and the slider at x = 138. It has no check box, so the
// monitor is turned down with the slider.
Xv_opaque tez_conf_avpanel_popup_avpanel_vol_monitor_msg_create(tez_conf_avpanel_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "avpanel_vol_monitor_msg", 121, 30, "Monitor");
}

Xv_opaque tez_conf_avpanel_popup_avpanel_contrast_slider_create(tez_conf_avpanel_popup_objects* ip, Xv_opaque owner) {
  // From 0 to 511 and starting at 216, a little under the middle. With 100 pixels for 511 steps,
  // one pixel is worth about five.
  return slider(Xv_opaque(ip), owner, "avpanel_contrast_slider", 295, 40, 0, 511, 216, kPanelHorizontal, video_set_contrast);
}

Xv_opaque tez_conf_avpanel_popup_avpenel_contrast_message_create(tez_conf_avpanel_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "avpenel_contrast_message", 415, 40, "Contrast");
}

Xv_opaque tez_conf_avpanel_popup_audio_volume_slider_create(tez_conf_avpanel_popup_objects* ip, Xv_opaque owner) {
  // Starts at 255, the top of its range. The bar runs from y = 50 down to about y = 150, which
  // leaves room for the check box at y = 163.
  return slider(Xv_opaque(ip), owner, "audio_volume_slider", 31, 50, 0, 255, 255, kPanelVertical, audio_set_voloutput);
}

Xv_opaque tez_conf_avpanel_popup_audio_gain_slider_create(tez_conf_avpanel_popup_objects* ip, Xv_opaque owner) {
  // Has the range of the output slider but starts low, at 30 of 255.
  return slider(Xv_opaque(ip), owner, "audio_gain_slider", 83, 50, 0, 255, 30, kPanelVertical, audio_set_volinput);
}

Xv_opaque tez_conf_avpanel_popup_audio_monitor_slider_create(tez_conf_avpanel_popup_objects* ip, Xv_opaque owner) {
  // Starts at 0, the bottom of its range, so the monitor has to be turned up by the user.
  return slider(Xv_opaque(ip), owner, "audio_monitor_slider", 138, 50, 0, 255, 0, kPanelVertical, audio_set_volmonitor);
}

Xv_opaque tez_conf_avpanel_popup_avpanel_vid_inputsel_setting_create(tez_conf_avpanel_popup_objects* ip, Xv_opaque owner) {
  // video_set_inputselect receives 0 for S-Video and 1 for Composite.
  static const char* const choices[] = {"S-Video", "Composite", nullptr};
  // Starts at 1, Composite, and the default is set to the same index, so the two have to be
  // changed together.
  return choice_stack(Xv_opaque(ip), owner, "avpanel_vid_inputsel_setting", 190, 60, "Video Input", XV_NULL, PANEL_VERTICAL, 0, choices, 1, 1, video_set_inputselect);
}

Xv_opaque tez_conf_avpanel_popup_avpanel_hue_slider_create(tez_conf_avpanel_popup_objects* ip, Xv_opaque owner) {
  // As with brightness, the range lies evenly about a start value of 0, which stands for no change
  // of hue in either direction.
  return slider(Xv_opaque(ip), owner, "avpanel_hue_slider", 295, 70, -127, 127, 0, kPanelHorizontal, video_set_hue);
}

Xv_opaque tez_conf_avpanel_popup_avpenel_hue_message_create(tez_conf_avpanel_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "avpenel_hue_message", 415, 70, "Hue");
}

Xv_opaque tez_conf_avpanel_popup_avpanel_gainu_slider_create(tez_conf_avpanel_popup_objects* ip, Xv_opaque owner) {
  // Starts at 254, close to the middle of 0 to 511. The V slider below has the same range but its
  // own start value.
  return slider(Xv_opaque(ip), owner, "avpanel_gainu_slider", 295, 100, 0, 511, 254, kPanelHorizontal, video_set_gainu);
}

Xv_opaque tez_conf_avpanel_popup_avpenel_gainu_message_create(tez_conf_avpanel_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "avpenel_gainu_message", 415, 100, "Gain-U");
}

// tez_conf_start hides this choice right after the windows are made, so the user does not see it.
// The object still has to exist, because the call timer goes on setting it active when a call
// ends.
Xv_opaque tez_conf_avpanel_popup_avpanel_vid_outputsel_setting_create(tez_conf_avpanel_popup_objects* ip, Xv_opaque owner) {
  static const char* const choices[] = {"Window", "Out", nullptr};
  return choice_stack(Xv_opaque(ip), owner, "avpanel_vid_outputsel_setting", 190, 110, "Video Output", XV_NULL, PANEL_VERTICAL, 0, choices, 0, 0, video_set_outputselect);
}

Xv_opaque tez_conf_avpanel_popup_avpanel_gainv_slider_create(tez_conf_avpanel_popup_objects* ip, Xv_opaque owner) {
  // Starts at 180, lower than the 254 of the U slider, so the two gains are not equal at the start
  // and resetting both to one number would not bring back the first state.
  return slider(Xv_opaque(ip), owner, "avpanel_gainv_slider", 295, 130, 0, 511, 180, kPanelHorizontal, video_set_gainv);
}

Xv_opaque tez_conf_avpanel_popup_avpenel_gainv_message_create(tez_conf_avpanel_popup_objects* ip, Xv_opaque owner) {
  // The last of the five names at x = 415, which stand 30 rows apart from y = 10 to y = 130, each
  // level with its slider.
  return message(Xv_opaque(ip), owner, "avpenel_gainv_message", 415, 130, "Gain-V");
}

// Under the column of choices. The pin starts in, so the window stays until this button or the pin
// is used.
Xv_opaque tez_conf_avpanel_popup_avpanel_close_button_create(tez_conf_avpanel_popup_objects* ip, Xv_opaque owner) {
  return text_button(Xv_opaque(ip), owner, "avpanel_close_button", 203, 156, "Close", tez_conf_avpanel_popup_avpanel_close_button_notify_callback, TRUE);
}

// Opens through bringup_codec_properties, a different handler from that of the Properties button
// in the Setup window.
Xv_opaque tez_conf_avpanel_popup_avpanel_codecprops_button_create(tez_conf_avpanel_popup_objects* ip, Xv_opaque owner) {
  return text_button(Xv_opaque(ip), owner, "avpanel_codecprops_button", 295, 160, "Codec Properties", bringup_codec_properties, TRUE);
}

// Placed under the output slider as its on and off switch. The first value is 1, bit 0 set, so the
// output starts enabled in the window.
Xv_opaque tez_conf_avpanel_popup_audio_output_enable_setting_create(tez_conf_avpanel_popup_objects* ip, Xv_opaque owner) {
  static const char* const choices[] = {"", nullptr};
  return check_choice(Xv_opaque(ip), owner, "audio_output_enable_setting", PANEL_CHECK_BOX, 33, 163, nullptr, PANEL_HORIZONTAL, choices, 1, set_audio_output_enable);
}

// The same switch for the input column, also on at the start. Its handler gets the mask, 1 or 0,
// not an index.
Xv_opaque tez_conf_avpanel_popup_audio_input_enable_setting_create(tez_conf_avpanel_popup_objects* ip, Xv_opaque owner) {
  static const char* const choices[] = {"", nullptr};
  return check_choice(Xv_opaque(ip), owner, "audio_input_enable_setting", PANEL_CHECK_BOX, 84, 163, nullptr, PANEL_HORIZONTAL, choices, 1, set_audio_input_enable);
}

tez_conf_address_popup_objects* Tez_conf_address_popup = nullptr;

// Makes two sets of buttons that share the top row: New and Done for looking through the book, Add
// and Cancel for entering someone. The second set is created hidden.
tez_conf_address_popup_objects* tez_conf_address_popup_objects_initialize(tez_conf_address_popup_objects* ip, Xv_opaque owner) {
  if (!ip && !(ip = static_cast<tez_conf_address_popup_objects*>(calloc(1, sizeof(tez_conf_address_popup_objects))))) return nullptr;
  if (!ip->address_popup) ip->address_popup = tez_conf_address_popup_address_popup_create(ip, owner);
  if (!ip->address_controls) ip->address_controls = tez_conf_address_popup_address_controls_create(ip, ip->address_popup);
  if (!ip->ab_file_button) ip->ab_file_button = tez_conf_address_popup_ab_file_button_create(ip, ip->address_controls);
  if (!ip->ab_sort_button) ip->ab_sort_button = tez_conf_address_popup_ab_sort_button_create(ip, ip->address_controls);
  if (!ip->ab_delete_button) ip->ab_delete_button = tez_conf_address_popup_ab_delete_button_create(ip, ip->address_controls);
  if (!ip->ab_new_button) ip->ab_new_button = tez_conf_address_popup_ab_new_button_create(ip, ip->address_controls);
  if (!ip->ab_add_button) ip->ab_add_button = tez_conf_address_popup_ab_add_button_create(ip, ip->address_controls);
  if (!ip->ab_cancel_button) ip->ab_cancel_button = tez_conf_address_popup_ab_cancel_button_create(ip, ip->address_controls);
  if (!ip->ab_done_button) ip->ab_done_button = tez_conf_address_popup_ab_done_button_create(ip, ip->address_controls);
  if (!ip->list1) ip->list1 = tez_conf_address_popup_list1_create(ip, ip->address_controls);
  if (!ip->ab_userhost_message) ip->ab_userhost_message = tez_conf_address_popup_ab_userhost_message_create(ip, ip->address_controls);
  if (!ip->ab_userhost_textfield) ip->ab_userhost_textfield = tez_conf_address_popup_ab_userhost_textfield_create(ip, ip->address_controls);
  if (!ip->ab_firstname_message) ip->ab_firstname_message = tez_conf_address_popup_ab_firstname_message_create(ip, ip->address_controls);
  if (!ip->ab_firstname_textfield) ip->ab_firstname_textfield = tez_conf_address_popup_ab_firstname_textfield_create(ip, ip->address_controls);
  if (!ip->ab_lastname_message) ip->ab_lastname_message = tez_conf_address_popup_ab_lastname_message_create(ip, ip->address_controls);
  if (!ip->ab_lastname_textfield) ip->ab_lastname_textfield = tez_conf_address_popup_ab_lastname_textfield_create(ip, ip->address_controls);
  if (!ip->ab_phone_message) ip->ab_phone_message = tez_conf_address_popup_ab_phone_message_create(ip, ip->address_controls);
  if (!ip->ab_phone_textfield) ip->ab_phone_textfield = tez_conf_address_popup_ab_phone_textfield_create(ip, ip->address_controls);
  if (!ip->ab_email_message) ip->ab_email_message = tez_conf_address_popup_ab_email_message_create(ip, ip->address_controls);
  if (!ip->ab_email_textfield) ip->ab_email_textfield = tez_conf_address_popup_ab_email_textfield_create(ip, ip->address_controls);
  return ip;
}

// The window has three bands: the buttons at y = 10, the list at y = 40, and five rows of name and
// field from y = 120 to y = 200.
Xv_opaque tez_conf_address_popup_address_popup_create(tez_conf_address_popup_objects* ip, Xv_opaque owner) {
  return popup_frame(Xv_opaque(ip), owner, "address_popup", "Address Book", 319, 226, TRUE);
}

Xv_opaque tez_conf_address_popup_address_controls_create(tez_conf_address_popup_objects* ip, Xv_opaque owner) {
  return plain_panel(Xv_opaque(ip), owner, "address_controls");
}

// The menu is built first and handed to the button. The pop-up frame is passed along too, but the
// menu function does not use it, so this menu cannot be pinned.
Xv_opaque tez_conf_address_popup_ab_file_button_create(tez_conf_address_popup_objects* ip, Xv_opaque owner) {
  return menu_button(Xv_opaque(ip), owner, "ab_file_button", 9, 10, "File...", XV_NULL, 0, tez_conf_ab_file_menu_create(ip, ip->address_popup));
}

// Like the File button; the order chosen in the menu is handled by the menu's items and not by the
// button.
Xv_opaque tez_conf_address_popup_ab_sort_button_create(tez_conf_address_popup_objects* ip, Xv_opaque owner) {
  return menu_button(Xv_opaque(ip), owner, "ab_sort_button", 77, 10, "Sort", XV_NULL, 0, tez_conf_ab_sort_menu_create(ip, ip->address_popup));
}

Xv_opaque tez_conf_address_popup_ab_delete_button_create(tez_conf_address_popup_objects* ip, Xv_opaque owner) {
  return text_button(Xv_opaque(ip), owner, "ab_delete_button", 138, 10, "Delete", ab_delete, TRUE);
}

// Shares its place at x = 200 with Add. It is visible at the start, and whoever shows Add has to
// hide it.
Xv_opaque tez_conf_address_popup_ab_new_button_create(tez_conf_address_popup_objects* ip, Xv_opaque owner) {
  return text_button(Xv_opaque(ip), owner, "ab_new_button", 200, 10, "New", ab_new, TRUE);
}

// Hidden at first and lying on New. Its handler is ab_add, while that of New is ab_new, so the two
// steps of entering someone stay apart.
Xv_opaque tez_conf_address_popup_ab_add_button_create(tez_conf_address_popup_objects* ip, Xv_opaque owner) {
  return text_button(Xv_opaque(ip), owner, "ab_add_button", 200, 10, "Add", ab_add, FALSE);
}

// Hidden at first. At x = 248 it would overlap Done at x = 256, so these two cannot be shown
// together either.
Xv_opaque tez_conf_address_popup_ab_cancel_button_create(tez_conf_address_popup_objects* ip, Xv_opaque owner) {
  return text_button(Xv_opaque(ip), owner, "ab_cancel_button", 248, 10, "Cancel", tez_conf_address_popup_ab_cancel_button_notify_callback, FALSE);
}

// Visible at the start, and the counterpart of Cancel in the set for looking through the book.
Xv_opaque tez_conf_address_popup_ab_done_button_create(tez_conf_address_popup_objects* ip, Xv_opaque owner) {
  return text_button(Xv_opaque(ip), owner, "ab_done_button", 256, 10, "Done", tez_conf_address_popup_ab_done_button_notify_callback, TRUE);
}

// Three rows are visible and the rest scroll. No row needs to be chosen, so ab_select can also be
// called for a row that is being let go; the operation code it receives tells which.
Xv_opaque tez_conf_address_popup_list1_create(tez_conf_address_popup_objects* ip, Xv_opaque owner) {
  return scrolling_list(Xv_opaque(ip), owner, "list1", 20, 40, 270, 3, ab_select);
}

// The first of five rows that stand 20 apart. The name is a message at x = 20 and the field has no
// label of its own, which lines the fields up at x = 100 however long the names are.
Xv_opaque tez_conf_address_popup_ab_userhost_message_create(tez_conf_address_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "ab_userhost_message", 20, 120, "User@Host:");
}

// Created read-only, like the other four fields of this window: nothing can be typed until
// PANEL_READ_ONLY is cleared. It holds up to 80 characters, the same as the address field of the
// main window, so an address fits in both.
Xv_opaque tez_conf_address_popup_ab_userhost_textfield_create(tez_conf_address_popup_objects* ip, Xv_opaque owner) {
  return text_field(Xv_opaque(ip), owner, "ab_userhost_textfield", 100, 120, nullptr, 26, 80, TRUE, "", nullptr);
}

Xv_opaque tez_conf_address_popup_ab_firstname_message_create(tez_conf_address_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "ab_firstname_message", 20, 140, "First Name:");
}

// Shows 26 of up to 80 characters, as do the others here, so the five fields are equally wide.
Xv_opaque tez_conf_address_popup_ab_firstname_textfield_create(tez_conf_address_popup_objects* ip, Xv_opaque owner) {
  return text_field(Xv_opaque(ip), owner, "ab_firstname_textfield", 100, 140, nullptr, 26, 80, TRUE, "", nullptr);
}

Xv_opaque tez_conf_address_popup_ab_lastname_message_create(tez_conf_address_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "ab_lastname_message", 20, 160, "Last Name:");
}

Xv_opaque tez_conf_address_popup_ab_lastname_textfield_create(tez_conf_address_popup_objects* ip, Xv_opaque owner) {
  return text_field(Xv_opaque(ip), owner, "ab_lastname_textfield", 100, 160, nullptr, 26, 80, TRUE, "", nullptr);
}

Xv_opaque tez_conf_address_popup_ab_phone_message_create(tez_conf_address_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "ab_phone_message", 20, 180, "Phone #:");
}

// Kept as text, so a number may hold spaces, signs or an extension. Nothing is checked at this
// point, since the field has no procedure of its own.
Xv_opaque tez_conf_address_popup_ab_phone_textfield_create(tez_conf_address_popup_objects* ip, Xv_opaque owner) {
  return text_field(Xv_opaque(ip), owner, "ab_phone_textfield", 100, 180, nullptr, 26, 80, TRUE, "", nullptr);
}

Xv_opaque tez_conf_address_popup_ab_email_message_create(tez_conf_address_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "ab_email_message", 20, 200, "Email Addr:");
}

// A separate entry from User@Host above: that one is the address used to place a call, this one is
// for mail, and the Sort menu offers both as an order.
Xv_opaque tez_conf_address_popup_ab_email_textfield_create(tez_conf_address_popup_objects* ip, Xv_opaque owner) {
  return text_field(Xv_opaque(ip), owner, "ab_email_textfield", 100, 200, nullptr, 26, 80, TRUE, "", nullptr);
}

tez_conf_h261_popup_objects* Tez_conf_h261_popup = nullptr;

// Has the most settings of the three codec windows: picture size, PIP and four sliders. Each
// slider is followed by the message that names it.
tez_conf_h261_popup_objects* tez_conf_h261_popup_objects_initialize(tez_conf_h261_popup_objects* ip, Xv_opaque owner) {
  if (!ip && !(ip = static_cast<tez_conf_h261_popup_objects*>(calloc(1, sizeof(tez_conf_h261_popup_objects))))) return nullptr;
  if (!ip->h261_popup) ip->h261_popup = tez_conf_h261_popup_h261_popup_create(ip, owner);
  if (!ip->h261_controls) ip->h261_controls = tez_conf_h261_popup_h261_controls_create(ip, ip->h261_popup);
  if (!ip->h261_cif_setting) ip->h261_cif_setting = tez_conf_h261_popup_h261_cif_setting_create(ip, ip->h261_controls);
  if (!ip->h261_pip_setting) ip->h261_pip_setting = tez_conf_h261_popup_h261_pip_setting_create(ip, ip->h261_controls);
  if (!ip->h261_bitrate_slider) ip->h261_bitrate_slider = tez_conf_h261_popup_h261_bitrate_slider_create(ip, ip->h261_controls);
  if (!ip->h261_bitrate_message) ip->h261_bitrate_message = tez_conf_h261_popup_h261_bitrate_message_create(ip, ip->h261_controls);
  if (!ip->h261_quant_slider) ip->h261_quant_slider = tez_conf_h261_popup_h261_quant_slider_create(ip, ip->h261_controls);
  if (!ip->h261_maxquant_message) ip->h261_maxquant_message = tez_conf_h261_popup_h261_maxquant_message_create(ip, ip->h261_controls);
  if (!ip->h261_frame_rate_slider) ip->h261_frame_rate_slider = tez_conf_h261_popup_h261_frame_rate_slider_create(ip, ip->h261_controls);
  if (!ip->h261_framerate_message) ip->h261_framerate_message = tez_conf_h261_popup_h261_framerate_message_create(ip, ip->h261_controls);
  if (!ip->h261_refresh_slider) ip->h261_refresh_slider = tez_conf_h261_popup_h261_refresh_slider_create(ip, ip->h261_controls);
  if (!ip->h261_refresh_message) ip->h261_refresh_message = tez_conf_h261_popup_h261_refresh_message_create(ip, ip->h261_controls);
  if (!ip->h261_close_button) ip->h261_close_button = tez_conf_h261_popup_h261_close_button_create(ip, ip->h261_controls);
  return ip;
}

// The four sliders take rows 30 apart from y = 50 to y = 140, and Close follows at y = 170, which
// fills the height of 196.
Xv_opaque tez_conf_h261_popup_h261_popup_create(tez_conf_h261_popup_objects* ip, Xv_opaque owner) {
  return popup_frame(Xv_opaque(ip), owner, "h261_popup", "H261 Settings", 315, 196, FALSE);
}

Xv_opaque tez_conf_h261_popup_h261_controls_create(tez_conf_h261_popup_objects* ip, Xv_opaque owner) {
  return plain_panel(Xv_opaque(ip), owner, "h261_controls");
}

Xv_opaque tez_conf_h261_popup_h261_cif_setting_create(tez_conf_h261_popup_objects* ip, Xv_opaque owner) {
  static const char* const choices[] = {"CIF", "QCIF", nullptr};
  // Starts at index 1, QCIF. The call timer releases this setting when the far end hangs up.
  return exclusive_choice(Xv_opaque(ip), owner, "h261_cif_setting", 10, 10, "Video Size:", choices, 1, h261_set_videosize);
}

Xv_opaque tez_conf_h261_popup_h261_pip_setting_create(tez_conf_h261_popup_objects* ip, Xv_opaque owner) {
  static const char* const choices[] = {"", nullptr};
  // Beside the picture size, with its own label. The mask starts at 1, so the option is on when
  // the program starts.
  return check_choice(Xv_opaque(ip), owner, "h261_pip_setting", PANEL_CHECK_BOX, 200, 10, "PIP:", PANEL_HORIZONTAL, choices, 1, h261_set_pip);
}

Xv_opaque tez_conf_h261_popup_h261_bitrate_slider_create(tez_conf_h261_popup_objects* ip, Xv_opaque owner) {
  // From 96 to 768, starting at 256. Neither end is 0, so this slider cannot switch the rate off.
  return slider(Xv_opaque(ip), owner, "h261_bitrate_slider", 10, 50, 96, 768, 256, kSettingsSlider, h261_set_bitrate);
}

Xv_opaque tez_conf_h261_popup_h261_bitrate_message_create(tez_conf_h261_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "h261_bitrate_message", 200, 50, "Bitrate");
}

Xv_opaque tez_conf_h261_popup_h261_quant_slider_create(tez_conf_h261_popup_objects* ip, Xv_opaque owner) {
  // The upper limit for the quantizer. In H.261 a larger quantizer means coarser pictures and
  // fewer bits, so a high limit lets quality fall to hold the bit rate. The codec's own scale
  // reaches 31; the slider stops at 30.
  return slider(Xv_opaque(ip), owner, "h261_quant_slider", 10, 80, 1, 30, 10, kSettingsSlider, h261_set_maxquant);
}

Xv_opaque tez_conf_h261_popup_h261_maxquant_message_create(tez_conf_h261_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "h261_maxquant_message", 200, 80, "Max Quant");
}

// The same range and start as in the CellB and Jpeg windows, but with a handler of its own, so
// each codec can keep its own rate.
Xv_opaque tez_conf_h261_popup_h261_frame_rate_slider_create(tez_conf_h261_popup_objects* ip, Xv_opaque owner) {
  return slider(Xv_opaque(ip), owner, "h261_frame_rate_slider", 10, 110, 1, 30, 10, kSettingsSlider, h261_set_framerate);
}

Xv_opaque tez_conf_h261_popup_h261_framerate_message_create(tez_conf_h261_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "h261_framerate_message", 200, 110, "Frame Rate");
}

Xv_opaque tez_conf_h261_popup_h261_refresh_slider_create(tez_conf_h261_popup_objects* ip, Xv_opaque owner) {
  // By far the widest range on a slider of 100 pixels: 15000 / 100 makes one pixel worth about
  // 150. The number shown beside it is the way to see what was set. It starts at 3000 and can go
  // down to 0.
  return slider(Xv_opaque(ip), owner, "h261_refresh_slider", 10, 140, 0, 15000, 3000, kSettingsSlider, h261_set_refresh);
}

Xv_opaque tez_conf_h261_popup_h261_refresh_message_create(tez_conf_h261_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "h261_refresh_message", 200, 140, "Refresh Period");
}

// Like the other Close buttons it is the last object made, though its place on the panel comes
// from its x and y alone.
Xv_opaque tez_conf_h261_popup_h261_close_button_create(tez_conf_h261_popup_objects* ip, Xv_opaque owner) {
  return text_button(Xv_opaque(ip), owner, "h261_close_button", 125, 170, "Close", tez_conf_h261_popup_h261_close_button_notify_callback, TRUE);
}

tez_conf_status_popup_objects* Tez_conf_status_popup = nullptr;

// The one window with several panels. Here the order of the panels matters beyond ownership: video
// reads the place of the panel above it, audio reads that of video, and network reads that of
// audio, so each has to be made after the one before it.
tez_conf_status_popup_objects* tez_conf_status_popup_objects_initialize(tez_conf_status_popup_objects* ip, Xv_opaque owner) {
  if (!ip && !(ip = static_cast<tez_conf_status_popup_objects*>(calloc(1, sizeof(tez_conf_status_popup_objects))))) return nullptr;
  if (!ip->status_popup) ip->status_popup = tez_conf_status_popup_status_popup_create(ip, owner);
  if (!ip->status_controls) ip->status_controls = tez_conf_status_popup_status_controls_create(ip, ip->status_popup);
  if (!ip->status_setting) ip->status_setting = tez_conf_status_popup_status_setting_create(ip, ip->status_controls);
  if (!ip->status_video_controls) ip->status_video_controls = tez_conf_status_popup_status_video_controls_create(ip, ip->status_popup);
  if (!ip->status_video_message) ip->status_video_message = tez_conf_status_popup_status_video_message_create(ip, ip->status_video_controls);
  if (!ip->status_video_t_message) ip->status_video_t_message = tez_conf_status_popup_status_video_t_message_create(ip, ip->status_video_controls);
  if (!ip->status_video_r_message) ip->status_video_r_message = tez_conf_status_popup_status_video_r_message_create(ip, ip->status_video_controls);
  if (!ip->status_vt_br_textfield) ip->status_vt_br_textfield = tez_conf_status_popup_status_vt_br_textfield_create(ip, ip->status_video_controls);
  if (!ip->status_vr_br_textfield) ip->status_vr_br_textfield = tez_conf_status_popup_status_vr_br_textfield_create(ip, ip->status_video_controls);
  if (!ip->status_vt_br_message) ip->status_vt_br_message = tez_conf_status_popup_status_vt_br_message_create(ip, ip->status_video_controls);
  if (!ip->status_vr_br_message) ip->status_vr_br_message = tez_conf_status_popup_status_vr_br_message_create(ip, ip->status_video_controls);
  if (!ip->status_vt_fr_textfield) ip->status_vt_fr_textfield = tez_conf_status_popup_status_vt_fr_textfield_create(ip, ip->status_video_controls);
  if (!ip->status_vt_fr_message) ip->status_vt_fr_message = tez_conf_status_popup_status_vt_fr_message_create(ip, ip->status_video_controls);
  if (!ip->status_vr_fr_textfield) ip->status_vr_fr_textfield = tez_conf_status_popup_status_vr_fr_textfield_create(ip, ip->status_video_controls);
  if (!ip->status_vr_fr_message) ip->status_vr_fr_message = tez_conf_status_popup_status_vr_fr_message_create(ip, ip->status_video_controls);
  if (!ip->status_audio_controls) ip->status_audio_controls = tez_conf_status_popup_status_audio_controls_create(ip, ip->status_popup);
  if (!ip->status_audio_message) ip->status_audio_message = tez_conf_status_popup_status_audio_message_create(ip, ip->status_audio_controls);
  if (!ip->status_audio_t_message) ip->status_audio_t_message = tez_conf_status_popup_status_audio_t_message_create(ip, ip->status_audio_controls);
  if (!ip->status_audio_r_message) ip->status_audio_r_message = tez_conf_status_popup_status_audio_r_message_create(ip, ip->status_audio_controls);
  if (!ip->status_at_br_textfield) ip->status_at_br_textfield = tez_conf_status_popup_status_at_br_textfield_create(ip, ip->status_audio_controls);
  if (!ip->status_ar_br_textfield) ip->status_ar_br_textfield = tez_conf_status_popup_status_ar_br_textfield_create(ip, ip->status_audio_controls);
  if (!ip->status_at_br_message) ip->status_at_br_message = tez_conf_status_popup_status_at_br_message_create(ip, ip->status_audio_controls);
  if (!ip->status_ar_br_message) ip->status_ar_br_message = tez_conf_status_popup_status_ar_br_message_create(ip, ip->status_audio_controls);
  if (!ip->status_network_controls) ip->status_network_controls = tez_conf_status_popup_status_network_controls_create(ip, ip->status_popup);
  if (!ip->status_network_message) ip->status_network_message = tez_conf_status_popup_status_network_message_create(ip, ip->status_network_controls);
  if (!ip->status_network_t_message) ip->status_network_t_message = tez_conf_status_popup_status_network_t_message_create(ip, ip->status_network_controls);
  if (!ip->status_network_r_message) ip->status_network_r_message = tez_conf_status_popup_status_network_r_message_create(ip, ip->status_network_controls);
  if (!ip->status_nt_vp_textfield) ip->status_nt_vp_textfield = tez_conf_status_popup_status_nt_vp_textfield_create(ip, ip->status_network_controls);
  if (!ip->status_nt_vp_message) ip->status_nt_vp_message = tez_conf_status_popup_status_nt_vp_message_create(ip, ip->status_network_controls);
  if (!ip->status_nr_vp_textfield) ip->status_nr_vp_textfield = tez_conf_status_popup_status_nr_vp_textfield_create(ip, ip->status_network_controls);
  if (!ip->status_nr_vp_message) ip->status_nr_vp_message = tez_conf_status_popup_status_nr_vp_message_create(ip, ip->status_network_controls);
  if (!ip->status_nt_ap_textfield) ip->status_nt_ap_textfield = tez_conf_status_popup_status_nt_ap_textfield_create(ip, ip->status_network_controls);
  if (!ip->status_nt_ap_message) ip->status_nt_ap_message = tez_conf_status_popup_status_nt_ap_message_create(ip, ip->status_network_controls);
  if (!ip->status_nr_ap_textfield) ip->status_nr_ap_textfield = tez_conf_status_popup_status_nr_ap_textfield_create(ip, ip->status_network_controls);
  if (!ip->status_nr_ap_message1) ip->status_nr_ap_message1 = tez_conf_status_popup_status_nr_ap_message1_create(ip, ip->status_network_controls);
  if (!ip->status_n_vd_textfield) ip->status_n_vd_textfield = tez_conf_status_popup_status_n_vd_textfield_create(ip, ip->status_network_controls);
  if (!ip->status_n_vd_message) ip->status_n_vd_message = tez_conf_status_popup_status_n_vd_message_create(ip, ip->status_network_controls);
  if (!ip->status_n_ad_textfield) ip->status_n_ad_textfield = tez_conf_status_popup_status_n_ad_textfield_create(ip, ip->status_network_controls);
  if (!ip->status_n_ad_message) ip->status_n_ad_message = tez_conf_status_popup_status_n_ad_message_create(ip, ip->status_network_controls);
  return ip;
}

// The height of 400 has to hold the four panels: 50 for the choice, 100 each for video and audio,
// and the rest for the network figures.
Xv_opaque tez_conf_status_popup_status_popup_create(tez_conf_status_popup_objects* ip, Xv_opaque owner) {
  return popup_frame(Xv_opaque(ip), owner, "status_popup", "Status Information", 289, 400, TRUE);
}

// The top panel, 50 high and without a border. Its height decides where all the panels below
// begin.
Xv_opaque tez_conf_status_popup_status_controls_create(tez_conf_status_popup_objects* ip, Xv_opaque owner) {
  return section_panel(Xv_opaque(ip), owner, "status_controls", 0, 50, FALSE);
}

Xv_opaque tez_conf_status_popup_status_setting_create(tez_conf_status_popup_objects* ip, Xv_opaque owner) {
  // The bits of the mask follow this order: 1 for Video, 2 for Audio and 4 for Network.
  static const char* const choices[] = {"Video", "Audio", "Network", nullptr};
  // Starts at 7 = 1 + 2 + 4, all three pressed, which agrees with the three panels being created
  // visible. status_set_select gets the new mask at each change.
  return check_choice(Xv_opaque(ip), owner, "status_setting", PANEL_TOGGLE, 26, 10, "Show:", PANEL_HORIZONTAL, choices, 7, status_set_select);
}

Xv_opaque tez_conf_status_popup_status_video_controls_create(tez_conf_status_popup_objects* ip, Xv_opaque owner) {
  // Begins where the top panel ends, at 0 + 50 = 50 with the sizes asked for here. Reading the
  // numbers back from the panel keeps the two together if the height above is changed.
  return section_panel(Xv_opaque(ip), owner, "status_video_controls", (int)xv_get(ip->status_controls, XV_Y) + (int)xv_get(ip->status_controls, XV_HEIGHT), 100, TRUE);
}

// The heading of the panel. Positions are counted from the panel's own corner, so the audio panel
// can use the same numbers for its items.
Xv_opaque tez_conf_status_popup_status_video_message_create(tez_conf_status_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "status_video_message", 93, 10, "Video Status");
}

Xv_opaque tez_conf_status_popup_status_video_t_message_create(tez_conf_status_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "status_video_t_message", 41, 30, "- Transmit -");
}

Xv_opaque tez_conf_status_popup_status_video_r_message_create(tez_conf_status_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "status_video_r_message", 171, 30, "- Receive -");
}

// This and the other figures start as "0" and are rewritten by refresh_status at each tick while
// the window is shown. At most 10 characters are stored, which the text from getStatus has to fit.
Xv_opaque tez_conf_status_popup_status_vt_br_textfield_create(tez_conf_status_popup_objects* ip, Xv_opaque owner) {
  return text_field(Xv_opaque(ip), owner, "status_vt_br_textfield", 10, 50, nullptr, 8, 10, TRUE, "0", nullptr);
}

// Receive stands 140 columns to the right of transmit, here and in the rows below. The letter
// after "status_v" tells them apart: t on the left and r on the right.
Xv_opaque tez_conf_status_popup_status_vr_br_textfield_create(tez_conf_status_popup_objects* ip, Xv_opaque owner) {
  return text_field(Xv_opaque(ip), owner, "status_vr_br_textfield", 150, 50, nullptr, 8, 10, TRUE, "0", nullptr);
}

Xv_opaque tez_conf_status_popup_status_vt_br_message_create(tez_conf_status_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "status_vt_br_message", 80, 52, "Bitrate");
}

Xv_opaque tez_conf_status_popup_status_vr_br_message_create(tez_conf_status_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "status_vr_br_message", 220, 52, "Bitrate");
}

// The second row of figures. Six characters are shown instead of the eight of the bit rate, so its
// name can start further left, at x = 60.
Xv_opaque tez_conf_status_popup_status_vt_fr_textfield_create(tez_conf_status_popup_objects* ip, Xv_opaque owner) {
  return text_field(Xv_opaque(ip), owner, "status_vt_fr_textfield", 10, 71, nullptr, 6, 10, TRUE, "0", nullptr);
}

Xv_opaque tez_conf_status_popup_status_vt_fr_message_create(tez_conf_status_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "status_vt_fr_message", 60, 71, "Framerate");
}

Xv_opaque tez_conf_status_popup_status_vr_fr_textfield_create(tez_conf_status_popup_objects* ip, Xv_opaque owner) {
  return text_field(Xv_opaque(ip), owner, "status_vr_fr_textfield", 150, 71, nullptr, 6, 10, TRUE, "0", nullptr);
}

Xv_opaque tez_conf_status_popup_status_vr_fr_message_create(tez_conf_status_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "status_vr_fr_message", 200, 71, "Framerate");
}

Xv_opaque tez_conf_status_popup_status_audio_controls_create(tez_conf_status_popup_objects* ip, Xv_opaque owner) {
  // Placed 2 rows below the end of the video panel, to leave room between the borders: 50 + 100 +
  // 2 = 152 with the sizes asked for here.
  return section_panel(Xv_opaque(ip), owner, "status_audio_controls", (int)xv_get(ip->status_video_controls, XV_Y) + (int)xv_get(ip->status_video_controls, XV_HEIGHT) + 2, 100, TRUE);
}

Xv_opaque tez_conf_status_popup_status_audio_message_create(tez_conf_status_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "status_audio_message", 93, 10, "Audio Status");
}

Xv_opaque tez_conf_status_popup_status_audio_t_message_create(tez_conf_status_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "status_audio_t_message", 41, 30, "- Transmit -");
}

Xv_opaque tez_conf_status_popup_status_audio_r_message_create(tez_conf_status_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "status_audio_r_message", 171, 30, "- Receive -");
}

// The audio panel has one row of figures, because sound has a bit rate but no frame rate to show.
Xv_opaque tez_conf_status_popup_status_at_br_textfield_create(tez_conf_status_popup_objects* ip, Xv_opaque owner) {
  return text_field(Xv_opaque(ip), owner, "status_at_br_textfield", 10, 50, nullptr, 6, 10, TRUE, "0", nullptr);
}

Xv_opaque tez_conf_status_popup_status_ar_br_textfield_create(tez_conf_status_popup_objects* ip, Xv_opaque owner) {
  return text_field(Xv_opaque(ip), owner, "status_ar_br_textfield", 150, 50, nullptr, 6, 10, TRUE, "0", nullptr);
}

Xv_opaque tez_conf_status_popup_status_at_br_message_create(tez_conf_status_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "status_at_br_message", 60, 51, "Bitrate");
}

Xv_opaque tez_conf_status_popup_status_ar_br_message_create(tez_conf_status_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "status_ar_br_message", 200, 51, "Bitrate");
}

Xv_opaque tez_conf_status_popup_status_network_controls_create(tez_conf_status_popup_objects* ip, Xv_opaque owner) {
  // Begins at 152 + 100 + 2 = 254 and takes all that is left of the frame, so a change of the
  // frame's height is taken up here and not in the panels above.
  return section_panel(Xv_opaque(ip), owner, "status_network_controls", (int)xv_get(ip->status_audio_controls, XV_Y) + (int)xv_get(ip->status_audio_controls, XV_HEIGHT) + 2, WIN_EXTEND_TO_EDGE, TRUE);
}

Xv_opaque tez_conf_status_popup_status_network_message_create(tez_conf_status_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "status_network_message", 87, 10, "Network Status");
}

Xv_opaque tez_conf_status_popup_status_network_t_message_create(tez_conf_status_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "status_network_t_message", 35, 30, "- Transmit -");
}

Xv_opaque tez_conf_status_popup_status_network_r_message_create(tez_conf_status_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "status_network_r_message", 165, 30, "- Receive -");
}

// The packet counts start empty and not as "0", and up to 80 characters are stored. They stay
// empty until refresh_status first runs with the window shown.
Xv_opaque tez_conf_status_popup_status_nt_vp_textfield_create(tez_conf_status_popup_objects* ip, Xv_opaque owner) {
  return text_field(Xv_opaque(ip), owner, "status_nt_vp_textfield", 8, 50, nullptr, 6, 80, TRUE, "", nullptr);
}

Xv_opaque tez_conf_status_popup_status_nt_vp_message_create(tez_conf_status_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "status_nt_vp_message", 58, 50, "Vid Packets");
}

Xv_opaque tez_conf_status_popup_status_nr_vp_textfield_create(tez_conf_status_popup_objects* ip, Xv_opaque owner) {
  return text_field(Xv_opaque(ip), owner, "status_nr_vp_textfield", 150, 50, nullptr, 6, 80, TRUE, "", nullptr);
}

Xv_opaque tez_conf_status_popup_status_nr_vp_message_create(tez_conf_status_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "status_nr_vp_message", 200, 50, "Vid Packets");
}

// The audio counts stand 20 rows below the video counts, in the same two columns.
Xv_opaque tez_conf_status_popup_status_nt_ap_textfield_create(tez_conf_status_popup_objects* ip, Xv_opaque owner) {
  return text_field(Xv_opaque(ip), owner, "status_nt_ap_textfield", 8, 70, nullptr, 6, 80, TRUE, "", nullptr);
}

Xv_opaque tez_conf_status_popup_status_nt_ap_message_create(tez_conf_status_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "status_nt_ap_message", 58, 70, "Aud Packets");
}

Xv_opaque tez_conf_status_popup_status_nr_ap_textfield_create(tez_conf_status_popup_objects* ip, Xv_opaque owner) {
  return text_field(Xv_opaque(ip), owner, "status_nr_ap_textfield", 150, 70, nullptr, 6, 80, TRUE, "", nullptr);
}

// This message has a 1 at the end of its name, unlike the three others beside the packet counts.
// The record's field and the instance name have it too.
Xv_opaque tez_conf_status_popup_status_nr_ap_message1_create(tez_conf_status_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "status_nr_ap_message1", 200, 70, "Aud Packets");
}

// The drops are not divided into transmit and receive: there is one figure for each medium, so
// they stand in the middle, below the two columns.
Xv_opaque tez_conf_status_popup_status_n_vd_textfield_create(tez_conf_status_popup_objects* ip, Xv_opaque owner) {
  return text_field(Xv_opaque(ip), owner, "status_n_vd_textfield", 60, 100, nullptr, 6, 80, TRUE, "", nullptr);
}

Xv_opaque tez_conf_status_popup_status_n_vd_message_create(tez_conf_status_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "status_n_vd_message", 120, 100, "Video Frame Drops");
}

// Filled from NET_AUDIO_DROPPED, while the field above it takes NET_VIDEO_DROPPED.
Xv_opaque tez_conf_status_popup_status_n_ad_textfield_create(tez_conf_status_popup_objects* ip, Xv_opaque owner) {
  return text_field(Xv_opaque(ip), owner, "status_n_ad_textfield", 60, 120, nullptr, 6, 80, TRUE, "", nullptr);
}

Xv_opaque tez_conf_status_popup_status_n_ad_message_create(tez_conf_status_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "status_n_ad_message", 120, 120, "Audio Frame Drops");
}

tez_conf_join_popup_objects* Tez_conf_join_popup = nullptr;

// Fills the window that asks about a call coming in. Seven of its objects are fields that
// fill_join_popup writes; the messages and the two buttons stay as they are made here.
tez_conf_join_popup_objects* tez_conf_join_popup_objects_initialize(tez_conf_join_popup_objects* ip, Xv_opaque owner) {
  if (!ip && !(ip = static_cast<tez_conf_join_popup_objects*>(calloc(1, sizeof(tez_conf_join_popup_objects))))) return nullptr;
  if (!ip->join_popup) ip->join_popup = tez_conf_join_popup_join_popup_create(ip, owner);
  if (!ip->controls1) ip->controls1 = tez_conf_join_popup_controls1_create(ip, ip->join_popup);
  if (!ip->join_userhost_tf) ip->join_userhost_tf = tez_conf_join_popup_join_userhost_tf_create(ip, ip->controls1);
  if (!ip->join_audio_format_message) ip->join_audio_format_message = tez_conf_join_popup_join_audio_format_message_create(ip, ip->controls1);
  if (!ip->join_video_format_message) ip->join_video_format_message = tez_conf_join_popup_join_video_format_message_create(ip, ip->controls1);
  if (!ip->join_audio_type_message) ip->join_audio_type_message = tez_conf_join_popup_join_audio_type_message_create(ip, ip->controls1);
  if (!ip->join_audio_type_tf) ip->join_audio_type_tf = tez_conf_join_popup_join_audio_type_tf_create(ip, ip->controls1);
  if (!ip->join_video_type_message) ip->join_video_type_message = tez_conf_join_popup_join_video_type_message_create(ip, ip->controls1);
  if (!ip->join_video_type_tf) ip->join_video_type_tf = tez_conf_join_popup_join_video_type_tf_create(ip, ip->controls1);
  if (!ip->join_audio_channels_message) ip->join_audio_channels_message = tez_conf_join_popup_join_audio_channels_message_create(ip, ip->controls1);
  if (!ip->join_audio_channels_tf) ip->join_audio_channels_tf = tez_conf_join_popup_join_audio_channels_tf_create(ip, ip->controls1);
  if (!ip->join_video_size_message) ip->join_video_size_message = tez_conf_join_popup_join_video_size_message_create(ip, ip->controls1);
  if (!ip->join_video_size_tf) ip->join_video_size_tf = tez_conf_join_popup_join_video_size_tf_create(ip, ip->controls1);
  if (!ip->join_audio_samples_message) ip->join_audio_samples_message = tez_conf_join_popup_join_audio_samples_message_create(ip, ip->controls1);
  if (!ip->join_audio_samples_tf) ip->join_audio_samples_tf = tez_conf_join_popup_join_audio_samples_tf_create(ip, ip->controls1);
  if (!ip->join_video_framerate_message) ip->join_video_framerate_message = tez_conf_join_popup_join_video_framerate_message_create(ip, ip->controls1);
  if (!ip->join_video_framerate_tf) ip->join_video_framerate_tf = tez_conf_join_popup_join_video_framerate_tf_create(ip, ip->controls1);
  if (!ip->join_yes_button) ip->join_yes_button = tez_conf_join_popup_join_yes_button_create(ip, ip->controls1);
  if (!ip->join_no_button) ip->join_no_button = tez_conf_join_popup_join_no_button_create(ip, ip->controls1);
  if (!ip->joing_accept_message) ip->joing_accept_message = tez_conf_join_popup_joing_accept_message_create(ip, ip->controls1);
  return ip;
}

// Shown by the call timer after fill_join_popup has set its fields, and taken down by it when the
// call times out.
Xv_opaque tez_conf_join_popup_join_popup_create(tez_conf_join_popup_objects* ip, Xv_opaque owner) {
  return popup_frame(Xv_opaque(ip), owner, "join_popup", "Being Called...", 381, 180, FALSE);
}

Xv_opaque tez_conf_join_popup_controls1_create(tez_conf_join_popup_objects* ip, Xv_opaque owner) {
  return plain_panel(Xv_opaque(ip), owner, "controls1");
}

// The caller as given in the offer, in the one field here with a label of its own. Read-only, so
// what the user answers to is what came in.
Xv_opaque tez_conf_join_popup_join_userhost_tf_create(tez_conf_join_popup_objects* ip, Xv_opaque owner) {
  return text_field(Xv_opaque(ip), owner, "join_userhost_tf", 30, 20, "User@Host", 30, 80, TRUE, "", nullptr);
}

// The heading of the left half. Audio keeps its names at x = 18 and its fields at x = 118; video
// is set 180 further right, at 198 and 298.
Xv_opaque tez_conf_join_popup_join_audio_format_message_create(tez_conf_join_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "join_audio_format_message", 55, 50, "Audio Format");
}

Xv_opaque tez_conf_join_popup_join_video_format_message_create(tez_conf_join_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "join_video_format_message", 236, 50, "Video Format");
}

Xv_opaque tez_conf_join_popup_join_audio_type_message_create(tez_conf_join_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "join_audio_type_message", 18, 70, "Type:");
}

// Shows 8 characters, enough for the short format names, and stores up to 80. All seven fields
// start out without text and are replaced as a group for each new call.
Xv_opaque tez_conf_join_popup_join_audio_type_tf_create(tez_conf_join_popup_objects* ip, Xv_opaque owner) {
  return text_field(Xv_opaque(ip), owner, "join_audio_type_tf", 118, 70, nullptr, 8, 80, TRUE, "", nullptr);
}

Xv_opaque tez_conf_join_popup_join_video_type_message_create(tez_conf_join_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "join_video_type_message", 198, 70, "Type:");
}

Xv_opaque tez_conf_join_popup_join_video_type_tf_create(tez_conf_join_popup_objects* ip, Xv_opaque owner) {
  return text_field(Xv_opaque(ip), owner, "join_video_type_tf", 298, 70, nullptr, 8, 80, TRUE, "", nullptr);
}

Xv_opaque tez_conf_join_popup_join_audio_channels_message_create(tez_conf_join_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "join_audio_channels_message", 18, 90, "Channels:");
}

// Receives the channels as text made by tez_offer_text, not as a number or an index.
Xv_opaque tez_conf_join_popup_join_audio_channels_tf_create(tez_conf_join_popup_objects* ip, Xv_opaque owner) {
  return text_field(Xv_opaque(ip), owner, "join_audio_channels_tf", 118, 90, nullptr, 8, 80, TRUE, "", nullptr);
}

Xv_opaque tez_conf_join_popup_join_video_size_message_create(tez_conf_join_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "join_video_size_message", 198, 90, "Size:");
}

// Stands level with the audio channels at y = 90, so each row pairs one audio property with one
// video property.
Xv_opaque tez_conf_join_popup_join_video_size_tf_create(tez_conf_join_popup_objects* ip, Xv_opaque owner) {
  return text_field(Xv_opaque(ip), owner, "join_video_size_tf", 298, 90, nullptr, 8, 80, TRUE, "", nullptr);
}

Xv_opaque tez_conf_join_popup_join_audio_samples_message_create(tez_conf_join_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "join_audio_samples_message", 18, 110, "Sample Rate:");
}

// The instance name speaks of samples and the message beside it of a sample rate; it is filled
// from audio_rate.
Xv_opaque tez_conf_join_popup_join_audio_samples_tf_create(tez_conf_join_popup_objects* ip, Xv_opaque owner) {
  return text_field(Xv_opaque(ip), owner, "join_audio_samples_tf", 118, 110, nullptr, 8, 80, TRUE, "", nullptr);
}

Xv_opaque tez_conf_join_popup_join_video_framerate_message_create(tez_conf_join_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "join_video_framerate_message", 198, 110, "Frame Rate:");
}

// Filled from video_fps. It is the last of the three rows, and the buttons follow 39 rows lower.
Xv_opaque tez_conf_join_popup_join_video_framerate_tf_create(tez_conf_join_popup_objects* ip, Xv_opaque owner) {
  return text_field(Xv_opaque(ip), owner, "join_video_framerate_tf", 298, 110, nullptr, 8, 80, TRUE, "", nullptr);
}

// Accepts through joing_accept_call. The spelling is the same in the message beside the buttons,
// and both have to match their declarations.
Xv_opaque tez_conf_join_popup_join_yes_button_create(tez_conf_join_popup_objects* ip, Xv_opaque owner) {
  return text_button(Xv_opaque(ip), owner, "join_yes_button", 233, 149, "Yes", joing_accept_call, TRUE);
}

// Refuses through join_deny_call. A call left unanswered takes another way: the call timer hides
// this window when the call times out.
Xv_opaque tez_conf_join_popup_join_no_button_create(tez_conf_join_popup_objects* ip, Xv_opaque owner) {
  return text_button(Xv_opaque(ip), owner, "join_no_button", 283, 149, "No", join_deny_call, TRUE);
}

// The question stands to the left of Yes and No and 3 rows lower than their y, so that its text is
// level with the labels inside the buttons.
Xv_opaque tez_conf_join_popup_joing_accept_message_create(tez_conf_join_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "joing_accept_message", 50, 152, "Do you accept this call?");
}

tez_conf_call_timeout_popup_objects* Tez_conf_call_timeout_popup = nullptr;

// The smallest window: one message and one button. react shows it when a call placed from here, or
// a loopback call, runs out of time.
tez_conf_call_timeout_popup_objects* tez_conf_call_timeout_popup_objects_initialize(tez_conf_call_timeout_popup_objects* ip, Xv_opaque owner) {
  if (!ip && !(ip = static_cast<tez_conf_call_timeout_popup_objects*>(calloc(1, sizeof(tez_conf_call_timeout_popup_objects))))) return nullptr;
  if (!ip->call_timeout_popup) ip->call_timeout_popup = tez_conf_call_timeout_popup_call_timeout_popup_create(ip, owner);
  if (!ip->call_timeout_controls) ip->call_timeout_controls = tez_conf_call_timeout_popup_call_timeout_controls_create(ip, ip->call_timeout_popup);
  if (!ip->call_timeout_message) ip->call_timeout_message = tez_conf_call_timeout_popup_call_timeout_message_create(ip, ip->call_timeout_controls);
  if (!ip->call_timeout_button) ip->call_timeout_button = tez_conf_call_timeout_popup_call_timeout_button_create(ip, ip->call_timeout_controls);
  return ip;
}

// The title is a single blank, so the window tells its purpose through the message alone.
Xv_opaque tez_conf_call_timeout_popup_call_timeout_popup_create(tez_conf_call_timeout_popup_objects* ip, Xv_opaque owner) {
  return popup_frame(Xv_opaque(ip), owner, "call_timeout_popup", " ", 168, 52, FALSE);
}

Xv_opaque tez_conf_call_timeout_popup_call_timeout_controls_create(tez_conf_call_timeout_popup_objects* ip, Xv_opaque owner) {
  return plain_panel(Xv_opaque(ip), owner, "call_timeout_controls");
}

Xv_opaque tez_conf_call_timeout_popup_call_timeout_message_create(tez_conf_call_timeout_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "call_timeout_message", 10, 6, "User Did Not Respond");
}

// The timer puts the window up but does not reset the main window's buttons in that case; what
// follows is left to this button's handler.
Xv_opaque tez_conf_call_timeout_popup_call_timeout_button_create(tez_conf_call_timeout_popup_objects* ip, Xv_opaque owner) {
  return text_button(Xv_opaque(ip), owner, "call_timeout_button", 66, 26, "OK", tez_conf_call_timeout_popup_call_timeout_button_notify_callback, TRUE);
}

tez_conf_jpeg_popup_objects* Tez_conf_jpeg_popup = nullptr;

// Like the CellB window with a quality slider added. Its panel is called controls2 in the record.
tez_conf_jpeg_popup_objects* tez_conf_jpeg_popup_objects_initialize(tez_conf_jpeg_popup_objects* ip, Xv_opaque owner) {
  if (!ip && !(ip = static_cast<tez_conf_jpeg_popup_objects*>(calloc(1, sizeof(tez_conf_jpeg_popup_objects))))) return nullptr;
  if (!ip->jpeg_popup) ip->jpeg_popup = tez_conf_jpeg_popup_jpeg_popup_create(ip, owner);
  if (!ip->controls2) ip->controls2 = tez_conf_jpeg_popup_controls2_create(ip, ip->jpeg_popup);
  if (!ip->jpeg_cif_setting) ip->jpeg_cif_setting = tez_conf_jpeg_popup_jpeg_cif_setting_create(ip, ip->controls2);
  if (!ip->jpeg_frame_rate_slider) ip->jpeg_frame_rate_slider = tez_conf_jpeg_popup_jpeg_frame_rate_slider_create(ip, ip->controls2);
  if (!ip->jpeg_framerate_message) ip->jpeg_framerate_message = tez_conf_jpeg_popup_jpeg_framerate_message_create(ip, ip->controls2);
  if (!ip->jpeg_quality_slider) ip->jpeg_quality_slider = tez_conf_jpeg_popup_jpeg_quality_slider_create(ip, ip->controls2);
  if (!ip->jpeg_quality_message) ip->jpeg_quality_message = tez_conf_jpeg_popup_jpeg_quality_message_create(ip, ip->controls2);
  if (!ip->jpeg_close_button) ip->jpeg_close_button = tez_conf_jpeg_popup_jpeg_close_button_create(ip, ip->controls2);
  return ip;
}

// With the 30 rows of the extra slider the window is 138 high, and Close moves down to y = 110.
Xv_opaque tez_conf_jpeg_popup_jpeg_popup_create(tez_conf_jpeg_popup_objects* ip, Xv_opaque owner) {
  return popup_frame(Xv_opaque(ip), owner, "jpeg_popup", "Jpeg Settings", 274, 138, FALSE);
}

Xv_opaque tez_conf_jpeg_popup_controls2_create(tez_conf_jpeg_popup_objects* ip, Xv_opaque owner) {
  return plain_panel(Xv_opaque(ip), owner, "controls2");
}

Xv_opaque tez_conf_jpeg_popup_jpeg_cif_setting_create(tez_conf_jpeg_popup_objects* ip, Xv_opaque owner) {
  static const char* const choices[] = {"CIF", "QCIF", nullptr};
  // The third of the size settings that the call timer releases when the far end hangs up; it
  // starts at QCIF like the others.
  return exclusive_choice(Xv_opaque(ip), owner, "jpeg_cif_setting", 10, 10, "Video Size:", choices, 1, jpeg_set_videosize);
}

Xv_opaque tez_conf_jpeg_popup_jpeg_frame_rate_slider_create(tez_conf_jpeg_popup_objects* ip, Xv_opaque owner) {
  // The same range and start value as for the other two codecs, kept in a slider of its own.
  return slider(Xv_opaque(ip), owner, "jpeg_frame_rate_slider", 10, 50, 1, 30, 10, kSettingsSlider, jpeg_set_framerate);
}

Xv_opaque tez_conf_jpeg_popup_jpeg_framerate_message_create(tez_conf_jpeg_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "jpeg_framerate_message", 190, 50, "Frame Rate");
}

Xv_opaque tez_conf_jpeg_popup_jpeg_quality_slider_create(tez_conf_jpeg_popup_objects* ip, Xv_opaque owner) {
  // From 1 to 80, starting at 50, so neither 0 nor anything above 80 can be asked for here.
  return slider(Xv_opaque(ip), owner, "jpeg_quality_slider", 10, 80, 1, 80, 50, kSettingsSlider, jpeg_set_quality);
}

Xv_opaque tez_conf_jpeg_popup_jpeg_quality_message_create(tez_conf_jpeg_popup_objects* ip, Xv_opaque owner) {
  return message(Xv_opaque(ip), owner, "jpeg_quality_message", 190, 80, "Quality");
}

// The last object of the last window. As elsewhere, the handler gets the button and can find this
// record through INSTANCE.
Xv_opaque tez_conf_jpeg_popup_jpeg_close_button_create(tez_conf_jpeg_popup_objects* ip, Xv_opaque owner) {
  return text_button(Xv_opaque(ip), owner, "jpeg_close_button", 110, 110, "Close", tez_conf_jpeg_popup_jpeg_close_button_notify_callback, TRUE);
}

// Frees the records, not the XView objects whose handles they hold. Those handles are lost here,
// so anything that still needs a window has to be done before, and the call timer, which reads
// these records, has to be stopped first.
void tez_conf_objects_free() {
  // The generic parameter lets one function serve the eleven record types. It is a reference to
  // the pointer, so the assignment reaches the global itself; a copy would leave the global
  // pointing at freed memory.
  auto release = [](auto*& record) {
    // free accepts a null pointer, so windows that were never made, and a second call of this
    // function, need no test.
    free(record);
    record = nullptr;
  };
  release(Tez_conf_main_window);
  release(Tez_conf_setup_popup);
  release(Tez_conf_audio_popup);
  release(Tez_conf_cellb_popup);
  release(Tez_conf_avpanel_popup);
  release(Tez_conf_address_popup);
  release(Tez_conf_h261_popup);
  release(Tez_conf_status_popup);
  release(Tez_conf_join_popup);
  release(Tez_conf_call_timeout_popup);
  release(Tez_conf_jpeg_popup);
}
