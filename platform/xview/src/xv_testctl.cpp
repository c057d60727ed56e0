// Test control of a running program: with TEZ_XV_TEST_SOCKET set to a path,
// the toolkit listens there (a Unix stream socket) and a test in another
// process acts on the program's objects by name, as the in-process test
// calls of <xview/xv_test.h> do. One command a line, one answer a line
// ("ok ..." or "err ..."); "dump" answers with the object tree and "end".
//
//   fire NAME VALUE      press a button, move a slider, set a choice
//   text NAME TEXT       type TEXT into a text field and press return
//   list NAME ROW ON     select (1) or deselect (0) a list row
//   menu NAME ITEM       choose ITEM from the menu NAME (or from the menu of
//                        the menu button NAME)
//   close NAME           the window manager's close on a frame
//   get NAME WHAT        WHAT: value, text, show (1 when it and all up to
//                        its frame are shown), inactive, closed, footer,
//                        label, rows (the list rows, separated by '|'),
//                        rect ("x y width height": an item in its frame's
//                        window, a frame on the screen)
//   dump
//
// NAME is an object's instance name (XV_INSTANCE_NAME) or, failing that, its
// label, message text or menu string. Commands run on the GUI thread between
// events, like every callback.
#include <errno.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "xv_internal.h"

#include <X11/Xlib.h>
#include <xview/panel.h>
#include <xview/xv_test.h>

namespace xv {

std::vector<Obj *> all_objects();

namespace {

int listen_fd = -1;
std::map<int, std::string> pending;  // connection -> unread bytes

Obj *find_named(const std::string &name) {
    std::vector<Obj *> objs = all_objects();
    for (Obj *o : objs)
        if (o->instance_name == name) return o;
    for (Obj *o : objs)
        if (o->label == name || o->title == name) return o;
    return nullptr;
}

std::string value_of(Obj *o, const std::string &what) {
    if (what == "value") return is_text(o->kind) ? o->text : std::to_string(o->value);
    if (what == "text") return o->text;
    if (what == "show") {
        // Shown: the object and everything up to its frame, the frame too.
        for (const Obj *p = o; p; p = p->owner) {
            if (!p->show) return "0";
            if (is_frame(p->kind)) break;
        }
        return "1";
    }
    if (what == "inactive") return o->inactive ? "1" : "0";
    if (what == "closed") return o->closed ? "1" : "0";
    if (what == "footer") return o->left_footer;
    if (what == "label") return o->label;
    if (what == "rect") {
        // Place and size in its frame's window; a frame: on the screen.
        int x = 0, y = 0, w = 0, h = 0;
        xv_test_window_rect(o->id, &x, &y, &w, &h);
        if (is_frame(o->kind)) {
            Obj *f = o;
            if (void *d = x_display())
                if (f->xwin) {
                    Window child;
                    XTranslateCoordinates(static_cast<Display *>(d), (Window)f->xwin,
                                          DefaultRootWindow(static_cast<Display *>(d)), 0, 0, &x, &y, &child);
                }
        }
        return std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " + std::to_string(h);
    }
    if (what == "rows") {
        std::string r;
        for (size_t i = 0; i < o->rows.size(); i++) r += (i ? "|" : "") + o->rows[i].s;
        return r;
    }
    return "?";
}

std::string run_command(const std::string &line) {
    std::istringstream in(line);
    std::string cmd, name;
    in >> cmd;
    if (cmd == "dump") {
        char *d = xv_test_dump(XV_NULL);
        std::string out = d ? d : "";
        free(d);
        if (!out.empty() && out.back() != '\n') out += '\n';
        return out + "end";
    }
    in >> name;
    Obj *o = find_named(name);
    if (!o) return "err no object " + name;
    std::string rest;
    std::getline(in, rest);
    if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
    if (cmd == "fire") return "ok " + std::to_string(xv_test_fire(o->id, atoi(rest.c_str())));
    if (cmd == "text") return "ok " + std::to_string(xv_test_fire_text(o->id, rest.c_str(), nullptr));
    if (cmd == "list") {
        int row = 0, on = 0;
        std::istringstream a(rest);
        a >> row >> on;
        return "ok " + std::to_string(xv_test_fire_list(o->id, row, on));
    }
    if (cmd == "menu") {
        Xv_opaque menu = o->item_menu ? o->item_menu : o->id;
        return "ok " + std::to_string(xv_test_fire_menu(menu, rest.c_str()));
    }
    if (cmd == "close") return "ok " + std::to_string(xv_test_close_frame(o->id));
    if (cmd == "get") return "ok " + value_of(o, rest);
    return "err unknown command " + cmd;
}

Notify_value on_connection(Notify_client, int fd) {
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) {
        notify_set_input_func(Notify_client(fd + 1), NOTIFY_FUNC_NULL, fd);
        pending.erase(fd);
        close(fd);
        return NOTIFY_DONE;
    }
    std::string &p = pending[fd];
    p.append(buf, size_t(n));
    size_t nl;
    while ((nl = p.find('\n')) != std::string::npos) {
        std::string line = p.substr(0, nl);
        p.erase(0, nl + 1);
        std::string answer = run_command(line) + "\n";
        const char *s = answer.data();
        size_t left = answer.size();
        while (left > 0) {
            ssize_t w = write(fd, s, left);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            s += w;
            left -= size_t(w);
        }
        x_flush();
    }
    return NOTIFY_DONE;
}

Notify_value on_listen(Notify_client, int fd) {
    int c = accept(fd, nullptr, nullptr);
    if (c >= 0) notify_set_input_func(Notify_client(c + 1), Notify_func(on_connection), c);
    return NOTIFY_DONE;
}

}  // namespace

void testctl_start() {
    const char *path = getenv("TEZ_XV_TEST_SOCKET");
    if (!path || !*path || listen_fd >= 0) return;
    sockaddr_un a;
    memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    if (strlen(path) >= sizeof a.sun_path) {
        fprintf(stderr, "xview: TEZ_XV_TEST_SOCKET path too long\n");
        return;
    }
    strcpy(a.sun_path, path);
    unlink(path);
    listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd < 0 || bind(listen_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        listen(listen_fd, 4) != 0) {
        perror("xview: TEZ_XV_TEST_SOCKET");
        if (listen_fd >= 0) close(listen_fd);
        listen_fd = -1;
        return;
    }
    notify_set_input_func(Notify_client(&listen_fd), Notify_func(on_listen), listen_fd);
}

void testctl_reset() {
    if (listen_fd >= 0) close(listen_fd);
    listen_fd = -1;
    for (auto &p : pending) close(p.first);
    pending.clear();
}

}  // namespace xv
