// The sound subsystem's state: one `SoundChannel` per node of the sound tree, the request
// ring the script thread fills and the sound thread drains, and the thread's own flags.
#pragma once
#include "base/node_tree.h"
#include "platform/audio.h"
#include "platform/platform.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zn {

class OggStream;

// `SoundState` of a channel.
enum SoundPhase : std::uint8_t {
  kSoundIdle = 0,
  kSoundLoaded = 1,
  kSoundFadingIn = 2,
  kSoundPlaying = 3,
  kSoundFadingOut = 4,
};

enum SoundKind : std::uint8_t { kSoundNone = 0, kSoundOgg = 1, kSoundWav = 2 };

// The sound record of a node (leaf or group), guarded by the engine lock.
struct SoundChannel : NodePayload {
  SoundChannel();
  ~SoundChannel() override;

  std::string name;
  std::uint8_t kind = kSoundNone;
  std::uint8_t enabled = 1;
  std::uint8_t format_state = 0; // Ogg: 1 once opened; WAV: 0 PCM in place, 2 converted
  std::uint8_t state = kSoundIdle;
  std::uint8_t paused = 0;     // paused by request
  bool suspended = false;      // paused now: no buffer until resumed
  bool pass_exhausted = false; // a pass produced nothing: the sound ends at the pass's end
  std::int32_t loop_total = 0, loops_done = 0, loops_left = 0;
  std::int64_t played_bytes = 0;
  std::int64_t duration = 0;
  std::int32_t start = 0, loop_start = 0, end = 0;
  std::uint32_t pause_time = 0;
  bool region_set = false;
  std::int32_t region_start = 0, region_end = 0;
  std::int32_t pan = 256, pitch = 0;
  std::int32_t volume = 256, fade_from = 0, fade_target = 256, previous_target = 256;
  std::int32_t fade_duration = 0, fade_step = 0;
  std::uint32_t fade_start_time = 0, fade_done_time = 0;

  // The file as the script found it (kept for a replay after the sound went idle), and the
  // bytes the decoder reads: the same file, the silent WAV of the ROOT channel, or the PCM a
  // compressed WAV was converted to.
  std::shared_ptr<const std::vector<std::uint8_t>> source;
  std::shared_ptr<const std::vector<std::uint8_t>> data;
  const std::uint8_t *pcm = nullptr; // WAV samples inside `data`
  std::uint32_t pcm_size = 0;
  std::unique_ptr<OggStream> ogg; // kept open between refills

  std::vector<std::uint8_t> staging; // half a buffer + 4096
  std::vector<std::uint8_t> carry;   // 4096
  std::int32_t carry_bytes = 0;
  std::int64_t silence_pending = 0;
  std::uint32_t fill_offset = 0;
  std::uint8_t next_half = 1;
  std::uint32_t last_cursor = 0;
  std::int64_t produced = 0;
  std::int64_t pass_bytes = 0; // bytes produced since the pass began
  std::int64_t decoder_position = 0;
  std::int64_t bytes_per_second = 0;
  std::unique_ptr<AudioBuffer> buffer;
  std::uint32_t buffer_size = 0;
  AudioFormat format{0, 0, 0};
};

// Request codes of the ring (the handler table has one slot per code).
enum SoundRequestCode : std::uint8_t {
  kReqLoad = 1,
  kReqPlay = 2,
  kReqPause = 3,
  kReqStop = 4,
  kReqVolume = 5,
  kReqTargetVolume = 6,
  kReqLoops = 7,
  kReqEnd = 8,
  kReqStart = 9,
  kReqLoopStart = 10,
  kReqPan = 11,
  kReqPitch = 12,
  kReqSync = 13,
  kReqUnload = 14,
};

struct SoundRequest {
  Node *node = nullptr;
  std::uint8_t code = 0;
  std::int32_t param = 0;
  std::string text;
  std::shared_ptr<const std::vector<std::uint8_t>> bytes; // load: the file the script found
  bool done = true;
};

constexpr int kSoundQueueSize = 1024;
constexpr std::int64_t kRootOrderKey = 999999999;

// What the sound thread needs from the engine, set up by the engine or by a test.
struct SoundHost {
  std::recursive_mutex *lock = nullptr; // the engine lock
  NodeTree *tree = nullptr;             // the sound tree
  std::function<std::uint32_t()> clock; // timeGetTime-style milliseconds
  std::function<void(std::uint32_t)> sleep;
  std::function<bool()> global_pause;        // the engine is paused (or inactive, see the docs)
  std::atomic<std::uint8_t> *quit = nullptr; // QuitRequested
  bool sound_enabled = true;                 // SoundEnabled: decode and play at all
};

struct SoundSystem {
  // Shutdown stops the thread; an engine that never got there must still not end with a
  // running one.
  ~SoundSystem() {
    running.store(false);
    if (thread.joinable()) thread.join();
  }
  SoundHost host;
  std::unique_ptr<AudioDevice> device; // null: no output, the states still run
  std::array<SoundRequest, kSoundQueueSize> queue;
  int read = 0, write = 0;
  bool globally_paused = false;
  // The thread: a real one, or passes run by a virtual clock.
  std::thread thread;
  std::unique_ptr<ClockListener> driver; // the passes under a virtual clock
  bool virtual_driven = false;
  std::uint32_t next_due = 0;
  std::atomic<bool> running{false};
  std::atomic<bool> finished{false};
  int error = 0; // the code that ended the thread (negative), under the lock
  bool error_shown = false;
};

} // namespace zn
