// The host audio device of ours: a directory that holds the device's state,
// the played data and an optional record source, shared by every open of
// every process through a locked state file.
#include "audioio.h"
#include "tez_signal_guard.h"
#include "tez_stropts.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <pthread.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint32_t kStateMagic = 0x68617564;  // "haud"
constexpr uint32_t kStateVersion = 1;
constexpr int kMaxEofMarkers = 256;
constexpr uint64_t kNoPosition = ~uint64_t(0);
constexpr unsigned kToneHz = 1000;
const char* const kDevPath = "/dev/audio";
const char* const kCtlPath = "/dev/audioctl";

// Rates the device runs at.
constexpr unsigned kRates[] = {8000, 9600, 11025, 16000, 18900, 22050, 32000, 37800, 44100, 48000};

// Kept in the state file; only this library reads it, on this machine.
struct State {
  uint32_t magic;
  uint32_t version;
  uint32_t size;
  uint32_t change_seq;  // raised by every change of settings (S_MSG)
  audio_info_t info;
  // Play: bytes accepted and played since the play open.
  uint64_t play_written;
  uint64_t play_done;
  uint64_t play_sample_bytes;  // played since the sample count was last set
  uint32_t play_samples_base;
  uint32_t eof_markers;
  uint64_t eof_at[kMaxEofMarkers];  // play_written when each marker came
  uint64_t last_eof_at;
  int64_t play_clock;
  double play_carry;
  // Record: bytes made and taken (read or dropped) since the record open.
  uint64_t rec_made;
  uint64_t rec_taken;
  uint64_t rec_sample_bytes;
  uint32_t rec_samples_base;
  uint32_t rec_running;
  int64_t rec_clock;
  double rec_carry;
};

int64_t now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Read once: the device's clock must not change speed under a running
// stream, and the poller thread must not read the environment while the
// program changes it.
double read_time_scale() {
  const char* s = std::getenv("TEZ_TIME_SCALE");
  if (!s || !*s) return 1.0;
  char* end = nullptr;
  double v = std::strtod(s, &end);
  if (end == s || !(v > 0.0)) return 1.0;
  return std::min(std::max(v, 0.001), 1000.0);
}

double time_scale() {
  static const double scale = read_time_scale();
  return scale;
}

unsigned frame_bytes(const audio_prinfo_t& p) {
  unsigned f = p.channels * (p.precision / 8);
  return f ? f : 1;
}

double byte_rate(const audio_prinfo_t& p) {
  return double(p.sample_rate) * p.channels * (p.precision / 8);
}

void default_info(audio_info_t& i) {
  std::memset(&i, 0, sizeof i);
  for (audio_prinfo_t* p : {&i.play, &i.record}) {
    p->sample_rate = 8000;
    p->channels = 1;
    p->precision = 8;
    p->encoding = AUDIO_ENCODING_ULAW;
    p->gain = AUDIO_MID_GAIN;
    p->balance = AUDIO_MID_BALANCE;
  }
  i.play.port = AUDIO_SPEAKER;
  i.play.avail_ports = AUDIO_SPEAKER | AUDIO_HEADPHONE | AUDIO_LINE_OUT;
  i.play.buffer_size = 8192;
  i.record.port = AUDIO_MICROPHONE;
  i.record.avail_ports = AUDIO_MICROPHONE | AUDIO_LINE_IN;
  i.record.buffer_size = 1024;
  i.record.minordev = 0;
}

void default_state(State& s) {
  std::memset(&s, 0, sizeof s);
  s.magic = kStateMagic;
  s.version = kStateVersion;
  s.size = sizeof(State);
  default_info(s.info);
  s.last_eof_at = kNoPosition;
  s.play_clock = s.rec_clock = now_ns();
}

