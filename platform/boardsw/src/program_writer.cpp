#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>

#include "program_table.h"
#include "tezboardsw/program_tag.h"

namespace tez::boardsw {

namespace {

constexpr uint32_t kHeaderSize = 32;
constexpr uint8_t kMachine = 3;
constexpr uint16_t kMagic = 0x010B;
// Symbol types: kind | external bit.
constexpr uint8_t kTypeText = 0x05;
constexpr uint8_t kTypeData = 0x07;
constexpr uint8_t kTypeBss = 0x09;
// Text is linked at 0, so tstart (after the header) is 32.
constexpr uint32_t kLinkedTextBase = 0;

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  b[at] = static_cast<uint8_t>(v >> 24);
  b[at + 1] = static_cast<uint8_t>(v >> 16);
  b[at + 2] = static_cast<uint8_t>(v >> 8);
  b[at + 3] = static_cast<uint8_t>(v);
}
void Push32(std::vector<uint8_t>& b, uint32_t v) {
  size_t at = b.size();
  b.resize(at + 4);
  Put32(b, at, v);
}
void PutElement(std::vector<uint8_t>& b, size_t at, uint32_t size, uint32_t v) {
  for (uint32_t i = 0; i < size; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * (size - 1 - i)));
}
uint32_t Align(uint32_t v, uint32_t a) { return (v + a - 1) / a * a; }
void PadTo4(std::vector<uint8_t>& b) {
  while (b.size() % 4) b.push_back(0);
}

uint32_t ElementSize(const Variable& v) { return v.width ? v.width : 4; }

struct Sym {
  std::string name;
  uint8_t type;
  uint8_t width;
  uint32_t value;
};

}  // namespace

