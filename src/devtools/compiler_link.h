// The development layout's link to the script compiler (start-up step 8) and the base-folder
// write test after it.
#pragma once
#include <string>

namespace zn {

struct Engine;

// Where the compiler lies in a game folder (found without regard to case).
inline constexpr const char *kCompilerProgram = "system\\DODud\\DODud";
// How long a start waits for the exchange of another start (its compiler still running) before
// it says so, and before it gives up.
struct CompilerLinkWaits {
  int note_after_ms = 3000;
  int give_up_after_ms = 60000;
};

// Starts the compiler, waits for it and takes over what it hands back: the file set, the base
// folder (made the working folder) and whether to start. Returns 0 to go on; 1 to end the
// start-up (the compiler is missing or refused, or it ended without answering); -1 after a
// failure of the exchange itself. Each case has shown its own message, or none where the
// compiler speaks for itself.
int LinkToCompiler(Engine &e, const CompilerLinkWaits &waits = {});
// Sets `BaseFolderReadOnly` when no temporary file can be made in the base folder.
void TestBaseFolderWritable(Engine &e);

} // namespace zn
