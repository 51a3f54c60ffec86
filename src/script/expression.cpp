// Expression evaluator.
//
// Sections: helpers | literals | variables and brackets | conversions | binary operations |
// operator tables | entry points | name mode.
#include "script/expression.h"

#include "base/error_report.h"
#include "engine/engine.h"
#include "platform/text.h"
#include "script/error_codes.h"
#include "script/system_variables.h"
#include "script/variables.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>

namespace zn {
namespace {

// ---- helpers ---------------------------------------------------------------------------------

int Malformed(ExprState &, int opcode) {
  // Reports the offending opcode byte; ReportError's result is passed back as the op's status.
  return ReportError(err::kBadExpressionOp, 1, opcode);
}

VariableStore &Store(ExprState &s) {
  return s.engine->script.vm.variables;
}

// Takes the next string buffer; null (after setting the quit flag or reporting) when none.
char *TakeSlot(ExprState &s, std::uint16_t *slot) {
  // Slot 0 is never handed out, because RunExpression starts next_slot at 1, so a stack entry
  // whose slot is 0 holds a number.
  if (s.next_slot >= kExprStackSize) {
    Malformed(s, 'M');
    return nullptr;
  }
  std::uint16_t n = s.next_slot++;
  // Buffers are allocated on first use and kept in `buffers`, so later evaluations reuse them
  // without allocating.
  if (!s.buffers[n]) {
    s.buffers[n].reset(new (std::nothrow) char[kExprTextSize]);
    if (!s.buffers[n]) {
      // An allocation failure stops the engine without an expression report, and the caller sees a
      // null buffer.
      StopAfterError(*s.engine);
      return nullptr;
    }
  }
  *slot = n;
  return s.buffers[n].get();
}

// Slots are handed out in order within one evaluation, so only the newest can be given back.
void FreeSlot(ExprState &s, std::uint16_t slot) {
  // For example, with slots 1 and 2 taken (next_slot 3), FreeSlot(2) makes next_slot 2, while
  // FreeSlot(1) changes nothing; RunExpression resets all slots at the start of each run.
  if (slot != 0 && slot + 1 == s.next_slot) --s.next_slot;
}

int PushNumber(ExprState &s, std::int64_t iv, double fv) {
  if (s.top >= kExprStackSize) return Malformed(s, 0);
  std::uint16_t t = s.top++;
  // Only the array for the current arithmetic is written, so the other array's entry at this
  // position is left as it was; callers pass both forms so they need not know the mode.
  if (s.IntArith()) {
    s.ints[t] = iv;
  } else {
    s.floats[t] = fv;
  }
  s.slots[t] = 0;
  return 0;
}

int PushInt(ExprState &s, std::int64_t v) {
  return PushNumber(s, v, static_cast<double>(v));
}

int PushText(ExprState &s, const char *text, std::size_t length) {
  if (s.top >= kExprStackSize) return Malformed(s, 0);
  std::uint16_t slot = 0;
  char *buf = TakeSlot(s, &slot);
  if (!buf) return -1;
  // Text longer than the buffer is cut to kExprTextSize-1 bytes, leaving room for the terminator.
  if (length > kExprTextSize - 1) length = kExprTextSize - 1;
  std::memcpy(buf, text, length);
  buf[length] = 0;
  s.lengths[slot] = static_cast<std::uint16_t>(length);
  std::uint16_t t = s.top++;
  // Both numeric fields are zeroed, so a string operand reads as 0 in any operator that does not
  // handle strings.
  s.ints[t] = 0;
  s.floats[t] = 0;
  s.slots[t] = slot;
  return 0;
}

template <typename T> T ReadLe(const std::uint8_t *p) {
  T v;
  // memcpy reads from `p` without needing it to be aligned for T.
  std::memcpy(&v, p, sizeof v);
  return v;
}

// ---- literals --------------------------------------------------------------------------------

int OpByte(ExprState &s, const std::uint8_t *p, std::uint32_t n) {
  // Each literal checks that its operand is at least as wide as the value; extra operand bytes are
  // ignored. A byte is sign-extended, so 0xFF pushes -1.
  if (n < 1) return Malformed(s, 'B');
  return PushInt(s, static_cast<std::int8_t>(p[0]));
}
int OpWord(ExprState &s, const std::uint8_t *p, std::uint32_t n) {
  if (n < 2) return Malformed(s, 'W');
  return PushInt(s, ReadLe<std::int16_t>(p));
}
int OpInt(ExprState &s, const std::uint8_t *p, std::uint32_t n) {
  if (n < 4) return Malformed(s, 'I');
  return PushInt(s, ReadLe<std::int32_t>(p));
}
int OpLong(ExprState &s, const std::uint8_t *p, std::uint32_t n) {
  if (n < 8) return Malformed(s, 'L');
  return PushInt(s, ReadLe<std::int64_t>(p));
}
int OpFloat(ExprState &s, const std::uint8_t *p, std::uint32_t n) {
  if (n < 8) return Malformed(s, 'F');
  double d = ReadLe<double>(p);
  // The integer form is the truncated double; NaN and out-of-range values become INT64_MIN.
  return PushNumber(s, TruncToInt64(d), d);
}

int OpString(ExprState &s, const std::uint8_t *p, std::uint32_t n) {
  if (n < 1) return Malformed(s, 'M');
  if (s.top >= kExprStackSize) return Malformed(s, 'M');
  std::uint16_t slot = 0;
  char *buf = TakeSlot(s, &slot);
  if (!buf) return -1;
  // The operand's first byte is the delimiter, and copying stops at its next occurrence or at the
  // operand's end; for example, operand bytes `"ab\tc"` yield "ab", a tab, then "c".
  const std::uint8_t delim = p[0];
  std::size_t out = 0;
  for (std::uint32_t i = 1; i < n && out < kExprTextSize - 1;) {
    std::uint8_t c = p[i];
    if (IsSjisLead(c)) {
      // A double-byte character cut off by the operand's end or by the buffer limit ends the copy
      // rather than being split.
      if (i + 1 >= n || out + 2 > kExprTextSize - 1) break;
      buf[out++] = static_cast<char>(c);
      buf[out++] = static_cast<char>(p[i + 1]);
      i += 2;
      continue;
    }
    if (c == delim) break;
    if (c == '\\' && i + 1 < n) {
      std::uint8_t e = p[i + 1];
      if (e == delim) break; // a backslash does not protect the delimiter
      if (IsSjisLead(e)) {   // a double-byte character after a backslash is copied whole
        // Steps past the backslash only, so the next pass copies the lead and trail bytes as a
        // pair and the backslash itself is dropped.
        ++i;
        continue;
      }
      // Escapes other than n and t keep the escaped byte, so a backslash before x gives x and a
      // doubled backslash gives one backslash.
      buf[out++] = e == 'n' ? '\n' : e == 't' ? '\t' : static_cast<char>(e);
      i += 2;
      continue;
    }
    buf[out++] = static_cast<char>(c);
    ++i;
  }
  buf[out] = 0;
  s.lengths[slot] = static_cast<std::uint16_t>(out);
  std::uint16_t t = s.top++;
  s.ints[t] = 0;
  s.floats[t] = 0;
  s.slots[t] = slot;
  return 0;
}

// ---- variables and brackets ------------------------------------------------------------------

bool ReadVarNumber(const std::uint8_t *p, std::uint32_t n, std::int32_t *number) {
  // Byte 0 is not read here; the variable number is the 16-bit value at offset 1, so it ranges
  // from 0 to 65535.
  if (n < 3) return false;
  *number = ReadLe<std::uint16_t>(p + 1);
  return true;
}

int CheckVariable(ExprState &s, std::int32_t number) {
  // Numbers below 1000 are not checked here; PushElement reads them through the general accessors.
  if (number >= 1000 && !Store(s).Exists(number)) return ReportError(err::kUndeclared, 1, number);
  return 0;
}

// Pushes element `index` of variable `number` as the current arithmetic wants it.
int PushElement(ExprState &s, std::int32_t number, std::int64_t index) {
  // The direct read is taken only for a declared variable with a valid index and an int, float or
  // string type; every other case goes through the general accessors below.
  if (number >= 1000) { // the game's variables: read the record directly (the hot path)
    VariableStore &store = Store(s);
    if (store.Exists(number)) {
      const Variable &v = store.vars[static_cast<std::size_t>(number)];
      if (v.ValidIndex(index)) {
        const auto i = static_cast<std::size_t>(index);
        switch (v.type) {
        case kVarInt:
          return PushInt(s, v.ints[i]);
        case kVarFloat:
          return PushNumber(s, TruncToInt64(v.floats[i]), v.floats[i]);
        case kVarString:
          return PushText(s, v.strings[i].data(), v.strings[i].size());
        default:
          break;
        }
      }
    }
  }
  Engine &e = *s.engine;
  VarType type = VariableType(e, number);
  if (type == kVarString) {
    const char *text = ReadString(e, number, index);
    // A null string read is pushed as empty text.
    if (!text) text = "";
    return PushText(s, text, std::strlen(text));
  }
  if (type == kVarFloat) {
    double d = ReadFloat(e, number, index);
    return PushNumber(s, TruncToInt64(d), d);
  }
  // Types other than string, float and int push 0.
  std::int64_t v = type == kVarInt ? ReadInt(e, number, index) : 0;
  return PushInt(s, v);
}

int OpVar(ExprState &s, const std::uint8_t *p, std::uint32_t n) {
  std::int32_t number;
  if (!ReadVarNumber(p, n, &number)) return Malformed(s, 'H');
  // last_var and last_elem record the most recently named variable and element. In declaration
  // mode at depth 0 the variable is only recorded and nothing is pushed.
  s.last_var = number;
  s.last_elem = 0;
  if (s.declaration_mode && s.depth == 0) return 0;
  if (CheckVariable(s, number)) return -1;
  return PushElement(s, number, 0);
}

int OpVarRef(ExprState &s, const std::uint8_t *p, std::uint32_t n) {
  std::int32_t number;
  if (!ReadVarNumber(p, n, &number)) return Malformed(s, 'v');
  if (CheckVariable(s, number)) return -1;
  s.last_var = number;
  s.last_elem = 0;
  // The 0 pushed holds a stack position, and ref_flag records that the expression named a variable
  // reference.
  s.ref_flag = 1;
  return PushInt(s, 0);
}

int OpIndexOpen(ExprState &s, const std::uint8_t *p, std::uint32_t n) {
  std::int32_t number;
  if (!ReadVarNumber(p, n, &number)) return Malformed(s, 'V');
  if (!(s.declaration_mode && s.depth == 0) && CheckVariable(s, number)) return -1;
  // level_pos stores positions as a byte, so the stack top must not exceed 255 when a bracket
  // opens.
  if (s.depth >= kExprBracketLevels || s.top > 255) return Malformed(s, 'V');
  // Records where this bracket's placeholder sits; the index values are pushed above it and read
  // back at the matching close.
  s.level_pos[s.depth] = static_cast<std::uint8_t>(s.top);
  s.level_var[s.depth] = number;
  if (PushInt(s, 0)) return -1;
  s.ints[s.top - 1] = 0;
  // PushInt writes only one of the two arrays, so both are zeroed here.
  s.floats[s.top - 1] = 0;
  ++s.depth;
  return 0;
}

int OpIndexClose(ExprState &s, const std::uint8_t *, std::uint32_t) {
  if (s.depth == 0) return Malformed(s, ')');
  --s.depth;
  const std::uint16_t pos = s.level_pos[s.depth];
  const std::int32_t number = s.level_var[s.depth];
  if (s.top <= pos) return Malformed(s, ')');
  // The values above the placeholder are the indices; for example, with pos 2 and top 5, count is
  // 2.
  const int count = s.top - pos - 1;
  if (count > kExprMaxIndices) return ReportError(err::kIndexRange, 1, count, kExprMaxIndices);
  for (int j = 0; j < count; ++j) {
    // A string index is rejected with the string-number error.
    if (s.slots[pos + 1 + j] != 0) return ReportError(err::kStringNumberOperation, 1);
    s.index_list[j] = s.ints[pos + 1 + j];
  }
  s.index_count = static_cast<std::uint8_t>(count);
  s.last_var = number;
  if (s.declaration_mode && s.depth == 0) return 0;

  VariableStore &store = Store(s);
  if (!store.Exists(number)) return ReportError(err::kUndeclared, 1, number);
  const Variable &v = store.vars[number];
  std::int64_t flat = 0;
  for (int j = 0; j < count; ++j) {
    // Indices are cast to unsigned, so a negative index becomes large and fails the size check,
    // and an index past dim_count meets size 0 and fails too.
    std::uint32_t idx = static_cast<std::uint32_t>(s.index_list[j]);
    std::uint32_t size = j < v.dim_count ? static_cast<std::uint32_t>(v.dims[j]) : 0;
    if (idx >= size) return ReportError(err::kIndexRange, 1, static_cast<std::int64_t>(idx), size);
    std::int64_t stride = 1;
    for (int m = j + 1; m < v.dim_count; ++m)
      stride *= v.dims[m];
    // Row-major flattening: for dims {3,4} and indices {2,1}, the first stride is 4, giving 8,
    // plus 1 gives flat 9. With the single index {2}, flat is 8, the start of that row.
    flat += static_cast<std::int64_t>(idx) * stride;
  }
  s.last_elem = flat;
  // Drops the placeholder and the indices, so the element replaces them on the stack.
  s.top = pos;
  return PushElement(s, number, flat);
}

// ---- conversions -----------------------------------------------------------------------------

int OpNegate(ExprState &s, const std::uint8_t *, std::uint32_t) {
  if (s.top < 1) return Malformed(s, 'R');
  std::uint16_t t = s.top - 1;
  if (s.IntArith()) {
    // WrapNeg makes negating INT64_MIN wrap instead of overflowing.
    s.ints[t] = WrapNeg(s.ints[t]);
  } else {
    s.floats[t] = -s.floats[t];
  }
  return 0;
}

int OpToString(ExprState &s, const std::uint8_t *, std::uint32_t) {
  if (s.top < 1) return Malformed(s, 's');
  std::uint16_t t = s.top - 1;
  if (s.slots[t] != 0) return 0;
  char text[400];
  int len;
  if (s.IntArith()) {
    len = std::snprintf(text, sizeof text, "%lld", static_cast<long long>(s.ints[t]));
  } else {
    // %f prints six decimals (1.5 becomes "1.500000"); 400 bytes holds the longest output, around
    // 316 characters for the largest doubles.
    len = std::snprintf(text, sizeof text, "%f", s.floats[t]);
  }
  if (len < 0) len = 0;
  if (len >= static_cast<int>(sizeof text)) len = sizeof text - 1;
  // The number is popped first, so PushText puts the text at the same position.
  s.top = t;
  return PushText(s, text, static_cast<std::size_t>(len));
}

int OpToNumber(ExprState &s, const std::uint8_t *, std::uint32_t) {
  if (s.top < 1) return Malformed(s, 'i');
  std::uint16_t t = s.top - 1;
  std::uint16_t slot = s.slots[t];
  if (slot == 0) return 0;
  bool is_float = false;
  std::int64_t iv = 0;
  double fv = 0;
  int r = ParseNumberText(s.buffers[slot].get(), s.lengths[slot], &is_float, &iv, &fv);
  // Result 1 (malformed hex) fails without a report here; result 2 reports the text that is not a
  // number.
  if (r == 1) return -1;
  if (r == 2) return ReportError(err::kNotANumber, 1, s.buffers[slot].get());
  // The buffer is reclaimed only if it is the newest slot; the entry becomes numeric either way.
  FreeSlot(s, slot);
  s.slots[t] = 0;
  if (s.IntArith()) {
    s.ints[t] = is_float ? TruncToInt64(fv) : iv;
  } else {
    s.floats[t] = is_float ? fv : static_cast<double>(iv);
  }
  return 0;
}

int OpNop(ExprState &, const std::uint8_t *, std::uint32_t) {
  return 0;
}

int OpUndefined(ExprState &s, const std::uint8_t *, std::uint32_t) {
  return ReportError(err::kBadExpressionOp, 1, static_cast<int>(s.opcode));
}

int OpNameModeVariable(ExprState &s, const std::uint8_t *, std::uint32_t) {
  // In name mode, reading any variable aborts the run with -1 and leaves this flag for
  // EvalConstantName.
  s.variable_met = true;
  return -1;
}

// ---- binary operations -----------------------------------------------------------------------

std::int64_t IntBinary(std::uint8_t op, std::int64_t l, std::int64_t r) {
  switch (op) {
  case '+':
    return WrapAdd(l, r);
  case '-':
    return WrapSub(l, r);
  case '*':
    return WrapMul(l, r);
  case '/':
    // Integer division by zero yields 0.
    if (r == 0) return 0;
    if (r == -1) return WrapNeg(l); // INT64_MIN / -1 wraps instead of trapping
    return l / r;
  case '%':
    // A remainder by -1 is 0 mathematically, and answering it directly avoids the INT64_MIN % -1
    // trap.
    if (r == 0 || r == -1) return 0;
    return l % r;
  case '=':
    // Comparisons yield 1 or 0: 'S' is <=, 'Z' is >=, '&' and '|' are logical, and 'A', 'O' and
    // '^' are bitwise.
    return l == r;
  case '!':
    return l != r;
  case '<':
    return l < r;
  case '>':
    return l > r;
  case 'S':
    return l <= r;
  case 'Z':
    return l >= r;
  case '&':
    return l != 0 && r != 0;
  case '|':
    return l != 0 || r != 0;
  case 'A':
    return l & r;
  case 'O':
    return l | r;
  case '^':
    return l ^ r;
  }
  return l;
}

// NaN compares unequal to 0.0, so logical tests use (v == v && v != 0) to count NaN as false.
inline bool Truthy(double v) {
  return v == v && v != 0.0;
}

double FloatBinary(std::uint8_t op, double l, double r) {
  switch (op) {
  case '+':
    return l + r;
  case '-':
    return l - r;
  case '*':
    return l * r;
  case '/':
    // Floating division by zero yields 0 rather than infinity or NaN.
    return r == 0.0 ? 0.0 : l / r;
  case '=':
    return l == r ? 1.0 : 0.0;
  case '!':
    return l != r ? 1.0 : 0.0;
  case '<':
    return l < r ? 1.0 : 0.0;
  case '>':
    return l > r ? 1.0 : 0.0;
  case 'S':
    return l <= r ? 1.0 : 0.0;
  case 'Z':
    return l >= r ? 1.0 : 0.0;
  case '&':
    return Truthy(l) && Truthy(r) ? 1.0 : 0.0;
  case '|':
    return Truthy(l) || Truthy(r) ? 1.0 : 0.0;
  }
  return l; // %, A, O, ^ leave l under floating arithmetic
}

template <std::uint8_t kOp> int OpBinary(ExprState &s, const std::uint8_t *, std::uint32_t) {
  if (s.top < 2) return Malformed(s, kOp);
  const std::uint16_t r = s.top - 1, l = s.top - 2;
  // Only '+', '=' and '!' look at strings; other operators read the zeroed numeric fields of
  // string entries.
  if constexpr (kOp == '+' || kOp == '=' || kOp == '!') {
    const std::uint16_t sl = s.slots[l], sr = s.slots[r];
    if (sl | sr) {
      // Mixing a string with a number is an error.
      if (!sl || !sr) return ReportError(err::kStringNumberOperation, 1);
      char *lb = s.buffers[sl].get();
      const char *rb = s.buffers[sr].get();
      if constexpr (kOp == '+') {
        std::size_t ll = s.lengths[sl], rl = s.lengths[sr];
        // A concatenation that would overflow the buffer leaves the left text unchanged and drops
        // the right text.
        if (ll + rl <= kExprTextSize - 1) {
          std::memcpy(lb + ll, rb, rl + 1);
          s.lengths[sl] = static_cast<std::uint16_t>(ll + rl);
        }
        FreeSlot(s, sr);
      } else {
        int cmp = std::strcmp(lb, rb); // strcmp compares as unsigned char
        bool result = kOp == '=' ? cmp == 0 : cmp != 0;
        FreeSlot(s, sr);
        // The result is a number, so both buffers are released; the right one goes first so that,
        // when the two slots are the newest pair, both are reclaimed.
        FreeSlot(s, sl);
        s.slots[l] = 0;
        s.ints[l] = result;
        s.floats[l] = result ? 1.0 : 0.0;
      }
      s.top = r;
      return 0;
    }
  }
  if (s.IntArith()) {
    s.ints[l] = IntBinary(kOp, s.ints[l], s.ints[r]);
  } else {
    s.floats[l] = FloatBinary(kOp, s.floats[l], s.floats[r]);
  }
  // Pops the right operand; the result stays in the left entry.
  s.top = r;
  return 0;
}

// ---- operator tables -------------------------------------------------------------------------

struct OpTables {
  // Both tables are indexed by opcode byte; bytes with no op assigned report through OpUndefined.
  // The names table differs only in its variable opcodes.
  ExprOp normal[256];
  ExprOp names[256];
  OpTables() {
    for (auto &op : normal)
      op = OpUndefined;
    normal['B'] = OpByte;
    normal['W'] = OpWord;
    normal['I'] = OpInt;
    normal['L'] = OpLong;
    normal['F'] = OpFloat;
    normal['M'] = OpString;
    normal['H'] = OpVar;
    normal['v'] = OpVarRef;
    normal['V'] = OpIndexOpen;
    normal[')'] = OpIndexClose;
    normal['R'] = OpNegate;
    normal['s'] = OpToString;
    normal['i'] = OpToNumber;
    normal['+'] = OpBinary<'+'>;
    normal['-'] = OpBinary<'-'>;
    normal['*'] = OpBinary<'*'>;
    normal['/'] = OpBinary<'/'>;
    normal['%'] = OpBinary<'%'>;
    normal['='] = OpBinary<'='>;
    normal['!'] = OpBinary<'!'>;
    normal['<'] = OpBinary<'<'>;
    normal['>'] = OpBinary<'>'>;
    normal['S'] = OpBinary<'S'>;
    normal['Z'] = OpBinary<'Z'>;
    normal['&'] = OpBinary<'&'>;
    normal['|'] = OpBinary<'|'>;
    normal['A'] = OpBinary<'A'>;
    normal['O'] = OpBinary<'O'>;
    normal['^'] = OpBinary<'^'>;
    normal[','] = OpNop;
    for (int i = 0; i < 256; ++i)
      names[i] = normal[i];
    names['H'] = names['V'] = names['v'] = OpNameModeVariable;
  }
};

const OpTables &Tables() {
  // Both tables are built once, on first use.
  static const OpTables tables;
  return tables;
}

// ---- evaluator table entries -----------------------------------------------------------------

std::int64_t BadIntEval(ExprState &, const std::uint8_t *, std::uint32_t) {
  // Chosen for mode bytes other than 1 to 4; each reports opcode 0 and yields zero or empty text.
  ReportError(err::kBadExpressionOp, 1, 0);
  return 0;
}
double BadFloatEval(ExprState &, const std::uint8_t *, std::uint32_t) {
  ReportError(err::kBadExpressionOp, 1, 0);
  return 0;
}
std::uint32_t BadStringEval(ExprState &, const std::uint8_t *, std::uint32_t, char *) {
  ReportError(err::kBadExpressionOp, 1, 0);
  return 0;
}

} // namespace

// ---- entry points ----------------------------------------------------------------------------

std::int64_t IntBinaryOp(std::uint8_t op, std::int64_t l, std::int64_t r) {
  return IntBinary(op, l, r);
}

double FloatBinaryOp(std::uint8_t op, double l, double r) {
  return FloatBinary(op, l, r);
}

std::int64_t TruncToInt64(double v) {
  // 2^63 is exactly representable; anything at or beyond it (or NaN) does not fit.
  if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(v);
}

int ParseNumberText(const char *text, std::size_t length, bool *is_float, std::int64_t *iv,
                    double *fv) {
  *is_float = false;
  *iv = 0;
  *fv = 0;
  // Status 0 means parsed, 1 means malformed hex and 2 means a character that is not a digit, '.'
  // or '-'. Only a lowercase x is accepted after 0, with 1 to 16 digits, so 0xFFFFFFFFFFFFFFFF
  // yields -1.
  if (length >= 2 && text[0] == '0' && text[1] == 'x') {
    std::size_t digits = length - 2;
    if (digits < 1 || digits > 16) return 1;
    std::uint64_t v = 0;
    for (std::size_t i = 2; i < length; ++i) {
      char c = text[i];
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) return 1;
      v = v << 4 | static_cast<std::uint64_t>(d);
    }
    *iv = static_cast<std::int64_t>(v);
    *fv = static_cast<double>(*iv);
    return 0;
  }
  // Only the character set is checked; strtod and strtoll parse the longest valid prefix, so "1-2"
  // gives 1, and empty text gives 0.
  for (std::size_t i = 0; i < length; ++i) {
    char c = text[i];
    if (!((c >= '0' && c <= '9') || c == '.' || c == '-')) return 2;
    if (c == '.') *is_float = true;
  }
  // The copy bounds parsing to `length` and gives strtoll a terminated string.
  std::string copy(text, length);
  if (*is_float) {
    *fv = std::strtod(copy.c_str(), nullptr);
  } else {
    *iv = std::strtoll(copy.c_str(), nullptr, 10);
  }
  return 0;
}

