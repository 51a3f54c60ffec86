// Commands on variables and arrays: declarations (INT, FLOAT, STRING), assignment, the string
// and array utilities (STROP) and variable information (VARINFO).
#include "script/variable_commands.h"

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
#include "script/variables.h"
#include "script/vm_state.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zn {

// ---- declaration and assignment commands -----------------------------------------------------

namespace {

// Evaluates the variable expression of a declaration and sets its shape. The variable, or
// null after reporting.
Variable *DeclareShape(Engine &e, const ArgumentDescriptor *d, std::uint8_t count) {
  // A declaration needs at least the variable expression; with no argument descriptors, the
  // bad-expression error is reported.
  if (count < 1) {
    ReportError(err::kBadExpressionOp, 1, 0);
    return nullptr;
  }
  ExprState &s = e.script.vm.expr;
  CodeSpan c = DescriptorCode(d[0]);
  // The expression is run with declaration_mode set and last_var reset, so afterwards last_var and
  // index_list describe the declared variable and not an earlier expression. The mode is cleared
  // whatever the run returns.
  s.declaration_mode = 1;
  s.last_var = -1;
  int r = RunExpression(s, c.data, c.length, kModeInt);
  s.declaration_mode = 0;
  if (r != 0) return nullptr;
  Variable *v = FindVariable(e, s.last_var);
  if (!v) {
    ReportError(err::kUndeclared, 1, s.last_var);
    return nullptr;
  }
  // Unused dimensions are zeroed: a declaration with sizes 3 and 4 leaves dim_count 2 and dims {3,
  // 4, 0, ...}.
  v->dim_count = s.index_count;
  std::fill(std::begin(v->dims), std::end(v->dims), 0);
  for (int i = 0; i < s.index_count; ++i) {
    const std::int64_t size = s.index_list[i];
    if (size > kMaxElements) { // a size that would not fit the 32-bit field
      ReportError(err::kArrayTooLarge, 1, kMaxElements);
      return nullptr;
    }
    // Negative sizes of any magnitude stay negative (the element count then refuses them).
    v->dims[i] = size < 0 ? -1 : static_cast<std::int32_t>(size);
  }
  return v;
}

Step Declare(int code, VarType type) {
  Engine &e = Eng();
  if (EvaluateArguments(code)) return Step::kError;
  std::uint8_t count = 0;
  const ArgumentDescriptor *d = CurrentDescriptors(&count);
  Variable *v = DeclareShape(e, d, count);
  if (!v) return Step::kError;
  ExprState &s = e.script.vm.expr;
  // A second descriptor is the initial value; without one, integers start at 0, floats at 0.0 and
  // strings empty.
  const bool has_init = count >= 2;
  CodeSpan c = has_init ? DescriptorCode(d[1]) : CodeSpan{nullptr, 0};
  const std::uint8_t et = has_init ? d[1].EvalType() : 1;
  int r;
  if (type == kVarInt) {
    r = CreateIntVar(*v, has_init ? kIntEvaluators[et](s, c.data, c.length) : 0);
  } else if (type == kVarFloat) {
    r = CreateFloatVar(*v, has_init ? kFloatEvaluators[et](s, c.data, c.length) : 0.0);
  } else {
    std::string &work = e.script.vm.work;
    // The shared work string is zero-filled to kExprTextSize bytes before the string evaluator
    // writes into it and returns the length used.
    work.assign(kExprTextSize, '\0');
    std::uint32_t len = has_init ? EvalString(s, c.data, c.length, work.data()) : 0;
    r = CreateStringVar(*v, work.data(), len);
  }
  return StepOf(r);
}

} // namespace

Step CmdDeclareInt() {
  return Declare(cmd::kInt, kVarInt);
}
Step CmdDeclareFloat() {
  return Declare(cmd::kFloat, kVarFloat);
}
Step CmdDeclareString() {
  return Declare(cmd::kString, kVarString);
}

