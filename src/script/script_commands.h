// `SCRIPTINFO` (command code 82): information from the script list for scripts.
#pragma once
#include "script/handler.h"

#include <cstdint>

namespace zn {

inline constexpr int kScriptInfoCode = 82;

// Handler of SCRIPTINFO: id 5 destination; the first given selector decides: id 1 the script
// count, id 2 (with id 4 = n) the n-th per-script value, id 0 (with id 4 = n) the file name of
// script n - 1, id 3 whether the animation plug-in is loaded; none: 0. 0, or -1 when argument
// evaluation fails.
Step CmdScriptInfo();

} // namespace zn
