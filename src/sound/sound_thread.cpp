// The sound thread. Section index: levels | ring | loading | seeking and refilling | playback,
// pause and resume | request handlers | the pass | the thread and its virtual-clock driver.
#include "sound/sound_thread.h"

#include "sound/ogg_stream.h"
#include "sound/wav_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zn {

// The constructor and destructor are defaulted here rather than in the header because `ogg` is a
// `std::unique_ptr<OggStream>`, and its deleter needs the complete `OggStream` type, which only
// this file includes.
SoundChannel::SoundChannel() = default;
SoundChannel::~SoundChannel() = default;

// Returns null for a null node or for a node whose payload is not a `SoundChannel`, so callers can
// skip tree nodes that carry no sound.
SoundChannel *ChannelOf(Node *node) {
  return node ? dynamic_cast<SoundChannel *>(node->payload.get()) : nullptr;
}

// -- levels ------------------------------------------------------------------------------------

namespace {

// Maps a linear level (256 = full) to millibels: 40 times the decibel value of v/256, clamped to
// [-10000, 0]. For example, 128 gives 4000*log10(0.5) = -1204.1, truncated to -1204; 256 gives 0;
// 512 would be +1204 and is clamped to 0.
std::int32_t LogLevel(std::int64_t v) {
  if (v <= 0) return kSilenceMb;
  // Truncated toward zero, as every conversion from floating point here.
  const double mb = 4000.0 * std::log10(static_cast<double>(v) / 256.0);
  return static_cast<std::int32_t>(std::clamp(mb, -10000.0, 0.0));
}

} // namespace

std::int32_t VolumeToMillibels(std::int64_t volume) {
  return LogLevel(volume);
}

// Attenuates the far side only. Pan 128 attenuates 128 by -1204 and returns -1204, while pan 384
// mirrors to 128 and returns +1204. Pan 256 and any value outside 0..512 give 0, the centre.
std::int32_t PanToMillibels(std::int64_t pan) {
  if (pan < 0 || pan > 512) pan = 256;
  const std::int64_t c = pan <= 256 ? pan : 512 - pan;
  const std::int32_t a = LogLevel(c);
  return pan <= 256 ? a : -a;
}

// Pitch 256 keeps the file's rate, and each step moves it by rate/512. At 44100 Hz, pitch 512
// gives 44100 + 256*22050/256 = 66150, pitch 0 gives 22050, and an out-of-range pitch is read as
// 256.
std::uint32_t PitchToFrequency(std::int64_t rate, std::int64_t pitch) {
  if (pitch < 0 || pitch > 512) pitch = 256;
  return static_cast<std::uint32_t>(rate + (pitch - 256) * (rate / 2) / 256);
}

// Multiplies the node's volume by each ancestor group's volume in 8-bit fixed point. Own 256 under
// a parent at 128 gives 256*128>>8 = 128. Ancestors without a channel are skipped, and any
// disabled channel on the path makes the result 0.
std::int32_t EffectiveVolume(Node *node) {
  const SoundChannel *own = ChannelOf(node);
  if (!own || !own->enabled) return 0;
  std::int64_t v = own->volume;
  for (Node *n = node->parent; n; n = n->parent) {
    const SoundChannel *c = ChannelOf(n);
    if (!c) continue;
    if (!c->enabled) return 0;
    v = (v * c->volume) >> 8;
  }
  return static_cast<std::int32_t>(v);
}

