// Loaders of the compiled script set. Every read goes through ByteReader, which refuses to
// step past the end of the file: a truncated or inconsistent file is reported as unreadable
// (104010) with its name and the load stops.
#include "script/script_files.h"

#include "base/error_report.h"
#include "base/hash.h"
#include "engine/engine.h"
#include "resource/resource_lookup.h"
#include "script/error_codes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zn {

namespace {

// Reads little-endian values with a sticky failure flag. After one out-of-range read, every later
// read returns zero or empty and does not move, so a parser can chain reads and check ok() once. A
// start position past the end is clamped and counts as failed.
class ByteReader {
public:
  explicit ByteReader(const std::vector<std::uint8_t> &b, std::size_t pos = 0)
      : data_(b.data()), size_(b.size()), pos_(pos <= b.size() ? pos : b.size()),
        ok_(pos <= b.size()) {}

  bool ok() const { return ok_; }
  std::size_t pos() const { return pos_; }
  std::size_t left() const { return size_ - pos_; }
  const std::uint8_t *here() const { return data_ + pos_; }

  bool Skip(std::size_t n) {
    // The assignment sets the failure flag, and its value false is returned.
    if (!ok_ || n > left()) return ok_ = false;
    pos_ += n;
    return true;
  }
  // Builds the value from the lowest byte up: bytes 01 02 with width 2 give 0x0201.
  std::uint64_t Uint(int width) {
    if (!ok_ || static_cast<std::size_t>(width) > left()) {
      ok_ = false;
      return 0;
    }
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i)
      v |= static_cast<std::uint64_t>(data_[pos_ + i]) << (8 * i);
    pos_ += width;
    return v;
  }
  std::uint8_t U8() { return static_cast<std::uint8_t>(Uint(1)); }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Uint(2)); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(Uint(4)); }
  // The 32 bits are reinterpreted as signed, so 0xFFFFFFFF reads as -1.
  std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
  std::int64_t I64() { return static_cast<std::int64_t>(Uint(8)); }
  // A NUL-terminated text; the terminator must lie inside the file.
  std::string CString() {
    if (!ok_) return {};
    // The search is bounded by left(), so a text without a terminator before the end of the file
    // fails.
    const void *end = std::memchr(data_ + pos_, 0, left());
    if (!end) {
      ok_ = false;
      return {};
    }
    std::size_t n = static_cast<const std::uint8_t *>(end) - (data_ + pos_);
    std::string s(reinterpret_cast<const char *>(data_ + pos_), n);
    // The position moves past the terminator, which is not part of the result.
    pos_ += n + 1;
    return s;
  }
  std::string Bytes(std::size_t n) {
    if (!ok_ || n > left()) {
      ok_ = false;
      return {};
    }
    std::string s(reinterpret_cast<const char *>(data_ + pos_), n);
    pos_ += n;
    return s;
  }

private:
  const std::uint8_t *data_;
  std::size_t size_;
  std::size_t pos_;
  bool ok_;
};

int Unreadable(const char *name) {
  return ReportErrorNoLocation(err::kFileRead, 1, name);
}

// Reads a .zbn through the resource lookup; reports 104060 when it is absent.
int ReadZbn(Engine &e, const char *name, std::vector<std::uint8_t> *bytes) {
  int r = LoadResourceFile(e, name, bytes);
  // LoadResourceFile's codes are mapped here: -3 was already reported, -2 means a pack could not
  // be opened, and any other negative code means not found.
  if (r == -3) return -1; // the lookup has reported already
  if (r == -2) return ReportErrorNoLocation(err::kPackOpen, 1, name);
  if (r < 0) return ReportErrorNoLocation(err::kFileNotFound, 1, name);
  return 0;
}

