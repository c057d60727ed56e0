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

using Addresses = std::map<std::string, uint32_t>;
using Subroutine = std::pair<const char*, uint32_t>;  // name, linked address

// Places the variables of one section from `at` on, each aligned to its
// element size; returns the address after the last one.
uint32_t PlaceSection(const ProgramTable& program, Section section, uint32_t at, Addresses* address) {
  for (const Variable& v : program.vars) {
    if (v.section != section) continue;
    at = Align(at, ElementSize(v));
    if (!address->emplace(v.name, at).second) throw std::runtime_error(std::string("duplicate variable ") + v.name);
    at += ElementSize(v) * v.count;
  }
  return at;
}

// Data from the linked data base, then bss: dstart, edata and end.
void PlaceVariables(const ProgramTable& program, ProgramImage* img, Addresses* address) {
  img->dstart = program.data_base;
  img->edata = Align(PlaceSection(program, Section::kData, img->dstart, address), 4);
  img->end = Align(PlaceSection(program, Section::kBss, img->edata, address), 16);
}

// The tag's head at START: the magic and the model name, padded to a word.
std::vector<uint8_t> TagHead(const char* model) {
  std::vector<uint8_t> tag(kProgramTagMagic, kProgramTagMagic + sizeof kProgramTagMagic);
  for (const char* c = model; *c; ++c) tag.push_back(static_cast<uint8_t>(*c));
  tag.push_back(0);
  PadTo4(tag);
  return tag;
}

// Bytes of the tag's directory: its 20-byte head and one entry a name.
size_t DirectorySize(const ProgramTable& program) {
  size_t size = 20;
  auto entry_size = [](const char* name) { return 12 + ((std::string(name).size() + 1 + 3) & ~size_t{3}); };
  for (const Variable& v : program.vars) size += entry_size(v.name);
  for (const char* s : program.subroutines) size += entry_size(s);
  return size;
}

// The text starts after the header with the tag; the subroutines follow the
// whole tag (head and directory), one slot each: start, tstart and etext.
std::vector<Subroutine> PlaceSubroutines(const ProgramTable& program, size_t tag_head_size, ProgramImage* img,
                                         Addresses* address) {
  img->tstart = kLinkedTextBase + kHeaderSize;
  img->start = img->tstart;
  const size_t tag_size = tag_head_size + DirectorySize(program);
  uint32_t sub_at = Align(static_cast<uint32_t>(img->start + tag_size), kSubroutineSize);
  std::vector<Subroutine> subs;
  for (const char* s : program.subroutines) {
    if (!address->emplace(s, sub_at).second) throw std::runtime_error(std::string("duplicate name ") + s);
    subs.emplace_back(s, sub_at);
    sub_at += kSubroutineSize;
  }
  img->etext = Align(sub_at, 16);
  return subs;
}

// The tag's directory: version, layout, then one entry for every variable
// and subroutine (address, size, section, width, name).
void AppendDirectory(const ProgramTable& program, const ProgramImage& img, const Addresses& address,
                     const std::vector<Subroutine>& subs, std::vector<uint8_t>* tag) {
  Push32(*tag, kProgramTagVersion);
  Push32(*tag, img.start);
  Push32(*tag, img.dstart);
  Push32(*tag, img.end);
  Push32(*tag, static_cast<uint32_t>(program.vars.size() + subs.size()));
  auto push_entry = [tag](const char* name, uint32_t addr, uint32_t size, uint8_t section, uint8_t width) {
    Push32(*tag, addr);
    Push32(*tag, size);
    tag->push_back(section);
    tag->push_back(width);
    std::string n(name);
    if (n.size() > 255) throw std::runtime_error("name too long: " + n);
    tag->push_back(static_cast<uint8_t>(n.size()));
    tag->push_back(0);
    tag->insert(tag->end(), n.begin(), n.end());
    tag->push_back(0);
    PadTo4(*tag);
  };
  for (const Variable& v : program.vars) {
    push_entry(v.name, address.at(v.name), ElementSize(v) * v.count,
               v.section == Section::kData ? kTagData : kTagBss, v.width);
  }
  for (const Subroutine& s : subs) push_entry(s.first, s.second, kSubroutineSize, kTagText, 0);
}

