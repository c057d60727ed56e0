// Builder of board program files for tests: a valid program by default,
// with every field open to change so that tests can make each kind of
// malformed file.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tez::board::test {

constexpr uint8_t kText = 0x05;
constexpr uint8_t kData = 0x07;
constexpr uint8_t kBss = 0x09;
constexpr uint8_t kAbs = 0x03;

struct ImageSymbol {
  ImageSymbol(std::string n, uint8_t t, uint8_t w, uint32_t v, std::optional<uint32_t> raw = std::nullopt)
      : name(std::move(n)), type(t), width(w), value(v), raw_name(raw) {}
  std::string name;
  uint8_t type = kData;
  uint8_t width = 0;
  uint32_t value = 0;
  std::optional<uint32_t> raw_name;  // name offset to write instead of the real one
};

struct ProgramFile {
  uint8_t machine = 3;
  uint16_t magic = 0x010B;
  uint32_t entry = 32;
  uint32_t text_reloc = 0;
  uint32_t data_reloc = 0;
  uint32_t text_size = 64;  // header included
  uint32_t data_size = 16;
  uint32_t bss_size = 16;
  std::vector<ImageSymbol> symbols;
  std::optional<uint32_t> syms_size;    // header field instead of 12 x count
  uint32_t extra_symbol_bytes = 0;      // trailing bytes after the records
  std::optional<uint32_t> strtab_size;  // size word instead of the real size
  size_t truncate_to = 0;               // cut the file to this many bytes when not 0

  // Text linked at 0 (START = tstart = 32, _etext = 64), data at 0x1000
  // (16 bytes), bss 16 bytes, and a few variables.
  static ProgramFile Standard() {
    ProgramFile p;
    p.symbols = {
        {"START", kText, 0, 32},       {"tstart", kText, 0, 32},      {"_etext", kText, 0, 64},
        {"dstart", kData, 0, 0x1000},  {"_edata", kData, 0, 0x1010},  {"_end", kBss, 0, 0x1020},
        {"var_a", kData, 4, 0x1000},   {"var_b", kData, 2, 0x1004},   {"var_c", kBss, 1, 0x1010},
        {"sub_x", kText, 0, 48},
    };
    return p;
  }

  ImageSymbol* Find(const std::string& name) {
    for (auto& s : symbols)
      if (s.name == name) return &s;
    return nullptr;
  }
  void Remove(const std::string& name) {
    for (size_t i = 0; i < symbols.size(); ++i)
      if (symbols[i].name == name) {
        symbols.erase(symbols.begin() + static_cast<long>(i));
        return;
      }
  }

  static void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    b[at] = static_cast<uint8_t>(v >> 24);
    b[at + 1] = static_cast<uint8_t>(v >> 16);
    b[at + 2] = static_cast<uint8_t>(v >> 8);
    b[at + 3] = static_cast<uint8_t>(v);
  }

  std::vector<uint8_t> Build() const {
    std::vector<uint8_t> strtab(4, 0);
    std::vector<uint8_t> syms;
    for (const auto& s : symbols) {
      uint32_t off = static_cast<uint32_t>(strtab.size());
      strtab.insert(strtab.end(), s.name.begin(), s.name.end());
      strtab.push_back(0);
      size_t r = syms.size();
      syms.resize(r + 12, 0);
      Put32(syms, r, s.raw_name ? *s.raw_name : off);
      syms[r + 4] = s.type;
      syms[r + 5] = s.width;
      Put32(syms, r + 8, s.value);
    }
    syms.resize(syms.size() + extra_symbol_bytes, 0xEE);
    Put32(strtab, 0, strtab_size ? *strtab_size : static_cast<uint32_t>(strtab.size()));

    // The header is written in full even when the text size says less.
    std::vector<uint8_t> out(text_size < 32 ? 32 : text_size, 0);
    out[1] = machine;
    out[2] = static_cast<uint8_t>(magic >> 8);
    out[3] = static_cast<uint8_t>(magic);
    Put32(out, 4, text_size);
    Put32(out, 8, data_size);
    Put32(out, 12, bss_size);
    Put32(out, 16, syms_size ? *syms_size : static_cast<uint32_t>(syms.size()));
    Put32(out, 20, entry);
    Put32(out, 24, text_reloc);
    Put32(out, 28, data_reloc);
    for (uint32_t i = 32; i < text_size; ++i) out[i] = static_cast<uint8_t>(0xA0 + (i & 0x0F));
    for (uint32_t i = 0; i < data_size; ++i) out.push_back(static_cast<uint8_t>(0xD0 + (i & 0x0F)));
    out.insert(out.end(), syms.begin(), syms.end());
    out.insert(out.end(), strtab.begin(), strtab.end());
    if (truncate_to && truncate_to < out.size()) out.resize(truncate_to);
    return out;
  }
};

// A file of the given bytes that lives as long as the object.
class TempFile {
 public:
  explicit TempFile(const std::vector<uint8_t>& bytes) {
    char tmpl[] = "/tmp/tez-aout-XXXXXX";
    int fd = mkstemp(tmpl);
    path_ = tmpl;
    if (fd >= 0) {
      size_t done = 0;
      while (done < bytes.size()) {
        ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
        if (w <= 0) break;
        done += static_cast<size_t>(w);
      }
      close(fd);
    }
  }
  explicit TempFile(const std::string& text) : TempFile(std::vector<uint8_t>(text.begin(), text.end())) {}
  ~TempFile() { unlink(path_.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace tez::board::test
