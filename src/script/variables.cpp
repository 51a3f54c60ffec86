// The variable store and the variable commands.
//
// Sections: storage | reads and writes | VarOps | CreateVariables | declaration and
// assignment commands | utility command 89 | VARINFO.
#include "script/variables.h"

#include "base/error_report.h"
#include "engine/engine.h"
#include "platform/text.h"
#include "script/arguments.h"
#include "script/command_ids.h"
#include "script/error_codes.h"
#include "script/expression.h"
#include "script/expression_cache.h"
#include "script/sjis_convert.h"
#include "script/system_variables.h"
#include "script/vm_state.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

namespace zn {
namespace {

VariableStore &Store(Engine &e) {
  return e.script.vm.variables;
}

// Frees the vectors of every type other than keep_type; swapping with an empty vector releases
// their capacity, which clear() would keep. With kVarNone all three are freed.
void ClearStorage(Variable &v, VarType keep_type) {
  if (keep_type != kVarInt) std::vector<std::int64_t>().swap(v.ints);
  if (keep_type != kVarFloat) std::vector<double>().swap(v.floats);
  if (keep_type != kVarString) std::vector<std::string>().swap(v.strings);
}

} // namespace

// Gives null for a negative number or one at or past the table's end. Numbers below
// kFirstUserVariable also have records when the table is large enough.
Variable *FindVariable(Engine &e, std::int64_t number) {
  VariableStore &s = Store(e);
  return s.Exists(number) ? &s.vars[static_cast<std::size_t>(number)] : nullptr;
}

// ---- storage ---------------------------------------------------------------------------------

void InitVariableStore(Engine &e, std::uint32_t highest) {
  // Any earlier table is dropped. For highest 5 the table holds 6 default records, numbered 0 to
  // 5, each of type kVarNone.
  VariableStore &s = Store(e);
  s.vars.clear();
  s.vars.resize(static_cast<std::size_t>(highest) + 1);
}

// Multiplies the first dim_count sizes; dim_count 0 gives 1, a scalar. Each product is checked
// before the next multiply, so n stays at most 4,000,000 times an int32 and cannot overflow. For
// dims {2000, 3000}, n goes 2000, then 6,000,000, which is reported as too large. On failure
// v.count keeps its old value.
int ComputeElementCount(Variable &v) {
  std::int64_t n = 1;
  for (int i = 0; i < v.dim_count && i < 8; ++i) {
    n *= v.dims[i];
    if (n > kMaxElements) return ReportError(err::kArrayTooLarge, 1, kMaxElements);
    if (n <= 0) return ReportError(err::kArraySize, 1);
  }
  v.count = n;
  return 0;
}

// A variable whose size the game chose and the machine can't hold: the out-of-memory report
// (fatal), with the storage left empty, instead of an abort.
static int OutOfMemory(Variable &v) {
  // With count 0, ValidIndex rejects every index, so later reads give 0 and writes store nothing.
  ClearStorage(v, kVarNone);
  v.count = 0;
  return ReportError(err::kOutOfMemory, 1);
}

// The count is computed first, so a bad size leaves the type and storage as they were. The vectors
// of the other types are freed before the new vector is filled with count copies of initial.
int CreateIntVar(Variable &v, std::int64_t initial) {
  if (ComputeElementCount(v)) return -1;
  v.type = kVarInt;
  ClearStorage(v, kVarInt);
  try {
    v.ints.assign(static_cast<std::size_t>(v.count), initial);
  } catch (const std::bad_alloc &) {
    return OutOfMemory(v);
  }
  return 0;
}

int CreateFloatVar(Variable &v, double initial) {
  if (ComputeElementCount(v)) return -1;
  v.type = kVarFloat;
  ClearStorage(v, kVarFloat);
  try {
    v.floats.assign(static_cast<std::size_t>(v.count), initial);
  } catch (const std::bad_alloc &) {
    return OutOfMemory(v);
  }
  return 0;
}

int CreateStringVar(Variable &v, const char *text, std::size_t length) {
  if (ComputeElementCount(v)) return -1;
  v.type = kVarString;
  ClearStorage(v, kVarString);
  try {
    v.strings.assign(static_cast<std::size_t>(v.count), std::string(text, length));
  } catch (const std::bad_alloc &) {
    return OutOfMemory(v);
  }
  return 0;
}

// Only one-dimensional variables are resized; any other dim_count returns -1 with nothing
// reported. Existing elements keep their values and new ones get 0, 0.0 or "". dims[0] and count
// change only after the allocation succeeds.
int ResizeVector(Variable &v, std::int64_t new_size) {
  if (v.dim_count != 1) return -1;
  if (new_size > kMaxElements) return ReportError(err::kArrayTooLarge, 1, kMaxElements);
  if (new_size <= 0) return ReportError(err::kArraySize, 1);
  const auto n = static_cast<std::size_t>(new_size);
  try {
    if (v.type == kVarInt) v.ints.resize(n, 0);
    if (v.type == kVarFloat) v.floats.resize(n, 0.0);
    if (v.type == kVarString) v.strings.resize(n);
  } catch (const std::bad_alloc &) {
    return OutOfMemory(v);
  }
  v.dims[0] = static_cast<std::int32_t>(new_size);
  v.count = new_size;
  return 0;
}

// ---- reads and writes ------------------------------------------------------------------------

VarType VariableType(Engine &e, std::int64_t number) {
  // A record with a declared type takes precedence; otherwise a system number falls back to its
  // built-in type.
  Variable *v = FindVariable(e, number);
  if (v && v->type != kVarNone) return v->type;
  if (number >= 0 && number < kFirstUserVariable) return SystemVariableAt(number).type;
  return kVarNone;
}

// System numbers always go through the system readers, whatever record exists. Float values are
// converted with TruncToInt64. A string variable, an unknown number or an invalid index reads as
// 0.
std::int64_t ReadInt(Engine &e, std::int64_t number, std::int64_t index) {
  if (number >= 0 && number < kFirstUserVariable) {
    if (VariableType(e, number) == kVarFloat)
      return TruncToInt64(ReadSystemFloat(e, number, index));
    return ReadSystemInt(e, number, index);
  }
  Variable *v = FindVariable(e, number);
  if (!v || !v->ValidIndex(index)) return 0;
  if (v->type == kVarInt) return v->ints[static_cast<std::size_t>(index)];
  if (v->type == kVarFloat) return TruncToInt64(v->floats[static_cast<std::size_t>(index)]);
  return 0;
}

double ReadFloat(Engine &e, std::int64_t number, std::int64_t index) {
  if (number >= 0 && number < kFirstUserVariable) {
    if (VariableType(e, number) == kVarFloat) return ReadSystemFloat(e, number, index);
    return static_cast<double>(ReadSystemInt(e, number, index));
  }
  Variable *v = FindVariable(e, number);
  if (!v || !v->ValidIndex(index)) return 0.0;
  if (v->type == kVarFloat) return v->floats[static_cast<std::size_t>(index)];
  if (v->type == kVarInt) return static_cast<double>(v->ints[static_cast<std::size_t>(index)]);
  return 0.0;
}

// A system string is copied into the shared scratch text, so its pointer lasts only until the next
// system string read. A user string points into the element itself.
const char *ReadString(Engine &e, std::int64_t number, std::int64_t index) {
  VariableStore &s = Store(e);
  if (number >= 0 && number < kFirstUserVariable) {
    if (!ReadSystemString(e, number, index, &s.scratch)) return nullptr;
    return s.scratch.c_str();
  }
  Variable *v = FindVariable(e, number);
  if (!v || v->type != kVarString || !v->ValidIndex(index)) return nullptr;
  return v->strings[static_cast<std::size_t>(index)].c_str();
}

// An integer written into a float variable is stored as a double. An invalid index is silently
// ignored and returns 0. A record that was never declared (kVarNone) is a type mismatch.
int WriteInt(Engine &e, std::int64_t number, std::int64_t index, std::int64_t value) {
  if (number >= 0 && number < kFirstUserVariable) {
    if (VariableType(e, number) == kVarString) return ReportError(err::kTypeMismatch, 1);
    return WriteSystemInt(e, number, index, value);
  }
  Variable *v = FindVariable(e, number);
  if (!v) return ReportError(err::kUndeclared, 1, number);
  if (v->type == kVarString || v->type == kVarNone) return ReportError(err::kTypeMismatch, 1);
  if (!v->ValidIndex(index)) return 0;
  if (v->type == kVarInt) {
    v->ints[static_cast<std::size_t>(index)] = value;
  } else {
    v->floats[static_cast<std::size_t>(index)] = static_cast<double>(value);
  }
  return 0;
}

// A float system variable ignores the write and returns 0; an integer system variable gets the
// value through TruncToInt64.
int WriteFloat(Engine &e, std::int64_t number, std::int64_t index, double value) {
  if (number >= 0 && number < kFirstUserVariable) {
    VarType type = VariableType(e, number);
    if (type == kVarString) return ReportError(err::kTypeMismatch, 1);
    if (type == kVarFloat) return 0; // floating system variables can't be written
    return WriteSystemInt(e, number, index, TruncToInt64(value));
  }
  Variable *v = FindVariable(e, number);
  if (!v) return ReportError(err::kUndeclared, 1, number);
  if (v->type == kVarString || v->type == kVarNone) return ReportError(err::kTypeMismatch, 1);
  if (!v->ValidIndex(index)) return 0;
  if (v->type == kVarFloat) {
    v->floats[static_cast<std::size_t>(index)] = value;
  } else {
    v->ints[static_cast<std::size_t>(index)] = TruncToInt64(value);
  }
  return 0;
}

// Clamping comes first, so a 70,000-byte text stores its first 65,534 bytes. Unlike the number
// writes, an invalid index returns -1 without a report.
int WriteStringBytes(Engine &e, std::int64_t number, std::int64_t index, const char *bytes,
                     std::size_t length) {
  if (length > kMaxStringElement) length = kMaxStringElement;
  if (number >= 0 && number < kFirstUserVariable) {
    if (VariableType(e, number) != kVarString) return ReportError(err::kTypeMismatch, 1);
    return WriteSystemString(e, number, index, bytes, length);
  }
  Variable *v = FindVariable(e, number);
  if (!v) return ReportError(err::kUndeclared, 1, number);
  if (v->type != kVarString) return ReportError(err::kTypeMismatch, 1);
  if (!v->ValidIndex(index)) return -1;
  v->strings[static_cast<std::size_t>(index)].assign(bytes, length);
  return 0;
}

// text must be non-null for strlen. A -1 result is passed on only when a fatal error has been
// reported or a quit is requested; otherwise it becomes 0.
int WriteString(Engine &e, std::int64_t number, std::int64_t index, const char *text) {
  int r = WriteStringBytes(e, number, index, text, std::strlen(text));
  return r == -1 && !e.errors.fatal_reported && e.core.quit_requested == 0 ? 0 : r;
}

// ---- VarOps ----------------------------------------------------------------------------------

namespace {

// Does nothing when the index is invalid or the variable is not an integer, so the integer ops
// leave float and string variables unchanged.
template <typename F> void IntOp(Variable &v, std::int64_t i, F f) {
  if (!v.ValidIndex(i) || v.type != kVarInt) return;
  auto &x = v.ints[static_cast<std::size_t>(i)];
  x = f(x);
}
template <typename F> void FloatOp(Variable &v, std::int64_t i, F f) {
  if (!v.ValidIndex(i) || v.type != kVarFloat) return;
  auto &x = v.floats[static_cast<std::size_t>(i)];
  x = f(x);
}
// Addition, subtraction and multiplication go through unsigned values so overflow wraps. For
// example, INT64_MAX + 1 gives INT64_MIN.
inline std::uint64_t U(std::int64_t v) {
  return static_cast<std::uint64_t>(v);
}
inline std::int64_t S(std::uint64_t v) {
  return static_cast<std::int64_t>(v);
}

void OpSet(Variable &v, std::int64_t i, std::int64_t o, double) {
  IntOp(v, i, [&](auto) { return o; });
}
void OpAdd(Variable &v, std::int64_t i, std::int64_t o, double) {
  IntOp(v, i, [&](std::int64_t x) { return S(U(x) + U(o)); });
}
void OpSub(Variable &v, std::int64_t i, std::int64_t o, double) {
  IntOp(v, i, [&](std::int64_t x) { return S(U(x) - U(o)); });
}
void OpMul(Variable &v, std::int64_t i, std::int64_t o, double) {
  IntOp(v, i, [&](std::int64_t x) { return S(U(x) * U(o)); });
}
// A zero divisor leaves the value unchanged. A divisor of -1 negates through unsigned, so
// INT64_MIN / -1 gives INT64_MIN rather than overflowing; 7 / -1 gives -7.
void OpDiv(Variable &v, std::int64_t i, std::int64_t o, double) {
  IntOp(v, i, [&](std::int64_t x) { return o == 0 ? x : o == -1 ? S(0 - U(x)) : x / o; });
}
// A zero divisor leaves the value unchanged, and -1 gives 0. Otherwise % keeps the dividend's
// sign: -7 % 3 gives -1.
void OpMod(Variable &v, std::int64_t i, std::int64_t o, double) {
  IntOp(v, i, [&](std::int64_t x) { return o == 0 ? x : o == -1 ? 0 : x % o; });
}
void OpAnd(Variable &v, std::int64_t i, std::int64_t o, double) {
  IntOp(v, i, [&](std::int64_t x) { return x & o; });
}
void OpOr(Variable &v, std::int64_t i, std::int64_t o, double) {
  IntOp(v, i, [&](std::int64_t x) { return x | o; });
}
void OpXor(Variable &v, std::int64_t i, std::int64_t o, double) {
  IntOp(v, i, [&](std::int64_t x) { return x ^ o; });
}
void OpFSet(Variable &v, std::int64_t i, std::int64_t, double o) {
  FloatOp(v, i, [&](double) { return o; });
}
void OpFAdd(Variable &v, std::int64_t i, std::int64_t, double o) {
  FloatOp(v, i, [&](double x) { return x + o; });
}
void OpFSub(Variable &v, std::int64_t i, std::int64_t, double o) {
  FloatOp(v, i, [&](double x) { return x - o; });
}
void OpFMul(Variable &v, std::int64_t i, std::int64_t, double o) {
  FloatOp(v, i, [&](double x) { return x * o; });
}
// A zero divisor leaves the value unchanged rather than producing an infinity.
void OpFDiv(Variable &v, std::int64_t i, std::int64_t, double o) {
  FloatOp(v, i, [&](double x) { return o == 0.0 ? x : x / o; });
}
// The bitwise and remainder forms work on both values truncated to 64-bit integers.
void OpFMod(Variable &v, std::int64_t i, std::int64_t, double o) {
  // An exact 0.0 leaves x unchanged. A divisor that truncates to 0 or -1 gives 0.0, so 5.0 mod 0.5
  // is 0.0, and 7.9 mod 3.2 is 7 % 3 = 1.0.
  FloatOp(v, i, [&](double x) {
    if (o == 0.0) return x;
    std::int64_t a = TruncToInt64(x), b = TruncToInt64(o);
    return b == 0 || b == -1 ? 0.0 : static_cast<double>(a % b);
  });
}
void OpFAnd(Variable &v, std::int64_t i, std::int64_t, double o) {
  FloatOp(v, i, [&](double x) { return static_cast<double>(TruncToInt64(x) & TruncToInt64(o)); });
}
void OpFOr(Variable &v, std::int64_t i, std::int64_t, double o) {
  FloatOp(v, i, [&](double x) { return static_cast<double>(TruncToInt64(x) | TruncToInt64(o)); });
}
void OpFXor(Variable &v, std::int64_t i, std::int64_t, double o) {
  FloatOp(v, i, [&](double x) { return static_cast<double>(TruncToInt64(x) ^ TruncToInt64(o)); });
}

} // namespace

// The table position is the operation code. Entry k and entry k+9 are the integer and float forms
// of the same operation, so the order must stay in step with both halves.
const VarOp kVarOps[kVarOpCount] = {OpSet,  OpAdd,  OpSub,  OpMul,  OpDiv,  OpMod,
                                    OpAnd,  OpOr,   OpXor,  OpFSet, OpFAdd, OpFSub,
                                    OpFMul, OpFDiv, OpFMod, OpFAnd, OpFOr,  OpFXor};

// ---- CreateVariables -------------------------------------------------------------------------

int CreateVariables(Engine &e, int key) {
  VariableStore &s = Store(e);
  const std::uint32_t highest = e.script.files.highest_variable;
  // A table of the wrong size is rebuilt, which clears every record, including ones created by an
  // earlier call.
  if (s.vars.size() != static_cast<std::size_t>(highest) + 1) InitVariableStore(e, highest);
  ExprState &expr = e.script.vm.expr;
  // The expression state is set up on first use because string initial values are evaluated as
  // expressions.
  if (!expr.engine) InitExpressionState(e);
  // This buffer receives the text of each string initial value from EvalString.
  std::unique_ptr<char[]> work(new (std::nothrow) char[kExprTextSize]);
  if (!work) return ReportErrorNoLocation(err::kOutOfMemory, 1);
  for (const VariableDeclaration &d : e.script.files.declarations) {
    // A number beyond the table stops the whole pass; variables created earlier in the loop stay
    // as they are.
    if (d.number > highest) return ReportErrorNoLocation(err::kDeclarationRange, 1, d.number);
    // A negative key selects scopes 1 and 3. A key of 0 or more selects scope 2 declarations owned
    // by that script.
    const bool selected =
        key < 0 ? (d.scope == 1 || d.scope == 3) : (d.scope == 2 && d.owner_script == key);
    if (!selected) continue;
    Variable &v = s.vars[d.number];
    // dim_count is capped at kMaxDimensions, and every size is zeroed first so no size from an
    // earlier declaration lingers past dim_count.
    v.dim_count = std::min<std::uint8_t>(d.dim_count, kMaxDimensions);
    std::fill(std::begin(v.dims), std::end(v.dims), 0);
    for (int i = 0; i < v.dim_count; ++i)
      v.dims[i] = d.dims[static_cast<std::size_t>(i)];
    int r = 0;
    if (d.type == kVarInt) {
      r = CreateIntVar(v, d.int_value);
    } else if (d.type == kVarFloat) {
      r = CreateFloatVar(v, d.float_value);
    } else if (d.type == kVarString) {
      // For any other declared type, r stays 0 and only the dimensions of the record change.
      work[0] = 0;
      std::uint32_t len = EvalString(expr, d.string_code.data(),
                                     static_cast<std::uint32_t>(d.string_code.size()), work.get());
      r = CreateStringVar(v, work.get(), len);
    }
    // The first failed creation stops the loop; its error has already been reported.
    if (r != 0) return -1;
  }
  return 0;
}

// ---- results of query commands --------------------------------------------------------------

int ResultVariable::Int(std::int64_t v) const {
  // With no result variable the answer is dropped and 0 is returned.
  return var ? WriteInt(e, var->var, var->elem, v) : 0;
}

// Text can only be stored in a string variable; a number variable gets 0.
int ResultVariable::Text(const std::string &s) const {
  if (!var) return 0;
  if (VariableType(e, var->var) == kVarString)
    return WriteString(e, var->var, var->elem, s.c_str());
  return WriteInt(e, var->var, var->elem, 0);
}

// Chooses the empty value from the variable's type as reads see it, so a system variable gets the
// value of its built-in type.
int ResultVariable::Empty() const {
  if (!var) return 0;
  const VarType type = VariableType(e, var->var);
  if (type == kVarString) return WriteString(e, var->var, var->elem, "");
  if (type == kVarFloat) return WriteFloat(e, var->var, var->elem, 0.0);
  return WriteInt(e, var->var, var->elem, 0);
}

} // namespace zn
