// The movie-file record: the whole bitstream file mapped (or copied) into
// memory and handed to the compressed image sequence as its data.
#ifndef VIDEOTOOL_MOVIE_FILE_H
#define VIDEOTOOL_MOVIE_FILE_H

#include <cstddef>
#include <string>

namespace videotool {

struct MemFile {
  void* mapped = nullptr;      // mapped address (or the copy)
  void* data = nullptr;        // same address, kept for the release
  int fd = -1;                 // open while the file is attached
  std::size_t size = 0;        // the file's size
  std::string name;            // the name attached
  const void* seqData = nullptr;  // data handed to the sequence
  std::size_t seqSize = 0;
  bool copied = false;         // data is a heap copy (-vmb)
};

void init_memfile(MemFile& m);
// 0, or -1 when the file cannot be opened or is empty. Exits with -1 when
// the mapping or the copy fails, as the tool has always done.
int openfile(MemFile& m, bool copyToMemory = false);
int attach_file(MemFile& m, const std::string& name, bool copyToMemory = false);
void detach_file(MemFile& m);

}  // namespace videotool

#endif
