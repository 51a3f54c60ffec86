// The task state text.
#include "script/task_state.h"

#include "base/error_report.h"
#include "engine/engine.h"
#include "script/error_codes.h"
#include "script/flow_commands.h"
#include "script/scheduler.h"
#include "script/script_files.h"

#include <cstring>
#include <strings.h>

namespace zn {
namespace {
// Eight raw bytes, 1 to 8, open every state text; ReadTaskState refuses any text that does not
// start with them.
constexpr char kHeader[8] = {1, 2, 3, 4, 5, 6, 7, 8};
// The stored name is cut to this many bytes before it is looked up among the script names.
constexpr std::size_t kMaxNameBytes = 262;

void Put(std::string *out, std::uint64_t v, int bits) {
  // Writes `bits` / 4 letters, high nibble first, each nibble n as 'a' + n: the byte 0x2A becomes
  // "ck".
  for (int shift = bits - 4; shift >= 0; shift -= 4) {
    out->push_back(static_cast<char>('a' + ((v >> shift) & 15)));
  }
}

// Reads 4-bit letters; any other byte or the end of the text marks the reader bad.
struct Reader {
  const std::string &text;
  // Reading starts after the header, which ReadTaskState has already compared.
  std::size_t pos = sizeof kHeader;
  bool ok = true;
  std::uint64_t Get(int bits) {
    std::uint64_t v = 0;
    for (int k = 0; k < bits / 4; ++k) {
      if (pos >= text.size()) {
        ok = false;
        return 0;
      }
      const char c = text[pos++];
      if (c < 'a' || c > 'p') {
        ok = false;
        return 0;
      }
      // Reverses Put: "ck" read with 8 bits gives 2 * 16 + 10 = 42.
      v = v << 4 | static_cast<std::uint64_t>(c - 'a');
    }
    return v;
  }
  // The 32 bits are reinterpreted as signed, so "pppppppp" comes back as -1.
  std::int32_t I32() { return static_cast<std::int32_t>(static_cast<std::uint32_t>(Get(32))); }
  std::uint8_t U8() { return static_cast<std::uint8_t>(Get(8)); }
};

} // namespace

std::string WriteTaskState(Engine &e, const ScriptTask &t) {
  std::string out(kHeader, sizeof kHeader);
  // The layout is the block stack, the call stack and the count stack, each as an 8-bit depth
  // followed by its entries, then the marker, pc, name length and raw name. ReadTaskState reads
  // the fields in exactly this order.
  Put(&out, t.block_depth, 8);
  for (int i = 0; i < t.block_depth; ++i) {
    const BlockEntry *b = t.block_stack[i].get();
    // A null stack entry is written as all-zero fields.
    Put(&out, b ? b->count_depth : 0, 8);
    Put(&out, static_cast<std::uint32_t>(b ? b->opening : 0), 32);
    Put(&out, static_cast<std::uint32_t>(b ? b->end_target : 0), 32);
  }
  Put(&out, t.call_depth, 8);
  for (int i = 0; i < t.call_depth; ++i) {
    const CallFrame *f = t.call_frames[i].get();
    Put(&out, f ? f->saved_block_depth : 0, 8);
    Put(&out, f ? f->saved_count_depth : 0, 8);
    Put(&out, static_cast<std::uint32_t>(f ? f->return_instruction : 0), 32);
    // Sixteen zero bits, which ReadTaskState requires to be zero.
    out += "aaaa";
    Put(&out, f ? f->return_script : 0, 16);
  }
  Put(&out, t.count_depth, 8);
  for (int i = 0; i < t.count_depth; ++i) {
    const CountEntry *c = t.count_stack[i].get();
    Put(&out, c ? c->block_depth : 0, 8);
    Put(&out, static_cast<std::uint32_t>(c ? c->first : 0), 32);
    Put(&out, static_cast<std::uint32_t>(c ? c->end_target : 0), 32);
    Put(&out, static_cast<std::uint32_t>(c ? c->counter : 0), 32);
    Put(&out, static_cast<std::uint32_t>(c ? c->count : 0), 32);
  }
  Put(&out, t.marker[0], 32);
  Put(&out, static_cast<std::uint32_t>(t.pc), 32);
  const auto n = static_cast<std::size_t>(t.script_number);
  // A script number outside the name list writes an empty name.
  const std::string name = n < e.script.script_names.size() ? e.script.script_names[n] : "";
  Put(&out, name.size(), 32);
  out += name;
  return out;
}

int ReadTaskState(Engine &e, ScriptTask *task, const std::string &text, const char *command) {
  if (text.size() < sizeof kHeader || std::memcmp(text.data(), kHeader, sizeof kHeader) != 0) {
    return ReportErrorNoLocation(err::kDataDamaged, 1);
  }
  // Parse into a scratch record first so a bad text leaves the task as it was.
  Reader r{text};
  struct Depths {
    std::uint8_t block_depth, call_depth, count_depth;
  } s{};
  struct FrameInfo {
    std::uint8_t saved_block_depth = 0, saved_count_depth = 0;
    std::int32_t return_instruction = 0;
    std::uint16_t return_script = 0;
  };
  s.block_depth = r.U8();
  // Each depth must be below kStackLimit so the fixed scratch arrays of kStackLimit entries can
  // hold the parsed entries.
  if (!r.ok || s.block_depth >= kStackLimit) return ReportErrorNoLocation(err::kDataDamaged, 1);
  BlockEntry blocks[kStackLimit];
  for (int i = 0; i < s.block_depth; ++i) {
    blocks[i].count_depth = r.U8();
    blocks[i].opening = r.I32();
    blocks[i].end_target = r.I32();
    // A bad nested depth only clears r.ok; the loop finishes, and the check after the call depth
    // stops the read.
    if (blocks[i].count_depth >= kStackLimit) r.ok = false;
  }
  s.call_depth = r.U8();
  if (!r.ok || s.call_depth >= kStackLimit) return ReportErrorNoLocation(err::kDataDamaged, 1);
  FrameInfo frames[kStackLimit];
  for (int i = 0; i < s.call_depth; ++i) {
    frames[i].saved_block_depth = r.U8();
    frames[i].saved_count_depth = r.U8();
    frames[i].return_instruction = r.I32();
    if (r.Get(16) != 0) r.ok = false; // the four "a" letters
    frames[i].return_script = static_cast<std::uint16_t>(r.Get(16));
    // A return script must also be below the number of loaded scripts.
    if (frames[i].saved_block_depth >= kStackLimit || frames[i].saved_count_depth >= kStackLimit ||
        frames[i].return_script >= e.script.files.script_count) {
      r.ok = false;
    }
  }
  s.count_depth = r.U8();
  if (!r.ok || s.count_depth >= kStackLimit) return ReportErrorNoLocation(err::kDataDamaged, 1);
  CountEntry counts[kStackLimit];
  for (int i = 0; i < s.count_depth; ++i) {
    counts[i].block_depth = r.U8();
    counts[i].first = r.I32();
    counts[i].end_target = r.I32();
    counts[i].counter = r.I32(); // the low 32 bits, sign-extended so that -1 comes back
    counts[i].count = r.I32();
    if (counts[i].block_depth >= kStackLimit) r.ok = false;
  }
  const auto marker = static_cast<std::uint32_t>(r.Get(32));
  const std::int32_t pc = r.I32();
  const auto length = static_cast<std::uint32_t>(r.Get(32));
  // The name is stored raw, not as letters, and its length must fit in the bytes that remain.
  if (!r.ok || length > text.size() - r.pos) return ReportErrorNoLocation(err::kDataDamaged, 1);
  std::string name = text.substr(r.pos, std::min<std::size_t>(length, kMaxNameBytes));

  int script = -1;
  const auto &names = e.script.script_names;
  // Lengths must match, and the comparison ignores ASCII case. The first matching script wins, and
  // only the first script_count names are searched.
  for (std::size_t i = 0; i < names.size() && i < e.script.files.script_count; ++i) {
    if (names[i].size() == name.size() &&
        strncasecmp(names[i].c_str(), name.c_str(), name.size()) == 0) {
      script = static_cast<int>(i);
      break;
    }
  }
  if (script < 0) return ReportErrorNoLocation(err::kScriptNotListed, 1, command, name);

  // Check the position against the script before anything of the task changes.
  ScriptTask probe;
  // The throwaway probe task carries the binding and the position, so a pc that does not fit the
  // script is refused while the real task is still untouched.
  if (BindTaskScript(e, &probe, script) < 0 || SetTaskPc(&probe, pc) < 0) return -1;

  task->block_depth = s.block_depth;
  task->call_depth = s.call_depth;
  task->count_depth = s.count_depth;
  // Called after the depths are stored and before the copies, which dereference each stack entry
  // up to those depths.
  if (EnsureStackEntries(task) < 0) return -1;
  for (int i = 0; i < s.block_depth; ++i)
    *task->block_stack[i] = blocks[i];
  for (int i = 0; i < s.call_depth; ++i) {
    CallFrame &f = *task->call_frames[i];
    f.saved_block_depth = frames[i].saved_block_depth;
    f.saved_count_depth = frames[i].saved_count_depth;
    f.return_instruction = frames[i].return_instruction;
    f.return_script = frames[i].return_script;
  }
  for (int i = 0; i < s.count_depth; ++i)
    *task->count_stack[i] = counts[i];
  task->marker[0] = marker;
  // Image, handler tables, script number and pc are taken from the probe, as BindTaskScript and
  // SetTaskPc set them.
  task->image = probe.image;
  task->handler_tables = probe.handler_tables;
  task->script_number = probe.script_number;
  task->pc = probe.pc;
  return 0;
}

} // namespace zn