namespace {

void ApplyVolume(Node *node, SoundChannel *c) {
  if (c->buffer) c->buffer->SetVolume(VolumeToMillibels(EffectiveVolume(node)));
}

// A group's volume reaches every sound below it.
void ApplyVolumeTree(Node *node) {
  if (SoundChannel *c = ChannelOf(node)) ApplyVolume(node, c);
  for (Node *k = node->first_child; k; k = k->next_sibling)
    ApplyVolumeTree(k);
}

void ApplyPan(SoundChannel *c) {
  if (c->buffer) c->buffer->SetPan(PanToMillibels(c->pan));
}

void ApplyPitch(SoundChannel *c) {
  if (c->buffer) c->buffer->SetFrequency(PitchToFrequency(c->format.rate, c->pitch));
}

// Visits in pre-order, a node before its children. The next sibling is read before `k` is visited,
// so a visit that unlinks `k` from its siblings does not cut the walk short.
template <typename F> void ForEachChannel(Node *node, F &&f) {
  if (!node) return;
  if (SoundChannel *c = ChannelOf(node)) f(node, c);
  for (Node *k = node->first_child; k;) {
    Node *next = k->next_sibling;
    ForEachChannel(k, f);
    k = next;
  }
}

// Only fading in, playing and fading out count as active; idle and loaded channels own no running
// buffer.
bool Active(const SoundChannel *c) {
  return c->state >= kSoundFadingIn && c->state <= kSoundFadingOut;
}

// Without a clock every time reads as 0, so fades and pause spans measure nothing.
std::uint32_t Now(SoundSystem &s) {
  return s.host.clock ? s.host.clock() : 0;
}

// For 44100 Hz stereo 16-bit (176400 bytes per second), 500 ms is 88200 bytes.
std::int64_t MsToBytes(const SoundChannel *c, std::int64_t ms) {
  return ms * c->bytes_per_second / 1000;
}

// Rounds down to whole frames; with 4-byte frames, 88203 becomes 88200. A block size of 0 is
// treated as 1 so the division cannot fail.
std::int64_t BlockFloor(const SoundChannel *c, std::int64_t bytes) {
  const std::int64_t block = std::max(1, c->format.BlockAlign());
  return bytes / block * block;
}

std::uint8_t SilenceByte(const SoundChannel *c) {
  // 8-bit samples are unsigned: their silence is the midpoint, 0 would be full negative.
  return c->format.bits == 8 ? 0x80 : 0x00;
}

// -- loading -----------------------------------------------------------------------------------

// Stops the buffer and frees the buffer and the decoding state; the file stays for a resume.
void ReleasePlayback(SoundChannel *c) {
  // Each step here is needed again before a resume: `CreatePlaybackBuffer` refuses to run while
  // `carry` or `staging` still hold storage.
  if (c->buffer) c->buffer->Stop();
  c->buffer.reset();
  c->ogg.reset();
  c->staging.clear();
  c->staging.shrink_to_fit();
  c->carry.clear();
  c->carry.shrink_to_fit();
  c->carry_bytes = 0;
  c->silence_pending = 0;
}

// Silences the channel and frees everything but the script's copy of the file.
void SilenceAndRelease(SoundChannel *c) {
  ReleasePlayback(c);
  c->data.reset();
  c->pcm = nullptr;
  c->pcm_size = 0;
  c->format_state = 0;
  c->suspended = false;
  c->pause_time = 0;
  c->pass_exhausted = false;
}

// Returns 0 or a negative code. With no device the channel gets staging and carry but no `buffer`,
// so its states still run without output.
int CreatePlaybackBuffer(SoundSystem &s, SoundChannel *c, const AudioFormat &f) {
  c->format = f;
  c->bytes_per_second = f.BytesPerSecond();
  // One second, as two halves of whole frames.
  const std::int64_t half = BlockFloor(c, c->bytes_per_second / 2);
  c->buffer_size = static_cast<std::uint32_t>(half * 2);
  // A channel whose playback was not released first is refused rather than given a second set of
  // buffers.
  if (!c->carry.empty()) return -1060;
  if (!c->staging.empty()) return -1080;
  c->carry.assign(4096, 0);
  // The extra 4096 bytes absorb the overshoot of the last `Produce` call, which can return up to
  // 4096 bytes when fewer were missing from the half; `RefillHalf` moves that overshoot into
  // `carry`.
  c->staging.assign(static_cast<std::size_t>(half) + 4096, 0);
  if (!s.device) return 0;
  c->buffer = s.device->CreateBuffer(f, c->buffer_size);
  return c->buffer ? 0 : -1120;
}

// Opens the channel's file data for decoding (step 2 of loading, also used by a resume).
int OpenDecoder(SoundSystem &s, SoundChannel *c, bool keep_end) {
  // `keep_end` is true on a resume, so an end the script set survives the reopen; otherwise `end`
  // becomes the full duration.
  const std::vector<std::uint8_t> &d = *c->data;
  if (c->kind == kSoundOgg) {
    auto ogg = std::make_unique<OggStream>();
    if (ogg->Open(d.data(), d.size()) != 0) return -1030;
    if (!ov_seekable(ogg->File())) return -1040;
    if (ov_streams(ogg->File()) > 1) return -1045;
    const vorbis_info *vi = ov_info(ogg->File(), -1);
    // Rejects a stream with no channels or no rate, before either value is used to build the
    // format.
    if (!vi || vi->channels < 1 || vi->rate <= 0) return -1050;
    c->duration = static_cast<std::int64_t>(ov_time_total(ogg->File(), -1) * 1000.0);
    // The Ogg output is always 16-bit with at most two channels, whatever the file's own channel
    // count.
    c->format_state = 1;
    // More than two channels play mixed down to stereo.
    if (vi->channels > 2) ogg->MixDownToStereo(vi->channels);
    c->ogg = std::move(ogg);
    if (!keep_end) c->end = static_cast<std::int32_t>(c->duration);
    return CreatePlaybackBuffer(
        s, c, AudioFormat{std::min(vi->channels, 2), static_cast<int>(vi->rate), 16});
  }
  WavInfo w;
  // After a conversion, `data` already points at the converted PCM and `format` still holds what
  // the conversion produced, so neither the parse nor the conversion is repeated.
  if (c->format_state == 2) {
    // Converted before: the data is the PCM itself.
    c->pcm = d.data();
    c->pcm_size = static_cast<std::uint32_t>(d.size());
  } else {
    if (int rc = ParseWav(d.data(), d.size(), &w); rc < 0) return rc;
    if (w.PlainPcm()) {
      c->pcm = w.data;
      // Whole frames only: a data chunk cut short mid-frame would shift every pass after it.
      c->pcm_size = w.data_size / static_cast<std::uint32_t>(w.block_align) *
                    static_cast<std::uint32_t>(w.block_align);
      c->format = AudioFormat{w.channels, w.rate, w.bits};
      c->format_state = 0;
    } else {
      // A non-PCM WAV is converted into a new vector that replaces `data`; `source` still holds
      // the original file for a later reload.
      auto pcm = std::make_shared<std::vector<std::uint8_t>>();
      AudioFormat f;
      if (int rc = ConvertWavToPcm(d.data(), d.size(), pcm.get(), &f); rc < 0) return rc;
      c->data = pcm;
      c->pcm = pcm->data();
      c->pcm_size = static_cast<std::uint32_t>(pcm->size());
      c->format = f;
      c->format_state = 2;
    }
  }
  const AudioFormat f = c->format;
  // Multiplied before dividing, in 64 bits: short sounds keep their length.
  c->duration = static_cast<std::int64_t>(c->pcm_size) * 1000 /
                (static_cast<std::int64_t>(f.BlockAlign()) * f.rate);
  if (!keep_end) c->end = static_cast<std::int32_t>(c->duration);
  return CreatePlaybackBuffer(s, c, f);
}

// Returns -1010 when data is already loaded and -1020 when there is no file. With sound disabled
// it stops after attaching the data, leaving the channel without a decoder or buffer.
int LoadSound(SoundSystem &s, Node *node, SoundChannel *c) {
  if (c->data) return -1010;
  // The ROOT channel, recognised by its order key, plays a generated silent WAV instead of a
  // script file.
  if (node->order_key == kRootOrderKey) {
    c->data = std::make_shared<const std::vector<std::uint8_t>>(MakeSilentWav());
  } else {
    if (!c->source) return -1020;
    c->data = c->source;
  }
  c->format_state = 0;
  if (!s.host.sound_enabled) return 0;
  // An unknown kind is taken from the first four bytes: the Ogg capture pattern means Ogg, and
  // anything else is parsed as WAV.
  if (c->kind == kSoundNone)
    c->kind =
        c->data->size() >= 4 && !std::memcmp(c->data->data(), "OggS", 4) ? kSoundOgg : kSoundWav;
  return OpenDecoder(s, c, false);
}

// -- seeking and refilling ---------------------------------------------------------------------

int Seek(SoundChannel *c, std::int64_t p) {
  // A position past the end is pulled back to 10 ms before it. `produced` then counts the bytes
  // from the file start, so it starts negative for a negative position.
  if (p > c->duration) p = c->duration - 10;
  c->produced = MsToBytes(c, p);
  c->pass_bytes = 0;
  // A negative position plays silence first. At p = -500 and 176400 bytes per second, 88200 bytes
  // of silence are queued, decoding starts at 0, and `produced` climbs from -88200 to 0 as the
  // silence is written.
  if (p < 0) {
    c->silence_pending += BlockFloor(c, -p * c->bytes_per_second / 1000);
    p = 0;
  }
  if (c->kind == kSoundOgg) {
    if (!c->ogg || ov_time_seek(c->ogg->File(), static_cast<double>(p) / 1000.0) != 0) return -2020;
    c->decoder_position = ov_pcm_tell(c->ogg->File());
  } else {
    // A WAV position is clamped to the range from 0 to the last whole frame of the PCM.
    const std::int64_t block = std::max(1, c->format.BlockAlign());
    c->decoder_position =
        std::min(BlockFloor(c, MsToBytes(c, p)), static_cast<std::int64_t>(c->pcm_size) - block);
    c->decoder_position = std::max<std::int64_t>(c->decoder_position, 0);
  }
  return 0;
}

// Decodes up to `want` bytes into `out`. Returns the bytes produced (0 at the end of the data),
// or a negative code.
long Produce(SoundChannel *c, std::uint8_t *out, std::int64_t want) {
  // Reads at most 4096 bytes per call. A return of 0 means the data or the pass has ended; for
  // Ogg, a request below 32 bytes also returns 0.
  if (c->kind == kSoundOgg) {
    if (want < 32 || !c->ogg) return 0;
    OggVorbis_File *f = c->ogg->File();
    // The decoder stays open between refills; it is only moved when it is not where the
    // channel left it.
    if (ov_pcm_tell(f) != c->decoder_position && ov_pcm_seek(f, c->decoder_position) != 0)
      return -3020;
    const long got = c->ogg->Read(out, static_cast<int>(std::min<std::int64_t>(want, 4096)));
    if (got == OV_HOLE) return -90001;
    if (got == OV_EBADLINK) return -90002;
    if (got < 0) return got;
    c->decoder_position = ov_pcm_tell(f);
    return got;
  }
  const std::int64_t left = static_cast<std::int64_t>(c->pcm_size) - c->decoder_position;
  const std::int64_t n = std::clamp<std::int64_t>(std::min<std::int64_t>(want, 4096), 0, left);
  if (n > 0) std::memcpy(out, c->pcm + c->decoder_position, static_cast<std::size_t>(n));
  c->decoder_position += n;
  return static_cast<long>(n);
}

} // namespace

