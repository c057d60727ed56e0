// A drag source of the test's own, on a connection of its own: it drags an
// item to a point of a top-level window over the XDND protocol (version 5)
// as X file managers do, offering the item under the types given, answers
// the target's request for the data and reports how the drop ended.
// Include after GoogleTest (Xlib's macros).
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace tez::test {

class XdndSource {
 public:
  enum Result { kAccepted = 1, kRefused = 0, kNotAware = -1, kNoAnswer = -2 };

  explicit XdndSource(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
    if (!dpy_) return;
    win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(dpy_, win_, PropertyChangeMask);
  }
  ~XdndSource() {
    if (!dpy_) return;
    XDestroyWindow(dpy_, win_);
    XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }

  // Drags `data` offered as `types` ("text/uri-list", "FILE_NAME", ...) to
  // the screen point (x, y) over top-level window `target` and drops it
  // there. `pump` runs between looks at the connection (the target's loop
  // when it lives in the caller's thread); every wait is bounded by
  // `seconds`. Whether the target wanted the drop at the point is kept in
  // accepted_at_position().
  Result drop(Window target, int x, int y, const std::vector<std::string>& types, const std::string& data,
              double seconds = 60.0, const std::function<void()>& pump = nullptr) {
    if (!dpy_) return kNoAnswer;
    served_ = accepted_ = false;
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    Atom aware = atom("XdndAware");
    Atom type;
    int format;
    unsigned long n = 0, after = 0;
    unsigned char* prop = nullptr;
    long version = 0;
    if (XGetWindowProperty(dpy_, target, aware, 0, 1, False, XA_ATOM, &type, &format, &n, &after, &prop) ==
            Success &&
        prop && n == 1)
      version = *reinterpret_cast<long*>(prop);
    if (prop) XFree(prop);
    if (version < 3) return kNotAware;
    if (version > 5) version = 5;
    types_.clear();
    for (const std::string& t : types) types_.push_back(atom(t.c_str()));
    data_ = data;
    XSetSelectionOwner(dpy_, atom("XdndSelection"), win_, CurrentTime);
    if (types_.size() > 3)
      XChangeProperty(dpy_, win_, atom("XdndTypeList"), XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(types_.data()), static_cast<int>(types_.size()));
    long enter[5] = {static_cast<long>(win_), (version << 24) | (types_.size() > 3 ? 1 : 0), 0, 0, 0};
    for (size_t i = 0; i < types_.size() && i < 3; ++i) enter[2 + i] = static_cast<long>(types_[i]);
    send(target, "XdndEnter", enter);
    long pos[5] = {static_cast<long>(win_), 0, (static_cast<long>(x) << 16) | (y & 0xFFFF), CurrentTime,
                   static_cast<long>(atom("XdndActionCopy"))};
    send(target, "XdndPosition", pos);
    XEvent ev;
    if (!waitFor(until, pump, [&](XEvent& e) {
          return e.type == ClientMessage && e.xclient.message_type == atom("XdndStatus");
        }, &ev))
      return kNoAnswer;
    accepted_ = (ev.xclient.data.l[1] & 1) != 0;
    if (!accepted_) {
      long leave[5] = {static_cast<long>(win_), 0, 0, 0, 0};
      send(target, "XdndLeave", leave);
      return kRefused;
    }
    long drop[5] = {static_cast<long>(win_), 0, CurrentTime, 0, 0};
    send(target, "XdndDrop", drop);
    if (!waitFor(until, pump, [&](XEvent& e) {
          return e.type == ClientMessage && e.xclient.message_type == atom("XdndFinished");
        }, &ev))
      return kNoAnswer;
    return (ev.xclient.data.l[1] & 1) ? kAccepted : kRefused;
  }

  bool accepted_at_position() const { return accepted_; }
  // The data was asked for (and given) during the last drop.
  bool served() const { return served_; }

 private:
  Atom atom(const char* n) { return XInternAtom(dpy_, n, False); }

  void send(Window to, const char* type, const long l[5]) {
    XEvent e;
    std::memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.display = dpy_;
    e.xclient.window = to;
    e.xclient.message_type = atom(type);
    e.xclient.format = 32;
    for (int i = 0; i < 5; ++i) e.xclient.data.l[i] = l[i];
    XSendEvent(dpy_, to, False, NoEventMask, &e);
    XFlush(dpy_);
  }

  // The target asks for the data: given when it asks for one of the types.
  void serve(const XSelectionRequestEvent& r) {
    XEvent reply;
    std::memset(&reply, 0, sizeof reply);
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = dpy_;
    reply.xselection.requestor = r.requestor;
    reply.xselection.selection = r.selection;
    reply.xselection.target = r.target;
    reply.xselection.time = r.time;
    reply.xselection.property = None;
    for (Atom t : types_)
      if (t == r.target && r.property != None) {
        XChangeProperty(dpy_, r.requestor, r.property, r.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(data_.data()), static_cast<int>(data_.size()));
        reply.xselection.property = r.property;
        served_ = true;
      }
    XSendEvent(dpy_, r.requestor, False, NoEventMask, &reply);
    XFlush(dpy_);
  }

  bool waitFor(std::chrono::steady_clock::time_point until, const std::function<void()>& pump,
               const std::function<bool(XEvent&)>& is, XEvent* out) {
    while (std::chrono::steady_clock::now() < until) {
      while (XPending(dpy_)) {
        XEvent e;
        XNextEvent(dpy_, &e);
        if (e.type == SelectionRequest) {
          serve(e.xselectionrequest);
          continue;
        }
        if (is(e)) {
          *out = e;
          return true;
        }
      }
      if (pump)
        pump();
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  Display* dpy_ = nullptr;
  Window win_ = 0;
  std::vector<Atom> types_;
  std::string data_;
  bool accepted_ = false;
  bool served_ = false;
};

}  // namespace tez::test
