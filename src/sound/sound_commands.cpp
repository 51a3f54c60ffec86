// SOUND, SOUNDDEL and SOUNDINFO, and the engine's side of the sound thread. The commands never
// touch a buffer: every change is a request in the ring; loading, playing and pausing wait
// until the thread has carried them out.
#include "sound/sound_commands.h"

#include "base/error_report.h"
#include "engine/engine.h"
#include "resource/resource_lookup.h"
#include "script/arguments.h"
#include "script/command_ids.h"
#include "script/error_codes.h"
#include "script/variables.h"
#include "sound/ogg_stream.h"
#include "sound/sound_thread.h"

#include <algorithm>

namespace zn {
namespace {

constexpr int kResultId = 23;

// The clock, the sleep and the pause flags are read through the backend itself: in
// frame-thread mode the engine's platform pointer is swapped for a relay around it.
void ConnectHost(Engine &e) {
  SoundHost &h = e.sound.host;
  h.lock = &e.lock;
  h.tree = &e.sound_tree;
  h.quit = &e.core.quit_requested;
  h.sound_enabled = e.settings.sound_enabled != 0;
  Platform *p = e.platform.get();
  if (p) {
    h.clock = [p] { return p->Now(); };
    h.sleep = [p](std::uint32_t ms) { p->SleepMs(ms); };
  } else {
    h.clock = [] { return 0u; };
    h.sleep = [](std::uint32_t) {};
  }
  // Read by the pass under the engine lock, under which the scheduler sets it; with
  // KeepRunningInBackground off the scheduler also sets it while the main window is inactive.
  const VmState *vm = &e.script.vm;
  h.global_pause = [vm] { return vm->engine_paused != 0; };
}

int Enqueue(Engine &e, Node *node, std::uint8_t code, std::int32_t param,
            const std::string &text = {},
            std::shared_ptr<const std::vector<std::uint8_t>> bytes = nullptr) {
  const int slot = EnqueueSoundRequest(e.sound, node, code, param, text, std::move(bytes));
  if (slot < 0) ReportError(err::kSoundQueueFull, 0);
  return slot;
}

// Waits until the requests the ring still holds for `node` have been carried out, so that what
// is read from its record next is what the script asked for (a volume, a start), not what it
// was before. Nothing waits when none is pending.
void SettleNode(Engine &e, Node *node) {
  bool pending = false;
  {
    std::lock_guard<std::recursive_mutex> g(e.lock);
    for (int i = e.sound.read; i != e.sound.write && !pending; i = (i + 1) % kSoundQueueSize) {
      const SoundRequest &r = e.sound.queue[static_cast<std::size_t>(i)];
      pending = r.node == node && !r.done;
    }
  }
  if (pending) WaitSoundRequest(e.sound, Enqueue(e, node, kReqSync, 0));
}

std::int32_t Int32Arg(int id) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(ArgInt(id, 0), INT32_MIN, INT32_MAX));
}

// The file argument of SOUND. Returns 1 to go on, 0 when the file is missing (the rest of the
// command is skipped), -1 after an error.
int AssignFile(Engine &e, Node *node, SoundChannel *c) {
  std::uint8_t state;
  {
    std::lock_guard<std::recursive_mutex> g(e.lock);
    state = c->state;
  }
  if (state != kSoundIdle) WaitSoundRequest(e.sound, Enqueue(e, node, kReqUnload, 0), c);
  FileRecord rec;
  std::string full;
  const int found = FindByBaseName(e, &rec, &full, ArgText(arg::sound::kFile), kKindSound);
  if (found < 0) return -1;
  if (found > 0) return 0;
  std::uint8_t kind;
  if (rec.type == 5)
    kind = kSoundWav;
  else if (rec.type == 6)
    kind = kSoundOgg;
  else
    return ReportError(err::kUnsupportedFormat, 1, CommandName(cmd::kSound), full);
  // The script's thread reads the file (the lookup belongs to it); the sound thread keeps
  // these bytes for as long as the channel holds this sound.
  std::shared_ptr<const std::vector<std::uint8_t>> bytes;
  if (LoadFile(e, &rec, full) == 0 && rec.data)
    bytes = std::make_shared<const std::vector<std::uint8_t>>(rec.data.get(),
                                                              rec.data.get() + rec.size);
  {
    std::lock_guard<std::recursive_mutex> g(e.lock);
    c->kind = kind;
  }
  WaitSoundRequest(e.sound, Enqueue(e, node, kReqLoad, 0, full, std::move(bytes)));
  return 1;
}