void InitExpressionState(Engine &e) {
  ExprState &s = e.script.vm.expr;
  s.engine = &e;
  // The engine pointer and op table must be set before RunExpression, which uses both.
  s.ops = s.name_mode ? Tables().names : Tables().normal;
}

// Each instruction is an opcode byte, a 16-bit little-endian operand length n, then n operand
// bytes; for example, 'B' 01 00 FF pushes -1. Evaluation stops at the first op that returns
// nonzero.
int RunExpression(ExprState &s, const std::uint8_t *code, std::uint32_t length, std::uint8_t mode) {
  s.mode = mode;
  // Per-run state is reset here, while the string buffers persist across runs.
  s.next_slot = 1;
  s.top = 0;
  s.depth = 0;
  s.index_count = 0;
  s.index_list[0] = 0;
  s.ref_flag = 0;
  s.slots[0] = 0;
  const ExprOp *ops = s.ops;
  std::uint32_t o = 0;
  while (o < length) {
    if (length - o < 3) return Malformed(s, code[o]);
    const std::uint8_t opcode = code[o];
    const std::uint32_t n = static_cast<std::uint32_t>(code[o + 1]) | code[o + 2] << 8;
    // An operand running past the end of the code is malformed.
    if (length - o - 3 < n) return Malformed(s, opcode);
    s.opcode = opcode;
    if (ops[opcode](s, code + o + 3, n) != 0) return -1;
    o += 3 + n;
  }
  return 0;
}

