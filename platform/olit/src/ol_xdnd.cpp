// Drops from other programs: the XDND protocol (version 5, sources of
// versions 3 to 5), as X file managers send files. Every shell window says
// it takes drops (XdndAware). While a drag passes over a shell, each
// position is answered with whether a drop site or drop target of the shell
// wants a drop there; a drop there asks the source for the dragged item,
// preferring "text/uri-list" (the first file: URI of the list becomes the
// file name) over "FILE_NAME" and "STRING", and hands it to the site's
// trigger procedure or the target's trigger callbacks, whose
// XtGetSelectionValue gets it as the name of the target they ask for. The
// source then learns that the drop is done.
#include "ol_internal.h"

#include <unistd.h>

#include <X11/Xatom.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

constexpr long kVersion = 5;

struct Atoms {
    Atom aware, enter, position, status, leave, drop, finished, selection, typeList, actionCopy, uriList, fileName,
        string, data;
};

// Xlib keeps the atoms of a connection; a table of our own would outlive
// the connection (a new one may get the same address on another server).
Atoms atoms(Display *d) {
    auto in = [d](const char *n) { return XInternAtom(d, n, False); };
    return Atoms{in("XdndAware"),    in("XdndEnter"),     in("XdndPosition"),   in("XdndStatus"),
                 in("XdndLeave"),    in("XdndDrop"),      in("XdndFinished"),   in("XdndSelection"),
                 in("XdndTypeList"), in("XdndActionCopy"), in("text/uri-list"), in("FILE_NAME"),
                 XA_STRING,          in("OLIT_DROP_DATA")};
}

// The drag in progress over one of our shells (one at a time).
struct Drag {
    Window source = 0;
    long version = 0;
    Widget shell = nullptr;
    Atom type = None;  // the type we ask for, None when nothing we take
    int x = 0, y = 0;  // last position, on the screen
    bool wanted = false;
    bool dropping = false;
    Time time = CurrentTime;
};
Drag g_drag;

void send(Display *d, Window to, Atom type, long l0, long l1, long l2, long l3, long l4) {
    XEvent e;
    memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.display = d;
    e.xclient.window = to;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    e.xclient.data.l[0] = l0;
    e.xclient.data.l[1] = l1;
    e.xclient.data.l[2] = l2;
    e.xclient.data.l[3] = l3;
    e.xclient.data.l[4] = l4;
    XSendEvent(d, to, False, NoEventMask, &e);
    XFlush(d);
}

// The best of the source's types for us.
Atom choose_type(Display *d, const std::vector<Atom> &offered) {
    const Atoms a = atoms(d);
    for (Atom want : {a.uriList, a.fileName, a.string})
        for (Atom t : offered)
            if (t == want) return want;
    return None;
}

std::vector<Atom> offered_types(Display *d, const XClientMessageEvent &m) {
    std::vector<Atom> types;
    if (m.data.l[1] & 1) {
        Atom type;
        int format;
        unsigned long n = 0, after = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(d, (Window)m.data.l[0], atoms(d).typeList, 0, 64, False, XA_ATOM, &type, &format, &n,
                               &after, &data) == Success &&
            data && format == 32) {
            const long *list = reinterpret_cast<const long *>(data);
            for (unsigned long i = 0; i < n; ++i) types.push_back((Atom)list[i]);
        }
        if (data) XFree(data);
    } else {
        for (int i = 2; i < 5; ++i)
            if (m.data.l[i]) types.push_back((Atom)m.data.l[i]);
    }
    return types;
}

