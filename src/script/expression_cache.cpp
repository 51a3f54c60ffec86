// Decoded argument programs.
//
// Sections: decoding | running | assignment plans | entry points.
#include "script/expression_cache.h"

#include "engine/engine.h"
#include "script/expression.h"
#include "script/script_files.h"
#include "script/system_variables.h"
#include "script/variables.h"
#include "script/vm_state.h"

#include <cstring>

namespace zn {
namespace {

// Order matters: MakePlan tests `kind >= kOpAddConst` and `kind < kOpAddConst` to tell
// literal-fused steps from the rest, so the four fused kinds must stay last.
enum DecodedKind : std::uint8_t {
  kOpConst = 1,
  kOpVar,
  kOpRef,
  kOpNegate,
  kOpAdd,
  kOpSub,
  kOpMul,
  kOpBinary,
  // A literal and the binary operation taking it as its right operand, in one step (the
  // literal is never left on the stack; nothing reads the entries above a result).
  kOpAddConst,
  kOpSubConst,
  kOpMulConst,
  kOpBinaryConst,
};

// Values of the `state` field of DecodedArgument and AssignPlan: not yet tried, runnable in
// decoded form, or left to the general evaluator. kGeneral is kept, so a refused program or plan
// is not tried again on later calls.
constexpr std::uint8_t kNotDecoded = 0, kDecoded = 1, kGeneral = 2;
// Limited by DecodedArgument::op_count, which is 16 bits wide; longer programs go to the general
// evaluator.
constexpr std::size_t kMaxDecodedOps = 0xFFFF;

// memcpy allows operands at any alignment inside the byte program; the bytes are taken in host
// order.
template <typename T> T ReadLe(const std::uint8_t *p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// strchr also matches the string's terminating NUL, so opcode 0 would count as binary without the
// explicit `op != 0` test.
bool IsBinary(std::uint8_t op) {
  return std::strchr("+-*/%=!<>SZ&|AO^", op) != nullptr && op != 0;
}

// ---- decoding --------------------------------------------------------------------------------

// Appends the operations of `code` to `ops`; false when the program needs the general
// evaluator (the evaluator refuses it, or it may do something the loop doesn't).
bool Decode(const std::uint8_t *code, std::uint32_t length, std::vector<DecodedOp> &ops,
            std::uint8_t *last_opcode) {
  // `first` marks where this program's operations start in the shared vector, so fusing never
  // reaches into a previous argument's operations.
  const std::size_t first = ops.size();
  std::uint32_t o = 0;
  int depth = 0;
  while (o < length) {
    // Each instruction is an opcode byte, a 16-bit little-endian operand length, then that many
    // operand bytes.
    if (length - o < 3) return false;
    const std::uint8_t opcode = code[o];
    const std::uint32_t n = static_cast<std::uint32_t>(code[o + 1]) | code[o + 2] << 8;
    // Written as a subtraction so that a large `n` cannot overflow the bounds check.
    if (length - o - 3 < n) return false;
    const std::uint8_t *p = code + o + 3;
    o += 3 + n;
    *last_opcode = opcode;
    DecodedOp op;
    switch (opcode) {
    case 'B':
    case 'W':
    case 'I':
    case 'L':
    case 'F': {
      // Operand bytes a literal needs: 1 for 'B', 2 for 'W', 4 for 'I', 8 for 'L' and 'F'; a
      // shorter operand sends the program to the general evaluator.
      const std::uint32_t need = opcode == 'B' ? 1 : opcode == 'W' ? 2 : opcode == 'I' ? 4 : 8;
      if (n < need) return false;
      op.kind = kOpConst;
      if (opcode == 'F') {
        op.fvalue = ReadLe<double>(p);
        // A floating literal also keeps its truncated integer form, so integer runs and MakePlan's
        // constants can use it; 2.9 gives value 2.
        op.value = TruncToInt64(op.fvalue);
      } else {
        // Integer literals are read signed, so 'B' with byte 0xFF gives -1 and fvalue -1.0.
        op.value = opcode == 'B'   ? static_cast<std::int8_t>(p[0])
                   : opcode == 'W' ? ReadLe<std::int16_t>(p)
                   : opcode == 'I' ? ReadLe<std::int32_t>(p)
                                   : ReadLe<std::int64_t>(p);
        op.fvalue = static_cast<double>(op.value);
      }
      break;
    }
    case 'H':
    case 'v': {
      // The first operand byte is not read here; the variable number is the 16-bit value after it.
      if (n < 3) return false;
      const std::uint16_t number = ReadLe<std::uint16_t>(p + 1);
      if (number < kFirstUserVariable) return false; // providers may have effects
      // 'H' becomes a value read and 'v' a reference, which pushes 0 when run.
      op.kind = opcode == 'H' ? kOpVar : kOpRef;
      op.var = number;
      break;
    }
    // Negation needs one entry on the stack and leaves the height unchanged.
    case 'R':
      if (depth < 1) return false;
      op.kind = kOpNegate;
      ops.push_back(op);
      continue;
    // Separators decode to nothing.
    case ',':
      continue;
    default:
      // `depth` is the stack height the program reaches; a binary operation needs two entries and
      // leaves one, so run code never reads below the stack.
      if (!IsBinary(opcode) || depth < 2) return false;
      --depth;
      // A literal just pushed becomes the right operand of this operation: "a 5 +" decodes to Var
      // a, AddConst 5, and "1 2 -" to Const 1, SubConst 2.
      if (ops.size() > first && ops.back().kind == kOpConst) {
        DecodedOp &c = ops.back();
        c.kind = opcode == '+'   ? kOpAddConst
                 : opcode == '-' ? kOpSubConst
                 : opcode == '*' ? kOpMulConst
                                 : kOpBinaryConst;
        c.opcode = opcode;
        continue;
      }
      op.kind = opcode == '+'   ? kOpAdd
                : opcode == '-' ? kOpSub
                : opcode == '*' ? kOpMul
                                : kOpBinary;
      op.opcode = opcode;
      ops.push_back(op);
      continue;
    }
    // Keeps the run stack within the evaluator's `ints`, `floats` and `slots` arrays.
    if (++depth > kExprStackSize) return false;
    ops.push_back(op);
  }
  // Refuses a program that pushes no value, such as an empty one or only separators; more than one
  // remaining entry is accepted.
  return depth > 0;
}

// Records `code` and `length` so that Decoded can notice when the descriptor's program changed and
// decode it again.
void DecodeArgument(BodyExprCache &c, DecodedArgument &a, const std::uint8_t *code,
                    std::uint32_t length) {
  a.code = code;
  a.length = length;
  const std::size_t first = c.ops.size();
  std::uint8_t last = 0;
  const bool ok = Decode(code, length, c.ops, &last);
  const std::size_t count = c.ops.size() - first;
  // A refused program may have appended operations before failing; truncating removes them so the
  // shared vector holds only runnable programs.
  if (!ok || count == 0 || count > kMaxDecodedOps) {
    c.ops.resize(first);
    a.state = kGeneral;
    return;
  }
  a.first_op = static_cast<std::uint32_t>(first);
  a.op_count = static_cast<std::uint16_t>(count);
  a.last_opcode = last;
  a.state = kDecoded;
}

// ---- running ---------------------------------------------------------------------------------

// The state the general evaluator leaves after a program run in `mode`.
void LeaveState(ExprState &s, std::uint8_t mode, std::uint32_t top, std::uint8_t ref,
                const DecodedArgument &a, std::int32_t last_var, std::int64_t last_elem) {
  // `next_slot` back to 1 means no string buffer is in use, and the cleared index fields mean no
  // bracket or index is open.
  s.mode = mode;
  s.next_slot = 1;
  s.top = static_cast<std::uint16_t>(top);
  s.depth = 0;
  s.index_count = 0;
  s.index_list[0] = 0;
  s.ref_flag = ref;
  s.opcode = a.last_opcode;
  s.last_var = last_var;
  s.last_elem = last_elem;
}

// Runs a decoded program in integer arithmetic; false, with nothing but the evaluator's stack
// entries touched, when the general evaluator must run it instead.
bool RunDecoded(ExprState &s, const DecodedArgument &a, const DecodedOp *op,
                const VariableStore &store) {
  // The run uses locals for `top`, `ref` and the last-variable fields and writes them to the state
  // only through LeaveState at the end, so a false return leaves those fields as they were.
  std::int64_t *st = s.ints;
  std::uint32_t top = 0;
  std::int32_t last_var = s.last_var;
  std::int64_t last_elem = s.last_elem;
  std::uint8_t ref = 0;
  const std::size_t var_count = store.vars.size();
  for (const DecodedOp *end = op + a.op_count; op != end; ++op) {
    switch (op->kind) {
    case kOpConst:
      // Slot 0 marks each pushed entry as a number rather than a string.
      s.slots[top] = 0;
      st[top++] = op->value;
      break;
    case kOpVar: {
      // A variable number past the store, an empty variable or a type other than integer or
      // floating hands the whole program to the general evaluator.
      if (op->var >= var_count) return false;
      const Variable &v = store.vars[op->var];
      if (v.count <= 0) return false;
      std::int64_t x;
      if (v.type == kVarInt) {
        x = v.ints[0];
      } else if (v.type == kVarFloat) {
        x = TruncToInt64(v.floats[0]);
      } else {
        return false;
      }
      // Like the general evaluator, the last read variable and element 0 are remembered; for "a 5
      // +" with a = 7 the run pushes 7, adds 5 and leaves 12 at entry 0 with top 1.
      last_var = op->var;
      last_elem = 0;
      s.slots[top] = 0;
      st[top++] = x;
      break;
    }
    case kOpRef:
      if (op->var >= var_count) return false;
      last_var = op->var;
      last_elem = 0;
      // A reference pushes 0 and sets the reference flag left in the state.
      ref = 1;
      s.slots[top] = 0;
      st[top++] = 0;
      break;
    case kOpNegate:
      // No height checks are needed: Decode refused any program whose negation or binary step
      // would find too few entries.
      st[top - 1] = WrapNeg(st[top - 1]);
      break;
    case kOpAdd:
      // Pops the right operand, then combines it into the new top entry.
      --top;
      st[top - 1] = WrapAdd(st[top - 1], st[top]);
      break;
    case kOpSub:
      --top;
      st[top - 1] = WrapSub(st[top - 1], st[top]);
      break;
    case kOpMul:
      --top;
      st[top - 1] = WrapMul(st[top - 1], st[top]);
      break;
    case kOpBinary:
      --top;
      st[top - 1] = IntBinaryOp(op->opcode, st[top - 1], st[top]);
      break;
    case kOpAddConst:
      st[top - 1] = WrapAdd(st[top - 1], op->value);
      break;
    case kOpSubConst:
      st[top - 1] = WrapSub(st[top - 1], op->value);
      break;
    case kOpMulConst:
      st[top - 1] = WrapMul(st[top - 1], op->value);
      break;
    default:
      // kOpBinaryConst: the literal's integer value is the right operand.
      st[top - 1] = IntBinaryOp(op->opcode, st[top - 1], op->value);
      break;
    }
  }
  LeaveState(s, kModeInt, top, ref, a, last_var, last_elem);
  return true;
}

// The same in floating arithmetic (no brackets, so every operation is floating).
bool RunDecodedFloat(ExprState &s, const DecodedArgument &a, const DecodedOp *op,
                     const VariableStore &store) {
  // Mirrors RunDecoded with the `fvalue` of literals, so floating literals keep their fraction and
  // integer literals are converted.
  double *st = s.floats;
  std::uint32_t top = 0;
  std::int32_t last_var = s.last_var;
  std::int64_t last_elem = s.last_elem;
  std::uint8_t ref = 0;
  const std::size_t var_count = store.vars.size();
  for (const DecodedOp *end = op + a.op_count; op != end; ++op) {
    switch (op->kind) {
    case kOpConst:
      s.slots[top] = 0;
      st[top++] = op->fvalue;
      break;
    case kOpVar: {
      if (op->var >= var_count) return false;
      const Variable &v = store.vars[op->var];
      if (v.count <= 0) return false;
      double x;
      if (v.type == kVarInt) {
        x = static_cast<double>(v.ints[0]);
      } else if (v.type == kVarFloat) {
        x = v.floats[0];
      } else {
        return false;
      }
      last_var = op->var;
      last_elem = 0;
      s.slots[top] = 0;
      st[top++] = x;
      break;
    }
    case kOpRef:
      if (op->var >= var_count) return false;
      last_var = op->var;
      last_elem = 0;
      ref = 1;
      s.slots[top] = 0;
      st[top++] = 0.0;
      break;
    case kOpNegate:
      // Plain floating negation, so 0.0 becomes -0.0.
      st[top - 1] = -st[top - 1];
      break;
    case kOpAdd:
      --top;
      st[top - 1] = st[top - 1] + st[top];
      break;
    case kOpSub:
      --top;
      st[top - 1] = st[top - 1] - st[top];
      break;
    case kOpMul:
      --top;
      st[top - 1] = st[top - 1] * st[top];
      break;
    case kOpBinary:
      --top;
      st[top - 1] = FloatBinaryOp(op->opcode, st[top - 1], st[top]);
      break;
    case kOpAddConst:
      st[top - 1] = st[top - 1] + op->fvalue;
      break;
    case kOpSubConst:
      st[top - 1] = st[top - 1] - op->fvalue;
      break;
    case kOpMulConst:
      st[top - 1] = st[top - 1] * op->fvalue;
      break;
    default:
      st[top - 1] = FloatBinaryOp(op->opcode, st[top - 1], op->fvalue);
      break;
    }
  }
  LeaveState(s, kModeFloat, top, ref, a, last_var, last_elem);
  return true;
}

// The same for a chain (a variable or a literal, then literal steps only), which needs no
// stack: `a` runs as RunDecodedFloat would run it.
inline bool RunChainFloat(ExprState &s, const DecodedArgument &a, const DecodedOp *op,
                          const VariableStore &store) {
  std::int32_t last_var = s.last_var;
  std::int64_t last_elem = s.last_elem;
  double x;
  // Callers use this only for plans whose `chain` is set, so the first operation is a variable
  // read or a literal and the rest are fused literal steps.
  if (op->kind == kOpVar) {
    if (op->var >= store.vars.size()) return false;
    const Variable &v = store.vars[op->var];
    if (v.count <= 0) return false;
    if (v.type == kVarFloat) {
      x = v.floats[0];
    } else if (v.type == kVarInt) {
      x = static_cast<double>(v.ints[0]);
    } else {
      return false;
    }
    last_var = op->var;
    last_elem = 0;
  } else {
    x = op->fvalue;
  }
  // The pre-increment skips the first operation, already handled above; "a 2 * 1 +" with a = 1.5
  // gives 1.5 * 2 + 1 = 4.0.
  for (const DecodedOp *end = op + a.op_count; ++op != end;) {
    switch (op->kind) {
    case kOpAddConst:
      x = x + op->fvalue;
      break;
    case kOpSubConst:
      x = x - op->fvalue;
      break;
    case kOpMulConst:
      x = x * op->fvalue;
      break;
    default:
      x = FloatBinaryOp(op->opcode, x, op->fvalue);
      break;
    }
  }
  // The result is left as the single entry at index 0 with no reference flag, as RunDecodedFloat
  // leaves it for a program without a reference.
  s.slots[0] = 0;
  s.floats[0] = x;
  LeaveState(s, kModeFloat, 1, 0, a, last_var, last_elem);
  return true;
}

// The decoded form of descriptor `index` when it may be run, else null.
const DecodedArgument *Decoded(ExprState &s, BodyExprCache *cache, std::size_t index,
                               const std::uint8_t *code, std::uint32_t length) {
  // Declaration and name modes are left to the general evaluator, since only it reports variable
  // references in name mode; a missing engine or an index outside the cache also does.
  if (!cache || index >= cache->arg_count || s.declaration_mode || s.name_mode || !s.engine) {
    return nullptr;
  }
  DecodedArgument &a = cache->args[index];
  // Decodes lazily on first use, and again when the descriptor now points at other bytes or
  // another length.
  if (a.state == kNotDecoded || a.code != code || a.length != length) {
    DecodeArgument(*cache, a, code, length);
  }
  return a.state == kDecoded ? &a : nullptr;
}

// ---- assignment plans ------------------------------------------------------------------------

enum AssignShape : std::uint8_t { kValueConst = 1, kValueVar, kValueVarConst, kValueProgram };

// Builds the plan for an instruction whose first argument is the assignment target and whose
// second is the value; `state` is set to kGeneral first so every early return leaves a plan that
// is never retried.
void MakePlan(ExprState &s, BodyExprCache &c, const ScriptImage &img, std::uint32_t at,
              AssignPlan &p) {
  p.state = kGeneral;
  if (img.instructions[at].arg_count < 2) return;
  const std::size_t first = img.first_descriptor[at];
  if (first + 1 >= c.arg_count) return;
  const ArgumentDescriptor *d = img.FirstDescriptor(at);
  const std::uint8_t et0 = d[0].EvalType(), et1 = d[1].EvalType();
  // The target must be an integer-evaluated argument (type 1 or 3), the value any type 1..4, and
  // the assignment operator at most 8, the range RunMadePlan indexes kVarOps with.
  if ((et0 != 1 && et0 != 3) || et1 < 1 || et1 > 4 || d[0].AssignOp() > 8) return;
  std::vector<DecodedOp> target;
  std::uint8_t last = 0;
  const CodeSpan tc = ArgumentCode(img, d[0]);
  // Only a target that decodes to one reference, a plain variable without brackets or other steps,
  // is planned.
  if (!Decode(tc.data, tc.length, target, &last) || target.size() != 1 ||
      target[0].kind != kOpRef) {
    return;
  }
  const CodeSpan vc = ArgumentCode(img, d[1]);
  if (!Decoded(s, &c, first + 1, vc.data, vc.length)) return;
  const DecodedArgument &a = c.args[first + 1];
  const DecodedOp *ops = c.ops.data() + a.first_op;
  p.shape = kValueProgram;
  // Shapes: one literal, one variable read, a variable followed by one fused literal step, or any
  // other decoded program.
  if (a.op_count == 1 && ops[0].kind == kOpConst) {
    p.shape = kValueConst;
    p.constant = ops[0].value;
  } else if (a.op_count == 1 && ops[0].kind == kOpVar) {
    p.shape = kValueVar;
    p.source = ops[0].var;
  } else if (a.op_count == 2 && ops[0].kind == kOpVar && ops[1].kind >= kOpAddConst) {
    p.shape = kValueVarConst;
    p.source = ops[0].var;
    // The integer form of the literal, so a floating literal 2.5 gives constant 2 here.
    p.constant = ops[1].value;
    p.binary = ops[1].opcode;
  }
  p.value = static_cast<std::uint32_t>(first + 1);
  // `chain` holds when the program starts with a variable or literal and each later step is a
  // fused literal step, which RunChainFloat can run without a stack.
  p.chain = ops[0].kind == kOpVar || ops[0].kind == kOpConst;
  for (std::uint16_t k = 1; k < a.op_count; ++k) {
    if (ops[k].kind < kOpAddConst) p.chain = 0;
  }
  p.target = target[0].var;
  if (p.shape == kValueConst) p.source = p.target;
  p.op = d[0].AssignOp();
  // Value types 2 and 4 are floating, so the value runs in floating arithmetic even for an integer
  // target.
  p.floating = et1 == 2 || et1 == 4;
  p.state = kDecoded;
  // A quick form is chosen only for plain assignment of an integer value from a literal, a
  // variable, or a variable with one literal step.
  if (p.op != 0 || p.floating || p.shape == kValueProgram) return;
  p.quick = p.shape == kValueConst ? kQuickConst
            : p.shape == kValueVar ? kQuickVar
            : p.binary == '+'      ? kQuickAdd
            : p.binary == '-'      ? kQuickSub
            : p.binary == '*'      ? kQuickMul
                                   : kQuickBinary;
}

// Element 0 of a game variable as integer arithmetic reads it; false when the general path
// must read it.
inline bool ReadScalar(const VariableStore &store, std::uint16_t number, std::int64_t *x) {
  if (number >= store.vars.size()) return false;
  const Variable &v = store.vars[number];
  if (v.count <= 0) return false;
  if (v.type == kVarInt) {
    *x = v.ints[0];
    return true;
  }
  if (v.type == kVarFloat) {
    *x = TruncToInt64(v.floats[0]);
    return true;
  }
  return false;
}

// A made plan's every case: floating values, programs, another assignment operator, and
// integer values whose variables are not what QuickAssign expects. False when the general
// path must run the assignment.
bool RunMadePlan(ExprState &s, const BodyExprCache &c, VariableStore &store, const AssignPlan &p) {
  // Any target that cannot be written as element 0 of an existing variable goes to the general
  // path.
  if (p.target >= store.vars.size()) return false;
  Variable &var = store.vars[p.target];
  if (var.count <= 0) return false;
  // What the target's evaluation leaves: the reference pushed as integer 0.
  s.last_var = p.target;
  s.last_elem = 0;
  const DecodedArgument &a = c.args[p.value];
  // A floating target or a floating value runs the value in floating arithmetic.
  if (var.type == kVarFloat || p.floating) {
    if (var.type != kVarInt && var.type != kVarFloat) return false;
    s.ints[0] = 0;
    const DecodedOp *ops = c.ops.data() + a.first_op;
    if (!(p.chain ? RunChainFloat(s, a, ops, store) : RunDecodedFloat(s, a, ops, store))) {
      return false;
    }
    const double f = s.floats[0];
    if (var.type == kVarFloat) {
      if (p.op == 0) {
        var.floats[0] = f;
      } else {
        // Compound operators on a floating target use kVarOps entries 10..17 with the floating
        // value.
        kVarOps[9 + p.op](var, 0, 0, f);
      }
    } else if (p.op == 0) {
      var.ints[0] = TruncToInt64(f);
    } else {
      // An integer target gets the value truncated toward zero first; -2.7 gives -2.
      kVarOps[p.op](var, 0, TruncToInt64(f), 0.0);
    }
    return true;
  }
  // Integer values are only written here to integer targets; other target types go to the general
  // path.
  if (var.type != kVarInt) return false;
  std::int64_t v;
  switch (p.shape) {
  case kValueConst:
    v = p.constant;
    s.ref_flag = 0;
    break;
  case kValueVar:
  case kValueVarConst: {
    std::int64_t x;
    // A source variable that is not a readable integer or floating scalar sends the assignment to
    // the general path.
    if (!ReadScalar(store, p.source, &x)) return false;
    s.last_var = p.source;
    s.ref_flag = 0;
    // '+' is done inline; every other operator, '-' and '*' included, goes through IntBinaryOp
    // with the literal as right operand.
    if (p.shape == kValueVar) {
      v = x;
    } else if (p.binary == '+') {
      v = WrapAdd(x, p.constant);
    } else {
      v = IntBinaryOp(p.binary, x, p.constant);
    }
    break;
  }
  default:
    if (!RunDecoded(s, a, c.ops.data() + a.first_op, store)) return false;
    v = s.ints[0];
    break;
  }
  // Every integer shape leaves the assigned value in stack entry 0, including the literal and
  // variable shapes that ran no program.
  s.ints[0] = v;
  if (p.op == 0) {
    var.ints[0] = v;
  } else {
    kVarOps[p.op](var, 0, v, 0.0);
  }
  return true;
}

} // namespace

// Returns 0 when the assignment was done here, and -1 when the caller must run it through the
// general path.
int RunAssignPlan(Engine &e, BodyExprCache &c, const ScriptImage &img, std::uint32_t at) {
  if (at >= c.plan_count) return -1;
  AssignPlan &p = c.plans[at];
  // Plans that were refused are never made again for this cache.
  if (p.state == kGeneral) return -1;
  ExprState &s = e.script.vm.expr;
  // Declaration and name modes and a pending quit request all take the general path.
  if (s.declaration_mode || s.name_mode || e.core.quit_requested.load(std::memory_order_relaxed)) {
    return -1;
  }
  VariableStore &store = e.script.vm.variables;
  // QuickAssign is tried first with the plan as it stands; when it declines, the plan is made on
  // first use and RunMadePlan tries the remaining cases.
  if (QuickAssign(s, store.vars.data(), store.vars.size(), p)) return 0;
  // Decoded refuses to run without an engine, so planning is skipped then.
  if (!s.engine) return -1;
  if (p.state == kNotDecoded) MakePlan(s, c, img, at, p);
  if (p.state != kDecoded) return -1;
  return RunMadePlan(s, c, store, p) ? 0 : -1;
}

// ---- entry points ----------------------------------------------------------------------------

BodyExprCache *ExprCacheFor(VmState &vm, const ScriptImage &img) {
  // A negative script number or no handler pair gives no cache, which sends every caller to the
  // general evaluator.
  const auto n = static_cast<std::size_t>(img.script_number);
  if (img.script_number < 0 || n >= vm.handler_pairs.size() || !vm.handler_pairs[n]) {
    return nullptr;
  }
  BodyExprCache &c = vm.handler_pairs[n]->expr_cache;
  // The cache is rebuilt when the image, its argument bytes or its descriptors moved or changed
  // size; rebuilding drops every decoded operation and resets every plan to not made.
  if (c.image != &img || c.arg_data != img.arg_data.data() || c.arg_size != img.arg_data.size() ||
      c.descriptors != img.descriptors.data()) {
    c.image = &img;
    c.arg_data = img.arg_data.data();
    c.arg_size = img.arg_data.size();
    c.descriptors = img.descriptors.data();
    c.arg_count = img.descriptors.size();
    c.args.assign(c.arg_count, DecodedArgument{});
    c.ops.clear();
    c.plans.assign(img.instructions.size(), AssignPlan{});
    c.plan_count = c.plans.size();
  }
  return &c;
}

// Types 1 and 3 run the decoded program in integer arithmetic; 2 and 4 run it in floating
// arithmetic and truncate, so 7.5 gives 7.
std::int64_t CachedEvalInt(ExprState &s, BodyExprCache *cache, std::size_t index,
                           std::uint8_t eval_type, const std::uint8_t *code, std::uint32_t length) {
  if (eval_type >= 1 && eval_type <= 4) {
    if (const DecodedArgument *a = Decoded(s, cache, index, code, length)) {
      const VariableStore &store = s.engine->script.vm.variables;
      const DecodedOp *ops = cache->ops.data() + a->first_op;
      if (eval_type == 1 || eval_type == 3) {
        if (RunDecoded(s, *a, ops, store)) return s.ints[0];
      } else if (RunDecodedFloat(s, *a, ops, store)) {
        return TruncToInt64(s.floats[0]);
      }
    }
  }
  // Other types, refused programs and decoded runs that returned false all fall through to the
  // evaluator table.
  return kIntEvaluators[eval_type](s, code, length);
}

// Every type 1..4 runs the decoded form in floating arithmetic; anything else, or a declined run,
// uses kDoubleEvaluators.
double CachedEvalDouble(ExprState &s, BodyExprCache *cache, std::size_t index,
                        std::uint8_t eval_type, const std::uint8_t *code, std::uint32_t length) {
  if (eval_type >= 1 && eval_type <= 4) {
    if (const DecodedArgument *a = Decoded(s, cache, index, code, length)) {
      if (RunDecodedFloat(s, *a, cache->ops.data() + a->first_op, s.engine->script.vm.variables)) {
        return s.floats[0];
      }
    }
  }
  return kDoubleEvaluators[eval_type](s, code, length);
}

} // namespace zn