std::int64_t EvalInt(ExprState &s, const std::uint8_t *code, std::uint32_t length) {
  // The result is read from stack entry 0 after the run, whatever status RunExpression returned.
  RunExpression(s, code, length, kModeInt);
  return s.ints[0];
}
std::int64_t EvalFloatToInt(ExprState &s, const std::uint8_t *code, std::uint32_t length) {
  RunExpression(s, code, length, kModeFloat);
  return TruncToInt64(s.floats[0]);
}
double EvalIntToFloat(ExprState &s, const std::uint8_t *code, std::uint32_t length) {
  RunExpression(s, code, length, kModeInt);
  return static_cast<double>(s.ints[0]);
}
double EvalFloat(ExprState &s, const std::uint8_t *code, std::uint32_t length) {
  RunExpression(s, code, length, kModeFloat);
  return s.floats[0];
}

static std::uint32_t CopyResultText(ExprState &s, char *out) {
  std::uint16_t slot = s.slots[0];
  // A numeric result copies nothing, leaves `out` untouched and returns 0; otherwise `out` needs
  // room for the length plus a terminator.
  if (slot == 0 || !s.buffers[slot]) return 0;
  std::uint32_t len = s.lengths[slot];
  std::memcpy(out, s.buffers[slot].get(), len);
  out[len] = 0;
  return len;
}

