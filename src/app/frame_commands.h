// Commands of the frame step.
#pragma once
#include "script/handler.h"

namespace zn {

Step CmdFrameRate(); // FRAMERATE

} // namespace zn
