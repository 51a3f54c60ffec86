// Decoded argument programs: the numeric programs of a script body parsed once into compact
// operations (operands read, variable numbers taken out) and run by a tight loop in integer or
// floating arithmetic; and plans that run common assignments without the general machinery.
//
// Only programs whose every step is certain to behave as the general evaluator does are
// decoded: literals, game variables (1000 and up) without indices, negation and the binary
// operations. Anything else (strings, indices, conversions, system variables, malformed code)
// and any surprise at run time (a variable missing or of another type) goes to the general
// evaluator, which then runs the program from its start; the decoded loop reports nothing and
// writes nothing but the evaluator's own stacks, so the result and the evaluator state are
// the same either way.
#pragma once
#include "script/expression.h"
#include "script/variables.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zn {

struct Engine;
struct ScriptImage;
struct VmState;

// One decoded operation.
struct DecodedOp {
  std::uint8_t kind = 0;
  std::uint8_t opcode = 0; // the binary operator
  std::uint16_t var = 0;   // variable number of a read or reference
  std::int64_t value = 0;  // literal in integer arithmetic
  double fvalue = 0.0;     // literal in floating arithmetic
};

// The decoded form of one descriptor's program; `code` and `length` tie it to the bytes it
// was decoded from.
struct DecodedArgument {
  const std::uint8_t *code = nullptr;
  std::uint32_t length = 0;
  std::uint32_t first_op = 0;
  std::uint16_t op_count = 0;
  std::uint8_t state = 0; // 0 not decoded, 1 decoded, 2 left to the general evaluator
  std::uint8_t last_opcode = 0;
};

// The plans the quick step below runs: the plain store (operator 0) of an integer value that
// is a constant, a variable, or a variable combined with a constant.
enum QuickAssignKind : std::uint8_t {
  kQuickNone = 0,
  kQuickConst,
  kQuickVar,
  kQuickAdd,
  kQuickSub,
  kQuickMul,
  kQuickBinary, // the other binary operators
};

// How one assignment instruction runs without the general machinery: its target a game
// variable without indices (`v` only), its value decoded.
struct AssignPlan {
  std::uint8_t state = 0;          // 0 not planned, 1 planned, 2 left to the general path
  std::uint8_t shape = 0;          // value: constant, variable, variable-operator-constant, program
  std::uint8_t quick = kQuickNone; // the QuickAssign form, if any
  std::uint8_t op = 0;             // assignment operator 0..8
  std::uint8_t binary = 0;
  std::uint8_t floating = 0; // the value is evaluated in floating arithmetic
  std::uint8_t chain = 0;    // the value is a variable or a literal, then literal steps only
  std::uint16_t target = 0;
  std::uint16_t source = 0; // the value's variable (the target for a constant)
  std::int64_t constant = 0;
  std::uint32_t value = 0; // the value's entry in BodyExprCache::args
};

// The decoded programs of one body, per descriptor, and its assignment plans per instruction
// (kept with the body's handler tables, so a replaced body starts with an empty cache).
struct BodyExprCache {
  const ScriptImage *image = nullptr;
  const std::uint8_t *arg_data = nullptr;
  std::size_t arg_size = 0;
  const void *descriptors = nullptr;
  std::size_t arg_count = 0;
  std::vector<DecodedArgument> args;
  std::vector<DecodedOp> ops;
  std::vector<AssignPlan> plans; // per instruction
  std::size_t plan_count = 0;
};

// The cache of `img` (reset when it was made for other bytes), or null when the body has no
// handler tables.
BodyExprCache *ExprCacheFor(VmState &vm, const ScriptImage &img);

// Same result and evaluator state as kIntEvaluators[eval_type](s, code, length), where `code`
// is the program of descriptor `index` of the cache's body. A null cache runs the general
// evaluator.
std::int64_t CachedEvalInt(ExprState &s, BodyExprCache *cache, std::size_t index,
                           std::uint8_t eval_type, const std::uint8_t *code, std::uint32_t length);
// The same for kDoubleEvaluators[eval_type] (floating arithmetic for every type 1..4).
double CachedEvalDouble(ExprState &s, BodyExprCache *cache, std::size_t index,
                        std::uint8_t eval_type, const std::uint8_t *code, std::uint32_t length);

// Runs the assignment (command 44) at instruction `at` of the cache's body `img` by its plan: 0
// when done, -1 when the general path must run it (nothing observable has happened then). Only
// the evaluator state a later reader can see is kept (last variable and element, bottom
// entries of the stacks); the rest is reset by every evaluation before it is read. A loaded
// body never changes; a replaced one gets a fresh cache when a task is bound to it.
int RunAssignPlan(Engine &e, BodyExprCache &cache, const ScriptImage &img, std::uint32_t at);

// The commonest plans (`quick` set) on integer variables holding integers, for the scheduler's
// inner loop, which hoists the store table (`vars`, `count` records) and checks the evaluator
// is in neither declaration nor name mode: true when done, with the same effects as
// RunAssignPlan; false when nothing has happened and the plan must run the longer way.
inline bool QuickAssign(ExprState &s, Variable *vars, std::size_t count, const AssignPlan &p) {
  if (p.quick == kQuickNone || p.target >= count || p.source >= count) return false;
  Variable &var = vars[p.target];
  const Variable &src = vars[p.source];
  if (var.type != kVarInt || var.count <= 0 || src.count <= 0) return false;
  std::int64_t v = p.constant;
  if (p.quick != kQuickConst) {
    if (src.type != kVarInt) return false;
    const std::int64_t x = src.ints[0];
    switch (p.quick) {
    case kQuickVar:
      v = x;
      break;
    case kQuickAdd:
      v = WrapAdd(x, p.constant);
      break;
    case kQuickSub:
      v = WrapSub(x, p.constant);
      break;
    case kQuickMul:
      v = WrapMul(x, p.constant);
      break;
    default:
      v = IntBinaryOp(p.binary, x, p.constant);
      break;
    }
  }
  s.last_var = p.source;
  s.last_elem = 0;
  s.ref_flag = 0;
  s.ints[0] = v;
  var.ints[0] = v;
  return true;
}

} // namespace zn
