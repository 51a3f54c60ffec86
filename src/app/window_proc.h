// The engine's window procedure: turns platform messages into engine state.
#pragma once
#include "platform/messages.h"

namespace zn {

struct Engine;

// Handles one message of an engine window.
void DispatchEngineMessage(Engine &e, const Message &msg);

} // namespace zn
