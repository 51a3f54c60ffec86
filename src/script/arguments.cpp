// Argument evaluation into the shared `ArgumentFrame`, range classes, assignment operators.
#include "script/arguments.h"

#include "base/error_report.h"
#include "script/error_codes.h"
#include "script/expression.h"

#include <cstring>
#include <new>

namespace zn {
namespace {

// Reads the main window's current size, falling back to the configured screen size while window 0
// has no positive size yet; e.g. a width of 0 with screen_width 800 gives 800.
int MainWindowSize(const Engine &e, bool height) {
  const WindowRecord &w = e.display.windows[0];
  int v = height ? w.height : w.width;
  if (v <= 0) v = static_cast<int>(height ? e.settings.screen_height : e.settings.screen_width);
  return v;
}

// Range check of one numeric argument; 0, or -1 after the report.
int CheckRange(const Engine &e, int code, int id, std::uint8_t range_class, std::int64_t v) {
  // Names are looked up before the switch only to build messages; an unknown code or id gives ""
  // rather than failing.
  const char *cmd = CommandName(code);
  const char *arg = ArgumentName(code, id);
  // Only the low 32 bits take part in the unsigned tests below, so a negative value becomes a
  // large number and fails a single upper-bound test.
  const auto low = static_cast<std::uint32_t>(v);
  switch (range_class) {
  case 0:
    return 0;
  case 1:
    return v >= 0 ? 0 : ReportError(err::kTooSmall, 1, cmd, arg, v, 0);
  case 2:
    return v >= 1 ? 0 : ReportError(err::kTooSmall, 1, cmd, arg, v, 1);
  case 24:
    // Adding 1 wraps -1 to 0, so one test accepts -1 and 0 through 16777215: v = -1 gives low
    // 0xFFFFFFFF, and low + 1 is 0.
    return low + 1u <= 16777216u ? 0 : ReportError(err::kColorOrMinusOne, 1, cmd, arg, v);
  case 25:
    return low <= 16777215u ? 0 : ReportError(err::kColor, 1, cmd, arg, v);
  case 26:
  case 27: {
    // Class 26 is bounded by the main window's width and class 27 by its height.
    const std::uint32_t limit = static_cast<std::uint32_t>(MainWindowSize(e, range_class == 27));
    // limit - 1 wraps when limit is 0, hence the explicit check; with limit 800, values 0 to 799
    // pass, while 800 and -1 (low 0xFFFFFFFF) fail and the report shows the range 0 to 799.
    if (low <= limit - 1u && limit != 0) return 0;
    return ReportError(err::kRange, 1, cmd, arg, v, 0, static_cast<std::int64_t>(limit) - 1);
  }
  case 28:
    // Class 28 accepts only 0 to 3, with a separate message for each side.
    if (v < 0) return ReportError(err::kNegative, 1, cmd, arg, v);
    if (v >= 4) return ReportError(err::kTooLarge, 1, cmd, arg, v, 3);
    return 0;
  default:
    break;
  }
  // Classes without a case and beyond the table are not checked.
  if (range_class >= kRangeClassCount) return 0;
  const RangeLimits r = kRangeTable[range_class];
  // Subtracting min and comparing unsigned tests min <= v <= max at once: with min -5 and max 5
  // the span is 10, and v = -6 gives low - min = 0xFFFFFFFF, so it is rejected.
  const std::uint32_t span = static_cast<std::uint32_t>(r.max) - static_cast<std::uint32_t>(r.min);
  if (low - static_cast<std::uint32_t>(r.min) <= span) return 0;
  return ReportError(err::kRange, 1, cmd, arg, v, r.min, r.max);
}

// Kinds of the value arguments of CALL (34) and RETURN (67) for command definitions that
// don't list them: integers, then floating values (code), then strings, 16 each.
std::uint8_t ValueArgumentKind(int code, int id) {
  // CALL's value arguments start at id 1 because id 0 is its label; RETURN's start at id 0; any
  // other command's missing definition is kept as code. E.g. CALL id 20 gives k 19, code; RETURN
  // id 40 gives a string.
  int first = code == 34 ? 1 : code == 67 ? 0 : -1;
  if (first < 0) return kArgCode;
  if (code == 34 && id == 0) return kArgString;
  const int k = id - first;
  if (k < 0 || k >= 48) return kArgCode;
  return k < 16 ? kArgNumeric : k < 32 ? kArgCode : kArgString;
}

// kCall only chooses which string evaluator is used; everything else is shared by both entry
// points.
template <bool kCall> int Evaluate(int code) {
  Engine &e = Eng();
  VmState &vm = e.script.vm;
  ArgumentFrame &f = vm.args;
  // Only the ids set by the previous evaluation are cleared, so Arg() returns null for every id
  // this instruction doesn't give without wiping the whole map.
  for (int p = 1; p <= f.count; ++p)
    f.position_of[static_cast<std::uint8_t>(f.pos[p].id)] = 0;
  f.count = 0;
  ScriptTask *t = vm.current_task;
  const ScriptImage &img = *t->image;
  const std::uint32_t i = static_cast<std::uint32_t>(vm.current_instruction);
  const int n = img.instructions[i].arg_count;
  const ArgumentDescriptor *d = img.FirstDescriptor(i);
  const std::vector<CommandDefinition> &defs = e.script.files.commands;
  // Codes beyond the loaded definitions get no definition: kinds then come from ValueArgumentKind
  // and nothing is range-checked.
  const CommandDefinition *def = static_cast<std::size_t>(code) < defs.size()
                                     ? &defs[static_cast<std::size_t>(code)]
                                     : nullptr;
  ExprState &s = vm.expr;
  f.count = n;
  for (int p = 1; p <= n; ++p) {
    const ArgumentDescriptor &desc = d[p - 1];
    ArgumentValue &a = f.pos[p];
    a.id = desc.id;
    a.eval_type = desc.EvalType();
    a.assign_op = desc.AssignOp();
    a.code_length = static_cast<std::int32_t>(desc.code_length);
    a.code_offset = static_cast<std::int32_t>(desc.code_offset);
    // Positions are 1-based so that 0 in position_of means "not given"; pos[0] is never filled.
    f.position_of[desc.id] = static_cast<std::uint8_t>(p);
    std::uint8_t kind = ValueArgumentKind(code, desc.id);
    std::uint8_t range_class = 0;
    // The definition overrides the fallback kind only for ids inside its argument list.
    if (def && desc.id < def->args.size()) {
      kind = def->args[desc.id].kind;
      range_class = def->args[desc.id].range_class;
    }
    const CodeSpan c = ArgumentCode(img, desc);
    if (kind == kArgNumeric) {
      // The descriptor's evaluation type selects the integer evaluator; the variable, element and
      // reference flag it leaves in the expression state are copied for the handler.
      a.value = kIntEvaluators[static_cast<std::uint8_t>(a.eval_type)](s, c.data, c.length);
      a.var = s.last_var;
      a.elem = static_cast<std::int32_t>(s.last_elem);
      a.is_ref = s.ref_flag;
      // The value is stored before the check, and a failed check ends the whole evaluation with
      // -1.
      if (range_class != 0 && CheckRange(e, code, desc.id, range_class, a.value) != 0) return -1;
    } else if (kind == kArgString) {
      // Each position's text buffer is allocated once and reused by later commands; allocation
      // failure is reported without a location.
      if (!a.text) {
        a.text.reset(new (std::nothrow) char[kExprTextSize]);
        if (!a.text) return ReportErrorNoLocation(err::kOutOfMemory, 1);
      }
      a.text[0] = 0; // a numeric result leaves no stale text of an earlier command
      if constexpr (kCall) {
        // CALL's strings always go through EvalString, whatever evaluation type the descriptor
        // gives.
        a.text_length = EvalString(s, c.data, c.length, a.text.get());
      } else {
        a.text_length = kStringEvaluators[static_cast<std::uint8_t>(a.eval_type)](
            s, c.data, c.length, a.text.get());
      }
      a.var = s.last_var;
      a.elem = static_cast<std::int32_t>(s.last_elem);
      a.is_ref = s.ref_flag;
    } else {
      // Any other kind is left unevaluated: the handler gets the bytecode span to evaluate itself.
      a.code = c.data;
      a.code_size = c.length;
    }
  }
  return 0;
}

} // namespace

int EvaluateArguments(int code) {
  return Evaluate<false>(code);
}
int EvaluateCallArguments(int code) {
  return Evaluate<true>(code);
}

// Looks up the current instruction the same way Evaluate does, writing the descriptor count
// through `count`.
const ArgumentDescriptor *CurrentDescriptors(std::uint8_t *count) {
  VmState &vm = Eng().script.vm;
  const ScriptImage &img = *vm.current_task->image;
  const auto i = static_cast<std::uint32_t>(vm.current_instruction);
  *count = img.instructions[i].arg_count;
  return img.FirstDescriptor(i);
}

CodeSpan DescriptorCode(const ArgumentDescriptor &d) {
  return ArgumentCode(*Eng().script.vm.current_task->image, d);
}

// Add, subtract and multiply run on unsigned copies so overflow wraps instead of being undefined.
std::int64_t ApplyAssignOp(int op, std::int64_t current, std::int64_t operand) {
  const auto c = static_cast<std::uint64_t>(current), o = static_cast<std::uint64_t>(operand);
  switch (op) {
  case 0:
    return operand;
  case 1:
    return static_cast<std::int64_t>(c + o);
  case 2:
    return static_cast<std::int64_t>(c - o);
  case 3:
    return static_cast<std::int64_t>(c * o);
  case 4:
    if (operand == 0) return current;
    // INT64_MIN / -1 would overflow, so division by -1 is done as an unsigned negation; INT64_MIN
    // then stays INT64_MIN.
    if (operand == -1) return static_cast<std::int64_t>(0ull - c);
    // Division truncates toward zero: -7 / 2 gives -3.
    return current / operand;
  default:
    return current;
  }
}

std::int64_t ApplyAssignOpFloor(int op, std::int64_t current, std::int64_t operand,
                                std::int64_t low) {
  std::int64_t r = ApplyAssignOp(op, current, operand);
  // Set and add are never floored: with op 2, current 3, operand 5 and low 0, the result -2
  // becomes 0.
  if (op >= 2 && op <= 4 && r < low) r = low;
  return r;
}

std::int64_t ApplyAssignOpClamped(int op, std::int64_t current, std::int64_t operand,
                                  std::int64_t low, std::int64_t high) {
  // Division by zero returns before clamping, so a current value outside [low, high] is kept as it
  // is.
  if (op == 4 && operand == 0) return current;
  std::int64_t r = ApplyAssignOp(op, current, operand);
  // Set passes through unclamped, and an add of a negative operand is only capped above; e.g. op 1
  // with current 250, operand 10 and high 255 gives 255.
  switch (op) {
  case 1:
    return r > high ? high : r;
  case 2:
    return r < low ? low : r;
  case 3:
  case 4:
    return r < low ? low : r > high ? high : r;
  default:
    return r;
  }
}

// The returned pointer stays valid only while the definition's name string is left unchanged.
const char *CommandName(int code) {
  const auto &defs = Eng().script.files.commands;
  if (code < 0 || static_cast<std::size_t>(code) >= defs.size()) return "";
  return defs[static_cast<std::size_t>(code)].name.c_str();
}

const char *ArgumentName(int code, int id) {
  const auto &defs = Eng().script.files.commands;
  if (code < 0 || static_cast<std::size_t>(code) >= defs.size()) return "";
  const auto &args = defs[static_cast<std::size_t>(code)].args;
  if (id < 0 || static_cast<std::size_t>(id) >= args.size()) return "";
  return args[static_cast<std::size_t>(id)].name.c_str();
}

} // namespace zn