std::uint32_t EvalString(ExprState &s, const std::uint8_t *code, std::uint32_t length, char *out) {
  RunExpression(s, code, length, kModeStringInt);
  return CopyResultText(s, out);
}
std::uint32_t EvalStringFloat(ExprState &s, const std::uint8_t *code, std::uint32_t length,
                              char *out) {
  RunExpression(s, code, length, kModeStringFloat);
  return CopyResultText(s, out);
}

namespace {
// Only mode bytes 1 to 4 get real evaluators; every other byte maps to `bad`.
template <typename T> constexpr std::array<T, 256> MakeEvalTable(T bad, T m1, T m2, T m3, T m4) {
  std::array<T, 256> t{};
  for (auto &entry : t)
    entry = bad;
  t[1] = m1;
  t[2] = m2;
  t[3] = m3;
  t[4] = m4;
  return t;
}
} // namespace

// For example, mode 2 runs with float arithmetic and truncates, so 2.7 gives 2; modes 1 and 3 use
// integer arithmetic.
const std::array<IntEvaluator, 256> kIntEvaluators =
    MakeEvalTable<IntEvaluator>(BadIntEval, EvalInt, EvalFloatToInt, EvalInt, EvalFloatToInt);
const std::array<FloatEvaluator, 256> kFloatEvaluators = MakeEvalTable<FloatEvaluator>(
    BadFloatEval, EvalIntToFloat, EvalFloat, EvalIntToFloat, EvalFloat);
