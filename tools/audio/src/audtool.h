// Pieces shared by the board audio tools: command-line values, the format
// table of -f, the control device name and the handling of SIGPOLL/SIGINT.
#pragma once

#include <cstddef>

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

// Wall clock in microseconds.
long long now_us();
void sleep_ms(int ms);

}  // namespace audtool