ProgramImage BuildProgram(const ProgramTable& program) {
  ProgramImage img;
  std::map<std::string, uint32_t> address;

  // Data and bss placement.
  uint32_t at = program.data_base;
  img.dstart = at;
  for (const Variable& v : program.vars) {
    if (v.section != Section::kData) continue;
    at = Align(at, ElementSize(v));
    if (!address.emplace(v.name, at).second) throw std::runtime_error(std::string("duplicate variable ") + v.name);
    at += ElementSize(v) * v.count;
  }
  img.edata = Align(at, 4);
  at = img.edata;
  for (const Variable& v : program.vars) {
    if (v.section != Section::kBss) continue;
    at = Align(at, ElementSize(v));
    if (!address.emplace(v.name, at).second) throw std::runtime_error(std::string("duplicate variable ") + v.name);
    at += ElementSize(v) * v.count;
  }
  img.end = Align(at, 16);

  // Text: header, tag at START, subroutines.
  img.tstart = kLinkedTextBase + kHeaderSize;
  img.start = img.tstart;
  std::vector<uint8_t> text(kHeaderSize, 0);
  std::vector<uint8_t> tag(kProgramTagMagic, kProgramTagMagic + sizeof kProgramTagMagic);
  for (const char* c = program.model; *c; ++c) tag.push_back(static_cast<uint8_t>(*c));
  tag.push_back(0);
  PadTo4(tag);
  // The directory's text entries need the subroutine addresses, which
  // follow the tag: size the tag first.
  size_t dir_size = 20;
  auto entry_size = [](const char* name) { return 12 + ((std::string(name).size() + 1 + 3) & ~size_t{3}); };
  for (const Variable& v : program.vars) dir_size += entry_size(v.name);
  for (const char* s : program.subroutines) dir_size += entry_size(s);
  uint32_t sub_at = Align(static_cast<uint32_t>(img.start + tag.size() + dir_size), kSubroutineSize);
  std::vector<std::pair<const char*, uint32_t>> subs;
  for (const char* s : program.subroutines) {
    if (!address.emplace(s, sub_at).second) throw std::runtime_error(std::string("duplicate name ") + s);
    subs.emplace_back(s, sub_at);
    sub_at += kSubroutineSize;
  }
  img.etext = Align(sub_at, 16);

  Push32(tag, kProgramTagVersion);
  Push32(tag, img.start);
  Push32(tag, img.dstart);
  Push32(tag, img.end);
  Push32(tag, static_cast<uint32_t>(program.vars.size() + subs.size()));
  auto push_entry = [&tag](const char* name, uint32_t addr, uint32_t size, uint8_t section, uint8_t width) {
    Push32(tag, addr);
    Push32(tag, size);
    tag.push_back(section);
    tag.push_back(width);
    std::string n(name);
    if (n.size() > 255) throw std::runtime_error("name too long: " + n);
    tag.push_back(static_cast<uint8_t>(n.size()));
    tag.push_back(0);
    tag.insert(tag.end(), n.begin(), n.end());
    tag.push_back(0);
    PadTo4(tag);
  };
  for (const Variable& v : program.vars) {
    push_entry(v.name, address[v.name], ElementSize(v) * v.count,
               v.section == Section::kData ? kTagData : kTagBss, v.width);
  }
  for (auto& s : subs) push_entry(s.first, s.second, kSubroutineSize, kTagText, 0);

  text.resize(img.etext - kLinkedTextBase, 0);
  uint32_t tag_limit = subs.empty() ? img.etext : subs.front().second;
  if (img.start + tag.size() > tag_limit)
    throw std::runtime_error("tag overlaps the subroutines");
  std::copy(tag.begin(), tag.end(), text.begin() + (img.start - kLinkedTextBase));
  if (!subs.empty()) {
    // Each subroutine is entered at its own tag, which names the program's
    // subroutine model.
    std::vector<uint8_t> sub_tag(kProgramTagMagic, kProgramTagMagic + sizeof kProgramTagMagic);
    const std::string sub_model = SubroutineModel(program.model);
    sub_tag.insert(sub_tag.end(), sub_model.begin(), sub_model.end());
    if (sub_tag.size() >= kSubroutineSize)
      throw std::runtime_error("subroutine model name too long: " + sub_model);
    sub_tag.resize(kSubroutineSize, 0);
    for (auto& s : subs) std::copy(sub_tag.begin(), sub_tag.end(), text.begin() + (s.second - kLinkedTextBase));
  }

  // Data bytes.
  std::vector<uint8_t> data(img.edata - img.dstart, 0);
  for (const Variable& v : program.vars) {
    if (v.section != Section::kData) continue;
    uint32_t off = address[v.name] - img.dstart;
    uint32_t es = ElementSize(v);
    if (v.text) {
      std::string t(v.text);
      if (t.size() + 1 > es * v.count) throw std::runtime_error(std::string("initial text too long for ") + v.name);
      std::copy(t.begin(), t.end(), data.begin() + off);
      continue;
    }
    uint32_t init = v.init;
    if (v.address_of) {
      auto it = address.find(v.address_of);
      if (it == address.end()) throw std::runtime_error(std::string("unknown variable ") + v.address_of);
      init = it->second;
    }
    for (uint32_t i = 0; i < v.count; ++i) PutElement(data, off + i * es, es, init);
  }

  // Symbols: the six layout symbols, the variables, the subroutines.
  std::vector<Sym> syms = {
      {"START", kTypeText, 0, img.start},   {"tstart", kTypeText, 0, img.tstart},
      {"_etext", kTypeText, 0, img.etext},  {"dstart", kTypeData, 0, img.dstart},
      {"_edata", kTypeData, 0, img.edata},  {"_end", kTypeBss, 0, img.end},
  };
  for (const Variable& v : program.vars)
    syms.push_back({v.name, v.section == Section::kData ? kTypeData : kTypeBss, v.width, address[v.name]});
  for (auto& s : subs) syms.push_back({s.first, kTypeText, 0, s.second});

  std::vector<uint8_t> strtab(4, 0);
  std::vector<uint8_t> symtab;
  for (const Sym& s : syms) {
    uint32_t off = static_cast<uint32_t>(strtab.size());
    strtab.insert(strtab.end(), s.name.begin(), s.name.end());
    strtab.push_back(0);
    size_t r = symtab.size();
    symtab.resize(r + 12, 0);
    Put32(symtab, r, off);
    symtab[r + 4] = s.type;
    symtab[r + 5] = s.width;
    Put32(symtab, r + 8, s.value);
  }
  Put32(strtab, 0, static_cast<uint32_t>(strtab.size()));

  // Header: the first 32 bytes of the text.
  text[0] = 0;
  text[1] = kMachine;
  text[2] = static_cast<uint8_t>(kMagic >> 8);
  text[3] = static_cast<uint8_t>(kMagic);
  Put32(text, 4, static_cast<uint32_t>(text.size()));
  Put32(text, 8, static_cast<uint32_t>(data.size()));
  Put32(text, 12, img.end - img.edata);
  Put32(text, 16, static_cast<uint32_t>(symtab.size()));
  Put32(text, 20, img.start);
  Put32(text, 24, 0);
  Put32(text, 28, 0);

  img.bytes = text;
  img.bytes.insert(img.bytes.end(), data.begin(), data.end());
  img.bytes.insert(img.bytes.end(), symtab.begin(), symtab.end());
  img.bytes.insert(img.bytes.end(), strtab.begin(), strtab.end());
  return img;
}

}  // namespace tez::boardsw
