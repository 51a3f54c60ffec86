// The process spine: entry routine, start-up sequence, main loop, shutdown.
#pragma once

namespace zn {

struct Engine;

// Runs the whole engine on `e` (options already set, platform created or not): entry guards,
// start-up, main loop, shutdown. Returns the process exit status: 0 after `END`, a closed
// window or the frame limit, or when another copy already runs; 1 when start-up failed or the
// run ended on an error (a fatal report or `StopAfterError`), with a window as without.
int RunEngine(Engine &e);

// Start-up sequence; 0 on success.
int StartupSequence(Engine &e);
// Alternates between messages and frame steps until the quit message arrives.
void MainLoop(Engine &e);
// Drains waiting messages; false once the quit message has arrived. Installed as the engine's
// `core.drain_messages` for loops inside commands.
bool DrainMessages(Engine &e);
// Teardown after the loop or a failed start-up.
void Shutdown(Engine &e);

} // namespace zn