// Account for the time since the last look: play what is queued, record
// what the source gives.
void advance(State& s, int64_t now) {
  const double scale = time_scale();
  audio_prinfo_t& p = s.info.play;
  if (!p.pause && s.play_written > s.play_done && now > s.play_clock) {
    uint64_t pending = s.play_written - s.play_done;
    double can = double(now - s.play_clock) / 1e9 * byte_rate(p) * scale + s.play_carry;
    uint64_t n;
    bool dry = false;
    if (can >= double(pending)) {
      n = pending;
      s.play_carry = 0.0;
      dry = true;
    } else {
      n = static_cast<uint64_t>(can);
      s.play_carry = can - double(n);
    }
    s.play_done += n;
    s.play_sample_bytes += n;
    while (s.eof_markers > 0 && s.eof_at[0] <= s.play_done) {
      p.eof++;
      s.last_eof_at = s.eof_at[0];
      std::memmove(s.eof_at, s.eof_at + 1, (s.eof_markers - 1) * sizeof s.eof_at[0]);
      s.eof_markers--;
    }
    // Running dry is an underflow unless the data ended with a marker.
    if (dry && s.last_eof_at != s.play_done) p.error = 1;
  }
  s.play_clock = now;
  p.samples = s.play_samples_base + static_cast<uint32_t>(s.play_sample_bytes / frame_bytes(p));
  p.active = !p.pause && s.play_written > s.play_done;

  audio_prinfo_t& r = s.info.record;
  if (s.rec_running && !r.pause && now > s.rec_clock) {
    double can = double(now - s.rec_clock) / 1e9 * byte_rate(r) * scale + s.rec_carry;
    uint64_t n = static_cast<uint64_t>(can);
    s.rec_carry = can - double(n);
    s.rec_made += n;
    s.rec_sample_bytes += n;
    if (s.rec_made - s.rec_taken > HAUDIO_RECORD_QUEUE_BYTES) {
      s.rec_taken = s.rec_made - HAUDIO_RECORD_QUEUE_BYTES;
      r.error = 1;
    }
  }
  s.rec_clock = now;
  r.samples = s.rec_samples_base + static_cast<uint32_t>(s.rec_sample_bytes / frame_bytes(r));
  r.active = s.rec_running && !r.pause;
}

std::string default_dir() {
  return "/tmp/tez-" + std::to_string(getuid()) + "/audio";
}