// Assembles half a buffer in the staging buffer and copies it to the half at the fill offset.
int RefillHalf(SoundChannel *c) {
  // Needs the staging size that `CreatePlaybackBuffer` set, or it returns -1 before touching
  // anything.
  const std::int64_t half = c->buffer_size / 2;
  if (half <= 0 || c->staging.size() < static_cast<std::size_t>(half) + 4096) return -1;
  std::uint8_t *stage = c->staging.data();
  // Bytes that overshot the previous half come first, so no decoded sample is lost between halves.
  std::int64_t have = c->carry_bytes;
  std::memcpy(stage, c->carry.data(), static_cast<std::size_t>(have));
  c->carry_bytes = 0;
  const std::uint8_t silence = SilenceByte(c);
  while (have < half) {
    if (c->silence_pending > 0) {
      const std::int64_t n = std::min(c->silence_pending, half - have);
      std::memset(stage + have, silence, static_cast<std::size_t>(n));
      c->silence_pending -= n;
      c->produced += n;
      have += n;
      continue;
    }
    std::int64_t got = 0;
    if (!c->pass_exhausted) {
      // `room` is the whole-frame distance from the current position to the end point, which keeps
      // a pass from decoding past `end`.
      const std::int64_t room = BlockFloor(c, MsToBytes(c, c->end) - c->produced);
      if (room > 0) {
        const long n = Produce(c, stage + have, room);
        if (n < 0) return static_cast<int>(n);
        got = n;
      }
    }
    if (got > 0) {
      c->produced += got;
      c->pass_bytes += got;
      have += got;
      continue;
    }
    // The end of the pass.
    if (c->loops_left == 1 || c->pass_exhausted || c->pass_bytes == 0) {
      // A pass that gave nothing (an end at or before the loop start, no data) would wrap
      // forever without filling a byte: it ends the sound like the last pass.
      if (c->pass_bytes == 0 && c->loops_left != 1) c->pass_exhausted = true;
      std::memset(stage + have, silence, static_cast<std::size_t>(half - have));
      have = half;
      break;
    }
    if (c->loops_left > 0) --c->loops_left;
    // The region tells `TrackLoops` that the next pass ends at `end` and restarts from the loop
    // start; the position from which the played time restarts comes from here.
    c->region_set = true;
    c->region_start = c->loop_start;
    c->region_end = c->end;
    // A loop start at or beyond the end restarts from the file start instead.
    if (int rc = Seek(c, c->loop_start >= c->end ? 0 : c->loop_start); rc < 0) return rc;
  }
  // Overshoot beyond the half is saved in `carry` for the next refill; it is below 4096 because
  // each `Produce` call returns at most 4096 bytes.
  if (have > half) {
    c->carry_bytes = static_cast<std::int32_t>(have - half);
    std::memcpy(c->carry.data(), stage + half, static_cast<std::size_t>(c->carry_bytes));
  }
  if (!c->buffer) return 0;
  std::uint8_t *p1 = nullptr, *p2 = nullptr;
  std::uint32_t n1 = 0, n2 = 0;
  // The locked span can wrap, so it may arrive in two pieces; both together must equal half a
  // buffer.
  if (!c->buffer->Lock(c->fill_offset, static_cast<std::uint32_t>(half), &p1, &n1, &p2, &n2))
    return -3040;
  if (n1 + n2 != static_cast<std::uint32_t>(half)) {
    c->buffer->Unlock();
    return -3030;
  }
  std::memcpy(p1, stage, n1);
  if (n2) std::memcpy(p2, stage + n1, n2);
  return c->buffer->Unlock() ? 0 : -3050;
}