// The level of one sample of the frame at the play cursor (ids 20, 21), or -1.
std::int64_t LevelAtCursor(SoundChannel *c, bool second) {
  const AudioFormat &f = c->format;
  if (!c->buffer || (f.channels != 1 && f.channels != 2) || (f.bits != 8 && f.bits != 16))
    return -1;
  std::uint32_t play = 0, write = 0;
  if (!c->buffer->GetCurrentPosition(&play, &write)) return -1;
  const std::uint32_t frame = static_cast<std::uint32_t>(f.BlockAlign());
  std::uint8_t *p1 = nullptr, *p2 = nullptr;
  std::uint32_t n1 = 0, n2 = 0;
  if (!c->buffer->Lock(play, frame, &p1, &n1, &p2, &n2)) return -1;
  std::int64_t level = -1;
  if (n1 >= frame) {
    const int at = second && f.channels == 2 ? 1 : 0;
    if (f.bits == 16) {
      const std::int16_t s = static_cast<std::int16_t>(p1[2 * at] | p1[2 * at + 1] << 8);
      level = s < 0 ? -static_cast<std::int64_t>(s) : s;
    } else {
      level = std::abs(static_cast<int>(p1[at]) - 128);
    }
  }
  if (!c->buffer->Unlock()) return -1;
  return level;
}

Node *FindSoundNode(Engine &e, const std::string &path, int *kind, std::string *resolved) {
  *kind = ResolvePath(resolved, path, e.sound_tree.base_name, false);
  if (*kind < 0) return nullptr;
  return FindNode(e.sound_tree.root.get(), *resolved, *kind == kPathGroup ? 1 : 0);
}

} // namespace

Step CmdSound() {
  Engine &e = Eng();
  if (EvaluateArguments(cmd::kSound) < 0) return Step::kError;
  if (!e.settings.sound_enabled) return Step::kNext;
  int kind = 0;
  std::string resolved;
  Node *node = FindSoundNode(e, ArgText(arg::sound::kPath), &kind, &resolved);
  if (kind < 0) return Step::kError;
  const bool group = kind == kPathGroup;
  const bool has_file = Given(arg::sound::kFile);
  if (!node) {
    if (!group && !has_file) return Step::kNext;
    if (group && has_file) return Fail(ReportError(err::kGroupSound, 1, CommandName(cmd::kSound)));
    std::lock_guard<std::recursive_mutex> g(e.lock);
    node = CreateNode(e.sound_tree.root.get(), resolved.c_str(), group, 1);
    if (!node) return Step::kError;
    node->payload = std::make_unique<SoundChannel>();
  }
  SoundChannel *c = ChannelOf(node);
  if (!c) return Step::kNext;
  if (has_file) {
    const int r = AssignFile(e, node, c);
    if (r < 0) return Step::kError;
    if (r == 0) return Step::kNext;
  }
  if (Given(arg::sound::kEnabled)) {
    // The volume to re-apply is the one the node has after the requests before this one (a
    // volume set just before must not be undone by the value it is replacing).
    SettleNode(e, node);
    std::int32_t volume;
    {
      std::lock_guard<std::recursive_mutex> g(e.lock);
      c->enabled = static_cast<std::uint8_t>(ArgInt(arg::sound::kEnabled, 0));
      volume = c->volume;
    }
    Enqueue(e, node, kReqVolume, volume);
  }
  const struct {
    int id;
    std::uint8_t code;
  } kPositions[] = {{arg::sound::kStart, kReqStart},
                    {arg::sound::kLoopstart, kReqLoopStart},
                    {arg::sound::kEnd, kReqEnd}};
  for (const auto &p : kPositions)
    if (Given(p.id)) Enqueue(e, node, p.code, Int32Arg(p.id));
  if (Given(arg::sound::kLoops)) {
    {
      std::lock_guard<std::recursive_mutex> g(e.lock);
      c->loop_total = Int32Arg(arg::sound::kLoops);
    }
    Enqueue(e, node, kReqLoops, Int32Arg(arg::sound::kLoops));
  }
  const struct {
    int id;
    std::uint8_t code;
  } kSettings[] = {
      {arg::sound::kPan, kReqPan}, {arg::sound::kPitch, kReqPitch}, {arg::sound::kSync, kReqSync}};
  for (const auto &p : kSettings)
    if (Given(p.id)) Enqueue(e, node, p.code, Int32Arg(p.id));
  const bool play_given = Given(arg::sound::kPlay);
  if (Given(arg::sound::kVolume))
    Enqueue(e, node, play_given ? kReqTargetVolume : kReqVolume, Int32Arg(arg::sound::kVolume));
  if (play_given) {
    const std::int32_t t = Given(arg::sound::kFade) ? Int32Arg(arg::sound::kFade) : 0;
    if (ArgInt(arg::sound::kPlay, 0) == 1)
      WaitSoundRequest(e.sound, Enqueue(e, node, kReqPlay, t));
    else
      Enqueue(e, node, kReqStop, t);
  }
  if (Given(arg::sound::kPause))
    WaitSoundRequest(e.sound,
                     Enqueue(e, node, kReqPause, ArgInt(arg::sound::kPause, 0) == 1 ? 1 : 0));
  return Step::kNext;
}

