// Workstations for the conference program's tests: each Host is a network,
// mount and host-name namespace of its own (so two programs can each have
// the fixed ports), with its own host name and hosts file, an Xvfb whose
// screen is read back from a file, a small window manager, the program's
// device, database and address-book directories, and the program itself,
// driven through the toolkit's test socket. Two hosts are joined by a veth
// pair with documentation addresses (198.51.100.0/24); traffic goes to
// nothing else. Everything a Host starts is ended and removed with it.
//
// Include after GoogleTest (Xlib's macros).
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "xvfb_server.h"

namespace conftest {

inline double now() { return tez::test::monotonic_seconds(); }

inline void sleep_s(double s) { usleep(useconds_t(s * 1e6)); }

// Whether this process may make network namespaces (root, and a kernel that
// has them).
inline bool namespaces_available() {
  return system("unshare -n -m --uts --propagation private true > /dev/null 2>&1") == 0 &&
         system("command -v ip > /dev/null 2>&1") == 0;
}

// A picture read from the X server's screen file (XWD).
struct ScreenImage {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // 3 bytes a pixel
  bool ok() const { return width > 0; }
  const uint8_t* at(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
};

inline uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The X server's screen file as it is now, read in as few calls as the
// kernel allows. The server draws into it while it is read: a read a byte
// at a time (slow in a debug build) spans several pictures and returns a
// window torn between them.
inline std::vector<uint8_t> read_screen_file(const std::string& path) {
  std::vector<uint8_t> d;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return d;
  struct stat st {};
  if (fstat(fd, &st) == 0 && st.st_size > 0) {
    d.resize(size_t(st.st_size));
    size_t got = 0;
    while (got < d.size()) {
      ssize_t n = read(fd, d.data() + got, d.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += size_t(n);
    }
    d.resize(got);
  }
  close(fd);
  return d;
}

// The pixel values of an 8-bit screen (colormap indices), one byte each.
inline std::vector<uint8_t> read_xwd_indices(const std::string& path, int* width, int* height) {
  std::vector<uint8_t> d = read_screen_file(path);
  std::vector<uint8_t> out;
  if (d.size() < 100) return out;
  uint32_t header = be32(&d[0]), w = be32(&d[16]), h = be32(&d[20]), bpp = be32(&d[44]), bpl = be32(&d[48]);
  size_t off = header + size_t(be32(&d[76])) * 12;
  if (bpp != 8 || d.size() < off + size_t(bpl) * h) return out;
  out.resize(size_t(w) * h);
  for (uint32_t y = 0; y < h; y++) memcpy(&out[size_t(y) * w], &d[off + size_t(y) * bpl], w);
  *width = int(w);
  *height = int(h);
  return out;
}

inline ScreenImage read_xwd(const std::string& path) {
  ScreenImage s;
  std::vector<uint8_t> d = read_screen_file(path);
  if (d.size() < 100) return s;
  uint32_t header = be32(&d[0]);
  uint32_t w = be32(&d[16]), h = be32(&d[20]), order = be32(&d[28]), bpp = be32(&d[44]);
  uint32_t bpl = be32(&d[48]), rmask = be32(&d[56]), gmask = be32(&d[60]), bmask = be32(&d[64]);
  uint32_t ncolors = be32(&d[76]);
  size_t off = header + size_t(ncolors) * 12;
  if (bpp != 32 || d.size() < off + size_t(bpl) * h) return s;
  auto shift = [](uint32_t m) {
    int k = 0;
    while (m && !(m & 1)) m >>= 1, k++;
    return k;
  };
  int rs = shift(rmask), gs = shift(gmask), bs = shift(bmask);
  s.width = int(w);
  s.height = int(h);
  s.rgb.resize(size_t(w) * h * 3);
  for (uint32_t y = 0; y < h; y++)
    for (uint32_t x = 0; x < w; x++) {
      const uint8_t* p = &d[off + size_t(y) * bpl + x * 4];
      uint32_t v = order == 0 ? (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0])
                              : be32(p);
      uint8_t* o = &s.rgb[(size_t(y) * w + x) * 3];
      o[0] = uint8_t((v & rmask) >> rs);
      o[1] = uint8_t((v & gmask) >> gs);
      o[2] = uint8_t((v & bmask) >> bs);
    }
  return s;
}

// A small window manager on one X display: it places the windows (the
// video views at fixed places, the others in a column), keeps WM_STATE
// (normal, iconic) and iconifies on request, as a real one would.
class WindowManager {
 public:
  // Places of the windows by their name.
  static constexpr int kFarX = 700, kFarY = 0, kLocalX = 700, kLocalY = 420;

