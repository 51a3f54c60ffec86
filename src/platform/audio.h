// Audio output: one-second PCM ring buffers that behave like the secondary buffers the sound
// thread streams into, and the device that mixes every playing buffer. Both backends share
// one mixer (audio_mixer.h); the SDL device pulls it from its callback, the headless device
// runs it on the engine's clock and can write the whole mix to a WAV file.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace zn {

// PCM layout of a buffer: 1 or 2 channels, 8-bit unsigned or 16-bit signed samples.
struct AudioFormat {
  int channels = 2;
  int rate = 44100;
  int bits = 16;
  int BlockAlign() const { return channels * bits / 8; }
  std::int64_t BytesPerSecond() const { return static_cast<std::int64_t>(rate) * BlockAlign(); }
};

// Volumes and pans are in hundredths of a decibel: 0 is full, -10000 silence. A positive pan
// attenuates the left side, a negative one the right.
constexpr std::int32_t kSilenceMb = -10000;

class AudioBuffer {
public:
  virtual ~AudioBuffer() = default;
  virtual std::uint32_t Size() const = 0;
  // Byte offsets in the ring: where the device reads now, and the first byte that is still
  // safe to write (every byte before it has been taken by the mixer).
  virtual bool GetCurrentPosition(std::uint32_t *play, std::uint32_t *write) = 0;
  // Two-part lock of `bytes` from `offset` (the second part is the wrapped rest, or empty).
  // The written bytes reach the ring at Unlock.
  virtual bool Lock(std::uint32_t offset, std::uint32_t bytes, std::uint8_t **part1,
                    std::uint32_t *size1, std::uint8_t **part2, std::uint32_t *size2) = 0;
  virtual bool Unlock() = 0;
  virtual bool Play(bool looping) = 0;
  virtual bool Stop() = 0;
  virtual bool SetVolume(std::int32_t millibels) = 0;
  virtual bool SetPan(std::int32_t millibels) = 0;
  virtual bool SetFrequency(std::uint32_t hz) = 0;
};

class AudioDevice {
public:
  virtual ~AudioDevice() = default;
  // A silent, stopped ring of `bytes` bytes; null when the device can't make one.
  virtual std::unique_ptr<AudioBuffer> CreateBuffer(const AudioFormat &format,
                                                    std::uint32_t bytes) = 0;
  // Mixes what the clock says is due by `now_ms` (headless); a device with its own callback
  // has nothing to do.
  virtual void Pump(std::uint32_t now_ms) { (void)now_ms; }
  // Output frames mixed so far (what a callback pulled, or what the clock made due).
  virtual std::uint64_t FramesMixed() const = 0;
  // Finishes the output (the WAV file's sizes) before the device goes away.
  virtual void Close() {}
};

// The mix rate of every device: 48 kHz stereo, 16-bit.
constexpr int kMixRate = 48000;

// The headless device: mixes on the engine clock, from `start_ms`; with a file name it writes
// the whole mix there as a 48 kHz stereo 16-bit WAV (the sizes are filled in by Close). Null
// with `*error` set when the file can't be created.
std::unique_ptr<AudioDevice> CreateHeadlessAudio(const std::string &wav_path,
                                                 std::uint32_t start_ms, std::string *error);

} // namespace zn
