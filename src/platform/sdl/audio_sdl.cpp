// The SDL audio device: one output stream (48 kHz stereo, 16-bit, periods of about 1024
// frames) whose callback pulls the shared mixer. SDL converts when the hardware wants another
// format.
#include "platform/audio.h"
#include "platform/audio_mixer.h"

#include <SDL.h>
#include <atomic>
#include <dlfcn.h>

namespace zn {
namespace {

void IgnoreAlsaComplaint(const char *, int, const char *, int, const char *, ...) {}

// ALSA prints its own lines on standard error when a machine has no card; the engine says once,
// itself, that it runs without sound. The library SDL loads is the one opened here (same name),
// so its handler is set before SDL opens the device.
void QuietAlsa() {
  static const bool done = [] {
    void *lib = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!lib) return true;
    using Handler = void (*)(const char *, int, const char *, int, const char *, ...);
    using SetHandler = int (*)(Handler);
    if (auto set = reinterpret_cast<SetHandler>(dlsym(lib, "snd_lib_error_set_handler")))
      set(&IgnoreAlsaComplaint);
    return true;
  }();
  (void)done;
}

class SdlAudio final : public AudioDevice {
public:
  ~SdlAudio() override { Close(); }

  bool Open(std::string *error) {
    QuietAlsa();
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      *error = SDL_GetError();
      return false;
    }
    subsystem_ = true;
    SDL_AudioSpec want{};
    want.freq = kMixRate;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = 1024;
    want.callback = &SdlAudio::Callback;
    want.userdata = this;
    SDL_AudioSpec have{};
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) {
      *error = SDL_GetError();
      return false;
    }
    SDL_PauseAudioDevice(device_, 0);
    return true;
  }

  std::unique_ptr<AudioBuffer> CreateBuffer(const AudioFormat &format,
                                            std::uint32_t bytes) override {
    return mixer_.CreateBuffer(format, bytes);
  }
  std::uint64_t FramesMixed() const override { return mixed_.load(); }

  void Close() override {
    if (device_ != 0) SDL_CloseAudioDevice(device_);
    device_ = 0;
    if (subsystem_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    subsystem_ = false;
  }

private:
  static void Callback(void *self, Uint8 *stream, int len) {
    auto *a = static_cast<SdlAudio *>(self);
    const int frames = len / 4;
    a->mixer_.Mix(reinterpret_cast<std::int16_t *>(stream), frames);
    a->mixed_ += static_cast<std::uint64_t>(frames);
  }

  Mixer mixer_;
  SDL_AudioDeviceID device_ = 0;
  bool subsystem_ = false;
  std::atomic<std::uint64_t> mixed_{0};
};

} // namespace

std::unique_ptr<AudioDevice> CreateSdlAudio(std::string *error) {
  auto device = std::make_unique<SdlAudio>();
  if (!device->Open(error)) return nullptr;
  return device;
}

} // namespace zn
