// Expression evaluator: runs the postfix argument bytecode on a value stack in one of four
// modes (integer, floating, string result with integer or floating arithmetic).
//
// The evaluator keeps one shared state per engine (Engine::script.vm.expr) and is not
// re-entrant. Malformed bytecode (operands running past the program, stack or bracket limits
// exceeded, unbalanced brackets) is refused with fatal error 900030 instead of reading past the
// tables; the compiler never writes such programs.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace zn {

struct Engine;
struct VariableStore;

constexpr int kExprStackSize = 1024;
constexpr int kExprTextSize = 4096; // string buffer size; texts hold at most 4095 bytes
constexpr int kExprBracketLevels = 128;
constexpr int kExprMaxIndices = 8;

// Evaluation modes.
enum ExprMode : std::uint8_t {
  kModeInt = 1,
  kModeFloat = 2,
  kModeStringInt = 3,
  kModeStringFloat = 4
};

struct ExprState;
// One opcode's handler: operand bytes and their count; nonzero aborts the evaluation.
using ExprOp = int (*)(ExprState &s, const std::uint8_t *operand, std::uint32_t length);

struct ExprState {
  Engine *engine = nullptr;
  const ExprOp *ops = nullptr; // `ExprOpTable`: the normal or the name-mode table

  std::int64_t ints[kExprStackSize] = {};
  double floats[kExprStackSize] = {};
  std::uint16_t slots[kExprStackSize] = {};        // 0: number; else the string buffer's number
  std::unique_ptr<char[]> buffers[kExprStackSize]; // allocated on first use, kept
  std::uint16_t lengths[kExprStackSize] = {};      // text length per string buffer
  std::uint16_t next_slot = 1;
  std::uint16_t top = 0;
  std::uint8_t mode = kModeInt;
  std::uint8_t depth = 0; // open index brackets
  std::uint8_t level_pos[kExprBracketLevels] = {};
  std::int32_t level_var[kExprBracketLevels] = {};
  std::int64_t index_list[kExprMaxIndices] = {};
  std::uint8_t index_count = 0;
  std::int32_t last_var = 0;
  std::int64_t last_elem = 0;
  std::uint8_t ref_flag = 0;
  std::uint8_t declaration_mode = 0;
  bool name_mode = false;
  bool variable_met = false; // name mode: the program referred to a variable
  std::uint8_t opcode = 0;   // opcode being executed (for messages)

  // True when operations use the integer stack.
  bool IntArith() const { return mode == kModeInt || mode == kModeStringInt || depth != 0; }
};

// Prepares the state (operator table, engine link). Called once per engine.
void InitExpressionState(Engine &e);

// Runs `code` in `mode`; 0, or -1 when an operation aborted (after its report, if any).
int RunExpression(ExprState &s, const std::uint8_t *code, std::uint32_t length, std::uint8_t mode);

// The entry points of the evaluator tables. Each runs the whole program.
std::int64_t EvalInt(ExprState &s, const std::uint8_t *code, std::uint32_t length);
std::int64_t EvalFloatToInt(ExprState &s, const std::uint8_t *code, std::uint32_t length);
double EvalIntToFloat(ExprState &s, const std::uint8_t *code, std::uint32_t length);
double EvalFloat(ExprState &s, const std::uint8_t *code, std::uint32_t length);
// String results go to `out` (kExprTextSize bytes) NUL-terminated; returns the length, or 0
// (buffer untouched) when the result is a number.
std::uint32_t EvalString(ExprState &s, const std::uint8_t *code, std::uint32_t length, char *out);
std::uint32_t EvalStringFloat(ExprState &s, const std::uint8_t *code, std::uint32_t length,
                              char *out);

// Evaluator tables indexed by an argument's EvalType (1..4); other types report 900030.
using IntEvaluator = std::int64_t (*)(ExprState &, const std::uint8_t *, std::uint32_t);
using FloatEvaluator = double (*)(ExprState &, const std::uint8_t *, std::uint32_t);
using StringEvaluator = std::uint32_t (*)(ExprState &, const std::uint8_t *, std::uint32_t, char *);
extern const std::array<IntEvaluator, 256> kIntEvaluators;
extern const std::array<FloatEvaluator, 256> kFloatEvaluators;
extern const std::array<FloatEvaluator, 256> kDoubleEvaluators;
extern const std::array<StringEvaluator, 256> kStringEvaluators;

// Name mode: variable references abort the evaluation and set `variable_met` (the loader
// resolves constant label names with it).
void SetNameMode(ExprState &s, bool on);
// Loader hook: evaluates `code` as a string in name mode; true with the text when no variable
// was met and the result is a string.
bool EvalConstantName(Engine &e, const std::uint8_t *code, std::uint32_t length, std::string *text);

// Integer arithmetic wraps around (two's complement), as the evaluator's does.
inline std::int64_t WrapAdd(std::int64_t l, std::int64_t r) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(l) + static_cast<std::uint64_t>(r));
}
inline std::int64_t WrapSub(std::int64_t l, std::int64_t r) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(l) - static_cast<std::uint64_t>(r));
}
inline std::int64_t WrapMul(std::int64_t l, std::int64_t r) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(l) * static_cast<std::uint64_t>(r));
}
inline std::int64_t WrapNeg(std::int64_t v) {
  return static_cast<std::int64_t>(0ull - static_cast<std::uint64_t>(v));
}

// Integer binary operation `op` (+ - * / % = ! < > S Z & | A O ^) as the evaluator does it.
std::int64_t IntBinaryOp(std::uint8_t op, std::int64_t l, std::int64_t r);
// Floating binary operation `op` as the evaluator does it (% A O ^ keep `l`).
double FloatBinaryOp(std::uint8_t op, double l, double r);

// Floating to integer conversion, truncating toward zero; NaN and values outside the 64-bit
// range give INT64_MIN (what the hardware conversion yields) instead of undefined behaviour.
std::int64_t TruncToInt64(double v);

// Parses a number text as the `i` conversion and the utility command do: "0x" + 1..16 hex
// digits, else digits, "." and "-" only. Returns 0 and sets *is_float/*iv/*fv; 1 for a bad
// hexadecimal text (caller stays silent); 2 for a text that is not a number (108210).
int ParseNumberText(const char *text, std::size_t length, bool *is_float, std::int64_t *iv,
                    double *fv);

} // namespace zn