// The text segment: room for the header, the tag at START, and at each
// subroutine its own tag, which names the program's subroutine model.
std::vector<uint8_t> LayOutText(const ProgramTable& program, const ProgramImage& img, const std::vector<uint8_t>& tag,
                                const std::vector<Subroutine>& subs) {
  std::vector<uint8_t> text(img.etext - kLinkedTextBase, 0);
  uint32_t tag_limit = subs.empty() ? img.etext : subs.front().second;
  if (img.start + tag.size() > tag_limit)
    throw std::runtime_error("tag overlaps the subroutines");
  std::copy(tag.begin(), tag.end(), text.begin() + (img.start - kLinkedTextBase));
  if (!subs.empty()) {
    std::vector<uint8_t> sub_tag(kProgramTagMagic, kProgramTagMagic + sizeof kProgramTagMagic);
    const std::string sub_model = SubroutineModel(program.model);
    sub_tag.insert(sub_tag.end(), sub_model.begin(), sub_model.end());
    if (sub_tag.size() >= kSubroutineSize)
      throw std::runtime_error("subroutine model name too long: " + sub_model);
    sub_tag.resize(kSubroutineSize, 0);
    for (const Subroutine& s : subs)
      std::copy(sub_tag.begin(), sub_tag.end(), text.begin() + (s.second - kLinkedTextBase));
  }
  return text;
}

// The data segment: every data variable's initial text, value or linked
// address, element by element in the board's byte order.
std::vector<uint8_t> DataBytes(const ProgramTable& program, const ProgramImage& img, const Addresses& address) {
  std::vector<uint8_t> data(img.edata - img.dstart, 0);
  for (const Variable& v : program.vars) {
    if (v.section != Section::kData) continue;
    uint32_t off = address.at(v.name) - img.dstart;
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
  return data;
}

struct SymbolTables {
  std::vector<uint8_t> symtab;
  std::vector<uint8_t> strtab;
};

// Symbols: the six layout symbols, the variables, the subroutines; 12
// bytes each, their names in the string table, which starts with its size.
SymbolTables Symbols(const ProgramTable& program, const ProgramImage& img, const Addresses& address,
                     const std::vector<Subroutine>& subs) {
  std::vector<Sym> syms = {
      {"START", kTypeText, 0, img.start},   {"tstart", kTypeText, 0, img.tstart},
      {"_etext", kTypeText, 0, img.etext},  {"dstart", kTypeData, 0, img.dstart},
      {"_edata", kTypeData, 0, img.edata},  {"_end", kTypeBss, 0, img.end},
  };
  for (const Variable& v : program.vars)
    syms.push_back({v.name, v.section == Section::kData ? kTypeData : kTypeBss, v.width, address.at(v.name)});
  for (const Subroutine& s : subs) syms.push_back({s.first, kTypeText, 0, s.second});

  SymbolTables t;
  t.strtab.assign(4, 0);
  for (const Sym& s : syms) {
    uint32_t off = static_cast<uint32_t>(t.strtab.size());
    t.strtab.insert(t.strtab.end(), s.name.begin(), s.name.end());
    t.strtab.push_back(0);
    size_t r = t.symtab.size();
    t.symtab.resize(r + 12, 0);
    Put32(t.symtab, r, off);
    t.symtab[r + 4] = s.type;
    t.symtab[r + 5] = s.width;
    Put32(t.symtab, r + 8, s.value);
  }
  Put32(t.strtab, 0, static_cast<uint32_t>(t.strtab.size()));
  return t;
}

// The header: the first 32 bytes of the text.
void PutHeader(const ProgramImage& img, size_t data_size, size_t symtab_size, std::vector<uint8_t>* text) {
  std::vector<uint8_t>& t = *text;
  t[0] = 0;
  t[1] = kMachine;
  t[2] = static_cast<uint8_t>(kMagic >> 8);
  t[3] = static_cast<uint8_t>(kMagic);
  Put32(t, 4, static_cast<uint32_t>(t.size()));
  Put32(t, 8, static_cast<uint32_t>(data_size));
  Put32(t, 12, img.end - img.edata);
  Put32(t, 16, static_cast<uint32_t>(symtab_size));
  Put32(t, 20, img.start);
  Put32(t, 24, 0);
  Put32(t, 28, 0);
}

}  // namespace

ProgramImage BuildProgram(const ProgramTable& program) {
  ProgramImage img;
  Addresses address;
  PlaceVariables(program, &img, &address);
  // The directory's text entries need the subroutine addresses, which
  // follow the tag: the tag is sized before it is written.
  std::vector<uint8_t> tag = TagHead(program.model);
  const std::vector<Subroutine> subs = PlaceSubroutines(program, tag.size(), &img, &address);
  AppendDirectory(program, img, address, subs, &tag);
  std::vector<uint8_t> text = LayOutText(program, img, tag, subs);
  const std::vector<uint8_t> data = DataBytes(program, img, address);
  const SymbolTables tables = Symbols(program, img, address, subs);
  PutHeader(img, data.size(), tables.symtab.size(), &text);

  img.bytes = text;
  img.bytes.insert(img.bytes.end(), data.begin(), data.end());
  img.bytes.insert(img.bytes.end(), tables.symtab.begin(), tables.symtab.end());
  img.bytes.insert(img.bytes.end(), tables.strtab.begin(), tables.strtab.end());
  return img;
}

}  // namespace tez::boardsw