namespace {

// -- playback, pause and resume ----------------------------------------------------------------

int StartPlayback(SoundSystem &s, Node *node, SoundChannel *c, std::int32_t fade_ms,
                  int play_error) {
  // A start at or past the end plays from 0.
  if (c->start >= c->end) c->start = 0;
  c->silence_pending = 0;
  c->carry_bytes = 0;
  c->pass_exhausted = false;
  c->region_set = false;
  if (int rc = Seek(c, c->start); rc < 0) return rc;
  // `played_bytes` begins at the start position, so it tracks the position in the file rather than
  // the time since playback began.
  c->played_bytes = c->produced;
  // The first half is filled now; `next_half` 1 makes `Stream` fill the second half once the write
  // cursor is back in the first.
  c->next_half = 1;
  c->fill_offset = 0;
  c->last_cursor = 0;
  if (int rc = RefillHalf(c); rc < 0) return rc;
  // A fade starts from silence; without one the sound starts at its volume, so that its first
  // samples (the attack of a short effect) are heard rather than waiting for the next pass.
  const bool fade = fade_ms > 0;
  c->volume = fade ? 0 : c->fade_target;
  ApplyVolume(node, c);
  ApplyPan(c);
  ApplyPitch(c);
  if (c->buffer && !c->buffer->Play(true)) return play_error;
  c->fade_from = 0;
  c->fade_duration = fade_ms;
  // `fade_step` is volume per millisecond times 1024. A target of 256 over 500 ms gives
  // 256*1024/500 = 524, and without a fade the whole target is reached in 1 ms.
  c->fade_step = fade ? c->fade_target * 1024 / fade_ms : c->fade_target * 1024;
  c->fade_start_time = Now(s);
  c->fade_done_time = c->fade_start_time + static_cast<std::uint32_t>(std::max(0, fade_ms));
  c->state = fade ? kSoundFadingIn : kSoundPlaying;
  // Returns 1 so the request counts as done.
  return 1;
}

std::uint32_t ReadPlayCursor(SoundChannel *c) {
  std::uint32_t play = 0, write = 0;
  if (c->buffer) c->buffer->GetCurrentPosition(&play, &write);
  return play;
}

// Adds the bytes played since the last reading, allowing for one wrap. With last 170000, cursor
// 1000 and size 176400, the advance is 1000 - 170000 + 176400 = 7400.
void TakeAdvance(SoundChannel *c) {
  if (!c->buffer) return;
  const std::uint32_t cursor = ReadPlayCursor(c);
  std::int64_t advance = static_cast<std::int64_t>(cursor) - c->last_cursor;
  if (advance < 0) advance += c->buffer_size;
  c->last_cursor = cursor;
  c->played_bytes += advance;
}

// Takes the position before freeing the buffer, so a resume can start from where it stopped. The
// file data stays loaded.
void PauseChannel(SoundSystem &s, SoundChannel *c) {
  if (!Active(c) || c->suspended) return;
  TakeAdvance(c);
  ReleasePlayback(c);
  c->pause_time = Now(s);
  c->suspended = true;
}

// A sound stays paused while the engine is paused, while its own channel is paused, or while any
// ancestor is paused or disabled; resuming a group does not resume a child held by one of these.
bool HeldPaused(SoundSystem &s, Node *node) {
  if (s.globally_paused) return true;
  const SoundChannel *own = ChannelOf(node);
  if (own && own->paused) return true;
  for (Node *n = node->parent; n; n = n->parent) {
    const SoundChannel *c = ChannelOf(n);
    if (c && (c->paused || !c->enabled)) return true;
  }
  return false;
}

// Rebuilds playback from the saved position. With 264600 bytes played at 176400 bytes per second,
// it resumes at 1500 ms, reopens the decoder with the end kept, and refills the first half.
int ResumeChannel(SoundSystem &s, Node *node, SoundChannel *c) {
  if (!c->suspended || HeldPaused(s, node)) return 0;
  c->start = c->bytes_per_second > 0
                 ? static_cast<std::int32_t>(c->played_bytes * 1000 / c->bytes_per_second)
                 : 0;
  c->played_bytes = 0;
  c->last_cursor = 0;
  c->carry_bytes = 0;
  c->silence_pending = 0;
  c->pass_exhausted = false;
  // With sound disabled the decoder stays closed and no buffer is made, but the positions are
  // still restored.
  if (s.host.sound_enabled) {
    if (int rc = OpenDecoder(s, c, true); rc < 0) return rc;
  }
  if (int rc = Seek(c, c->start >= c->end ? 0 : c->start); rc < 0) return rc;
  c->played_bytes = c->produced;
  c->next_half = 1;
  c->fill_offset = 0;
  if (int rc = RefillHalf(c); rc < 0) return rc;
  if (s.device && !c->buffer) return -430;
  ApplyVolume(node, c);
  ApplyPan(c);
  ApplyPitch(c);
  if (c->buffer && !c->buffer->Play(true)) return -440;
  // A fade goes on where it stopped.
  c->fade_start_time += Now(s) - c->pause_time;
  c->pause_time = 0;
  c->suspended = false;
  return 0;
}

// Pausing never fails. Resuming stops visiting channels at the first negative code and returns it.
int PauseTree(SoundSystem &s, Node *node, bool pause) {
  int rc = 0;
  ForEachChannel(node, [&](Node *n, SoundChannel *c) {
    if (rc < 0) return;
    if (pause)
      PauseChannel(s, c);
    else
      rc = ResumeChannel(s, n, c);
  });
  return rc;
}

void GoIdle(SoundChannel *c) {
  SilenceAndRelease(c);
  c->state = kSoundIdle;
}

// -- request handlers --------------------------------------------------------------------------

using RequestHandler = int (*)(SoundSystem &, Node *, SoundChannel *, const SoundRequest &);

// A channel that is not idle is idled and 0 is returned, so the same request runs again on the
// next pass on the now idle channel.
int ReqLoad(SoundSystem &s, Node *node, SoundChannel *c, const SoundRequest &r) {
  if (c->state != kSoundIdle) {
    GoIdle(c);
    return 0;
  }
  // The name is what a later play checks, so an idle channel with a name can be reloaded from
  // `source`.
  c->name = r.text;
  // Without bytes (the script could not read the file) the load fails as for a missing file,
  // rather than playing what the channel held before.
  c->source = r.bytes;
  c->loops_left = 0;
  c->pan = 256;
  c->pitch = 256;
  c->start = c->loop_start = c->end = 0;
  c->played_bytes = 0;
  c->region_set = false;
  c->region_start = c->region_end = 0;
  if (int rc = LoadSound(s, node, c); rc < 0) return rc;
  c->state = kSoundLoaded;
  return 1;
}

// Returns 0 only when the channel was fading out; the request then repeats on the next pass, finds
// the channel idle and starts it afresh.
int ReqPlay(SoundSystem &s, Node *node, SoundChannel *c, const SoundRequest &r) {
  switch (c->state) {
  case kSoundIdle:
    // An idle channel with no name, such as one unloaded, completes without effect.
    if (c->name.empty()) return 1;
    c->start = 0;
    c->loops_done = 0;
    c->played_bytes = 0;
    c->region_set = false;
    if (int rc = LoadSound(s, node, c); rc < 0) return rc;
    return StartPlayback(s, node, c, r.param, -110);
  case kSoundLoaded:
    return StartPlayback(s, node, c, r.param, -120);
  case kSoundFadingIn:
  case kSoundPlaying: {
    // An active channel fades from its current volume to `fade_target` over `param` ms. From 100
    // towards 256 over 200 ms, the delta is 156 and the step is 156*1024/200 = 798.
    const std::int32_t t = r.param;
    c->fade_from = c->volume;
    c->fade_duration = t;
    const std::int32_t delta = c->fade_target - c->volume;
    c->fade_step = t > 0 ? delta * 1024 / t : delta * 1024;
    c->fade_start_time = Now(s);
    c->state = kSoundFadingIn;
    return 1;
  }
  default: // fading out: back to the volume it left, from a fresh start
    // The fade-out had set the target to 0; swapping restores the level it left from as the
    // target.
    std::swap(c->fade_from, c->fade_target);
    GoIdle(c);
    return 0;
  }
}

int ReqPause(SoundSystem &s, Node *node, SoundChannel *c, const SoundRequest &r) {
  // Only 1 pauses; every other value resumes. The change reaches every channel below the node.
  c->paused = r.param == 1 ? 1 : 0;
  const int rc = PauseTree(s, node, c->paused != 0);
  return rc < 0 ? rc : 1;
}

// Idle and loaded channels have nothing to stop.
int ReqStop(SoundSystem &s, Node *, SoundChannel *c, const SoundRequest &r) {
  if (c->state == kSoundIdle || c->state == kSoundLoaded) return 1;
  const std::int32_t t = r.param;
  const std::int32_t from = c->state == kSoundFadingIn ? c->previous_target : c->volume;
  c->fade_from = c->volume;
  c->fade_target = 0;
  c->fade_duration = t;
  // From a volume of 200 over 400 ms the step is -512, which reaches 0 after 400 ms, when
  // `RunFade` idles the channel.
  c->fade_step = t > 0 ? -from * 1024 / t : -from * 1024;
  c->fade_start_time = Now(s);
  c->state = kSoundFadingOut;
  return 1;
}

int ReqVolume(SoundSystem &, Node *node, SoundChannel *c, const SoundRequest &r) {
  // Sets the current level and both targets, then reapplies the whole subtree, because a group's
  // level multiplies into every sound below it.
  c->volume = c->fade_target = c->previous_target = r.param;
  ApplyVolumeTree(node);
  return 1;
}

// Only records the new target; it takes effect at the next play or fade.
int ReqTargetVolume(SoundSystem &, Node *, SoundChannel *c, const SoundRequest &r) {
  c->previous_target = c->fade_target;
  c->fade_target = r.param;
  return 1;
}

// Ignored while idle, since the next load resets the count.
int ReqLoops(SoundSystem &, Node *, SoundChannel *c, const SoundRequest &r) {
  if (c->state != kSoundIdle) c->loops_left = r.param;
  return 1;
}

// An end beyond the sound's duration is cut to the duration.
int ReqEnd(SoundSystem &, Node *, SoundChannel *c, const SoundRequest &r) {
  if (c->state != kSoundIdle)
    c->end = static_cast<std::int32_t>(std::min<std::int64_t>(r.param, c->duration));
  return 1;
}

// A start at or past the duration is replaced by 0.
int ReqStart(SoundSystem &, Node *, SoundChannel *c, const SoundRequest &r) {
  if (c->state != kSoundIdle) c->start = r.param < c->duration ? r.param : 0;
  return 1;
}

int ReqLoopStart(SoundSystem &, Node *, SoundChannel *c, const SoundRequest &r) {
  if (c->state != kSoundIdle) c->loop_start = r.param < c->duration ? r.param : 0;
  return 1;
}

int ReqPan(SoundSystem &, Node *, SoundChannel *c, const SoundRequest &r) {
  if (c->state == kSoundIdle) return 1;
  c->pan = r.param;
  ApplyPan(c);
  return 1;
}

int ReqPitch(SoundSystem &, Node *, SoundChannel *c, const SoundRequest &r) {
  if (c->state == kSoundIdle) return 1;
  c->pitch = r.param;
  ApplyPitch(c);
  return 1;
}

// Does nothing but complete. Because the ring runs in order, waiting on its slot waits for every
// request written before it.
int ReqSync(SoundSystem &, Node *, SoundChannel *, const SoundRequest &) {
  return 1;
}

// Clearing the name and file means a later play on this idle channel does nothing.
int ReqUnload(SoundSystem &, Node *, SoundChannel *c, const SoundRequest &) {
  if (c->state == kSoundIdle) return 1;
  c->name.clear();
  c->source.reset();
  GoIdle(c);
  return 1;
}

// One slot per request code, filled in one place.
constexpr RequestHandler kRequestHandlers[15] = {
    nullptr, ReqLoad,  ReqPlay,      ReqPause, ReqStop,  ReqVolume, ReqTargetVolume, ReqLoops,
    ReqEnd,  ReqStart, ReqLoopStart, ReqPan,   ReqPitch, ReqSync,   ReqUnload};

// -- the pass ----------------------------------------------------------------------------------

int RunRequests(SoundSystem &s) {
  // Requests whose node has no channel complete without effect.
  while (s.read != s.write) {
    SoundRequest &r = s.queue[static_cast<std::size_t>(s.read)];
    SoundChannel *c = ChannelOf(r.node);
    int rc = 1;
    if (c && r.code >= 1 && r.code <= 14) rc = kRequestHandlers[r.code](s, r.node, c, r);
    // A failed request keeps its slot and ends the pass with the code.
    if (rc < 0) return rc;
    if (rc == 0) return 0; // retried on the next pass; later entries wait
    r.done = true;
    // Releasing the bytes here frees the file once its load is done, rather than when the slot is
    // next overwritten.
    r.bytes.reset();
    s.read = (s.read + 1) % kSoundQueueSize;
  }
  return 0;
}

void RunFade(SoundSystem &s, Node *node, SoundChannel *c) {
  // The clock difference is read as signed, so a start time later than now counts as negative.
  const std::int32_t elapsed = static_cast<std::int32_t>(Now(s) - c->fade_start_time);
  if (elapsed < 0) {
    c->volume = 2;
    ApplyVolume(node, c);
    return;
  }
  // Linear in time. From 0 with step 524, after 250 ms the volume is 0 + 250*524/1024 = 127.
  std::int64_t v = c->fade_from + static_cast<std::int64_t>(elapsed) * c->fade_step / 1024;
  const bool rising = c->fade_step >= 0;
  // The direction comes from the sign of the step, so a fade lands exactly on its target whichever
  // way it moves.
  if ((rising && v >= c->fade_target) || (!rising && v <= c->fade_target)) {
    c->volume = c->fade_target;
    if (c->state == kSoundFadingIn) {
      c->state = kSoundPlaying;
      ApplyVolume(node, c);
    } else {
      // A finished fade-out resets the levels to full for the next play and idles the channel.
      c->volume = 256;
      c->fade_from = 0;
      c->fade_target = 256;
      c->previous_target = 256;
      GoIdle(c);
    }
    return;
  }
  c->volume = static_cast<std::int32_t>(v);
  ApplyVolume(node, c);
}

// Compares the played time with the end of the current pass, which after a wrap is the region's
// end.
int TrackLoops(SoundChannel *c) {
  if (!c->buffer || c->bytes_per_second <= 0) return 0;
  TakeAdvance(c);
  const std::int64_t played_ms = c->played_bytes * 1000 / c->bytes_per_second;
  const std::int64_t pass_end = c->region_set ? c->region_end : c->end;
  if (played_ms < pass_end) return 0;
  c->region_set = false;
  ++c->loops_done;
  // The sound ends after its counted passes, or when `RefillHalf` found a pass that gave nothing.
  if (c->loops_done == c->loop_total || c->pass_exhausted) {
    c->loops_done = 0;
    c->loop_total = 0;
    c->played_bytes = 0;
    GoIdle(c);
    return 0;
  }
  // After a wrap, the played position continues from the loop start.
  c->played_bytes = MsToBytes(c, c->loop_start);
  return 0;
}

// Double buffering: while the write cursor is in one half, the other half is refilled. With a
// 176400-byte buffer, a write cursor at 1000 with `next_half` 1 fills from 88200 and flips
// `next_half` to 2.
int Stream(SoundChannel *c) {
  if (!c->buffer) return 0;
  std::uint32_t play = 0, write = 0;
  if (!c->buffer->GetCurrentPosition(&play, &write)) return -320;
  const std::uint32_t half = c->buffer_size / 2;
  if (c->next_half == 1 && write < half) {
    c->fill_offset = half;
    c->next_half = 2;
    return RefillHalf(c);
  }
  if (c->next_half == 2 && write >= half) {
    c->fill_offset = 0;
    c->next_half = 1;
    return RefillHalf(c);
  }
  return 0;
}

} // namespace

