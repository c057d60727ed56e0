// Behaviour tag of the board program files that our generator writes.
//
// Every generated program carries, at its START address (the first bytes
// after the 32-byte file header, which the download writes as part of the
// text), a tag that tells the simulated board which behavioural model to run
// when the board jumps there, and where the program's variables live:
//
//   offset  size  content (multi-byte fields big-endian, like the whole file)
//   0       8     "SIMPROG\0"
//   8       n     model name, NUL-terminated, zero-padded to a multiple of 4
//   8+n     4     directory version (kProgramTagVersion)
//   +4      4     linked address of START
//   +8      4     linked address of dstart (first data byte)
//   +12     4     linked address of _end
//   +16     4     number of directory entries N
//   then N entries, each:
//           4     linked address of the symbol
//           4     size in bytes (elements x element size)
//           1     section (kTagText, kTagData, kTagBss)
//           1     element width (0 = not given)
//           1     name length L (without the NUL)
//           1     0
//           L+1   name and NUL, zero-padded to a multiple of 4
//
// Linked addresses become board addresses thus: text symbols move with the
// text (actual = linked + jump address - linked START); data and bss stay
// where they are linked, except that under the mini-monitor data starts at
// board address 0x200 (actual = linked - linked dstart + 0x200).
//
// Every subroutine of a program has kSubroutineSize bytes of text, which
// start with a short tag of its own: "SIMPROG\0" and the name of the
// program's subroutine model (SubroutineModel(program model)), NUL-padded
// to the end. That model finds its program's tag before the subroutines in
// the same text and tells the subroutines apart by the directory's text
// entries.
//
// The models need nothing else from the file: they find their variables in
// board memory at those addresses, where the host reads and writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tez::boardsw {

constexpr char kProgramTagMagic[8] = {'S', 'I', 'M', 'P', 'R', 'O', 'G', '\0'};
constexpr uint32_t kProgramTagVersion = 1;
constexpr uint32_t kMiniMonitorDataBase = 0x200;
constexpr uint32_t kSubroutineSize = 16;

// Model name at the subroutines of a program whose model is `model`; it
// must leave room for its NUL within a subroutine.
inline std::string SubroutineModel(const std::string& model) { return model + "sub"; }

enum TagSection : uint8_t { kTagText = 1, kTagData = 2, kTagBss = 3 };

struct TagEntry {
  std::string name;
  uint32_t address = 0;  // linked
  uint32_t size = 0;
  uint8_t section = 0;
  uint8_t width = 0;
};

struct ProgramTag {
  std::string model;
  uint32_t version = 0;
  uint32_t linked_start = 0;
  uint32_t linked_dstart = 0;
  uint32_t linked_end = 0;
  std::vector<TagEntry> entries;

  const TagEntry* Find(const char* name) const {
    for (const TagEntry& e : entries)
      if (e.name == name) return &e;
    return nullptr;
  }

  // Board address of an entry of a program entered at jump_address (its
  // START as loaded); mini_monitor when the mini-monitor loaded it.
  uint32_t BoardAddress(const TagEntry& e, uint32_t jump_address, bool mini_monitor) const {
    if (e.section == kTagText) return e.address + (jump_address - linked_start);
    if (mini_monitor) return e.address - linked_dstart + kMiniMonitorDataBase;
    return e.address;
  }
};

namespace tag_detail {
inline uint32_t Get32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
inline size_t Pad4(size_t n) { return (n + 3) & ~size_t{3}; }
}  // namespace tag_detail

// Parses a tag from bytes copied out of board memory at the jump address.
// Returns false when the bytes do not hold a complete, well-formed tag; a
// tag with only the model name (no directory) is accepted with no entries.
inline bool ParseProgramTag(const uint8_t* p, size_t n, ProgramTag* out) {
  using tag_detail::Get32;
  using tag_detail::Pad4;
  if (n < sizeof kProgramTagMagic || std::memcmp(p, kProgramTagMagic, sizeof kProgramTagMagic) != 0)
    return false;
  size_t pos = sizeof kProgramTagMagic;
  const void* nul = std::memchr(p + pos, 0, n - pos);
  if (!nul) return false;
  size_t len = static_cast<size_t>(static_cast<const uint8_t*>(nul) - (p + pos));
  out->model.assign(reinterpret_cast<const char*>(p + pos), len);
  out->entries.clear();
  pos = Pad4(pos + len + 1);
  if (pos + 20 > n) return true;  // model name only
  out->version = Get32(p + pos);
  if (out->version != kProgramTagVersion) return true;
  out->linked_start = Get32(p + pos + 4);
  out->linked_dstart = Get32(p + pos + 8);
  out->linked_end = Get32(p + pos + 12);
  uint32_t count = Get32(p + pos + 16);
  pos += 20;
  for (uint32_t i = 0; i < count; ++i) {
    if (pos + 12 > n) return false;
    TagEntry e;
    e.address = Get32(p + pos);
    e.size = Get32(p + pos + 4);
    e.section = p[pos + 8];
    e.width = p[pos + 9];
    size_t nl = p[pos + 10];
    pos += 12;
    if (pos + nl + 1 > n || p[pos + nl] != 0) return false;
    e.name.assign(reinterpret_cast<const char*>(p + pos), nl);
    pos = Pad4(pos + nl + 1);
    out->entries.push_back(std::move(e));
  }
  return true;
}

}  // namespace tez::boardsw