// The string-literal subset of the evaluator, for label names when the VM provides no
// name-mode evaluator: `M` literals joined by `+`. Anything else is not a constant.
bool ConstantLiteralName(const std::uint8_t *code, std::uint32_t length, std::string *text) {
  std::vector<std::string> stack;
  std::uint32_t pos = 0;
  while (pos < length) {
    // Each operation is a header, with the opcode at byte 0 and a 16-bit operand length at bytes
    // 1–2, followed by its operand, which must fit in what remains.
    if (length - pos < kExprHeaderSize) return false;
    std::uint8_t opcode = code[pos];
    std::uint32_t n = code[pos + 1] | (code[pos + 2] << 8);
    pos += kExprHeaderSize;
    if (n > length - pos) return false;
    const std::uint8_t *operand = code + pos;
    pos += n;
    if (opcode == op::kString) {
      if (n == 0) return false;
      // The first operand byte is the delimiter. The text ends at the next unescaped delimiter or
      // at the end of the operand.
      std::uint8_t delim = operand[0];
      std::string s;
      for (std::uint32_t i = 1; i < n && operand[i] != delim; ++i) {
        std::uint8_t c = operand[i];
        // A lead byte from 0x81 to 0xFE takes the following byte with it, so that byte can neither
        // close the text nor start an escape.
        if (c >= 0x81 && c <= 0xFE && i + 1 < n) {
          s += static_cast<char>(c);
          s += static_cast<char>(operand[++i]);
        } else if (c == '\\' && i + 1 < n) {
          std::uint8_t x = operand[++i];
          // Escapes: \n and \t become newline and tab, and any other escaped byte is kept as
          // itself, so \" gives a quote.
          s += x == 'n' ? '\n' : x == 't' ? '\t' : static_cast<char>(x);
        } else {
          s += static_cast<char>(c);
        }
      }
      stack.push_back(std::move(s));
    } else if (opcode == op::kAdd) {
      if (stack.size() < 2) return false;
      std::string r = std::move(stack.back());
      stack.pop_back();
      // When the joined text would exceed 4095 bytes, the right operand is dropped and the left
      // one stays unchanged.
      if (stack.back().size() + r.size() <= 4095) stack.back() += r;
    } else if (opcode != op::kNop) {
      return false;
    }
  }
  if (stack.empty()) return false;
  *text = stack[0];
  return true;
}

bool ConstantName(Engine &e, const ScriptImage &image, const ArgumentDescriptor &d,
                  std::string *text) {
  CodeSpan code = ArgumentCode(image, d);
  if (e.script.files.hooks.eval_constant_name)
    return e.script.files.hooks.eval_constant_name(e, code.data, code.length, text);
  return ConstantLiteralName(code.data, code.length, text);
}

} // namespace

CodeSpan ArgumentCode(const ScriptImage &image, const ArgumentDescriptor &d) {
  std::size_t size = image.arg_data.size();
  // Offset and length are both clamped to arg_data. With size 100, offset 90 and length 20, the
  // span is 10 bytes. An offset past the end gives an empty span.
  std::size_t offset = std::min<std::size_t>(d.code_offset, size);
  std::size_t length = std::min<std::size_t>(d.code_length, size - offset);
  return {image.arg_data.data() + offset, static_cast<std::uint32_t>(length)};
}

// ---- znbin\zne.zbn -----------------------------------------------------------------------

int ParseCatalogue(Engine &e, const std::vector<std::uint8_t> &bytes, const char *name) {
  ByteReader r(bytes, kZbnHeaderSize);
  // After the count come four bytes that are skipped.
  std::uint32_t count = r.U32();
  r.Skip(4);
  if (!r.ok()) return Unreadable(name);
  std::vector<std::pair<std::int32_t, std::string>> entries;
  // The table holds 256 texts; entries beyond it are read (so a broken tail is still refused)
  // but not kept.
  for (std::uint32_t i = 0; i < count; ++i) {
    std::int32_t code = r.I32();
    std::string text = r.CString();
    if (!r.ok()) return Unreadable(name);
    // Texts past the limit are parsed and dropped. Nothing replaces the engine's catalogue until
    // the whole file has read cleanly.
    if (entries.size() < kCatalogueMaxEntries) entries.emplace_back(code, std::move(text));
  }
  e.errors.catalogue = std::move(entries);
  e.errors.catalogue_loaded = true;
  return 0;
}

// ---- znbin\znc.zbn -----------------------------------------------------------------------