  bool start(const std::string& display) {
    dpy_ = XOpenDisplay(display.c_str());
    if (!dpy_) return false;
    Window root = DefaultRootWindow(dpy_);
    XSelectInput(dpy_, root, SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(dpy_, False);
    wm_state_ = XInternAtom(dpy_, "WM_STATE", False);
    change_state_ = XInternAtom(dpy_, "WM_CHANGE_STATE", False);
    thread_ = std::thread([this] { run(); });
    return true;
  }
  ~WindowManager() { stop(); }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (dpy_) XCloseDisplay(dpy_);
    dpy_ = nullptr;
  }

 private:
  void set_state(Window w, long st) {
    long data[2] = {st, 0};
    XChangeProperty(dpy_, w, wm_state_, wm_state_, 32, PropModeReplace, reinterpret_cast<unsigned char*>(data), 2);
  }
  void place(Window w) {
    char* name = nullptr;
    int x = 0, y = next_y_;
    if (XFetchName(dpy_, w, &name) && name) {
      if (!strcmp(name, "Far View")) x = kFarX, y = kFarY;
      if (!strcmp(name, "Local View")) x = kLocalX, y = kLocalY;
      XFree(name);
    }
    if (x == 0) {
      XWindowAttributes a;
      if (XGetWindowAttributes(dpy_, w, &a)) next_y_ = (next_y_ + a.height + 30) % 900;
    }
    XMoveWindow(dpy_, w, x, y);
  }
  void run() {
    int fd = ConnectionNumber(dpy_);
    while (!stop_) {
      while (XPending(dpy_)) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        switch (ev.type) {
          case MapRequest: {
            Window w = ev.xmaprequest.window;
            if (!placed_[w]) {
              place(w);
              placed_[w] = true;
            }
            set_state(w, NormalState);
            XMapWindow(dpy_, w);
            break;
          }
          case ConfigureRequest: {
            XConfigureRequestEvent& c = ev.xconfigurerequest;
            XWindowChanges ch;
            ch.x = c.x;
            ch.y = c.y;
            ch.width = c.width;
            ch.height = c.height;
            ch.border_width = c.border_width;
            ch.sibling = c.above;
            ch.stack_mode = c.detail;
            // Placed windows keep their place.
            unsigned long mask = c.value_mask & ~(placed_[c.window] ? (CWX | CWY) : 0);
            XConfigureWindow(dpy_, c.window, static_cast<unsigned>(mask), &ch);
            break;
          }
          case ClientMessage:
            if (ev.xclient.message_type == change_state_ && ev.xclient.data.l[0] == IconicState) {
              set_state(ev.xclient.window, IconicState);
              XUnmapWindow(dpy_, ev.xclient.window);
            }
            break;
          default:
            break;
        }
        XFlush(dpy_);
      }
      struct pollfd p = {fd, POLLIN, 0};
      poll(&p, 1, 50);
    }
  }

  Display* dpy_ = nullptr;
  Atom wm_state_ = 0, change_state_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::map<Window, bool> placed_;
  int next_y_ = 0;
};

// Runs a command and waits for it; its output is dropped.
inline int run_quiet(const std::string& cmd) { return system((cmd + " > /dev/null 2>&1").c_str()); }

class Host {
 public:
  Host(std::string name, std::string address) : name_(std::move(name)), address_(std::move(address)) {
    // A program that ended leaves its control socket: a write then fails
    // instead of ending the test.
    signal(SIGPIPE, SIG_IGN);
  }
  ~Host() { stop(); }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  const std::string& name() const { return name_; }
  const std::string& address() const { return address_; }
  const std::string& dir() const { return dir_; }
  pid_t holder() const { return holder_; }
  std::string user() const { return "root@" + name_; }
  std::string played_file() const { return dir_ + "/played.raw"; }
  std::string screen_file() const { return dir_ + "/fb/Xvfb_screen0"; }
  const std::string& display() const { return display_; }

