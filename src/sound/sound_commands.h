// The sound commands (SOUND, SOUNDDEL, SOUNDINFO) and the engine's side of the sound thread:
// start-up of the device, the ROOT channel and the thread, the release of sound nodes, and
// shutdown.
#pragma once
#include "script/handler.h"

#include <string>

namespace zn {

struct Engine;
struct Node;

// -- handlers (registered in script/command_table.cpp) ----------------------------------------

Step CmdSound();     // 77 SOUND
Step CmdSoundDel();  // 78 SOUNDDEL
Step CmdSoundInfo(); // 79 SOUNDINFO

// -- the engine's side -------------------------------------------------------------------------

// Connects the sound system to the engine (lock, tree, clock, pause state) and opens the
// audio device. Without one (false, with the device's reason in `why`) sound is switched off
// and the game runs silently; telling the player is the caller's.
bool SoundInit(Engine &e, std::string *why);
// Creates the ROOT channel that plays silence for the whole run and starts the sound thread.
void StartSound(Engine &e);
// Stops the thread, frees every channel, and shows the error that ended the thread, if any.
void ShutdownSound(Engine &e);

// Unloads a sound node through the ring, waits until its channel is idle, and detaches it.
void ReleaseSoundNode(Engine &e, Node *node);
// The same for a group and everything below it, the children first.
void ReleaseSoundSubtree(Engine &e, Node *group);

} // namespace zn