// Returns the slot for `WaitSoundRequest`, or -1 when the ring is full. The ring holds at most
// 1023 entries, and text is cut to 255 characters.
int EnqueueSoundRequest(SoundSystem &s, Node *node, std::uint8_t code, std::int32_t param,
                        const std::string &text,
                        std::shared_ptr<const std::vector<std::uint8_t>> bytes) {
  std::lock_guard<std::recursive_mutex> g(*s.host.lock);
  const int next = (s.write + 1) % kSoundQueueSize;
  // Written, the entry would make the ring look empty: it is refused instead.
  if (next == s.read) return -1;
  SoundRequest &r = s.queue[static_cast<std::size_t>(s.write)];
  r.node = node;
  r.code = code;
  r.param = param;
  r.text = text.substr(0, 255);
  r.bytes = std::move(bytes);
  r.done = false;
  const int slot = s.write;
  s.write = next;
  return slot;
}

// With `until_idle`, it also waits for that channel to go idle. It stops waiting once the thread
// is not running, has finished, or quit is set, so a caller never waits on a stopped thread.
void WaitSoundRequest(SoundSystem &s, int slot, SoundChannel *until_idle) {
  if (slot < 0) return;
  for (;;) {
    {
      std::lock_guard<std::recursive_mutex> g(*s.host.lock);
      const bool done = until_idle ? s.queue[static_cast<std::size_t>(slot)].done &&
                                         until_idle->state == kSoundIdle
                                   : s.queue[static_cast<std::size_t>(slot)].done;
      if (done) return;
      if (!s.running.load() || s.finished.load() || (s.host.quit && s.host.quit->load() != 0))
        return;
    }
    // The lock is released before sleeping so the sound thread can take it and run its pass.
    s.host.sleep(1);
  }
}