int ParseCommandDefinitions(Engine &e, const std::vector<std::uint8_t> &bytes, const char *name) {
  ByteReader r(bytes, kZbnHeaderSize);
  std::uint32_t count = r.U32();
  r.Skip(4);
  // The command table has 108 slots; a file with more commands was written for another
  // engine and is refused rather than indexed past the table.
  if (!r.ok() || count > static_cast<std::uint32_t>(kCommandCount)) return Unreadable(name);
  std::vector<CommandDefinition> commands(count);
  for (auto &c : commands) {
    c.name = r.CString();
    std::uint8_t n = r.U8();
    if (!r.ok()) return Unreadable(name);
    c.args.resize(n);
    for (auto &a : c.args) {
      a.name = r.CString();
      a.kind = r.U8();
      a.range_class = r.U8();
      // An argument kind above kArgCode or a range class outside the class table makes the whole
      // file unreadable.
      if (!r.ok() || a.kind > kArgCode || a.range_class >= kRangeClassCount)
        return Unreadable(name);
    }
  }
  // The fixed number of CRT texts and the key table follow the commands. One ok() check covers
  // them all, because failure is sticky.
  std::vector<std::string> crt(kCrtErrorTextCount);
  for (auto &t : crt)
    t = r.CString();
  std::string keys = r.Bytes(kKeyCodeTableSize);
  if (!r.ok()) return Unreadable(name);
  auto &f = e.script.files;
  commands.resize(kCommandCount); // codes the file doesn't define have no name or arguments
  f.commands = std::move(commands);
  f.crt_error_texts = std::move(crt);
  // Once ok() holds, keys has exactly kKeyCodeTableSize bytes.
  std::memcpy(f.key_code_table.data(), keys.data(), kKeyCodeTableSize);
  f.commands_loaded = true;
  return 0;
}

// ---- znbin\znt.zbn -----------------------------------------------------------------------

int ParseVariableTable(Engine &e, const std::vector<std::uint8_t> &bytes, const char *name) {
  // This file's fields start at offset 4, not after the usual header: version, highest variable
  // number and a game value.
  ByteReader r(bytes, 4);
  std::uint32_t version = r.U32();
  std::uint32_t highest = r.U32();
  std::uint32_t value = r.U32();
  if (!r.ok()) return Unreadable(name);
  if (version != kZbnVersion) return ReportErrorPlainNoLocation(err::kScriptVersion, 1);
  // Variable numbers are 16-bit everywhere in the bytecode; a larger table could never be
  // addressed and would only waste memory.
  if (highest > 0xFFFF) return ReportErrorPlainNoLocation(err::kOutOfMemory, 1);
  e.script.files.highest_variable = highest;
  e.script.files.game_value = value;
  return 0;
}

// ---- znbin\znt_list.zbn --------------------------------------------------------------------

int ParseScriptList(Engine &e, const std::vector<std::uint8_t> &bytes, const char *name) {
  ByteReader r(bytes, kZbnHeaderSize);
  std::uint32_t count = r.U32();
  // Script numbers are 16-bit; an entry needs at least 28 bytes.
  if (!r.ok() || count > 0x10000 || count > r.left() / 28) return Unreadable(name);
  std::vector<std::string> names(count);
  std::vector<std::int32_t> values;
  values.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    std::int32_t number = r.I32();
    std::int32_t length = r.I32();
    if (!r.ok() || length < 0) return Unreadable(name);
    std::string file = r.Bytes(static_cast<std::size_t>(length));
    r.Skip(kScriptListUnusedBytes);
    std::int32_t value = r.I32();
    if (!r.ok()) return Unreadable(name);
    // Entry numbers index the names directly, and a repeated number overwrites the earlier name.
    // Values are kept in the file's order whatever their numbers, which is the order SCRIPTINFO's
    // value selector reads.
    if (number < 0 || static_cast<std::uint32_t>(number) >= count)
      return ReportErrorPlainNoLocation(err::kScriptNumber, 1);
    names[number] = std::move(file);
    values.push_back(value);
  }
  auto &f = e.script.files;
  f.script_count = count;
  f.script_values = std::move(values);
  // Clearing before resizing drops any loaded bodies. Their failure marks are reset with them.
  f.script_table.clear();
  f.script_table.resize(count);
  f.load_failed.assign(count, false);
  e.script.script_names = std::move(names);
  e.script.script_list_loaded = true;
  return 0;
}

// ---- znbin\znv.zbn -------------------------------------------------------------------------