Step CmdAssign() {
  Engine &e = Eng();
  VmState &vm = e.script.vm;
  ExprState &s = vm.expr;
  const ScriptImage &img = *vm.current_task->image;
  const auto at = static_cast<std::uint32_t>(vm.current_instruction);
  BodyExprCache *cache = TaskExprCache(vm, *vm.current_task);
  // A cached assign plan handles the instruction when it returns 0; any other result falls back to
  // the full evaluation below.
  if (cache && RunAssignPlan(e, *cache, img, at) == 0) return Step::kNext;
  const std::uint8_t count = img.instructions[at].arg_count;
  const ArgumentDescriptor *d = img.FirstDescriptor(at);
  if (count < 2) return Fail(ReportError(err::kBadExpressionOp, 1, 0));
  const std::size_t first = img.first_descriptor[at];
  CodeSpan target = CodeOf(img, d[0]);
  // Evaluating the target sets last_var and last_elem, which name the variable and element being
  // assigned; the value itself is discarded, and the quit flag is checked before anything is
  // written.
  CachedEvalInt(s, cache, first, d[0].EvalType(), target.data, target.length);
  if (e.core.quit_requested) return Step::kError;
  const std::int64_t number = s.last_var;
  const std::int64_t index = s.last_elem;
  const std::uint8_t op = d[0].AssignOp();
  CodeSpan value = CodeOf(img, d[1]);
  const std::uint8_t et = d[1].EvalType();
  // Numbers below kFirstUserVariable are system variables, written through their providers: a
  // string type goes to WriteSystemString and other types go to WriteSystemInt.
  if (number < kFirstUserVariable) {
    VarType type = VariableType(e, number);
    if (type == kVarString) {
      std::string &work = e.script.vm.work;
      work.assign(kExprTextSize, '\0');
      std::uint32_t len = kStringEvaluators[et](s, value.data, value.length, work.data());
      return StepOf(WriteSystemString(e, number, index, work.data(), len));
    }
    // Float system variables are skipped, and nothing is evaluated or stored.
    if (type == kVarFloat) return Step::kNext;
    std::int64_t v = CachedEvalInt(s, cache, first + 1, et, value.data, value.length);
    return StepOf(WriteSystemInt(e, number, index, v));
  }
  Variable *var = FindVariable(e, number);
  if (!var) return Fail(ReportError(err::kUndeclared, 1, number));
  switch (var->type) {
  case kVarInt: {
    std::int64_t v = CachedEvalInt(s, cache, first + 1, et, value.data, value.length);
    // The plain store at a valid index is done inline; other operators and out-of-range indexes go
    // through kVarOps.
    if (op == 0 && var->type == kVarInt && var->ValidIndex(index)) { // the plain store, inline
      var->ints[static_cast<std::size_t>(index)] = v;
      return Step::kNext;
    }
    // kVarOps holds integer operators 0-8 followed by float operators at 9 + op, so a float target
    // with op 2 uses entry 11.
    if (op > 8) return Fail(ReportError(err::kTypeMismatch, 1));
    kVarOps[op](*var, index, v, 0.0);
    return Step::kNext;
  }
  case kVarFloat: {
    double v = CachedEvalDouble(s, cache, first + 1, et, value.data, value.length);
    if (op == 0 && var->type == kVarFloat && var->ValidIndex(index)) {
      var->floats[static_cast<std::size_t>(index)] = v;
      return Step::kNext;
    }
    if (op > 8) return Fail(ReportError(err::kTypeMismatch, 1));
    kVarOps[9 + op](*var, index, 0, v);
    return Step::kNext;
  }
  case kVarString: {
    // Strings accept only operator 0, which replaces, and operator 1, which appends.
    if (op > 1) return Fail(ReportError(err::kTypeMismatch, 1));
    // Only the first `len` bytes are read back, so the scratch text needs no clearing.
    std::string &work = e.script.vm.work;
    if (work.size() < kExprTextSize) work.assign(kExprTextSize, '\0');
    std::uint32_t len = kStringEvaluators[et](s, value.data, value.length, work.data());
    // The value is evaluated even for an invalid index, so its side effects happen, but nothing is
    // stored.
    if (!var->ValidIndex(index)) return Step::kNext;
    std::string &cur = var->strings[static_cast<std::size_t>(index)];
    if (op == 0) {
      cur.assign(work.data(), len);
    } else if (cur.size() + d[1].code_length <= kExprTextSize - 1) {
      // The limit is checked against the expression's code length, as the compiler expects.
      cur.append(work.data(), len);
    }
    return Step::kNext;
  }
  default:
    return Fail(ReportError(err::kTypeMismatch, 1));
  }
}

// ---- utility command 89 ----------------------------------------------------------------------