// Returns the milliseconds until the next pass (3 while requests remain, 20 otherwise) or a
// negative error code.
int RunSoundPass(SoundSystem &s) {
  std::lock_guard<std::recursive_mutex> g(*s.host.lock);
  if (!s.host.tree || !s.host.tree->root) return 20;
  Node *root = s.host.tree->root.get();
  // On quit, every channel is silenced and freed, and no requests run.
  if (s.host.quit && s.host.quit->load() != 0) {
    ForEachChannel(root, [](Node *, SoundChannel *c) {
      if (c->state != kSoundIdle) GoIdle(c);
    });
    return 20;
  }
  const bool want_pause = s.host.global_pause && s.host.global_pause();
  // A global pause is applied to the whole tree only when it changes, not on every pass.
  if (want_pause != s.globally_paused) {
    s.globally_paused = want_pause;
    if (int rc = PauseTree(s, root, want_pause); rc < 0) return rc;
  }
  if (int rc = RunRequests(s); rc < 0) return rc;
  int rc = 0;
  // Per channel: the fade first, then loop tracking, then streaming. Each step is skipped once the
  // channel has left the active states.
  ForEachChannel(root, [&](Node *node, SoundChannel *c) {
    if (rc < 0 || !Active(c) || c->suspended) return;
    if (c->state == kSoundFadingIn || c->state == kSoundFadingOut) RunFade(s, node, c);
    if (!Active(c)) return;
    rc = TrackLoops(c);
    if (rc >= 0 && Active(c)) rc = Stream(c);
  });
  if (rc < 0) return rc;
  return s.read != s.write ? 3 : 20;
}

