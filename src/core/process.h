// The process spine: entry routine, start-up sequence, main loop, shutdown.
#pragma once

namespace zn {

struct Engine;

// Runs the whole engine on `e` (options already set, platform created or not): entry guards,
// start-up, main loop, shutdown. Returns the process exit status: 0 after a normal end or when
// another copy already runs; 1 when start-up failed or the run ended on a fatal error.
int RunEngine(Engine& e);

// Start-up sequence; 0 on success.
int StartupSequence(Engine& e);
// Alternates between messages and frame steps until the quit message arrives.
void MainLoop(Engine& e);
// Drains waiting messages; false once the quit message has arrived.
bool DrainMessages(Engine& e);
// Sets the quit flag and asks the main window to close without the exit question.
void RequestQuit(Engine& e);
// Teardown after the loop or a failed start-up.
void Shutdown(Engine& e);

} // namespace zn
