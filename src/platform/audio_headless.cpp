// The headless audio device: no speaker, the mixer runs on the engine's clock (48 frames per
// millisecond), and with --audio-out the whole mix goes to a WAV file. The file is written as
// the run goes (a long run would not fit in memory); Close fills in the RIFF sizes.
#include "platform/audio.h"
#include "platform/audio_mixer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace zn {
namespace {

void Put32(std::uint8_t *p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i)
    p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

class HeadlessAudio final : public AudioDevice {
public:
  explicit HeadlessAudio(std::uint32_t start_ms) : last_ms_(start_ms) {}
  ~HeadlessAudio() override { Close(); }

  bool OpenWav(const std::string &path, std::string *error) {
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
      *error = "cannot write " + path;
      return false;
    }
    std::uint8_t header[44] = {};
    WriteHeader(header, 0);
    return std::fwrite(header, 1, sizeof header, file_) == sizeof header;
  }

  std::unique_ptr<AudioBuffer> CreateBuffer(const AudioFormat &format,
                                            std::uint32_t bytes) override {
    return mixer_.CreateBuffer(format, bytes);
  }

  void Pump(std::uint32_t now_ms) override {
    // The clock wraps like timeGetTime; a step back (never under our clocks) mixes nothing.
    const std::int32_t elapsed = static_cast<std::int32_t>(now_ms - last_ms_);
    if (elapsed <= 0) return;
    last_ms_ = now_ms;
    std::uint64_t due = static_cast<std::uint64_t>(elapsed) * (kMixRate / 1000);
    while (due > 0) {
      const int n = static_cast<int>(std::min<std::uint64_t>(due, kChunk));
      mixer_.Mix(chunk_, n);
      if (file_) data_bytes_ += std::fwrite(chunk_, 4, static_cast<std::size_t>(n), file_) * 4;
      mixed_ += static_cast<std::uint64_t>(n);
      due -= static_cast<std::uint64_t>(n);
    }
  }

  std::uint64_t FramesMixed() const override { return mixed_; }

  void Close() override {
    if (!file_) return;
    std::uint8_t header[44];
    WriteHeader(header, data_bytes_);
    std::fseek(file_, 0, SEEK_SET);
    std::fwrite(header, 1, sizeof header, file_);
    std::fclose(file_);
    file_ = nullptr;
  }

private:
  static constexpr int kChunk = 1024;

  static void WriteHeader(std::uint8_t *h, std::uint64_t data_bytes) {
    const std::uint32_t data =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(data_bytes, 0xFFFFFFD0u));
    std::memcpy(h, "RIFF", 4);
    Put32(h + 4, 36 + data);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    Put32(h + 16, 16);
    h[20] = 1; // PCM
    h[21] = 0;
    h[22] = 2; // stereo
    h[23] = 0;
    Put32(h + 24, kMixRate);
    Put32(h + 28, kMixRate * 4);
    h[32] = 4;
    h[33] = 0;
    h[34] = 16;
    h[35] = 0;
    std::memcpy(h + 36, "data", 4);
    Put32(h + 40, data);
  }

  Mixer mixer_;
  std::uint32_t last_ms_;
  std::uint64_t mixed_ = 0;
  std::FILE *file_ = nullptr;
  std::uint64_t data_bytes_ = 0;
  std::int16_t chunk_[kChunk * 2];
};

} // namespace

std::unique_ptr<AudioDevice> CreateHeadlessAudio(const std::string &wav_path,
                                                 std::uint32_t start_ms, std::string *error) {
  auto device = std::make_unique<HeadlessAudio>(start_ms);
  if (!wav_path.empty() && !device->OpenWav(wav_path, error)) return nullptr;
  return device;
}

} // namespace zn