  // The namespaces, with their own host name and the hosts file `hosts`.
  bool start(const std::string& hosts) {
    // Outside /tmp: each host has a /tmp of its own (the X server's sockets
    // and lock files live there), and the test reaches this directory.
    char tmpl[] = "/var/tmp/tez-conf-host-XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    dir_ = tmpl;
    std::filesystem::create_directories(dir_ + "/dev");
    std::filesystem::create_directories(dir_ + "/dbm/dbm");
    std::filesystem::create_directories(dir_ + "/fb");
    std::error_code ec;
    if (const char* stage = getenv("TEZDBMHOME"))
      for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(stage) / "dbm", ec))
        std::filesystem::copy_file(e.path(), dir_ + "/dbm/dbm/" + e.path().filename().string(),
                                   std::filesystem::copy_options::overwrite_existing, ec);
    std::ofstream(dir_ + "/hosts") << hosts;
    // A checkout under /tmp (the program, its libraries and board files)
    // stays visible under the host's own /tmp: bound to a place outside it
    // first, then back to its path.
    std::string kept;
    const std::string program = TEZ_CONF_PROGRAM;
    if (program.rfind("/tmp/", 0) == 0) kept = program.substr(0, program.find('/', 5));
    const std::string holding = dir_ + "/kept";
    if (!kept.empty()) std::filesystem::create_directories(holding);
    int ready[2];
    if (pipe(ready) != 0) return false;
    std::fflush(nullptr);
    holder_ = fork();
    if (holder_ < 0) return false;
    if (holder_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      close(ready[0]);
      char ok = 'n';
      if (unshare(CLONE_NEWNET | CLONE_NEWNS | CLONE_NEWUTS) == 0 &&
          mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
          (kept.empty() || mount(kept.c_str(), holding.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0) &&
          mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") == 0 &&
          // The X server compiles its keymap into /var/lib/xkb under a name
          // made of its display number, which every host's server may share
          // (each has its own /tmp): servers starting at once on two hosts
          // would load or remove each other's keymap and end.
          (access("/var/lib/xkb", F_OK) != 0 || mount("tmpfs", "/var/lib/xkb", "tmpfs", 0, "mode=0755") == 0) &&
          (kept.empty() || (mkdir(kept.c_str(), 0755) == 0 &&
                            mount(holding.c_str(), kept.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0)) &&
          sethostname(name_.c_str(), name_.size()) == 0 &&
          mount((dir_ + "/hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0 &&
          system("ip link set lo up") == 0)
        ok = 'y';
      if (write(ready[1], &ok, 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char c = 0;
    struct pollfd p = {ready[0], POLLIN, 0};
    bool up = poll(&p, 1, 10000) > 0 && read(ready[0], &c, 1) == 1 && c == 'y';
    close(ready[0]);
    return up;
  }

  // Runs argv in the namespaces (stdout and stderr to the files given, or
  // dropped) with extra environment; returns its pid.
  pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
              const std::string& out = "/dev/null", const std::string& err = "/dev/null",
              int keep_fd = -1) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    enter();
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = err == out ? o : open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (o >= 0) dup2(o, 1);
    if (e >= 0) dup2(e, 2);
    (void)keep_fd;
    for (const std::string& kv : env) putenv(strdup(kv.c_str()));
    std::vector<char*> a;
    for (const std::string& s : argv) a.push_back(strdup(s.c_str()));
    a.push_back(nullptr);
    execvp(a[0], a.data());
    _exit(127);
  }

  // Runs `body` in a child inside the namespaces; its pid.
  pid_t spawn_body(const std::function<int()>& body) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      enter();
      _exit(body());
    }
    return pid;
  }

  // Runs `body` in a child inside the namespaces and waits for it; its exit
  // status, or -1.
  int in_namespace(const std::function<int()>& body) {
    pid_t pid = spawn_body(body);
    int st = 0;
    if (pid < 0 || waitpid(pid, &st, 0) != pid) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

  int ip(const std::string& args) {
    return in_namespace([&] { return run_quiet("ip " + args) == 0 ? 0 : 1; });
  }

  // The X server of this host (its screen kept in a file) and a window manager.
  bool start_x(const char* screen = "1280x1024x24", bool window_manager = true) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    std::string dfd = std::to_string(fds[1]);
    // What the server says goes to xvfb.txt: a server that ends at once
    // tells why there.
    xvfb_ = spawn({"Xvfb", "-displayfd", dfd, "-screen", "0", screen, "-fbdir", dir_ + "/fb", "-nolisten", "tcp",
                   "-noreset"},
                  {}, dir_ + "/xvfb.txt", dir_ + "/xvfb.txt");
    close(fds[1]);
    const std::string number =
        tez::test::read_display_number(fds[0], now() + tez::test::kXvfbStartSeconds);
    if (number.empty()) {
      fprintf(stderr, "%s: Xvfb named no display; it said:\n%s\n", name_.c_str(), file("xvfb.txt").c_str());
      return false;
    }
    display_ = ":" + number;
    if (!window_manager) return true;
    // The window manager runs on the host (the server is reached there only).
    std::string d = display_;
    wm_ = spawn_body([d] {
      WindowManager wm;
      double until2 = now() + 20;
      while (!wm.start(d)) {
        if (now() > until2) return 1;
        sleep_s(0.05);
      }
      for (;;) pause();
    });
    return wm_ > 0;
  }

  // The program with these options; TEZ_TIME_SCALE as given.
  bool start_conf(const std::vector<std::string>& options, const char* time_scale = "1",
                  const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> argv = {TEZ_CONF_PROGRAM};
    argv.insert(argv.end(), options.begin(), options.end());
    std::vector<std::string> env = {
        "TEZ_DEVDIR=" + dir_ + "/dev",          "TEZDBMHOME=" + dir_ + "/dbm",
        "TEZ_CONF_DB=" + dir_ + "/addrbook",    "TEZ_XV_TEST_SOCKET=" + dir_ + "/ctl",
        "TEZSIM_AUDIO_PLAYED_FILE=" + played_file(), std::string("TEZ_TIME_SCALE=") + time_scale,
        "TEZ_HOST_AUDIO_DIR=" + dir_,
        // The control layer is compiled into both the audio library and the
        // imaging device library, which this program loads together: an
        // address-sanitizer build would stop at the second copy's table.
        asan_options(),
    };
    if (!display_.empty()) env.push_back("DISPLAY=" + display_);
    else env.push_back("TEZ_XV_HEADLESS=1");
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    conf_ = spawn(argv, env, dir_ + "/out.txt", dir_ + "/err.txt");
    double until = now() + 60;
    while (now() < until) {
      // The program listens from its first moments but answers only from
      // its main loop, once its set-up is done (the socket that takes a
      // peer's call among it): a call sent before that would be lost.
      if (connect_ctl()) return ask("get main_window footer").compare(0, 2, "ok") == 0;
      int st;
      if (waitpid(conf_, &st, WNOHANG) == conf_) {
        conf_ = -1;
        return false;
      }
      sleep_s(0.1);
    }
    return false;
  }

  // Ends the program as the user would (SIGINT); its exit status, or -1.
  int stop_conf(double seconds = 30) {
    if (ctl_ >= 0) close(ctl_);
    ctl_ = -1;
    if (conf_ <= 0) return -1;
    kill(conf_, SIGINT);
    int st = 0;
    double until = now() + seconds;
    while (waitpid(conf_, &st, WNOHANG) == 0) {
      if (now() > until) {
        kill(conf_, SIGKILL);
        waitpid(conf_, &st, 0);
        conf_ = -1;
        return -1;
      }
      sleep_s(0.05);
    }
    conf_ = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

  // Sends the program a signal and waits for its end; its exit status, or -1.
  int signal_conf(int sig, double seconds = 30) {
    if (conf_ <= 0) return -1;
    kill(conf_, sig);
    int st = 0;
    double until = now() + seconds;
    while (waitpid(conf_, &st, WNOHANG) == 0) {
      if (now() > until) return -1;
      sleep_s(0.05);
    }
    conf_ = -1;
    if (ctl_ >= 0) close(ctl_);
    ctl_ = -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }

  static std::string asan_options() {
    const char* o = getenv("ASAN_OPTIONS");
    // (A preloaded test library comes before the sanitizer's runtime.)
    return std::string("ASAN_OPTIONS=") + (o && *o ? std::string(o) + ":" : "") +
           "detect_odr_violation=0:verify_asan_link_order=0";
  }

  // Settings that preload the board fault shim into the program, for
  // start_conf's extra environment.
  std::vector<std::string> fault_env() const {
    return {std::string("LD_PRELOAD=") + TEZ_BOARD_FAULT_SHIM, "TEZ_TEST_BOARD_FAULT=" + dir_ + "/fault"};
  }
  // Makes the program's simulated board fail (a program started with
  // fault_env): "reset", "halt" or "dead" (board_fault_shim.cpp).
  bool board_fault(const std::string& what) {
    std::string tmp = dir_ + "/fault.new";
    { std::ofstream(tmp) << what << "\n"; }
    return rename(tmp.c_str(), (dir_ + "/fault").c_str()) == 0;
  }
  // Whether the shim has taken the last fault.
  bool board_fault_taken() const { return access((dir_ + "/fault").c_str(), F_OK) != 0; }
  pid_t conf_pid() const { return conf_; }

  bool conf_running() {
    if (conf_ <= 0) return false;
    int st;
    return waitpid(conf_, &st, WNOHANG) == 0;
  }

  // One command of the toolkit's test socket and its answer.
  std::string ask(const std::string& cmd) {
    if (ctl_ < 0 && !connect_ctl()) return "err not connected";
    std::string line = cmd + "\n";
    if (write(ctl_, line.data(), line.size()) != ssize_t(line.size())) return "err write";
    std::string out;
    double until = now() + 60;
    while (now() < until) {
      struct pollfd p = {ctl_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      ssize_t n = read(ctl_, buf, sizeof buf);
      if (n <= 0) return "err closed";
      out.append(buf, size_t(n));
      bool dump = cmd == "dump";
      if (!out.empty() && out.back() == '\n' && (!dump || (out.size() >= 4 && out.compare(out.size() - 4, 4, "end\n") == 0)))
        break;
    }
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::string get(const std::string& name, const std::string& what) {
    std::string a = ask("get " + name + " " + what);
    return a.compare(0, 3, "ok ") == 0 ? a.substr(3) : a == "ok" ? "" : "<" + a + ">";
  }
  int get_int(const std::string& name, const std::string& what = "value") {
    return atoi(get(name, what).c_str());
  }
  // Waits until `name` `what` reads `want`.
  bool wait_for(const std::string& name, const std::string& what, const std::string& want, double seconds) {
    double until = now() + seconds;
    while (now() < until) {
      if (get(name, what) == want) return true;
      sleep_s(0.2);
    }
    return false;
  }

  std::string file(const std::string& leaf) const {
    std::ifstream f(dir_ + "/" + leaf, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }

  void stop() {
    stop_conf(30);
    end(wm_);
    end(xvfb_);
    end(holder_);
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
      dir_.clear();
    }
  }

 private:
  void enter() {
    for (const char* ns : {"net", "uts", "mnt"}) {
      std::string p = "/proc/" + std::to_string(holder_) + "/ns/" + ns;
      int fd = open(p.c_str(), O_RDONLY);
      if (fd < 0 || setns(fd, 0) != 0) _exit(126);
      close(fd);
    }
  }
  bool connect_ctl() {
    if (ctl_ >= 0) return true;
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string path = dir_ + "/ctl";
    if (path.size() >= sizeof a.sun_path) return false;
    strcpy(a.sun_path, path.c_str());
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(s);
      return false;
    }
    ctl_ = s;
    return true;
  }
  static void end(pid_t& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int st;
    double until = now() + 5;
    while (waitpid(pid, &st, WNOHANG) == 0) {
      if (now() > until) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
        break;
      }
      sleep_s(0.02);
    }
    pid = -1;
  }

  std::string name_, address_, dir_, display_;
  pid_t holder_ = -1, xvfb_ = -1, conf_ = -1, wm_ = -1;
  int ctl_ = -1;
};

// The hosts file both hosts use.
inline std::string hosts_file(const Host& a, const Host& b) {
  return "127.0.0.1 localhost\n" + a.address() + " " + a.name() + "\n" + b.address() + " " + b.name() + "\n";
}

// Joins two started hosts by a veth pair carrying their addresses (/24).
// The pair is made in the test's own namespace before each end moves into
// its host: its names are this process's (its pid and a count of its
// pairs), so tests that run at the same time never take each other's. (The
// host names, addresses, ports and X displays are each host's own, in its
// namespaces.)
inline bool join(Host& a, Host& b) {
  static std::atomic<unsigned> pairs{0};
  const std::string base = "tzc" + std::to_string(getpid()) + "." + std::to_string(pairs++ % 100);
  const std::string ia = base + "a", ib = base + "b";
  if (run_quiet("ip link add " + ia + " type veth peer name " + ib) != 0) return false;
  bool ok = run_quiet("ip link set " + ia + " netns " + std::to_string(a.holder())) == 0 &&
            run_quiet("ip link set " + ib + " netns " + std::to_string(b.holder())) == 0;
  if (!ok) {
    run_quiet("ip link del " + ia);
    return false;
  }
  return a.ip("addr add " + a.address() + "/24 dev " + ia) == 0 && a.ip("link set " + ia + " up") == 0 &&
         b.ip("addr add " + b.address() + "/24 dev " + ib) == 0 && b.ip("link set " + ib + " up") == 0;
}

}  // namespace conftest