// -- the thread --------------------------------------------------------------------------------

namespace {

// Setting quit makes the engine stop along with the sound thread; the code stays in `error` to be
// shown later.
void EndWithError(SoundSystem &s, int code) {
  std::lock_guard<std::recursive_mutex> g(*s.host.lock);
  s.error = code;
  s.finished.store(true);
  if (s.host.quit) s.host.quit->store(1);
}

// Under a virtual clock the passes happen as the clock passes their times, in order, on
// whichever thread is sleeping, so a run's mix repeats to the sample.
class VirtualDriver final : public ClockListener {
public:
  explicit VirtualDriver(SoundSystem *s) : s_(s) {}
  std::uint32_t NextDue() override { return s_->next_due; }
  // After a finish or an error, the next pass is pushed far into the future instead of running
  // again.
  void Tick(std::uint32_t now) override {
    if (s_->finished.load()) {
      s_->next_due = now + 0x40000000u;
      return;
    }
    if (s_->device) s_->device->Pump(now);
    const int r = RunSoundPass(*s_);
    if (r < 0) {
      EndWithError(*s_, r);
      s_->next_due = now + 0x40000000u;
      return;
    }
    s_->next_due = now + static_cast<std::uint32_t>(r);
  }

private:
  SoundSystem *s_;
};

// Sleeps before each pass, for as long as the last pass asked.
void ThreadMain(SoundSystem *s) {
  int sleep_ms = 20;
  while (s->running.load() && !(s->host.quit && s->host.quit->load() != 0)) {
    s->host.sleep(static_cast<std::uint32_t>(sleep_ms));
    if (s->device) s->device->Pump(s->host.clock());
    const int r = RunSoundPass(*s);
    if (r < 0) {
      EndWithError(*s, r);
      return;
    }
    sleep_ms = r;
  }
}

} // namespace