Step CmdSoundDel() {
  Engine &e = Eng();
  if (EvaluateArguments(cmd::kSoundDel) < 0) return Step::kError;
  int kind = 0;
  std::string resolved;
  Node *node = FindSoundNode(e, ArgText(arg::sound_del::kPath), &kind, &resolved);
  if (kind < 0) return Step::kError;
  if (!node) return Step::kNext;
  if (node->IsGroup())
    ReleaseSoundSubtree(e, node);
  else
    ReleaseSoundNode(e, node);
  return Step::kNext;
}

Step CmdSoundInfo() {
  Engine &e = Eng();
  if (EvaluateArguments(cmd::kSoundInfo) < 0) return Step::kError;
  ArgumentValue *var = Arg(kResultId);
  int kind = 0;
  std::string resolved;
  Node *node = FindSoundNode(e, ArgText(arg::sound_info::kPath), &kind, &resolved);
  if (kind < 0) return Step::kError;
  SoundChannel *c = ChannelOf(node);
  if (!var) return Step::kNext;
  // The answer reflects every SOUND before it, also those whose requests are still queued.
  if (c) SettleNode(e, node);
  if (!c) {
    const std::uint8_t type = VariableType(e, var->var);
    if (type == 3) return StepOf(WriteString(e, var->var, var->elem, ""));
    if (type == 2) return StepOf(WriteFloat(e, var->var, var->elem, 0.0));
    return StepOf(WriteInt(e, var->var, var->elem, 0));
  }
  std::lock_guard<std::recursive_mutex> g(e.lock);
  for (int id = 1; id <= 7; ++id) {
    if (!Given(id)) continue;
    std::int64_t v = 0;
    switch (id) {
    case 1:
      v = c->kind > 0 ? 1 : 0;
      break;
    case 2:
      v = c->enabled;
      break;
    case 3:
      v = c->state >= kSoundFadingIn && c->state <= kSoundFadingOut ? 1 : 0;
      break;
    case 4:
      v = c->paused;
      break;
    case 5:
      v = c->volume;
      break;
    case 6:
      v = c->pan;
      break;
    default:
      v = c->pitch;
      break;
    }
    return StepOf(WriteInt(e, var->var, var->elem, v));
  }
  // The rest in this order; the last one given wins.
  const int kOrder[] = {9, 8, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22};
  for (int id : kOrder) {
    if (!Given(id)) continue;
    if (id == 8) {
      if (WriteString(e, var->var, var->elem, c->name.c_str()) < 0) return Step::kError;
      continue;
    }
    std::int64_t v = 0;
    switch (id) {
    case 9:
      v = c->kind;
      break;
    case 10:
      v = c->start;
      break;
    case 11:
      v = c->loop_start;
      break;
    case 12:
      v = c->end;
      break;
    case 13:
      v = c->loop_total;
      break;
    case 14:
      v = c->loops_done;
      break;
    case 15:
      v = c->bytes_per_second ? c->played_bytes * 1000 / c->bytes_per_second : 0;
      break;
    case 16:
      v = c->duration;
      break;
    case 17:
      v = c->format.channels;
      break;
    case 18:
      v = c->format.bits;
      break;
    case 19:
      v = c->format.rate;
      break;
    case 20:
      v = LevelAtCursor(c, false);
      break;
    case 21:
      v = LevelAtCursor(c, true);
      break;
    default:
      v = c->format_state;
      break;
    }
    if (WriteInt(e, var->var, var->elem, v) < 0) return Step::kError;
  }
  return Step::kNext;
}

