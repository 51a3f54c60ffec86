// Argument evaluation for command handlers: the `ArgumentFrame`, `PositionOf`, the range
// classes of the command definitions and the `ApplyAssignOp` family.
#pragma once
#include "engine/engine.h"
#include "script/script_files.h"
#include "script/vm_state.h"

#include <cstdint>

namespace zn {

// Fills the `ArgumentFrame` for the current instruction of command `code`, with range checks.
// 0, or -1 after a reported error.
int EvaluateArguments(int code);
// The same, but string arguments always use the string evaluator (CALL's label argument).
int EvaluateCallArguments(int code);

// Argument id `id` of the last evaluation, or null when the instruction doesn't give it.
inline ArgumentValue *Arg(int id) {
  ArgumentFrame &f = Eng().script.vm.args;
  std::uint8_t p = f.position_of[static_cast<std::uint8_t>(id)];
  return p ? &f.pos[p] : nullptr;
}
// True when the current instruction gives argument `id`.
inline bool Given(int id) {
  return Arg(id) != nullptr;
}
// Integer value of argument `id`, or `fallback` when not given.
inline std::int64_t ArgInt(int id, std::int64_t fallback) {
  ArgumentValue *a = Arg(id);
  return a ? a->value : fallback;
}
// Text of a string argument `id` ("" when not given).
inline const char *ArgText(int id) {
  ArgumentValue *a = Arg(id);
  return a && a->text ? a->text.get() : "";
}

// Descriptors of the current instruction and their count.
const ArgumentDescriptor *CurrentDescriptors(std::uint8_t *count);
// Bytecode of a descriptor of the current task's script (length clamped to the section).
CodeSpan DescriptorCode(const ArgumentDescriptor &d);
// The same for a given body, inline for the hot paths.
inline CodeSpan CodeOf(const ScriptImage &img, const ArgumentDescriptor &d) {
  const std::size_t size = img.arg_data.size();
  const std::size_t offset = d.code_offset < size ? d.code_offset : size;
  const std::size_t left = size - offset;
  const std::size_t length = d.code_length < left ? d.code_length : left;
  return {img.arg_data.data() + offset, static_cast<std::uint32_t>(length)};
}

// Assignment operators for numeric properties: 0 set, 1 add, 2 subtract, 3 multiply, 4 divide
// (by 0: unchanged); others keep the current value. Arithmetic wraps at 64 bits.
std::int64_t ApplyAssignOp(int op, std::int64_t current, std::int64_t operand);
// As ApplyAssignOp; for ops 2-4 a result below `low` becomes `low`.
std::int64_t ApplyAssignOpFloor(int op, std::int64_t current, std::int64_t operand,
                                std::int64_t low);
// As ApplyAssignOp with op 1 capped at `high`, op 2 raised to `low`, ops 3-4 clamped to
// [low, high]; division by 0 returns current unclamped.
std::int64_t ApplyAssignOpClamped(int op, std::int64_t current, std::int64_t operand,
                                  std::int64_t low, std::int64_t high);

// Names for messages ("" when the definitions don't have them).
const char *CommandName(int code);
const char *ArgumentName(int code, int id);

} // namespace zn