namespace {

// Byte offset after skipping `chars` characters from `from`; npos when the text ends first.
std::size_t SkipChars(const std::string &t, std::size_t from, std::int64_t chars) {
  std::size_t i = from;
  for (std::int64_t k = 0; k < chars; ++k) {
    if (i >= t.size()) return std::string::npos;
    // A lead byte takes its trail byte along unless it is the last byte: in "xAy" with A a
    // two-byte character, skipping two characters from 0 gives 3.
    i += IsSjisLead(static_cast<unsigned char>(t[i])) && i + 1 < t.size() ? 2 : 1;
  }
  return i;
}

std::string TextOf(Engine &e, const ArgumentValue *a) {
  const char *p = ReadString(e, a->var, a->elem);
  return p ? std::string(p) : std::string();
}

int ArrayMessage(const char *utf8) {
  ShowMessageText("", Sjis(utf8));
  return -1;
}

int ConvertNumberString(Engine &e, const ArgumentValue *src, const ArgumentValue *dst) {
  std::uint8_t st = VariableType(e, src->var), dt = VariableType(e, dst->var);
  // One side must be a string variable (type 3) and the types must differ, so int to int and
  // string to string are refused.
  if ((st != 3 && dt != 3) || st == dt) return ReportError(err::kSameTypeConversion, 1);
  char buf[400];
  if (st == 1) {
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(ReadInt(e, src->var, src->elem)));
    return WriteString(e, dst->var, dst->elem, buf);
  }
  if (st == 2) {
    // %f writes six decimals: 1.5 becomes "1.500000".
    std::snprintf(buf, sizeof buf, "%f", ReadFloat(e, src->var, src->elem));
    return WriteString(e, dst->var, dst->elem, buf);
  }
  std::string text = TextOf(e, src);
  bool is_float = false;
  std::int64_t iv = 0;
  double fv = 0;
  int r = ParseNumberText(text.data(), text.size(), &is_float, &iv, &fv);
  // A parse result of 1 leaves the destination unchanged and succeeds; 2 reports the text as not a
  // number.
  if (r == 1) return 0;
  if (r == 2) return ReportError(err::kNotANumber, 1, text);
  return is_float ? WriteFloat(e, dst->var, dst->elem, fv) : WriteInt(e, dst->var, dst->elem, iv);
}

// Substring (extract) or deletion of [start, start + length) in characters.
int CutText(Engine &e, const ArgumentValue *src, const ArgumentValue *dst, bool extract) {
  if (VariableType(e, src->var) != kVarString || VariableType(e, dst->var) != kVarString) {
    return ReportError(err::kNeedsString, 1);
  }
  std::string text = TextOf(e, src);
  const std::int64_t start = ArgInt(arg::str_op::kStart, 1);
  // The start is 1-based and defaults to 1; values of 1 or less begin at the first character.
  std::size_t from = SkipChars(text, 0, start > 1 ? start - 1 : 0);
  if (from == std::string::npos)
    return ReportError(extract ? err::kSubstringStart : err::kRemoveStart, 1);
  std::size_t to = from;
  if (ArgumentValue *len = Arg(arg::str_op::kLength)) {
    // A negative length counts as 0. Without a length argument the range is empty, so an extract
    // gives empty text and a delete keeps the text whole.
    to = SkipChars(text, from, len->value > 0 ? len->value : 0);
    if (to == std::string::npos)
      return ReportError(extract ? err::kSubstringLength : err::kRemoveLength, 1);
  }
  // Example: "abcdef" with start 2 and length 3 gives from 1 and to 4, so an extract yields "bcd"
  // and a delete yields "aef".
  std::string out = extract ? text.substr(from, to - from) : text.substr(0, from) + text.substr(to);
  // A failed write becomes an error only when the quit flag is set; otherwise the command still
  // succeeds.
  return WriteStringBytes(e, dst->var, dst->elem, out.data(), out.size()) < 0 &&
                 e.core.quit_requested
             ? -1
             : 0;
}

Variable *OneDimensional(Engine &e, const ArgumentValue *src) {
  Variable *v = FindVariable(e, src->var);
  return v && v->dim_count == 1 ? v : nullptr;
}

void ClearElement(Variable &v, std::size_t i) {
  if (v.type == kVarInt) v.ints[i] = 0;
  if (v.type == kVarFloat) v.floats[i] = 0.0;
  if (v.type == kVarString) v.strings[i].clear();
}