void ReleaseSoundNode(Engine &e, Node *node) {
  SoundChannel *c = ChannelOf(node);
  if (c) WaitSoundRequest(e.sound, Enqueue(e, node, kReqUnload, 0), c);
  std::lock_guard<std::recursive_mutex> g(e.lock);
  // A request the ring still holds for this node (after an overflow, or a thread that has
  // ended) must not reach it once it is freed.
  for (int i = e.sound.read; i != e.sound.write; i = (i + 1) % kSoundQueueSize) {
    SoundRequest &r = e.sound.queue[static_cast<std::size_t>(i)];
    if (r.node == node) r.node = nullptr;
  }
  if (c) {
    c->buffer.reset();
    c->ogg.reset();
  }
  DetachNode(node, &e.sound_tree);
}

void ReleaseSoundSubtree(Engine &e, Node *group) {
  for (Node *k = group->first_child; k;) {
    Node *next = k->next_sibling;
    if (k->IsGroup())
      ReleaseSoundSubtree(e, k);
    else
      ReleaseSoundNode(e, k);
    k = next;
  }
  ReleaseSoundNode(e, group);
}

bool SoundInit(Engine &e, std::string *why) {
  ConnectHost(e);
  if (!e.platform) return true;
  e.sound.device = e.platform->OpenAudio(why);
  if (e.sound.device) return true;
  e.settings.sound_enabled = 0;
  e.sound.host.sound_enabled = false;
  return false;
}

void StartSound(Engine &e) {
  if (!e.sound.host.lock) ConnectHost(e);
  if (e.settings.sound_enabled && e.sound_tree.base) {
    Node *root = nullptr;
    {
      std::lock_guard<std::recursive_mutex> g(e.lock);
      std::string path = std::string(e.sound_tree.base_name) + "/ROOT";
      root = CreateNode(e.sound_tree.root.get(), path.c_str(), false, kRootOrderKey);
      if (root) {
        auto c = std::make_unique<SoundChannel>();
        c->name = " ";
        c->kind = kSoundWav;
        root->payload = std::move(c);
      }
    }
    if (root) {
      Enqueue(e, root, kReqVolume, 2);
      Enqueue(e, root, kReqLoad, 0, " ");
      Enqueue(e, root, kReqPlay, 0);
    }
  }
  StartSoundThread(e.sound, e.platform.get());
}

void ShutdownSound(Engine &e) {
  if (!e.sound.host.lock) return;
  StopSoundThread(e.sound, e.platform.get());
  int error;
  {
    std::lock_guard<std::recursive_mutex> g(e.lock);
    error = e.sound.error;
  }
  if (error < 0 && !e.sound.error_shown) {
    e.sound.error_shown = true;
    e.errors.fatal_reported = true;
    if (e.platform)
      e.platform->MessageBox("DEBUG Message", SoundErrorText(error), MessageBoxKind::kOk);
  }
  e.sound.device.reset();
}

} // namespace zn
