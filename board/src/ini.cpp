/*
 * Turns the text of a settings file into a series of board operations that the caller carries out
 * one by one. Start or StartSection returns the first IniOp, and each Resume takes the outcome of
 * the last one and returns the next, until kDone or kFailed. Run reads the lines of the current
 * section, NextSection chooses the section that follows, and wait_ records which answer Resume is
 * being given. The text must have been set before, by LoadFile or SetText. Pointers inside an
 * operation refer to the processor's own buffers, so they must be used before the next Resume. The
 * functions at the end run the same machine over a BoardMemory.
 */
#include "ini.h"

#include <cctype>
#include <cstring>
#include <fstream>

namespace tez::board {

// The order matters: the number read from the board's vcx_standard variable is the index into this
// table.
const char* const kIniStandardSections[kIniStandardCount] = {
    "[Nonstandard]", "[MPEG]", "[JPEG]", "[H.320]", "[QCTX]",
    "[H.261]",       "[H.32P]", "[H.263]", "[G.723]", "[H.323]"};

namespace {

constexpr const char* kVcpSection = "[VCP]";
constexpr const char* kStandardSymbol = "vcx_standard";
constexpr const char kStreamWord[] = "stream";
constexpr size_t kStreamWordMin = 3;

bool IsBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
const char* SkipBlanks(const char* p) {
  while (IsBlank(*p)) ++p;
  return p;
}
bool IsQuote(char c) { return c == '"' || c == '\''; }

// Name of a stream line: 0 with *name (possibly empty), or -1 when
// something other than blanks or a comment follows it.
int ParseFileName(const char* p, std::string* name) {
  p = SkipBlanks(p);
  const char* rest;
  if (IsQuote(*p)) {
    // Either kind of quote closes the name, whichever one opened it.
    const char* q = p + 1;
    const char* close = q;
    while (*close && !IsQuote(*close)) ++close;
    if (!*close) return -1;
    name->assign(q, static_cast<size_t>(close - q));
    rest = close + 1;
  } else {
    const char* q = p;
    while (*q && (std::isalnum(static_cast<unsigned char>(*q)) || std::ispunct(static_cast<unsigned char>(*q))) &&
           *q != ';' && !IsQuote(*q)) {
      ++q;
    }
    name->assign(p, static_cast<size_t>(q - p));
    // An empty name is valid; Run passes it on as a null stream name.
    if (name->empty()) return 0;
    rest = q;
  }
  rest = SkipBlanks(rest);
  if (*rest != 0 && *rest != ';') return -1;
  return 0;
}

uint32_t WidthByAlignment(uint32_t address) {
  if (address & 1) return 1;
  if (address & 2) return 2;
  return 4;
}

}  // namespace

// Accepts "str" up to "stream" as the first word, but not "st" or "streams". The word ends at a
// blank, so "str = 5" is a stream line while "str=5" is read as an assignment.
bool IsStreamLine(const char* line) {
  const char* p = SkipBlanks(line);
  size_t n = 0;
  while (p[n] && !IsBlank(p[n])) ++n;
  return n >= kStreamWordMin && n <= sizeof(kStreamWord) - 1 && std::strncmp(p, kStreamWord, n) == 0;
}

int ParseStreamLine(const char* text, uint16_t* id, std::string* name) {
  const char* p = SkipBlanks(text);
  bool plus = false;
  if (*p == '+') {
    plus = true;
    ++p;
  }
  uint32_t v = 0;
  const char* end = p;
  if (!ParseCInteger(p, !plus, &v, &end)) return -1;
  p = end;
  // The id's own characters (a suffix such as "-x" or "L") end the id.
  if (*p == '-') ++p;
  while (std::isalnum(static_cast<unsigned char>(*p)) || *p == '_') ++p;
  p = SkipBlanks(p);
  if (*p == '=') ++p;
  // The name goes to a local first, so id and name are left alone when the line is rejected. The
  // id keeps its low 16 bits: 0x10005 becomes 5.
  std::string n;
  if (ParseFileName(p, &n) != 0) return -1;
  *id = static_cast<uint16_t>(v & 0xFFFF);
  *name = n;
  return 0;
}

IniProcessor::IniProcessor(ExprPool& pool, SymbolTable& symbols) : pool_(pool), symbols_(symbols) {}

IniProcessor::~IniProcessor() { DropLine(); }

int IniProcessor::LoadFile(const char* path) {
  if (!path) return -1;
  std::ifstream in(path, std::ios::binary);
  if (!in) return -1;
  std::string text;
  char buf[4096];
  // The last, short block makes read() fail but still has a byte count, which is why gcount() is
  // tested as well.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, static_cast<size_t>(in.gcount()));
    // A settings file is small; anything this large is not one (or never
    // ends, like a device), and is not taken into memory.
    if (text.size() > kIniMaxFile) return -1;
  }
  if (in.bad()) return -1;
  // Reached only when the whole file was read; on any failure the earlier text stays in place.
  SetText(std::move(text));
  return 0;
}