int hex(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = tolower(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The file name of the first file: URI in a text/uri-list ("#" lines are
// comments, lines end in CR LF); false when the list names no local file.
bool first_file(const std::string &list, std::string *path) {
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find('\n', start);
        if (end == std::string::npos) end = list.size();
        std::string line = list.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        if (line.compare(0, 5, "file:") != 0) continue;
        std::string rest = line.substr(5);
        if (rest.compare(0, 2, "//") == 0) {
            // file://host/path: an empty host or localhost is this machine.
            const size_t slash = rest.find('/', 2);
            if (slash == std::string::npos) continue;
            const std::string host = rest.substr(2, slash - 2);
            if (!host.empty() && host != "localhost") {
                char me[256] = {0};
                if (gethostname(me, sizeof me - 1) != 0 || host != me) continue;
            }
            rest = rest.substr(slash);
        }
        std::string out;
        for (size_t i = 0; i < rest.size(); ++i) {
            if (rest[i] == '%' && i + 2 < rest.size() && hex(rest[i + 1]) >= 0 && hex(rest[i + 2]) >= 0) {
                out += (char)(hex(rest[i + 1]) * 16 + hex(rest[i + 2]));
                i += 2;
            } else {
                out += rest[i];
            }
        }
        // A name with a NUL in it names no file.
        if (out.empty() || out[0] != '/' || out.find('\0') != std::string::npos) continue;
        *path = out;
        return true;
    }
    return false;
}

void finish(Display *d, bool accepted) {
    if (g_drag.source && ol_live(g_drag.shell) && g_drag.shell->win)
        send(d, g_drag.source, atoms(d).finished, (long)g_drag.shell->win, accepted ? 1 : 0,
             accepted ? (long)atoms(d).actionCopy : 0, 0, 0);
    g_drag = Drag{};
}

void position(Display *d, Widget shell, const XClientMessageEvent &m) {
    if ((Window)m.data.l[0] != g_drag.source) return;
    g_drag.shell = shell;
    g_drag.x = (int)((unsigned long)m.data.l[2] >> 16);
    g_drag.y = (int)((unsigned long)m.data.l[2] & 0xFFFF);
    if (g_drag.version >= 1 && m.data.l[3]) g_drag.time = (Time)m.data.l[3];
    g_drag.wanted = g_drag.type != None && ol_drop_wanted(shell, g_drag.x, g_drag.y);
    // No rectangle of silence: every move is asked about again.
    send(d, g_drag.source, atoms(d).status, (long)shell->win, g_drag.wanted ? 3 : 2, 0, 0,
         g_drag.wanted ? (long)atoms(d).actionCopy : 0);
}

void dropped(Display *d, Widget shell, const XClientMessageEvent &m) {
    if ((Window)m.data.l[0] != g_drag.source) return;
    g_drag.shell = shell;
    if (m.data.l[2]) g_drag.time = (Time)m.data.l[2];
    if (!g_drag.wanted || !ol_drop_wanted(shell, g_drag.x, g_drag.y)) {
        finish(d, false);
        return;
    }
    g_drag.dropping = true;
    XDeleteProperty(d, shell->win, atoms(d).data);
    XConvertSelection(d, atoms(d).selection, g_drag.type, atoms(d).data, shell->win, g_drag.time);
    XFlush(d);
}

// The source's answer to the request of the drop.
void delivered(Display *d, Widget shell, const XSelectionEvent &sel) {
    if (!g_drag.dropping || shell != g_drag.shell || sel.selection != atoms(d).selection) return;
    g_drag.dropping = false;
    std::string value;
    bool have = false;
    if (sel.property != None) {
        Atom type;
        int format;
        unsigned long n = 0, after = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(d, shell->win, sel.property, 0, 1 << 16, True, AnyPropertyType, &type, &format, &n,
                               &after, &data) == Success &&
            data && format == 8 && type != XInternAtom(d, "INCR", False)) {
            value.assign(reinterpret_cast<const char *>(data), n);
            have = true;
        }
        if (data) XFree(data);
    }
    std::string name;
    bool ok = false;
    if (have && g_drag.type == atoms(d).uriList) {
        ok = first_file(value, &name);
    } else if (have) {
        while (!value.empty() && (value.back() == '\0' || value.back() == '\n' || value.back() == '\r')) value.pop_back();
        name = value;
        ok = !name.empty();
    }
    const Time t = g_drag.time;
    const int x = g_drag.x, y = g_drag.y;
    const bool took = ol_drop_deliver(shell, x, y, ok ? &name : nullptr, atoms(d).selection, t);
    finish(d, took && ok);
}

}  // namespace

void olx_xdnd_aware(Display *d, Window w) {
    const long version = kVersion;
    XChangeProperty(d, w, atoms(d).aware, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char *>(&version),
                    1);
}

bool olx_xdnd_event(Widget shell, XEvent *ev) {
    Display *d = ev->xany.display;
    if (!d || !shell || !ol_shell(shell)) return false;
    const Atoms a = atoms(d);
    if (ev->type == SelectionNotify) {
        delivered(d, shell, ev->xselection);
        return true;
    }
    if (ev->type != ClientMessage || ev->xclient.format != 32) return false;
    const XClientMessageEvent &m = ev->xclient;
    if (m.message_type == a.enter) {
        g_drag = Drag{};
        g_drag.source = (Window)m.data.l[0];
        g_drag.version = (unsigned long)m.data.l[1] >> 24;
        g_drag.shell = shell;
        g_drag.type = g_drag.version >= 3 ? choose_type(d, offered_types(d, m)) : None;
    } else if (m.message_type == a.position) {
        position(d, shell, m);
    } else if (m.message_type == a.leave) {
        if ((Window)m.data.l[0] == g_drag.source) g_drag = Drag{};
    } else if (m.message_type == a.drop) {
        dropped(d, shell, m);
    } else {
        return false;
    }
    return true;
}

bool olx_point_in(Widget w, int rx, int ry, int *x, int *y) {
    Display *d = w && w->app ? w->app->dpy : nullptr;
    if (!d || !w->win) return false;
    Window child;
    if (!XTranslateCoordinates(d, DefaultRootWindow(d), w->win, rx, ry, x, y, &child)) return false;
    return *x >= 0 && *y >= 0 && *x < std::max(1L, ol_int(w, "width")) && *y < std::max(1L, ol_int(w, "height"));
}
