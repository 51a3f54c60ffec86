// MATH and PROJECT. All arithmetic is plain double precision with the C library's functions;
// the engine is built without contraction or fast-math, so results repeat on every machine.
#include "system/math_commands.h"

#include "engine/engine.h"
#include "script/arguments.h"
#include "script/command_ids.h"
#include "script/expression.h"
#include "script/variables.h"

#include <cmath>
#include <cstring>
#include <zlib.h>

namespace zn {
namespace {

// The operations in the order the selectors are checked; the first one given wins.
enum class MathOp {
  kNone,
  kSin,
  kCos,
  kTan,
  kAsin,
  kAcos,
  kSinh,
  kCosh,
  kTanh,
  kAtan,
  kAtan2,
  kSqrt,
  kAbs,
  kExp,
  kLog,
  kLog10,
  kPow,
  kRandom,
  kCrc32
};

struct Selector {
  int id;
  MathOp op;
};
constexpr Selector kSelectors[] = {
    {arg::math::kSin, MathOp::kSin},       {arg::math::kCos, MathOp::kCos},
    {arg::math::kTan, MathOp::kTan},       {arg::math::kAsin, MathOp::kAsin},
    {arg::math::kAcos, MathOp::kAcos},     {arg::math::kSinh, MathOp::kSinh},
    {arg::math::kCosh, MathOp::kCosh},     {arg::math::kTanh, MathOp::kTanh},
    {arg::math::kAtan, MathOp::kAtan},     {arg::math::kAtan2, MathOp::kAtan2},
    {arg::math::kSqrt, MathOp::kSqrt},     {arg::math::kAbs, MathOp::kAbs},
    {arg::math::kExp, MathOp::kExp},       {arg::math::kLog, MathOp::kLog},
    {arg::math::kLog10, MathOp::kLog10},   {arg::math::kPow, MathOp::kPow},
    {arg::math::kRandom, MathOp::kRandom}, {arg::math::kCrc32, MathOp::kCrc32},
};

MathOp SelectedOp() {
  for (const Selector &s : kSelectors)
    if (Given(s.id)) return s.op;
  return MathOp::kNone;
}

std::uint8_t EvalTypeOf(const ArgumentValue &a) {
  return static_cast<std::uint8_t>(a.eval_type);
}

// An operand in floating arithmetic by its own expression type (integer types are evaluated
// as integers, then converted).
double Real(ExprState &s, const ArgumentValue &a) {
  return kFloatEvaluators[EvalTypeOf(a)](s, a.code, a.code_size);
}
std::int64_t Integer(ExprState &s, const ArgumentValue &a) {
  return kIntEvaluators[EvalTypeOf(a)](s, a.code, a.code_size);
}

bool FloatingType(std::uint8_t eval_type) {
  return eval_type == kModeFloat || eval_type == kModeStringFloat;
}

double Unary(MathOp op, double x) {
  switch (op) {
  case MathOp::kTan:
    return std::tan(x);
  case MathOp::kAsin:
    return std::asin(x);
  case MathOp::kAcos:
    return std::acos(x);
  case MathOp::kSinh:
    return std::sinh(x);
  case MathOp::kCosh:
    return std::cosh(x);
  case MathOp::kTanh:
    return std::tanh(x);
  case MathOp::kAtan:
    return std::atan(x);
  case MathOp::kSqrt:
    return std::sqrt(x);
  case MathOp::kExp:
    return std::exp(x);
  case MathOp::kLog:
    return std::log(x);
  case MathOp::kLog10:
    return std::log10(x);
  default:
    return 0.0;
  }
}

} // namespace

std::int64_t RandomInRange(std::int64_t a, std::int64_t b, std::uint32_t r) {
  if (b < a) std::swap(a, b);
  // Unsigned, so that the widest ranges neither overflow nor divide by zero: n wraps to 0 only
  // for the full 64-bit range, where every draw is in range as it is.
  const std::uint64_t n = static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a) + 1u;
  const std::uint64_t offset = n == 0 ? r : r % n;
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + offset);
}

std::uint32_t TextCrc32(const char *text, std::size_t size) {
  uLong crc = crc32(0L, Z_NULL, 0);
  const auto *p = reinterpret_cast<const Bytef *>(text);
  while (size > 0) {
    const uInt chunk = size > 0x40000000u ? 0x40000000u : static_cast<uInt>(size);
    crc = crc32(crc, p, chunk);
    p += chunk;
    size -= chunk;
  }
  return static_cast<std::uint32_t>(crc);
}

