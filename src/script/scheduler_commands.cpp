// Commands of the scheduler itself: error switches (ERRORSWITCH), arguments only (ARGS) and the
// end of a message (MESSAGEEND).
#include "script/scheduler_commands.h"

#include "engine/engine.h"
#include "script/arguments.h"
#include "script/command_ids.h"
#include "script/vm_state.h"

namespace zn {

Step CmdErrorSwitch() {
  // A nonzero result from EvaluateArguments means that evaluation failed and has already been
  // reported.
  if (EvaluateArguments(cmd::kErrorSwitch)) return Step::kError;
  VmState &vm = Eng().script.vm;
  // Each given argument id k from 3 to 99 stores its value's low byte at index k - 2, which is 1
  // to 97.
  for (int k = 3; k <= 99; ++k) {
    if (ArgumentValue *a = Arg(k))
      vm.missing_target_errors[k - 2] = static_cast<std::uint8_t>(a->value);
  }
  return Step::kNext;
}

Step CmdArgumentsOnly() {
  return EvaluateArguments(cmd::kArgs) ? Step::kError : Step::kNext;
}

Step CmdMessageEnd() {
  VmState &vm = Eng().script.vm;
  ScriptTask *t = vm.current_task;
  std::uint8_t count = 0;
  const ArgumentDescriptor *d = CurrentDescriptors(&count);
  if (count > 0) {
    // The first descriptor is packed with id in bits 0–7, reserved in bits 8–15 and word in bits
    // 16–31. For example, id 2, reserved 0 and word 0x0103 give 0x01030002.
    t->marker[0] = static_cast<std::uint32_t>(d[0].id) |
                   static_cast<std::uint32_t>(d[0].reserved) << 8 |
                   static_cast<std::uint32_t>(d[0].word) << 16;
    t->marker[1] = d[0].code_length;
  }
  TextBuffer &tb = vm.text_buffer;
  tb.changed = 1;
  // The entry is appended only while counters[1] is within the 8191-entry limit. Beyond it, only
  // the changed flag is set.
  if (tb.counters[1] >= 0 && tb.counters[1] < 8191) {
    tb.kinds[static_cast<std::size_t>(tb.counters[1])] = 69;
    ++tb.counters[1];
  }
  // The turn ends here. RunPassOver clears the text buffer at the task's next turn.
  t->clear_text_on_resume = 1;
  return Step::kEndTurn;
}

} // namespace zn