// The first pass falls due 20 ms from now. A platform that accepts the listener drives the passes
// from its clock, and no thread is started.
void StartSoundThread(SoundSystem &s, Platform *platform) {
  s.finished.store(false);
  s.running.store(true);
  s.next_due = (s.host.clock ? s.host.clock() : 0) + 20;
  auto driver = std::make_unique<VirtualDriver>(&s);
  if (platform && platform->SetClockListener(driver.get())) {
    s.virtual_driven = true;
    s.driver = std::move(driver);
    return;
  }
  s.thread = std::thread(ThreadMain, &s);
}

// `running` is cleared before the join so that `ThreadMain` leaves its loop. The join happens
// before the lock is taken, because a pass needs that lock to finish.
void StopSoundThread(SoundSystem &s, Platform *platform) {
  s.running.store(false);
  if (s.virtual_driven && platform) platform->SetClockListener(nullptr);
  if (s.thread.joinable()) s.thread.join();
  std::lock_guard<std::recursive_mutex> g(*s.host.lock);
  if (s.host.tree && s.host.tree->root) {
    // Unlike `ReqUnload`, this keeps the names but drops the files.
    ForEachChannel(s.host.tree->root.get(), [](Node *, SoundChannel *c) {
      GoIdle(c);
      c->source.reset();
    });
  }
  // `finished` makes any remaining `WaitSoundRequest` return.
  s.finished.store(true);
  if (s.device) {
    if (s.host.clock) s.device->Pump(s.host.clock());
    s.device->Close();
  }
}

// Several codes share one message. Code -1045 returns its message alone, while every other code is
// prefixed with its number negated, so -3030 appears as 3030. Codes not listed get the general
// internal-error message.
std::string SoundErrorText(int code) {
  const char *kNoBuffer = "サウンドバッファがありませんでした。";
  const char *kPlay = "サウンド再生エラーです。";
  const char *kCursor = "サウンド再生位置取得エラーです。";
  const char *text = nullptr;
  switch (code) {
  case -1045:
    return "複数曲連結OGGには対応していません。";
  case -1:
  case -310:
  case -330:
  case -410:
  case -430:
  case -1010:
    text = kNoBuffer;
    break;
  case -110:
  case -120:
  case -440:
    text = kPlay;
    break;
  case -320:
  case -340:
  case -420:
    text = kCursor;
    break;
  case -1020:
    text = "ファイルが開けませんでした。";
    break;
  case -1030:
    text = "oggファイルとして正しく認識できませんでした。";
    break;
  case -1040:
    text = "シークできないoggファイルでした。";
    break;
  case -1050:
    text = "oggファイルの詳細を取得できませんでした。";
    break;
  case -1060:
  case -1080:
    text = "DirectSoundバッファエラーです。";
    break;
  case -1070:
  case -1090:
    text = "DirectSoundバッファが確保できませんでした。";
    break;
  case -1120:
    text = "DirectSoundバッファ作成エラーです。";
    break;
  case -2010:
  case -3010:
    text = "oggファイルを正しく開けませんでした。";
    break;
  case -2020:
  case -3020:
    text = "oggファイルをシークできませんでした。";
    break;
  case -3030:
    text = "サウンドバッファに書き込みできませんでした。";
    break;
  case -3040:
    text = "サウンドバッファをロックできませんでした。";
    break;
  case -3050:
    text = "サウンドバッファをアンロックできませんでした。";
    break;
  case -90001:
  case -90002:
    text = "oggデコードエラーです。";
    break;
  default:
    text = "サウンド関係で内部エラーが発生しました。処理を停止します。\n\n"
           "このエラーが発生した場合、宜しければエラー番号と一緒に\n"
           "システム制作者までご報告いただけますと非常に助かります。";
  }
  return "エラー番号：" + std::to_string(-code) + "\n\n" + text;
}

} // namespace zn
