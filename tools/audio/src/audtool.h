// Pieces shared by the board audio tools: command-line values, the format
// table of -f, the control device name and the handling of SIGPOLL/SIGINT.
#pragma once

#include <signal.h>

#include <cstddef>
#include <functional>

#include "audio_device.h"

namespace audtool {

constexpr const char* DEFAULT_DEVICE = "/dev/tez0";
// Fixed fields of the tools: names longer than this are refused rather
// than cut, so that a tool never opens a file or device it was not given.
constexpr size_t kNameField = 80;
constexpr unsigned kDataSize = 4096;

// Result of looking at one argument of the command line.
enum class Arg { kOk, kMissing, kBad };

// Value of an option that takes one: the next argument, when there is one.
// Numbers must be whole (optionally signed) decimal numbers.
Arg int_value(int argc, char** argv, int& i, long& out);
Arg double_value(int argc, char** argv, int& i, double& out);
Arg text_value(int argc, char** argv, int& i, const char*& out);

// Prints the clear message for a value that could not be taken.
void report_bad_value(const char* program, char option, Arg why, const char* text);

// Sample rates and channel counts the tools accept (others fall back).
int accepted_rate(long rate);
int accepted_channels(long channels);

// Header of a -f format code, with byte order 0 and an unknown data size.
Audio_hdr format_header(long format, int rate, int channels);

// The control device's path for a device path: "ctl" before the last
// character of a board path ("/dev/tez0" -> "/dev/tezctl0"), else
// appended. False when the result does not fit in size bytes.
bool get_audioctl_name(char* control, size_t size, const char* device);

// Keeps SIGPOLL and SIGINT away from the audio library's own threads: they
// are blocked before the library starts any thread (the threads inherit the
// mask) and unblocked in the main thread once the handlers are installed,
// so the service routines always run in the main flow's thread.
void block_tool_signals();
void unblock_tool_signals();

// Installs a handler for a signal (one-shot semantics are not relied on:
// the handlers re-install themselves as the tools always did).
void install(int signal, void (*handler)(int));

// Walks the command line. handle takes one option (its letter and the
// index, which it moves past a value, setting why when a value cannot be
// taken) and returns false for a letter it does not know; "-?" prints the
// usage. -1 when every option was taken, else the tool's exit status (the
// usage or the clear message for a bad value has been printed).
int parse_options(int argc, char** argv, void (*usage)(const char*),
                  const std::function<bool(char option, int& i, Arg& why)>& handle);

// False, after the clear message, when a file name does not fit in a
// field of size bytes.
bool name_fits(const char* program, const char* name, size_t size);
// The control device's name (see get_audioctl_name); false, after the
// clear message, when it does not fit.
bool control_name(const char* program, char* control, size_t size, const char* device);

// SIGINT only asks: the main flow ends at its next step, so that the exit
// routine never cuts into a library call of the interrupted flow.
extern volatile sig_atomic_t stop_requested;

// Installs the SIGINT handler and, when poll is set, the SIGPOLL one, then
// starts the audio library with the tool signals kept away from its
// threads. False, after the message, when the library does not start.
bool start_library(bool poll);

// SIGPOLL only notes that the library has news; the main flow runs the
// service pass at its next 5 ms step. Library calls (which take locks and
// allocate) thus never run inside a signal handler, and a signal that
// comes while a pass is running is not lost: it asks for another pass.
// True once per noted signal.
bool take_poll();

// Asks for SIGPOLL on the events of a device; false, after the message,
// when the device refuses.
bool ask_signals(int fd, int events);
// Opens the control device, asking for SIGPOLL on its messages when
// signals is set; -1, after the message, when that fails.
int open_control(const char* name, bool signals);
// Closes a library device that is open and marks it closed.
void close_device(int& fd);
// Clears a latched error flag of one direction of the device.
void clear_error(int fd, unsigned direction);

// Wall clock in microseconds.
long long now_us();
void sleep_ms(int ms);

}  // namespace audtool
