// The sound thread: the request ring, the fourteen request handlers, fades, loop and end
// tracking, half-second refills of one-second buffers, pause and resume, and the thread (a
// real one, or passes run by the virtual clock at their due times).
#pragma once
#include "platform/platform.h"
#include "sound/sound_state.h"

#include <string>

namespace zn {

SoundChannel *ChannelOf(Node *node);

// Writes a request at the ring's write index. Returns its slot, or -1 when the ring is full
// (1023 waiting requests): the request is dropped and the caller reports 110200.
int EnqueueSoundRequest(SoundSystem &s, Node *node, std::uint8_t code, std::int32_t param,
                        const std::string &text = {},
                        std::shared_ptr<const std::vector<std::uint8_t>> bytes = nullptr);
// Waits, sleeping 1 ms between checks outside the lock, until the request in `slot` is done,
// the channel is idle (`until_idle`), or no sound thread is left to do it (finished, never
// started, or the engine quits). A slot of -1 returns at once.
void WaitSoundRequest(SoundSystem &s, int slot, SoundChannel *until_idle = nullptr);

// One pass of the thread after its sleep (the lock taken inside). Returns the sleep before the
// next pass (3 ms while requests wait, else 20 ms), or the negative code of an error.
int RunSoundPass(SoundSystem &s);

// Starts the passes: through the platform's virtual clock when it has one, else on a thread.
void StartSoundThread(SoundSystem &s, Platform *platform);
// Ends the passes, silences and frees every channel, and finishes the device's output.
void StopSoundThread(SoundSystem &s, Platform *platform);

// Assembles the next half second of the channel at its fill offset and copies it into its
// buffer (the streaming step; the benchmark times it alone). 0, or a negative code.
int RefillHalf(SoundChannel *c);

// Levels as the buffers take them.
std::int32_t VolumeToMillibels(std::int64_t volume); // 0..256 -> -10000..0
std::int32_t PanToMillibels(std::int64_t pan);       // 0..512, 256 centre
std::uint32_t PitchToFrequency(std::int64_t rate, std::int64_t pitch);
// The channel's volume scaled by its ancestors (each product shifted right by 8); 0 when it or
// an ancestor is disabled.
std::int32_t EffectiveVolume(Node *node);

// The message the thread shows for an error code (Shift-JIS, as the engine shows texts).
std::string SoundErrorText(int code);

} // namespace zn