void MoveElement(Variable &v, std::size_t to, std::size_t from) {
  if (v.type == kVarInt) v.ints[to] = v.ints[from];
  if (v.type == kVarFloat) v.floats[to] = v.floats[from];
  // Strings are swapped rather than copied, so the source slot holds the old destination text. The
  // insert and remove loops end with ClearElement on the one slot left stale.
  if (v.type == kVarString) v.strings[to].swap(v.strings[from]);
}

} // namespace

Step CmdStringUtil() {
  Engine &e = Eng();
  if (EvaluateArguments(cmd::kStrOp)) return Step::kError;
  ArgumentValue *src = Arg(arg::str_op::kSrc);
  if (!src) return Step::kNext;
  // Without a destination, the result is written back into the source variable.
  ArgumentValue *dst = Arg(arg::str_op::kDst) ? Arg(arg::str_op::kDst) : src;
  // Conversion, substring and deletion each end the command, so only one of them runs.
  if (Arg(arg::str_op::kConvert)) return StepOf(ConvertNumberString(e, src, dst));
  if (Arg(arg::str_op::kSubstr)) return StepOf(CutText(e, src, dst, true));
  if (Arg(arg::str_op::kDelete)) return StepOf(CutText(e, src, dst, false));

  // The case and width copies run in this fixed order. Each reads the source afresh, so with the
  // source as destination they chain (widen, then upper-case), and with a separate destination the
  // last one given wins.
  static constexpr int kCopyOrder[6] = {11, 12, 7, 8, 9, 10};
  for (int id : kCopyOrder) {
    if (!Arg(id)) continue;
    if (VariableType(e, src->var) != kVarString || VariableType(e, dst->var) != kVarString) {
      return Fail(ReportError(err::kNeedsString, 1));
    }
    std::string text = TextOf(e, src);
    std::string out = id == 11   ? SjisToWide(text)
                      : id == 12 ? SjisToNarrow(text)
                      : id == 7  ? SjisToUpper(text, false)
                      : id == 8  ? SjisToUpper(text, true)
                      : id == 9  ? SjisToLower(text, false)
                                 : SjisToLower(text, true);
    WriteStringBytes(e, dst->var, dst->elem, out.data(), out.size());
    if (e.core.quit_requested) return Step::kError;
  }
  if (ArgumentValue *a = Arg(arg::str_op::kResize)) {
    Variable *v = OneDimensional(e, src);
    if (!v) {
      return Fail(
          ArrayMessage("配列サイズを変更しようとしましたが、この変数は１次元配列ではありません。"));
    }
    // The new size combines the current first-dimension size with the argument through its
    // assignment operator. Sizes of 0 or less are refused, and an unchanged size skips the
    // reallocation.
    std::int64_t size = ApplyAssignOp(a->assign_op, v->dims[0], a->value);
    if (size <= 0) return Fail(ArrayMessage("変更後の配列サイズが不正です。"));
    if (size != v->dims[0] && ResizeVector(*v, size) != 0) return Step::kError;
  }
  // Resize, insert and remove all apply to the source variable and can follow one another in that
  // order within one command.
  if (ArgumentValue *a = Arg(arg::str_op::kInsert)) {
    Variable *v = OneDimensional(e, src);
    if (!v) {
      return Fail(
          ArrayMessage("配列挿入処理をしようとしましたが、この変数は１次元配列ではありません。"));
    }
    if (v->ValidIndex(a->value)) {
      const auto at = static_cast<std::size_t>(a->value);
      // Elements from `at` onward move up one place and the last one falls off; the count stays
      // the same. Example with four elements: a b c d, insert at 1, gives a _ b c.
      for (std::size_t i = static_cast<std::size_t>(v->count) - 1; i > at; --i) {
        MoveElement(*v, i, i - 1);
      }
      ClearElement(*v, at);
    }
  }
  if (ArgumentValue *a = Arg(arg::str_op::kRemove)) {
    Variable *v = OneDimensional(e, src);
    if (!v) {
      return Fail(
          ArrayMessage("配列削除処理をしようとしましたが、この変数は１次元配列ではありません。"));
    }
    // Removal moves the later elements down and clears the last one: a b c d, remove at 1, gives a
    // c d _. An invalid index does nothing.
    if (v->ValidIndex(a->value)) {
      const auto last = static_cast<std::size_t>(v->count) - 1;
      for (auto i = static_cast<std::size_t>(a->value); i < last; ++i)
        MoveElement(*v, i, i + 1);
      ClearElement(*v, last);
    }
  }
  return Step::kNext;
}

