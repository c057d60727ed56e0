// Kernel messages: the console is stderr, the system log is syslog.
//
// A message's first character chooses where it goes: "!" the system log only,
// "^" the console only, "?" the system log and, only when booted verbose
// (TEZ_KERNEL_VERBOSE set), the console; any other message goes to both.
#include <stdio.h>
#include <stdlib.h>
#include <syslog.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>

#include "kern_impl.h"

namespace {

// Allocated once and never freed, so a message logged during static destruction still finds a live
// mutex.
std::mutex& console_mutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

// A short write resumes where it stopped; a failed one drops the rest of the line without telling
// the caller.
void write_all(int fd, const std::string& s) {
  const char* p = s.data();
  size_t left = s.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

int syslog_priority(int level) {
  switch (level) {
    case CE_WARN:
      return LOG_WARNING;
    case CE_NOTE:
      return LOG_NOTICE;
    case CE_PANIC:
      return LOG_CRIT;
    default:
      return LOG_INFO;
  }
}

// Guards g_observer and stays held while the observer runs, so an observer that replaces itself or
// logs to the system log would deadlock.
std::mutex g_observer_mutex;
std::function<void(int, const std::string&)> g_observer;

void to_system_log(int level, const std::string& line) {
  static std::once_flag opened;
  std::call_once(opened, [] { openlog("tezkern", LOG_PID | LOG_NDELAY, LOG_USER); });
  // The text is passed as an argument because a percent sign left in it would otherwise be read as
  // a conversion.
  syslog(syslog_priority(level), "%s", line.c_str());
  std::lock_guard<std::mutex> lock(g_observer_mutex);
  if (g_observer) g_observer(syslog_priority(level), line);
}

}  // namespace

void vcmn_err(int level, const char* format, va_list ap) {
  if (level == CE_IGNORE || format == nullptr) return;
  va_list copy;
  // The measuring pass uses up its argument list, so it gets a copy and ap stays fresh for the
  // real formatting.
  va_copy(copy, ap);
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (n > 0) {
    // Room for the terminating NUL, trimmed again below: "unit %d" with 12 gives n = 7, a buffer
    // of 8 and a final size of 7.
    text.resize(static_cast<size_t>(n) + 1);
    vsnprintf(&text[0], text.size(), format, ap);
    text.resize(static_cast<size_t>(n));
  }
  tezkern::impl::kernel_message(level, text.c_str());
}

void cmn_err(int level, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vcmn_err(level, format, ap);
  va_end(ap);
}

namespace tezkern {
void set_system_log_observer(std::function<void(int, const std::string&)> observer) {
  std::lock_guard<std::mutex> lock(g_observer_mutex);
  g_observer = std::move(observer);
}
}  // namespace tezkern

namespace tezkern::impl {

// Takes the observer lock before the console lock, the same order as an observer that prints a
// console message.
void fork_lock_messages() {
  g_observer_mutex.lock();
  console_mutex().lock();
}

void fork_unlock_messages() {
  console_mutex().unlock();
  g_observer_mutex.unlock();
}

void kernel_message(int level, const char* raw) {
  std::string text = raw;
  bool console = true;
  bool system_log = true;
  // Only one routing character is stripped, so "!!x" is logged as "!x".
  if (!text.empty()) {
    switch (text[0]) {
      case '!':
        console = false;
        text.erase(0, 1);
        break;
      case '^':
        system_log = false;
        text.erase(0, 1);
        break;
      case '?':
        console = getenv("TEZ_KERNEL_VERBOSE") != nullptr;
        text.erase(0, 1);
        break;
      default:
        break;
    }
  }
  std::string line;
  switch (level) {
    case CE_NOTE:
      line = "NOTICE: ";
      break;
    case CE_WARN:
      line = "WARNING: ";
      break;
    case CE_PANIC:
      line = "panic: ";
      break;
    default:
      break;
  }
  line += text;
  // Every level but a continuation is a whole line.
  if (level != CE_CONT && (line.empty() || line.back() != '\n')) line += '\n';

  if (console) {
    std::lock_guard<std::mutex> lock(console_mutex());
    write_all(STDERR_FILENO, line);
  }
  // The system log gets the text without its prefix, since the level travels as the priority.
  if (system_log && !text.empty()) to_system_log(level, text);
  // Comes last so that a panic message is written out before the process dies.
  if (level == CE_PANIC) abort();
}

}  // namespace tezkern::impl