void IniProcessor::SetText(std::string text) {
  // An assignment may still be waiting for an answer; its nodes must go back to the pool.
  DropLine();
  text_ = std::move(text);
  pos_ = 0;
  phase_ = Phase::kEnd;
  in_section_ = false;
}

// A line longer than kIniMaxLine comes back in pieces, each of which is then handled as a line of
// its own. A '\r' before the newline stays and counts as a blank later.
bool IniProcessor::ReadLine(std::string* line) {
  if (pos_ >= text_.size()) return false;
  size_t limit = std::min(text_.size(), pos_ + kIniMaxLine);
  size_t nl = text_.find('\n', pos_);
  size_t end = (nl != std::string::npos && nl < limit) ? nl + 1 : limit;
  line->assign(text_, pos_, end - pos_);
  pos_ = end;
  if (!line->empty() && line->back() == '\n') line->pop_back();
  return true;
}

// Searches from the top each time, so the order of sections in the file does not matter, and the
// first match wins. The header must start the line; its closing bracket keeps [VIDOUT.BT] from
// matching [VIDOUT.BT.NTSC]. When nothing matches, the position is at the end of the text and the
// next ReadLine ends the section.
void IniProcessor::FindSection(const char* header) {
  pos_ = 0;
  size_t n = std::strlen(header);
  std::string line;
  while (ReadLine(&line)) {
    if (line.compare(0, n, header) == 0) {
      in_section_ = true;
      return;
    }
  }
  // No such section: it is empty.
  in_section_ = true;
}

// Works with both, one or no tree present, since FreeExpr ignores kNoNode. Clearing the links
// keeps a later call from freeing nodes that have been handed out again.
void IniProcessor::DropLine() {
  FreeExpr(pool_, left_);
  FreeExpr(pool_, right_);
  left_ = right_ = kNoNode;
  wait_ = Wait::kNone;
}

IniOp IniProcessor::Start(const IniVideoSettings& video) {
  DropLine();
  video_ = video;
  phase_ = Phase::kVcp;
  FindSection(kVcpSection);
  return Run();
}

IniOp IniProcessor::StartSection(const char* header) {
  DropLine();
  phase_ = Phase::kSingle;
  FindSection(header ? header : "");
  return Run();
}