bool make_dirs(const std::string& path) {
  std::string cur;
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    cur = path.substr(0, pos);
    if (cur.empty()) continue;
    if (mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The default directory lies in the shared /tmp: it is used only when its
// parent is a real directory of this user, so nobody else can read what is
// played or feed what is recorded.
bool default_dir_is_own(const std::string& dir) {
  std::string parent = dir.substr(0, dir.rfind('/'));
  if (!make_dirs(parent)) return false;
  struct stat st;
  return lstat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
         (st.st_mode & 022) == 0;
}

std::string current_dir() {
  const char* d = std::getenv("TEZ_HOST_AUDIO_DIR");
  std::string dir = (d && *d) ? d : default_dir();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// current_dir() made ready for use; false (errno set) when it cannot be.
bool usable_dir(const std::string& dir) {
  const char* d = std::getenv("TEZ_HOST_AUDIO_DIR");
  if (!(d && *d) && !default_dir_is_own(dir)) {
    errno = EACCES;
    return false;
  }
  return make_dirs(dir);
}

// Signals that programs catch and whose handlers may call this library
// (SIGPOLL service routines, an interrupt's exit routine) are held off while
// a thread holds the state lock, so a handler never waits for a lock its own
// thread holds.
using tezstreams::SignalGuard;

// The wait of a blocking call, which a caught signal ends as on a real
// device. Signals are held off while the call looks at the state and let in
// only during the pause, atomically (ppoll), so that none slips in between
// a look and the pause unnoticed.
class InterruptibleWait {
 public:
  InterruptibleWait() {
    sigset_t s;
    sigfillset(&s);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT}) sigdelset(&s, sig);
    pthread_sigmask(SIG_BLOCK, &s, &old_);
  }
  ~InterruptibleWait() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  InterruptibleWait(const InterruptibleWait&) = delete;
  InterruptibleWait& operator=(const InterruptibleWait&) = delete;
  // About a millisecond; false when a signal came.
  bool pause() {
    timespec ts{0, 1000000L};
    return !(ppoll(nullptr, 0, &ts, &old_) < 0 && errno == EINTR);
  }

 private:
  sigset_t old_;
};

// The state file of one device directory, opened once per process. The
// mutex orders the threads of this process, flock the processes.
struct StateFile {
  std::mutex mu;
  int fd = -1;
  pid_t pid = 0;     // the process that opened fd
  std::string path;
};

StateFile* state_file(const std::string& dir) {
  static std::mutex* mu = new std::mutex;
  static auto* files = new std::map<std::string, std::unique_ptr<StateFile>>;
  std::lock_guard<std::mutex> g(*mu);
  auto it = files->find(dir);
  if (it != files->end()) return it->second.get();
  if (!make_dirs(dir)) return nullptr;
  int fd = ::open((dir + "/state").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  auto sf = std::make_unique<StateFile>();
  sf->fd = fd;
  sf->pid = getpid();
  sf->path = dir + "/state";
  StateFile* raw = sf.get();
  (*files)[dir] = std::move(sf);
  return raw;
}

// A state whose counters contradict each other (a damaged file) is not
// used: the queue arithmetic relies on these.
bool consistent(const State& s) {
  return s.eof_markers <= kMaxEofMarkers && s.play_done <= s.play_written &&
         s.rec_taken <= s.rec_made && s.play_written - s.play_done <= HAUDIO_PLAY_QUEUE_BYTES &&
         s.rec_made - s.rec_taken <= HAUDIO_RECORD_QUEUE_BYTES;
}

// Runs fn(State&) with the state locked and brought up to now; writes it
// back when fn returns true. -1 with errno when the state cannot be had.
template <typename Fn>
int with_state(const std::string& dir, Fn fn) {
  SignalGuard blocked;
  StateFile* sf = state_file(dir);
  if (!sf) return -1;
  std::lock_guard<std::mutex> g(sf->mu);
  if (sf->pid != getpid()) {
    // A forked child shares the parent's open file and with it the flock:
    // it needs an open of its own to be locked out by the parent.
    int fd = ::open(sf->path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    ::close(sf->fd);
    sf->fd = fd;
    sf->pid = getpid();
  }
  while (flock(sf->fd, LOCK_EX) != 0) {
    if (errno != EINTR) return -1;
  }
  State s;
  ssize_t got = pread(sf->fd, &s, sizeof s, 0);
  if (got != static_cast<ssize_t>(sizeof s) || s.magic != kStateMagic ||
      s.version != kStateVersion || s.size != sizeof(State) || !consistent(s))
    default_state(s);
  advance(s, now_ns());
  bool write_back = fn(s);
  int rc = 0;
  // The clock moved in advance(): the state is always written back.
  (void)write_back;
  if (pwrite(sf->fd, &s, sizeof s, 0) != static_cast<ssize_t>(sizeof s)) rc = -1;
  int saved = errno;
  flock(sf->fd, LOCK_UN);
  errno = saved;
  return rc;
}

enum Kind { kData, kControl };

struct Entry {
  std::string dir;
  Kind kind = kData;
  bool play = false;
  bool record = false;
  int play_lock = -1;
  int rec_lock = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  // What the signal poller saw last.
  bool seen = false;
  uint64_t seen_avail = 0;
  uint64_t seen_done = 0;
  uint32_t seen_seq = 0;
  uint32_t seen_eof = 0;
};

struct Table {
  std::mutex mu;
  std::map<int, Entry> fds;
};

Table& table() {
  static Table* t = new Table;  // never destroyed: the poller may still look
  return *t;
}

void release_locks(Entry& e) {
  if (e.play_lock >= 0) ::close(e.play_lock);
  if (e.rec_lock >= 0) ::close(e.rec_lock);
  e.play_lock = e.rec_lock = -1;
}

// The entry of a descriptor of ours. A number that was closed behind our
// back and reused for another file is forgotten.
bool lookup(int fd, Entry* out) {
  SignalGuard blocked;
  Table& t = table();
  std::lock_guard<std::mutex> g(t.mu);
  auto it = t.fds.find(fd);
  if (it == t.fds.end()) return false;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_dev != it->second.dev || st.st_ino != it->second.ino) {
    release_locks(it->second);
    t.fds.erase(it);
    str_unregister(fd);
    return false;
  }
  if (out) *out = it->second;
  return true;
}

bool path_is(const char* path, const char* dev, const std::string& dir, const char* leaf) {
  if (std::strcmp(path, dev) == 0) return true;
  std::string mine = dir + "/" + leaf;
  return mine == path;
}

// 1 data, 2 control, 0 not ours.
int which_node(const char* path) {
  if (!path) return 0;
  std::string dir = current_dir();
  if (path_is(path, kCtlPath, dir, "audioctl")) return 2;
  if (path_is(path, kDevPath, dir, "audio")) return 1;
  return 0;
}

int take_lock(const std::string& dir, const char* name) {
  int fd = ::open((dir + "/" + name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    ::close(fd);
    errno = (e == EWOULDBLOCK) ? EBUSY : e;
    return -1;
  }
  return fd;
}

// 1 when some descriptor (of any process) holds the direction's lock.
bool direction_open(const std::string& dir, const char* name, int own_lock) {
  if (own_lock >= 0) return true;
  int fd = ::open((dir + "/" + name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

bool any_own_lock(const std::string& dir, bool play) {
  SignalGuard blocked;
  Table& t = table();
  std::lock_guard<std::mutex> g(t.mu);
  for (auto& kv : t.fds)
    if (kv.second.dir == dir && (play ? kv.second.play_lock : kv.second.rec_lock) >= 0) return true;
  return false;
}

void fill_open_flags(const std::string& dir, audio_info_t& i) {
  i.play.open = direction_open(dir, "play.lock", any_own_lock(dir, true) ? 0 : -1);
  i.record.open = direction_open(dir, "record.lock", any_own_lock(dir, false) ? 0 : -1);
}

bool nonblocking(int fd) {
  int fl = fcntl(fd, F_GETFL);
  return fl >= 0 && (fl & (O_NONBLOCK | O_NDELAY));
}

// ---- G.711 encoders for the record tone ----

unsigned char linear_to_ulaw(int pcm) {
  const int kBias = 0x84, kClip = 32635;
  int sign = (pcm >> 8) & 0x80;
  if (sign) pcm = -pcm;
  if (pcm > kClip) pcm = kClip;
  pcm += kBias;
  int exponent = 7;
  for (int mask = 0x4000; (pcm & mask) == 0 && exponent > 0; mask >>= 1) exponent--;
  int mantissa = (pcm >> (exponent + 3)) & 0x0F;
  return static_cast<unsigned char>(~(sign | (exponent << 4) | mantissa));
}

unsigned char linear_to_alaw(int pcm) {
  int sign = 0x80;
  if (pcm < 0) {
    sign = 0;
    pcm = -pcm - 1;
  }
  if (pcm > 32767) pcm = 32767;
  int exponent = 7;
  for (int mask = 0x4000; (pcm & mask) == 0 && exponent > 0; mask >>= 1) exponent--;
  int mantissa = exponent ? (pcm >> (exponent + 3)) & 0x0F : (pcm >> 4) & 0x0F;
  return static_cast<unsigned char>((sign | (exponent << 4) | mantissa) ^ 0x55);
}

bool recordable(const audio_prinfo_t& p) {
  if (p.channels < 1 || p.channels > 2 || p.sample_rate == 0) return false;
  switch (p.encoding) {
    case AUDIO_ENCODING_ULAW:
    case AUDIO_ENCODING_ALAW:
      return p.precision == 8;
    case AUDIO_ENCODING_LINEAR:
      return p.precision == 8 || p.precision == 16;
    default:
      return false;
  }
}

// ---- the record source ----

size_t record_bytes(const std::string& dir, const audio_prinfo_t& fmt, uint64_t offset,
                    unsigned char* buf, size_t n) {
  int fd = ::open((dir + "/record.raw").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_size > 0) {
      uint64_t size = static_cast<uint64_t>(st.st_size);
      size_t done = 0;
      while (done < n) {
        uint64_t at = (offset + done) % size;
        size_t want = static_cast<size_t>(std::min<uint64_t>(n - done, size - at));
        ssize_t r = pread(fd, buf + done, want, static_cast<off_t>(at));
        if (r <= 0) break;
        done += static_cast<size_t>(r);
      }
      ::close(fd);
      if (done == n) return n;
      return done + haudio_generate(&fmt, offset + done, buf + done, n - done);
    }
    ::close(fd);
  }
  return haudio_generate(&fmt, offset, buf, n);
}

// ---- signal poller: SIGPOLL for descriptors that asked with I_SETSIG ----

void observe(int fd, Entry& e, const State& s, int* events) {
  uint64_t avail = s.rec_made - s.rec_taken;
  int ev = 0;
  if (e.seen) {
    if (avail > e.seen_avail) ev |= S_INPUT | S_RDNORM;
    if (s.play_done > e.seen_done) ev |= S_OUTPUT;
    if (s.change_seq != e.seen_seq || s.info.play.eof != e.seen_eof) ev |= S_MSG;
  }
  (void)fd;
  e.seen = true;
  e.seen_avail = avail;
  e.seen_done = s.play_done;
  e.seen_seq = s.change_seq;
  e.seen_eof = s.info.play.eof;
  *events = ev;
}

class Poller {
 public:
  ~Poller() {
    {
      std::lock_guard<std::mutex> g(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  void start() {
    std::lock_guard<std::mutex> g(mu_);
    if (!thread_.joinable() && !stop_) thread_ = std::thread([this] { run(); });
  }

 private:
  void run() {
    std::unique_lock<std::mutex> lk(mu_);
    while (!stop_) {
      lk.unlock();
      pass();
      lk.lock();
      cv_.wait_for(lk, std::chrono::milliseconds(5), [this] { return stop_; });
    }
  }
  void pass() {
    std::vector<std::pair<int, Entry>> watched;
    {
      SignalGuard blocked;
      Table& t = table();
      std::lock_guard<std::mutex> g(t.mu);
      for (auto& kv : t.fds)
        if (str_sigmask(kv.first) != 0) watched.push_back(kv);
    }
    for (auto& w : watched) {
      int events = 0;
      Entry e = w.second;
      with_state(e.dir, [&](State& s) {
        observe(w.first, e, s, &events);
        return false;
      });
      {
        SignalGuard blocked;
        Table& t = table();
        std::lock_guard<std::mutex> g(t.mu);
        auto it = t.fds.find(w.first);
        if (it == t.fds.end() || it->second.ino != e.ino) continue;
        it->second.seen = e.seen;
        it->second.seen_avail = e.seen_avail;
        it->second.seen_done = e.seen_done;
        it->second.seen_seq = e.seen_seq;
        it->second.seen_eof = e.seen_eof;
      }
      if (events) str_sigpoll(w.first, events);
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::thread thread_;
  bool stop_ = false;
};

Poller& poller() {
  static Poller p;
  return p;
}

// ---- the information record ----

bool all_ones32(unsigned v) { return v == 0xFFFFFFFFu; }
bool all_ones8(unsigned char v) { return v == 0xFF; }

bool in_rates(unsigned r) {
  return std::find(std::begin(kRates), std::end(kRates), r) != std::end(kRates);
}

// Checks one direction of a request against the current state; the whole
// request is refused when any field is wrong, so a refused request changes
// nothing.
bool check_dir(const audio_prinfo_t& want, const audio_prinfo_t& cur, bool record) {
  audio_prinfo_t f = cur;
  if (!all_ones32(want.sample_rate)) f.sample_rate = want.sample_rate;
  if (!all_ones32(want.channels)) f.channels = want.channels;
  if (!all_ones32(want.precision)) f.precision = want.precision;
  if (!all_ones32(want.encoding)) f.encoding = want.encoding;
  if (!in_rates(f.sample_rate) || !recordable(f)) return false;
  if (!all_ones32(want.port)) {
    if (want.port & ~cur.avail_ports) return false;
    // Recording takes one input at a time.
    if (record && (want.port == 0 || (want.port & (want.port - 1)) != 0)) return false;
  }
  return true;
}

void apply_dir(const audio_prinfo_t& want, audio_prinfo_t& cur, uint32_t& samples_base,
               uint64_t& sample_bytes, bool record) {
  bool format = false;
  auto take = [&](unsigned w, unsigned& c) {
    if (!all_ones32(w) && w != c) {
      c = w;
      format = true;
    }
  };
  unsigned old_samples = cur.samples;
  take(want.sample_rate, cur.sample_rate);
  take(want.channels, cur.channels);
  take(want.precision, cur.precision);
  take(want.encoding, cur.encoding);
  if (format) {
    // Keep the count made in the old format.
    samples_base = old_samples;
    sample_bytes = 0;
  }
  if (!all_ones32(want.gain)) cur.gain = std::min<unsigned>(want.gain, AUDIO_MAX_GAIN);
  if (!all_ones32(want.port)) cur.port = want.port;
  if (!all_ones32(want.buffer_size)) {
    unsigned b = want.buffer_size;
    if (record) b = std::max(1u, std::min<unsigned>(b, HAUDIO_RECORD_QUEUE_BYTES));
    cur.buffer_size = b;
  }
  if (!all_ones32(want.samples)) {
    samples_base = want.samples;
    sample_bytes = 0;
    cur.samples = want.samples;
  }
  if (!all_ones32(want.eof)) cur.eof = want.eof;
  if (!all_ones8(want.pause)) cur.pause = want.pause ? 1 : 0;
  if (!all_ones8(want.error)) cur.error = want.error ? 1 : 0;
  if (!all_ones8(want.waiting)) cur.waiting = want.waiting ? 1 : 0;
  if (!all_ones8(want.balance))
    cur.balance = std::min<unsigned char>(want.balance, AUDIO_RIGHT_BALANCE);
}

int do_setinfo(const Entry& e, audio_info_t* in) {
  audio_info_t want;
  std::memcpy(&want, in, sizeof want);
  bool bad = false;
  audio_info_t before{};
  int rc = with_state(e.dir, [&](State& s) {
    if (!check_dir(want.play, s.info.play, false) || !check_dir(want.record, s.info.record, true)) {
      bad = true;
      return false;
    }
    before = s.info;
    apply_dir(want.play, s.info.play, s.play_samples_base, s.play_sample_bytes, false);
    apply_dir(want.record, s.info.record, s.rec_samples_base, s.rec_sample_bytes, true);
    if (!all_ones32(want.monitor_gain))
      s.info.monitor_gain = std::min<unsigned>(want.monitor_gain, AUDIO_MAX_GAIN);
    if (!all_ones8(want.output_muted)) s.info.output_muted = want.output_muted ? 1 : 0;
    // Counters follow the new values at once.
    advance(s, now_ns());
    s.change_seq++;
    return true;
  });
  if (rc != 0) return -1;
  if (bad) {
    errno = EINVAL;
    return -1;
  }
  fill_open_flags(e.dir, before);
  std::memcpy(in, &before, sizeof before);
  return 0;
}

int do_getinfo(const Entry& e, audio_info_t* out) {
  audio_info_t cur{};
  if (with_state(e.dir, [&](State& s) {
        cur = s.info;
        return false;
      }) != 0)
    return -1;
  fill_open_flags(e.dir, cur);
  std::memcpy(out, &cur, sizeof cur);
  return 0;
}

int do_drain(int fd, const Entry& e) {
  if (!e.play) {
    errno = EINVAL;
    return -1;
  }
  InterruptibleWait wait;
  for (;;) {
    bool done = false;
    if (with_state(e.dir, [&](State& s) {
          done = s.play_written == s.play_done || s.info.play.pause;
          return false;
        }) != 0)
      return -1;
    if (done) return 0;
    if (!wait.pause()) {
      errno = EINTR;
      return -1;
    }
    (void)fd;
  }
}

int do_flush(const Entry& e, int which) {
  if (which < FLUSHR || which > FLUSHRW) {
    errno = EINVAL;
    return -1;
  }
  bool ctl = e.kind == kControl;
  return with_state(e.dir, [&](State& s) {
    if ((which & FLUSHW) && (ctl || e.play)) {
      s.play_done = s.play_written;
      s.eof_markers = 0;
      s.play_carry = 0.0;
      advance(s, now_ns());
    }
    if ((which & FLUSHR) && (ctl || e.record)) s.rec_taken = s.rec_made;
    s.change_seq++;
    return true;
  });
}

int available(const Entry& e, uint64_t* n) {
  return with_state(e.dir, [&](State& s) {
    *n = s.rec_made - s.rec_taken;
    return false;
  });
}

// Every request on a descriptor of ours except I_SETSIG and I_GETSIG, which
// the STREAMS layer keeps.
int device_ioctl(int fd, const Entry& e, int request, void* arg) {
  switch (request) {
    case AUDIO_GETINFO:
      if (!arg) break;
      return do_getinfo(e, static_cast<audio_info_t*>(arg));
    case AUDIO_SETINFO:
      if (!arg) break;
      return do_setinfo(e, static_cast<audio_info_t*>(arg));
    case AUDIO_DRAIN:
      return do_drain(fd, e);
    case AUDIO_GETDEV: {
      if (!arg) break;
      audio_device_t d;
      std::memset(&d, 0, sizeof d);
      std::strncpy(d.name, "TEZHOST,audio", sizeof d.name - 1);
      std::strncpy(d.version, "1", sizeof d.version - 1);
      std::strncpy(d.config, e.kind == kControl ? "control" : "speaker", sizeof d.config - 1);
      std::memcpy(arg, &d, sizeof d);
      return 0;
    }
    case I_FLUSH:
      return do_flush(e, static_cast<int>(reinterpret_cast<intptr_t>(arg)));
    case FIONREAD:
    case I_NREAD: {
      if (!arg) break;
      uint64_t n = 0;
      if (available(e, &n) != 0) return -1;
      int v = static_cast<int>(std::min<uint64_t>(n, 0x7FFFFFFF));
      *static_cast<int*>(arg) = v;
      return request == I_NREAD ? (v > 0 ? 1 : 0) : 0;
    }
    case I_SRDOPT:
      return 0;
    case I_GRDOPT:
      if (!arg) break;
      *static_cast<int*>(arg) = RNORM;
      return 0;
    default:
      errno = EINVAL;
      return -1;
  }
  errno = EFAULT;
  return -1;
}

int streams_handler(void*, int fd, int request, void* arg) {
  Entry e;
  if (!lookup(fd, &e)) {
    errno = EBADF;
    return -1;
  }
  return device_ioctl(fd, e, request, arg);
}

}  // namespace

extern "C" const char* haudio_dir(void) {
  thread_local std::string dir;
  dir = current_dir();
  usable_dir(dir);
  return dir.c_str();
}

extern "C" int haudio_isdevicepath(const char* path) { return which_node(path) != 0; }

extern "C" int haudio_isdevice(int fd) { return lookup(fd, nullptr) ? 1 : 0; }

extern "C" int haudio_open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list ap;
    va_start(ap, flags);
    mode = static_cast<mode_t>(va_arg(ap, int));
    va_end(ap);
  }
  int node = which_node(path);
  if (node == 0) return ::open(path, flags, mode);

  Entry e;
  e.dir = current_dir();
  e.kind = node == 2 ? kControl : kData;
  if (!usable_dir(e.dir)) return -1;
  if (e.kind == kData) {
    int acc = flags & O_ACCMODE;
    e.play = acc == O_WRONLY || acc == O_RDWR;
    e.record = acc == O_RDONLY || acc == O_RDWR;
    if (e.play && (e.play_lock = take_lock(e.dir, "play.lock")) < 0) return -1;
    if (e.record && (e.rec_lock = take_lock(e.dir, "record.lock")) < 0) {
      int saved = errno;
      release_locks(e);
      errno = saved;
      return -1;
    }
  }
  std::string entry = e.dir + (e.kind == kControl ? "/audioctl" : "/audio");
  int fd = ::open(entry.c_str(), O_RDWR | O_CREAT | (flags & (O_NONBLOCK | O_CLOEXEC)), 0600);
  if (fd < 0) {
    int saved = errno;
    release_locks(e);
    errno = saved;
    return -1;
  }
  struct stat st;
  fstat(fd, &st);
  e.dev = st.st_dev;
  e.ino = st.st_ino;
  // A direction starts afresh at its open: counters, flags and queues.
  int rc = with_state(e.dir, [&](State& s) {
    int64_t now = now_ns();
    if (e.play) {
      s.play_written = s.play_done = s.play_sample_bytes = 0;
      s.play_samples_base = 0;
      s.eof_markers = 0;
      s.last_eof_at = kNoPosition;
      s.play_carry = 0.0;
      s.play_clock = now;
      s.info.play.samples = s.info.play.eof = 0;
      s.info.play.error = s.info.play.pause = 0;
    }
    if (e.record) {
      s.rec_made = s.rec_taken = s.rec_sample_bytes = 0;
      s.rec_samples_base = 0;
      s.rec_carry = 0.0;
      s.rec_clock = now;
      s.rec_running = 1;
      s.info.record.samples = s.info.record.eof = 0;
      s.info.record.error = s.info.record.pause = 0;
    }
    if (e.play || e.record) s.change_seq++;
    advance(s, now);
    return true;
  });
  if (rc != 0) {
    int saved = errno;
    ::close(fd);
    release_locks(e);
    errno = saved;
    return -1;
  }
  {
    SignalGuard blocked;
    Table& t = table();
    std::lock_guard<std::mutex> g(t.mu);
    auto old = t.fds.find(fd);
    if (old != t.fds.end()) {
      release_locks(old->second);
      t.fds.erase(old);
    }
    t.fds[fd] = e;
  }
  str_unregister(fd);  // a stale mask of an earlier file with this number
  str_register(fd, streams_handler, nullptr);
  return fd;
}

extern "C" int haudio_close(int fd) {
  Entry e;
  bool ours = false;
  {
    SignalGuard blocked;
    Table& t = table();
    std::lock_guard<std::mutex> g(t.mu);
    auto it = t.fds.find(fd);
    if (it != t.fds.end()) {
      struct stat st;
      ours = fstat(fd, &st) == 0 && st.st_dev == it->second.dev && st.st_ino == it->second.ino;
      e = it->second;
      t.fds.erase(it);
    }
  }
  if (!e.dir.empty()) {
    str_unregister(fd);
    if (ours && e.record) {
      with_state(e.dir, [&](State& s) {
        s.rec_running = 0;
        s.change_seq++;
        return true;
      });
    }
    release_locks(e);
  }
  return ::close(fd);
}

extern "C" ssize_t haudio_read(int fd, void* buffer, size_t count) {
  Entry e;
  if (!lookup(fd, &e)) return ::read(fd, buffer, count);
  if (!e.record) {
    errno = e.kind == kControl ? EINVAL : EBADF;
    return -1;
  }
  if (count == 0) return 0;
  if (!buffer) {
    errno = EFAULT;
    return -1;
  }
  unsigned char* out = static_cast<unsigned char*>(buffer);
  const bool nb = nonblocking(fd);
  size_t got = 0;
  InterruptibleWait wait;
  for (;;) {
    uint64_t from = 0;
    size_t n = 0;
    bool paused = false;
    audio_prinfo_t fmt{};
    if (with_state(e.dir, [&](State& s) {
          uint64_t avail = s.rec_made - s.rec_taken;
          n = static_cast<size_t>(std::min<uint64_t>(avail, count - got));
          from = s.rec_taken;
          s.rec_taken += n;
          paused = s.info.record.pause;
          fmt = s.info.record;
          return true;
        }) != 0)
      return got ? static_cast<ssize_t>(got) : -1;
    if (n) got += record_bytes(e.dir, fmt, from, out + got, n);
    if (got == count) break;
    if (nb || paused) {
      // Nothing there: the caller comes back later.
      if (got) break;
      if (paused) return 0;
      errno = EAGAIN;
      return -1;
    }
    if (!wait.pause()) {
      if (got) break;
      errno = EINTR;
      return -1;
    }
  }
  return static_cast<ssize_t>(got);
}

extern "C" ssize_t haudio_write(int fd, const void* buffer, size_t count) {
  Entry e;
  if (!lookup(fd, &e)) return ::write(fd, buffer, count);
  if (!e.play) {
    errno = e.kind == kControl ? EINVAL : EBADF;
    return -1;
  }
  if (count == 0) {
    // End of file: a marker behind what is queued.
    bool full = false;
    if (with_state(e.dir, [&](State& s) {
          if (s.play_written == s.play_done) {
            s.info.play.eof++;
            s.last_eof_at = s.play_done;
          } else if (s.eof_markers < kMaxEofMarkers) {
            s.eof_at[s.eof_markers++] = s.play_written;
          } else {
            full = true;
          }
          return true;
        }) != 0)
      return -1;
    if (full) {
      errno = EAGAIN;
      return -1;
    }
    return 0;
  }
  if (!buffer) {
    errno = EFAULT;
    return -1;
  }
  int sink = ::open((e.dir + "/play.raw").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (sink < 0) return -1;
  const unsigned char* in = static_cast<const unsigned char*>(buffer);
  const bool nb = nonblocking(fd);
  size_t put = 0;
  int result_errno = 0;
  InterruptibleWait wait;
  while (put < count) {
    size_t n = 0;
    int rc = with_state(e.dir, [&](State& s) {
      uint64_t pending = s.play_written - s.play_done;
      uint64_t room = pending >= HAUDIO_PLAY_QUEUE_BYTES ? 0 : HAUDIO_PLAY_QUEUE_BYTES - pending;
      n = static_cast<size_t>(std::min<uint64_t>(room, count - put));
      if (n == 0) return false;
      // The bytes reach the capture file under the state lock, so the file
      // keeps the order in which the device took them.
      size_t done = 0;
      while (done < n) {
        ssize_t w = ::write(sink, in + put + done, n - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<size_t>(w);
      }
      n = done;
      if (s.play_written == s.play_done) {
        // A queue that ran empty starts again now.
        s.play_clock = now_ns();
        s.play_carry = 0.0;
      }
      s.play_written += n;
      advance(s, now_ns());
      return true;
    });
    if (rc != 0) {
      result_errno = errno;
      break;
    }
    put += n;
    if (put == count) break;
    if (nb) {
      if (put == 0) result_errno = EAGAIN;
      break;
    }
    if (!wait.pause()) {
      if (put == 0) result_errno = EINTR;
      break;
    }
  }
  ::close(sink);
  if (put == 0 && result_errno) {
    errno = result_errno;
    return -1;
  }
  return static_cast<ssize_t>(put);
}

extern "C" int haudio_ioctl(int fd, int request, ...) {
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  Entry e;
  if (!lookup(fd, &e)) {
    if ((static_cast<unsigned>(request) & 0xFFFF0000u) == TEZ_AUDIO_IOC_BASE) {
      errno = ENOTTY;
      return -1;
    }
    return str_ioctl(fd, request, arg);
  }
  if (request == I_SETSIG || request == I_GETSIG) {
    int rc = str_ioctl(fd, request, arg);
    if (rc == 0 && request == I_SETSIG && static_cast<int>(reinterpret_cast<intptr_t>(arg)) != 0) {
      // The first look only notes the state: events count from now on.
      with_state(e.dir, [&](State& s) {
        int ignored = 0;
        Table& t = table();
        std::lock_guard<std::mutex> g(t.mu);
        auto it = t.fds.find(fd);
        if (it != t.fds.end()) {
          it->second.seen = false;
          observe(fd, it->second, s, &ignored);
        }
        return false;
      });
      poller().start();
    }
    return rc;
  }
  return device_ioctl(fd, e, request, arg);
}

extern "C" int haudio_stat(const char* path, struct stat* st) {
  int node = which_node(path);
  if (node == 0) return ::stat(path, st);
  std::string dir = current_dir();
  if (!usable_dir(dir)) return -1;
  std::string entry = dir + (node == 2 ? "/audioctl" : "/audio");
  int fd = ::open(entry.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  int rc = fstat(fd, st);
  ::close(fd);
  if (rc == 0) st->st_mode = S_IFCHR | 0666;
  return rc;
}

extern "C" size_t haudio_generate(const audio_prinfo_t* format, unsigned long long offset,
                                  void* buffer, size_t count) {
  if (!format || !buffer || !recordable(*format)) return 0;
  const audio_prinfo_t& f = *format;
  const unsigned bps = f.precision / 8;
  const unsigned fb = frame_bytes(f);
  unsigned char* out = static_cast<unsigned char*>(buffer);
  const double w = 2.0 * M_PI * kToneHz / f.sample_rate;
  for (size_t i = 0; i < count; ++i) {
    unsigned long long at = offset + i;
    unsigned long long frame = at / fb;
    unsigned within = static_cast<unsigned>(at % fb) % bps;
    // Phase from the frame number modulo the rate, so long runs stay exact.
    double phase = w * double(frame % f.sample_rate);
    int pcm = static_cast<int>(std::lround(16383.0 * std::sin(phase)));
    unsigned char b;
    switch (f.encoding) {
      case AUDIO_ENCODING_ULAW:
        b = linear_to_ulaw(pcm);
        break;
      case AUDIO_ENCODING_ALAW:
        b = linear_to_alaw(pcm);
        break;
      default:
        if (bps == 1)
          b = static_cast<unsigned char>(static_cast<signed char>(pcm >> 8));
        else
          b = within == 0 ? static_cast<unsigned char>((pcm >> 8) & 0xFF)
                          : static_cast<unsigned char>(pcm & 0xFF);
        break;
    }
    out[i] = b;
  }
  return count;
}
