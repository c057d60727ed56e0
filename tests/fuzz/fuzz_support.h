// Helpers shared by the fuzz targets: a private scratch directory for the
// targets that need files, in-memory descriptors for those that read from a
// descriptor, and a check that stops the run when a harness finds a broken
// promise of the code under test (libFuzzer then keeps the input).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tezfuzz {

// The process's scratch directory (made under TMPDIR, default /tmp, on the
// first call and removed with everything in it when the process exits).
const std::string& ScratchDir();
// Writes the bytes to ScratchDir()/name (replacing it) and returns the path.
std::string WriteScratchFile(const std::string& name, const void* data, size_t size);
// A descriptor of an anonymous in-memory file holding the bytes, positioned
// at its start; -1 on failure. The caller closes it.
int MemoryFile(const void* data, size_t size);

// Stops the run with a message when a promise is broken. The message goes
// to the standard error the process started with, which stays open when
// libFuzzer closes the code's own output (-close_fd_mask=3).
[[noreturn]] void Broken(const char* what, const char* file, int line);

}  // namespace tezfuzz

#define TEZFUZZ_CHECK(cond)                                       \
  do {                                                            \
    if (!(cond)) ::tezfuzz::Broken(#cond, __FILE__, __LINE__);    \
  } while (0)