// phase_ names the section just finished. Returns true when *out must go to the caller. The full
// run goes through [VCP], the section of the standard, video out, video out for NTSC or PAL, and
// video in.
bool IniProcessor::NextSection(IniOp* out) {
  IniOp& op = *out;
  switch (phase_) {
    case Phase::kVcp: {
      // Read only after the lines of [VCP] have been carried out, so an assignment to this
      // variable there decides which section follows.
      if (const Symbol* s = SymbolLookupExact(symbols_, kStandardSymbol)) {
        phase_ = Phase::kStandard;
        wait_ = Wait::kStandardRead;
        op.kind = IniOp::kRead;
        op.opcode = kOpReadDword;
        op.address = s->value;
        op.width = 4;
        return true;
      }
      // Without the variable there is no standard section to choose.
      phase_ = Phase::kVidout;
      FindSection(video_.video_out_bt ? "[VIDOUT.BT]" : "[VIDOUT.PCI]");
      break;
    }
    case Phase::kStandard:
      phase_ = Phase::kVidout;
      FindSection(video_.video_out_bt ? "[VIDOUT.BT]" : "[VIDOUT.PCI]");
      break;
    case Phase::kVidout:
      phase_ = Phase::kVidoutStd;
      if (video_.video_out_bt) FindSection(video_.ntsc ? "[VIDOUT.BT.NTSC]" : "[VIDOUT.BT.PAL]");
      else FindSection(video_.ntsc ? "[VIDOUT.PCI.NTSC]" : "[VIDOUT.PCI.PAL]");
      break;
    case Phase::kVidoutStd:
      phase_ = Phase::kVidin;
      FindSection(video_.ntsc ? "[VIDIN.NTSC]" : "[VIDIN.PAL]");
      break;
    case Phase::kVidin:
    case Phase::kSingle:
    case Phase::kEnd:
      phase_ = Phase::kEnd;
      in_section_ = false;
      op.kind = IniOp::kDone;
      return true;
  }
  return false;  // a section was entered: go on reading lines
}

// Uses the narrower of the two widths, where 0 means not given: a 4-byte target with a 2-byte
// value gets a word write. With neither given, the target's alignment decides.
IniOp IniProcessor::SetupWrite() {
  const ExprNode& l = pool_.at(left_);
  const ExprNode& r = pool_.at(right_);
  uint32_t w = l.width;
  uint32_t rw = r.width;
  if (w != 0) {
    if (rw != 0 && rw < w) w = rw;
  } else {
    w = rw ? rw : WidthByAlignment(l.value);
  }
  IniOp op;
  op.address = l.value;
  wait_ = Wait::kWrite;
  if (r.kind == kExprString) {
    // Block lengths are rounded up to even and padded with zeros: "ab" has width 3 with its
    // terminator, so 4 bytes go out. A narrower target cuts the string: "abc" to a width of 2
    // writes just "ab".
    uint32_t len = ((w & 0xFFFF) + 1) & ~1u;
    size_t stored = r.width;
    block_.assign(r.text.get(), r.text.get() + std::min<size_t>(stored, len));
    block_.resize(len, 0);
    op.kind = IniOp::kWriteBlock;
    op.opcode = kOpWriteBlock;
    op.data = block_.data();
    op.length = len;
  } else {
    op.kind = IniOp::kWrite;
    op.value = r.value;
    if (w == 1) {
      op.opcode = kOpWriteByte;
      op.width = 1;
    } else if (w == 2) {
      op.opcode = kOpWriteWord;
      op.width = 2;
    } else {
      op.opcode = kOpWriteDword;
      op.width = 4;
    }
  }
  return op;
}

// Returns true with an operation for the caller, or false when a read failed and the line was
// dropped; the rest of the file still runs.
bool IniProcessor::EvalStep(ExprEvaluator::Step st, IniOp* out) {
  for (;;) {
    if (st == ExprEvaluator::Step::kRead) {
      *out = IniOp{};
      out->kind = IniOp::kRead;
      out->opcode = eval_.read().opcode;
      out->address = eval_.read().address;
      out->width = eval_.read().width;
      return true;
    }
    if (st == ExprEvaluator::Step::kFailed) {
      DropLine();
      return false;
    }
    // The target is complete and its address is held in the left node, so the same evaluator can
    // now take the right side.
    if (wait_ == Wait::kTarget) {
      wait_ = Wait::kValue;
      st = eval_.Start(pool_, right_);
      continue;
    }
    *out = SetupWrite();
    return true;
  }
}

