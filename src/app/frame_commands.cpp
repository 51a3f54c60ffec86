// The frame-rate command (FRAMERATE).
#include "app/frame_commands.h"

#include "app/frame_step.h"
#include "base/error_report.h"
#include "engine/engine.h"
#include "script/arguments.h"
#include "script/command_ids.h"
#include "script/error_codes.h"
#include "script/script_files.h"

namespace zn {

// Both arguments are optional: an absent rate or skip leaves its current setting unchanged.
Step CmdFrameRate() {
  Engine &e = Eng();
  if (EvaluateArguments(cmd::kFrameRate)) return Step::kError;
  ArgumentValue *rate = Arg(arg::frame_rate::kRate);
  ArgumentValue *skip = Arg(arg::frame_rate::kSkip);
  // The value is truncated to 32 bits before the range check.
  const std::int32_t r = rate ? static_cast<std::int32_t>(rate->value) : 0;
  // Checked here so that SetFrameRate, whose pacing divides by the rate, never gets 0 or a
  // negative rate. A rate of 0 is reported against the minimum of 1, and nothing changes.
  if (rate && r < 1) {
    return Fail(ReportError(err::kTooSmall, 1, CommandName(cmd::kFrameRate),
                            ArgumentName(cmd::kFrameRate, arg::frame_rate::kRate), r, 1));
  }
  SetFrameRate(e, rate != nullptr, r, skip != nullptr, skip ? skip->value : 0);
  return Step::kNext;
}

} // namespace zn
