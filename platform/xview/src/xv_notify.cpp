// Callbacks, the notifier and its loop, initialisation, notices and the
// test-facing calls.
#include "xv_internal.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

namespace xv {

namespace {

// Number of CallbackScope objects now alive. It exceeds 1 when a callback fires another one, for
// example through xv_test_fire.
int callback_depth = 0;
// Running total that is not reset between loops; run_loop subtracts its starting value to report
// only its own share.
int callbacks_run = 0;
// Cleared each time run_loop starts, so a stop asked for before the loop begins has no effect on
// it.
bool stop_requested = false;
// INT_MIN stands for "no preset answer", so that one value cannot itself be preset.
int notice_answer = INT_MIN;

// The monotonic clock does not jump when the wall clock is set, so timer expiries and loop
// deadlines held as these seconds stay comparable.
double now_s() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Builds a synthetic event for calls that have no real one. Fields not set here are zero, and a
// null object gives window 0.
Event make_event(int id, Obj *o) {
    Event e;
    memset(&e, 0, sizeof e);
    e.ie_code = id;
    e.action = id == MS_LEFT ? ACTION_SELECT : 0;
    e.ie_win = o ? o->id : 0;
    return e;
}

// Must surround each call into application code. A callback may ask for the destruction of the
// very object whose handler is running; the queued destroys run when the outermost scope closes.
// With one callback nested in another, depth goes 2, 1, 0 and only the last step runs them.
struct CallbackScope {
    CallbackScope() { callback_depth++; }
    ~CallbackScope() {
        callbacks_run++;
        if (--callback_depth == 0) run_pending_destroys();
    }
};

// One armed timer. next is a time on the now_s() clock, and an interval of 0 means it fires once
// and is dropped. A client has at most one entry, because notify_set_itimer_func removes the old
// one first.
struct Timer {
    Notify_client client;
    Notify_func func;
    int which;
    double next, interval;
};
std::vector<Timer> timers;

// One watched descriptor. Client, fd and direction together identify an entry, so the same client
// can watch one descriptor for both input and output.
struct FdHandler {
    Notify_client client;
    Notify_func func;
    int fd;
    bool output;
};
std::vector<FdHandler> fd_handlers;

struct SigHandler {
    Notify_client client;
    Notify_func func;
    int sig;
    Notify_signal_mode mode;
};
std::vector<SigHandler> sig_handlers;
// Self-pipe: on_signal writes a byte to end 1 and poll watches end 0, so a signal wakes the loop.
// Both ends are -1 while no pipe is open.
int sig_pipe[2] = {-1, -1};
// Indexed by signal number, 1 to 64; slot 0 is unused. These are flags, not counts, so several
// arrivals of one signal before delivery lead to a single round of handler calls.
volatile sig_atomic_t sig_pending[65];

// Runs in real signal context, so it only sets a flag and writes a byte; the application's
// handlers are called later by deliver_signals. The flag is set before the write, so a loop woken
// by the byte finds it. errno is restored because the interrupted code may be about to read it.
void on_signal(int sig) {
    if (sig > 0 && sig < 65) sig_pending[sig] = 1;
    if (sig_pipe[1] >= 0) {
        int saved = errno;
        char c = 1;
        ssize_t r = write(sig_pipe[1], &c, 1);
        (void)r;
        errno = saved;
    }
}

// Can be called repeatedly; an open pipe is kept. If pipe() fails, both ends go back to -1 and
// signals are still flagged for the loop's next pass, just without the wake-up byte.
void ensure_sig_pipe() {
    if (sig_pipe[0] >= 0) return;
    if (pipe(sig_pipe) != 0) { sig_pipe[0] = sig_pipe[1] = -1; return; }
    for (int fd : sig_pipe) {
        // Non-blocking on both ends: the drain in deliver_signals stops when the pipe is empty
        // instead of hanging, and on_signal cannot block on a full pipe.
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        // Keeps the pipe from leaking into programs started with exec.
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
}

// Empties the pipe first and looks at the flags afterwards. A signal that lands after the drain
// leaves its byte behind, so the next poll returns at once and nothing waits for an unrelated
// event.
void deliver_signals() {
    if (sig_pipe[0] >= 0) {
        char buf[64];
        while (read(sig_pipe[0], buf, sizeof buf) > 0) {
        }
    }
    for (int s = 1; s < 65; s++) {
        if (!sig_pending[s]) continue;
        // Cleared before the handlers run, so the same signal arriving during a handler is kept
        // for the next pass.
        sig_pending[s] = 0;
        // Iterates over a copy because a handler may add or remove entries in sig_handlers.
        std::vector<SigHandler> hs = sig_handlers;
        for (auto &h : hs)
            if (h.sig == s) {
                CallbackScope cs;
                ((Notify_value(*)(Notify_client, int, Notify_signal_mode))h.func)(h.client, s, h.mode);
            }
    }
}

// Fires due timers, earliest first, and returns how many ran. The time is read once: a timer that
// falls due while callbacks run waits for the next pass, so slow callbacks cannot hold the loop
// here for ever.
int run_timers() {
    int n = 0;
    double t = now_s();
    for (;;) {
        auto it = std::min_element(timers.begin(), timers.end(), [](const Timer &a, const Timer &b) { return a.next < b.next; });
        if (it == timers.end() || it->next > t) break;
        // The entry is copied, then rescheduled or erased, before the call. The callback may
        // therefore replace or cancel its own timer, which can move or remove what the iterator
        // points to.
        Timer tm = *it;
        if (tm.interval > 0) {
            // Missed expiries are not made up; the next one is a whole interval on.
            it->next += tm.interval;
            // With interval 2 and next 10: at t = 11 the next expiry is 12, which keeps the
            // rhythm; at t = 15 the sum 12 is already past, so it becomes 17.
            if (it->next <= t) it->next = t + tm.interval;
        } else {
            timers.erase(it);
        }
        CallbackScope cs;
        ((Notify_value(*)(Notify_client, int))tm.func)(tm.client, tm.which);
        n++;
        if (stop_requested) break;
    }
    return n;
}

}  // namespace

// Adds to the total reported by run_loop without opening a CallbackScope, so it does not trigger
// pending destroys.
void note_callback() { callbacks_run++; }

// Casts the stored procedure to the signature that belongs to the object's kind; a new kind with a
// notify procedure needs its own case here. value is passed on only for sliders, choices and
// toggles. Without a procedure it returns before the scope opens, so nothing is counted.
static int call_notify(Obj *o, long value, Event *ev, int *setting) {
    Func f = o->notify;
    if (!f) return XV_TEST_NO_PROC;
    Xv_opaque id = o->id;
    CallbackScope cs;
    switch (o->kind) {
    case K_BUTTON:
    case K_ABBREV_MENU_BUTTON:
    case K_MESSAGE:
        ((void (*)(Panel_item, Event *))f)(id, ev);
        break;
    case K_SLIDER:
    case K_CHOICE:
    case K_CHOICE_STACK:
        ((void (*)(Panel_item, int, Event *))f)(id, (int)value, ev);
        break;
    case K_TOGGLE:
    case K_CHECK_BOX:
        ((void (*)(Panel_item, unsigned int, Event *))f)(id, (unsigned int)value, ev);
        break;
    case K_TEXT:
    case K_NUMERIC: {
        // Text and numeric procedures return a Panel_setting, which is handed back only if the
        // caller supplied somewhere to put it.
        Panel_setting s = ((Panel_setting(*)(Panel_item, Event *))f)(id, ev);
        if (setting) *setting = s;
        break;
    }
    default:
        return XV_TEST_NO_PROC;
    }
    return XV_TEST_FIRED;
}

// Checks the value, stores it, marks the object, and only then notifies, so a callback that reads
// the item back sees the new value. Sliders and numeric fields pull the value into range, while
// choices and toggles refuse a bad one and stay unchanged. A result of XV_TEST_NO_PROC still means
// the value was stored.
int fire_item(Obj *o, long value, Event *ev, bool from_user) {
    (void)from_user;
    Event local = make_event(MS_LEFT, o);
    if (!ev) ev = &local;
    switch (o->kind) {
    case K_BUTTON:
    case K_ABBREV_MENU_BUTTON:
    case K_MESSAGE:
        break;
    case K_SLIDER:
    case K_NUMERIC:
        if (value < o->min) value = o->min;
        if (value > o->max) value = o->max;
        o->value = value;
        o->edit.clear();
        break;
    case K_CHOICE:
    case K_CHOICE_STACK:
        // The value is an index. An item with no choices counts as having one, so only 0 is
        // accepted there.
        if (value < 0 || value >= (long)std::max<size_t>(o->choices.size(), 1)) return XV_TEST_REFUSED;
        o->value = value;
        break;
    case K_TOGGLE:
    case K_CHECK_BOX: {
        size_t n = std::max<size_t>(o->choices.size(), 1);
        // The value is a bit mask with one bit per choice. With 3 choices the allowed bits are (1
        // << 3) - 1 = 7: 5 selects the first and third, 8 is refused. From 32 choices up, only the
        // sign is checked.
        if (value < 0 || (n < 32 && (value & ~((1L << n) - 1)))) return XV_TEST_REFUSED;
        // A choose-one toggle accepts at most one set bit: 4 passes, 6 has two bits and is
        // refused, and 0 (nothing chosen) passes.
        if (o->choose_one && o->kind == K_TOGGLE && __builtin_popcountl(value) > 1) return XV_TEST_REFUSED;
        o->value = value;
        break;
    }
    default:
        return XV_TEST_REFUSED;
    }
    x_mark(o);
    // Numeric fields report a Return key instead of a mouse button when the caller gave no event,
    // which shows as ev still pointing at local.
    if (o->kind == K_NUMERIC) {
        Event key = make_event('\r', o);
        return call_notify(o, value, ev == &local ? &key : ev, nullptr);
    }
    return call_notify(o, value, ev, nullptr);
}

// Replaces the whole text, then notifies as if Return had been pressed. The procedure's verdict
// comes back through setting, which stays untouched if no procedure is set.
int fire_text(Obj *o, const std::string &text, Event *ev, int *setting) {
    if (o->kind != K_TEXT) return XV_TEST_REFUSED;
    if (o->read_only) return XV_TEST_REFUSED;
    o->text = text;
    // The limit counts bytes and applies only when positive: with stored_len 4, "hello" is kept as
    // "hell".
    if (o->stored_len > 0 && (int)o->text.size() > o->stored_len) o->text.resize(o->stored_len);
    x_mark(o);
    Event local = make_event('\r', o);
    return call_notify(o, 0, ev ? ev : &local, setting);
}

// Selects or deselects one row and notifies. The new selection stands even when there is no
// procedure and XV_TEST_NO_PROC is returned.
int fire_list(Obj *o, int row, bool on, Event *ev) {
    if (o->kind != K_LIST || row < 0 || (size_t)row >= o->rows.size()) return XV_TEST_REFUSED;
    // A choose-one list must keep a selected row unless choose_none allows an empty selection.
    if (!on && o->choose_one && !o->choose_none) return XV_TEST_REFUSED;
    // The previously selected row is cleared silently: the callback hears only about the new row,
    // with no separate deselect call.
    if (on && o->choose_one)
        for (auto &r : o->rows) {
            r.selected = false;
        }
    o->rows[row].selected = on;
    x_mark(o);
    if (!o->notify) return XV_TEST_NO_PROC;
    Event local = make_event(MS_LEFT, o);
    // Copies are taken before the call because the callback may change or delete the rows. The
    // string pointer it receives is into this copy and is valid only until it returns.
    std::string s = o->rows[row].s;
    Xv_opaque data = o->rows[row].data;
    Xv_opaque id = o->id;
    CallbackScope cs;
    ((int (*)(Panel_item, char *, Xv_opaque, Panel_list_op, Event *, int))o->notify)(
        id, (char *)s.c_str(), data, on ? PANEL_LIST_OP_SELECT : PANEL_LIST_OP_DESELECT, ev ? ev : &local, row);
    return XV_TEST_FIRED;
}

// Calls the procedures in a fixed order: the menu's and the item's generate procedures with
// MENU_NOTIFY, then the notify procedure, then both generate procedures with MENU_NOTIFY_DONE,
// item first. Any of them may destroy the menu or the item, so the pointers are looked up again
// from the saved ids before further use. The whole sequence counts as one callback.
int fire_menu_item(Obj *menu, Obj *item) {
    if (item->inactive) return XV_TEST_REFUSED;
    Xv_opaque mid = menu->id, iid = item->id;
    int fired = XV_TEST_NO_PROC;
    CallbackScope cs;
    if (menu->gen_proc) {
        ((Menu(*)(Menu, Menu_generate))menu->gen_proc)(mid, MENU_NOTIFY);
        if (!(menu = lookup(mid)) || !(item = lookup(iid))) return XV_TEST_FIRED;
    }
    if (item->gen_proc) {
        ((Menu_item(*)(Menu_item, Menu_generate))item->gen_proc)(iid, MENU_NOTIFY);
        fired = XV_TEST_FIRED;
        if (!(menu = lookup(mid)) || !(item = lookup(iid))) return fired;
    }
    // The item's own procedure takes precedence; the menu's is only a fallback, so they are not
    // both called.
    if (item->notify) {
        ((void (*)(Menu, Menu_item))item->notify)(mid, iid);
        fired = XV_TEST_FIRED;
    } else if (menu->notify) {
        ((void (*)(Menu, Menu_item))menu->notify)(mid, iid);
        fired = XV_TEST_FIRED;
    }
    if ((item = lookup(iid)) && item->gen_proc) {
        ((Menu_item(*)(Menu_item, Menu_generate))item->gen_proc)(iid, MENU_NOTIFY_DONE);
        fired = XV_TEST_FIRED;
    }
    if ((menu = lookup(mid)) && menu->gen_proc) {
        ((Menu(*)(Menu, Menu_generate))menu->gen_proc)(mid, MENU_NOTIFY_DONE);
        fired = XV_TEST_FIRED;
    }
    return fired;
}

// Settles the answer in steps: the preset answer if there is one, else the value of the first
// button, else NOTICE_YES for a notice without buttons. With a display, the result of x_notice
// replaces it unless that is INT_MIN. The answer is also stored through status when the notice has
// one.
int notice_run(Obj *n) {
    int answer;
    if (notice_answer != INT_MIN) answer = notice_answer;
    else answer = n->buttons.empty() ? NOTICE_YES : n->buttons.front().second;
    if (x_active()) {
        int r = x_notice(n);
        if (r != INT_MIN) answer = r;
    }
    if (n->status) *n->status = answer;
    return answer;
}

// The one event loop behind xv_main_loop, notify_start and the test calls. It ends when the given
// frame no longer exists, a stop is requested, the time is up or poll fails. A frame of 0 watches
// no frame and a negative ms_limit sets no time limit. Returns the number of callbacks run
// meanwhile.
int run_loop(Xv_opaque frame, int ms_limit) {
    stop_requested = false;
    int before = callbacks_run;
    double deadline = ms_limit >= 0 ? now_s() + ms_limit / 1000.0 : 0;
    ensure_sig_pipe();
    for (;;) {
        if (frame && !lookup(frame)) break;
        if (stop_requested) break;
        double t = now_s();
        if (ms_limit >= 0 && t >= deadline) break;
        run_timers();
        // Catches destroys queued outside any callback, which no CallbackScope would run.
        run_pending_destroys();
        deliver_signals();
        if (x_active()) callbacks_run += x_dispatch();
        // Checked again before sleeping: a callback just run may have stopped the loop or
        // destroyed the frame, and poll could otherwise wait indefinitely.
        if (stop_requested || (frame && !lookup(frame))) break;
        x_flush();

        // The earliest of the timer expiries and the deadline. It stays at -1 when there is
        // neither, and poll then waits until a descriptor or a signal wakes it.
        double wake = -1;
        for (auto &tm : timers) if (wake < 0 || tm.next < wake) wake = tm.next;
        if (ms_limit >= 0 && (wake < 0 || deadline < wake)) wake = deadline;
        int timeout = -1;
        if (wake >= 0) {
            double d = (wake - now_s()) * 1000.0;
            // Rounds up to whole milliseconds: 0.2 ms left becomes 1, not 0. Rounding down would
            // make the loop spin through zero timeouts until the timer is due.
            timeout = d <= 0 ? 0 : (int)(d + 0.999);
        }
        // The order matters: signal pipe, display connection, then the handlers in the order of
        // hs. The results are matched by position further down, so hs must be the same copy used
        // to fill the array.
        std::vector<struct pollfd> pfds;
        if (sig_pipe[0] >= 0) pfds.push_back({sig_pipe[0], POLLIN, 0});
        int xfd = x_fd();
        if (xfd >= 0) pfds.push_back({xfd, POLLIN, 0});
        std::vector<FdHandler> hs = fd_handlers;
        for (auto &h : hs) pfds.push_back({h.fd, (short)(h.output ? POLLOUT : POLLIN), 0});
        int r = poll(pfds.data(), pfds.size(), timeout);
        // EINTR is normal, since a signal interrupts poll; the loop goes round and deliver_signals
        // handles it.
        if (r < 0 && errno != EINTR) {
            perror("xview: poll");
            break;
        }
        if (r <= 0) continue;
        // Number of entries ahead of the handlers. With both the pipe and the display open it is
        // 2, so handler 0 is found at pfds[2].
        size_t base = (sig_pipe[0] >= 0 ? 1 : 0) + (xfd >= 0 ? 1 : 0);
        for (size_t i = 0; i < hs.size(); i++) {
            // Any reported condition calls the handler, including hang-up and error, which poll
            // reports without being asked; the handler learns of them from its own read or write.
            short re = pfds[base + i].revents;
            if (!re) continue;
            // The handler may have been removed by an earlier one.
            bool still = false;
            for (auto &h : fd_handlers)
                if (h.fd == hs[i].fd && h.output == hs[i].output && h.func == hs[i].func) still = true;
            if (!still) continue;
            // A closed descriptor would make poll return immediately on each pass, so its entries
            // for this direction are dropped, whichever client set them.
            if (re & POLLNVAL) {
                fprintf(stderr, "xview: descriptor %d is not open; its handler is removed\n", hs[i].fd);
                fd_handlers.erase(std::remove_if(fd_handlers.begin(), fd_handlers.end(),
                                                 [&](const FdHandler &h) { return h.fd == hs[i].fd && h.output == hs[i].output; }),
                                  fd_handlers.end());
                continue;
            }
            CallbackScope cs;
            ((Notify_value(*)(Notify_client, int))hs[i].func)(hs[i].client, hs[i].fd);
        }
    }
    run_pending_destroys();
    x_flush();
    return callbacks_run - before;
}

// Returns the notifier to its starting state. The signal list is walked before it is cleared, as
// it is the only record of which signals need their default action back. The self-pipe stays open
// for reuse.
void notifier_reset() {
    timers.clear();
    fd_handlers.clear();
    for (auto &h : sig_handlers) signal(h.sig, SIG_DFL);
    sig_handlers.clear();
    stop_requested = false;
    notice_answer = INT_MIN;
}

}  // namespace xv

using namespace xv;

namespace {

// Reports a bad option and ends the program with status 1. fmt must contain exactly two %s;
// callers with only one thing to say end the format with %s and pass "" for it.
[[noreturn]] void init_fail(const char *fmt, const char *a, const char *b) {
    fputs("xv_init: ", stderr);
    fprintf(stderr, fmt, a, b);
    fputc('\n', stderr);
    exit(1);
}

// Accepts only a complete decimal number that fits an int. Empty text, trailing characters as in
// "12px", and overflow all end the program through init_fail, which names the option.
int parse_int(const char *s, const char *opt) {
    char *end = nullptr;
    errno = 0;
    long v = strtol(s, &end, 10);
    if (!*s || *end || errno || v < INT_MIN || v > INT_MAX) init_fail("bad value \"%s\" for %s", s, opt);
    return (int)v;
}

// WxH+X+Y, each part optional, X and Y may be negative offsets.
void parse_geometry(const char *g, InitSettings &st) {
    // For "80x24-10+5" this stores gw 80, gh 24, gx -10 and gy 5. Size and position are flagged
    // separately, so a string giving just one leaves the other settings alone; an empty string
    // sets nothing.
    const char *p = g;
    if (*p == '=') p++;
    // Reads one unsigned number and moves p past it. Giving up above 100000 also keeps v from
    // overflowing on a long run of digits.
    auto num = [&](int *out) -> bool {
        if (*p < '0' || *p > '9') return false;
        long v = 0;
        while (*p >= '0' && *p <= '9') {
            v = v * 10 + (*p++ - '0');
            if (v > 100000) return false;
        }
        *out = (int)v;
        return true;
    };
    int w, h, x, y;
    if (*p >= '0' && *p <= '9') {
        if (!num(&w) || *p++ != 'x' || !num(&h)) init_fail("bad geometry \"%s\"%s", g, "");
        if (w <= 0 || h <= 0) init_fail("bad geometry \"%s\"%s", g, "");
        st.geometry_size = true;
        st.gw = w;
        st.gh = h;
    }
    // The signs are consumed here because num takes digits only. Once an X offset appears, a
    // signed Y offset must follow.
    if (*p == '+' || *p == '-') {
        int sx = *p++ == '-' ? -1 : 1;
        if (!num(&x) || (*p != '+' && *p != '-')) init_fail("bad geometry \"%s\"%s", g, "");
        int sy = *p++ == '-' ? -1 : 1;
        if (!num(&y)) init_fail("bad geometry \"%s\"%s", g, "");
        st.geometry_pos = true;
        st.gx = sx * x;
        st.gy = sy * y;
    }
    // Anything left over means the string did not fit the pattern.
    if (*p) init_fail("bad geometry \"%s\"%s", g, "");
}

// One option with its alternative spellings. names ends with a null pointer, nargs is how many
// arguments follow the option, and what selects the case in take_options.
struct Opt {
    const char *names[4];
    int nargs;
    int what;
};
enum { O_DISPLAY, O_GEOMETRY, O_POS, O_SIZE, O_LABEL, O_ICON_LABEL, O_ICONIC, O_NOT_ICONIC, O_FONT, O_FG_NAME, O_BG_NAME, O_FG_RGB, O_BG_RGB, O_NAME, O_XRM };
const Opt options[] = {
    {{"-display", "-Wr", nullptr}, 1, O_DISPLAY},
    {{"-geometry", "-Wg", nullptr}, 1, O_GEOMETRY},
    {{"-Wp", "-position", nullptr}, 2, O_POS},
    {{"-Ws", "-size", nullptr}, 2, O_SIZE},
    {{"-Wl", "-label", "-title", nullptr}, 1, O_LABEL},
    {{"-WL", "-icon_label", nullptr}, 1, O_ICON_LABEL},
    {{"-Wi", "-iconic", nullptr}, 0, O_ICONIC},
    {{"+Wi", "+iconic", nullptr}, 0, O_NOT_ICONIC},
    {{"-Wt", "-fn", "-font", nullptr}, 1, O_FONT},
    {{"-fg", "-foreground", nullptr}, 1, O_FG_NAME},
    {{"-bg", "-background", nullptr}, 1, O_BG_NAME},
    {{"-Wf", "-foreground_color", nullptr}, 3, O_FG_RGB},
    {{"-Wb", "-background_color", nullptr}, 3, O_BG_RGB},
    {{"-name", nullptr}, 1, O_NAME},
    {{"-xrm", nullptr}, 1, O_XRM},
};

// Spellings must match exactly; abbreviations are not recognised. Returns null for an argument
// that belongs to the program.
const Opt *find_opt(const char *a) {
    for (auto &o : options)
        for (int i = 0; i < 4 && o.names[i]; i++)
            if (!strcmp(a, o.names[i])) return &o;
    return nullptr;
}

// Moves the recognised options into the settings and closes the gaps in argv, keeping argv[0] and
// the other arguments in order. {prog, -Wp, 10, 20, file} becomes {prog, file} with *argc 2. argv
// needs a slot at index *argc, because the closing null lands there when nothing is removed. If an
// option is repeated, the last one wins.
void take_options(int *argc, char **argv) {
    InitSettings &st = settings();
    int out = 1;
    for (int i = 1; i < *argc;) {
        const Opt *o = find_opt(argv[i]);
        if (!o) {
            argv[out++] = argv[i++];
            continue;
        }
        // The option's last value sits at i + nargs and must lie below *argc. With *argc 3, "-Wp
        // 10" at i = 1 gives 1 + 2 >= 3 and fails.
        if (i + o->nargs >= *argc) {
            char n[16];
            snprintf(n, sizeof n, "%d", o->nargs);
            init_fail("%s needs %s value(s)", argv[i], n);
        }
        const char *a1 = o->nargs > 0 ? argv[i + 1] : nullptr;
        const char *a2 = o->nargs > 1 ? argv[i + 2] : nullptr;
        switch (o->what) {
        case O_DISPLAY: st.display = a1; break;
        case O_GEOMETRY: parse_geometry(a1, st); break;
        case O_POS:
            st.gx = parse_int(a1, argv[i]);
            st.gy = parse_int(a2, argv[i]);
            st.geometry_pos = true;
            break;
        case O_SIZE:
            st.gw = parse_int(a1, argv[i]);
            st.gh = parse_int(a2, argv[i]);
            if (st.gw <= 0 || st.gh <= 0) init_fail("size for %s must be positive%s", argv[i], "");
            st.geometry_size = true;
            break;
        case O_LABEL: st.label = a1; break;
        case O_ICON_LABEL: st.icon_label = a1; break;
        case O_ICONIC: st.iconic = 1; break;
        case O_NOT_ICONIC: st.iconic = 0; break;
        case O_FONT: st.font = a1; break;
        case O_FG_NAME: st.fg = a1; break;
        case O_BG_NAME: st.bg = a1; break;
        case O_FG_RGB:
        case O_BG_RGB: {
            int c[3];
            for (int k = 0; k < 3; k++) {
                c[k] = parse_int(argv[i + 1 + k], argv[i]);
                // The range check also guarantees two hex digits per colour below: 255 128 0
                // becomes "#ff8000".
                if (c[k] < 0 || c[k] > 255) init_fail("colour values for %s are 0 to 255%s", argv[i], "");
            }
            char buf[16];
            snprintf(buf, sizeof buf, "#%02x%02x%02x", c[0], c[1], c[2]);
            (o->what == O_FG_RGB ? st.fg : st.bg) = buf;
            break;
        }
        case O_NAME: st.name = a1; break;
        // Accepted and removed together with its value, but the value is not used.
        case O_XRM: break;
        }
        i += 1 + o->nargs;
    }
    argv[out] = nullptr;
    *argc = out;
}

}  // namespace

extern "C" {

// Reads a zero-terminated attribute list, then opens the display. XV_INIT_ARGC_PTR_ARGV removes
// the toolkit's options from the caller's arguments, while XV_INIT_ARGS leaves them intact. The
// returned 1 is only a non-null token, not the id of an object. Having no display is no error
// here; xv_main_loop checks for that.
Xv_Server xv_init(int first, ...) {
    InitSettings &st = settings();
    va_list ap;
    va_start(ap, first);
    for (int a = first; a != 0; a = va_arg(ap, int)) {
        if (a == XV_INIT_ARGC_PTR_ARGV) {
            int *argc = va_arg(ap, int *);
            char **argv = va_arg(ap, char **);
            if (argc && argv && *argc > 0) take_options(argc, argv);
        } else if (a == XV_INIT_ARGS) {
            int argc = va_arg(ap, int);
            char **argv = va_arg(ap, char **);
            // The caller keeps its arguments: work on a copy.
            if (argv && argc > 0) {
                std::vector<char *> copy(argv, argv + argc);
                copy.push_back(nullptr);
                int n = argc;
                take_options(&n, copy.data());
            }
        } else {
            // Attributes not handled here must still have their value read with the right type, or
            // the following va_arg calls would be out of step with the list.
            switch (XV_ATTR_SHAPE(a)) {
            case XV_AT_NONE: break;
            case XV_AT_INT: (void)va_arg(ap, int); break;
            case XV_AT_FUNC: (void)va_arg(ap, Func); break;
            default: (void)va_arg(ap, Xv_opaque); break;
            }
        }
    }
    va_end(ap);
    st.done = true;
    testctl_start();
    const char *headless = getenv("TEZ_XV_HEADLESS");
    // A display named by option is opened even when TEZ_XV_HEADLESS is set; that variable only
    // suppresses the fallback to DISPLAY.
    if (!st.display.empty()) {
        x_open(st.display.c_str(), true);
    } else if (!(headless && *headless)) {
        const char *d = getenv("DISPLAY");
        if (d && *d) x_open(nullptr, true);
    }
    return (Xv_Server)1;
}

void xv_main_loop(Xv_opaque base_frame) {
    Obj *f = lookup(base_frame);
    if (!f) {
        fprintf(stderr, "xview: xv_main_loop: 0x%lx is no frame\n", (unsigned long)base_frame);
        return;
    }
    // The windows need a display from here on: without one (none named, and
    // not asked to run headless) the program would wait for good, showing
    // nothing. A program's work without windows (a command mode) runs
    // before the loop and needs none.
    const char *headless = getenv("TEZ_XV_HEADLESS");
    if (!x_active() && !(headless && *headless)) {
        const char *d = getenv("DISPLAY");
        fprintf(stderr, "xview: cannot open display %s: no window can be shown\n",
                d && *d ? d : "(DISPLAY is not set)");
        exit(1);
    }
    // The base frame is shown here even if the program did not show it itself; then the loop runs
    // until the frame is gone or notify_stop is called.
    f->show = true;
    x_update_frame(f);
    run_loop(base_frame, -1);
}

// Replaces the client's timer and returns the previous function. The client alone identifies the
// timer: which is only handed to the callback. A null func or value just cancels. ovalue is filled
// in only if a timer was armed.
Notify_func notify_set_itimer_func(Notify_client client, Notify_func func, int which, struct itimerval *value,
                                   struct itimerval *ovalue) {
    Notify_func prev = NOTIFY_FUNC_NULL;
    double t = now_s();
    for (auto it = timers.begin(); it != timers.end(); ++it)
        if (it->client == client) {
            prev = it->func;
            if (ovalue) {
                double left = it->next - t;
                // An overdue timer reports no time left instead of a negative one.
                if (left < 0) left = 0;
                ovalue->it_value.tv_sec = (time_t)left;
                ovalue->it_value.tv_usec = (suseconds_t)((left - (time_t)left) * 1e6);
                ovalue->it_interval.tv_sec = (time_t)it->interval;
                ovalue->it_interval.tv_usec = (suseconds_t)((it->interval - (time_t)it->interval) * 1e6);
            }
            timers.erase(it);
            break;
        }
    if (!func || !value) return prev;
    double first = value->it_value.tv_sec + value->it_value.tv_usec * 1e-6;
    double interval = value->it_interval.tv_sec + value->it_interval.tv_usec * 1e-6;
    if (first <= 0 && interval <= 0) return prev;
    // Without a first delay the interval serves as one: {0, 0.5 s} fires for the first time after
    // half a second.
    if (first <= 0) first = interval;
    timers.push_back({client, func, which, t + first, interval});
    return prev;
}

// Shared by the input and output calls. The old entry is removed before the new one is looked at,
// so a null func means removal, and a negative descriptor also loses the old handler.
static Notify_func set_fd_func(Notify_client client, Notify_func func, int fd, bool output) {
    Notify_func prev = NOTIFY_FUNC_NULL;
    for (auto it = fd_handlers.begin(); it != fd_handlers.end(); ++it)
        if (it->client == client && it->fd == fd && it->output == output) {
            prev = it->func;
            fd_handlers.erase(it);
            break;
        }
    if (func) {
        // poll ignores negative descriptors, so such a handler would sit in the list and never be
        // called.
        if (fd < 0) {
            fprintf(stderr, "xview: no input handler for descriptor %d\n", fd);
            return prev;
        }
        fd_handlers.push_back({client, func, fd, output});
    }
    return prev;
}

Notify_func notify_set_input_func(Notify_client client, Notify_func func, int fd) { return set_fd_func(client, func, fd, false); }
Notify_func notify_set_output_func(Notify_client client, Notify_func func, int fd) { return set_fd_func(client, func, fd, true); }

// Several clients can handle the same signal, each with one entry. The pipe is made before the
// system handler is installed, so that on_signal can wake the loop from the first signal on.
Notify_func notify_set_signal_func(Notify_client client, Notify_func func, int sig, Notify_signal_mode mode) {
    if (sig <= 0 || sig >= 65) return NOTIFY_FUNC_NULL;
    ensure_sig_pipe();
    Notify_func prev = NOTIFY_FUNC_NULL;
    for (auto it = sig_handlers.begin(); it != sig_handlers.end(); ++it)
        if (it->client == client && it->sig == sig) {
            prev = it->func;
            sig_handlers.erase(it);
            break;
        }
    if (func) {
        sig_handlers.push_back({client, func, sig, mode});
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_signal;
        sigemptyset(&sa.sa_mask);
        // System calls in the application resume after a signal instead of failing with EINTR.
        // poll is not restarted by this flag, so the loop still wakes.
        sa.sa_flags = SA_RESTART;
        sigaction(sig, &sa, nullptr);
    } else {
        // The default action returns only when no other client still handles this signal.
        bool any = false;
        for (auto &h : sig_handlers) if (h.sig == sig) any = true;
        if (!any) signal(sig, SIG_DFL);
    }
    return prev;
}

// An object holds a single interposer: a new one replaces the old, which is returned. A null func
// removes it.
Notify_func notify_interpose_destroy_func(Notify_client client, Notify_func func) {
    Obj *o = lookup(client);
    if (!o) return NOTIFY_FUNC_NULL;
    Notify_func prev = (Notify_func)o->destroy_interposer;
    o->destroy_interposer = (Func)func;
    return prev;
}

Notify_value notify_next_destroy_func(Notify_client client, Destroy_status status) {
    (void)client;
    (void)status;
    return NOTIFY_DONE;
}

// With no frame to watch and no time limit, this returns only after notify_stop or a poll failure.
Notify_value notify_start(void) {
    run_loop(XV_NULL, -1);
    return NOTIFY_DONE;
}

Notify_value notify_stop(void) {
    stop_requested = true;
    return NOTIFY_DONE;
}

Notify_value notify_dispatch(void) {
    // run_loop clears the stop flag when it starts. Putting the old value back keeps a stop
    // already requested from an outer loop's callback.
    bool was = stop_requested;
    run_loop(XV_NULL, 0);
    stop_requested = was;
    return NOTIFY_DONE;
}

Notify_value notify_do_dispatch(void) { return NOTIFY_DONE; }
Notify_value notify_no_dispatch(void) { return NOTIFY_DONE; }

// Default verdict on a key in a text item: Return, newline and Tab move on, or back when bit 0 of
// ie_shiftmask is set. Printable ASCII, 32 to 126, is inserted and other codes do nothing.
Panel_setting panel_text_notify(Panel_item item, Event *event) {
    (void)item;
    if (!event) return PANEL_NONE;
    int c = event_id(event);
    if (c == '\r' || c == '\n' || c == '\t') return (event->ie_shiftmask & 1) ? PANEL_PREVIOUS : PANEL_NEXT;
    if (c >= ' ' && c < 127) return PANEL_INSERT;
    return PANEL_NONE;
}

int notice_prompt(Xv_opaque owner, Event *event, ...) {
    (void)event;
    va_list ap;
    va_start(ap, event);
    Xv_opaque n = XV_NULL;
    {
        // Built from the list as a NOTICE object, run, and thrown away.
        std::vector<Attr_attribute> av;
        // Each value must be read with the type it was passed as, then widened to an
        // Attr_attribute slot, because xv_create_avlist takes an array instead of a va_list.
        for (int a = va_arg(ap, int); a != 0; a = va_arg(ap, int)) {
            av.push_back((Attr_attribute)(unsigned)a);
            switch (XV_ATTR_SHAPE(a)) {
            case XV_AT_NONE: break;
            case XV_AT_INT: av.push_back((Attr_attribute)(long)va_arg(ap, int)); break;
            case XV_AT_STR: case XV_AT_PTR: av.push_back((Attr_attribute)va_arg(ap, Xv_opaque)); break;
            // The strings are copied up to and including their null, which marks the end of this
            // sublist in the array as well.
            case XV_AT_STRLIST:
                for (;;) {
                    const char *s = va_arg(ap, const char *);
                    av.push_back((Attr_attribute)s);
                    if (!s) break;
                }
                break;
            case XV_AT_STRINT:
                av.push_back((Attr_attribute)va_arg(ap, const char *));
                av.push_back((Attr_attribute)(long)va_arg(ap, int));
                break;
            default:
                // The size of an unknown value cannot be told, so the rest of the list is
                // unreadable and the notice is given up before anything is created.
                fprintf(stderr, "xview: notice_prompt: attribute 0x%x not taken\n", (unsigned)a);
                va_end(ap);
                return NOTICE_FAILED;
            }
        }
        av.push_back(0);
        // An owner that no longer exists is treated as no owner, so the notice can still appear.
        n = xv_create_avlist(lookup(owner) ? owner : XV_NULL, NOTICE, av.data());
    }
    va_end(ap);
    Obj *o = lookup(n);
    if (!o) return NOTICE_FAILED;
    int r = notice_run(o);
    xv_destroy(n);
    return r;
}

/* ---- test-facing calls ---- */

int xv_test_fire(Xv_opaque item, int value) {
    Obj *o = lookup(item);
    if (!o || !is_item(o->kind)) return XV_TEST_BAD_OBJECT;
    // Refuses what a user could not operate: an inactive item or one that is not showing.
    if (o->inactive || !obj_showing(o)) return XV_TEST_REFUSED;
    // Text items and lists need more than an int and have their own calls, xv_test_fire_text and
    // xv_test_fire_list.
    if (o->kind == K_TEXT || o->kind == K_LIST) return XV_TEST_REFUSED;
    if (o->kind == K_NUMERIC && o->read_only) return XV_TEST_REFUSED;
    return fire_item(o, value, nullptr, false);
}

// Null text counts as empty for a text item but is refused for a numeric one. Numeric items go
// through fire_item, which does not pass the procedure's verdict back, so setting is left
// untouched.
int xv_test_fire_text(Xv_opaque item, const char *text, int *setting) {
    Obj *o = lookup(item);
    if (!o || !is_item(o->kind)) return XV_TEST_BAD_OBJECT;
    if (o->inactive || !obj_showing(o)) return XV_TEST_REFUSED;
    if (o->kind == K_NUMERIC) {
        if (o->read_only || !text) return XV_TEST_REFUSED;
        // Typed digits are read as a number; anything else reads as 0, then the range applies.
        return fire_item(o, strtol(text, nullptr, 10), nullptr, false);
    }
    return fire_text(o, text ? text : "", nullptr, setting);
}

int xv_test_fire_list(Xv_opaque item, int row, int on) {
    Obj *o = lookup(item);
    if (!o || o->kind != K_LIST) return XV_TEST_BAD_OBJECT;
    if (o->inactive || !obj_showing(o)) return XV_TEST_REFUSED;
    return fire_list(o, row, on != 0, nullptr);
}

// Fires the first item whose label equals item_string. The menu's generate procedure runs first
// with MENU_DISPLAY, as it may fill in or rename the items that are then searched.
int xv_test_fire_menu(Xv_opaque menu, const char *item_string) {
    Obj *m = lookup(menu);
    if (!m || m->kind != K_MENU || !item_string) return XV_TEST_BAD_OBJECT;
    if (m->gen_proc) {
        Xv_opaque id = m->id;
        {
            // The inner block closes the scope before the lookup, so destroys queued by the
            // generate procedure have run by then and a menu that removed itself is noticed.
            CallbackScope cs;
            ((Menu(*)(Menu, Menu_generate))m->gen_proc)(id, MENU_DISPLAY);
        }
        m = lookup(id);
        if (!m) return XV_TEST_BAD_OBJECT;
    }
    for (Xv_opaque it : m->items) {
        Obj *io = lookup(it);
        // Returning straight away also matters because the callbacks may change the list being
        // walked.
        if (io && io->label == item_string) return fire_menu_item(m, io);
    }
    return XV_TEST_BAD_OBJECT;
}

// Acts like the window being closed by its user. A done procedure takes over completely, and the
// frame is not hidden or destroyed here. Otherwise a command frame is hidden and unpinned so it
// can be shown again, and other frames are destroyed. XV_TEST_NO_PROC thus means the default
// action was taken.
int xv_test_close_frame(Xv_opaque frame) {
    Obj *f = lookup(frame);
    if (!f || !is_frame(f->kind)) return XV_TEST_BAD_OBJECT;
    if (f->done_proc) {
        CallbackScope cs;
        ((void (*)(Frame))f->done_proc)(frame);
        return XV_TEST_FIRED;
    }
    if (f->kind == K_FRAME_CMD) {
        f->show = false;
        f->pushpin = false;
        x_update_frame(f);
    } else {
        xv_destroy_safe(frame);
        // No CallbackScope is open here to run the queued destroy, so it is run directly.
        run_pending_destroys();
    }
    return XV_TEST_NO_PROC;
}

// The answer holds for all later notices until it is changed or reset; passing INT_MIN removes it.
void xv_test_set_notice_answer(int value) { notice_answer = value; }

// Depth-first search: the object itself, then its children, then a menu's items. Items are kept as
// ids instead of pointers, so each is looked up and stale ones are skipped. With duplicate labels
// the first match in this order wins.
static Obj *find_in(Obj *o, const char *label) {
    if (o->label == label) return o;
    for (Obj *c : o->children)
        if (Obj *r = find_in(c, label)) return r;
    if (o->kind == K_MENU)
        for (Xv_opaque it : o->items)
            if (Obj *io = lookup(it)) if (io->label == label) return io;
    return nullptr;
}

// A root of 0 searches the top-level frames that have no owner. A root that no longer exists finds
// nothing and does not fall back to that wider search.
Xv_opaque xv_test_find(Xv_opaque root, const char *label) {
    if (!label) return XV_NULL;
    if (root) {
        Obj *o = lookup(root);
        Obj *r = o ? find_in(o, label) : nullptr;
        return r ? r->id : XV_NULL;
    }
    for (Obj *f : std::vector<Obj *>(top_frames()))
        if (!f->owner)
            if (Obj *r = find_in(f, label)) return r->id;
    return XV_NULL;
}

Xv_opaque xv_test_child(Xv_opaque obj, int n) {
    Obj *o = lookup(obj);
    if (!o || n < 0 || (size_t)n >= o->children.size()) return XV_NULL;
    return o->children[n]->id;
}

const char *xv_test_kind(Xv_opaque obj) {
    Obj *o = lookup(obj);
    return o ? kind_name(o->kind) : "";
}

int xv_test_valid(Xv_opaque obj) { return lookup(obj) != nullptr; }

// Negative times are raised to 0, since run_loop would take them as "no limit" and might not
// return.
int xv_test_run(int ms) { return run_loop(XV_NULL, ms < 0 ? 0 : ms); }

static std::string quote(const std::string &s) { return "\"" + s + "\""; }

// Writes one line per object, indented two spaces per level, followed by its children and, for a
// menu, its items. A slider's line ends like " value=5 range=0..10 horizontal".
static void dump_obj(const Obj *o, int depth, std::string &out) {
    // Used only for numbers and fixed words. Labels and texts are appended to out directly, so
    // their length is not limited by this buffer.
    char buf[256];
    out.append(depth * 2, ' ');
    out += kind_name(o->kind);
    // Items and frames show their label even when it is empty, as ""; other kinds leave it out.
    if (!o->label.empty() || is_item(o->kind) || is_frame(o->kind)) out += " " + quote(o->label);
    Rect r;
    object_rect(o, &r);
    if (o->kind != K_MENU && o->kind != K_MENUITEM && o->kind != K_NOTICE) {
        snprintf(buf, sizeof buf, " at %d,%d size %dx%d", r.x, r.y, r.w, r.h);
        out += buf;
    }
    if (!o->show && (is_item(o->kind) || is_window(o->kind))) out += " hidden";
    if (o->inactive) out += " inactive";
    switch (o->kind) {
    case K_SLIDER:
    case K_NUMERIC:
        snprintf(buf, sizeof buf, " value=%ld range=%ld..%ld", o->value, o->min, o->max);
        out += buf;
        if (o->kind == K_SLIDER) out += o->direction == PANEL_VERTICAL ? " vertical" : " horizontal";
        if (!o->min_tick.empty() || !o->max_tick.empty()) out += " ticks=" + quote(o->min_tick) + "," + quote(o->max_tick);
        break;
    case K_CHOICE:
    case K_CHOICE_STACK:
    case K_TOGGLE:
    case K_CHECK_BOX: {
        snprintf(buf, sizeof buf, " value=%ld choices=[", o->value);
        out += buf;
        for (size_t i = 0; i < o->choices.size(); i++) out += (i ? "," : "") + quote(o->choices[i]);
        out += "]";
        break;
    }
    case K_TEXT:
        out += " value=" + quote(o->text);
        if (o->read_only) out += " read-only";
        break;
    case K_LIST: {
        out += " rows=[";
        // A selected row is marked with a star after its closing quote: rows=["a","b"*].
        for (size_t i = 0; i < o->rows.size(); i++) out += (i ? "," : "") + quote(o->rows[i].s) + (o->rows[i].selected ? "*" : "");
        out += "]";
        break;
    }
    case K_FRAME:
    case K_FRAME_CMD:
        if (o->footer) out += " footer=" + quote(o->left_footer);
        if (o->closed) out += " closed";
        if (o->pushpin) out += " pinned";
        break;
    case K_GROUP: {
        static const char *types[] = {"none", "row", "column", "rowcolumn"};
        out += " type=";
        out += (o->gtype >= 0 && o->gtype < 4) ? types[o->gtype] : "?";
        snprintf(buf, sizeof buf, " members=%zu", o->members.size());
        out += buf;
        break;
    }
    default:
        break;
    }
    out += "\n";
    for (const Obj *c : o->children) dump_obj(c, depth + 1, out);
    if (o->kind == K_MENU)
        for (Xv_opaque it : o->items)
            if (Obj *io = lookup(it)) dump_obj(io, depth + 1, out);
}

// The caller owns the returned string and must release it with free(). An unknown root gives an
// empty string.
char *xv_test_dump(Xv_opaque root) {
    std::string out;
    if (root) {
        if (Obj *o = lookup(root)) dump_obj(o, 0, out);
    } else {
        for (Obj *f : top_frames())
            if (!f->owner) dump_obj(f, 0, out);
    }
    return strdup(out.c_str());
}

void xv_test_dump_file(Xv_opaque root, FILE *out) {
    char *s = xv_test_dump(root);
    if (out && s) fputs(s, out);
    free(s);
}

// Drops objects, notifier state and the display connection, and forgets options taken by an
// earlier xv_init, so the next one starts from the defaults.
void xv_test_reset(void) {
    testctl_reset();
    reset_objects();
    notifier_reset();
    x_close();
    settings() = InitSettings();
}

int xv_test_has_display(void) { return x_active(); }

// Gives the rectangle relative to the enclosing frame by adding the positions of the owners up to
// that frame. An item at 10,5 in a panel at 0,40 is reported at 10,45. A group's position is not
// added, and a frame itself is at 0,0. Output pointers may be null.
int xv_test_window_rect(Xv_opaque obj, int *x, int *y, int *w, int *h) {
    Obj *o = lookup(obj);
    if (!o) return XV_ERROR;
    Rect r;
    object_rect(o, &r);
    int ax = r.x, ay = r.y;
    if (is_frame(o->kind)) ax = ay = 0;
    else
        for (Obj *p = o->owner; p && !is_frame(p->kind); p = p->owner) {
            if (p->kind == K_GROUP) continue;
            ax += p->x;
            ay += p->y;
        }
    if (x) *x = ax;
    if (y) *y = ay;
    if (w) *w = r.w;
    if (h) *h = r.h;
    return XV_OK;
}

void xv_test_sync(void) { x_sync(); }

unsigned long xv_test_menu_window(void) { return x_menu_window(); }

}  // extern "C"