IniOp IniProcessor::Run() {
  for (;;) {
    if (!in_section_) {
      IniOp op;
      if (NextSection(&op)) return op;
      continue;
    }
    std::string line;
    if (!ReadLine(&line)) {
      in_section_ = false;
      continue;
    }
    const char* p = SkipBlanks(line.c_str());
    if (*p == 0 || *p == ';') continue;
    // The next header ends the section. Consuming its line loses nothing, because FindSection
    // starts again at the top.
    if (*p == '[') {
      in_section_ = false;
      continue;
    }
    if (IsStreamLine(p)) {
      const char* rest = p;
      while (*rest && !IsBlank(*rest)) ++rest;
      uint16_t id = 0;
      if (ParseStreamLine(rest, &id, &stream_name_) != 0) continue;
      IniOp op;
      op.kind = IniOp::kStreamName;
      op.stream_id = id;
      op.stream_name = stream_name_.empty() ? nullptr : stream_name_.c_str();
      wait_ = Wait::kStream;
      return op;
    }
    const char* q = p;
    left_ = ParseExpr(pool_, symbols_, &q);
    // A line that does not parse, such as one naming a symbol the program lacks, is skipped
    // without an error.
    if (left_ == kNoNode) continue;
    if (pool_.at(left_).kind == kExprString) {
      DropLine();
      continue;
    }
    // The sign is optional: "a 5" is handled like "a = 5".
    if (*q == '=') ++q;
    right_ = ParseExpr(pool_, symbols_, &q);
    if (right_ == kNoNode) {
      DropLine();
      continue;
    }
    q = SkipBlanks(q);
    if (*q != 0 && *q != ';') {
      DropLine();
      continue;
    }
    // Must be set before EvalStep, which tells the target from the value by it.
    wait_ = Wait::kTarget;
    IniOp op;
    if (EvalStep(eval_.Start(pool_, left_), &op)) return op;
  }
}

IniOp IniProcessor::Resume(int status, uint32_t value) {
  switch (wait_) {
    case Wait::kStandardRead: {
      wait_ = Wait::kNone;
      // Unlike a failed read inside an assignment, this one ends the whole run. With the phase at
      // kEnd, a further Resume returns kDone.
      if (status != 0) {
        phase_ = Phase::kEnd;
        in_section_ = false;
        IniOp op;
        op.kind = IniOp::kFailed;
        op.status = status;
        return op;
      }
      // 3 selects [H.320]; a number outside the table falls back to entry 0, [Nonstandard].
      uint32_t v = value >= static_cast<uint32_t>(kIniStandardCount) ? 0 : value;
      FindSection(kIniStandardSections[v]);
      return Run();
    }
    case Wait::kTarget:
    case Wait::kValue: {
      IniOp op;
      if (EvalStep(eval_.Resume(status, value), &op)) return op;
      return Run();
    }
    case Wait::kWrite:
      // The write's outcome does not matter to the rest of the file.
      DropLine();
      return Run();
    case Wait::kStream:
      wait_ = Wait::kNone;
      return Run();
    case Wait::kNone:
      break;
  }
  if (phase_ == Phase::kEnd) {
    IniOp op;
    op.kind = IniOp::kDone;
    return op;
  }
  return Run();
}

namespace {

// Carries out each operation before calling Resume, which may reuse the buffers that op.data and
// op.stream_name point to.
int Drive(IniProcessor& ini, IniOp op, BoardMemory& mem) {
  for (;;) {
    switch (op.kind) {
      case IniOp::kRead: {
        uint32_t v = 0;
        int r = mem.Read(op.address, op.width, &v);
        op = ini.Resume(r, v);
        break;
      }
      case IniOp::kWrite:
        op = ini.Resume(mem.Write(op.address, op.width, op.value), 0);
        break;
      case IniOp::kWriteBlock:
        op = ini.Resume(mem.WriteBlock(op.address, op.data, op.length), 0);
        break;
      case IniOp::kStreamName:
        mem.StreamName(op.stream_id, op.stream_name);
        op = ini.Resume(0, 0);
        break;
      case IniOp::kDone:
        return 0;
      case IniOp::kFailed:
        return op.status;
    }
  }
}

}  // namespace

// Returns 0, or the status of a failed vcx_standard read; failures within single lines are not
// reported. Start searches from the top, so the same text can be run again.
int RunIniSync(IniProcessor& ini, const IniVideoSettings& video, BoardMemory& mem) {
  return Drive(ini, ini.Start(video), mem);
}

int RunIniSectionSync(IniProcessor& ini, const char* header, BoardMemory& mem) {
  return Drive(ini, ini.StartSection(header), mem);
}

}  // namespace tez::board