int ParseVariableDeclarations(Engine &e, const std::vector<std::uint8_t> &bytes, const char *name) {
  ByteReader r(bytes, kZbnHeaderSize);
  std::uint16_t count = r.U16();
  if (!r.ok()) return Unreadable(name);
  std::vector<VariableDeclaration> decls(count);
  for (auto &d : decls) {
    d.scope = r.U8();
    d.owner_script = r.U16();
    d.number = r.U16();
    const std::uint8_t type = r.U8();
    d.dim_count = r.U8();
    // The type must lie between kVarInt and kVarString, and no more than kMaxDimensions dimensions
    // are allowed. Dimension and value reads are checked together at the end of the entry.
    if (!r.ok() || type < kVarInt || type > kVarString || d.dim_count > kMaxDimensions)
      return Unreadable(name);
    d.type = static_cast<VarType>(type);
    for (int i = 0; i < d.dim_count; ++i)
      d.dims[i] = r.I32();
    if (d.type == kVarInt) {
      d.int_value = r.I64();
    } else if (d.type == kVarFloat) {
      // The eight bytes are copied as raw bits into float_value, with no numeric conversion.
      std::uint64_t bits = static_cast<std::uint64_t>(r.I64());
      std::memcpy(&d.float_value, &bits, sizeof bits);
    } else {
      // String initialisers are stored as a 16-bit length followed by that many code bytes.
      std::uint16_t n = r.U16();
      std::string code = r.Bytes(n);
      d.string_code.assign(code.begin(), code.end());
    }
    if (!r.ok()) return Unreadable(name);
  }
  e.script.files.declarations = std::move(decls);
  return 0;
}

// ---- znbin\znl.zbn -------------------------------------------------------------------------

int ParseLabels(Engine &e, const std::vector<std::uint8_t> &bytes, const char *name) {
  ByteReader r(bytes, kZbnHeaderSize);
  std::uint32_t count = r.U32();
  // The 256 bucket starts come before the entries. The count check follows because it needs the
  // bytes left after the buckets.
  std::array<std::int32_t, 256> buckets{};
  for (auto &b : buckets)
    b = r.I32();
  // An entry takes at least 13 bytes; a count beyond that can't be genuine.
  if (!r.ok() || count > r.left() / 13) return Unreadable(name);
  // Bucket 0 always starts at entry 0, whatever the file says.
  buckets[0] = 0;
  std::vector<Label> labels(count);
  for (auto &l : labels) {
    std::uint8_t n = r.U8();
    l.name = r.Bytes(n);
    l.hash = r.U32();
    l.instruction = r.I32();
    l.script = r.U16();
    l.block_depth = r.U8();
    l.count_depth = r.U8();
    if (!r.ok()) return Unreadable(name);
  }
  // FindLabel starts its scan at a bucket start: keep every start inside the table.
  for (auto &b : buckets)
    if (b < 0 || static_cast<std::uint32_t>(b) > count) return Unreadable(name);
  e.script.files.labels = std::move(labels);
  e.script.files.label_buckets = buckets;
  return 0;
}

int FindLabel(const Engine &e, const char *name, std::size_t length) {
  const auto &f = e.script.files;
  std::uint32_t hash = LabelHash(name, length);
  // The hash's top byte picks the bucket. A hash of 0x3A000000 starts at bucket 0x3A.
  std::size_t start = static_cast<std::size_t>(f.label_buckets[hash >> 24]);
  // The scan runs from the bucket start to the end of the table, not to the next bucket. The first
  // entry matching hash, length and bytes wins, and -1 means no label has that name.
  for (std::size_t i = start; i < f.labels.size(); ++i) {
    const Label &l = f.labels[i];
    if (l.hash == hash && l.name.size() == length && std::memcmp(l.name.data(), name, length) == 0)
      return static_cast<int>(i);
  }
  return -1;
}

int FindLabel(const Engine &e, const std::string &name) {
  return FindLabel(e, name.data(), name.size());
}

// ---- Start-up ------------------------------------------------------------------------------

namespace {

using Parser = int (*)(Engine &, const std::vector<std::uint8_t> &, const char *);

int LoadWith(Engine &e, const char *name, Parser parse) {
  std::vector<std::uint8_t> bytes;
  if (ReadZbn(e, name, &bytes) < 0) return -1;
  return parse(e, bytes, name);
}

} // namespace

int LoadCatalogue(Engine &e) {
  return LoadWith(e, kCatalogueFile, ParseCatalogue);
}
int LoadCommandDefinitions(Engine &e) {
  return LoadWith(e, kCommandFile, ParseCommandDefinitions);
}
int LoadVariableTable(Engine &e) {
  return LoadWith(e, kVariableTableFile, ParseVariableTable);
}
int LoadScriptList(Engine &e) {
  return LoadWith(e, kScriptListFile, ParseScriptList);
}
int LoadVariableDeclarations(Engine &e) {
  return LoadWith(e, kDeclarationFile, ParseVariableDeclarations);
}
int LoadLabels(Engine &e) {
  return LoadWith(e, kLabelFile, ParseLabels);
}