Placement ComputePlacement(const std::int64_t (&in)[kPlacementInts],
                           const double (&f)[kPlacementFloats]) {
  Placement r;
  if (in[7] != 0) {
    r.x = f[13] - f[18] * f[16] / 100;
    r.y = f[14] - f[19] * f[17] / 100;
    r.zoom_x = f[16];
    r.zoom_y = f[17];
    return r;
  }
  const double p = f[20] / 100;
  const double q = f[21] / 100;
  const double d = f[5] + f[30];
  const double s1 = std::pow(2.0, (f[27] - f[8] + d) / 100);
  double s2 = std::pow(2.0, (f[27] - f[15] + d) / 100);
  double x = static_cast<double>(in[5]) / 2 + f[11] * p + (f[6] - f[9] - p * (f[3] + f[28])) * s1;
  double y = static_cast<double>(in[6]) / 2 + f[12] * q + (f[7] - f[10] - q * (f[4] + f[29])) * s1;
  if (in[1] != in[2]) {
    x = x + f[9] * s1;
    y = y + f[10] * s1;
    if (in[4] == 0) {
      x = x + (f[13] * p - f[18]) * s2;
      y = y + (f[14] * q - f[19]) * s2;
    } else {
      s2 = std::pow(2.0, (f[27] - f[24] + d) / 100);
      x = x + ((f[13] + f[22]) * p - f[18] - f[25]) * s2;
      y = y + ((f[14] + f[23]) * q - f[19] - f[26]) * s2;
    }
  }
  x = x + f[18] * (100 - f[16]) * s2 / 100;
  y = y + f[19] * (100 - f[17]) * s2 / 100;
  r.x = x;
  r.y = y;
  r.zoom_x = f[16] * s2;
  r.zoom_y = f[17] * s2;
  return r;
}

Step CmdMath() {
  Engine &e = Eng();
  if (EvaluateArguments(cmd::kMath)) return Step::kError;
  const MathOp op = SelectedOp();
  if (op == MathOp::kNone) return Step::kNext;
  ArgumentValue *target = Arg(arg::math::kResult);
  ArgumentValue *a = Arg(arg::math::kA);
  ArgumentValue *b = Arg(arg::math::kB);
  ExprState &s = e.script.vm.expr;
  // A script without a target or a needed operand has nothing to compute into or from.
  auto put_float = [&](double v) {
    return target ? StepOf(WriteFloat(e, target->var, target->elem, v)) : Step::kNext;
  };
  auto put_int = [&](std::int64_t v) {
    return target ? StepOf(WriteInt(e, target->var, target->elem, v)) : Step::kNext;
  };
  switch (op) {
  case MathOp::kCrc32: {
    const char *text = ArgText(arg::math::kText);
    return put_int(static_cast<std::int64_t>(TextCrc32(text, std::strlen(text))));
  }
  case MathOp::kSin:
  case MathOp::kCos: {
    if (!a) return Step::kNext;
    // These two always evaluate in floating arithmetic, whatever the expression's own type.
    const double x = kFloatEvaluators[kModeFloat](s, a->code, a->code_size);
    return put_float(op == MathOp::kSin ? std::sin(x) : std::cos(x));
  }
  case MathOp::kAtan2:
  case MathOp::kPow: {
    if (!a || !b) return Step::kNext;
    const double x = Real(s, *a);
    const double y = Real(s, *b);
    return put_float(op == MathOp::kAtan2 ? std::atan2(x, y) : std::pow(x, y));
  }
  case MathOp::kRandom: {
    if (!a || !b) return Step::kNext;
    const std::int64_t low = Integer(s, *a);
    const std::int64_t high = Integer(s, *b);
    return put_int(RandomInRange(low, high, static_cast<std::uint32_t>(e.system.random())));
  }
  case MathOp::kAbs: {
    if (!a) return Step::kNext;
    if (FloatingType(EvalTypeOf(*a))) return put_float(std::fabs(Real(s, *a)));
    // Integer types; INT64_MIN has no positive counterpart and stays as it is. Other types
    // reach the evaluator table, which refuses them.
    const std::int64_t v = Integer(s, *a);
    return put_int(v < 0 ? WrapNeg(v) : v);
  }
  default:
    if (!a) return Step::kNext;
    return put_float(Unary(op, Real(s, *a)));
  }
}

Step CmdProject() {
  Engine &e = Eng();
  if (EvaluateArguments(cmd::kProject)) return Step::kError;
  ArgumentValue *ints = Arg(arg::project::kInts);
  ArgumentValue *floats = Arg(arg::project::kFloats);
  if (!ints || !floats) return Step::kNext;
  std::int64_t in[kPlacementInts];
  double f[kPlacementFloats];
  for (int k = 0; k < kPlacementInts; ++k)
    in[k] = ReadInt(e, ints->var, k);
  for (int k = 0; k < kPlacementFloats; ++k)
    f[k] = ReadFloat(e, floats->var, k);
  const Placement p = ComputePlacement(in, f);
  const double out[4] = {p.x, p.y, p.zoom_x, p.zoom_y};
  Step step = Step::kNext;
  for (int k = 0; k < 4; ++k)
    if (WriteFloat(e, floats->var, 31 + k, out[k]) < 0) step = Step::kError;
  return step;
}

} // namespace zn