const std::array<FloatEvaluator, 256> kDoubleEvaluators =
    MakeEvalTable<FloatEvaluator>(BadFloatEval, EvalFloat, EvalFloat, EvalFloat, EvalFloat);
const std::array<StringEvaluator, 256> kStringEvaluators = MakeEvalTable<StringEvaluator>(
    BadStringEval, EvalString, EvalString, EvalString, EvalStringFloat);

// ---- name mode -------------------------------------------------------------------------------

void SetNameMode(ExprState &s, bool on) {
  s.name_mode = on;
  // Switching modes swaps the dispatch table that RunExpression reads.
  s.ops = on ? Tables().names : Tables().normal;
}

bool EvalConstantName(Engine &e, const std::uint8_t *code, std::uint32_t length,
                      std::string *text) {
  ExprState &s = e.script.vm.expr;
  // Initialises the state on first use, so this can be called before any other evaluation.
  if (!s.engine) InitExpressionState(e);
  // The previous mode is restored before returning, so callers keep their own table.
  const bool was = s.name_mode;
  SetNameMode(s, true);
  s.variable_met = false;
  char buf[kExprTextSize];
  buf[0] = 0;
  int r = RunExpression(s, code, length, kModeStringInt);
  std::uint32_t len = CopyResultText(s, buf);
  bool met = s.variable_met;
  bool is_text = s.slots[0] != 0;
  SetNameMode(s, was);
  // Succeeds only if the run finished, no variable was read and the result is text; for example,
  // "ab" + "cd" gives "abcd", while any variable read returns false.
  if (r != 0 || met || !is_text) return false;
  text->assign(buf, len);
  return true;
}

} // namespace zn