// ---- VARINFO ---------------------------------------------------------------------------------

Step CmdVarInfo() {
  Engine &e = Eng();
  if (EvaluateArguments(cmd::kVarInfo)) return Step::kError;
  ArgumentValue *src = Arg(arg::var_info::kSrc);
  ArgumentValue *dst = Arg(arg::var_info::kResult);
  if (!src || !dst) return Step::kNext;
  Variable *v = FindVariable(e, src->var);
  const VarType type = VariableType(e, src->var);
  auto put = [&](std::int64_t value) -> Step {
    return StepOf(WriteInt(e, dst->var, dst->elem, value));
  };
  // The requests are tested in this order, and only the first one present is answered.
  if (Arg(arg::var_info::kType)) return put(type);
  if (Arg(arg::var_info::kCharwidth)) {
    const char *p = type == kVarString ? ReadString(e, src->var, src->elem) : nullptr;
    if (!p || !*p) {
      return Fail(ReportError(err::kEmptyText, 1, CommandName(cmd::kVarInfo),
                              ArgumentName(cmd::kVarInfo, arg::var_info::kCharwidth)));
    }
    // Only the first character is measured: the width is 2 if it starts with a Shift-JIS lead
    // byte, else 1.
    std::int64_t width = IsSjisLead(static_cast<unsigned char>(*p)) ? 2 : 1;
    std::uint8_t dt = VariableType(e, dst->var);
    // A destination of another type reports the mismatch, but the command carries on with the next
    // instruction.
    if (dt != 1 && dt != 2) {
      ReportError(err::kTypeMismatch, 1);
      return Step::kNext;
    }
    return put(width);
  }
  if (Arg(arg::var_info::kDims)) return put(v ? v->dim_count : 0);
  // Argument ids 5 to 12 ask for the sizes of dimensions 1 to 8, read from dims[0] to dims[7].
  for (int id = 5; id <= 12; ++id) {
    if (Arg(id)) return put(v ? v->dims[id - 5] : 0);
  }
  if (Arg(arg::var_info::kLength)) {
    if (type != kVarString) return Fail(ReportError(err::kNeedsString, 1));
    const char *p = ReadString(e, src->var, src->elem);
    return put(p ? static_cast<std::int64_t>(SjisCharCount(p)) : 0);
  }
  const std::int64_t size = v ? v->dims[0] : 0;
  const std::int64_t start = ArgInt(arg::var_info::kFrom, 0);
  if (Arg(arg::var_info::kFind)) {
    if (!v || v->type == kVarNone) return put(0);
    // A start outside the first dimension returns -1, while a missing or typeless variable returns
    // 0.
    if (start < 0 || start >= size) return put(-1);
    // The search stops at the first dimension size or the element count, whichever is smaller, and
    // returns the first matching index.
    for (std::int64_t i = start; i < size && i < v->count; ++i) {
      const auto k = static_cast<std::size_t>(i);
      // Float arrays are compared with the integer argument converted to double.
      bool hit = v->type == kVarInt ? v->ints[k] == ArgInt(arg::var_info::kInt, 0)
                 : v->type == kVarFloat
                     ? v->floats[k] == static_cast<double>(ArgInt(arg::var_info::kFloat, 0))
                     : v->strings[k] == ArgText(arg::var_info::kText);
      if (hit) return put(i);
    }
    return put(-1);
  }
  if (Arg(arg::var_info::kMin)) {
    if (!v || v->type != kVarString) return Step::kNext;
    // The range end defaults to the last element of the first dimension; non-string variables
    // leave the result untouched.
    const std::int64_t end = ArgInt(arg::var_info::kTo, size - 1);
    // Bounds outside the first dimension are refused like a failed search.
    if (start < 0 || end >= size || end >= v->count || start > end) return put(-1);
    std::int64_t best = start;
    for (std::int64_t i = start + 1; i <= end; ++i) {
      const auto &a = v->strings[static_cast<std::size_t>(i)];
      const auto &b = v->strings[static_cast<std::size_t>(best)];
      // strcmp orders by bytes, and only a strictly smaller text replaces the best, so ties keep
      // the earliest index.
      if (std::strcmp(a.c_str(), b.c_str()) < 0) best = i;
    }
    return put(best);
  }
  return Step::kNext;
}

} // namespace zn