int LoadCompiledScripts(Engine &e) {
  // The loaders run in this order and stop at the first failure. Parts already loaded stay in
  // place. ParseScriptBody checks labels and the script list, so both must be loaded before any
  // body.
  if (LoadCatalogue(e) < 0 || LoadCommandDefinitions(e) < 0 || LoadVariableTable(e) < 0 ||
      LoadScriptList(e) < 0 || LoadVariableDeclarations(e) < 0 || LoadLabels(e) < 0)
    return -1;
  return 0;
}

// ---- Script bodies -------------------------------------------------------------------------

int ParseScriptBody(Engine &e, const std::vector<std::uint8_t> &bytes, const char *name,
                    int script_number, ScriptImage *image) {
  ByteReader r(bytes, kZbnHeaderSize);
  std::uint32_t count = r.U32();
  std::uint32_t len1 = r.U32(), len2 = r.U32(), len3 = r.U32(), len4 = r.U32();
  r.Skip(4);
  if (!r.ok()) return Unreadable(name);
  // Sections must match the counts exactly and fit in the file; the sums are done in 64 bits.
  std::uint64_t total = std::uint64_t{len1} + len2 + len3 + len4;
  // Sections 1 and 4 must be exactly count entries long, and section 2 must hold whole
  // descriptors. A count below 0x7FFFFFFF keeps count + 1 within the int32 pc.
  if (std::uint64_t{count} * kInstructionSize != len1 || len2 % kDescriptorSize != 0 ||
      std::uint64_t{count} * kLineEntrySize != len4 || total > r.left() || count >= 0x7FFFFFFFu)
    return Unreadable(name);

  // Each section is copied out of the file and passed through ScrambleSection before it is parsed.
  auto section = [&](std::size_t offset, std::uint32_t len) {
    std::vector<std::uint8_t> s(bytes.begin() + offset, bytes.begin() + offset + len);
    ScrambleSection(s.data(), s.size());
    return s;
  };
  // The four sections lie back to back from kBodySectionsOffset, in order.
  std::size_t at = kBodySectionsOffset;
  std::vector<std::uint8_t> s1 = section(at, len1);
  at += len1;
  std::vector<std::uint8_t> s2 = section(at, len2);
  at += len2;
  std::vector<std::uint8_t> s3 = section(at, len3);
  at += len3;
  std::vector<std::uint8_t> s4 = section(at, len4);

  ScriptImage img;
  img.script_number = script_number;
  img.instruction_count = count;
  // The extra entry in each table belongs to the end sentinel at index count.
  img.instructions.resize(std::size_t{count} + 1);
  img.first_descriptor.resize(std::size_t{count} + 1);
  img.line_table.resize(std::size_t{count} + 1);
  std::size_t descriptor_total = len2 / kDescriptorSize;
  std::size_t next = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    Instruction &in = img.instructions[i];
    in.code = s1[4 * i];
    in.arg_count = s1[4 * i + 1];
    in.flag = s1[4 * i + 2];
    in.reserved = s1[4 * i + 3];
    // The descriptors left are computed as descriptor_total - next, which cannot wrap because next
    // never exceeds the total.
    if (in.code >= kCommandCount || in.arg_count > descriptor_total - next) return Unreadable(name);
    // This is a running sum. Argument counts 2, 0 and 3 give first descriptors 0, 2 and 2, and the
    // sentinel gets 5.
    img.first_descriptor[i] = static_cast<std::uint32_t>(next);
    next += in.arg_count;
    std::int32_t line;
    // Line numbers are copied as four raw bytes per instruction.
    std::memcpy(&line, &s4[4 * i], 4);
    img.line_table[i] = line;
  }
  // Every descriptor must belong to some instruction.
  if (next != descriptor_total) return Unreadable(name);
  img.instructions[count].code = kEndOfScriptCode;
  img.first_descriptor[count] = static_cast<std::uint32_t>(next);
  // The sentinel reports the last instruction's line, or 0 when the script is empty.
  img.line_table[count] = count ? img.line_table[count - 1] : 0;

  // One zeroed descriptor past the end: a handler that reads "its first descriptor" on an
  // instruction without arguments (MESSAGEEND) reads defined bytes.
  img.descriptors.resize(descriptor_total + 1);
  for (std::size_t k = 0; k < descriptor_total; ++k) {
    const std::uint8_t *p = &s2[k * kDescriptorSize];
    ArgumentDescriptor &d = img.descriptors[k];
    d.id = p[0];
    d.reserved = p[1];
    d.word = static_cast<std::uint16_t>(p[2] | (p[3] << 8));
    d.code_length = p[4] | (p[5] << 8) | (p[6] << 16) | (std::uint32_t{p[7]} << 24);
    d.code_offset = p[8] | (p[9] << 8) | (p[10] << 16) | (std::uint32_t{p[11]} << 24);
    // Only the offset is checked here. ArgumentCode later clamps the length to the argument data.
    if (d.code_offset > len3) return Unreadable(name);
  }

  // Jump targets live in the code-length fields of the block commands' extra descriptors.
  for (std::uint32_t i = 0; i < count; ++i) {
    const Instruction &in = img.instructions[i];
    const ArgumentDescriptor *d = img.descriptors.data() + img.first_descriptor[i];
    // A target is checked only when the instruction has that descriptor. A target equal to count
    // lands on the sentinel.
    auto target_ok = [&](int k) { return k >= in.arg_count || d[k].code_length <= count; };
    bool ok = true;
    if (in.code == kCodeIf)
      ok = target_ok(1) && target_ok(2);
    else if (in.code == kCodeElse && in.flag != 0)
      ok = target_ok(1);
    else if (in.code == kCodeLoop)
      ok = target_ok(1);
    if (!ok) return Unreadable(name);
  }
  // Labels in this script must point inside it, from 0 up to the sentinel.
  for (const Label &l : e.script.files.labels)
    if (l.script == script_number &&
        (l.instruction < 0 || static_cast<std::uint32_t>(l.instruction) > count))
      return Unreadable(name);

  img.arg_data = std::move(s3);
  *image = std::move(img);
  return 0;
}

