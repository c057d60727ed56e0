/*
 * Turns a program file's header, string table and symbol table into a loader state whose addresses
 * are final board addresses. LoadSymbols drives the steps, and their order matters: the header
 * gives the file offsets of both tables, the string table bounds the name offsets in the symbol
 * records, and the symbols decide the placement. ReadSymbolTable chooses between two layouts
 * through mini_monitor and, in the normal one, through the displacement left by the previous load.
 * GetProgramLayout and RelocationInWords then merely derive values from the stored result. The
 * segment sizes they give come from the layout symbols, not from the header's size fields.
 */
#include "aout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace tez::board {

// Entry i must name the symbol of LayoutSymbol value i, because both finder functions use one
// index for this table and for their output.
const char* const kLayoutSymbolNames[kLayoutCount] = {"START", "tstart", "_etext", "dstart", "_edata", "_end"};

namespace {

uint32_t Get32(const uint8_t* p) {
  // Each byte is widened to uint32_t before its shift; a plain uint8_t would promote to int, and a
  // first byte of 0x80 or more shifted by 24 would not fit in it.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
void Put32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// Reads exactly n bytes at offset; false on an error or a short read.
bool ReadAt(int fd, uint64_t offset, void* buf, size_t n) {
  uint8_t* out = static_cast<uint8_t*>(buf);
  size_t done = 0;
  while (done < n) {
    // pread leaves the descriptor's file position alone, so the tables can be read in whatever
    // order the checks need.
    ssize_t r = pread(fd, out + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // End of file before n bytes counts as failure, so callers never work on a partly filled
    // buffer.
    if (r == 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

// Size of the file, or UINT64_MAX when it is not a regular file (then only
// short reads stop a bad size).
uint64_t FileSize(int fd) {
  struct stat sb;
  if (fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode)) return static_cast<uint64_t>(sb.st_size);
  return UINT64_MAX;
}

// The text segment starts at file offset 0 with the header inside it, so text and data sizes alone
// give the offset. With text 0x1000, data 0x200 and 0x60 bytes of symbols, the symbols start at
// 0x1200 and the strings at 0x1260. The 64-bit sum cannot wrap for large header values.
uint64_t SymbolTableOffset(const AoutHeader& h) { return uint64_t{h.text_size} + h.data_size; }
uint64_t StringTableOffset(const AoutHeader& h) { return SymbolTableOffset(h) + h.syms_size; }

uint32_t EffectiveSram(const ProgramLoader& st) {
  return st.sram_size ? st.sram_size : kDefaultSramSize;
}

}  // namespace

void PackAoutHeader(const AoutHeader& h, uint8_t out[kAoutHeaderSize]) {
  out[0] = h.flags;
  out[1] = h.machine;
  Put16(out + 2, h.magic);
  Put32(out + 4, h.text_size);
  Put32(out + 8, h.data_size);
  Put32(out + 12, h.bss_size);
  Put32(out + 16, h.syms_size);
  Put32(out + 20, h.entry);
  Put32(out + 24, h.text_reloc_size);
  Put32(out + 28, h.data_reloc_size);
}

AoutHeader UnpackAoutHeader(const uint8_t in[kAoutHeaderSize]) {
  AoutHeader h;
  h.flags = in[0];
  h.machine = in[1];
  h.magic = Get16(in + 2);
  h.text_size = Get32(in + 4);
  h.data_size = Get32(in + 8);
  h.bss_size = Get32(in + 12);
  h.syms_size = Get32(in + 16);
  h.entry = Get32(in + 20);
  h.text_reloc_size = Get32(in + 24);
  h.data_reloc_size = Get32(in + 28);
  return h;
}

bool AoutHeaderAcceptable(const AoutHeader& h) {
  return h.machine == kAoutMachine && h.magic == kAoutMagic && h.text_reloc_size == 0 &&
         h.data_reloc_size == 0 && (h.entry & 3) == 0;
}

void PackSymbol(const Symbol& s, uint8_t out[kSymbolRecordSize]) {
  Put32(out, s.name);
  out[4] = s.type;
  out[5] = s.width;
  Put16(out + 6, 0);
  Put32(out + 8, s.value);
}

Symbol UnpackSymbol(const uint8_t in[kSymbolRecordSize]) {
  Symbol s;
  s.name = Get32(in);
  s.type = in[4];
  s.width = in[5];
  // The chain link exists in memory and not in the file: PackSymbol writes zero in bytes 6 and 7,
  // and they are not read back here.
  s.link = kSymbolChainEnd;
  s.value = Get32(in + 8);
  return s;
}

void InitLoader(ProgramLoader& st) { st.reloc = 0; }

void TermLoader(ProgramLoader& st) {
  st.symbols.Clear();
  st.work.clear();
  st.work.shrink_to_fit();
}

int ResetSymbols(ProgramLoader& st) {
  // The old displacement in st.reloc survives this call, and ReadSymbolTable relies on that to
  // tell a first program from a later one.
  TermLoader(st);
  st.next_free = kFirstFreeAddress;
  try {
    st.work.assign(kLoaderWorkSize, 0);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}

int ReadAoutHeader(ProgramLoader& st, int fd) {
  uint8_t raw[kAoutHeaderSize];
  if (!ReadAt(fd, 0, raw, sizeof raw)) return -1;
  AoutHeader h = UnpackAoutHeader(raw);
  if (!AoutHeaderAcceptable(h)) return -1;
  // The header is the first part of the text segment.
  if (h.text_size < kAoutHeaderSize) return -1;
  // Stored once the size check has passed, so the later subtraction of the header size from
  // text_size cannot wrap below zero.
  st.header = h;
  return 0;
}

int ReadStringTable(ProgramLoader& st, int fd) {
  st.symbols.strings.clear();
  uint64_t off = StringTableOffset(st.header);
  uint64_t file_size = FileSize(fd);
  uint8_t word[kStringTableSizeWord];
  if (!ReadAt(fd, off, word, sizeof word)) return -1;
  uint32_t size = Get32(word);
  // The stored size counts its own four bytes, so 4 is an empty table and a smaller value is
  // invalid.
  if (size < kStringTableSizeWord) return -1;
  if (file_size != UINT64_MAX && off + size > file_size) return -1;
  try {
    // One byte more than the file gives, kept zero, so that a last name without a terminator still
    // ends inside the buffer. The sum is done in size_t because a 32-bit size of 0xFFFFFFFF plus
    // one would wrap.
    st.symbols.strings.assign(size_t{size} + 1, 0);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  // Reads from the size word again, so a symbol's name offset indexes this buffer directly with no
  // adjustment by four.
  if (!ReadAt(fd, off, st.symbols.strings.data(), size)) {
    st.symbols.strings.clear();
    return -1;
  }
  st.symbols.strings[size] = 0;
  return 0;
}

namespace {

// Finds the six layout symbols in the present record order. Names must match
// exactly (a leading underscore allowed, as for every lookup); a prefix match
// must not turn some other symbol into a segment boundary.
bool FindLayoutSorted(const SymbolTable& t, uint32_t out[kLayoutCount]) {
  for (int i = 0; i < kLayoutCount; ++i) {
    const Symbol* s = SymbolLookupExact(t, kLayoutSymbolNames[i]);
    if (!s) return false;
    out[i] = s->value;
  }
  return true;
}

// Linear search for use before the records are hashed. The first record with the name wins, and
// the comparison is literal.
bool FindLayoutFileOrder(const SymbolTable& t, uint32_t out[kLayoutCount]) {
  for (int i = 0; i < kLayoutCount; ++i) {
    bool found = false;
    for (const Symbol& s : t.records) {
      if (std::strcmp(t.NameOf(s), kLayoutSymbolNames[i]) == 0) {
        out[i] = s.value;
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

}  // namespace

int ReadSymbolTable(ProgramLoader& st, int fd) {
  SymbolTable& t = st.symbols;
  t.records.clear();
  const AoutHeader& h = st.header;
  uint64_t file_size = FileSize(fd);
  // A trailing partial record is dropped by the division: 30 bytes give two records, and the last
  // 6 bytes are read but not unpacked.
  size_t count = h.syms_size / kSymbolRecordSize;
  if (count > kMaxSymbolCount) return -1;
  if (file_size != UINT64_MAX && StringTableOffset(h) > file_size) return -1;
  if (t.strings.size() < kStringTableSizeWord + 1) return -1;
  // Leaves out the added terminator, so the bound used on name offsets is the size the file
  // declared.
  const size_t table_size = t.strings.size() - 1;

  std::vector<uint8_t> raw;
  try {
    raw.resize(h.syms_size);
    t.records.reserve(count);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  if (!ReadAt(fd, SymbolTableOffset(h), raw.data(), raw.size())) {
    t.records.clear();
    return -1;
  }
  for (size_t i = 0; i < count; ++i) {
    Symbol s = UnpackSymbol(raw.data() + i * kSymbolRecordSize);
    // A name must start inside the table; offsets inside the size word are
    // the unnamed symbol.
    if (s.name >= table_size) {
      t.records.clear();
      return -1;
    }
    t.records.push_back(s);
  }

  const uint64_t sram = EffectiveSram(st);
  uint32_t v[kLayoutCount];
  uint32_t reloc = 0, data_reloc = 0, linked_text_start = 0;
  uint64_t text_span = 0;

  if (!st.mini_monitor) {
    SortAndHashSymbols(t);
    if (!FindLayoutSorted(t, v)) return -1;
    // The header is downloaded as part of the text.
    if (v[kLayoutTstart] < kAoutHeaderSize) return -1;
    uint32_t text_start = v[kLayoutTstart] - static_cast<uint32_t>(kAoutHeaderSize);
    if (v[kLayoutEtext] < v[kLayoutTstart]) return -1;
    // Measured from the header's place, 32 bytes below tstart, because the normal download writes
    // the header too.
    text_span = uint64_t{v[kLayoutEtext]} - text_start;
    if (text_span > h.text_size) return -1;  // the file must hold the text it asks for
    if (text_span > sram) return -1;
    if (v[kLayoutEdata] < v[kLayoutDstart] || v[kLayoutEnd] < v[kLayoutEdata]) return -1;
    if (uint64_t{v[kLayoutEdata]} - v[kLayoutDstart] > h.data_size) return -1;
    if (v[kLayoutEnd] > sram) return -1;
    linked_text_start = text_start;
    uint64_t base;
    if (st.reloc == 0) {
      // The first program after a reset ends exactly at the top of SRAM. With SRAM 0x80000, tstart
      // 0x20 and _etext 0x1020, the span is 0x1020, so the base and the displacement are both
      // 0x7EFE0 and _etext moves to 0x80000.
      base = sram - text_span;
      // Text at the top of SRAM: data and bss must stay below it.
      if (v[kLayoutEnd] > base) return -1;
    } else {
      // A later program has its text placed directly above its own bss. Data and bss stay at their
      // linked addresses in both cases.
      base = v[kLayoutEnd];
      if (base + text_span > sram) return -1;
    }
    // Unsigned arithmetic modulo 2^32: a base below the linked start gives a huge displacement,
    // and adding it wraps back to the right address.
    reloc = static_cast<uint32_t>(base - text_start);
    v[kLayoutStart] += reloc;
    v[kLayoutTstart] = text_start + reloc;
    v[kLayoutEtext] += reloc;
    for (Symbol& s : t.records) {
      if (SymbolKind(s) == kSymKindText) s.value += reloc;
    }
  } else {
    if (!FindLayoutFileOrder(t, v)) return -1;
    if (v[kLayoutEtext] < v[kLayoutTstart]) return -1;
    if (v[kLayoutEdata] < v[kLayoutDstart] || v[kLayoutEnd] < v[kLayoutEdata]) return -1;
    text_span = uint64_t{v[kLayoutEtext]} - v[kLayoutTstart];
    // Without the header, the text is read from file offset 32.
    if (text_span > h.text_size - kAoutHeaderSize) return -1;
    uint64_t data_span = uint64_t{v[kLayoutEdata]} - v[kLayoutDstart];
    uint64_t bss_span = uint64_t{v[kLayoutEnd]} - v[kLayoutEdata];
    if (data_span > h.data_size) return -1;
    if (st.next_free + data_span + bss_span + text_span > sram) return -1;
    // Data goes to next_free, bss follows it and text follows the bss. With dstart 0x1000, _edata
    // 0x1100, _end 0x1180 and next_free 0x200, these become 0x200, 0x300 and 0x380, and the text
    // starts at 0x380.
    data_reloc = st.next_free - v[kLayoutDstart];
    v[kLayoutDstart] += data_reloc;
    v[kLayoutEdata] += data_reloc;
    v[kLayoutEnd] += data_reloc;
    reloc = v[kLayoutEnd] - v[kLayoutTstart];
    v[kLayoutStart] += reloc;
    v[kLayoutTstart] += reloc;
    v[kLayoutEtext] += reloc;
    for (Symbol& s : t.records) {
      uint8_t k = SymbolKind(s);
      if (k == kSymKindText) s.value += reloc;
      else if (k == kSymKindData || k == kSymKindBss) s.value += data_reloc;
    }
    SortAndHashSymbols(t);
  }

  // Placement is stored after the last check, so a refused file leaves the previous layout and
  // displacements in place.
  for (int i = 0; i < kLayoutCount; ++i) st.layout[i] = v[i];
  st.reloc = reloc;
  st.data_reloc = data_reloc;
  if (!st.mini_monitor) st.linked_text_start = linked_text_start;
  // Adjusts the stored header in place, so the header must be read afresh before this function
  // runs again; otherwise the displacement is added twice.
  st.header.entry += reloc;
  return 0;
}

int LoadSymbols(ProgramLoader& st, int fd) {
  if (ResetSymbols(st) != 0 || ReadAoutHeader(st, fd) != 0 || ReadStringTable(st, fd) != 0 ||
      ReadSymbolTable(st, fd) != 0) {
    // A refused file leaves no half-checked records behind for lookups.
    st.symbols.Clear();
    return -1;
  }
  return 0;
}

int LoadSymbolsFromPath(ProgramLoader& st, const char* path) {
  if (!path) return kAoutErrFile;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kAoutErrFile;
  int r = LoadSymbols(st, fd);
  close(fd);
  // Once the file is open, every failure gives the same code, running out of memory included.
  return r == 0 ? 0 : kAoutErrExeFile;
}

ProgramLayout GetProgramLayout(const ProgramLoader& st) {
  ProgramLayout l;
  l.text_address = st.layout[kLayoutTstart];
  l.text_size = st.layout[kLayoutEtext] - st.layout[kLayoutTstart];
  l.text_file_offset = st.mini_monitor ? static_cast<uint32_t>(kAoutHeaderSize) : 0;
  l.data_address = st.layout[kLayoutDstart];
  l.data_size = st.layout[kLayoutEdata] - st.layout[kLayoutDstart];
  // The data follows the header's full text size in the file, even when the symbols ask for less
  // text than that.
  l.data_file_offset = st.header.text_size;
  l.bss_address = st.layout[kLayoutEdata];
  l.bss_size = st.layout[kLayoutEnd] - st.layout[kLayoutEdata];
  return l;
}

uint32_t RelocationInWords(const ProgramLoader& st) {
  // A text start of 0x7EFE0 linked at 0 gives 0x1FBF8 words.
  return (st.layout[kLayoutTstart] - st.linked_text_start) >> 2;
}

}  // namespace tez::board