namespace {

// Step 7 of the load: constant label names of GOTO and CALL become label numbers.
void ResolveConstantLabels(Engine &e, ScriptImage *image) {
  // This runs before the image is stored. The rewritten descriptors are the ones GOTO and CALL
  // later read.
  for (std::uint32_t i = 0; i < image->instruction_count; ++i) {
    const Instruction &in = image->instructions[i];
    ArgumentDescriptor *d = image->descriptors.data() + image->first_descriptor[i];
    std::string text;
    if (in.code == kCodeGoto && in.arg_count > 0) {
      if (ConstantName(e, *image, d[0], &text)) {
        int label = FindLabel(e, text);
        // The code-length field of a resolved GOTO is moved up by kResolvedLabelBase to carry the
        // label index. Unresolved names keep their code for evaluation at run time.
        if (label >= 0) d[0].code_length = kResolvedLabelBase + static_cast<std::uint32_t>(label);
      }
    } else if (in.code == kCodeCall) {
      for (int k = 0; k < in.arg_count; ++k) {
        // Only descriptors with id 0 carry a label name. Their word is cleared first so that a
        // stale value never passes for a label number.
        if (d[k].id != 0) continue;
        d[k].word = 0;
        // Label numbers travel in a 16-bit word where 0 means "look up at run time"; label 0
        // and labels past 65535 are therefore found by name when the call runs.
        if (ConstantName(e, *image, d[k], &text)) {
          int label = FindLabel(e, text);
          if (label > 0 && label <= 0xFFFF) d[k].word = static_cast<std::uint16_t>(label);
        }
      }
    }
  }
}

} // namespace

const ScriptImage *LoadScriptBody(Engine &e, int script_number) {
  auto &f = e.script.files;
  if (script_number < 0 || static_cast<std::size_t>(script_number) >= f.script_table.size()) {
    ReportErrorPlainNoLocation(err::kScriptNumber, 1);
    return nullptr;
  }
  // A loaded image is returned from the cache, and each body is parsed only once.
  if (f.script_table[script_number]) return f.script_table[script_number].get();
  char name[32];
  // snprintf truncates to the 32-byte buffer.
  std::snprintf(name, sizeof name, kScriptBodyPattern, script_number);
  // A body that failed before is reported unreadable again without being read a second time.
  if (f.load_failed[script_number]) {
    Unreadable(name);
    return nullptr;
  }
  std::vector<std::uint8_t> bytes;
  auto image = std::make_unique<ScriptImage>();
  if (ReadZbn(e, name, &bytes) < 0 ||
      ParseScriptBody(e, bytes, name, script_number, image.get()) < 0) {
    f.load_failed[script_number] = true;
    return nullptr;
  }
  ResolveConstantLabels(e, image.get());
  f.script_table[script_number] = std::move(image);
  if (f.hooks.create_variables && f.hooks.create_variables(e, script_number) < 0) return nullptr;
  return f.script_table[script_number].get();
}

} // namespace zn
